// A rebuild that fails (a shipped reference database missing, cut short or
// with rows missing; a store error): nothing is built, the database in use
// (and colour) stays as it was, the cache file is not touched, and the fault
// is logged once.
#include "faults/FaultFixture.h"

using faults::Source;
using unit::kSecondReference;

namespace {

using ReferenceFaults = faults::FaultTest;

TEST_F(ReferenceFaults, AFailedRebuildKeepsTheDatabaseInUseAndTheCache)
{
    auto cutShort = [this](const unit::Reference& r) {
        std::filesystem::resize_file(reference(r), std::filesystem::file_size(reference(r)) / 2);
    };
    // The file reads, but holds fewer light sources than its Info promises.
    auto rowsMissing = [this](const unit::Reference& r) {
        ldbtest::runSql(reference(r), "DELETE FROM Spectra WHERE ID >= " + std::to_string(unit::kSources / 2));
    };
    struct Case {
        const char* fault;
        std::function<void(const unit::Reference&)> inject;
        Source source;
        std::string cause; // the line logged for it
    };
    const Case cases[] = {
        {"missing", [this](const unit::Reference& r) { std::filesystem::remove(reference(r)); }, Source::Factory,
         "Database not found!\n"},
        {"cut short", cutShort, Source::Factory, "Database not found!\n"},
        {"rows missing", rowsMissing, Source::Factory, "Failed to parse big DB -1\n"},
        {"rows missing", rowsMissing, Source::Configuration, "Failed to parse big DB -1\n"},
        {"store error", [](const unit::Reference&) { VPQVTSetFailure("XwCA", 5), VPQVTSetFailure("XwCl", 5); },
         Source::Factory, "Failed to rebuild databases."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        std::filesystem::remove(cacheFile());
        unit::writeReferences(device_.system_.path() / "Vantish.plugin");
        open(Source::Factory);
        ASSERT_TRUE(colourFrom(kSecondReference));
        const auto database = plugin_->parts().databases().snapshot().db;
        const auto cache = cacheBytes();
        ASSERT_FALSE(cache.empty());
        log_.clear();

        c.inject(c.source == Source::Factory ? kSecondReference : unit::kDefaultReference);
        rebuild(c.source);
        VPQVTSetFailure("XwCA", 0);
        VPQVTSetFailure("XwCl", 0);
        EXPECT_EQ(log_.count(c.cause), 1u);
        EXPECT_EQ(log_.count("Failed to rebuild databases."), 1u);
        EXPECT_EQ(plugin_->parts().databases().snapshot().db, database) << "the database in use was replaced";
        EXPECT_TRUE(colourFrom(kSecondReference));
        EXPECT_TRUE(cacheBytes() == cache) << "the cache file changed";
    }
}

// At bring-up there is no database to keep: the driver has its factory
// record, colour stays off, and nothing is written.
TEST_F(ReferenceFaults, MissingReferenceAtBringUp)
{
    std::filesystem::remove(reference(kSecondReference));
    open(Source::Factory);
    EXPECT_EQ(log_.count("Database not found!\n"), 1u);
    EXPECT_EQ(log_.count("QVT Calibration has been loaded successfully"), 1u) << "the record reached the driver";
    EXPECT_FALSE(colour());
    EXPECT_FALSE(std::filesystem::exists(cacheFile()));
}

} // namespace
