// The CF contracts the plug-in relies on: Create/Copy ownership, value
// equality, number conversions (cf::numberValue), C strings for its log lines,
// the factory's instance count, and the event fields the filter reads and
// writes with the driver's sample record carried as a vendor-defined child.
#include "CFOwned.h"

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/hid/IOHIDEvent.h>
#include <VantishPlatform/DeviceState.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>

using vt::own;

namespace {

// Whether the read was exact, and the value it gave.
template <class T>
std::pair<bool, double> readAs(const vt::Owned<CFNumberRef>& number, CFNumberType type)
{
    T value{};
    const bool exact = CFNumberGetValue(number.get(), type, &value);
    return {exact, double(value)};
}

} // namespace

TEST(CFLifetime, CollectionsRetainWhatTheyHoldAndConstantsAreImmortal)
{
    auto value = vt::string("held");
    const void* values[] = {value.get(), value.get()};
    CFArrayRef array = CFArrayCreate(nullptr, values, 2, &kCFTypeArrayCallBacks);
    EXPECT_EQ(CFGetRetainCount(value.get()), 3);
    CFRelease(array);
    EXPECT_EQ(CFGetRetainCount(value.get()), 1);

    CFIndex before = CFGetRetainCount(CFSTR("IONameMatched"));
    CFRelease(CFSTR("IONameMatched"));
    CFRelease(kCFBooleanTrue);
    EXPECT_EQ(CFGetRetainCount(CFSTR("IONameMatched")), before);
}

// Misuse stops the process, so a plug-in fault cannot pass unseen.
TEST(CFLifetimeDeathTest, MisuseStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(CFRelease(nullptr), "CFRelease: null object");
    EXPECT_DEATH(CFStringGetLength(reinterpret_cast<CFStringRef>(kCFBooleanTrue)), "wrong type");
    CFUUIDRef unused = CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    EXPECT_DEATH(CFPlugInRemoveInstanceForFactory(unused), "no live instance");
}

TEST(CFEquality, ValuesCompareByValue)
{
    EXPECT_TRUE(CFEqual(vt::string("ALSCalibrationData").get(), CFSTR("ALSCalibrationData")));
    EXPECT_TRUE(CFEqual(vt::number(3).get(), vt::number(3.0).get()));
    EXPECT_FALSE(CFEqual(vt::number(3).get(), vt::number(3.5).get()));
    EXPECT_FALSE(CFEqual(vt::number(1).get(), kCFBooleanTrue));
}

TEST(CFNumber, ConversionsTruncateSaturateAndReportLoss)
{
    using R = std::pair<bool, double>;
    EXPECT_EQ(readAs<int>(vt::number(-3.7), kCFNumberIntType), R(false, -3));
    EXPECT_EQ(readAs<int>(vt::number(1e10), kCFNumberIntType), R(false, std::numeric_limits<int32_t>::max()));
    EXPECT_EQ(readAs<int>(vt::number(std::nan("")), kCFNumberIntType), R(false, 0));
    EXPECT_EQ(readAs<float>(vt::number(0.1), kCFNumberFloatType), R(false, double(0.1f)));
    EXPECT_EQ(readAs<float>(vt::number(0.5), kCFNumberFloatType), R(true, 0.5));
    EXPECT_EQ(readAs<float>(vt::number(1e300), kCFNumberFloatType), R(false, FLT_MAX));
}

TEST(CFString, CStringsAndDescriptionsForLogLines)
{
    auto text = vt::string("caf\xC3\xA9");
    EXPECT_EQ(CFStringGetCStringPtr(text.get(), kCFStringEncodingASCII), nullptr);
    EXPECT_STREQ(CFStringGetCStringPtr(text.get(), kCFStringEncodingUTF8), "caf\xC3\xA9");

    const void* items[] = {CFSTR("als"), CFSTR("two")};
    EXPECT_EQ(vt::describe(own(CFArrayCreate(nullptr, items, 2, &kCFTypeArrayCallBacks)).get()), "(als, two)");
}
