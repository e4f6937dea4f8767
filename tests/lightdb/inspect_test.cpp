// The summary the vantish command prints for a reference or cache file.
#include "common/LightDatabases.h"
#include "lightdb/Inspect.h"
#include "lightdb/LDBM.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <tuple>

using ldbtest::runSql;

namespace {
// Each test works in the folders LightDbFolders gives: bigDB() for the reference file,
// cacheFile(n) for a cache, system_ for other files.
class InspectTest : public ::testing::Test, public ldbtest::LightDbFolders {};
} // namespace

// The version, sources and families of the bundle's file are in the vantish command's tests.
TEST_F(InspectTest, ReferenceFileWithNames)
{
    // The Spectra sample columns are out of order, and two of the three names share the prefix
    // "planck".
    runSql(bigDB(), "CREATE TABLE Info (version REAL, sources INTEGER, columns INTEGER, samples INTEGER);"
                    "INSERT INTO Info VALUES (2.0, 3, 7, 3);"
                    "CREATE TABLE Spectra (ID INTEGER, X REAL, Y REAL, Z REAL, S10 REAL, S2 REAL, S0 REAL);"
                    "INSERT INTO Spectra VALUES (0, 1, 1, 1, 1, 1, 1), (1, 1, 1, 1, 1, 1, 1), (2, 1, 1, 1, 1, 1, 1);"
                    "CREATE TABLE Names (ID INTEGER, name TEXT);"
                    "INSERT INTO Names VALUES (0, 'planck-2856K'), (1, 'led-450-555-115-5000K'), (2, 'planck-6500K');");
    LDBMFileSummary s;
    ASSERT_EQ(LDBMInspect(bigDB().string(), s), 0);
    // Sample columns come back ordered by their number, not by table order or as text (which would
    // put S10 before S2).
    EXPECT_EQ(s.columns, (std::vector<std::string>{"S0", "S2", "S10"}));
    // Prefixes are the part of each name before its dash, each listed once and sorted: planck,
    // led, planck gives led, planck.
    EXPECT_EQ(s.namePrefixes, (std::vector<std::string>{"led", "planck"}));
}

// A cache is summarised without being changed.
TEST_F(InspectTest, CacheFileAndFailures)
{
    ldbtest::writeReference(bigDB(), "1.1", 2, {{0, 1, 1, 1, {1.0f}}, {1, 1, 1, 1, {1.0f}}});
    LDBMFileSummary s;
    const LDBMInfo info{1.1f, 2, -1, -1.0f, 0};
    const std::vector<float> xyz(6, 1.0f), responses(8, 2.0f);
    // Algorithm 3, four channels and chip 0 over two sources: the eight responses are four per
    // source.
    ASSERT_EQ(LDBMCreateSmallDB(&info, xyz.data(), responses.data(), 2, 3, 4, 0, 1.1f), LDBMResult::Ok);
    const auto cache = cacheFile(2);
    // Inspecting must leave the cache's modification time unchanged.
    const auto before = std::filesystem::last_write_time(cache);
    ASSERT_EQ(LDBMInspect(cache.string(), s), 0);
    EXPECT_EQ(std::make_tuple(s.kind, s.info.algo, s.info.chipID, s.rows),
              std::make_tuple(LDBMFileSummary::Kind::Cache, 3, 0u, int64_t(2)));
    EXPECT_EQ(s.columns, (std::vector<std::string>{"R", "G", "B", "C"}));
    EXPECT_EQ(std::filesystem::last_write_time(cache), before);

    // A missing file reports SQLITE_CANTOPEN; a file that is not a database only has to give some
    // nonzero code.
    EXPECT_EQ(LDBMInspect((system_.path() / "none.sqlite").string(), s), SQLITE_CANTOPEN);
    std::ofstream(system_.path() / "text.sqlite") << "this is not a database, only some text that is long enough";
    EXPECT_NE(LDBMInspect((system_.path() / "text.sqlite").string(), s), 0);
    EXPECT_EQ(LDBMNamePrefix("lps"), "lps") << "a name without a dash is its own prefix";
}
