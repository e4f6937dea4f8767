// Matching services and reading the configuration at open.
#include "PlugInState.h"
#include "common/LightDatabases.h"
#include "common/SysConfigFixture.h"
#include "common/TestSupport.h"

#include <VantishPlatform/DeviceState.h>
#include <VantishPlatform/DispatchControl.h>
#include <VantishPlatform/HIDHost.h>

#include <gtest/gtest.h>

namespace {

using namespace alstest;

CFTypeRef data(std::initializer_list<uint8_t> bytes)
{
    std::vector<uint8_t> v(bytes);
    return CFDataCreate(nullptr, v.data(), CFIndex(v.size()));
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VPRegistryReset();
        VPTessaryReset();
        VPSetBootArgs("als_default_calibration=1"); // keep bring-up away from the factory store
        parent = VPRegistryCreateEntry(1, 0);       // id 1: where a lookup of no id must not land
        entry = VPRegistryCreateEntry(0x101, parent);
        service = VPServiceCreate(0x101);
        VPServiceAddUsage(service, 0xFF00, 0x0004);
    }
    void TearDown() override
    {
        VPDispatchDrain();
        plugin.release();
        CFRelease(service);
        VPSetBootArgs(std::nullopt);
        VPRegistryReset();
    }
    // Publishes a property on the service, or sets one on a registry entry; takes the value's reference.
    void publishOwned(const char* key, CFTypeRef value, io_registry_entry_t on = 0)
    {
        CFStringRef k = CFStringRef(cfString(key));
        on ? VPRegistrySetProperty(on, k, value) : VPServicePublishProperty(service, k, value);
        CFRelease(k);
        CFRelease(value);
    }

    io_registry_entry_t parent = 0, entry = 0;
    IOHIDServiceRef service = nullptr;
    vt::PlugIn plugin;
    ldbtest::LightDbFolders folders; // device paths, and a reference database when written
};

using Match = ServiceTest;

// A name (alone or in an array walked past non-strings), else the driver class.
TEST_F(Match, NamesThenTheDriverClass)
{
    publishOwned("IONameMatch", cfArray({cfString("als,other"), cfInteger(3), cfString("als,tcs3490")}));
    EXPECT_EQ(plugin->match(service, 0), 1000);
    publishOwned("IONameMatch", cfString("als,other"));
    EXPECT_EQ(plugin->match(service, 0), 0);
    publishOwned("IONameMatch", cfArray({cfString("als,other"), cfString("als,ct7")}));
    EXPECT_EQ(plugin->match(service, 0), 0);
    publishOwned("IOClass", cfString("TavroSPUVD6287"));
    EXPECT_EQ(plugin->match(service, 0), 1000);
    // A service of another usage is declined silently, whatever its name.
    IOHIDServiceRef other = VPServiceCreate(0x102);
    VPServiceAddUsage(other, 0xFF00, 0x0005);
    VPServicePublishProperty(other, CFSTR("IOClass"), CFSTR("TavroSPUVD6287"));
    vt::LogCapture log;
    EXPECT_EQ(plugin->match(other, 0), 0);
    EXPECT_TRUE(log.lines().empty());
    CFRelease(other);
    for (CFTypeRef declined : {cfString("TavroSPUCT999"), cfInteger(709)}) {
        publishOwned("IOClass", declined);
        EXPECT_EQ(plugin->match(service, 0), 0);
    }
}

using Open = ServiceTest;

// What the transcripts do not show: the orientation, the algorithm override
// and the database channel count that follow from the sensor's.
TEST_F(Open, ReadsEveryConfigurationKey)
{
    publishOwned("IOHIDOrientationType", data({3, 0, 0, 0}), parent);
    publishOwned("color-algo-override", data({5, 0, 0, 0}), parent);
    publishOwned("color-algo-lambda", data({25, 0, 0, 0}), entry);
    publishOwned("NumberOfChannels", cfInteger(6));
    // The bring-up that open queues may run before the checks below; the
    // default calibration of a six-channel type sets the same channel counts.
    publishOwned("ALSSensorType", cfInteger(3));
    plugin->open(service, 0);
    const auto& u = parts(*plugin).unit();
    EXPECT_EQ(std::make_tuple(u.orientation.load(), u.colorAlgoOverride.load(), u.numberOfChannels.load(),
                              u.dbChannelCount.load(), parts(*plugin).fit().lambdaConfigured.load()),
              std::make_tuple(3u, 5, 6u, 5u, 1));
    EXPECT_FLOAT_EQ(parts(*plugin).fit().lambda, 0.25f);
}

