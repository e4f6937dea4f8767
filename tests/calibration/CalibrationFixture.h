// Shared pieces of the calibration tests: factory records written at hand
// offsets, a plug-in on a service with a factory store, and a small reference
// database.
#pragma once

#include "common/Bytes.h"
#include "common/PlugInHolder.h"
#include "common/TestSupport.h"

#include <CoreFoundation/CoreFoundation.h>
#include <VantishPlatform/DeviceState.h>
#include <VantishPlatform/DispatchControl.h>
#include <VantishPlatform/HIDHost.h>
#include <VantishPlatform/Paths.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ct {

using vt::Bytes;
using vt::f32At;
using vt::takeBytes;
using vt::u16At;
using vt::u32At;

// ---- Factory records ---------------------------------------------------------------

// `n` bytes, each differing from its neighbours: records whose data fields are
// this pattern and whose expected driver records copy them at hand offsets.
Bytes patterned(size_t n);
void copyBytes(Bytes& to, size_t at, const Bytes& from, size_t source, size_t n);
inline int16_t i16Of(const Bytes& b, size_t at) { return int16_t(u16At(b.vector(), at)); }
inline int32_t i32Of(const Bytes& b, size_t at) { return vt::i32At(b.vector(), at); }

// XwCl: header, then entries of 5080 bytes from 76 (samples at 268 + 802 c + 2 s).
struct XwClShape {
    unsigned entries = 1;
    uint8_t deviceID = 14;
    uint32_t chipID = 0;
    uint8_t chipType = 0;
    uint8_t selector = 1;
    uint8_t nChannels = 5;
    uint8_t nGains = 9;
};
Bytes makeXwCl(const XwClShape& shape);

// XwCA T2: the patterned record with the fields below, and lux coefficients
// (i32 at 234 + 4 c) and spectra (i32 at 338 + 1604 c + 4 s) a database can be
// built from.
struct XwCAShape {
    uint8_t major = 1;
    uint8_t minor = 7;
    std::string chipText = "1A2B3C4D";
    uint8_t nChannels = 5;
    uint8_t nGains = 5;
    uint16_t fudge = 0x4100;
    uint8_t gainIndex = 12;
    int16_t iTime = 180;
};
namespace xwca {
inline int32_t lux(unsigned c) { return int32_t(c + 1) * 0x01000000; }
inline int32_t sample(unsigned c, unsigned s) { return int32_t(s) * 1000 - int32_t(c) * 77777; }
} // namespace xwca
Bytes makeXwCA(const XwCAShape& shape);

// VD6287 version 3: two blobs of 5134 bytes from 80 (samples at 238 + 802 c +
// 2 s), gain ratios 16384 (1.0) everywhere unless `unitRatios` is false.
Bytes makeVD6287v3(uint8_t entryCount = 7, bool unitRatios = true);

// A reference database of `sources` spectra of 401 samples each, in the
// bundle folder under `systemRoot` (both files of the reference set).
void writeReferenceDatabases(const std::filesystem::path& systemRoot, int sources);

// A plug-in (no open; the test sets what open would) on a service of its
// own, with an empty factory store and every log line captured.
class CalibrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reference databases only where a test writes them (writeReferenceDatabases(system.path(), n)).
        VPSetPathRoot("/System/Library/HIDPlugins", system.str());
        VPQVTSetStoreDirectory(store.str());
        VPQVTResetReadCount();
        service = VPServiceCreate(7);
        parts(*plugin).service() = service;
    }

    void TearDown() override
    {
        VPDispatchFireDelayed();
        VPDispatchDrain();
        VPDispatchSetDelayMode(VPDelayMode::Real);
        plugin.release();
        CFRelease(service);
        VPQVTSetStoreDirectory("");
        VPTessaryReset();
        VPSetBootArgs(std::nullopt);
        VPSetSysctlFailure(0);
    }

    Calibration& cal() { return parts(*plugin).calibration(); }
    UnitConfiguration& unit() { return parts(*plugin).unit(); }

    void writeStore(const std::string& key, const std::vector<uint8_t>& bytes)
    {
        std::ofstream(store.path() / key, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // The data property `key` the driver received last, or empty.
    std::vector<uint8_t> received(const char* key)
    {
        CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        std::vector<uint8_t> out = vt::takeBytes(CFDataRef(VPServiceCopyReceivedProperty(service, k)));
        CFRelease(k);
        return out;
    }

    vt::DeviceRoots roots;
    vt::TempDir system;
    vt::TempDir store;
    vt::LogCapture log{VPLogLevel::Debug};
    vt::PlugIn plugin;
    IOHIDServiceRef service = nullptr;
};

} // namespace ct
