/*
 * Scales each source's responses in a channel-major table to unit length in place, then measures
 * each channel's population deviation over the sources; unitLengthDeviations calls
 * scaleToUnitLength once per source before reading the scaled rows.
 */
#include "colour/Normalisation.h"

#include <cmath>

double scaleToUnitLength(float* responses, size_t n, size_t m, size_t i)
{
    double sum = 0.0;
    for (size_t r = 0; r < m; ++r) {
        const float element = responses[r * n + i];
        const float square = element * element;
        sum += square;
    }
    // Squares are formed in float but summed in double. For example, responses 3 and 4 give length
    // 5 and become 0.6 and 0.8.
    const double length = std::sqrt(sum);
    // Zero vectors have no direction, unit vectors are done already.
    if (length == 1.0 || length == 0.0)
        return length;
    for (size_t r = 0; r < m; ++r) {
        float& element = responses[r * n + i];
        element = static_cast<float>(element / length);
    }
    return length;
}

std::vector<float> unitLengthDeviations(std::span<float> responses, size_t n, size_t m, std::vector<double>* lengths)
{
    std::vector<float> deviations(m, 0.0f);
    // With no sources or channels, or a span shorter than n * m, nothing is scaled and every
    // deviation stays zero.
    if (n < 1 || m < 1 || responses.size() < n * m)
        return deviations;
    for (size_t i = 0; i < n; ++i) {
        const double length = scaleToUnitLength(responses.data(), n, m, i);
        // Lengths are appended, so entries already in the caller's vector remain.
        if (lengths)
            lengths->push_back(length);
    }
    for (size_t r = 0; r < m; ++r) {
        const float* row = responses.data() + r * n;
        double sum = 0.0;
        for (size_t i = 0; i < n; ++i)
            sum += row[i];
        const float mean = static_cast<float>(sum / double(n));
        double squares = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const float difference = row[i] - mean;
            const float square = difference * difference;
            squares += square;
        }
        // Population deviation: divided by n, not n - 1.
        const float variance = static_cast<float>(squares / double(n));
        deviations[r] = std::sqrt(variance);
    }
    return deviations;
}
