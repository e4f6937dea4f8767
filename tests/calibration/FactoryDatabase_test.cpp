/*
 * Tests how loadQVTCalibration builds a spectral database from XwCA and XwCl factory records
 * against the reference databases SetUp writes, and how it publishes the result through
 * databases().snapshot(). It covers the on-disk cache of the small database and forced rebuilds.
 * It checks that normalisation happens before any reader sees the database, and that a database
 * colour cannot use is never published. The last tests check the byte layout and size limits of
 * createColorCalibrationRecord.
 */
#include "CalibrationFixture.h"

#include "calibration/ColorCalibrationRecord.h"
#include "common/LightDatabases.h"
#include "lightdb/LDBM.h"

#include <atomic>
#include <thread>

namespace {

constexpr int kSources = 6;

class FactoryDatabaseTest : public ct::CalibrationTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, so the system root points at the temporary folder before the
        // databases are written there.
        CalibrationTest::SetUp();
        ct::writeReferenceDatabases(system.path(), kSources);
        // Matches the chip text "1A2B3C4D" of the default XwCA shape, so loads of that record pass
        // the chip ID check.
        unit().chipId = 0x1A2B3C4D;
    }
};

// The cache serves the next load; a forced rebuild scans the reference again.
TEST_F(FactoryDatabaseTest, ForcedLoadRebuildsDespiteTheCache)
{
    writeStore("XwCA", ct::makeXwCA({}).vector());
    // The first load parses and builds, the second is served from the cache, and the forced third
    // parses again: two parses in all.
    for (const bool force : {false, false, true})
        ASSERT_TRUE(cal().loadQVTCalibration(force));
    EXPECT_EQ(log.count("Parsed big DB\n"), 2u);
    EXPECT_TRUE(parts(*plugin).databases().snapshot().db->channelStdDev.empty()); // no lambda: not normalised
}

TEST_F(FactoryDatabaseTest, ResponsesAreNormalisedBeforeAnyoneSeesThem)
{
    writeStore("XwCA", ct::makeXwCA({}).vector());
    // With a lambda configured, a built database is normalised and gains channelStdDev.
    parts(*plugin).fit().lambdaConfigured = 1;

    std::atomic<bool> done{false}, reading{false};
    std::atomic<int> unnormalisedSeen{0};
    // Polls snapshots for as long as the load runs and counts any ready database that has not been
    // normalised yet.
    std::thread reader([&] {
        while (!done.load()) {
            reading = true;
            const auto snapshot = parts(*plugin).databases().snapshot();
            if (snapshot.ready && snapshot.db->channelStdDev.empty())
                ++unnormalisedSeen;
        }
    });
    while (!reading.load()) // the reader runs before the load starts
        std::this_thread::yield();
    const bool loaded = cal().loadQVTCalibration(false);
    done = true;
    reader.join();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(unnormalisedSeen.load(), 0);

    const auto snapshot = parts(*plugin).databases().snapshot();
    ASSERT_TRUE(snapshot.ready);
    // One standard deviation per channel of the default five-channel shape.
    EXPECT_EQ(snapshot.db->channelStdDev.size(), 5u);

    // A rebuild that builds nothing leaves the published database as it was,
    // not normalised a second time.
    const std::vector<float> responses = snapshot.db->dbChannelResponses;
    // With the reference bundle gone, the forced rebuild has nothing to build, yet the load still
    // succeeds.
    std::filesystem::remove_all(system.path() / "Vantish.plugin");
    ASSERT_TRUE(cal().loadQVTCalibration(true));
    EXPECT_EQ(parts(*plugin).databases().snapshot().db, snapshot.db);
    EXPECT_EQ(snapshot.db->dbChannelResponses, responses);
    // Only the first build logged normalisation.
    EXPECT_EQ(log.count("RR normalization"), 1u);
}

