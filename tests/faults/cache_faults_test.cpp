// The cache folder and file failing the ways a disk fails them. Each case ends
// with the database the build made in use (colour on after a factory build, as
// it was after a registry build), one log line for the failed write, and the
// cache that was there before still whole.
#include "faults/FaultFixture.h"

using faults::Source;
using unit::kDefaultReference;
using unit::kSecondReference;

namespace {

using CacheFaults = faults::FaultTest;

TEST_F(CacheFaults, UnwritableFolder)
{
    std::filesystem::create_directories(cacheFolder().parent_path());
    unit::writeFile(cacheFolder(), {'x'}); // a regular file where the cache folder should be
    open(Source::Factory);
    EXPECT_EQ(log_.count("Failed to create small DB 2\n"), 1u);
    EXPECT_TRUE(colourFrom(kSecondReference)) << "a factory build switches colour on without its file";

    open(Source::Configuration);
    EXPECT_EQ(log_.count("Failed to create small DB 2\n"), 2u);
    EXPECT_FALSE(colour()) << "a registry build waits for its file";

    std::filesystem::remove(cacheFolder());
    rebuild(Source::Configuration);
    EXPECT_TRUE(colourFrom(kDefaultReference));
    EXPECT_TRUE(cacheValidFor(kDefaultReference));
}

// The folder vanishing between two writes is made again; vanishing during one
// (as it starts filling the cache) fails that write only.
TEST_F(CacheFaults, FolderVanishing)
{
    open(Source::Factory);
    std::filesystem::remove_all(device_.state_.path() / "Library");
    rebuild(Source::Factory);
    EXPECT_EQ(log_.count("Small DB has been created\n"), 2u);
    EXPECT_TRUE(cacheValidFor(kSecondReference));
    {
        struct Vanish {
            std::filesystem::path folder;
            bool done = false;
        } vanish{cacheFolder()};
        faults::WriterHook hook([&vanish](sqlite3* db) {
            sqlite3_set_authorizer(
                db,
                [](void* context, int action, const char* table, const char*, const char*, const char*) {
                    auto& v = *static_cast<Vanish*>(context);
                    if (action == SQLITE_INSERT && table && std::string(table) == "Info" && !v.done)
                        v.done = std::filesystem::remove_all(v.folder) > 0;
                    return SQLITE_OK;
                },
                &vanish);
        });
        rebuild(Source::Factory);
        EXPECT_TRUE(vanish.done);
    }
    EXPECT_EQ(log_.count("Failed to create small DB 2\n"), 1u);
    EXPECT_TRUE(colourFrom(kSecondReference));
    rebuild(Source::Factory);
    EXPECT_TRUE(cacheValidFor(kSecondReference));
}

// A write failing part-way: a statement refused (inserts into XX), and SQLite's
// page limit standing in for a disk that fills up (the last table cannot be
// created). The registry build of the other reference fails the same way.
TEST_F(CacheFaults, WriteFailingPartWayKeepsTheLastCache)
{
    open(Source::Factory);
    const auto good = cacheBytes();
    ASSERT_FALSE(good.empty());
    auto denyXX = [](void*, int action, const char* table, const char*, const char*, const char*) {
        return action == SQLITE_INSERT && table && std::string(table) == "XX" ? SQLITE_DENY : SQLITE_OK;
    };
    const std::pair<std::function<void(sqlite3*)>, const char*> failures[] = {
        {[denyXX](sqlite3* db) { sqlite3_set_authorizer(db, denyXX, nullptr); }, "Failed to create small DB 23\n"},
        {[](sqlite3* db) { sqlite3_exec(db, "PRAGMA max_page_count=3", nullptr, nullptr, nullptr); },
         "Failed to create small DB 13\n"},
    };
    for (const auto& [failure, line] : failures) {
        SCOPED_TRACE(line);
        {
            faults::WriterHook hook(failure);
            rebuild(Source::Factory);
            EXPECT_EQ(log_.count(line), 1u);
            EXPECT_TRUE(colourFrom(kSecondReference)) << "the new database, as after any factory build";
            rebuild(Source::Configuration);
            EXPECT_EQ(log_.count(line), 2u);
            EXPECT_TRUE(colourFrom(kDefaultReference));
        }
        EXPECT_TRUE(cacheBytes() == good) << "the cache file changed";
        EXPECT_TRUE(cacheValidFor(kSecondReference));
        EXPECT_FALSE(std::filesystem::exists(cacheFile().string() + ".tmp"));
    }
}

// A cache file that is not a database, and what a write that never finished
// left beside it, are replaced; colour comes on.
TEST_F(CacheFaults, DamagedCacheIsReplaced)
{
    std::filesystem::create_directories(cacheFolder());
    unit::writeFile(cacheFile(), {'n', 'o', 't', ' ', 'a', ' ', 'd', 'b'});
    unit::writeFile(cacheFile().string() + ".tmp", {'h', 'a', 'l', 'f'});
    open(Source::Configuration);
    EXPECT_EQ(log_.count("Small DB has been created\n"), 1u);
    EXPECT_TRUE(cacheValidFor(kDefaultReference));
    EXPECT_TRUE(colourFrom(kDefaultReference));
    EXPECT_FALSE(std::filesystem::exists(cacheFile().string() + ".tmp"));
}

} // namespace
