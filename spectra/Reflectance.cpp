/*
 * Produces reflectance and transmission spectra on the grid. The CIE test-colour samples are
 * loaded once from a table and padded beyond their tabulated range. The parametric surfaces are
 * built from logistic edges or a Gaussian band, and withNirPlateau hands each of them over to a
 * constant near-infrared value. reflected multiplies an illuminant by any of these, sample by
 * sample.
 */
#include "spectra/Reflectance.h"

#include "spectra/CieData.h"
#include "spectra/SpectralTable.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace spectra {

namespace {

// The 10 %–90 % span of a logistic edge is 2·ln9·width, about 52.7 nm for 12 nm.
constexpr double kEdgeWidthNm = 12.0;
constexpr double kNirTurnNm = 740.0;
constexpr double kNirTurnWidthNm = 15.0;

// Returns 0.5 at the edge, about 0.73 one width above it and about 0.27 one width below it.
double rising(double nm, double edgeNm, double widthNm) { return 1.0 / (1.0 + std::exp(-(nm - edgeNm) / widthNm)); }

// The visible reflectance handing over to the near-infrared plateau.
template <typename Visible>
Spectrum withNirPlateau(Visible visible, double nir)
{
    return sampled([&](double nm) {
        // The blend weight t is 0.5 at 740 nm, about 0.12 at 710 nm and about 0.88 at 770 nm, so
        // the visible shape has nearly handed over by 800 nm.
        const double t = rising(nm, kNirTurnNm, kNirTurnWidthNm);
        return (1.0 - t) * visible(nm) + t * nir;
    });
}

std::vector<Spectrum> loadTestColourSamples()
{
    const SpectralTable table = loadSpectralTable(colordPath("ref/CIE-TCS.sp"));
    // The table must hold exactly kTestColourSamples sets, since callers index samples 1–15
    // directly.
    if (table.sets.size() != size_t(kTestColourSamples))
        throw std::runtime_error("ref/CIE-TCS.sp: expected " + std::to_string(kTestColourSamples) + " samples");
    std::vector<Spectrum> out;
    for (const std::vector<double>& values : table.sets) {
        // Sample 15 is tabulated as zero where it was not measured: those ends are missing, not black.
        size_t first = 0, last = values.size() - 1;
        // Leading and trailing non-positive values are trimmed. The two indices never cross, so an
        // all-zero set ends with first equal to last and fails the next check.
        while (first < last && values[first] <= 0.0)
            ++first;
        while (last > first && values[last] <= 0.0)
            --last;
        // At least four values are needed so that the three plateau values at last, last−1 and
        // last−2 all lie inside the trimmed range.
        if (last < first + 3)
            throw std::runtime_error("ref/CIE-TCS.sp: a sample has fewer than four values");
        const double firstNm = table.wavelengthsNm[first];
        const double lastNm = table.wavelengthsNm[last];
        const double plateau = (values[last] + values[last - 1] + values[last - 2]) / 3.0;
        const std::vector<double> nm(table.wavelengthsNm.begin() + long(first),
                                     table.wavelengthsNm.begin() + long(last) + 1);
        const std::vector<double> r(values.begin() + long(first), values.begin() + long(last) + 1);
        Spectrum s = resample(nm, r);
        // resample only covers the trimmed range, so samples outside it are overwritten: the first
        // value is held below it and the plateau is used above it.
        for (int i = 0; i < kSamples; ++i) {
            const double at = wavelengthNm(i);
            if (at < firstNm)
                s[size_t(i)] = values[first];
            else if (at > lastNm)
                s[size_t(i)] = plateau;
        }
        out.push_back(s);
    }
    return out;
}

} // namespace

Spectrum testColourSample(int n)
{
    if (n < 1 || n > kTestColourSamples)
        throw std::invalid_argument("testColourSample: no sample " + std::to_string(n));
    // A function-local static loads the file on the first call only. If loading throws, the static
    // stays uninitialised and the next call tries again.
    static const std::vector<Spectrum> samples = loadTestColourSamples();
    // Sample numbers are 1-based, so sample 1 is at index 0.
    return samples[size_t(n - 1)];
}

Spectrum smoothReflectance(const SmoothSurface& s)
{
    return withNirPlateau(
        [&](double nm) {
            double pass = 0.0;
            switch (s.kind) {
            case PassKind::LongPass:
                pass = rising(nm, s.edgeNm, kEdgeWidthNm);
                break;
            case PassKind::ShortPass:
                pass = 1.0 - rising(nm, s.edgeNm, kEdgeWidthNm);
                break;
            case PassKind::BandPass:
                // BandPass is a rising edge times a falling one. For edges 480 and 560 nm at 520
                // nm, each factor is about 0.966, giving a pass of about 0.93; a region only opens
                // when secondEdgeNm is above edgeNm.
                pass = rising(nm, s.edgeNm, kEdgeWidthNm) * (1.0 - rising(nm, s.secondEdgeNm, kEdgeWidthNm));
                break;
            case PassKind::BandStop:
                // BandStop is the complement of the BandPass product, so it dips between the two
                // edges.
                pass = 1.0 - rising(nm, s.edgeNm, kEdgeWidthNm) * (1.0 - rising(nm, s.secondEdgeNm, kEdgeWidthNm));
                break;
            }
            // Maps the pass fraction from 0–1 onto the range low–high.
            return s.low + (s.high - s.low) * pass;
        },
        s.nir);
}

Spectrum infraredCutTransmission(const InfraredCut& cut)
{
    return sampled(
        [&](double nm) { return cut.floor + (1.0 - cut.floor) / (1.0 + std::exp((nm - cut.edgeNm) / cut.widthNm)); });
}

Spectrum bumpReflectance(const BumpSurface& s)
{
    return withNirPlateau(
        [&](double nm) {
            // r counts half-widths from the peak; at r = ±1 the exponential is exp(−ln2) = 0.5, so
            // the value is halfway between base and peak at peak ± fwhm/2.
            const double r = (nm - s.peakNm) / (s.fwhmNm / 2.0);
            return s.base + (s.peak - s.base) * std::exp(-std::log(2.0) * r * r);
        },
        s.nir);
}

Spectrum reflected(const Spectrum& illuminant, const Spectrum& reflectance)
{
    Spectrum out;
    // Both inputs are indexed by out's size, so they must cover the same grid.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = illuminant[i] * reflectance[i];
    return out;
}

} // namespace spectra
