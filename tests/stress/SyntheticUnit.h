// A synthetic unit for the stress and fault tests: two reference databases,
// a factory record (XwCl) and a registry calibration blob with the same four
// channel spectra, and the ALS events such a unit produces.
//
// Every light source of a reference file has the same XYZ, which differs
// between the two files. The colour fit weights and regularises the sources,
// but whatever it does, a matrix fitted to identical XYZ rows maps any
// measurement onto that one direction. So the chromaticity of every colour the
// filter writes tells which database it came from: that of bzlight.sqlite,
// that of bzlight-02.sqlite, or a blend of the two, which a database published
// whole can never give. Header-only: both test programs include it.
#pragma once

#include "common/ALSEvents.h"
#include "common/Bytes.h"
#include "common/LightDatabases.h"
#include "common/SysConfigFixture.h"
#include "support/CFOwned.h"

#include <VantishPlatform/DeviceState.h>
#include <VantishPlatform/DispatchControl.h>
#include <VantishPlatform/HIDHost.h>
#include <VantishPlatform/Paths.h>

#include <IOKit/hid/IOHIDServiceFilterPlugIn.h>
#include <cmath>
#include <fstream>
#include <unistd.h>

namespace unit {

constexpr unsigned kSamples = 401; // 300 nm to 1100 nm in 2 nm steps
constexpr unsigned kChannels = 4;
constexpr int kSources = 24;
constexpr float kLux = 200.0f;

inline double bump(unsigned sample, double centre, double width)
{
    return std::exp(-0.5 * std::pow((300.0 + 2.0 * sample - centre) / width, 2));
}

struct Chromaticity {
    double x, y;
};
inline double distance(Chromaticity a, Chromaticity b) { return std::hypot(a.x - b.x, a.y - b.y); }

struct Reference {
    const char* file;
    const char* version;
    std::array<float, 3> xyz; // of every source
    Chromaticity chromaticity() const
    {
        return {xyz[0] / (xyz[0] + xyz[1] + xyz[2]), xyz[1] / (xyz[0] + xyz[1] + xyz[2])};
    }
};

// Read by the configuration-supplied path and by XwCl units of four channels.
inline const Reference kDefaultReference{"bzlight.sqlite", "1.0", {50.0f, 100.0f, 50.0f}};
// Read by XwCl units of device id 14 (what the factory record below says).
inline const Reference kSecondReference{"bzlight-02.sqlite", "2.0", {120.0f, 100.0f, 30.0f}};

// Source i: a band of light whose centre moves across the visible range, on a faint flat floor.
inline void writeReferences(const std::filesystem::path& bundle)
{
    std::filesystem::create_directories(bundle);
    for (const Reference& reference : {kDefaultReference, kSecondReference}) {
        std::vector<ldbtest::Spectrum> spectra;
        for (int i = 0; i < kSources; ++i) {
            auto& row =
                spectra.emplace_back(ldbtest::Spectrum{i, reference.xyz[0], reference.xyz[1], reference.xyz[2], {}});
            for (unsigned s = 0; s < kSamples; ++s)
                row.samples.push_back(float(0.05 + bump(s, 420.0 + 260.0 * i / (kSources - 1), 35.0)));
        }
        std::filesystem::remove(bundle / reference.file);
        ldbtest::writeReference(bundle / reference.file, reference.version, kSources, spectra);
    }
}

// Counts per unit of light: red, green, blue and a broad clear channel.
inline int16_t channelSensitivity(unsigned sample, unsigned channel)
{
    static constexpr double centre[kChannels] = {600.0, 535.0, 460.0, 530.0}, width[kChannels] = {30, 30, 25, 90};
    return int16_t(std::lround(4000.0 * bump(sample, centre[channel], width[channel])));
}

// What the sensor counts under a band of light at `centre` nm, about a thousand in the brightest channel.
inline std::array<float, kChannels> countsUnder(double centre)
{
    std::array<double, kChannels> sums{};
    for (unsigned s = 0; s < kSamples; ++s)
        for (unsigned c = 0; c < kChannels; ++c)
            sums[c] += channelSensitivity(s, c) * (0.05 + bump(s, centre, 35.0));
    const double largest = *std::max_element(sums.begin(), sums.end());
    std::array<float, kChannels> counts{};
    for (unsigned c = 0; c < kChannels; ++c)
        counts[c] = float(1000.0 * sums[c] / largest);
    return counts;
}

// A one-entry XwCl factory record (version 2.3, entry 1) for device id 14
// (the second reference database), chip ID 0, four channels with unit lux weights.
inline std::vector<uint8_t> xwclRecord()
{
    constexpr size_t e = 76; // the entry, 5080 bytes
    vt::Bytes b(e + 5080);
    b.u8(4, 2).u8(5, 3).u8(10, 1).u8(16, 14).u8(e + 4, kChannels).u8(e + 5, 9).u16(e + 6, 100).u16(e + 18, 0x4000);
    for (unsigned c = 0; c < kChannels; ++c) {
        for (unsigned g = 0; g < 9; ++g)
            b.u16(e + 20 + 18 * c + 2 * g, 0x4000);
        b.u32(e + 164 + 4 * c, 65536);
        for (unsigned s = 0; s < kSamples; ++s)
            b.i16(e + 268 + 802 * c + 2 * s, channelSensitivity(s, c));
    }
    return b.vector();
}

// An "alsCalibration" blob with one generic entry for `orientation`.
inline vt::Bytes calibrationBlob(uint8_t orientation)
{
    sctest::GenericEntry entry;
    entry.orientation = orientation;
    entry.spectrum = [](unsigned s, unsigned c) { return channelSensitivity(s, c); };
    return sctest::blob({entry.bytes()});
}

// Cache writes commit statement by statement; with temporary folders on a
// memory file system the tests do not wait for the disk's flushes. Takes
// effect for folders made afterwards, and only when TMPDIR is not set.
inline bool preferMemoryTemporaryFolder()
{
    return !std::getenv("TMPDIR") && std::filesystem::is_directory("/dev/shm") && access("/dev/shm", W_OK) == 0 &&
           setenv("TMPDIR", "/dev/shm", 0) == 0;
}

inline void writeFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// An ALS event carrying the driver's 137-byte sample record.
inline vt::Event createEvent(const std::array<float, kChannels>& counts, float lux = kLux)
{
    const vt::Record record = vt::Record().sampleChannelCount(kChannels).lux(lux).channels(
        {counts[0], counts[1], counts[2], counts[3], 0, 0});
    return vt::createALSEvent(&record);
}

// The event's colour space and XYZ; its chromaticity, or nothing when it carries no colour.
struct EventColour {
    long colourSpace;
    std::array<double, 3> xyz;
    std::optional<Chromaticity> chromaticity() const
    {
        const double sum = xyz[0] + xyz[1] + xyz[2];
        return colourSpace == 0 || !(sum > 0.0) ? std::nullopt
                                                : std::optional(Chromaticity{xyz[0] / sum, xyz[1] / sum});
    }
};
inline EventColour colourOf(IOHIDEventRef event) { return {long(vt::colourSpaceOf(event)), vt::eventXYZ(event)}; }

// A service of the unit's sensor (four channels) for registry entry `id`.
inline IOHIDServiceRef createService(uint64_t id)
{
    IOHIDServiceRef service = VPServiceCreate(id);
    for (auto [key, value] : {std::pair{CFSTR("NumberOfChannels"), int(kChannels)},
                              std::pair{CFSTR("ALSSensorType"), int(eALSSensorType4ChannelA)}}) {
        const CFOwned<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberIntType, &value));
        VPServicePublishProperty(service, key, number.get());
    }
    return service;
}

