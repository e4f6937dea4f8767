// A per-chip database read from its cache file as the plug-in loads it.
#pragma once

#include "lightdb/Inspect.h"
#include "lightdb/LDBM.h"
#include "lightdb/SpectralDatabase.h"

#include <VantishPlatform/Paths.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace bench {

// The cache for orientation 1 under a state root (…/Library/Brenzel/bzrgbc_1.sqlite);
// throws std::runtime_error when the file is not such a cache or cannot be read.
inline SpectralDatabase loadCacheDatabase(const std::filesystem::path& file)
{
    LDBMFileSummary summary;
    if (LDBMInspect(file.string(), summary) != 0 || summary.kind != LDBMFileSummary::Kind::Cache)
        throw std::runtime_error("no per-chip cache at " + file.string());
    VPSetPathRoot("/var/mobile", file.parent_path().parent_path().parent_path().string());
    SpectralDatabase db;
    db.allocate(uint32_t(summary.info.sources), uint32_t(summary.columns.size()));
    if (LDBMParseSmallDB(1, &summary.info, db.dbXYZ.data(), db.dbChannelResponses.data(), int(db.dbChannelCount)) !=
        LDBMResult::Ok)
        throw std::runtime_error("cannot read " + file.string());
    db.dbInfo = summary.info;
    return db;
}

} // namespace bench
