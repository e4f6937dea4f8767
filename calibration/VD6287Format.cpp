/*
 * Turns a VD6287 factory record into the driver record, converting a version-1 image first.
 * convertSorvelXwClv1Tov3 rebuilds the image in the version-3 layout blob by blob: it moves fixed
 * byte ranges, widens per-channel bytes to 16 bits and spreads the short tables over the version-3
 * entries. processQVTCalibrationVD6287_XwClv3 checks a version-3 image and writes each blob into
 * its own half of the driver record, turning fixed-point fields into floats and gain ratios into
 * gain tables. Only after a record is built does it update the unit's channel counts, cache
 * version and sensor type.
 */
#include "formats/VD6287Layout.h"

#include "calibration/Calibration.h"
#include "calibration/DriverRecords.h"
#include "support/Assert.h"
#include "support/CFOwned.h"
#include "support/Log.h"

#include <optional>

namespace {

using namespace stored::vd6287;
namespace half = driver::vd6287;

// Gives nothing, rather than a shorter span, when offset plus length runs past the bytes, so
// callers test the result before reading.
std::optional<std::span<const uint8_t>> slice(std::span<const uint8_t> bytes, size_t offset, size_t length)
{
    if (!le::fits(bytes.size(), offset, length))
        return std::nullopt;
    return bytes.subspan(offset, length);
}

// ---- Version 1 to version 3 --------------------------------------------------------

// Byte ranges that keep their content and move: {version-3 offset, version-1 offset, length}.
struct Move {
    size_t to;
    size_t from;
    size_t length;
};
// Offsets shift by different amounts. The gain ratios at version-1 bytes 23 to 130 land at 21 to
// 128, while the spectra move back one byte, from 239 to 238.
constexpr Move kMoves[] = {
    {0, 0, 7},        // type, channels, gains, gain index
    {11, 9, 6},       // unnamed settings
    {17, 19, 4},      // values A and B
    {21, 23, 108},    // gain ratios
    {141, 143, 95},   // channel factors, lux and colour-temperature coefficients, values
    {238, 239, 4812}, // spectra
    {5050, 5051, 4},  // tail word
};

constexpr unsigned kV1TableEntries = 4; // tables A and B hold four values in version 1

// The version-3 entry count of a version-1 count, or nothing when the tables
// cannot hold it.
std::optional<uint8_t> v3EntryCount(uint8_t v1Count)
{
    // kNoV1Entries means an empty table. Any count up to kMaxV1Entries gains one entry, the
    // leading entry that version 1 leaves out, so a count of 4 becomes 5.
    if (v1Count == kNoV1Entries)
        return 0;
    if (v1Count > kMaxV1Entries)
        return std::nullopt;
    return uint8_t(v1Count + 1);
}

void convertBlob(driver::RecordBuffer& out, size_t to, std::span<const uint8_t> in, uint8_t entries)
{
    for (const Move& move : kMoves)
        out.putBytes(to + move.to, in.subspan(move.from, move.length));
    // The blob word is not carried over; it is set to all ones.
    out.put<uint32_t>(to + blob::blobWord, 0xFFFFFFFFu);
    // Six signed bytes become signed 16-bit values two bytes apart, keeping their sign: 0xFE reads
    // as -2 and is written as 0xFFFE.
    for (unsigned m = 0; m < 6; ++m)
        out.put<int16_t>(to + blob::channelByte + 2 * m, le::get<int8_t>(in, v1blob::channelByte + m));

    out.put<uint8_t>(to + blob::entryCount, entries);
    // Version 1 keeps tables A and B from the second entry on (entry 0 of A
    // is zero, of B a copy of its first value) and one value for each of C to F.
    out.put<uint16_t>(to + blob::tableB, le::get<uint16_t>(in, v1blob::tableB));
    // Always writes four values, into entries 1 to 4, after entry 0 of B has been given B's first
    // value.
    for (unsigned m = 0; m < kV1TableEntries; ++m) {
        out.put<uint16_t>(to + blob::tableA + 2 * (m + 1), le::get<uint16_t>(in, v1blob::tableA + 2 * m));
        out.put<uint16_t>(to + blob::tableB + 2 * (m + 1), le::get<uint16_t>(in, v1blob::tableB + 2 * m));
    }
    // Version 1 holds one value each for C to F, and that value is repeated into every entry.
    for (unsigned m = 0; m < entries; ++m) {
        out.put<uint16_t>(to + blob::tableC + 2 * m, le::get<uint16_t>(in, v1blob::tableC));
        out.put<uint8_t>(to + blob::tableD + m, le::get<uint8_t>(in, v1blob::tableD));
        out.put<uint16_t>(to + blob::tableE + 2 * m, le::get<uint16_t>(in, v1blob::tableE));
        out.put<uint16_t>(to + blob::tableF + 2 * m, le::get<uint16_t>(in, v1blob::tableF));
    }
    out.put<uint8_t>(to + blob::tailByte, le::get<uint8_t>(in, v1blob::tailByte));
}

// ---- Version 3 to the driver record ------------------------------------------------------

bool blobsAre(std::span<const uint8_t> data, size_t field, uint8_t first, uint8_t second)
{
    return le::get<uint8_t>(data, v3BlobOffset(0) + field) == first &&
           le::get<uint8_t>(data, v3BlobOffset(1) + field) == second;
}

// The table starts at 1, 2 and 4. Each of the kGains further steps then multiplies the previous
// step by a stored ratio with 14 fraction bits, so a ratio of 32768 doubles 4 to 8. The product is
// rounded to float at every step.
void putGainTable(driver::RecordBuffer& out, size_t at, std::span<const uint8_t> b, unsigned j)
{
    out.put<float>(at, 1.0f);
    out.put<float>(at + 4, 2.0f);
    float step = 4.0f;
    out.put<float>(at + 8, step);
    for (unsigned g = 0; g < kGains; ++g) {
        const double ratio =
            double(le::get<uint16_t>(b, blob::gainRatio + blob::gainRatioStride * j + 2 * g)) / 16384.0;
        step = float(double(step) * ratio);
        out.put<float>(at + 12 + 4 * g, step);
    }
}

void putTables(driver::RecordBuffer& out, size_t at, std::span<const uint8_t> b, unsigned entries)
{
    out.put<uint8_t>(at + half::entryCount, uint8_t(entries));
    for (unsigned m = 0; m < entries; ++m) {
        out.put<uint16_t>(at + half::tableA + 2 * m, le::get<uint16_t>(b, blob::tableA + 2 * m));
        out.put<uint16_t>(at + half::tableB + 2 * m, le::get<uint16_t>(b, blob::tableB + 2 * m));
        out.put<uint16_t>(at + half::tableC + 2 * m, le::get<uint16_t>(b, blob::tableC + 2 * m));
        // Table D entries are raised by 2, as the gain index is in putHalf.
        out.put<uint8_t>(at + half::tableD + m, uint8_t(le::get<uint8_t>(b, blob::tableD + m) + 2));
        out.put<uint16_t>(at + half::tableE + 2 * m, le::get<uint16_t>(b, blob::tableE + 2 * m));
        out.put<uint16_t>(at + half::tableF + 2 * m, le::get<uint16_t>(b, blob::tableF + 2 * m));
    }
}

void putHalf(driver::RecordBuffer& out, size_t at, std::span<const uint8_t> b)
{
    out.put<uint8_t>(at + half::nChannels, le::get<uint8_t>(b, blob::numChannels));
    out.put<uint8_t>(at + half::gain, uint8_t(le::get<uint8_t>(b, blob::gainIndex) + 2));
    out.put<uint32_t>(at + half::blobWord, le::get<uint32_t>(b, blob::blobWord));
    // Each fixed-point field has its own scale: value A is in hundredths, value B and the channel
    // factors have 14 fraction bits, lux and channel values have 16, and colour temperature has 8.
    // A stored lux word of 98304 gives 1.5.
    out.put<float>(at + half::valueA, driver::fixedToFloat(le::get<uint16_t>(b, blob::valueA), 100.0));
    out.put<float>(at + half::valueB, driver::fixedToFloat(le::get<uint16_t>(b, blob::valueB), 16384.0));
    for (unsigned j = 0; j < kChannels; ++j) {
        putGainTable(out, at + half::gainTable + half::gainTableStride * j, b, j);
        // Reads only every other byte, which is the low byte of each 16-bit channel value that a
        // version-1 image was widened to.
        out.put<uint8_t>(at + half::channelByte + j, le::get<uint8_t>(b, blob::channelByte + 2 * j));
        out.put<float>(at + half::channelFactor + 4 * j,
                       driver::fixedToFloat(le::get<int16_t>(b, blob::channelFactor + 2 * j), 16384.0));
        out.put<float>(at + half::luxCoeff + 4 * j,
                       driver::fixedToFloat(le::get<int32_t>(b, blob::luxCoeff + 4 * j), 65536.0));
        out.put<float>(at + half::cctCoeff + 4 * j,
                       driver::fixedToFloat(le::get<int32_t>(b, blob::cctCoeff + 4 * j), 256.0));
        out.put<float>(at + half::channelValue + 4 * j,
                       driver::fixedToFloat(le::get<uint32_t>(b, blob::channelValue + 4 * j), 65536.0));
    }
    out.put<float>(at + half::sharedValue, driver::fixedToFloat(le::get<uint32_t>(b, blob::sharedValue), 65536.0));
    // The entry count comes from the blob itself; processQVTCalibrationVD6287_XwClv3 has already
    // checked that it is at most kMaxEntries.
    putTables(out, at, b, le::get<uint8_t>(b, blob::entryCount));
}

} // namespace

