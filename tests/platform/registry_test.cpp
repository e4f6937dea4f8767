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

// The registry is simulated and shared, so it is reset after each test to keep entries and their
// IDs from reaching the next.
class Registry : public ::testing::Test {
protected:
    void TearDown() override { VPRegistryReset(); }

    // Returns the found value's description, "(null)" when nothing is found, and releases the
    // reference the search handed over.
    std::string search(io_registry_entry_t entry, const char* key, IOOptionBits options)
    {
        // The key arrives at run time, so it cannot go through CFSTR, which takes only literals.
        CFTypeRef value = IORegistryEntrySearchCFProperty(entry, kIOServicePlane, __CFStringMakeConstantString(key),
                                                          kCFAllocatorDefault, options);
        std::string text = vt::describe(value);
        if (value)
            CFRelease(value);
        return text;
    }
};

// Both bits are needed to walk towards ancestors; with the recursive bit alone an ancestor's value
// is not found, as the last search below shows.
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
    // B is set on both root and mid; the nearer one, mid, wins.
    EXPECT_EQ(search(leaf, "B", kTowardsParents), "mid");
    EXPECT_EQ(search(leaf, "A", kTowardsParents), "root");
    EXPECT_EQ(search(leaf, "B", kIORegistryIterateRecursively), "(null)");

    auto data = own(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("\x01\x00\x00\x00"), 4));
    VPRegistrySetProperty(root, CFSTR("IOHIDOrientationType"), data.get());
    CFTypeRef found =
        IORegistryEntrySearchCFProperty(leaf, kIOServicePlane, CFSTR("IOHIDOrientationType"), nullptr, kTowardsParents);
    EXPECT_EQ(found, data.get());
    // Three references: the test's own, the one the root's property holds, and the one the search
    // returned, which is the same object rather than a copy.
    EXPECT_EQ(CFGetRetainCount(data.get()), 3);
    CFRelease(found);
}

TEST_F(Registry, MatchingConsumesTheDictionaryAndGivesAnEntryToRelease)
{
    const io_registry_entry_t entry = VPRegistryCreateEntry(101, 0);
    CFMutableDictionaryRef matching = IORegistryEntryIDMatching(101);
    // IOServiceGetMatchingService consumes one reference to the dictionary, so an extra one is
    // taken to keep it alive for the count check and dropped after.
    CFRetain(matching);
    io_service_t service = IOServiceGetMatchingService(kIOMainPortDefault, matching);
    EXPECT_EQ(CFGetRetainCount(matching), 1); // the call consumed one reference
    CFRelease(matching);

    ASSERT_EQ(service, entry);
    // The entry found by matching carries one reference for the caller: the first release succeeds
    // and a second is refused with KERN_INVALID_ARGUMENT.
    EXPECT_EQ(VPRegistryOutstandingReferences(entry), 1);
    EXPECT_EQ(IOObjectRelease(entry), KERN_SUCCESS);
    EXPECT_EQ(IOObjectRelease(entry), KERN_INVALID_ARGUMENT);
    // An unknown ID finds nothing; the dictionary built inline is consumed by the call, so nothing
    // is left to release.
    EXPECT_EQ(IOServiceGetMatchingService(kIOMainPortDefault, IORegistryEntryIDMatching(999)), IO_OBJECT_NULL);
}

} // namespace
