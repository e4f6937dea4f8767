// The work queues as the plug-in uses them: work queued from work, delayed
// work (the store retry) held until fired or run when due, and exit with
// work still queued.
#include <VantishPlatform/DispatchControl.h>
#include <dispatch/dispatch.h>
#include <mach/mach_time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

dispatch_queue_t queue(long priority) { return dispatch_get_global_queue(priority, 0); }

void after(int64_t ns, std::function<void()> work)
{
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, ns), queue(DISPATCH_QUEUE_PRIORITY_HIGH), std::move(work));
}

class DispatchTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        VPDispatchSetDelayMode(VPDelayMode::Real);
        VPDispatchFireDelayed();
        VPDispatchDrain();
    }
};

TEST_F(DispatchTest, ManualModeHoldsDelayedWorkUntilFired)
{
    VPDispatchSetDelayMode(VPDelayMode::Manual);
    std::atomic<int> ran{0};
    after(int64_t(5 * NSEC_PER_SEC), [&] { ++ran; });
    after(0, [&] { ++ran; });
    VPDispatchDrain();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(VPDispatchPendingDelayed(), 2u);
    EXPECT_EQ(VPDispatchFireDelayed(), 2u);
    VPDispatchDrain();
    EXPECT_EQ(ran.load(), 2);
}

// Leaving the process while work is queued, delayed or running neither
// crashes nor hangs, and queued work does not run once exit has begun.
TEST(DispatchExitDeathTest, ExitWithWorkQueued)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            for (size_t i = 0; i < VPDispatchWorkerCount(); ++i)
                dispatch_async(queue(DISPATCH_QUEUE_PRIORITY_HIGH), [] { std::this_thread::sleep_for(50ms); });
            dispatch_async(queue(DISPATCH_QUEUE_PRIORITY_LOW), [] { _exit(3); });
            after(int64_t(3600 * NSEC_PER_SEC), [] { _exit(4); });
            std::exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}

} // namespace