// A three-channel unit builds its database, writes a cache of three RR
// columns and loads it on the next start.
TEST_F(FactoryDatabaseTest, ThreeChannelUnitBuildsAndLoadsItsCache)
{
    writeStore("XwCA", ct::makeXwCA({.nChannels = 3}).vector());
    ASSERT_TRUE(cal().loadQVTCalibration(false));
    EXPECT_EQ(log.count("Small DB has been created\n"), 1u);
    const auto built = parts(*plugin).databases().snapshot();
    ASSERT_TRUE(built.ready);
    EXPECT_EQ(built.db->dbChannelCount, 3u);
    // The cache path depends on the unit's orientation and is mapped under the fixture's roots.
    const auto cache = VPMapPath(LDBMSmallDBPath(int(unit().orientation.load())));
    // The RR table has exactly one column per calibrated channel.
    EXPECT_EQ(ldbtest::queryColumn(cache, "SELECT sql FROM sqlite_master WHERE name = 'RR'"),
              std::vector<std::string>{"CREATE TABLE RR (CH0 Single, CH1 Single, CH2 Single)"});

    ASSERT_TRUE(cal().loadQVTCalibration(false));
    EXPECT_EQ(log.count("Matching cached DB found"), 1u);
    // The second load uses the cache, so across both loads the big database is parsed only once.
    EXPECT_EQ(log.count("Parsed big DB\n"), 1u);
    const auto loaded = parts(*plugin).databases().snapshot();
    ASSERT_TRUE(loaded.ready);
    // The cached load publishes a new database object whose responses print the same as the built
    // one's.
    ASSERT_NE(loaded.db, built.db);
    EXPECT_TRUE(ldbtest::printedEqual(loaded.db->dbChannelResponses, built.db->dbChannelResponses));
}

TEST_F(FactoryDatabaseTest, DatabaseUnusableForColourIsNotPublished)
{
    // A 4-channel layout that only calibrates two channels.
    writeStore("XwCl", ct::makeXwCl({.deviceID = 35, .nChannels = 2, .nGains = 8}).vector());
    // Set to 0, the chip ID of the default XwCl shape.
    unit().chipId = 0;
    // The load itself succeeds; only the small database fails.
    ASSERT_TRUE(cal().loadQVTCalibration(false));
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR, "Failed to create small DB 3\n"));
    const auto snapshot = parts(*plugin).databases().snapshot();
    EXPECT_FALSE(snapshot.ready);
    EXPECT_EQ(snapshot.db, nullptr);
}

class ColorCalibrationRecordTest : public ct::CalibrationTest {
protected:
    // XYZ -1, -2, ...; responses 1, 2, ...
    std::vector<uint8_t> build(uint32_t sources, uint32_t rows, uint32_t channelCount)
    {
        // allocate(sources, rows) sizes dbXYZ as 3 × sources and dbChannelResponses as sources ×
        // rows: 880 × 5 gives 2640 and 4400.
        SpectralDatabase db;
        db.allocate(sources, rows);
        for (size_t i = 0; i < db.dbXYZ.size(); ++i)
            db.dbXYZ[i] = -float(i + 1);
        for (size_t i = 0; i < db.dbChannelResponses.size(); ++i)
            db.dbChannelResponses[i] = float(i + 1);
        return ct::takeBytes(calib::createColorCalibrationRecord(db, channelCount));
    }
};

// Channel count at 0, source count at 1, XYZ from 3 and responses from 10563:
// at 880 sources and 4400 responses every slot is used.
TEST_F(ColorCalibrationRecordTest, LayoutAndLimits)
{
    const std::vector<uint8_t> full = build(880, 5, 5);
    // 3 + 4 × 2640 + 4 × 4400 = 3 + 10560 + 17600 = 28163.
    ASSERT_EQ(full.size(), 28163u);
    EXPECT_EQ(full[0], 5);
    EXPECT_EQ(ct::u16At(full, 1), 880);
    for (size_t i = 0; i < 3 * 880; ++i)
        ASSERT_EQ(ct::f32At(full, 3 + 4 * i), -float(i + 1)) << i;
    for (size_t i = 0; i < 4400; ++i)
        ASSERT_EQ(ct::f32At(full, 10563 + 4 * i), float(i + 1)) << i;

    // 881 sources means 4405 responses, so both limits are exceeded and no record is made.
    EXPECT_TRUE(build(881, 5, 5).empty());
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR, "ALSColorCalibration skipped: 881 sources and 4405 responses do not "
                                                "fit (at most 880 and 4400)\n"));
    // 800 sources fit, but 800 × 6 = 4800 responses do not.
    EXPECT_TRUE(build(800, 6, 6).empty()); // 4800 responses
    EXPECT_TRUE(build(10, 5, 6).empty());  // more channels than the database has rows
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR, "ALSColorCalibration skipped: 6 channels, the database has 5\n"));
}

} // namespace
