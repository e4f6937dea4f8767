#include "CalibrationFixture.h"

#include <cerrno>
#include <memory>

namespace {

class BringUpTest : public ct::CalibrationTest {
protected:
    void SetUp() override
    {
        CalibrationTest::SetUp();
        VPSetBootArgs("debug=0x14e");
        unit().sensorType = eALSSensorType5ChannelA;
        unit().chipId = 0x1A2B3C4D;
        parts(*plugin).databases().publish(std::make_shared<const SpectralDatabase>(), true);
    }
    // The "crgb" value the driver received, or -1 when none.
    int crgb()
    {
        CFTypeRef value = VPServiceCopyReceivedProperty(service, CFSTR("crgb"));
        if (!value)
            return -1;
        int out = -2;
        if (CFGetTypeID(value) == CFNumberGetTypeID())
            CFNumberGetValue(CFNumberRef(value), kCFNumberIntType, &out);
        CFRelease(value);
        return out;
    }
};

// The argument's presence forces the default, whatever its value; when the
// boot arguments cannot be read the factory record is used, crgb left alone
// (the failure goes first: crgb, once sent, stays).
TEST_F(BringUpTest, BootArgumentForcesTheDefaultUnlessUnreadable)
{
    struct Case {
        const char* args;
        int sysctlError;
    };
    for (const Case& c : {Case{"als_default_calibration=1", EPERM}, Case{"als_default_calibration=0", 0},
                          Case{"debug=1 als_default_calibration=1 -v", 0}}) {
        SCOPED_TRACE(c.args);
        log.clear();
        VPSetBootArgs(std::string(c.args));
        VPSetSysctlFailure(c.sysctlError);
        VPQVTResetReadCount();
        writeStore("XwCA", ct::makeXwCA({}).vector());
        cal().runCalibrationBringUp();
        const bool forced = c.sysctlError == 0;
        EXPECT_EQ(VPQVTReadCount() == 0, forced);
        EXPECT_EQ(log.contains(OS_LOG_TYPE_DEFAULT, "boot-args are set to use default calibration"), forced);
        EXPECT_EQ(crgb(), forced ? 0 : -1);
        EXPECT_FALSE(forced && parts(*plugin).databases().isReady());
        EXPECT_EQ(ct::u32At(received("ALSCalibrationData"), 1), forced ? 3u : 2u); // built-in default or store
    }
}

} // namespace
