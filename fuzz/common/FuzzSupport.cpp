/*
 * Sets up and tears down the per-process workspace and supplies helpers that write reference
 * databases and files, build small spectral databases, and check invariants. Workspace::get builds
 * the workspace once: it makes the folders, writes both reference SQLite files, then maps the
 * device paths and factory store into it and sets logging and manual delay mode. clear resets only
 * the cache folder and the store's entries between inputs, so the reference files and path mapping
 * persist. Every require helper ends in violated, which aborts.
 */
#include "common/FuzzSupport.h"

#include "formats/ALSSampleRecord.h"
#include "lightdb/CachedDB.h"
#include "lightdb/LDBM.h"

#include <VantishPlatform/DeviceState.h>
#include <VantishPlatform/DispatchControl.h>
#include <VantishPlatform/LogControl.h>
#include <VantishPlatform/Paths.h>

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fz {

namespace {

// Inputs write files all the time: a memory file system keeps that cheap.
fs::path workspaceParent()
{
    // The error_code overload keeps a missing /dev/shm from throwing; without it, or without write
    // access, the system temp directory is used.
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return fs::temp_directory_path();
}

void exec(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("reference database: " + message);
    }
}

void removeWorkspace()
{
    std::error_code ec;
    fs::remove_all(Workspace::get().root, ec);
}

} // namespace

Workspace::Workspace()
{
    // The process ID in the folder name keeps parallel fuzzing processes from sharing files.
    root = workspaceParent() / ("vantish-fuzz-" + std::to_string(getpid()));
    system = root / "system";
    state = root / "state";
    store = root / "store";
    // Creating bundle() also creates system, and the reference files below need that folder to
    // exist.
    fs::create_directories(bundle());
    fs::create_directories(state);
    fs::create_directories(store);
    writeReferenceDatabase(referenceFile(BigDBTypeDefault), kReferenceSources);
    writeReferenceDatabase(referenceFile(BigDBType02), kReferenceSources);

    VPSetPathRoot("/System/Library/HIDPlugins", system.string());
    VPSetPathRoot("/var/mobile", state.string());
    VPQVTSetStoreDirectory(store.string());
    // VANTISH_FUZZ_LOG=1 shows the plug-in's log, for looking into one input.
    VPLogSetEcho(std::getenv("VANTISH_FUZZ_LOG") != nullptr);
    VPLogSetLevel(VPLogLevel::Debug);
    VPDispatchSetDelayMode(VPDelayMode::Manual);
}

const Workspace& Workspace::get()
{
    // The instance is never deleted, so it is still valid when removeWorkspace calls get() again
    // at exit.
    static const Workspace* const instance = [] {
        auto* w = new Workspace;
        std::atexit(removeWorkspace);
        return w;
    }();
    return *instance;
}

fs::path Workspace::referenceFile(BigDBType type) const
{
    // Any type other than BigDBTypeDefault maps to the second file name.
    return bundle() / (type == BigDBTypeDefault ? "bzlight.sqlite" : "bzlight-02.sqlite");
}

void Workspace::clear() const
{
    std::error_code ec;
    // With error_code, a missing cache folder or store is not an error; an unreadable store yields
    // an empty iteration, and the store folder itself is kept.
    fs::remove_all(cacheFolder(), ec);
    for (const auto& entry : fs::directory_iterator(store, ec))
        fs::remove_all(entry.path(), ec);
}

void writeReferenceDatabase(const fs::path& file, int sources, int samples)
{
    std::error_code ec;
    // Removing the file and its side files first makes sqlite3_open create a fresh database, with
    // no stale journal or WAL replayed into it.
    fs::remove(file, ec);
    for (const char* side : {"-wal", "-shm", "-journal"})
        fs::remove(file.string() + side, ec);
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        // sqlite3_open can return a handle even when it fails, so it is closed before throwing.
        sqlite3_close(db);
        throw std::runtime_error("cannot create " + file.string());
    }
    exec(db, "CREATE TABLE Info (version REAL, sources INTEGER, columns INTEGER, samples INTEGER)");
    // The column count is the sample count plus ID, X, Y and Z: 16 samples give 20 columns.
    exec(db, "INSERT INTO Info VALUES (1.5, " + std::to_string(sources) + ", " + std::to_string(samples + 4) + ", " +
                 std::to_string(samples) + ")");
    std::string columns = "ID INTEGER PRIMARY KEY, X REAL, Y REAL, Z REAL";
    for (int s = 0; s < samples; ++s)
        columns += ", S" + std::to_string(s) + " REAL";
    exec(db, "CREATE TABLE Spectra (" + columns + ")");
    // One transaction for all rows instead of one per insert.
    exec(db, "BEGIN");
    for (int i = 0; i < sources; ++i) {
        // Source 0 gets X 0.3, Y 0.35, Z 0.4, and samples 1 + 0.005 × (400 − s), falling from 3.0
        // at s = 0 to 1.0 at s = 400; source 1 gets X 0.4, Y 0.4, Z 0.35 and samples 1 + 0.01 × s.
        std::string row = std::to_string(i) + ", " + std::to_string(0.3 + 0.1 * i) + ", " +
                          std::to_string(0.35 + 0.05 * (i % 3)) + ", " + std::to_string(0.4 - 0.05 * i);
        // Smooth spectra whose slope differs from source to source.
        for (int s = 0; s < samples; ++s)
            row += ", " + std::to_string(1.0 + 0.01 * s * (i % 3) + 0.005 * (400 - s) * ((i + 1) % 2));
        exec(db, "INSERT INTO Spectra VALUES (" + row + ")");
    }
    exec(db, "COMMIT");
    sqlite3_close(db);
}

