/*
 * Keeps the reference channel vectors scaled to unit length, so each reading costs one dot product
 * per source. largestCosine picks the fit's channels out of the reading, clips and normalises
 * them, and returns the largest cosine.
 */
#include "host/session/ReferenceSimilarity.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace host {

namespace {

// The channel count of a six-channel sensor, whose fit takes its last channels.
constexpr size_t kWidestSensor = 6;

double norm(const std::vector<double>& v)
{
    double squares = 0.0;
    for (double x : v)
        squares += x * x;
    return std::sqrt(squares);
}

} // namespace

ReferenceSimilarity::ReferenceSimilarity(std::vector<std::vector<double>> responses, size_t sensorChannels)
    : sensorChannels_(sensorChannels)
{
    if (responses.empty() || responses.front().empty())
        throw std::invalid_argument("no reference responses to compare readings with");
    fitChannels_ = responses.front().size();
    for (std::vector<double>& row : responses) {
        if (row.size() != fitChannels_)
            throw std::invalid_argument("reference responses of unequal length");
        const double length = norm(row);
        // Rows of zero length are dropped rather than divided by, and so are NaN lengths, which
        // fail the > test.
        if (!(length > 0))
            continue;
        for (double& x : row)
            x /= length;
        responses_.push_back(std::move(row));
    }
    if (responses_.empty())
        throw std::invalid_argument("every reference response is zero");
}

std::optional<double> ReferenceSimilarity::largestCosine(const SensorReading& reading) const
{
    const size_t available = reading.channels.size();
    if (available < fitChannels_)
        return std::nullopt;
    // On a six-channel sensor that reports at least six values, the fit takes the last M, e.g. M =
    // 4 skips channels 0 and 1; otherwise it takes the first M.
    const size_t skip =
        sensorChannels_ == kWidestSensor && available >= kWidestSensor ? kWidestSensor - fitChannels_ : 0;
    std::vector<double> x(fitChannels_);
    for (size_t j = 0; j < fitChannels_; ++j)
        x[j] = std::max(0.0, double(float(reading.channels[skip + j])));
    const double length = norm(x);
    if (!(length > 0))
        return std::nullopt;
    double best = -1.0;
    for (const std::vector<double>& row : responses_) {
        double dot = 0.0;
        for (size_t j = 0; j < fitChannels_; ++j)
            dot += row[j] * x[j];
        best = std::max(best, dot / length);
    }
    // Rounding can push the dot product slightly above 1, so it is capped at 1.
    return std::min(best, 1.0);
}

bool extrapolates(const std::optional<double>& similarity)
{
    // An unknown similarity never counts as extrapolating; e.g. cos θ = 0.99995 gives 5e-5, which
    // is below the limit.
    return similarity && 1.0 - *similarity > kExtrapolationDistance;
}

} // namespace host
