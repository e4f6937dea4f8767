/*
 * Tests how loadQVTCalibration reacts to the state of the factory store. On DravikOS an empty
 * store is retried every five seconds, at most 20 times, and a pending retry keeps the plug-in
 * instance alive until it runs. The remaining tests check that a store error counts as a missing
 * record, that an unrecognised record length is not parsed, and how a refused property or a
 * missing service affects the result. Manual delay mode holds delayed work, so the tests can
 * inspect it and fire it by hand.
 */
#include "CalibrationFixture.h"

#include <algorithm>

namespace {

class QVTStoreTest : public ct::CalibrationTest {
protected:
    // The exact info line logged for retry `attempt` out of 20.
    std::string retryLine(int attempt)
    {
        return "Retrieving QVT calibration data failed in attempt number " + std::to_string(attempt) +
               "/20. Try again in 5 sec.\n";
    }
    // Counts captured lines by prefix, for messages whose ending varies.
    size_t countStartingWith(const std::string& prefix)
    {
        const auto all = log.messages();
        return size_t(
            std::count_if(all.begin(), all.end(), [&](const std::string& m) { return m.starts_with(prefix); }));
    }
};

// Each retry is queued on the high-priority queue, due five seconds after the
// read that failed (bracketed by the clock before and after it).
TEST_F(QVTStoreTest, EmptyStoreOnDravikOSIsRetried20TimesFiveSecondsApartThenGivenUp)
{
    VPDispatchSetDelayMode(VPDelayMode::Manual);
    unit().isDravikOS = 1;
    // Taken before the first read, so it bounds the first retry's due time from below.
    dispatch_time_t before = dispatch_time(DISPATCH_TIME_NOW, 0);
    EXPECT_FALSE(cal().loadQVTCalibration(false));
    for (int attempt = 1; attempt <= 20; ++attempt) {
        const dispatch_time_t after = dispatch_time(DISPATCH_TIME_NOW, 0);
        ASSERT_TRUE(log.contains(OS_LOG_TYPE_INFO, retryLine(attempt))) << attempt;
        const std::vector<VPDelayedWork> pending = VPDispatchDelayedWork();
        ASSERT_EQ(pending.size(), 1u) << attempt;
        EXPECT_EQ(pending[0].queue, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0));
        EXPECT_GE(pending[0].due, before + 5 * NSEC_PER_SEC) << attempt;
        EXPECT_LE(pending[0].due, after + 5 * NSEC_PER_SEC) << attempt;
        // Taken before the next retry runs, so the next due time is bracketed the same way.
        before = dispatch_time(DISPATCH_TIME_NOW, 0);
        // Runs the pending retry, which reads the store again and, while under 20 attempts, queues
        // the next one.
        VPDispatchFireDelayed();
        VPDispatchDrain();
    }
    EXPECT_EQ(VPDispatchPendingDelayed(), 0u);
    EXPECT_EQ(countStartingWith("Retrieving QVT calibration data failed"), 20u);
    // The first attempt and 20 retries, each reading "XwCM" and then "XwCA".
    EXPECT_EQ(log.count("loadQVTCalibration"), 21u);
    // Two store reads per load, 21 loads in all.
    EXPECT_EQ(VPQVTReadCount(), 2u * 21);

    // A later request fails silently and schedules nothing.
    EXPECT_FALSE(cal().loadQVTCalibration(true));
    EXPECT_EQ(countStartingWith("Retrieving QVT calibration data failed"), 20u);
    EXPECT_EQ(VPDispatchPendingDelayed(), 0u);
}

TEST_F(QVTStoreTest, RetryKeepsTheInstanceAliveAndLoadsOnceTheStoreIsReady)
{
    VPDispatchSetDelayMode(VPDelayMode::Manual);
    unit().isDravikOS = 1;
    unit().chipId = 0x1A2B3C4D;
    EXPECT_FALSE(cal().loadQVTCalibration(false));
    ASSERT_EQ(VPDispatchPendingDelayed(), 1u);

    // The host lets go of the instance while the retry is pending.
    CFUUIDRef factory = parts(*plugin).factoryID();
    // Releasing the holder leaves the count unchanged, which shows the pending retry holds its own
    // reference.
    const long instances = VPPlugInInstanceCount(factory);
    plugin.release();
    EXPECT_EQ(VPPlugInInstanceCount(factory), instances);

    // The record appears before the retry fires, so the retry loads it, sends the 193-byte record
    // and then releases the instance.
    writeStore("XwCA", ct::makeXwCA({}).vector());
    VPDispatchFireDelayed();
    VPDispatchDrain();
    EXPECT_EQ(received("ALSCalibrationData").size(), 193u);
    EXPECT_EQ(VPDispatchPendingDelayed(), 0u);
    EXPECT_EQ(VPPlugInInstanceCount(factory), instances - 1);
}

TEST_F(QVTStoreTest, StoreErrorCountsAsNoRecord)
{
    // XwCA reads fail with error 5, so the load falls back to the XwCl record.
    VPQVTSetFailure("XwCA", 5);
    writeStore("XwCl", ct::makeXwCl({}).vector());
    EXPECT_TRUE(cal().loadQVTCalibration(false));
    VPQVTSetFailure("XwCA", 0);
    EXPECT_EQ(countStartingWith("QVTDataCopy for key XwCA failed with error "), 1u);
    EXPECT_EQ(received("ALSCalibrationData").size(), 193u);
}

TEST_F(QVTStoreTest, UnrecognisedLengthIsNotParsed)
{
    // An XwCl record one byte too long, stored under XwCA, matches no known length.
    std::vector<uint8_t> record = ct::makeXwCl({}).vector();
    record.push_back(0);
    writeStore("XwCA", record);
    EXPECT_FALSE(cal().loadQVTCalibration(false));
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR, "Failed to parse ALS calibration data."));
    EXPECT_TRUE(received("ALSCalibrationData").empty());
}

TEST_F(QVTStoreTest, RefusedRecordFailsTheLoadAndMissingServiceDoesNot)
{
    writeStore("XwCl", ct::makeXwCl({}).vector());
    VPServiceRefuseProperty(service, CFSTR("ALSCalibrationData"), true);
    EXPECT_FALSE(cal().loadQVTCalibration(false));
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR, "Failed to set ALS calibration data."));

    parts(*plugin).service() = nullptr;
    // With no service the load reports success, because nothing is sent that could be refused.
    EXPECT_TRUE(cal().loadQVTCalibration(false));
}

} // namespace
