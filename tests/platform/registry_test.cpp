// The registry and the HID service as open() and the calibration use them:
// device-tree properties found on the entry or an ancestor, the entry looked
// up by ID with its references, and service properties read and set.
#include "CFOwned.h"

#include <IOKit/IOKitLib.h>
#include <IOKit/hid/IOHIDService.h>
#include <VantishPlatform/HIDHost.h>

#include <gtest/gtest.h>

#include <string>

using vt::own;

namespace {

class Registry : public ::testing::Test {
protected:
    void TearDown() override { VPRegistryReset(); }

    std::string search(io_registry_entry_t entry, const char* key, IOOptionBits options)
    {
        CFTypeRef value = IORegistryEntrySearchCFProperty(entry, kIOServicePlane, __CFStringMakeConstantString(key),
                                                          kCFAllocatorDefault, options);
        std::string text = vt::describe(value);
        if (value)
            CFRelease(value);
        return text;
    }
};

constexpr IOOptionBits kTowardsParents = kIORegistryIterateRecursively | kIORegistryIterateParents;

TEST_F(Registry, SearchPrefersTheEntryThenTheNearestAncestorAndGivesAReference)
{
    // root (A=root, B=root) <- mid (B=mid) <- leaf (C=leaf)
    const io_registry_entry_t root = VPRegistryCreateEntry(100, 0), mid = VPRegistryCreateEntry(101, root),
                              leaf = VPRegistryCreateEntry(102, mid);
    VPRegistrySetProperty(root, CFSTR("A"), CFSTR("root"));
    VPRegistrySetProperty(root, CFSTR("B"), CFSTR("root"));
    VPRegistrySetProperty(mid, CFSTR("B"), CFSTR("mid"));
    VPRegistrySetProperty(leaf, CFSTR("C"), CFSTR("leaf"));
    EXPECT_EQ(search(leaf, "C", kTowardsParents), "leaf");
    EXPECT_EQ(search(leaf, "B", kTowardsParents), "mid");
    EXPECT_EQ(search(leaf, "A", kTowardsParents), "root");
    EXPECT_EQ(search(leaf, "B", kIORegistryIterateRecursively), "(null)");

    auto data = own(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("\x01\x00\x00\x00"), 4));
    VPRegistrySetProperty(root, CFSTR("IOHIDOrientationType"), data.get());
    CFTypeRef found =
        IORegistryEntrySearchCFProperty(leaf, kIOServicePlane, CFSTR("IOHIDOrientationType"), nullptr, kTowardsParents);
    EXPECT_EQ(found, data.get());
    EXPECT_EQ(CFGetRetainCount(data.get()), 3);
    CFRelease(found);
}

TEST_F(Registry, MatchingConsumesTheDictionaryAndGivesAnEntryToRelease)
{
    const io_registry_entry_t entry = VPRegistryCreateEntry(101, 0);
    CFMutableDictionaryRef matching = IORegistryEntryIDMatching(101);
    CFRetain(matching);
    io_service_t service = IOServiceGetMatchingService(kIOMainPortDefault, matching);
    EXPECT_EQ(CFGetRetainCount(matching), 1); // the call consumed one reference
    CFRelease(matching);

    ASSERT_EQ(service, entry);
    EXPECT_EQ(VPRegistryOutstandingReferences(entry), 1);
    EXPECT_EQ(IOObjectRelease(entry), KERN_SUCCESS);
    EXPECT_EQ(IOObjectRelease(entry), KERN_INVALID_ARGUMENT);
    EXPECT_EQ(IOServiceGetMatchingService(kIOMainPortDefault, IORegistryEntryIDMatching(999)), IO_OBJECT_NULL);
}

// Published properties are read, set ones go to the driver, which may refuse them.
TEST(HIDService, UsagesRegistryIDAndProperties)
{
    auto service = own(VPServiceCreate(0x1234));
    VPServiceAddUsage(service.get(), 0xFF00, 0x0004);
    EXPECT_TRUE(IOHIDServiceConformsTo(service.get(), 0xFF00, 0x0004));
    EXPECT_FALSE(IOHIDServiceConformsTo(service.get(), 0xFF00, 0x0005));
    EXPECT_TRUE(CFEqual(IOHIDServiceGetRegistryID(service.get()), vt::number(0x1234).get()));

    auto sensorType = vt::number(3);
    VPServicePublishProperty(service.get(), CFSTR("ALSSensorType"), sensorType.get());
    EXPECT_EQ(IOHIDServiceGetProperty(service.get(), CFSTR("ALSSensorType")), sensorType.get());
    CFTypeRef copy = IOHIDServiceCopyProperty(service.get(), vt::string("ALSSensorType").get());
    EXPECT_EQ(CFGetRetainCount(sensorType.get()), 3);
    CFRelease(copy);

    VPServiceRefuseProperty(service.get(), CFSTR("ALSCalibrationData"), true);
    UInt8 record[] = {0xAB};
    auto data = own(CFDataCreate(nullptr, record, 1));
    EXPECT_FALSE(IOHIDServiceSetProperty(service.get(), CFSTR("ALSCalibrationData"), data.get()));
    EXPECT_EQ(VPServiceReceivedCount(service.get(), CFSTR("ALSCalibrationData")), 0u);

    VPServiceRefuseProperty(service.get(), CFSTR("ALSCalibrationData"), false);
    EXPECT_TRUE(IOHIDServiceSetProperty(service.get(), CFSTR("ALSCalibrationData"), data.get()));
    EXPECT_TRUE(IOHIDServiceSetProperty(service.get(), CFSTR("crgb"), vt::number(0).get()));
    EXPECT_TRUE(IOHIDServiceSetProperty(service.get(), CFSTR("crgb"), vt::number(1).get()));
    EXPECT_EQ(VPServiceReceivedCount(service.get(), CFSTR("crgb")), 2u);
    auto last = own(VPServiceCopyReceivedProperty(service.get(), CFSTR("crgb")));
    EXPECT_TRUE(CFEqual(last.get(), vt::number(1).get()));
    // What the plug-in sets is not what the driver publishes.
    EXPECT_EQ(IOHIDServiceGetProperty(service.get(), CFSTR("crgb")), nullptr);
}

} // namespace
