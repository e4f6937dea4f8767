/*
 * Builds synthetic calibration blobs and reference databases for the calibration tests. Every blob
 * starts from a patterned byte fill, then the offsets the tests read get explicit values, so all
 * other bytes are deterministic.
 */
#include "CalibrationFixture.h"

#include "common/SysConfigFixture.h"

namespace ct {

Bytes patterned(size_t n)
{
    Bytes b(n);
    // Each byte wraps to uint8_t: i=0 gives 3, i=1 gives 10, and i=251 gives 1761, stored as 225;
    // the i/251 term shifts the pattern every 251 bytes so it does not repeat every 256.
    for (size_t i = 0; i < n; ++i)
        b.u8(i, uint8_t(i * 7 + i / 251 + 3));
    return b;
}

void copyBytes(Bytes& to, size_t at, const Bytes& from, size_t source, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        to.u8(at + i, from.at(source + i));
}

Bytes makeXwCl(const XwClShape& shape)
{
    // A 76-byte header, then 5080 bytes per entry; two entries give 10236 bytes.
    Bytes b = patterned(76 + 5080 * shape.entries);
    b.u8(4, 2).u8(5, 3).u8(10, shape.selector).u32(12, shape.chipID).u8(16, shape.deviceID).u8(74, shape.chipType);
    for (unsigned k = 0; k < shape.entries; ++k)
        b.u8(76 + 5080 * k + 4, shape.nChannels).u8(76 + 5080 * k + 5, shape.nGains);
    return b;
}

Bytes makeXwCA(const XwCAShape& shape)
{
    Bytes b = patterned(9962);
    b.u8(4, shape.major).u8(5, shape.minor).text(16, shape.chipText);
    b.u8(80, shape.nChannels).u8(81, shape.nGains).u16(82, shape.fudge).u8(282, shape.gainIndex).i16(284, shape.iTime);
    for (unsigned c = 0; c < 6; ++c)
        for (unsigned s = 0; s < 401; ++s)
            b.i32(338 + 1604 * c + 4 * s, xwca::sample(c, s));
    for (unsigned c = 0; c < 5; ++c)
        b.i32(234 + 4 * c, xwca::lux(c));
    return b;
}

Bytes makeVD6287v3(uint8_t entryCount, bool unitRatios)
{
    Bytes b = patterned(10348);
    b.u8(4, 3).u8(5, 1).u8(10, 2);
    for (unsigned k = 0; k < 2; ++k) {
        // Two entries at offset 80 with a 5134-byte stride end at 10348, the buffer's exact size.
        const size_t o = 80 + 5134 * k;
        b.u8(o, k).u8(o + 4, 5).u8(o + 5, 7).u8(o + 5054, entryCount);
        for (unsigned i = 0; unitRatios && i < 5 * 9; ++i)
            b.u16(o + 21 + 2 * i, 16384);
    }
    return b;
}

void writeReferenceDatabases(const std::filesystem::path& systemRoot, int sources)
{
    // Smooth spectra that differ in slope from source to source.
    const auto level = [](int i, int s) { return 1.0 + 0.01 * s * (i % 3) + 0.005 * (400 - s) * ((i + 1) % 2); };
    for (const char* name : {"bzlight.sqlite", "bzlight-02.sqlite"})
        sctest::writeReference(systemRoot / "Vantish.plugin" / name, sources, level);
}

} // namespace ct
