// The correction of a unit's nominal channel spectra that explains its
// readings under known lights, fitted by regularised least squares.
//
// The model: channel k of the unit under light i counts
//
//   c_ik = A · a_i · g_k · Δλ · Σ_λ E_i(λ) · T(λ) · S_k(λ − δ_k)
//
// with S_k the nominal (prior) sensitivity, E_i the light's spectral
// irradiance at the sensor (its spectrum scaled to the measured illuminance,
// or as given when absolute), and the parameters
//
//   g_k = exp(γ_k)   a gain per channel;
//   δ_k              a shift of each channel's passband along the wavelength
//                    axis (nm, positive towards the red);
//   T(λ)             one smooth transmission shared by every channel (the
//                    cover): T = exp(β₁x + β₂x² + β₃x³ + η·r(λ)), with
//                    x = (λ − 555 nm)/150 nm clamped to [−1.2, 1.2], so that
//                    T(555 nm) = 1 and the cover cannot trade off against the
//                    gains; r(λ) rises smoothly from 0 at 690 nm to 1 at
//                    730 nm, so η is the cover's near-infrared level;
//   a_i              for a light whose level is unknown (no illuminance and a
//                    relative spectrum) its own scale, otherwise 1.
//
// A, counts per stored unit of sensitivity and unit of irradiance, is solved
// in closed form from the lights of known level before the fit (from all
// lights when none has one), so the gains are absolute when some light has a
// level and relative otherwise.
//
// The fit minimises Σ ((c_ik − ĉ_ik)/σ_ik)² + μ · Σ_p (θ_p / s_p)², ĉ the
// mean reading and σ its standard error, by Levenberg–Marquardt (normal
// equations solved with LAPACK). The prior scales s_p are 0.10 for γ, 3 nm
// for δ, 0.10 for each β and 0.30 for η; the light scales are free. The
// strength μ is chosen by leaving each light out in turn: for each μ of
// 0.01, 0.03, …, 1000 the correction fitted without light i predicts light
// i's readings, and the μ with the least summed squared prediction error
// (in σ) is taken.
#pragma once

#include "spectra/Grid.h"

#include <array>
#include <string>
#include <vector>

namespace calibrate {

inline constexpr size_t kCoverTerms = 3;

// One calibration light as the fit sees it.
struct LightObservation {
    std::string name;
    spectra::Spectrum irradiance{}; // at the sensor (any scale when the level is unknown)
    bool knownLevel = true;         // false: only the spectrum's shape is known
    std::vector<double> counts;     // mean count per channel
    std::vector<double> sigma;      // standard error of each mean count
};

struct Correction {
    std::vector<double> logGains; // γ_k
    std::vector<double> shiftsNm; // δ_k
    std::array<double, kCoverTerms> cover{};
    double nirLevel = 0.0; // η

    static Correction none(size_t channels);
};

// T(λ) on the grid.
spectra::Spectrum coverTransmission(const Correction& correction);
// g_k · T(λ) · S_k(λ − δ_k) for every channel.
std::vector<spectra::Spectrum> correctedSpectra(const std::vector<spectra::Spectrum>& prior,
                                                const Correction& correction);

struct ParameterEstimate {
    std::string name; // "gain c0", "shift c0", "cover x", "cover x^2", "cover x^3", "cover near infrared"
    double value = 0; // gains as multipliers, shifts in nm, cover terms as fitted
    double uncertainty = 0;
    // The uncertainty is above 0.8 of the parameter's prior scale s_p, or of
    // s_p/√μ: the lights pin it down no better than the nominal spread of
    // units, or than the prior alone at the chosen strength.
    bool unconstrained = false;
};

struct FitResult {
    Correction correction;
    double countScale = 0;                              // A
    bool absolute = false;                              // some light had a known level
    double strength = 0;                                // μ
    std::vector<std::pair<double, double>> leaveOneOut; // (μ, prediction error) for every μ tried
    std::vector<ParameterEstimate> parameters;
    // Per light: |model − reading| / |reading| over the channel vector, with
    // the prior (scaled by A and the light scales) and with the fit.
    std::vector<double> residualBefore, residualAfter;
    std::vector<double> lightScales; // a_i
};

// The parameters the fit has for `channels` channels and `relativeLights`
// lights of unknown level.
size_t parameterCount(size_t channels, size_t relativeLights);

// Fits the correction. The caller has checked that there are at least two
// lights and no fewer values than parameters.
FitResult fitCorrection(const std::vector<spectra::Spectrum>& prior, const std::vector<LightObservation>& lights);

} // namespace calibrate
