// The event filter and the copy-event filter on events built as the driver
// sends them, against the linear database, and the per-event log line of
// VD6287 services.
#include "PlugInState.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <tuple>

using namespace alstest;
using namespace vt;

namespace {

std::string format(const char* fmt, auto... args)
{
    char text[512];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

// Each component within 1e-3 of the expected, relative above 1.
void expectXYZ(const auto& actual, std::array<double, 3> xyz)
{
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], xyz[i], 1e-3 * (1.0 + std::abs(xyz[i]))) << "component " << i;
}

using Lines = std::vector<std::string>;
const std::array<double, 3> kNoColour{}, kStaleColour{1, 2, 3};
const std::array<float, 3> kZero{}, kStale{1, 2, 3};

double level(IOHIDEventRef e) { return IOHIDEventGetFloatValue(e, kIOHIDEventFieldAmbientLightSensorLevel); }

class Filter : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUnit(4, 4, 1);
        setLastXYZ(*plugin, 1, 2, 3);
    }
    void setUnit(uint32_t sensorChannels, uint32_t dbChannels, uint32_t sensorType)
    {
        parts(*plugin).unit().numberOfChannels = sensorChannels;
        parts(*plugin).unit().dbChannelCount = dbChannels;
        parts(*plugin).unit().sensorType = sensorType;
        parts(*plugin).databases().publish(linearDatabase(dbChannels), true);
    }
    Event filter(const Record& record, float levelBefore = 0)
    {
        Event event = createALSEvent(&record);
        IOHIDEventSetFloatValue(event.get(), kIOHIDEventFieldAmbientLightSensorLevel, levelBefore);
        EXPECT_EQ(plugin->filter(event.get(), false), event.get());
        return event;
    }
    // The colour in the event and in lastXYZ, and the one written into the record when asked.
    void expectColour(const Record& record, std::array<double, 3> xyz)
    {
        Event event = filter(record);
        expectXYZ(eventXYZ(event.get()), xyz);
        EXPECT_EQ(colourSpaceOf(event.get()), 1);
        expectXYZ(lastXYZOf(*plugin), xyz);
        expectXYZ(xyzResultOf(filter(Record(record).xyzInRecord(1)).get()), xyz);
    }

    PlugIn plugin;
};

Record fourChannels(std::array<float, 6> c, float lux) { return Record().sampleChannelCount(4).channels(c).lux(lux); }
const Record kPlain = fourChannels({10, 20, 30, 40, 0, 0}, 100); // (20, 100, 80) in the linear database

} // namespace

TEST_F(Filter, ChromaticityOverrideWritesLevelIlluminanceAndColourWithOrWithoutDatabase)
{
    overrideChromaticity(*plugin, 0.3127, 0.3290, 100.0);
    for (bool ready : {false, true}) {
        parts(*plugin).databases().setReady(ready);
        Event event = filter(fourChannels({10, 20, 30, 40, 0, 0}, 500));
        EXPECT_DOUBLE_EQ(level(event.get()), 100.0);
        EXPECT_DOUBLE_EQ(IOHIDEventGetDoubleValue(event.get(), kIOHIDEventFieldAmbientLightSensorIlluminance), 100.0);
        expectXYZ(eventXYZ(event.get()), {95.05, 100.0, 108.9});
        EXPECT_EQ(colourSpaceOf(event.get()), 1);
        EXPECT_EQ(lastXYZOf(*plugin), kStale);
    }
    // Without a luminance the event's illuminance is used, and its level is kept.
    overrideChromaticity(*plugin, 0.3127, 0.3290, -1.0);
    Event event = createALSEvent(nullptr);
    IOHIDEventSetFloatValue(event.get(), kIOHIDEventFieldAmbientLightSensorLevel, 7.0);
    IOHIDEventSetDoubleValue(event.get(), kIOHIDEventFieldAmbientLightSensorIlluminance, 250.0);
    plugin->filter(event.get(), false);
    EXPECT_DOUBLE_EQ(level(event.get()), 7.0);
    expectXYZ(eventXYZ(event.get()), {95.05 * 2.5, 250.0, 108.9 * 2.5});
}

