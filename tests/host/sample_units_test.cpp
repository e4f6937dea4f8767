// The sample units of data/devices: their stored records are what the codec
// makes of their JSON forms, their stored spectra are their model sensor's
// channels in order, and each unit comes up through the real bundle with its
// own calibration, builds its per-chip database, finds it again on the next
// start and estimates the colour of light its model sensor sees.
#include "PlugInColour.h"
#include "common/TestSupport.h"
#include "host/emulator/Bundle.h"
#include "host/emulator/DeviceDescription.h"
#include "host/emulator/Unit.h"
#include "host/inputs/UnitSpectra.h"
#include "host/recordcodec/RecordCodec.h"
#include "spectra/CieIlluminants.h"
#include "spectra/SensorModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using spectra::ReferenceSet;

struct SampleUnit {
    const char* folder;
    std::vector<const char*> records; // binaries beside their "<name>.json" sources (a .bin suffix dropped)
    const char* sensor;               // model sensor file in data/sensors
    ReferenceSet set;                 // the reference database its calibration selects
    const char* origin;               // where the host finds its spectra
    const char* recognised;           // log line showing the plug-in read the calibration
    CFIndex recordLength;             // "ALSCalibrationData" for the driver; 0 when none is pushed
    bool colorCalibration;            // "ALSColorCalibration" as well
};

constexpr ReferenceSet kDefault = ReferenceSet::Default, kDense02 = ReferenceSet::Dense02;
const char* const kRegistry = "registry/alsCalibration.bin";
const char* const kFound = "Found calibration for orientation = 1, senzorType = 2, chipType = 0 \n";
const char* const kFound7 = "Found calibration for orientation = 1, senzorType = 7, chipType = 3 \n";
const char* const kConverted = "QVT calibration data converted from v1 to v3. New size = 10348\n";
const SampleUnit kUnits[] = {
    {"xwca-t2", {"store/XwCA"}, "colour5.csv", kDefault, "class XwCA", "XwCA version = v1.8\n", 193},
    {"xwcl-14", {"store/XwCl"}, "colour5.csv", kDense02, "class XwCl", "XwCl version = v3.2\n", 193},
    {"xwcl-35", {"store/XwCl"}, "rgbc4.csv", kDefault, "class XwCl", "XwCl version = v2.4\n", 145},
    {"xwcl-62", {"store/XwCA"}, "colour6.csv", kDense02, "class XwCA", "XwCl version = v4.0\n", 220},
    {"vd6287-v1", {"store/XwCl"}, "colour5.csv", kDefault, "class XwCl", kConverted, 776, true},
    {"vd6287-v3",
     {"store/XwCM"},
     "colour5.csv",
     kDefault,
     "class XwCM",
     "XwCl calibration version = v3.1\n",
     776,
     true},
    {"sysconfig-r0", {kRegistry}, "rgbc4.csv", kDefault, "orientation 1", kFound, 145},
    {"sysconfig-r1", {kRegistry}, "rgbc4.csv", kDefault, "orientation 1", kFound, 0},
    // Stored spectra with the infrared tail compensated (unit_spectra_test).
    {"sysconfig-aux",
     {kRegistry, "registry/alsAuxCalibration.bin"},
     "rgbc4.csv",
     kDefault,
     "alsAuxCalibration",
     "ALS auxiliary calibration found \n",
     145},
    {"sysconfig-vd6286", {kRegistry}, "colour5.csv", kDefault, "orientation 1", kFound7, 193},
};

fs::path dataDir() { return fs::path(vt::sourceDir()) / "data"; }
fs::path deviceFile(const SampleUnit& u) { return dataDir() / "devices" / u.folder / "device.json"; }
spectra::SensorModel sensorOf(const SampleUnit& u)
{
    return spectra::loadSensorModel(dataDir() / "sensors" / u.sensor);
}

TEST(SampleUnits, StoredRecordsAreTheCodecEncodingOfTheirJson)
{
    for (const SampleUnit& unit : kUnits) {
        for (const char* binary : unit.records) {
            const fs::path full = dataDir() / "devices" / unit.folder / binary;
            std::string source = full.string();
            if (full.extension() == ".bin")
                source.resize(source.size() - 4);
            std::ifstream json(source + ".json");
            ASSERT_TRUE(json) << full << ": no JSON source";
            const auto encoded = recordcodec::encode(recordcodec::Json::parse(json));
            ASSERT_TRUE(encoded) << encoded.error;
            std::ifstream in(full, std::ios::binary);
            EXPECT_TRUE(*encoded.value == std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})) << full;
        }
    }
}

