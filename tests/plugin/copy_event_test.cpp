// Events copied by clients: colour from the last filtered sample, the
// chromaticity override, and the VD6287 path through the whole filter.
#include "PlugInState.h"
#include "common/TestSupport.h"

#include <VantishPlatform/DispatchControl.h>

#include <gtest/gtest.h>

using namespace alstest;
using namespace vt;

namespace {

// Four sensor and database channels with a last result of (1, 2, 3), so a copy that gets the last
// result shows exactly those values.
class CopyEvent : public ::testing::Test {
protected:
    void SetUp() override
    {
        parts(*plugin).unit().numberOfChannels = 4;
        parts(*plugin).unit().dbChannelCount = 4;
        setLastXYZ(*plugin, 1, 2, 3);
    }
    // Counts lines containing part anywhere, for checks that pin only a piece of a line, such as
    // its leading float digits.
    size_t linesContaining(const std::string& part)
    {
        size_t n = 0;
        for (const auto& line : log.lines())
            n += line.message.find(part) != std::string::npos;
        return n;
    }

    // Declared before the plug-in, so the capture is built first and destroyed last, and lines the
    // plug-in logs while being built or destroyed are caught too.
    vt::LogCapture log;
    PlugIn plugin;
};

// Colour space 0 gets the last result; a colour already there is kept.
TEST_F(CopyEvent, ColourSpaceZeroGetsTheLastResult)
{
    // Marking the databases ready is enough for the copy path; no database is published.
    parts(*plugin).databases().setReady(true);
    auto event = createALSEvent(nullptr);
    // The copy filter changes the event in place and returns the same pointer.
    EXPECT_EQ(plugin->filterCopyEvent(event.get()), event.get());
    EXPECT_EQ(colourSpaceOf(event.get()), 1);
    EXPECT_EQ(eventXYZ(event.get()), (std::array<double, 3>{1.0, 2.0, 3.0}));
    EXPECT_TRUE(
        log.contains(OS_LOG_TYPE_INFO, "Copy event with color = [1.000000, 2.000000, 3.000000], color space = 1"));

    // With colour space 2 already set the copy keeps the event's colour: 7.5 stays, and 2 and 3
    // remain from the earlier copy.
    IOHIDEventSetDoubleValue(event.get(), kIOHIDEventFieldAmbientLightColorComponent0, 7.5);
    IOHIDEventSetIntegerValue(event.get(), kIOHIDEventFieldAmbientLightColorSpace, 2);
    plugin->filterCopyEvent(event.get());
    EXPECT_EQ(colourSpaceOf(event.get()), 2);
    EXPECT_EQ(eventXYZ(event.get()), (std::array<double, 3>{7.5, 2.0, 3.0}));
    EXPECT_TRUE(log.contains("Copy event with color = [7.500000, 2.000000, 3.000000], color space = 2"));
}

TEST_F(CopyEvent, ChromaticityOverrideAppliesToCopies)
{
    parts(*plugin).databases().setReady(true);
    // From xyY: X = x / y * Y = 0.3127 / 0.3290 * 100 ≈ 95.05 and Z = (1 - x - y) / y * Y = 0.3583
    // / 0.3290 * 100 ≈ 108.9.
    overrideChromaticity(*plugin, 0.3127, 0.3290, 100.0);
    auto event = createALSEvent(nullptr);
    plugin->filterCopyEvent(event.get());
    const auto xyz = eventXYZ(event.get());
    EXPECT_NEAR(xyz[0], 95.05, 0.01);
    EXPECT_DOUBLE_EQ(xyz[1], 100.0);
    EXPECT_NEAR(xyz[2], 108.9, 0.01);
    EXPECT_EQ(colourSpaceOf(event.get()), 1);
    EXPECT_DOUBLE_EQ(IOHIDEventGetDoubleValue(event.get(), kIOHIDEventFieldAmbientLightSensorIlluminance), 100.0);
    // The line reports the override's colour and the colour space found first.
    EXPECT_EQ(linesContaining("Copy event with color = [95.04"), 1u);
    EXPECT_EQ(linesContaining("], color space = 1"), 1u);
    // The override's colour goes into the event only; the stored last result stays (1, 2, 3).
    EXPECT_EQ(lastXYZOf(*plugin), (std::array<float, 3>{1.0f, 2.0f, 3.0f}));

    // A y of 0 leaves the override out.
    overrideChromaticity(*plugin, 0.3127, 0.0, 100.0);
    auto plain = createALSEvent(nullptr);
    plugin->filterCopyEvent(plain.get());
    EXPECT_EQ(eventXYZ(plain.get()), (std::array<double, 3>{1.0, 2.0, 3.0}));
}

TEST_F(CopyEvent, NothingChangesWithoutADatabaseOrForOtherEvents)
{
    overrideChromaticity(*plugin, 0.3127, 0.3290, 100.0);
    auto event = createALSEvent(nullptr);
    plugin->filterCopyEvent(event.get());
    // With no ready database even an active override leaves the copy untouched: colour space 0 and
    // zero colour.
    EXPECT_EQ(colourSpaceOf(event.get()), 0);
    EXPECT_EQ(eventXYZ(event.get()), (std::array<double, 3>{}));

    parts(*plugin).databases().setReady(true);
    const Event other = createEvent(kIOHIDEventTypeVendorDefined, nullptr);
    EXPECT_EQ(plugin->filterCopyEvent(other.get()), other.get());
    EXPECT_EQ(colourSpaceOf(other.get()), 0);
    EXPECT_EQ(linesContaining("Copy event"), 0u);

    // A null event comes back as null and is logged as an error.
    EXPECT_EQ(plugin->filterCopyEvent(nullptr), nullptr);
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR, "Event is null"));
}

TEST_F(CopyEvent, VD6287CopiesGoThroughTheWholeFilter)
{
    parts(*plugin).databases().publish(linearDatabase(4), true);
    parts(*plugin).unit().sensorType = eALSSensorTypeVD6287;

    Record record;
    // xyzInRecord(1) asks the filter to write its result into the record; the -1 values show
    // whether it did.
    record.sampleChannelCount(4).lux(50.0f).channels({20, 30, 40, 50, 0, 0}).xyzInRecord(1).xyzResult({-1, -1, -1});
    auto event = createALSEvent(&record);
    EXPECT_EQ(plugin->filterCopyEvent(event.get()), event.get());

    // The filter wrote its result into the record, not the copy path into the event.
    const auto result = xyzResultOf(event.get());
    // In the linear database (20, 30 + 40, 50) scaled to 50 lux gives about (14.29, 50, 35.71), so
    // none of the -1 values survive.
    EXPECT_NE(result, (std::array<float, 3>{-1, -1, -1}));
    EXPECT_EQ(lastXYZOf(*plugin), result);
    EXPECT_EQ(colourSpaceOf(event.get()), 0);
    EXPECT_EQ(linesContaining("Copy event with color"), 0u);
    // One sample line, marked as a copy.
    EXPECT_EQ(linesContaining("copyEvent=1"), 1u);
    EXPECT_EQ(linesContaining("copyEvent=0"), 0u);
}

} // namespace