// An x far outside the diagram gives a colour past the float range, as does
// any component or event illuminance that is inf or NaN: none is written instead.
TEST_F(Filter, ChromaticityOverrideBeyondTheFloatRangeGivesZeroColour)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& [x, y, luminance] : {std::tuple{1e300, 0.3290, 100.0}, std::tuple{nan, 0.3290, 100.0},
                                          std::tuple{0.3127, inf, 100.0}, std::tuple{0.3127, 0.3290, inf}}) {
        overrideChromaticity(*plugin, x, y, luminance);
        EXPECT_EQ(eventXYZ(filter(kPlain).get()), kNoColour) << x << " " << y << " " << luminance;
    }
    overrideChromaticity(*plugin, 0.3127, 0.3290, -1.0);
    for (double illuminance : {inf, nan}) {
        Event event = createALSEvent(nullptr);
        IOHIDEventSetDoubleValue(event.get(), kIOHIDEventFieldAmbientLightSensorIlluminance, illuminance);
        plugin->filter(event.get(), false);
        EXPECT_EQ(eventXYZ(event.get()), kNoColour) << illuminance;
    }
}

TEST_F(Filter, SpikeZeroesLevelAndColourBelowTheLuxLimitOnRawChannels)
{
    parts(*plugin).unit().channelRatioMitigation = 1;
    parts(*plugin).unit().mitigationType = 3;
    vt::LogCapture log;
    Event event = filter(fourChannels({0, 10, 10, 10, 10, 0}, 5), 42);
    EXPECT_EQ(level(event.get()), 0.0);
    EXPECT_EQ(eventXYZ(event.get()), kNoColour);
    EXPECT_EQ(colourSpaceOf(event.get()), 1);
    EXPECT_EQ(lastXYZOf(*plugin), kZero);
    EXPECT_TRUE(
        log.contains(OS_LOG_TYPE_INFO, "ALS spike detected (type = 3). Lux = 5.000000, Channel ratio = 1.000000"));
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_DEBUG, "ALS spike is detected -> setting zero lux and zero color."));
    // At the low-lux limit the same channels are no spike: (0, 20, 10) scaled to 10 lux.
    expectColour(fourChannels({0, 10, 10, 10, 10, 0}, 10), {0.0, 10.0, 5.0});

    // Five channels, c1 = -60: a spike on the raw values (ratio 1.5), none once clamped.
    setUnit(5, 5, 1);
    parts(*plugin).unit().mitigationType = 1;
    EXPECT_EQ(level(filter(Record().sampleChannelCount(5).channels({100, -60, 10, 10, 10, 0}).lux(5), 42).get()), 0);
}

TEST_F(Filter, ChannelsReachingTheColour)
{
    // Negative channels count as zero: (10, 0 + 20, 30) scaled to 100 lux; unclamped it would be (5, 15, 30).
    const Record negative = fourChannels({10, -5, 20, 30, 0, 0}, 100);
    expectColour(negative, {50, 100, 150});
    EXPECT_EQ(recordOf(filter(negative).get()), negative.bytes()); // the record keeps what the driver sent
    // A stale database channel count, a chromaticity override with y = 0: both ignored.
    parts(*plugin).unit().dbChannelCount = 5;
    overrideChromaticity(*plugin, 0.3127, 0.0, 100.0);
    expectColour(kPlain, {20, 100, 80});
}

