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
#include "sysconfig/SysConfigFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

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

inline void execSql(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
}

// Source i: a band of light whose centre moves across the visible range, on a faint flat floor.
inline void writeReference(const std::filesystem::path& bundle, const Reference& reference)
{
    std::filesystem::create_directories(bundle);
    std::filesystem::remove(bundle / reference.file);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((bundle / reference.file).c_str(), &db), SQLITE_OK);
    std::string create = "CREATE TABLE Spectra (ID INTEGER, X REAL, Y REAL, Z REAL", rows = "BEGIN;";
    for (unsigned s = 0; s < kSamples; ++s)
        create += ", S" + std::to_string(s) + " REAL";
    for (int i = 0; i < kSources; ++i) {
        rows += "INSERT INTO Spectra VALUES (" + std::to_string(i);
        for (float v : reference.xyz)
            rows += ", " + std::to_string(v);
        for (unsigned s = 0; s < kSamples; ++s)
            rows += ", " + std::to_string(float(0.05 + bump(s, 420.0 + 260.0 * i / (kSources - 1), 35.0)));
        rows += ");";
    }
    execSql(db, std::string("CREATE TABLE Info (version REAL, sources INTEGER); INSERT INTO Info VALUES (") +
                    reference.version + ", " + std::to_string(kSources) + "); " + create + "); " + rows + "COMMIT");
    sqlite3_close(db);
}

inline void writeReferences(const std::filesystem::path& bundle)
{
    writeReference(bundle, kDefaultReference);
    writeReference(bundle, kSecondReference);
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
    sctest::Bytes b(e + 5080);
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
inline sctest::Bytes calibrationBlob(uint8_t orientation)
{
    sctest::GenericEntry entry;
    entry.orientation = orientation;
    entry.spectrum = [](unsigned s, unsigned c) { return channelSensitivity(s, c); };
    return sctest::blob({entry.bytes()});
}

// Cache writes commit statement by statement; with temporary folders on a
// memory file system the tests do not wait for the disk's flushes. Takes
// effect for folders made afterwards, and only when TMPDIR is not set.
inline void preferMemoryTemporaryFolder()
{
    if (!std::getenv("TMPDIR") && std::filesystem::is_directory("/dev/shm") && access("/dev/shm", W_OK) == 0)
        setenv("TMPDIR", "/dev/shm", 0);
}

inline void writeFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

} // namespace unit
