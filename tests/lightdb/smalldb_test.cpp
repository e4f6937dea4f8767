// Writing and reading the per-chip cache file.
#include "common/LightDatabases.h"
#include "lightdb/LDBM.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <tuple>

using ldbtest::queryColumn;
using ldbtest::runSql;

namespace {

constexpr int kSources = 3;
constexpr float kGuard = -99.0f;

class SmallDBTest : public ::testing::Test, public ldbtest::LightDbFolders {
protected:
    void SetUp() override { ldbtest::writeFlatReference(bigDB(), "1.1", kSources); }

    int create(int channels = 5, unsigned chipID = 0x1234, float smallVersion = 1.3f)
    {
        const LDBMInfo reference{1.1f, kSources, -1, -1.0f, 0};
        return LDBMCode(
            LDBMCreateSmallDB(&reference, xyz.data(), responses.data(), 1, 2, channels, chipID, smallVersion));
    }

    // LDBMInitialize's verdict on the cache for orientation 1.
    bool valid(float expectedSmallVersion, LDBMInfo* out = nullptr)
    {
        LDBMInfo info;
        bool cacheValid = false;
        EXPECT_EQ(LDBMInitialize(1, out ? out : &info, &cacheValid, BigDBTypeDefault, expectedSmallVersion),
                  LDBMResult::Ok);
        return cacheValid;
    }

    // Loads the cache into loadedXYZ and loadedResponses, followed by guard values; the result code.
    int load(int responseRows)
    {
        loadedXYZ.assign(3 * kSources + 4, kGuard);
        loadedResponses.assign(size_t(responseRows * kSources) + 4, kGuard);
        const LDBMInfo info{1.1f, kSources, 0, 0.0f, 0};
        return LDBMCode(LDBMParseSmallDB(1, &info, loadedXYZ.data(), loadedResponses.data(), responseRows));
    }

    static bool guardsIntact(const std::vector<float>& v, size_t used)
    {
        return std::all_of(v.begin() + long(used), v.end(), [](float x) { return x == kGuard; });
    }

    std::vector<float> loadedXYZ, loadedResponses;
    std::vector<float> xyz{0.25f, 123.456789f, 3.0f, 1e-3f, 0.5f, 6.0f, 7.125f, 8.0f, 95047.0f};
    std::vector<float> responses{10.5f, 11.0f, 12.0f, 20.0f, 21.0f,     22.0f, 30.0f, 31.0f,
                                 32.0f, 40.0f, 41.0f, 42.0f, 0.000123f, 51.0f, 52.0f};
};

} // namespace