// No luminance from the fit, a lux that is negative, not finite or overflows
// the scale of a tiny fitted Y (X and Z, or Z alone): zero colour, the level
// kept (found by the sample-record fuzz target's invariants).
TEST_F(Filter, NegativeOrOverflowingLuxGivesZeroColour)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    vt::LogCapture log(VPLogLevel::Error);
    for (const Record& record :
         {fourChannels({0, 0, 0, 0, 0, 0}, 100), Record(kPlain).lux(-100.0f),
          fourChannels({1e-30f, 2e-30f, 3e-30f, 4e-30f, 0, 0}, 3e38f), fourChannels({1, 1, 0, 1e30f, 0, 0}, 1e33f),
          Record(kPlain).lux(nan), Record(kPlain).lux(inf), Record(kPlain).lux(-inf)}) {
        setLastXYZ(*plugin, 1, 2, 3);
        Event event = filter(record, 33);
        EXPECT_EQ(eventXYZ(event.get()), kNoColour);
        EXPECT_EQ(colourSpaceOf(event.get()), 1);
        EXPECT_EQ(level(event.get()), 33.0);
        EXPECT_EQ(lastXYZOf(*plugin), kZero);
        EXPECT_EQ(xyzResultOf(filter(Record(record).xyzInRecord(1)).get()), kZero);
    }
    // Throttled like short records (its own count).
    EXPECT_EQ(log.messages(), Lines{"Sample lux nan is not a finite number, colour set to zero (1 so far)\n"});
    // A denormal lux is a number: the colour is scaled to it.
    const float tiny = std::numeric_limits<float>::denorm_min();
    EXPECT_EQ(eventXYZ(filter(fourChannels({10, 20, 30, 40, 0, 0}, tiny)).get())[1], double(tiny));
}

TEST_F(Filter, RGBCOverrideReplacesChannelsInColourRecordAndRawFields)
{
    parts(*plugin).overrides().rgbcOverrideActive = 1;
    for (uint32_t i = 0; i < 6; ++i)
        parts(*plugin).overrides().rgbcOverride[i] = 100 * (i + 1);
    // Recorded: the override and the clamped rest; colour (100, 500, 400) at 50 lux.
    auto check = [this](const Record& record, std::array<float, 6> recorded, std::array<double, 3> xyz) {
        Event event = filter(record);
        EXPECT_EQ(channelsOf(event.get()), recorded);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(IOHIDEventGetFloatValue(event.get(), kIOHIDEventFieldAmbientLightSensorRawChannel0 + i),
                      100.0 * (i + 1));
        expectXYZ(eventXYZ(event.get()), xyz);
    };
    check(fourChannels({1, 2, -3, 4, -5, 6}, 50), {100, 200, 300, 400, 0, 6}, {10, 50, 40});
    // Six channels: the override lands after the skipped channel; (100, 200 + 300, 400 + 500) at 50 lux.
    setUnit(6, 5, 3);
    check(Record().sampleChannelCount(6).channels({-7, 1, 2, 3, 4, 5}).lux(50), {0, 100, 200, 300, 400, 500},
          {10, 50, 90});
}

// Three channels (X = c0, Y = c1 + c2, Z = 0 in the linear database): colour,
// and no spike test, which would read channels the sensor lacks (type 3 takes
// (c2 + c3 + c4) / 3 c1 = 1/6 here: a spike on four channels). The override
// shows in three raw fields; the fourth keeps the driver's value.
TEST_F(Filter, ThreeChannelSensorsGetColourWithoutSpikeTests)
{
    setUnit(3, 3, 1);
    parts(*plugin).unit().channelRatioMitigation = 1;
    parts(*plugin).unit().mitigationType = 3;
    const Record three = Record().sampleChannelCount(3).channels({10, 20, 10, 0, 0, 0}).lux(5);
    expectColour(three, {10.0 / 6, 5.0, 0.0});
    parts(*plugin).overrides().rgbcOverrideActive = 1;
    for (uint32_t i = 0; i < 6; ++i)
        parts(*plugin).overrides().rgbcOverride[i] = 100 * (i + 1);
    Event event = createALSEvent(&three);
    IOHIDEventSetFloatValue(event.get(), kIOHIDEventFieldAmbientLightSensorRawChannel3, 77);
    plugin->filter(event.get(), false);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(IOHIDEventGetFloatValue(event.get(), kIOHIDEventFieldAmbientLightSensorRawChannel0 + i),
                  i < 3 ? 100.0 * (i + 1) : 77.0);
    expectXYZ(eventXYZ(event.get()), {1.0, 5.0, 0.0}); // (100, 200 + 300, 0) at 5 lux
}

