// The calibration record a fit writes: the unit's own factory record with
// its channel spectra and lux coefficients replaced, every other byte as it
// was, encoded through the record codec.
#pragma once

#include "host/emulator/DeviceDescription.h"
#include "host/recordcodec/RecordCodec.h"
#include "spectra/Catalogue.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

namespace calibrate {

class CalibrationRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The factory record the unit's spectra come from, decoded.
struct UnitRecord {
    std::filesystem::path file;
    recordcodec::Kind kind = recordcodec::Kind::XwCAT2;
    recordcodec::Json decoded;
    size_t entry = 0; // XwCl: the entry the plug-in reads
    // The stored spectra and lux coefficients per reported channel.
    std::vector<spectra::Spectrum> spectra;
    std::vector<double> luxCoefficients;
};

// The record the plug-in reads from the unit's factory store, when it is one
// whose spectra map one to one onto the reported channels: XwCA T2, or XwCl
// without the chip-type folding. Throws CalibrationRecordError otherwise.
UnitRecord loadUnitRecord(const host::DeviceDescription& unit);

// The record with `spectra` (in any common scale; scaled down together when
// a sample would not fit its field) and, when given, `luxCoefficients`.
std::vector<uint8_t> calibratedRecord(const UnitRecord& record, const std::vector<spectra::Spectrum>& spectra,
                                      const std::optional<std::vector<double>>& luxCoefficients);

// Lux coefficients (lux per count) for a sensor whose channel k counts
// Δλ · Σ E(λ) · countSpectra_k(λ) under irradiance E: least squares of the
// relative lux error over the reference sources of `set` (each at 100 lux),
// every channel taking part. The plug-in also weighs its per-chip database
// by these coefficients, so they matter to the colour as well.
std::vector<double> fitLuxCoefficients(const std::vector<spectra::Spectrum>& countSpectra, spectra::ReferenceSet set);

} // namespace calibrate
