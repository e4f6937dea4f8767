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

TEST(SensorModel, MalformedFilesNameTheLineAtFault)
{
    vt::TempDir dir;
    const std::string good = sensorModelCsv(loadSensorModel(fs::path(vt::sourceDir()) / "data/sensors/rgbc4.csv"));
    const size_t row4 = good.find('\n', good.find('\n', good.find('\n') + 1) + 1) + 1; // 0-based line 3
    auto withRow4 = [&](const char* row) { return good.substr(0, row4) + row + good.substr(good.find('\n', row4)); };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"wavelength,R,G,B,C\n", ":1: the header"},
        {withRow4("304,0.1,0.1,0.1"), ":4: expected 5 values, found 4"},
        {withRow4("306,0.1,0.1,0.1,0.1"), ":4: expected wavelength 304 nm"},
        {withRow4("304,0.1,nan,0.1,0.1"), ":4: channel G"},
        {good.substr(0, good.rfind("1100,")), "400 rows, expected 401"},
        {good + "1102,0,0,0,0\n", ":403: more than 401 rows"},
        {"# only a comment\n", "no header line"},
    };
    for (const auto& [text, expected] : cases) {
        const fs::path file = dir.path() / "bad.csv";
        std::ofstream(file) << text;
        std::string error = "<none>";
        try {
            loadSensorModel(file);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_NE(error.find(expected), std::string::npos) << "got: " << error << "\nexpected: " << expected;
    }
}

} // namespace