TEST_F(Filter, XYZInRecordWritesTheResultAndComparesWithTheSensor)
{
    setUnit(6, 5, 3);
    vt::LogCapture log;
    Record record = Record().sampleChannelCount(6).channels({1000, 10, 20, 30, 40, 50}).lux(100).timestamp(777);
    Event event = filter(record.xyzInRecord(1).xyzSensor({20.05f, 99.0f, 170.0f}));
    EXPECT_EQ(colourSpaceOf(event.get()), 0);
    const auto result = xyzResultOf(event.get());
    EXPECT_EQ(lastXYZOf(*plugin), result);
    const double x = result[0], y = result[1], z = result[2];
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_DEBUG, format("[ColorCalc] ts=777 XYZAP=[%f %f %f] XYZAOP=[%f %f %f]", x, y, z,
                                                       double(20.05f), 99.0, 170.0)));
    const char* diff = "[ColorCalc] diff(XYZAP[%d], XYZAOP[%d]) = diff(%f, %f) = %f treshholdValue(0.50%%) = %f "
                       "isBelowTreshhold = %s";
    EXPECT_TRUE(log.contains(format(diff, 0, 0, x, double(20.05f), std::abs(x - double(20.05f)), x * 0.005, "YES")));
    EXPECT_TRUE(log.contains(format(diff, 2, 2, z, 170.0, std::abs(z - 170.0), z * 0.005, "!!NO!!")));
}

// Sensors of 2 or 7 channels, databases wider than the sensor: zero colour, nothing overridden.
TEST_F(Filter, ChannelLayoutsThatCannotBeServedGiveZeroColour)
{
    for (uint32_t channels : {2u, 7u}) {
        parts(*plugin).unit().numberOfChannels = channels;
        vt::LogCapture log;
        expectColour(Record(kPlain).xyzResult({5, 6, 7}), kNoColour);
        EXPECT_EQ(log.count("Unknown number of channels (" + std::to_string(channels) + ") \n"), 2u);
    }
    parts(*plugin).overrides().rgbcOverrideActive = 1;
    vt::LogCapture log;
    for (auto [sensorChannels, dbChannels] : {std::pair{4u, 5u}, std::pair{6u, 7u}}) {
        setUnit(sensorChannels, dbChannels, 1);
        for (int i = 0; i < 500; ++i) {
            Event event =
                filter(Record().sampleChannelCount(uint8_t(sensorChannels)).channels({1, 2, 3, 4, 5, 6}).lux(9));
            EXPECT_EQ(eventXYZ(event.get()), kNoColour);
            EXPECT_EQ(channelsOf(event.get()), (std::array<float, 6>{1, 2, 3, 4, 5, 6}));
        }
    }
    // Every sample meets the same database: the first line, then every 1000th.
    filter(Record().sampleChannelCount(6).lux(9));
    const char* line =
        "Unsupported database channel count (%u) for %u sensor channels, colour set to zero (%d so far)\n";
    EXPECT_EQ(log.messages(), (Lines{format(line, 5u, 4u, 1), format(line, 7u, 6u, 1001)}));
}

// The filter reads up to byte 132 (xyzSensor's end) and writes only within the fields.
TEST_F(Filter, RecordLengthsAroundTheFieldsTheFilterUses)
{
    vt::LogCapture log(VPLogLevel::Error);
    const Record truncated = Record(131).sampleChannelCount(4).channels({10, 20, 30, 40, 0, 0}).lux(100);
    Event event = filter(truncated);
    EXPECT_EQ(colourSpaceOf(event.get()), 0);
    EXPECT_EQ(recordOf(event.get()), truncated.bytes());
    EXPECT_EQ(lastXYZOf(*plugin), kStale);
    for (int i = 1; i < 1001; ++i)
        filter(truncated);
    const char* line = "Sample record of 131 bytes is shorter than 132 bytes, event passed unchanged (%d so far)\n";
    EXPECT_EQ(log.messages(), (Lines{format(line, 1), format(line, 1001)}));
    // filteredLux and filteredLuxValid (bytes 132 to 136) are only logged.
    for (const size_t length : {size_t(132), size_t(136)})
        expectColour(Record(length).sampleChannelCount(4).channels({10, 20, 30, 40, 0, 0}).lux(100), {20, 100, 80});
    Record longRecord = Record(200).fillFrom(137, 0xAB);
    const auto bytes = recordOf(
        filter(longRecord.sampleChannelCount(4).channels({10, 20, 30, 40, 0, 0}).lux(100).xyzInRecord(1)).get());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 137, bytes.end()), std::vector<uint8_t>(63, 0xAB));
}

