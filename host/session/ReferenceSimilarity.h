// How far an estimate had to reach: the largest similarity cos θ between a
// reading's channel vector, as the plug-in's fit sees it, and the channel
// vector of any reference source in the unit's per-chip database.
//
// The fit weighs every source by 1 / (1 − cos θ + c)², cos θ between the
// measured channels and the source's responses; normalising the database
// (unit length, then per-channel deviation) does not change that angle, since
// the fit undoes the per-channel scaling before it measures it. So the cached,
// un-normalised responses give the same cos θ the fit computes. The fit sees
// the database's M channels: the last M of a six-channel sensor's, else the
// first M, negative counts as 0.
#pragma once

#include "host/inputs/SyntheticReading.h"

#include <optional>
#include <vector>

namespace host {

class ReferenceSimilarity {
public:
    // `responses`: one channel vector per reference source, all of one length
    // M (the fit's channel count); `sensorChannels`: what the unit reports.
    // Throws std::invalid_argument for an empty set or rows of unequal length.
    ReferenceSimilarity(std::vector<std::vector<double>> responses, size_t sensorChannels);

    // The largest cos θ over the sources; nothing for a dark reading or one
    // with fewer channels than the fit needs.
    std::optional<double> largestCosine(const SensorReading& reading) const;

    size_t fitChannels() const { return fitChannels_; }
    size_t sources() const { return responses_.size(); }

private:
    std::vector<std::vector<double>> responses_; // each scaled to unit length (zero rows dropped)
    size_t fitChannels_ = 0;
    size_t sensorChannels_ = 0;
};

// 1 − cos θ above which an estimate extrapolates: no reference source points
// close enough to the reading's direction for the local fit to interpolate.
// Chosen from the sample units' errors (docs/accuracy.md).
inline constexpr double kExtrapolationDistance = 1e-4;
bool extrapolates(const std::optional<double>& similarity);

} // namespace host
