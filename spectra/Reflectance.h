// Surface reflectances, for light that reaches a sensor after it has bounced
// off coloured things: walls, furniture, clothes, skin, plants. The light is
// the illuminant's spectrum times the surface's reflectance (reflected()).
//
// Every reflectance covers the whole grid, 300–1100 nm. Dyes and pigments
// absorb in the visible and mostly stop absorbing in the near infrared, where
// a silicon sensor still responds, so every model states what a surface does
// there.
#pragma once

#include "spectra/Grid.h"

namespace spectra {

inline constexpr int kTestColourSamples = 15;

// CIE test-colour sample `n` (1–15) from ref/CIE-TCS.sp of the colord data
// (tabulated 360–830 nm; sample 15 only 380–780 nm). Below the table the first
// value is held; beyond it the reflectance stays flat at the mean of the last
// three tabulated values, the near-infrared plateau such surfaces reach.
// Throws std::invalid_argument for other numbers, std::runtime_error when the
// table is missing.
Spectrum testColourSample(int n);

// A smooth reflectance of our own: `low` outside and `high` inside the pass
// region, with logistic edges 12 nm wide (10 %–90 % over about 53 nm).
//  - LongPass: passes above `edgeNm` (yellow, orange, red surfaces);
//  - ShortPass: passes below `edgeNm` (blue, violet);
//  - BandPass: passes between `edgeNm` and `secondEdgeNm` (green, cyan);
//  - BandStop: absorbs between them (magenta, purple).
// From 740 nm (logistic, 15 nm wide) it turns to `nir`, the plateau it keeps to 1100 nm.
enum class PassKind { LongPass, ShortPass, BandPass, BandStop };
struct SmoothSurface {
    PassKind kind = PassKind::LongPass;
    double edgeNm = 580.0;
    double secondEdgeNm = 0.0; // BandPass and BandStop only
    double low = 0.05;
    double high = 0.75;
    double nir = 0.6;
};
Spectrum smoothReflectance(const SmoothSurface& surface);

// base + (peak − base)·exp(−ln2·((λ − peakNm)/(fwhm/2))²) in the visible,
// turning to `nir` like smoothReflectance: a surface with one Gaussian
// reflectance band (an absorption band when peak < base), a shape no
// reference family uses (the test lights' own).
struct BumpSurface {
    double peakNm = 550.0;
    double fwhmNm = 100.0;
    double base = 0.05;
    double peak = 0.6;
    double nir = 0.5;
};
Spectrum bumpReflectance(const BumpSurface& surface);

// A glazing or lamp coating that passes the visible and cuts the near
// infrared: transmission floor + (1 − floor)/(1 + exp((λ − edgeNm)/widthNm)),
// 1 well below the edge, `floor` well beyond it. Light through it is
// reflected(light, infraredCutTransmission(cut)).
struct InfraredCut {
    double edgeNm = 720.0;
    double widthNm = 20.0;
    double floor = 0.1;
};
Spectrum infraredCutTransmission(const InfraredCut& cut);

// The light reflected off `reflectance` under `illuminant`, sample by sample.
Spectrum reflected(const Spectrum& illuminant, const Spectrum& reflectance);

} // namespace spectra