// Returns null when the input is absent, is not exactly kV1Size bytes, or has a blob whose table
// count cannot be converted. Otherwise it returns the converted bytes.
CFDataRef Calibration::convertSorvelXwClv1Tov3(CFDataRef versionOne)
{
    const CFIndex length = versionOne ? CFDataGetLength(versionOne) : 0;
    if (length != CFIndex(kV1Size)) {
        VLOG_ERROR("VD6287 v1 calibration size - %ld != %lu\n", long(length), static_cast<unsigned long>(kV1Size));
        return nullptr;
    }
    const std::span<const uint8_t> in(CFDataGetBytePtr(versionOne), kV1Size);

    driver::RecordBuffer out(kV3Size);
    out.putBytes(0, in.first(kHeaderSize));
    for (unsigned k = 0; k < kBlobs; ++k) {
        const auto b = slice(in, v1BlobOffset(k), kV1BlobSize);
        // A blob that does not fit reads as count 0, but the check below still rejects it because
        // the slice is missing.
        const uint8_t count = b ? le::get<uint8_t>(*b, v1blob::count) : 0;
        const std::optional<uint8_t> entries = v3EntryCount(count);
        if (!b || !entries) {
            VLOG_ERROR("VD6287 v1 calibration blob %u holds %u table entries, at most %u fit -> calibration will be "
                       "skipped.\n",
                       k, unsigned(count) + 1, kMaxEntries);
            return nullptr;
        }
        convertBlob(out, v3BlobOffset(k), *b, *entries);
    }
    return out.createData();
}

