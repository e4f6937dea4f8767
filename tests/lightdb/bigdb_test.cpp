// Reading the reference file: its Info row, the Spectra scan and the paths.
#include "common/LightDatabases.h"
#include "lightdb/LDBM.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>

using ldbtest::runSql;

namespace {

// What the scan hands to its callback.
struct Recorder {
    std::vector<int> ids;
    std::vector<std::array<float, 3>> xyz;
    std::vector<std::vector<float>> spectra;
    static int record(void* self, int id, float* xyz, float* spectrum, int samples)
    {
        auto& r = *static_cast<Recorder*>(self);
        r.ids.push_back(id), r.xyz.push_back({xyz[0], xyz[1], xyz[2]}),
            r.spectra.emplace_back(spectrum, spectrum + samples);
        return 0;
    }
};

class BigDBTest : public ::testing::Test, public ldbtest::LightDbFolders {
protected:
    // Scans the reference file for an Info of `sources` sources.
    LDBMResult scan(int sources, BigDBType type = BigDBTypeDefault)
    {
        LDBMInfo info;
        info.sources = sources;
        return LDBMParseBigDB(&info, Recorder::record, &r, type);
    }
    Recorder r;
};

} // namespace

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

// Without its file, a scan calls nothing (the line logged and the plug-in's reaction: tests/faults).
TEST_F(BigDBTest, TypeSelectsTheReferenceFile)
{
    EXPECT_EQ(scan(1), LDBMResult(SQLITE_CANTOPEN));
    EXPECT_TRUE(r.ids.empty());
    LDBMInfo out;
    bool valid = true;
    EXPECT_EQ(LDBMInitialize(1, &out, &valid, BigDBTypeDefault, 1.1f), LDBMResult(SQLITE_CANTOPEN));
    EXPECT_FALSE(valid);
    // Type 1 reads the second file too (types 0 and 2: every other test and tests/faults).
    ldbtest::writeReference(bigDB("bzlight-02.sqlite"), "2.0", 1, {{0, 2.0f, 0.0f, 0.0f, {1.0f}}});
    EXPECT_EQ(scan(1, BigDBType(1)), LDBMResult::Ok);
}

// An Info claiming an absurd number of sources (found by fuzzing: 200 million
// made the plug-in allocate and clear gigabytes before the scan could notice
// that the rows are not there) is refused as corrupt, leaving the caller's Info.
TEST_F(BigDBTest, MoreSourcesThanADatabaseCanHoldIsCorrupt)
{
    for (int sources : {LDBMMaxSources, LDBMMaxSources + 1}) {
        std::filesystem::remove(bigDB());
        ldbtest::writeReference(bigDB(), "1.5", sources, {{0, 1.0f, 1.0f, 1.0f, {1.0f, 2.0f}}});
        LDBMInfo info;
        bool valid = true, tooMany = sources > LDBMMaxSources;
        EXPECT_EQ(LDBMCode(LDBMInitialize(1, &info, &valid, BigDBTypeDefault, 1.1f)), tooMany ? SQLITE_CORRUPT : 0);
        EXPECT_EQ(std::make_pair(info.sources, valid), std::make_pair(tooMany ? 0 : LDBMMaxSources, false));
    }
}