// The Info row has a chipID column only when there is a chip ID; RR columns
// are named for four channels and numbered for three and five. The values keep six decimals.
TEST_F(SmallDBTest, FileFormatFollowsTheChipIdAndChannelCount)
{
    const std::string info = "CREATE TABLE Info (version Single, smallversion Single, sources Long, orientation "
                             "Long, algo Long";
    struct Case {
        int channels;
        unsigned chipID;
        std::string info, rr;
    };
    for (const Case& c : {Case{3, 0, info + ")", "CREATE TABLE RR (CH0 Single, CH1 Single, CH2 Single)"},
                          Case{5, 0x80000001u, info + ", chipID Unsigned Integer)",
                               "CREATE TABLE RR (CH0 Single, CH1 Single, CH2 Single, CH3 Single, CH4 Single)"},
                          Case{4, 0, info + ")", "CREATE TABLE RR (R Single, G Single, B Single, C Single)"}}) {
        ASSERT_EQ(create(c.channels, c.chipID), 0);
        EXPECT_EQ(queryColumn(cacheFile(1), "SELECT sql FROM sqlite_master ORDER BY name"),
                  (std::vector<std::string>{c.info, c.rr, "CREATE TABLE XX (X Single, Y Single, Z Single)"}));
        EXPECT_TRUE(!c.chipID || queryColumn(cacheFile(1), "SELECT orientation || ' ' || chipID FROM Info") ==
                                     std::vector<std::string>{"1 -2147483647"});
        LDBMInfo read;
        ASSERT_TRUE(valid(1.3f, &read));
        EXPECT_EQ(std::make_tuple(read.version, read.sources, read.algo, read.smallVersion, read.chipID),
                  std::make_tuple(1.1f, kSources, 2, 1.3f, c.chipID));
    }
    EXPECT_EQ(queryColumn(cacheFile(1), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    // A four-column RR leaves a fifth row alone.
    ASSERT_EQ(load(5), 0);
    EXPECT_TRUE(ldbtest::printedEqual(loadedXYZ, xyz, xyz.size()));
    EXPECT_TRUE(ldbtest::printedEqual(loadedResponses, responses, 4 * kSources));
    EXPECT_TRUE(guardsIntact(loadedResponses, 4 * kSources));
}

TEST_F(SmallDBTest, CacheIsInvalidWhenAnyKeyChanges)
{
    ASSERT_EQ(create(5, 0x1234, 1.1f), 0);
    EXPECT_TRUE(valid(1.1f));
    EXPECT_FALSE(valid(1.3f)) << "per-chip format version";
    ldbtest::writeFlatReference(bigDB(), "1.2", kSources);
    LDBMInfo info;
    EXPECT_FALSE(valid(1.1f, &info)) << "reference version";
    EXPECT_EQ(std::make_pair(info.version, info.algo), std::make_pair(1.2f, -1)) << "the reference Info is kept";
    ldbtest::writeFlatReference(bigDB(), "1.1", kSources + 1);
    EXPECT_FALSE(valid(1.1f)) << "source count";
}

// A new cache is built beside the old one and replaces it only when complete:
// a write that fails leaves the previous cache and nothing beside it.
TEST_F(SmallDBTest, FailedWriteKeepsThePreviousCache)
{
    ASSERT_EQ(create(), 0);
    const std::vector<float> written = responses;
    EXPECT_EQ(create(6), 3) << "a channel count other than three, four or five";
    EXPECT_EQ(create(2), 3);
    responses[1] = std::nanf(""); // no SQL value: the RR insert of the second row fails
    EXPECT_EQ(create(), SQLITE_ERROR);
    ASSERT_EQ(load(5), 0);
    EXPECT_TRUE(ldbtest::printedEqual(loadedResponses, written, written.size()));
    EXPECT_FALSE(std::filesystem::exists(cacheFile(1).string() + ".tmp"));
    // A folder where the cache file should be put.
    responses = written;
    std::filesystem::remove(cacheFile(1));
    std::filesystem::create_directories(cacheFile(1));
    EXPECT_EQ(create(), 2);
    EXPECT_TRUE(std::filesystem::is_directory(cacheFile(1)));
    EXPECT_FALSE(std::filesystem::exists(cacheFile(1).string() + ".tmp"));
}

TEST_F(SmallDBTest, LoadNeverWritesOutsideTheArrays)
{
    ASSERT_EQ(create(5), 0);

    // Columns for rows the caller does not hold are skipped.
    ASSERT_EQ(load(4), 0);
    EXPECT_TRUE(guardsIntact(loadedResponses, 4 * kSources));
    runSql(cacheFile(1), "ALTER TABLE XX ADD COLUMN C Single; UPDATE XX SET C = 5;");
    ASSERT_EQ(load(5), 0);
    EXPECT_TRUE(guardsIntact(loadedXYZ, 3 * kSources));

    // More rows than sources: the load fails without writing past N.
    runSql(cacheFile(1), "INSERT INTO RR VALUES (1, 2, 3, 4, 5);");
    EXPECT_EQ(load(5), SQLITE_ABORT);
    EXPECT_TRUE(guardsIntact(loadedResponses, 5 * kSources));

    // Fewer rows than sources: the load fails too.
    runSql(cacheFile(1), "DELETE FROM RR WHERE rowid > 2;");
    EXPECT_EQ(load(5), SQLITE_CORRUPT);
}

TEST_F(SmallDBTest, CacheWrittenByHandInTheFileFormatLoads)
{
    std::filesystem::create_directories(roots_.cacheDir());
    runSql(cacheFile(1), "PRAGMA journal_mode=WAL; CREATE TABLE RR (R Single, G Single, B Single, C Single);"
                         "INSERT INTO RR VALUES (1.0, 2.0, 3.0, 4.0), (5.0, 6.0, 7.0, 8.0), (9.0, 10.0, 11.0, 12.5);"
                         "CREATE TABLE XX (X Single, Y Single, Z Single);"
                         "INSERT INTO XX VALUES (0.1, 0.2, 0.3), (0.4, 0.5, 0.6), (0.7, 0.8, 0.9);"
                         "CREATE TABLE Info (version Single, smallversion Single, sources Long, orientation Long, "
                         "algo Long, chipID Unsigned Integer);"
                         "INSERT INTO Info VALUES (1.100000, 1.300000, 3, 1, 7, -2);");
    LDBMInfo info;
    ASSERT_TRUE(valid(1.3f, &info));
    EXPECT_EQ(std::make_pair(info.algo, info.chipID), std::make_pair(7, 0xFFFFFFFEu));
    ASSERT_EQ(load(4), 0);
    EXPECT_EQ(std::make_pair(loadedResponses[2 * kSources + 2], loadedResponses[3 * kSources + 2]),
              std::make_pair(11.0f, 12.5f));        // row 2, B and C
    EXPECT_FLOAT_EQ(loadedXYZ[kSources + 1], 0.5f); // row 1, Y
}

// Written and read under a decimal comma: the file holds the numbers as C writes them.
TEST_F(SmallDBTest, CommaDecimalLocaleReadsAndWritesTheSameFile)
{
    locale_t comma = ldbtest::commaDecimalLocale();
    if (!comma)
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    {
        ldbtest::ThreadLocale scope(comma);
        ASSERT_EQ(create(), 0);
        ASSERT_TRUE(valid(1.3f)) << "the reference Info read under a decimal comma";
        ASSERT_EQ(load(5), 0);
        EXPECT_TRUE(ldbtest::printedEqual(loadedResponses, responses, responses.size()));
    }
    EXPECT_EQ(queryColumn(cacheFile(1), "SELECT typeof(version) || ' ' || version FROM Info"),
              std::vector<std::string>{"real 1.1"});
}