// Needs the calibration lock. Every check runs before anything is written, so any rejection
// returns an empty record and leaves the unit fields unchanged.
CFOwned<CFDataRef> Calibration::processQVTCalibrationVD6287_XwClv3(CFDataRef data)
{
    VANTISH_ASSERT(lockHeldByCaller());
    const CFIndex length = data ? CFDataGetLength(data) : 0;
    if (length != CFIndex(kV3Size)) {
        VLOG_ERROR("QVT calibration size - %ld != %lu\n", long(length), static_cast<unsigned long>(kV3Size));
        return {};
    }
    const std::span<const uint8_t> bytes(CFDataGetBytePtr(data), kV3Size);
    const unsigned blobs = le::get<uint8_t>(bytes, header::numBlobs);
    if (blobs != kBlobs) {
        VLOG_ERROR("Calibration num_blobs=%u, expected=2\n", blobs);
        return {};
    }
    if (!blobsAre(bytes, blob::type, 0, 1)) {
        VLOG_ERROR("Unexpected calibration blob types!\n");
        return {};
    }
    if (!blobsAre(bytes, blob::numChannels, kChannels, kChannels) || !blobsAre(bytes, blob::numGains, kGains, kGains)) {
        VLOG_ERROR("Unexpected num_channels/num_gains!\n");
        return {};
    }
    for (unsigned k = 0; k < kBlobs; ++k) {
        const unsigned entries = le::get<uint8_t>(bytes, v3BlobOffset(k) + blob::entryCount);
        if (entries > kMaxEntries) {
            VLOG_ERROR("Calibration blob %u holds %u table entries, expected at most %u\n", k, entries, kMaxEntries);
            return {};
        }
    }
    VLOG_DEFAULT("XwCl calibration version = v%d.%d\n", int(le::get<uint8_t>(bytes, header::versionMajor)),
                 int(le::get<uint8_t>(bytes, header::versionMinor)));

    // Blob k fills the half that starts at k times kHalfSize.
    driver::RecordBuffer out(half::kSize);
    for (unsigned k = 0; k < kBlobs; ++k)
        putHalf(out, half::kHalfSize * k, bytes.subspan(v3BlobOffset(k), kV3BlobSize));
    CFOwned<CFDataRef> built(out.createData());
    if (!built)
        return {};

    unit_.numberOfChannels = kChannels;
    unit_.dbChannelCount = kChannels;
    // The cache key includes this version, so the cached database is looked up under 1.3.
    unit_.smallDBVersion = 1.3f;
    unit_.sensorType = eALSSensorTypeVD6287;
    return built;
}
