// Reading the reference file: its Info row, the Spectra scan and the paths.
#include "common/LightDatabases.h"
#include "lightdb/CachedDB.h"
#include "lightdb/LDBM.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <tuple>

using ldbtest::runSql;

namespace {

struct Recorder {
    std::vector<int> ids;
    std::vector<std::array<float, 3>> xyz;
    std::vector<std::vector<float>> spectra;
};

int record(void* context, int id, float* xyz, float* spectrum, int sampleCount)
{
    auto& r = *static_cast<Recorder*>(context);
    r.ids.push_back(id);
    r.xyz.push_back({xyz[0], xyz[1], xyz[2]});
    r.spectra.emplace_back(spectrum, spectrum + sampleCount);
    return 0;
}

class BigDBTest : public ::testing::Test, public ldbtest::LightDbFolders {
protected:
    // Scans the reference file for an Info of `sources` sources.
    LDBMResult scan(int sources, BigDBType type = BigDBTypeDefault)
    {
        LDBMInfo info;
        info.sources = sources;
        return LDBMParseBigDB(&info, record, &r, type);
    }
    Recorder r;
};

} // namespace

TEST_F(BigDBTest, InfoRowIgnoresUnknownColumnsNullsAndLastRowWins)
{
    runSql(bigDB(), "CREATE TABLE Info (version REAL, sources INTEGER, columns INTEGER, samples INTEGER, note TEXT);"
                    "INSERT INTO Info VALUES (1.5, 7, 405, 401, 'first');"
                    "INSERT INTO Info VALUES (2.25, NULL, 9, 9, 'second');");
    LDBMInfo info;
    info.sources = 99;
    bool valid = true;
    ASSERT_EQ(LDBMInitialize(1, &info, &valid, BigDBTypeDefault, 1.1f), LDBMResult::Ok);
    EXPECT_FALSE(valid);
    // The second row's NULL keeps the first row's sources.
    EXPECT_EQ(std::make_tuple(info.version, info.sources, info.algo, info.smallVersion, info.chipID),
              std::make_tuple(2.25f, 7, -1, -1.0f, 0u));
}