// The unit's folders mapped for one test (the system folder with both
// reference databases, the state folder, the factory store holding the XwCl
// record as `storeClass`), its registry entry `id` with the orientation and
// the calibration blob for it; the stand-ins are reset when it goes.
class Device {
public:
    Device(const char* storeClass, uint64_t id, uint8_t orientation)
    {
        VPSetPathRoot("/System/Library/HIDPlugins", system_.str());
        VPSetPathRoot("/var/mobile", state_.str());
        writeReferences(system_.path() / "Vantish.plugin");
        writeFile(store_.path() / storeClass, xwclRecord());
        VPQVTSetStoreDirectory(store_.str());
        VPRegistryReset();
        addSensor(id, orientation);
    }
    ~Device()
    {
        VPDispatchSetDelayMode(VPDelayMode::Real);
        VPQVTSetStoreDirectory("");
        VPTessaryReset();
        VPRegistryReset();
        VPClearPathRoots();
    }
    void addSensor(uint64_t id, uint8_t orientation)
    {
        const io_registry_entry_t entry = VPRegistryCreateEntry(id, 0);
        const CFOwned<CFDataRef> turned(vt::Bytes().u32(0, orientation).createData()),
            blob(calibrationBlob(orientation).createData());
        VPRegistrySetProperty(entry, CFSTR("IOHIDOrientationType"), turned.get());
        VPRegistrySetProperty(entry, CFSTR("alsCalibration"), blob.get());
    }

    const bool memory_ = preferMemoryTemporaryFolder(); // before the folders, so that they are made in memory
    vt::TempDir system_, state_, store_;
};

} // namespace unit
