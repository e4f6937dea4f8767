// Properties clients set on the ALS service: overrides, tuning values and the
// database rebuild.
#include "PlugInState.h"
#include "sysconfig/SysConfigFixture.h"

#include <VantishPlatform/DeviceState.h>

#include <gtest/gtest.h>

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
        CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (int v : values) {
            CFTypeRef n = cfInteger(v);
            CFArrayAppendValue(a, n);
            CFRelease(n);
        }
        set("RGBCOverride", a);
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
    EXPECT_EQ(overrides().rgbcOverrideActive.load(), 1);
    EXPECT_EQ(rgbc(), (RGBC{10, 20, 30, 40, 0, 0}));
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_DEBUG, "Override ch[0]: 10"));
    set("RGBCOverride", cfInteger(0));
    EXPECT_EQ(overrides().rgbcOverrideActive.load(), 0);
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_DEBUG, "RGBC override turned off"));
    set("RGBCOverride", cfInteger(1));
    EXPECT_EQ(overrides().rgbcOverrideActive.load(), 1);
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_DEBUG, "RGBC override turned on"));
    // Non-numbers keep their channel's value; strings and other lengths are ignored.
    set("RGBCOverride", cfArray({cfInteger(11), cfString("x"), CFRetain(kCFBooleanTrue), cfInteger(44)}));
    EXPECT_EQ(rgbc(), (RGBC{11, 20, 30, 44, 0, 0}));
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
    parts(*plugin_).databases().publish(nullptr, false);
    // Never stored past six values.
    unit().dbChannelCount = 8;
    setRGBC({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(rgbc(), (RGBC{1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(log.contains("Override ch[6]: 7"));
}

TEST_F(ClientProperties, ChromaticityWithTwoOrThreeValuesTurnsOffAndSkipsNonNumbers)
{
    vt::LogCapture log;
    overrides().overrideLuminance = 50.0;
    set("ChromaticityOverride", cfArray({cfNumber(0.3127), cfNumber(0.3290)}));
    EXPECT_EQ(overrides().chromaticityOverrideActive.load(), 1);
    EXPECT_EQ(xyY(), (std::array<double, 3>{0.3127, 0.3290, -1.0}));
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_DEBUG, "Override x: 0.31"));
    set("ChromaticityOverride", cfArray({cfNumber(0.45), cfNumber(0.41), cfNumber(120.0)}));
    EXPECT_EQ(xyY(), (std::array<double, 3>{0.45, 0.41, 120.0}));
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_DEBUG, "Override Y: 120.00"));
    set("ChromaticityOverride", cfInteger(0));
    EXPECT_EQ(overrides().chromaticityOverrideActive.load(), 0);
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_DEBUG, "Chromaticity (xyY) override turned off"));
    EXPECT_EQ(xyY(), (std::array<double, 3>{0.45, 0.41, 120.0}));

    set("ChromaticityOverride", cfArray({cfNumber(0.3)}));
    EXPECT_EQ(overrides().chromaticityOverrideActive.load(), 0);
    set("ChromaticityOverride", cfArray({cfString("x"), cfNumber(0.3), cfString("Y"), cfNumber(9.0)}));
    EXPECT_EQ(overrides().chromaticityOverrideActive.load(), 1);
    EXPECT_EQ(xyY(), (std::array<double, 3>{0.45, 0.3, 120.0}));
}

TEST_F(ClientProperties, ChromaticityRefusesValuesThatAreNotFinite)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    vt::LogCapture log(VPLogLevel::Error);
    for (int component = 0; component < 3; ++component) {
        for (double bad : {nan, inf, -inf}) {
            std::array<double, 3> xyY{0.3127, 0.3290, 100.0};
            xyY[size_t(component)] = bad;
            set("ChromaticityOverride", cfArray({cfNumber(xyY[0]), cfNumber(xyY[1]), cfNumber(xyY[2])}));
            EXPECT_EQ(overrides().chromaticityOverrideActive.load(), 0);
            EXPECT_EQ(overrides().overrideY.load(), 0.0);
        }
        EXPECT_EQ(log.count("Chromaticity override refused: component " + std::to_string(component) +
                            " is not a finite number"),
                  3u);
    }
    // Tiny values are numbers like any other.
    const double denormal = std::numeric_limits<double>::denorm_min();
    set("ChromaticityOverride", cfArray({cfNumber(denormal), cfNumber(0.3290), cfNumber(denormal)}));
    EXPECT_EQ(overrides().chromaticityOverrideActive.load(), 1);
    EXPECT_EQ(overrides().overrideX.load(), denormal);
}

TEST_F(ClientProperties, TuningValuesAndUnknownKeys)
{
    vt::LogCapture log;
    set("ColorAlgoLambda", cfNumber(0.05));
    EXPECT_FLOAT_EQ(parts(*plugin_).fit().lambda.load(), 0.05f);
    EXPECT_EQ(parts(*plugin_).fit().lambdaConfigured.load(), 0); // a client lambda does not switch on normalisation
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_DEFAULT, "Setting lambda 0.050000."));
    set("ColorAlgoLambda", cfString("0.5"));
    EXPECT_FLOAT_EQ(parts(*plugin_).fit().lambda.load(), 0.05f);
    set("ChannelRatioMitigationType", cfInteger(3));
    EXPECT_EQ(unit().mitigationType.load(), 3u);
    EXPECT_EQ(unit().channelRatioMitigation.load(), 0);
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_DEFAULT, "Setting channel ratio mitigation type 3."));
    log.clear();
    set("SomethingElse", cfInteger(1));
    plugin_->setPropertyForClient(nullptr, kCFBooleanTrue, nullptr);
    EXPECT_TRUE(log.lines().empty());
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

} // namespace
