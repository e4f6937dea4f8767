// Channel spectra as the per-chip build folds the reference light sources
// with them: the columns it reads, the lux coefficients of its response
// normaliser, and the infrared compensation of the near-infrared tail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace unitspectra {

// The near-infrared tail of a 401-sample spectrum starts here (196 samples).
inline constexpr size_t kFirstNirSample = 205;

// The tail of every column scaled by nirFactor and the column's coefficient,
// in single precision.
struct InfraredCompensation {
    std::vector<float> coefficients; // one per column
    int nirMaximum = 0;              // largest magnitude of the columns over the tail
    float nirFactor = 1.0f;          // 32767 / nirMaximum, or 1 when it is 0
};

struct ChannelSpectra {
    unsigned columns = 0;
    unsigned sampleCount = 0;
    std::vector<int32_t> samples; // sample-major: [s * columns + c]
    std::vector<float> weights; // lux coefficients as the normaliser takes them (single precision); at least `columns`
    std::vector<double> luxCoefficients; // the same as stored: raw fixed-point value / its divisor
    uint8_t algoVersion = 0;             // registry entries: the entry's algorithm version
    std::optional<InfraredCompensation> infrared;
};

// How the fold's columns sit among the channels the driver reports.
struct FoldShape {
    uint32_t chipType = 0;
    unsigned columns = 0;     // columns the fold reads
    unsigned firstRow = 0;    // columns before the first database row (they count in the normaliser only)
    unsigned weightCount = 0; // lux coefficients read
};

// For `channels` reported channels and a database of `rows` channels. Chip
// types 1 and 2 fold `rows` columns (their first stored channel goes into the
// last column); the others fold every channel and the database keeps the last
// `rows` of them.
constexpr FoldShape foldShape(uint32_t chipType, uint32_t channels, uint32_t rows)
{
    if (chipType == 1 || chipType == 2)
        return {chipType, rows, 0, channels};
    return {chipType, channels, channels >= rows ? channels - rows : 0, channels};
}

} // namespace unitspectra