// Colour space 0 gets the last result, or the override's colour; a colour already there is kept.
TEST_F(Filter, CopiesInColourSpaceZeroGetTheLastResultOrTheOverride)
{
    vt::LogCapture log;
    auto copy = [this, &log](IOHIDEventRef event, std::array<double, 3> xyz, const char* line) {
        EXPECT_EQ(plugin->filterCopyEvent(event), event);
        expectXYZ(eventXYZ(event), xyz);
        EXPECT_TRUE(log.contains(OS_LOG_TYPE_INFO, line)) << line;
    };
    auto event = createALSEvent(nullptr);
    copy(event.get(), kStaleColour, "Copy event with color = [1.000000, 2.000000, 3.000000], color space = 1");
    IOHIDEventSetDoubleValue(event.get(), kIOHIDEventFieldAmbientLightColorComponent0, 7.5);
    IOHIDEventSetIntegerValue(event.get(), kIOHIDEventFieldAmbientLightColorSpace, 2);
    copy(event.get(), {7.5, 2, 3}, "Copy event with color = [7.500000, 2.000000, 3.000000], color space = 2");

    overrideChromaticity(*plugin, 0.3127, 0.3290, 100.0);
    auto overridden = createALSEvent(nullptr);
    copy(overridden.get(), {95.0456, 100, 108.9058},
         "Copy event with color = [95.045593, 100.000000, 108.905777], color space = 1");
    EXPECT_DOUBLE_EQ(IOHIDEventGetDoubleValue(overridden.get(), kIOHIDEventFieldAmbientLightSensorIlluminance), 100.0);
    EXPECT_EQ(lastXYZOf(*plugin), kStale);
    overrideChromaticity(*plugin, 0.3127, 0.0, 100.0); // a y of 0 leaves the override out
    copy(createALSEvent(nullptr).get(), kStaleColour,
         "Copy event with color = [1.000000, 2.000000, 3.000000], color space = 1");
    for (const auto& message : log.messages()) // the VD6287 sample line is for sensor type 8 only
        EXPECT_EQ(message.rfind("[ALS]", 0), std::string::npos) << message;
    // Without a database copies are left alone, even under the override; other events and none too.
    parts(*plugin).databases().setReady(false);
    overrideChromaticity(*plugin, 0.3127, 0.3290, 100.0);
    for (const Event& other : {createALSEvent(nullptr), createEvent(kIOHIDEventTypeVendorDefined, nullptr)}) {
        EXPECT_EQ(plugin->filterCopyEvent(other.get()), other.get());
        EXPECT_EQ(colourSpaceOf(other.get()), 0);
    }
    EXPECT_EQ(plugin->filterCopyEvent(nullptr), nullptr);
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR, "Event is null"));
}

