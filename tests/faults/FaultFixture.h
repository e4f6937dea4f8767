// One unit, opened the way the host opens it, and the means to inject faults
// into SQLite's writes from outside the plug-in.
#pragma once

#include "common/PlugInHolder.h"
#include "common/TestSupport.h"
#include "lightdb/LDBM.h"
#include "stress/SyntheticUnit.h"
#include "support/CFOwned.h"

#include <VantishPlatform/DeviceState.h>
#include <VantishPlatform/DispatchControl.h>
#include <VantishPlatform/HIDHost.h>
#include <VantishPlatform/Paths.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace faults {

// Where the unit's calibration comes from: the XwCl record in the factory
// store (the second reference database), or the registry blob (the default one).
enum class Source { Factory, Configuration };

class FaultTest : public ::testing::Test {
protected:
    static constexpr uint64_t kRegistryID = 0x7A0;

    void SetUp() override
    {
        VPSetPathRoot("/System/Library/HIDPlugins", system_.str());
        VPSetPathRoot("/var/mobile", state_.str());
        unit::writeReferences(system_.path() / "Vantish.plugin");
        unit::writeFile(storeRecord(), unit::xwclRecord());
        VPQVTSetStoreDirectory(store_.str());
        VPRegistryReset();
        CFDataRef blob = unit::calibrationBlob(1).createData();
        VPRegistrySetProperty(VPRegistryCreateEntry(kRegistryID, 0), CFSTR("alsCalibration"), blob);
        CFRelease(blob);
        service_ = VPServiceCreate(kRegistryID);
        for (auto [key, value] : {std::pair{CFSTR("NumberOfChannels"), int(unit::kChannels)},
                                  std::pair{CFSTR("ALSSensorType"), int(eALSSensorType4ChannelA)}}) {
            const CFOwned<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberIntType, &value));
            VPServicePublishProperty(service_, key, number.get());
        }
    }

    void TearDown() override
    {
        VPDispatchFireDelayed();
        releasePlugIn();
        CFRelease(service_);
        VPDispatchSetDelayMode(VPDelayMode::Real);
        VPQVTSetStoreDirectory("");
        VPQVTSetFailure("XwCA", 0);
        VPQVTSetFailure("XwCl", 0);
        VPTessaryReset();
        VPRegistryReset();
        VPClearPathRoots();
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

    std::filesystem::path cacheFolder() const { return state_.path() / "Library" / "Brenzel"; }
    std::filesystem::path cacheFile() const { return cacheFolder() / "bzrgbc_1.sqlite"; }
    std::filesystem::path reference(const unit::Reference& r) const
    {
        return system_.path() / "Vantish.plugin" / r.file;
    }
    std::filesystem::path storeRecord() const { return store_.path() / "XwCl"; }
    std::vector<uint8_t> cacheBytes() const { return unit::readFile(cacheFile()); }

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

    // The driver's received property as an integer ("crgb"), or the byte at
    // `offset` of a data property; -1 when the plug-in never set it.
    int received(CFStringRef key, CFIndex offset = -1)
    {
        const CFOwned<CFTypeRef> value(VPServiceCopyReceivedProperty(service_, key));
        int out = -1;
        if (value && offset < 0)
            CFNumberGetValue(static_cast<CFNumberRef>(value.get()), kCFNumberIntType, &out);
        else if (value)
            out = CFDataGetLength(static_cast<CFDataRef>(value.get())) > offset
                      ? CFDataGetBytePtr(static_cast<CFDataRef>(value.get()))[offset]
                      : -2;
        return out;
    }

    size_t logged(const std::string& message) { return log_.count(message); } // lines with exactly this text
    size_t loggedStartingWith(const std::string& start)
    {
        size_t n = 0;
        for (const auto& line : log_.lines())
            n += line.message.rfind(start, 0) == 0;
        return n;
    }

    struct MemoryTemporaryFolder {
        MemoryTemporaryFolder() { unit::preferMemoryTemporaryFolder(); }
    } memoryTemporaryFolder_; // made before the folders, so that they are made on a memory file system
    vt::TempDir system_, state_, store_;
    IOHIDServiceRef service_ = nullptr;
    std::optional<vt::PlugIn> plugin_;
    vt::LogCapture log_{VPLogLevel::Info};
};

// Runs `action` on every connection that opens a database for writing, from
// the moment it opens, for as long as the object lives. SQLite calls it for
// each new connection, so faults reach the plug-in's own writes.
class WriterHook {
public:
    explicit WriterHook(std::function<void(sqlite3*)> action)
    {
        std::lock_guard lock(mutex());
        hookAction() = std::move(action);
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&onConnectionOpened));
    }
    ~WriterHook()
    {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&onConnectionOpened));
        std::lock_guard lock(mutex());
        hookAction() = nullptr;
    }
    WriterHook(const WriterHook&) = delete;
    WriterHook& operator=(const WriterHook&) = delete;

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::function<void(sqlite3*)>& hookAction()
    {
        static std::function<void(sqlite3*)> action;
        return action;
    }
    static int onConnectionOpened(sqlite3* db, char**, const sqlite3_api_routines*)
    {
        std::function<void(sqlite3*)> action;
        {
            std::lock_guard lock(mutex());
            action = hookAction();
        }
        if (action && sqlite3_db_readonly(db, "main") == 0)
            action(db);
        return SQLITE_OK;
    }
};

} // namespace faults
