// The sysconfig tests' own pieces: VD6286 and auxiliary entries, and the
// registry fixture with the calls and checks only these tests make.
#pragma once

#include "common/SysConfigFixture.h"

namespace sctest {

// A VD6286 (chip type 3, five-channel) calibration entry.
struct VD6286Entry {
    uint8_t sensorType = 5;
    uint8_t orientation = 1;
    uint16_t entrySize = 4156;
    uint16_t words[4] = {0x300, 200, 50, 40};
    uint8_t gains[3] = {4, 5, 6};
    uint8_t nChannels = 5;
    uint8_t nGains = 5;
    uint8_t algo = 2;
    uint16_t nSamples = 401;
    int32_t weights[5] = {500000, 1000000, 1000000, 1000000, 1000000};
    int32_t cct[5] = {-7, 11, 13, 17, 19};
    SpectrumFn spectrum = [](unsigned, unsigned c) { return int16_t(50 * (c + 1)); };

    Bytes bytes() const
    {
        Bytes e(std::max<size_t>(entrySize, 8));
        e.u8(0, sensorType).u8(2, orientation).u8(3, 3).u16(4, entrySize);
        for (size_t w = 0; w < 4; ++w)
            e.u16(8 + 2 * w, words[w]);
        e.u8(16, gains[0]).u8(17, gains[1]).u8(18, gains[2]).u8(19, nChannels).u8(20, nGains);
        for (size_t c = 0; c < nChannels && c < 5; ++c) {
            const size_t b = 24 + 14 * c;
            e.u8(b, uint8_t(10 + c)).u16(b + 1, uint16_t(2000 + c)).u8(b + 3, uint8_t(200 + c));
            for (size_t k = 0; k < nGains && k < 5; ++k)
                e.u16(b + 4 + 2 * k, uint16_t(512 + 32 * k));
        }
        e.u8(96, algo).u16(98, nSamples);
        for (size_t c = 0; c < 5; ++c)
            e.i32(100 + 4 * c, weights[c]).i32(120 + 4 * c, cct[c]);
        for (size_t i = 0; i < size_t(nSamples) * 5 && 144 + 2 * i + 2 <= e.size(); ++i)
            e.i16(144 + 2 * i, spectrum(unsigned(i / 5), unsigned(i % 5)));
        return e;
    }
};

// An "alsAuxCalibration" entry with infrared coefficients in millionths.
inline Bytes auxEntry(uint8_t orientation, const int32_t (&coefficients)[4], uint16_t entrySize = 56)
{
    Bytes e(std::max<size_t>(entrySize, 8));
    e.u8(2, orientation).u16(4, entrySize);
    for (size_t k = 0; k < 4; ++k)
        e.i32(40 + 4 * k, coefficients[k]);
    return e;
}

// Whether a captured line contains `part` (at `type`, when given).
inline bool anyLineContaining(vt::LogCapture& log, const std::string& part,
                              std::optional<os_log_type_t> type = std::nullopt)
{
    for (const auto& line : log.lines())
        if ((!type || line.type == *type) && line.message.find(part) != std::string::npos)
            return true;
    return false;
}

class RegistryTest : public SysConfigTest {
protected:
    bool process(SysConfigSteps steps) { return processSysConfigCalibration(cal(), steps); }
    // The record the driver received last, or empty.
    std::vector<uint8_t> receivedRecord() const
    {
        return vt::takeBytes(CFDataRef(VPServiceCopyReceivedProperty(service_, CFSTR("ALSCalibrationData"))));
    }
    // Makes the cache folder unwritable: a regular file where it should be.
    void blockCacheFolder() const
    {
        std::filesystem::create_directories(roots_.cacheDir().parent_path());
        std::filesystem::remove_all(roots_.cacheDir());
        FILE* f = std::fopen(roots_.cacheDir().c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    void unblockCacheFolder() const { std::filesystem::remove(roots_.cacheDir()); }
};

} // namespace sctest