TEST_F(Filter, VD6287CopiesGoThroughTheWholeFilter)
{
    parts(*plugin).unit().sensorType = eALSSensorTypeVD6287;
    vt::LogCapture log;
    Record record = fourChannels({20, 30, 40, 50, 0, 0}, 50).xyzInRecord(1).xyzResult({-1, -1, -1});
    auto event = createALSEvent(&record);
    EXPECT_EQ(plugin->filterCopyEvent(event.get()), event.get());
    // The filter wrote its result into the record, not the copy path into the event.
    expectXYZ(xyzResultOf(event.get()), {100.0 / 7, 50.0, 250.0 / 7});
    EXPECT_EQ(colourSpaceOf(event.get()), 0);
    // One sample line, marked as a copy, and no copy line.
    Lines marked;
    for (const auto& line : log.messages())
        if (line.find("Copy event") != std::string::npos || line.find("copyEvent=") != std::string::npos)
            marked.push_back(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(marked, Lines{"copyEvent=1"});
}

// ---- The VD6287 sample line ---------------------------------------------------------------------

namespace {

class SampleLog : public Filter {
protected:
    void SetUp() override
    {
        Filter::SetUp();
        parts(*plugin).unit().sensorType = eALSSensorTypeVD6287;
        parts(*plugin).machTimeToSeconds() = 1e-9;
    }
    // The lines of an event at t = 1234.567890123 s, 123.4567 lux, the colour given and raw channels 10 to 40.
    Lines logged(const Record* record, bool copy, std::array<double, 3> xyz = {30, 40, 30},
                 VPLogLevel at = VPLogLevel::Debug)
    {
        Event e = createALSEvent(record, 1234567890123);
        IOHIDEventSetDoubleValue(e.get(), kIOHIDEventFieldAmbientLightSensorIlluminance, 123.4567);
        for (int i = 0; i < 3; ++i)
            IOHIDEventSetDoubleValue(e.get(), kIOHIDEventFieldAmbientLightColorComponent0 + i, xyz[size_t(i)]);
        for (int i = 0; i < 4; ++i)
            IOHIDEventSetFloatValue(e.get(), kIOHIDEventFieldAmbientLightSensorRawChannel0 + i, 10.0 * (i + 1));
        vt::LogCapture log(at);
        if (throughTheFilter)
            plugin->filter(e.get(), false);
        else
            plugin->logALSSample(e.get(), copy);
        return log.messages();
    }
    bool throughTheFilter = false;
};

} // namespace

// The full line needs a record of exactly 137 bytes; without it, or without colour, the short line.
TEST_F(SampleLog, FullAndShortLines)
{
    Record full = Record().channels({1, 2, 3, 4, 5.6f, 99}).cct(6504.25f).gain(0x48000 /* 4.5 */).mode(1);
    full.subsamples(3).rawLux(120.5f).nits(250).xTalk({1, 2, 3, 4, 5}).status(0x0A).filteredLux(1234.5f);
    EXPECT_EQ(
        logged(&full.filteredLuxValid(1), false),
        Lines{"[ALS] ts=1234.568 lux=123.457 filteredLux=1234.500 xy=(0.300 0.400) chs=[1 2 3 4 6] CCT1=6504.250 "
              "gain=4x mode=ASYNC subsamples=3 rawLux=120.500 nits=250 xTalk=[1 2 3 4 5] status=0x0A copyEvent=0"});
    EXPECT_TRUE(logged(&full, false, {30, 40, 30}, VPLogLevel::Error).empty()); // at the default level
    EXPECT_EQ(logged(&full.filteredLuxValid(0).mode(0).gain(-0x48000), true),
              Lines{"[ALS] ts=1234.568 lux=123.457 xy=(0.300 0.400) chs=[1 2 3 4 6] CCT1=6504.250 gain=-5x mode=SYNC "
                    "subsamples=3 rawLux=120.500 nits=250 xTalk=[1 2 3 4 5] status=0x0A copyEvent=1"});

    const std::string line = "[ALS] ts=1234.568 lux=123.457 xy=(0.300 0.400) chs=[10 20 30 40 N/A] copyEvent=0";
    for (size_t length : {136u, 138u}) {
        const Record record = Record(length).channels({1, 2, 3, 4, 5, 6});
        EXPECT_EQ(logged(&record, false), Lines{line}) << length;
    }
    EXPECT_EQ(logged(nullptr, false), Lines{line});
    EXPECT_EQ(logged(nullptr, false, {0, 0, 0}), // zero chromaticity rather than a division by zero
              Lines{"[ALS] ts=1234.568 lux=123.457 xy=(0.000 0.000) chs=[10 20 30 40 N/A] copyEvent=0"});
}

// The filter logs the event as clients receive it.
TEST_F(SampleLog, FilterLogsTheOverriddenEvent)
{
    overrideChromaticity(*plugin, 0.3127, 0.3290, 100.0);
    throughTheFilter = true;
    EXPECT_EQ(logged(nullptr, false), Lines{"[ALS] ts=1234.568 lux=100.000 xy=(0.313 0.329) chs=[10 20 30 40 N/A] "
                                            "copyEvent=0"});
}
