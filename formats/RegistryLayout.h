// The calibration blobs a device configuration publishes in the I/O registry:
// "alsCalibration" (an 8-byte header, then one entry per orientation, each
// starting with an 8-byte subheader) and "alsAuxCalibration" (the same
// framing, with infrared compensation coefficients). Little-endian, fields
// may be unaligned.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stored::registry {

// Blob header.
namespace header {
inline constexpr size_t kSize = 8;
inline constexpr size_t revision = 0;   // u8: 0 for a 28-byte spectrum preamble, otherwise 32
inline constexpr size_t version = 1;    // u8: must be 1 ("alsCalibration" only)
inline constexpr size_t entryCount = 2; // u8
inline constexpr size_t totalSize = 4;  // u16: the blob is at least this long
} // namespace header

// Entry subheader.
namespace subheader {
inline constexpr size_t kSize = 8;
inline constexpr size_t sensorType = 0;  // u8, logged only
inline constexpr size_t orientation = 2; // u8
inline constexpr size_t chipType = 3;    // u8: 3 for the VD6286 layout, otherwise the generic one
inline constexpr size_t entrySize = 4;   // u16, from the start of the entry to the next
} // namespace subheader

// Entries start right after the blob header.
inline constexpr size_t kFirstEntryOffset = header::kSize;
inline constexpr uint8_t kChipTypeVD6286 = 3;
// Spectra of every calibration source have this many samples at most.
inline constexpr unsigned kMaxSpectrumSamples = 401;

// ---- Generic entry (four channels) ---------------------------------------------
//
//   8  u16 word A (fudge, 1/256 units)      10, 12, 14  u16 words B, C, D
//   17, 18  u8 gains 1 and 2   19  u8 nChannels   20  u8 nGains
//   24 + b*c  channel block c (b = 4 + 2*nGains): +0 u8 dark counts,
//             +1 u16 offset in thousandths, +3 u8, +4 u16 gains[nGains] (1/256)
//   24 + b*nChannels  spectrum block:
//        0 u8 algorithm version, 2 u16 nSamples, 4 i32[4] channel weights in
//        millionths, 20 u32[2] colour-temperature words, then (after 4 spare
//        bytes when the revision is non-zero) i16 spectra, four channels per sample.
namespace generic {
inline constexpr size_t kWordA = 8;
inline constexpr size_t kWordB = 10;
inline constexpr size_t kGain1 = 17;
inline constexpr size_t kChannelCount = 19;
inline constexpr size_t kGainCount = 20;
inline constexpr size_t kChannelBlocks = 24;
inline constexpr unsigned kMaxChannels = 4;
inline constexpr unsigned kMaxGains = 9;

inline constexpr size_t kSpectrumAlgo = 0;
inline constexpr size_t kSpectrumSampleCount = 2;
inline constexpr size_t kSpectrumWeights = 4;
inline constexpr size_t kSpectrumCctWords = 20;
inline constexpr unsigned kSpectrumChannels = 4;

constexpr size_t spectraOffset(uint8_t revision) { return revision == 0 ? 28 : 32; }
// The block always has room for the largest spectrum.
constexpr size_t spectrumBlockSize(uint8_t revision)
{
    return spectraOffset(revision) + size_t(kMaxSpectrumSamples) * kSpectrumChannels * 2;
}
} // namespace generic

// ---- VD6286 entry (chip type 3, five channels) -----------------------------------
//
//   8..14 words A..D as above   16, 17, 18 u8 gains   19 u8 nChannels   20 u8 nGains
//   24 + 14*c  channel block c: as the generic one with at most 5 gains
//   96 u8 algorithm version   98 u16 nSamples   100 i32[5] weights (millionths)
//   120 i32[5] colour-temperature coefficients   144 i16 spectra, sample-major
namespace vd6286 {
inline constexpr size_t kEntrySize = 4156;
inline constexpr size_t kGain0 = 16;
inline constexpr size_t kChannelBlocks = 24;
inline constexpr size_t kChannelBlockSize = 14;
inline constexpr unsigned kMaxChannels = 5;
inline constexpr unsigned kMaxGains = 5;
inline constexpr size_t kAlgo = 96;
inline constexpr size_t kSampleCount = 98;
inline constexpr size_t kWeights = 100;
inline constexpr size_t kCctCoefficients = 120;
inline constexpr size_t kSpectra = 144;
inline constexpr size_t kMaxSpectrumValues = (kEntrySize - kSpectra) / 2; // 2006

// The entry is long enough for the layout (its size check counts words).
constexpr bool entryLargeEnough(uint16_t entrySize) { return entrySize / 4 > 1038; }
} // namespace vd6286

// ---- "alsAuxCalibration" entry ----------------------------------------------------
//
//   a subheader, then 48 bytes of which the last 16 (entry offsets 40..55) are
//   four i32 infrared compensation coefficients in millionths (R, G, B, C).
namespace aux {
inline constexpr size_t kCoefficients = 40;
inline constexpr unsigned kCoefficientCount = 4;
inline constexpr size_t kEntrySize = 56;
} // namespace aux

} // namespace stored::registry
