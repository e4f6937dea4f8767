// A unit's calibration as one self-contained XHTML page: the prior and the
// corrected channel spectra drawn over each other (inline SVG), the
// residual of each light before and after, the parameters with their
// uncertainty, the lux coefficients and the warnings.
#pragma once

#include "host/calibrate/UnitCalibration.h"

#include <string>

namespace calibrate {

// `unitName` heads the page (the description's name or file).
std::string calibrationReportHtml(const UnitCalibration& calibration, const std::string& unitName);

// The prior (dashed) and corrected (solid) spectra of every channel, each
// scaled by the largest prior sample, over the grid's wavelengths: an <svg>
// element `widthPx` wide.
std::string spectraSvg(const std::vector<spectra::Spectrum>& prior, const std::vector<spectra::Spectrum>& corrected,
                       int widthPx);

} // namespace calibrate
