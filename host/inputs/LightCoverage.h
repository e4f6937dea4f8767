// Whether a light's spectrum covers the wavelengths a unit's channels respond
// to. Spectrometers and published tables mostly end at 730–830 nm while
// silicon channels respond to about 1100 nm; a light whose spectrum stops
// early is read as dark there, and its reading is not that of the light.
//
// The rule: beyond each end of the tabulated range the light is continued as
// daylight (CIE D65, with its Planckian tail), scaled to the spectrum's mean
// over the 20 nm inside that end. A channel's share outside is its response
// to the continuation divided by its response to the continued light.
#pragma once

#include "host/inputs/UnitSpectra.h"
#include "spectra/Catalogue.h"

#include <optional>
#include <string>
#include <vector>

namespace host {

// Shares at or above this are worth a warning (0.1 %).
inline constexpr double kCoverageWarningShare = 0.001;

// One share per channel of `unit`, 0 to 1; all 0 for a light known over the
// whole grid.
std::vector<double> responseOutsideSpectrum(const UnitSpectra& unit, const spectra::Source& light);

// A line saying where the spectrum ends and which share of each channel's
// response lies beyond it, when a share reaches kCoverageWarningShare.
std::optional<std::string> coverageWarning(const spectra::Source& light, const std::vector<double>& shares);

} // namespace host
