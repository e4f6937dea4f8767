// A unit calibrated from a readings file: the prior, the readings checked
// against it, the fit, and the record that carries the corrected spectra.
#pragma once

#include "host/calibrate/CalibrationReadings.h"
#include "host/calibrate/CalibrationRecord.h"
#include "host/calibrate/CorrectionFit.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace calibrate {

// Counts at or above this are taken for a saturated channel when the unit's
// description does not give its full scale ("ChannelFullScale" among the
// service's properties).
inline constexpr double kDefaultFullScale = 65535.0;

struct CalibrationRequest {
    std::filesystem::path readings;
    // A model-sensor CSV (data/sensors) as the nominal spectra; without one,
    // the spectra of the unit's current record.
    std::optional<std::filesystem::path> priorSpectra;
};

struct UnitCalibration {
    UnitRecord record;
    std::string priorOrigin;
    std::vector<spectra::Spectrum> prior;
    std::vector<spectra::Spectrum> corrected;
    double fullScale = kDefaultFullScale;
    CalibrationReadings readings;
    FitResult fit;
    std::vector<double> luxCoefficients; // as written (the record's own when only relative gains were fitted)
    std::vector<uint8_t> bytes;          // the calibrated record
    std::vector<std::string> warnings;   // the readings' and the fit's
};

// Throws CalibrationInputError or CalibrationRecordError (one line each) on
// input it cannot use; writes nothing.
UnitCalibration calibrateUnit(const host::DeviceDescription& unit, const CalibrationRequest& request);

// The full scale of the unit's channel counts.
double channelFullScale(const host::DeviceDescription& unit);

} // namespace calibrate
