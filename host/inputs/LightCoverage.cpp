/*
 * Estimates, for each channel of a unit, the share of its response to a light that comes from
 * wavelengths outside the light's tabulated range, and turns those shares into one warning line.
 * Beyond each end, the light is continued as D65 scaled by the ratio of edgeMean values. Each
 * channel's clamped response is then summed inside and outside the range.
 */
#include "host/inputs/LightCoverage.h"

#include "spectra/CieIlluminants.h"

#include <algorithm>
#include <cstdio>

namespace host {

namespace {

constexpr double kEdgeWindowNm = 20.0;

// The mean of `spectrum` over the grid samples within `kEdgeWindowNm` inside
// `edgeNm` (towards `insideNm`), or 0 when none lie there.
double edgeMean(const spectra::Spectrum& spectrum, double edgeNm, double insideNm)
{
    // Ordering the bounds lets one window serve either end: the low end passes (first, first+20)
    // and the high end passes (last, last−20).
    const double low = std::min(edgeNm, insideNm), high = std::max(edgeNm, insideNm);
    double sum = 0;
    int count = 0;
    for (int i = 0; i < spectra::kSamples; ++i) {
        const double nm = spectra::wavelengthNm(i);
        if (nm >= low && nm <= high) {
            sum += spectrum[size_t(i)];
            ++count;
        }
    }
    return count ? sum / count : 0.0;
}

} // namespace

std::vector<double> responseOutsideSpectrum(const UnitSpectra& unit, const spectra::Source& light)
{
    std::vector<double> shares(unit.channelCount(), 0.0);
    // A light covering the whole grid has nothing outside it.
    if (light.firstNm <= spectra::kFirstNm && light.lastNm >= spectra::kLastNm)
        return shares;
    static const spectra::Spectrum daylight = spectra::cieD65();
    const auto scale = [&](double edgeNm, double insideNm) {
        const double reference = edgeMean(daylight, edgeNm, insideNm);
        // The ratio of the light's edge mean to D65's edge mean scales D65 to the light. A light
        // averaging 0.5 where D65 averages 100 continues as 0.005 × D65. The result is 0 when no
        // grid sample falls in the window.
        return reference > 0 ? edgeMean(light.spectrum, edgeNm, insideNm) / reference : 0.0;
    };
    const double below = scale(light.firstNm, light.firstNm + kEdgeWindowNm);
    const double above = scale(light.lastNm, light.lastNm - kEdgeWindowNm);
    for (size_t k = 0; k < unit.channelCount(); ++k) {
        double inside = 0, outside = 0;
        for (int i = 0; i < spectra::kSamples; ++i) {
            const double nm = spectra::wavelengthNm(i);
            // Negative responses are clamped so they cannot cancel response elsewhere.
            const double response = std::max(0.0, unit.channels[k][size_t(i)]);
            if (nm < light.firstNm)
                outside += below * daylight[size_t(i)] * response;
            else if (nm > light.lastNm)
                outside += above * daylight[size_t(i)] * response;
            else
                inside += std::max(0.0, light.spectrum[size_t(i)]) * response;
        }
        // A channel with no positive response gives share 0, not a division by zero.
        shares[k] = inside + outside > 0 ? outside / (inside + outside) : 0.0;
    }
    return shares;
}

std::optional<std::string> coverageWarning(const spectra::Source& light, const std::vector<double>& shares)
{
    if (std::none_of(shares.begin(), shares.end(), [](double s) { return s >= kCoverageWarningShare; }))
        return std::nullopt;
    char text[160];
    std::snprintf(text, sizeof text,
                  "the spectrum covers %g–%g nm but the unit's channels respond beyond it: ", light.firstNm,
                  light.lastNm);
    std::string line = light.name + ": " + text;
    for (size_t k = 0; k < shares.size(); ++k) {
        // %.2g on the percentage: a share of 0.0123 prints as "c0 1.2 %".
        std::snprintf(text, sizeof text, "%sc%zu %.2g %%", k ? ", " : "", k, 100 * shares[k]);
        line += text;
    }
    return line + " of each channel's response lies outside (the light continued as daylight), so the reading is not "
                  "that of the light";
}

} // namespace host
