// Properties clients set on the ALS service: overrides, tuning values and the
// database rebuild.
#include "PlugInState.h"
#include "common/SysConfigFixture.h"

#include <VantishPlatform/DeviceState.h>
#include <VantishPlatform/DispatchControl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace alstest;
using namespace sctest;

namespace {

class ClientProperties : public SysConfigTest {
protected:
    // Sets a property as a client would; takes the value's reference.
    void set(const char* key, CFTypeRef value)
    {
        CFStringRef k = CFStringRef(cfString(key));
        plugin_->setPropertyForClient(k, value, nullptr);
        CFRelease(k);
        if (value)
            CFRelease(value);
    }
    void setRGBC(std::initializer_list<int> values)
    {
        std::vector<CFTypeRef> numbers;
        for (int v : values)
            numbers.push_back(cfInteger(v));
        set("RGBCOverride", cfArray(numbers));
    }
    std::array<uint32_t, 6> rgbc() const
    {
        std::array<uint32_t, 6> out{};
        for (size_t i = 0; i < 6; ++i)
            out[i] = overrides().rgbcOverride[i].load();
        return out;
    }
    ClientOverrides& overrides() const { return parts(*plugin_).overrides(); }
    std::array<double, 3> xyY() const
    {
        return {overrides().overrideX.load(), overrides().overrideY.load(), overrides().overrideLuminance.load()};
    }
};

using RGBC = std::array<uint32_t, 6>;

TEST_F(ClientProperties, RGBCOverrideTakesNumbersAsLongAsTheDatabasesChannelsAndTurnsOffAndOn)
{
    vt::LogCapture log;
    setRGBC({10, 20, 30, 40});
    EXPECT_EQ(rgbc(), (RGBC{10, 20, 30, 40, 0, 0}));
    for (int on : {0, 1}) {
        set("RGBCOverride", cfInteger(on));
        EXPECT_EQ(overrides().rgbcOverrideActive.load(), on);
    }
    // Non-numbers keep their channel's value; strings and other lengths are ignored silently.
    set("RGBCOverride", cfArray({cfInteger(11), cfString("x"), CFRetain(kCFBooleanTrue), cfInteger(44)}));
    log.clear();
    set("RGBCOverride", cfString("1,2,3,4"));
    setRGBC({1, 2, 3, 4, 5});
    EXPECT_EQ(rgbc(), (RGBC{11, 20, 30, 44, 0, 0}));
    EXPECT_TRUE(log.lines().empty());
    // The length that counts is that of the database the filter feeds.
    auto five = std::make_shared<SpectralDatabase>();
    five->allocate(3, 5);
    parts(*plugin_).databases().publish(five, true);
    setRGBC({7, 7, 7, 7});
    EXPECT_EQ(rgbc(), (RGBC{11, 20, 30, 44, 0, 0}));
    setRGBC({5, 6, 7, 8, 9});
    EXPECT_EQ(rgbc(), (RGBC{5, 6, 7, 8, 9, 0}));
    // Once it is no longer ready (a second open, a failed rebuild), the count
    // the latest open set is the one that counts.
    parts(*plugin_).databases().setReady(false);
    setRGBC({7, 7, 7, 7, 7});
    setRGBC({4, 3, 2, 1});
    EXPECT_EQ(rgbc(), (RGBC{4, 3, 2, 1, 9, 0}));
    // Without channels an empty array matches no database and is ignored.
    unit().dbChannelCount = 0;
    set("RGBCOverride", cfInteger(0));
    setRGBC({});
    EXPECT_EQ(overrides().rgbcOverrideActive.load(), 0);
    parts(*plugin_).databases().publish(nullptr, false);
    unit().dbChannelCount = 8; // never stored past six values
    setRGBC({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(rgbc(), (RGBC{1, 2, 3, 4, 5, 6}));
}

// Two values leave the luminance to the event; non-numbers keep the value in their place.
TEST_F(ClientProperties, ChromaticityWithTwoOrThreeValuesTurnsOffAndSkipsNonNumbers)
{
    set("ChromaticityOverride", cfArray({cfNumber(0.3127), cfNumber(0.3290)}));
    EXPECT_EQ(xyY(), (std::array<double, 3>{0.3127, 0.3290, -1.0}));
    set("ChromaticityOverride", cfArray({cfNumber(0.45), cfNumber(0.41), cfNumber(120.0)}));
    set("ChromaticityOverride", cfInteger(0));
    EXPECT_EQ(overrides().chromaticityOverrideActive.load(), 0);
    EXPECT_EQ(xyY(), (std::array<double, 3>{0.45, 0.41, 120.0}));
    set("ChromaticityOverride", cfArray({cfNumber(0.3)}));
    EXPECT_EQ(overrides().chromaticityOverrideActive.load(), 0);
    set("ChromaticityOverride", cfArray({cfString("x"), cfNumber(0.3), cfString("Y"), cfNumber(9.0)}));
    EXPECT_EQ(overrides().chromaticityOverrideActive.load(), 1);
    EXPECT_EQ(xyY(), (std::array<double, 3>{0.45, 0.3, 120.0}));
}

// NaN or an infinity in any place refuses the whole setting; tiny values are numbers like any other.
TEST_F(ClientProperties, ChromaticityRefusesValuesThatAreNotFinite)
{
    const double inf = std::numeric_limits<double>::infinity(), denormal = std::numeric_limits<double>::denorm_min();
    vt::LogCapture log(VPLogLevel::Error);
    for (auto [x, y, Y] : {std::array{std::nan(""), 0.33, 100.0}, {0.31, inf, 100.0}, {0.31, 0.33, -inf}}) {
        set("ChromaticityOverride", cfArray({cfNumber(x), cfNumber(y), cfNumber(Y)}));
        EXPECT_EQ(overrides().chromaticityOverrideActive.load(), 0);
        EXPECT_EQ(overrides().overrideY.load(), 0.0);
    }
    EXPECT_TRUE(log.contains("Chromaticity override refused: component 2 is not a finite number"));
    set("ChromaticityOverride", cfArray({cfNumber(denormal), cfNumber(0.3290), cfNumber(denormal)}));
    EXPECT_EQ(overrides().chromaticityOverrideActive.load(), 1);
    EXPECT_EQ(overrides().overrideX.load(), denormal);
}

TEST_F(ClientProperties, TuningValues)
{
    set("ColorAlgoLambda", cfNumber(0.05));
    set("ColorAlgoLambda", cfString("0.5"));
    EXPECT_FLOAT_EQ(parts(*plugin_).fit().lambda.load(), 0.05f);
    EXPECT_EQ(parts(*plugin_).fit().lambdaConfigured.load(), 0); // a client lambda does not switch on normalisation
    set("ChannelRatioMitigationType", cfInteger(3));
    EXPECT_EQ(unit().mitigationType.load(), 3u);
    EXPECT_EQ(unit().channelRatioMitigation.load(), 0);
}

// Any value, or none, asks for the rebuild; it is done before the call
// returns, without a push to the driver.
TEST_F(ClientProperties, RebuildRunsOnTheCallersThread)
{
    struct Case {
        CFBooleanRef sysConfig, spectrumToProcess;
        const char* line;
        bool withValue;
    };
    for (const Case& c :
         {Case{kCFBooleanTrue, nullptr, "Use sysconfig calibration to calibrate sensor\n", true},
          Case{kCFBooleanFalse, kCFBooleanTrue, "Don't use sysconfig calibration to calibrate sensor\n", false}}) {
        SCOPED_TRACE(c.line);
        std::filesystem::remove(cacheFile());
        parts(*plugin_).databases().setReady(false);
        vt::LogCapture log;
        VPServicePublishProperty(service_, CFSTR("SysConfigCalibration"), c.sysConfig);
        VPServicePublishProperty(service_, CFSTR("ALSCalibrationSpectrumToProcess"), c.spectrumToProcess);
        publish("alsCalibration", blob({GenericEntry{}.bytes()}));
        set("RebuildVelderDB", c.withValue ? cfInteger(1) : nullptr);
        EXPECT_TRUE(std::filesystem::exists(cacheFile()));
        EXPECT_TRUE(parts(*plugin_).databases().isReady());
        for (const char* line : {"Rebuild databases.", c.line, "Databases were rebuilt successfully."})
            EXPECT_TRUE(log.contains(OS_LOG_TYPE_INFO, line)) << line;
        EXPECT_EQ(VPServiceReceivedCount(service_, CFSTR("ALSCalibrationData")), 0u);
    }
}

// A rebuild on the client's thread while bring-up retries an empty store waits
// for at most the queued block that holds the calibration lock: the retries
// are re-queued with their delay, never waited out holding the lock.
TEST_F(ClientProperties, RebuildDuringStoreRetriesWaitsForAtMostOneQueuedBlock)
{
    VPDispatchSetDelayMode(VPDelayMode::Manual);
    unit().isDravikOS = 1;
    cal().host().dispatchRetained(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0),
                                  [this] { cal().runCalibrationBringUp(); });
    VPDispatchDrain();
    ASSERT_EQ(VPDispatchPendingDelayed(), 1u);
    VPDispatchFireDelayed(); // the first retry is queued
    vt::LogCapture log;
    const dispatch_time_t before = dispatch_time(DISPATCH_TIME_NOW, 0);
    set("RebuildVelderDB", cfInteger(1));
    EXPECT_LT(dispatch_time(DISPATCH_TIME_NOW, 0) - before, 5 * NSEC_PER_SEC);
    EXPECT_EQ(log.count("Failed to rebuild databases."), 1u);
    do {
        VPDispatchFireDelayed();
        VPDispatchDrain();
    } while (VPDispatchPendingDelayed() != 0);
    VPDispatchSetDelayMode(VPDelayMode::Real);
}

} // namespace
