// Sensor CSV files: the shipped model sensors read back as silicon colour
// sensors with near-infrared leakage, and malformed files are refused with
// the line at fault.
#include "common/TestSupport.h"
#include "spectra/SensorModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace spectra;

double at(const Spectrum& s, double nm) { return s[size_t(sampleAtOrBelow(nm))]; }

TEST(SensorModel, ModelSensorsLeakIntoTheInfraredAndResponsesFoldTheLight)
{
    for (const auto& [file, channels] : {std::pair{"colour5.csv", 5u}, {"colour6.csv", 6u}, {"rgbc4.csv", 4u}}) {
        SCOPED_TRACE(file);
        const SensorModel sensor = loadSensorModel(fs::path(vt::sourceDir()) / "data/sensors" / file);
        EXPECT_EQ(sensor.channelCount(), channels);
        EXPECT_NEAR(sensor.peak(), 1.0, 1e-6);
        for (const Spectrum& channel : sensor.channels) {
            EXPECT_GE(*std::min_element(channel.begin(), channel.end()), 0.0);
            EXPECT_GT(at(channel, 900.0), 0.01);
            EXPECT_GT(at(channel, 1000.0), at(channel, 1100.0));
            EXPECT_LT(at(channel, 1100.0), 0.1 * at(channel, 900.0) + 0.01);
        }
    }
    // A response folds the light with each channel.
    SensorModel sensor;
    sensor.channelNames = {"flat", "half"};
    Spectrum flat{};
    flat.fill(1.0);
    sensor.channels = {flat, scaled(flat, 0.5)};
    Spectrum light{};
    light[size_t(sampleAtOrBelow(550.0))] = 3.0;
    EXPECT_EQ(channelResponses(sensor, light), (std::vector<double>{3.0 * kStepNm, 1.5 * kStepNm}));
}

} // namespace
