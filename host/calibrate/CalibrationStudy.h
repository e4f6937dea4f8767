// The calibration's evaluation on simulated units: units whose true spectra
// are a model sensor perturbed at random (tools/perturbed), calibrated from
// noisy readings under K common lamps, then run through the plug-in on
// lights that are not among the calibration lights, beside the same unit
// with its nominal record (the prior, uncalibrated) and with its true
// spectra (the oracle).
//
// Per model sensor the sample unit that carries it (C5 xwca-t2, C6 xwcl-62,
// RGBC4 xwcl-35) gives the nominal record. Counts are one fixed number of
// counts per unit of Σ E·S for every light (the nominal record's lux
// coefficients exact for D65). Calibration readings: `readings` per lamp at
// `lux`, each count a Poisson draw. Test readings: every built-in test light
// at 100 lux, noise-free, with the lux the unit's own coefficients give.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace calibrate {

// The calibration lamps in the order the study takes them (K first ones).
const std::vector<std::string>& calibrationLamps();

struct StudyOptions {
    std::string bundle;
    std::string sensor = "C5"; // C5, C6 or RGBC4
    unsigned lamps = 5;        // K
    unsigned units = 20;
    bool unmodelled = false; // also the perturbations the correction does not model
    // The station: every lamp at this level at the sensor, this many readings
    // of the unit under each (averaged). Counting noise is what limits the
    // fit: at 300 lux and 5 readings the calibrated median is 1.5 times the
    // oracle's on C5 with five lamps, at 1000 lux and 20 readings 1.1 times.
    double lux = 1000;
    unsigned readings = 20;
    uint64_t seed = 1;
    std::function<void(const std::string&)> progress; // one line per unit, when set
};

struct Errors {
    std::vector<double> deltaUv; // Δu′v′ of every test reading with colour
    std::vector<double> lux;     // |lux / true lux − 1| of every test reading
    size_t missing = 0;          // readings without colour
};

struct StudyResult {
    Errors calibrated, prior, oracle;
};

// Throws std::runtime_error when a unit cannot be made or opened.
StudyResult runStudy(const StudyOptions& options);

// The p-th quantile (0..1) by linear interpolation between ranks.
double quantile(std::vector<double> values, double p);

} // namespace calibrate
