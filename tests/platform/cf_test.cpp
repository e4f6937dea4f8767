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

CFUUIDRef factoryUUID()
{
    return CFUUIDGetConstantUUIDWithBytes(kCFAllocatorSystemDefault, 0xD1, 0x14, 0x8F, 0xE3, 0x60, 0xF3, 0x4B, 0x3B,
                                          0x85, 0x05, 0xE2, 0x8C, 0x1E, 0x66, 0xEB, 0xC8);
}

// Whether the read was exact, and the value it gave.
template <class T>
std::pair<bool, double> readAs(const vt::Owned<CFNumberRef>& number, CFNumberType type)
{
    T value{};
    const bool exact = CFNumberGetValue(number.get(), type, &value);
    return {exact, double(value)};
}

vt::Owned<IOHIDEventRef> alsEvent() { return own(IOHIDEventCreate(nullptr, kIOHIDEventTypeAmbientLightSensor, 42, 0)); }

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

// The factory's constant UUID is one object; one made from its bytes is
// equal, and instances are counted per factory value.
TEST(CFPlugIn, InstancesAreCountedPerFactoryValue)
{
    EXPECT_EQ(factoryUUID(), factoryUUID());
    auto sameFactory = own(CFUUIDCreateFromUUIDBytes(nullptr, CFUUIDGetUUIDBytes(factoryUUID())));
    EXPECT_NE(sameFactory.get(), factoryUUID());
    EXPECT_TRUE(CFEqual(sameFactory.get(), factoryUUID()));
    long before = VPPlugInInstanceCount(factoryUUID());
    CFPlugInAddInstanceForFactory(factoryUUID());
    CFPlugInAddInstanceForFactory(sameFactory.get());
    EXPECT_EQ(VPPlugInInstanceCount(factoryUUID()), before + 2);
    CFPlugInRemoveInstanceForFactory(sameFactory.get());
    CFPlugInRemoveInstanceForFactory(factoryUUID());
    EXPECT_EQ(VPPlugInInstanceCount(sameFactory.get()), before);
}

TEST(HIDEvent, FieldsHoldOneNumberEach)
{
    auto event = alsEvent();
    IOHIDEventSetDoubleValue(event.get(), kIOHIDEventFieldAmbientLightSensorIlluminance, 123.456789);
    EXPECT_EQ(IOHIDEventGetIntegerValue(event.get(), kIOHIDEventFieldAmbientLightSensorIlluminance), 123);
    IOHIDEventSetFloatValue(event.get(), kIOHIDEventFieldAmbientLightSensorLevel, -2.9);
    EXPECT_EQ(IOHIDEventGetIntegerValue(event.get(), kIOHIDEventFieldAmbientLightSensorLevel), -2);
    IOHIDEventSetIntegerValue(event.get(), kIOHIDEventFieldAmbientLightColorSpace, 1);
    EXPECT_EQ(IOHIDEventGetFloatValue(event.get(), kIOHIDEventFieldAmbientLightColorSpace), 1.0);
}

TEST(HIDEvent, RecordChildIsBorrowedAndItsCopiedBytesWritableInPlace)
{
    uint8_t record[137];
    std::iota(std::begin(record), std::end(record), uint8_t(0));
    auto parent = alsEvent();
    auto child = own(IOHIDEventCreateVendorDefinedEvent(nullptr, 42, 0xFF00, 0x4, 1, record, sizeof record, 0));
    record[0] = 0xFF; // the event holds its own copy
    IOHIDEventAppendEvent(parent.get(), child.get(), 0);
    EXPECT_EQ(CFGetRetainCount(child.get()), 2);
    CFArrayRef children = IOHIDEventGetChildren(parent.get());
    ASSERT_EQ(children ? CFArrayGetCount(children) : 0, 1);
    EXPECT_EQ(CFArrayGetValueAtIndex(children, 0), child.get());

    EXPECT_EQ(IOHIDEventGetIntegerValue(child.get(), kIOHIDEventFieldVendorDefinedDataLength), 137);
    uint8_t* bytes = IOHIDEventGetDataValue(child.get(), kIOHIDEventFieldVendorDefinedData);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0] + bytes[136], 136);
    bytes[5] = 0xAA;
    EXPECT_EQ(IOHIDEventGetDataValue(child.get(), kIOHIDEventFieldVendorDefinedData)[5], 0xAA);
    // The length cannot be made to claim more than the event holds.
    IOHIDEventSetIntegerValue(child.get(), kIOHIDEventFieldVendorDefinedDataLength, 1000);
    EXPECT_EQ(IOHIDEventGetIntegerValue(child.get(), kIOHIDEventFieldVendorDefinedDataLength), 137);

    EXPECT_EQ(IOHIDEventGetDataValue(parent.get(), kIOHIDEventFieldVendorDefinedData), nullptr);
    parent.reset();
    EXPECT_EQ(CFGetRetainCount(child.get()), 1);
}
