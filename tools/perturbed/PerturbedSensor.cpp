/*
 * Draws a seeded random perturbation of a sensor's channel spectra and applies it to nominal
 * spectra. draw pulls everything from one mt19937_64 stream in a fixed order: per-channel gains
 * and shifts, a cover curve shared by all channels, then, with spread.unmodelled, per-channel
 * widths, near-infrared factors and a notch. apply stretches, shifts and scales each channel with
 * those values, so its perturbation must have been drawn for at least nominal.size() channels.
 */
#include "tools/perturbed/PerturbedSensor.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace perturbed {

namespace {

constexpr double kNirStartNm = 700.0;
constexpr double kNotchFwhmNm = 15.0;

// `s` stretched by `factor` about its centroid.
spectra::Spectrum widened(const spectra::Spectrum& s, double factor)
{
    double sum = 0.0, moment = 0.0;
    for (int i = 0; i < spectra::kSamples; ++i) {
        sum += s[size_t(i)];
        moment += s[size_t(i)] * spectra::wavelengthNm(i);
    }
    // A spectrum that sums to zero has no centroid, so it is returned unstretched.
    if (sum <= 0.0)
        return s;
    const double centre = moment / sum;
    // Stretching keeps the peak, so the area grows with the width, as a
    // wider filter passes more light.
    return spectra::sampled([&](double nm) { return spectra::valueAt(s, centre + (nm - centre) / factor); });
}

} // namespace

spectra::Spectrum shifted(const spectra::Spectrum& s, double shiftNm)
{
    // Sampling at nm − shiftNm moves features up by shiftNm: a peak at 550 nm with shift 5 lands
    // at 555 nm.
    return spectra::sampled([&](double nm) { return spectra::valueAt(s, nm - shiftNm); });
}

Perturbation draw(size_t channels, const Spread& spread, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    auto uniform = [&](double half) { return std::uniform_real_distribution<double>(-half, half)(rng); };
    Perturbation p;
    for (size_t c = 0; c < channels; ++c) {
        p.gains.push_back(1.0 + uniform(spread.gain));
        p.shiftsNm.push_back(uniform(spread.shiftNm));
    }
    // A cubic in x = (λ − 580) / 200 over 380–780 nm, flat beyond, scaled so
    // that its largest departure from 1 is a uniform draw up to the spread.
    const double a1 = uniform(1.0), a2 = uniform(1.0), a3 = uniform(0.5);
    const spectra::Spectrum shape = spectra::sampled([&](double nm) {
        const double x = std::clamp((nm - 580.0) / 200.0, -1.0, 1.0);
        return a1 * x + a2 * (x * x - 1.0 / 3.0) + a3 * (x * x * x - 0.6 * x);
    });
    double largest = 0.0;
    for (double v : shape)
        largest = std::max(largest, std::abs(v));
    // The absolute value of a draw in [−cover, cover] gives a depth in [0, cover]. Dividing by
    // `largest` makes the extreme departure exactly that depth, e.g. 0.04 yields values within
    // 0.96–1.04. If all coefficients are zero, the cover stays flat at 1.
    const double depth = std::abs(uniform(spread.cover));
    for (size_t i = 0; i < p.cover.size(); ++i)
        p.cover[i] = 1.0 + (largest > 0.0 ? shape[i] * depth / largest : 0.0);

    // Neutral values leave apply unchanged when unmodelled is off.
    p.widths.assign(channels, 1.0);
    p.nir.assign(channels, 1.0);
    if (spread.unmodelled) {
        for (size_t c = 0; c < channels; ++c) {
            p.widths[c] = 1.0 + uniform(spread.width);
            p.nir[c] = 1.0 + uniform(spread.nir);
        }
        const double centre = 550.0 + uniform(100.0);
        const double notch = std::abs(uniform(spread.notchDepth));
        // The FWHM-to-sigma conversion makes 15 nm about 6.37 nm. At its centre (450–650 nm), the
        // notch scales the cover by 1 − notch.
        const double sigma = kNotchFwhmNm / 2.3548;
        for (int i = 0; i < spectra::kSamples; ++i) {
            const double d = (spectra::wavelengthNm(i) - centre) / sigma;
            p.cover[size_t(i)] *= 1.0 - notch * std::exp(-0.5 * d * d);
        }
    }
    return p;
}

std::vector<spectra::Spectrum> apply(const std::vector<spectra::Spectrum>& nominal, const Perturbation& p)
{
    std::vector<spectra::Spectrum> out;
    for (size_t c = 0; c < nominal.size(); ++c) {
        // Widening comes first, so the stretch is about the unshifted centroid.
        spectra::Spectrum s = shifted(widened(nominal[c], p.widths[c]), p.shiftsNm[c]);
        for (int i = 0; i < spectra::kSamples; ++i) {
            const double nir = spectra::wavelengthNm(i) > kNirStartNm ? p.nir[c] : 1.0;
            s[size_t(i)] *= p.gains[c] * p.cover[size_t(i)] * nir;
        }
        out.push_back(s);
    }
    return out;
}

} // namespace perturbed