void writeFile(const fs::path& file, std::span<const uint8_t> bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

CFDataRef createData(std::span<const uint8_t> bytes)
{
    return CFDataCreate(kCFAllocatorDefault, bytes.data(), CFIndex(bytes.size()));
}

SpectralDatabasePtr smallDatabase(uint32_t channels, bool normalised)
{
    constexpr uint32_t kSources = 8;
    auto db = std::make_shared<SpectralDatabase>();
    // Responses are stored channel by channel, kSources per channel, and take values 1 to 11:
    // source 1, channel 2 gives 1 + 13 % 11 = 3. dbXYZ holds an X row, a Y row and a Z row of
    // kSources each.
    db->allocate(kSources, channels);
    for (uint32_t i = 0; i < kSources; ++i) {
        for (uint32_t j = 0; j < channels; ++j)
            db->dbChannelResponses[j * kSources + i] = float(1 + (i * 7 + j * 3) % 11);
        db->dbXYZ[i] = 0.3f + 0.05f * float(i);
        db->dbXYZ[kSources + i] = 0.35f;
        db->dbXYZ[2 * kSources + i] = 0.4f - 0.03f * float(i);
    }
    if (normalised)
        db->channelStdDev.assign(channels, 1.5f);
    db->dbInfo.sources = int32_t(kSources);
    return db;
}

void violated(const std::string& invariant)
{
    std::fprintf(stderr, "fuzz: invariant violated: %s\n", invariant.c_str());
    // Aborting, rather than throwing, makes libFuzzer record the input as a crash.
    std::abort();
}

void requireColour(const std::array<double, 3>& xyz, const char* where, bool mayBeNegative)
{
    // NaN and infinities always fail; a negative value fails only when mayBeNegative is false.
    // "XYZ"[i] names the failing component.
    for (size_t i = 0; i < 3; ++i)
        if (!std::isfinite(xyz[i]) || (!mayBeNegative && xyz[i] < 0.0))
            violated(std::string(where) + ": " + "XYZ"[i] + " = " + std::to_string(xyz[i]) + " is not " +
                     (mayBeNegative ? "finite" : "finite and non-negative"));
}

void requireOnlyWriteBacksChanged(std::span<const uint8_t> before, std::span<const uint8_t> after, bool channels,
                                  bool xyz)
{
    using R = ALSSampleRecord;
    // A half-open byte range: the 6 channel floats cover 24 bytes from kChannelValuesOffset.
    const auto within = [](size_t i, size_t offset, size_t size) { return i >= offset && i < offset + size; };
    require(before.size() == after.size(), "the sample record keeps its length");
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i] && !(channels && within(i, R::kChannelValuesOffset, 6 * sizeof(float))) &&
            !(xyz && within(i, R::kXyzResultOffset, 3 * sizeof(float))))
            violated("sample record byte " + std::to_string(i) + " changed outside the filter's write-backs");
}

void requireCompleteDatabase(const SpectralDatabase& db, uint32_t channels)
{
    require(db.dbChannelCount >= 1 && db.dbChannelCount <= uint32_t(kMaxDatabaseChannels),
            "a complete database has 1 to 6 channels");
    // A channels argument of 0 accepts any count.
    require(channels == 0 || db.dbChannelCount == channels, "a complete database has the channels asked for");
    require(db.dbSampleCount >= 1 && db.dbSampleCount <= uint32_t(LDBMMaxSources), "a complete database has sources");
    require(db.consistent(), "a complete database has every array sized for its sources and channels");
}

} // namespace fz
