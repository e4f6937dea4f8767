// The per-chip cache in front of a build: which cache serves, which is
// rebuilt from zero, and the lines logged (building and loading a cache of
// each channel count is in the sample units' transcripts).
#include "common/LightDatabases.h"
#include "lightdb/CachedDB.h"
#include "lightdb/LDBM.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

constexpr int kSources = 3;

bool allZero(const std::vector<float>& v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

// A reference file of three sources and a five-channel cache of chip 0x5150
// (algorithm 4) with responses 1 .. 15.
class CachedDBTest : public ::testing::Test, public ldbtest::LightDbFolders {
protected:
    void SetUp() override
    {
        ldbtest::writeFlatReference(bigDB(), "1.1", kSources);
        key.chipId = 0x5150;
        key.smallDBVersion = 1.3f;
        const LDBMInfo info{1.1f, kSources, -1, -1.0f, 0};
        std::vector<float> xyz(3 * kSources, 2.0f), responses(5 * kSources);
        std::iota(responses.begin(), responses.end(), 1.0f);
        ASSERT_EQ(LDBMCreateSmallDB(&info, xyz.data(), responses.data(), 1, 4, 5, key.chipId, 1.3f), LDBMResult::Ok);
    }

    CacheKey key;
    vt::LogCapture log{VPLogLevel::Default};
};

} // namespace

TEST_F(CachedDBTest, ChannelCountsNoLayoutCarriesAreRefusedBeforeAnythingIsAllocated)
{
    for (int channels : {0, 7}) {
        log.clear();
        SpectralDatabase db;
        EXPECT_FALSE(processCachedDB(key, channels, BigDBTypeDefault, db)) << channels;
        EXPECT_EQ(log.messages(), std::vector<std::string>{"A per-chip database of " + std::to_string(channels) +
                                                           " channels cannot be kept (1 to 6)\n"});
        EXPECT_TRUE(db.dbSampleCount == 0 && db.dbChannelResponses.empty());
    }
    SpectralDatabase six;
    processCachedDB(key, 6, BigDBTypeDefault, six);
    EXPECT_EQ(six.dbChannelCount, 6u) << "six channels are kept";
}

// The five-channel cache also serves a four-channel sensor: its first four rows, without overrun.
TEST_F(CachedDBTest, FiveChannelCacheServesFourRowsWithItsAlgorithm)
{
    SpectralDatabase four;
    ASSERT_TRUE(processCachedDB(key, 4, BigDBTypeDefault, four));
    EXPECT_EQ(four.dbInfo.algo, 4);
    EXPECT_EQ(four.dbChannelResponses, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

// Nothing of a cache that is rejected stays in the database to be rebuilt.
TEST_F(CachedDBTest, CacheOfAnotherChipOrCorruptedIsRebuiltFromZero)
{
    key.chipId = 0x5151;
    for (const char* line : {"Found cached DB for different chip ID. Recreating", "Cached DB corrupted. Recreating"}) {
        log.clear();
        SpectralDatabase again;
        EXPECT_FALSE(processCachedDB(key, 5, BigDBTypeDefault, again)) << line;
        EXPECT_TRUE(log.contains(line));
        EXPECT_TRUE(again.dbXYZ.size() == 9 && allZero(again.dbXYZ) && allZero(again.dbChannelResponses)) << line;
        key.chipId = 0x5150;
        ldbtest::runSql(cacheFile(1), "INSERT INTO XX VALUES (1, 2, 3);");
    }
}
