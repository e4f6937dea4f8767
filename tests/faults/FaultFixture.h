// One unit, opened the way the host opens it, and the means to inject faults
// into SQLite's writes from outside the plug-in.
#pragma once

#include "lightdb/LDBM.h"
#include "stress/SyntheticUnit.h" // with the shared test support and the sysconfig fixture's builders

#include <sqlite3.h>

#include <mutex>

namespace faults {

// Where the unit's calibration comes from: the XwCl record in the factory
// store (the second reference database), or the registry blob (the default one).
enum class Source { Factory, Configuration };

class FaultTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        VPDispatchFireDelayed();
        releasePlugIn();
        CFRelease(service_);
        VPQVTSetFailure("XwCA", 0);
        VPQVTSetFailure("XwCl", 0);
    }

    // A new instance opened on the service, its bring-up run to the end.
    void open(Source source)
    {
        releasePlugIn();
        useSource(source);
        plugin_.emplace();
        (*plugin_)->open(service_, 0);
        VPDispatchDrain();
    }
    void releasePlugIn()
    {
        plugin_.reset();
        VPDispatchDrain();
    }
    // "RebuildVelderDB", from the given source.
    void rebuild(Source source)
    {
        useSource(source);
        (*plugin_)->setPropertyForClient(CFSTR("RebuildVelderDB"), kCFBooleanTrue, nullptr);
        VPDispatchDrain();
    }
    void useSource(Source source)
    {
        VPServicePublishProperty(service_, CFSTR("SysConfigCalibration"),
                                 source == Source::Configuration ? kCFBooleanTrue : kCFBooleanFalse);
    }

    // The chromaticity of a filtered event, or nothing when colour is off.
    std::optional<unit::Chromaticity> colour()
    {
        const vt::Event event = unit::createEvent(unit::countsUnder(550.0));
        (*plugin_)->filter(event.get(), false);
        return unit::colourOf(event.get()).chromaticity();
    }
    bool colourFrom(const unit::Reference& reference)
    {
        const auto c = colour();
        return c && unit::distance(*c, reference.chromaticity()) < 1e-4;
    }

    std::filesystem::path cacheFolder() const { return device_.state_.path() / "Library" / "Brenzel"; }
    std::filesystem::path cacheFile() const { return cacheFolder() / "bzrgbc_1.sqlite"; }
    std::filesystem::path reference(const unit::Reference& r) const
    {
        return device_.system_.path() / "Vantish.plugin" / r.file;
    }
    std::filesystem::path storeRecord() const { return device_.store_.path() / "XwCl"; }
    std::vector<uint8_t> cacheBytes() const
    {
        std::ifstream in(cacheFile(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Whether the cache file holds a whole cache built from `r`, of the small
    // version the unit's calibration asks for: 1.3 for XwCl units of device id
    // 14 (the second reference), 1.1 for registry calibration.
    bool cacheValidFor(const unit::Reference& r)
    {
        const bool second = std::string(r.file) == unit::kSecondReference.file;
        LDBMInfo info;
        bool valid = false;
        if (LDBMInitialize(1, &info, &valid, second ? BigDBType02 : BigDBTypeDefault, second ? 1.3f : 1.1f) !=
                LDBMResult::Ok ||
            !valid)
            return false;
        std::vector<float> xyz(3 * size_t(info.sources)), responses(unit::kChannels * size_t(info.sources));
        return LDBMParseSmallDB(1, &info, xyz.data(), responses.data(), int(unit::kChannels)) == LDBMResult::Ok &&
               xyz[0] == r.xyz[0] && xyz[size_t(info.sources)] == r.xyz[1];
    }

    unit::Device device_{"XwCl", 0x7A0, 1};
    IOHIDServiceRef service_ = unit::createService(0x7A0);
    std::optional<vt::PlugIn> plugin_;
    vt::LogCapture log_{VPLogLevel::Info};
};

// Runs `action` on every connection that opens a database for writing, from
// the moment it opens, for as long as the object lives. SQLite calls it for
// each new connection, so it reaches the plug-in's own writes.
class WriterHook {
public:
    explicit WriterHook(std::function<void(sqlite3*)> action)
    {
        set(std::move(action));
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&onConnectionOpened));
    }
    ~WriterHook()
    {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&onConnectionOpened));
        set(nullptr);
    }

private:
    static inline std::mutex mutex_;
    static inline std::function<void(sqlite3*)> action_;
    static void set(std::function<void(sqlite3*)> action)
    {
        std::lock_guard lock(mutex_);
        action_ = std::move(action);
    }
    static int onConnectionOpened(sqlite3* db, char**, const sqlite3_api_routines*)
    {
        std::unique_lock lock(mutex_);
        const std::function<void(sqlite3*)> action = action_;
        lock.unlock();
        if (action && sqlite3_db_readonly(db, "main") == 0)
            action(db);
        return SQLITE_OK;
    }
};

} // namespace faults
