// The plug-in object as the host sees it: factory, interface queries,
// reference counting, and the log handles.
#include "common/TestSupport.h"
#include "plugin/TestAccess.h"

#include <VantishPlatform/DeviceState.h>
#include <VantishPlatform/DispatchControl.h>

#include <gtest/gtest.h>

namespace {

// The table as the host reaches it: through the instance pointer.
IOHIDServiceFilterPlugInInterface* table(VantishPlugIn* plugin)
{
    // The instance's first word is read as a pointer to its interface table, so calls made through
    // it take the same path as the host's calls.
    return *reinterpret_cast<IOHIDServiceFilterPlugInInterface**>(plugin);
}

VantishPlugIn* create()
{
    return static_cast<VantishPlugIn*>(VantishPlugInFactory(kCFAllocatorDefault, kIOHIDServiceFilterPlugInTypeID));
}

TEST(Factory, AcceptsOnlyTheServiceFilterTypeAndCountsReferencesToItsInterfaces)
{
    // The UUID built from these bytes is only the key for VPPlugInInstanceCount; counts are
    // compared with the value read before creation, so other live instances do not affect the
    // result.
    const CFUUIDRef factory =
        CFUUIDGetConstantUUIDWithBytes(kCFAllocatorSystemDefault, 0xD1, 0x14, 0x8F, 0xE3, 0x60, 0xF3, 0x4B, 0x3B, 0x85,
                                       0x05, 0xE2, 0x8C, 0x1E, 0x66, 0xEB, 0xC8);
    // Neither IUnknown nor the interface ID is a type the factory makes: both give null and leave
    // the instance count unchanged.
    EXPECT_EQ(VantishPlugInFactory(kCFAllocatorDefault, IUnknownUUID), nullptr);
    EXPECT_EQ(VantishPlugInFactory(kCFAllocatorDefault, kIOHIDServiceFilterPlugInInterfaceID), nullptr);
    const long before = VPPlugInInstanceCount(factory);
    VantishPlugIn* plugin = create();
    EXPECT_EQ(VPPlugInInstanceCount(factory), before + 1);

    // Each of the three interface IDs answers with the instance itself and adds a reference, so
    // the creation reference plus three queries gives 1 + 3 = 4.
    for (CFUUIDRef iid : {kIOHIDServiceFilterPlugInInterfaceID, kIOHIDServiceFilterPlugInInterfaceID2, IUnknownUUID}) {
        void* out = nullptr;
        EXPECT_EQ(table(plugin)->QueryInterface(plugin, CFUUIDGetUUIDBytes(iid), &out), S_OK);
        EXPECT_EQ(out, plugin);
    }
    EXPECT_EQ(parts(*plugin).refCount(), 4u);
    // out starts non-null so that the check below shows a refused query clears it.
    void* out = plugin;
    EXPECT_EQ(plugin->QueryInterface(CFUUIDGetUUIDBytes(kIOHIDServiceFilterPlugInTypeID), &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // Four releases step the count from 4 down to 0; the last frees the instance, returning the
    // factory's count to its starting value.
    for (ULONG left : {3u, 2u, 1u, 0u})
        EXPECT_EQ(table(plugin)->Release(plugin), left);
    EXPECT_EQ(VPPlugInInstanceCount(factory), before);
}

TEST(ReferenceCount, QueuedWorkKeepsTheInstanceAlive)
{
    // Manual mode holds timed work until VPDispatchFireDelayed, so the five-second delay never
    // passes in real time.
    VPDispatchSetDelayMode(VPDelayMode::Manual);
    VantishPlugIn* plugin = create();
    std::atomic<uint32_t> seen{0};
    parts(*plugin).calibration().host().dispatchAfterRetained(
        dispatch_time(DISPATCH_TIME_NOW, 5 * int64_t(NSEC_PER_SEC)),
        dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0),
        [plugin, &seen] { seen = parts(*plugin).unit().orientation.load(); });
    parts(*plugin).unit().orientation = 7;
    // Returning 1 rather than freeing shows dispatchAfterRetained took its own reference when
    // queuing.
    EXPECT_EQ(plugin->Release(), 1u); // the host lets go; the queued work still holds it
    // Exactly one delayed item is pending and fired; the drain then waits for it to finish before
    // real timing is restored for later tests.
    EXPECT_EQ(VPDispatchFireDelayed(), 1u);
    VPDispatchDrain();
    VPDispatchSetDelayMode(VPDelayMode::Real);
    EXPECT_EQ(seen, 7u); // ran on a live instance, which it then released
}

} // namespace
