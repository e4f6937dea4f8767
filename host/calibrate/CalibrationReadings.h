// The readings a unit is calibrated from: for each calibration light its
// spectrum, its level at the sensor and the unit's readings under it.
//
// A readings file is one JSON object:
//
//   {"lights": [
//     {"name": "A", "spectrum": "lamps/a.sp", "lux": 812.5, "readings": "a.csv"},
//     {"name": "D65", "spectrum": "d65.csv", "absolute": true,
//      "readings": [[1210, 2450, 2980, 7100, 14400], [1207, 2461, 2975, 7093, 14391]]}
//   ]}
//
//   name       optional; the spectrum file's stem by default. A light named
//              twice is one light (its readings joined) when both name the
//              same spectrum, else an error.
//   spectrum   a spectrum file as `vantish eval --spectra` reads them (CGATS
//              .sp or nm,value .csv); relative to the readings file.
//   lux        the illuminance at the sensor, from a reference meter; or
//   absolute   true when the spectrum is spectral irradiance in mW·m⁻²·nm⁻¹
//              at the sensor. With neither, only the shape is used.
//   readings   a file of readings as `vantish run` reads them (CSV with a
//              header c0,c1,…, or JSON lines), or an array of readings, each
//              an array of channel counts. Repeated readings are averaged.
#pragma once

#include "host/calibrate/CorrectionFit.h"
#include "spectra/Catalogue.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace calibrate {

// Input the calibration cannot use; the message is one line naming the file.
class CalibrationInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CalibrationLight {
    LightObservation observation;
    std::filesystem::path spectrumFile;
    double lux = 0; // 0 when not given
    bool absolute = false;
    size_t readings = 0;        // readings averaged
    std::vector<double> spread; // standard deviation of the readings per channel (0 for one reading)
    spectra::Source source;     // as read, with the range the file tabulates
};

struct CalibrationReadings {
    std::vector<CalibrationLight> lights;
    std::vector<std::string> warnings;
};

// Reads the file for a unit of `channels` channels whose counts reach
// `fullScale` when saturated; checks every reading (channel count,
// saturation), averages them and puts each light at its level. Throws
// CalibrationInputError.
CalibrationReadings loadCalibrationReadings(const std::filesystem::path& file, size_t channels, double fullScale);

// Checks the readings against the prior before a fit: at least two lights,
// no fewer values than parameters, and every spectrum covering each channel's
// response by the rule eval and synth apply (host/inputs/LightCoverage.h):
// more than 1 % of a channel's response beyond a spectrum's range is an
// error, from 0.1 % a warning, added to `readings.warnings`.
void checkAgainstPrior(CalibrationReadings& readings, const std::vector<spectra::Spectrum>& prior);

// The standard error of mean counts from `readings` readings with the given
// spread: the spread (or the counting noise √c, whichever is larger) over
// √readings, and 0.2 % of the count for what spectra and model miss.
std::vector<double> standardErrors(const std::vector<double>& counts, const std::vector<double>& spread,
                                   size_t readings);

// The observations of every light, for the fit.
std::vector<LightObservation> observations(const CalibrationReadings& readings);

} // namespace calibrate
