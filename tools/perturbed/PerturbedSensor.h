// Perturbed sensors: the channel spectra of a real unit drawn as a nominal
// sensor's channels with the manufacturing spread a unit may show. Used to
// simulate units whose true spectra differ from what their calibration was
// built from, by the calibration's evaluation and by accuracy studies.
//
// Two kinds of perturbation:
//   modelled    a gain per channel (uniform in ±gainSpread), a shift of
//               each channel along the wavelength axis (uniform in
//               ±shiftSpreadNm), and one smooth cover transmission shared
//               by all channels (a cubic in wavelength over 380–780 nm,
//               flat beyond, within ±coverSpread of 1);
//   unmodelled  on top of those, what a gain/shift/cover correction cannot
//               express: each channel's passband widened or narrowed about
//               its centroid (uniform in ±widthSpread), each channel's
//               near-infrared response (beyond 700 nm) scaled by its own
//               factor (uniform in ±nirSpread), and a narrow notch in the
//               cover (Gaussian, 15 nm FWHM, depth up to notchDepth, centre
//               uniform in 450–650 nm).
// Everything is drawn from one seeded generator, so a seed names a unit.
#pragma once

#include "spectra/Grid.h"

#include <cstdint>
#include <vector>

namespace perturbed {

struct Spread {
    double gain = 0.10;
    double shiftNm = 5.0;
    double cover = 0.20;
    bool unmodelled = false;
    double width = 0.10;
    double nir = 0.30;
    double notchDepth = 0.15;
};

// What was drawn for one unit, for reports and tests.
struct Perturbation {
    std::vector<double> gains;    // per channel, multiplier
    std::vector<double> shiftsNm; // per channel, positive towards longer wavelengths
    spectra::Spectrum cover{};    // transmission per grid sample
    std::vector<double> widths;   // per channel, multiplier of the passband width (1 when modelled only)
    std::vector<double> nir;      // per channel, multiplier beyond 700 nm (1 when modelled only)
};

// `s` moved by `shiftNm` along the wavelength axis (s'(λ) = s(λ − shift)),
// by linear interpolation between grid samples; zero beyond the grid.
spectra::Spectrum shifted(const spectra::Spectrum& s, double shiftNm);

// Draws a perturbation for `channels` channels.
Perturbation draw(size_t channels, const Spread& spread, uint64_t seed);

// The nominal channels with `p` applied.
std::vector<spectra::Spectrum> apply(const std::vector<spectra::Spectrum>& nominal, const Perturbation& p);

} // namespace perturbed
