// The reference database files: read back completely through the plug-in's
// own reader, and bounded by what a per-chip database holds.
#include "spectra/Colorimetry.h"
#include "spectra/ReferenceDatabase.h"

#include "common/TestSupport.h"
#include "lightdb/LDBM.h"

#include <VantishPlatform/Paths.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace spectra;

namespace {

struct Consumed {
    std::vector<const Source*> expected;
    size_t rows = 0, mismatches = 0;
};

int check(void* context, int id, float* xyz, float* spectrum, int sampleCount)
{
    auto& c = *static_cast<Consumed*>(context);
    ++c.rows;
    const Spectrum& s = c.expected.at(size_t(id))->spectrum;
    const Xyz expected = tristimulus(s);
    c.mismatches += sampleCount != kSamples || xyz[0] != float(expected.X) || xyz[1] != float(kReferenceLux) ||
                    xyz[2] != float(expected.Z);
    for (int i = 0; i < sampleCount; ++i)
        c.mismatches += spectrum[i] != float(s[size_t(i)]);
    return 0;
}

TEST(ReferenceDatabase, ThePlugInReadsBothShippedFilesCompletelyAndTheSizeIsBounded)
{
    vt::TempDir root;
    std::filesystem::create_directories(root.path() / "Vantish.plugin");
    VPSetPathRoot("/System/Library/HIDPlugins", root.str());
    for (const ReferenceFile& file : kReferenceFiles) {
        SCOPED_TRACE(file.fileName);
        const BigDBType type = file.set == ReferenceSet::Default ? BigDBTypeDefault : BigDBType02;
        Consumed consumed{referenceSources(file.set)};
        ASSERT_LE(consumed.expected.size(), kMaxReferenceSources);
        writeReferenceDatabase(VPMapPath(LDBMBigDBPath(type)), file.version, consumed.expected);
        LDBMInfo info;
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(VPMapPath(LDBMBigDBPath(type)).c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "SELECT * FROM Info", LDBMReadInfoRow, &info, nullptr), SQLITE_OK);
        sqlite3_close(db);
        EXPECT_EQ(info.version, file.version);
        EXPECT_EQ(size_t(info.sources), consumed.expected.size());
        EXPECT_EQ(LDBMParseBigDB(&info, check, &consumed, type), LDBMResult::Ok);
        EXPECT_EQ(consumed.rows, consumed.expected.size());
        EXPECT_EQ(consumed.mismatches, 0u);
    }
    VPClearPathRoots();

    const std::vector<const Source*> tooMany(kMaxReferenceSources + 1, &catalogue().front());
    EXPECT_THROW(writeReferenceDatabase((root.path() / "x.sqlite").string(), 1.0f, tooMany), std::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(root.path() / "x.sqlite"));
}

// A cache names the version of the file it was built from in %f text. A new
// file must come back from that text as itself and differ from every file
// shipped before (add the versions replaced here), so that old caches are
// rebuilt.
TEST(ReferenceDatabase, VersionsDifferFromEveryEarlierOneAndSurviveTheCacheText)
{
    const float earlier[] = {1.0f, 2.0f};
    for (const ReferenceFile& file : kReferenceFiles) {
        char text[32];
        std::snprintf(text, sizeof text, "%f", double(file.version));
        EXPECT_EQ(std::strtof(text, nullptr), file.version) << text;
        for (float old : earlier)
            EXPECT_NE(file.version, old) << file.fileName;
    }
    EXPECT_NE(kReferenceFiles[0].version, kReferenceFiles[1].version);
}

} // namespace