TEST_F(BigDBTest, EveryIdMustAppearExactlyOnce)
{
    struct Case {
        std::vector<int> ids;
        int sources;
        int result;
        std::vector<int> consumed;
    };
    const Case cases[] = {
        {{2, 0, 1}, 3, 0, {2, 0, 1}},
        {{0, 1}, 3, -1, {0, 1}},
        {{1, 1, 1}, 3, -1, {1}},       // same sum as 0, 1, 2: stopped at the repeat
        {{0, 2, 2, 1}, 3, -1, {0, 2}}, // duplicate even though every ID occurs
        {{0, 5, 1, 2}, 3, -1, {0}},    // out of range stops the scan at that row
        {{}, 0, 0, {}},
        {{0}, 0, SQLITE_ABORT, {}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(bigDB());
        std::vector<ldbtest::Spectrum> rows;
        for (int id : c.ids)
            rows.push_back({id, 1.0f, 2.0f, 3.0f, {0.5f, 0.25f}});
        ldbtest::writeReference(bigDB(), "1.0", c.sources, rows);
        r = {};
        EXPECT_EQ(LDBMCode(scan(c.sources)), c.result) << ::testing::PrintToString(c.ids);
        EXPECT_EQ(r.ids, c.consumed) << ::testing::PrintToString(c.ids);
    }
}

TEST_F(BigDBTest, RowsOutsideTheFormatStopTheScan)
{
    struct Case {
        const char* what;
        const char* columns; // after ID, X
        const char* rows;
    };
    const Case cases[] = {
        {"a row without ID", "Y REAL, Z REAL, L0 REAL", "(0, 1, 1, 1, 1), (NULL, 1, 1, 1, 1), (1, 1, 1, 1, 1)"},
        {"no Y column", "Z REAL, L0 REAL, L1 REAL", "(0, 1, 1, 1, 1), (1, 1, 1, 1, 1)"},
        {"a NULL tristimulus value", "Y REAL, Z REAL, L0 REAL", "(0, 1, 1, 1, 1), (1, 1, NULL, 1, 1)"},
        {"sample 5 of two", "Y REAL, Z REAL, L0 REAL, L5 REAL", "(0, 1, 1, 1, 1, 1), (1, 1, 1, 1, 1, 1)"},
        {"two columns for sample 0", "Y REAL, Z REAL, L0 REAL, M0 REAL", "(0, 1, 1, 1, 1, 1), (1, 1, 1, 1, 1, 1)"},
        {"a NULL sample", "Y REAL, Z REAL, L0 REAL, L1 REAL", "(0, 1, 1, 1, 1, 1), (1, 1, 1, 1, NULL, 1)"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(bigDB());
        runSql(bigDB(), std::string("CREATE TABLE Spectra (ID INTEGER, X REAL, ") + c.columns +
                            "); INSERT INTO Spectra VALUES " + c.rows + ";");
        r = {};
        EXPECT_EQ(scan(2), LDBMResult::BadSourceIDs) << c.what;
        EXPECT_LE(r.ids.size(), 1u) << c.what;
    }
}

TEST_F(BigDBTest, SampleColumnsLandInTheSlotTheirNameGives)
{
    runSql(bigDB(), "CREATE TABLE Spectra (L2 REAL, ID INTEGER, Z REAL, L0 REAL, X REAL, L1 REAL, Y REAL);"
                    "INSERT INTO Spectra VALUES (0.3, 0, 30, 0.1, 10, 0.2, 20);");
    ASSERT_EQ(scan(1), LDBMResult::Ok);
    ASSERT_EQ(r.ids.size(), 1u);
    EXPECT_EQ(r.xyz[0], (std::array<float, 3>{10.0f, 20.0f, 30.0f}));
    EXPECT_EQ(r.spectra[0], (std::vector<float>{0.1f, 0.2f, 0.3f}));
}

TEST_F(BigDBTest, TypeSelectsTheReferenceFile)
{
    EXPECT_STREQ(LDBMBigDBPath(BigDBTypeDefault), "/System/Library/HIDPlugins/Vantish.plugin/bzlight.sqlite");
    EXPECT_STREQ(LDBMBigDBPath(BigDBType02), "/System/Library/HIDPlugins/Vantish.plugin/bzlight-02.sqlite");
    EXPECT_EQ(LDBMSmallDBPath(3), "/var/mobile/Library/Brenzel/bzrgbc_3.sqlite");
    ldbtest::writeReference(bigDB("bzlight.sqlite"), "1.0", 1, {{0, 1.0f, 0.0f, 0.0f, {1.0f}}});
    ldbtest::writeReference(bigDB("bzlight-02.sqlite"), "2.0", 1, {{0, 2.0f, 0.0f, 0.0f, {1.0f}}});
    for (int type : {0, 1, 2}) {
        ASSERT_EQ(scan(1, BigDBType(type)), LDBMResult::Ok);
        EXPECT_FLOAT_EQ(r.xyz.back()[0], type == 0 ? 1.0f : 2.0f) << type;
    }
}

// The return codes here; the line processCachedDB logs and the database it
// leaves alone; the plug-in's reaction is in tests/faults.
TEST_F(BigDBTest, MissingReferenceFileCallsNothing)
{
    EXPECT_EQ(scan(1), LDBMResult(SQLITE_CANTOPEN));
    EXPECT_TRUE(r.ids.empty());
    LDBMInfo out;
    bool valid = true;
    EXPECT_EQ(LDBMInitialize(1, &out, &valid, BigDBTypeDefault, 1.1f), LDBMResult(SQLITE_CANTOPEN));
    EXPECT_FALSE(valid);
    vt::LogCapture log;
    SpectralDatabase db;
    EXPECT_FALSE(processCachedDB(CacheKey{}, 5, BigDBTypeDefault, db));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Database not found!\n"});
    EXPECT_EQ(db.dbSampleCount, 0u);
    EXPECT_TRUE(db.dbXYZ.empty());
}

// An Info claiming an absurd number of sources (found by fuzzing: 200 million
// made the plug-in allocate and clear gigabytes before the scan could notice
// that the rows are not there) is refused as corrupt.
TEST_F(BigDBTest, MoreSourcesThanADatabaseCanHoldIsCorrupt)
{
    for (int sources : {LDBMMaxSources, LDBMMaxSources + 1}) {
        SCOPED_TRACE(sources);
        std::filesystem::remove(bigDB());
        ldbtest::writeReference(bigDB(), "1.5", sources, {{0, 1.0f, 1.0f, 1.0f, {1.0f, 2.0f}}});
        LDBMInfo info;
        bool valid = true;
        const bool tooMany = sources > LDBMMaxSources;
        EXPECT_EQ(LDBMCode(LDBMInitialize(1, &info, &valid, BigDBTypeDefault, 1.1f)), tooMany ? SQLITE_CORRUPT : 0);
        // A refused Info leaves the caller's as it was.
        EXPECT_EQ(info.sources, tooMany ? 0 : LDBMMaxSources);
        EXPECT_EQ(valid, false);
    }
}