TEST_F(Open, AbsentAndMistypedValuesKeepTheDefaults)
{
    publishOwned("IOHIDOrientationType", cfString("3"), parent);
    publishOwned("color-algo-override", data({5, 0, 0}), parent);
    publishOwned("color-algo-lambda", data({0, 0, 0, 0}), entry);
    publishOwned("NumberOfChannels", cfString("4"));
    publishOwned("ChannelRatioMitigation", cfInteger(0));
    VPTessarySetAnswer(CFSTR("DeviceColor"), CFSTR("3"));
    plugin->open(service, 0);
    const auto& u = parts(*plugin).unit();
    EXPECT_EQ(std::make_tuple(u.orientation.load(), u.colorAlgoOverride.load(), u.numberOfChannels.load(),
                              u.channelRatioMitigation.load(), u.deviceColor.load(), u.isDravikOS.load(),
                              parts(*plugin).fit().lambdaConfigured.load()),
              std::make_tuple(1u, 0, 0u, 0, 0u, 0, 0));
    // A service lambda wins over the device tree's, even when zero.
    publishOwned("color-algo-lambda", data({25, 0, 0, 0}), entry);
    publishOwned("color-algo-lambda", cfNumber(0.0));
    vt::PlugIn other;
    other->open(service, 0);
    EXPECT_EQ(other.parts().fit().lambda, 0.0f);
    EXPECT_EQ(other.parts().fit().lambdaConfigured, 1);
}

// A second open, on a unit that gives nothing, reads it afresh but keeps the
// device tree's algorithm override and lambda, and the clients' overrides.
TEST_F(Open, ASecondOpenKeepsWhatTheUnitNoLongerGives)
{
    publishOwned("IOHIDOrientationType", data({3, 0, 0, 0}), parent);
    publishOwned("color-algo-override", data({5, 0, 0, 0}), parent);
    publishOwned("color-algo-lambda", data({25, 0, 0, 0}), entry);
    publishOwned("chip_id", cfInteger(7));
    plugin->open(service, 0);
    VPDispatchDrain(); // the first bring-up reads the service the second open replaces
    parts(*plugin).overrides().chromaticityOverrideActive = 1;
    VPRegistryCreateEntry(0x102, 0);
    IOHIDServiceRef bare = VPServiceCreate(0x102);
    plugin->open(bare, 0);
    VPDispatchDrain();
    const auto& u = parts(*plugin).unit();
    EXPECT_EQ(std::make_tuple(u.orientation.load(), u.chipId.load(), u.colorAlgoOverride.load(),
                              parts(*plugin).fit().lambdaConfigured.load(),
                              parts(*plugin).overrides().chromaticityOverrideActive.load()),
              std::make_tuple(1u, 0u, 5, 1, 1));
    EXPECT_FLOAT_EQ(parts(*plugin).fit().lambda, 0.25f);
    CFRelease(bare);
}

// Without a registry id the device tree is not read; with one, the entry is
// held once however often open runs, and released with the instance.
TEST_F(Open, RegistryEntryIsFoundHeldOnceAndReleased)
{
    IOHIDServiceRef bare = VPServiceCreate(0);
    publishOwned("IOHIDOrientationType", data({3, 0, 0, 0}), parent);
    plugin->open(bare, 0);
    EXPECT_EQ(parts(*plugin).unit().orientation, 1u);
    EXPECT_EQ(parts(*plugin).registryEntry(), 0u);
    VPDispatchDrain();
    CFRelease(bare);

    vt::PlugIn other;
    for (int i = 0; i < 2; ++i) {
        other->open(service, 0);
        VPDispatchDrain();
        EXPECT_EQ(VPRegistryOutstandingReferences(entry), 1);
    }
    EXPECT_EQ(other.parts().registryEntry(), entry);
    other.release();
    EXPECT_EQ(VPRegistryOutstandingReferences(entry), 0);
}

// Which bring-up open queues, seen by what reaches the driver: the registry
// calibration pushes its record and builds the database; asked only for the
// spectrum, it builds the database without pushing a record.
TEST_F(Open, CalibrationPropertiesChooseTheBringUp)
{
    struct Case {
        CFBooleanRef sysConfig, spectrumToProcess;
        const char* line;
        size_t records; // ALSCalibrationData set on the service
    };
    ldbtest::writeFlatReference(folders.bigDB(), "1.5", 3);
    publishOwned("NumberOfChannels", cfInteger(4)); // without the push, the entry's count is not taken
    publishOwned("alsCalibration", sctest::blob({sctest::GenericEntry{}.bytes()}).createData(), parent);
    for (const Case& c :
         {Case{nullptr, nullptr, "Getting QVT calibration...\n", 0},
          Case{kCFBooleanTrue, nullptr, "Use sysconfig calibration to calibrate sensor\n", 1},
          Case{kCFBooleanFalse, kCFBooleanTrue, "Don't use sysconfig calibration to calibrate sensor\n", 0}}) {
        SCOPED_TRACE(c.line);
        std::filesystem::remove_all(folders.roots_.cacheDir());
        VPServicePublishProperty(service, CFSTR("SysConfigCalibration"), c.sysConfig);
        VPServicePublishProperty(service, CFSTR("ALSCalibrationSpectrumToProcess"), c.spectrumToProcess);
        const size_t before = VPServiceReceivedCount(service, CFSTR("ALSCalibrationData"));
        vt::PlugIn fresh;
        vt::LogCapture log(VPLogLevel::Info);
        fresh->open(service, 0);
        VPDispatchDrain();
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(log.count("Getting QVT calibration...\n"), c.sysConfig ? 0u : 1u);
        if (c.sysConfig || c.spectrumToProcess) {
            EXPECT_EQ(VPServiceReceivedCount(service, CFSTR("ALSCalibrationData")) - before, c.records);
            EXPECT_TRUE(fresh.parts().databases().snapshot().db) << "the registry entry's database";
        }
    }
}

} // namespace
