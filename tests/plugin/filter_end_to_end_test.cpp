// From sensor counts to the colour written back, against a database of
// twenty unrelated light sources (five channel responses and XYZ at Y = 100):
// the filter gives back the chromaticity of the source the counts came from,
// at the record's lux.
#include "PlugInState.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace alstest;
using namespace vt;

namespace {

constexpr uint32_t kChannels = 5;

struct Source {
    std::array<double, 3> xyz;
    std::array<double, kChannels> response;
};

std::vector<Source> sources()
{
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> level(0.05, 1.0);
    std::vector<Source> out(20);
    for (Source& s : out) {
        for (double& r : s.response)
            r = 1000.0 * level(rng);
        s.xyz = {100.0 * level(rng) / level(rng), 100.0, 100.0 * level(rng) / level(rng)};
    }
    return out;
}

SpectralDatabasePtr database(const std::vector<Source>& all)
{
    auto db = std::make_shared<SpectralDatabase>();
    const uint32_t n = uint32_t(all.size());
    db->allocate(n, kChannels);
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t c = 0; c < 3; ++c)
            db->dbXYZ[c * n + i] = float(all[i].xyz[c]);
        for (uint32_t j = 0; j < kChannels; ++j)
            db->dbChannelResponses[j * n + i] = float(all[i].response[j]);
    }
    return db;
}

} // namespace

TEST(FilterEndToEnd, CountsOfAKnownSourceGiveItsChromaticityAtTheRecordsLux)
{
    const auto all = sources();
    PlugIn plugin;
    parts(*plugin).unit().numberOfChannels = kChannels;
    parts(*plugin).unit().dbChannelCount = kChannels;
    parts(*plugin).unit().sensorType = 5;
    parts(*plugin).databases().publish(database(all), true);

    // The source's own database entry dominates the fit, so its chromaticity
    // comes back to float precision (about 1e-7 measured); 1e-5 leaves room.
    const float lux = 321.0f;
    for (size_t k = 0; k < all.size(); ++k) {
        std::array<float, 6> counts{};
        for (uint32_t j = 0; j < kChannels; ++j)
            counts[j] = float(all[k].response[j] * 0.37); // the sensor's gain is arbitrary
        Record record = Record().sampleChannelCount(kChannels).channels(counts).lux(lux);
        Event event = createALSEvent(&record);
        plugin->filter(event.get(), false);

        const auto xyz = eventXYZ(event.get());
        const double sum = xyz[0] + xyz[1] + xyz[2];
        const double expectedSum = all[k].xyz[0] + all[k].xyz[1] + all[k].xyz[2];
        EXPECT_NEAR(xyz[0] / sum, all[k].xyz[0] / expectedSum, 1e-5) << "source " << k;
        EXPECT_NEAR(xyz[1] / sum, all[k].xyz[1] / expectedSum, 1e-5) << "source " << k;
        EXPECT_FLOAT_EQ(float(xyz[1]), lux) << "source " << k;
    }
}