// Every stored spectrum is its sensor channel times one factor per unit, so
// the ratio stored / model is the same for every channel and sample: a wrong
// entry, channel order or sample layout breaks it.
TEST(SampleUnits, StoredSpectraAreTheirSensorsChannelsInOrder)
{
    for (const SampleUnit& u : kUnits) {
        SCOPED_TRACE(u.folder);
        const host::UnitSpectra s = host::loadUnitSpectra(host::loadDeviceDescription(deviceFile(u)));
        const spectra::SensorModel sensor = sensorOf(u);
        ASSERT_EQ(s.channelCount(), sensor.channelCount());
        ASSERT_EQ(s.luxCoefficients.size(), s.channelCount());
        EXPECT_GT(*std::max_element(s.luxCoefficients.begin(), s.luxCoefficients.end()), 0.0);
        EXPECT_EQ(s.referenceSet, u.set);
        EXPECT_NE(s.origin.find(u.origin), std::string::npos) << s.origin;
        if (std::string(u.folder) == "sysconfig-aux")
            continue;
        double storedPeak = 0, worst = 0; // relative to the stored peak
        for (const auto& channel : s.channels)
            storedPeak = std::max(storedPeak, *std::max_element(channel.begin(), channel.end()));
        const double factor = storedPeak / sensor.peak();
        for (size_t c = 0; c < s.channelCount(); ++c)
            for (size_t i = 0; i < size_t(spectra::kSamples); ++i)
                worst = std::max(worst, std::abs(s.channels[c][i] - factor * sensor.channels[c][i]) / storedPeak);
        EXPECT_LT(worst, 2e-3) << "stored spectra are not the model sensor's channels in order";
    }
}

CFIndex dataLength(CFTypeRef value)
{
    return value && CFGetTypeID(value) == CFDataGetTypeID() ? CFDataGetLength(static_cast<CFDataRef>(value)) : 0;
}

// Counts of the unit's sensor under `light`, the largest 2000.
std::vector<double> countsUnder(const spectra::SensorModel& sensor, const spectra::Spectrum& light)
{
    std::vector<double> counts = spectra::channelResponses(sensor, light);
    const double largest = *std::max_element(counts.begin(), counts.end());
    for (double& c : counts)
        c *= 2000.0 / largest;
    return counts;
}

class SampleUnitBringUp : public testing::TestWithParam<SampleUnit> {};

TEST_P(SampleUnitBringUp, CalibratesCachesAndColours)
{
    const SampleUnit& u = GetParam();
    vt::DeviceRoots roots;
    const host::Bundle bundle(vt::bundleDir());
    host::Unit unit(host::loadDeviceDescription(deviceFile(u)));
    const spectra::SensorModel sensor = sensorOf(u);
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "second start" : "first start");
        vt::LogCapture log;
        host::PlugInSession session(bundle, unit);
        ASSERT_EQ(session.match(), 1000);
        session.open();
        session.waitForQueuedWork();
        EXPECT_EQ(log.contains("Matching cached DB found"), cached);
        EXPECT_EQ(log.contains("Small DB has been created\n"), !cached);
        EXPECT_TRUE(cached || log.contains(u.recognised));

        const CFOwned<CFTypeRef> record(unit.copyDriverProperty("ALSCalibrationData"));
        EXPECT_EQ(dataLength(record.get()), u.recordLength);
        // Every pushed record of the channel layouts carries the selected entry's iTime (100) at byte 14.
        if (record.get() && u.recordLength != 776) {
            const UInt8* bytes = CFDataGetBytePtr(static_cast<CFDataRef>(record.get()));
            EXPECT_EQ(bytes[14] | bytes[15] << 8, 100);
        }
        const CFOwned<CFTypeRef> colour(unit.copyDriverProperty("ALSColorCalibration"));
        EXPECT_EQ(dataLength(colour.get()) == 28163, u.colorCalibration);
        EXPECT_EQ(unit.copyDriverProperty("crgb"), nullptr); // no fallback to the default

        // Daylight and incandescent light as the model sensor sees them. Both are
        // reference sources, so a unit whose stored spectra are its sensor's
        // (channel order, scale, infrared tail) finds them almost exactly.
        for (const spectra::Spectrum& light : {spectra::cieD65(), spectra::cieA()}) {
            const auto xyz = vt::plugInColour(session, countsUnder(sensor, light), 300.0);
            ASSERT_TRUE(xyz) << "the event was not coloured";
            EXPECT_NEAR(xyz->Y, 300.0, 0.01);
            EXPECT_LT(spectra::deltaUvPrime(spectra::uvPrime(spectra::chromaticity(*xyz)),
                                            spectra::uvPrime(spectra::chromaticity(spectra::tristimulus(light)))),
                      0.002);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DataDevices, SampleUnitBringUp, testing::ValuesIn(kUnits),
                         [](const testing::TestParamInfo<SampleUnit>& info) {
                             std::string name = info.param.folder;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
