// Spectral tables stored as CGATS files (the colour-matching functions and CIE
// illuminants installed by Debian's colord-data), read with lcms2's parser.
#pragma once

#include <string>
#include <vector>

namespace spectra {

// One or more spectra tabulated on a common wavelength range.
struct SpectralTable {
    std::vector<double> wavelengthsNm;     // ascending
    std::vector<std::vector<double>> sets; // one row of the data block per set
    std::vector<std::string> warnings;     // what was read past (a header that disagrees with the fields)
};

// Reads a spectral CGATS file. The wavelengths are those its SPEC_nnn fields
// name (nnn in nanometres, or in thousandths of one above 10000, as SPEC_380
// and SPEC_380000 both mean 380 nm), in the columns where they stand; a
// SPECTRAL_START_NM, SPECTRAL_END_NM or SPECTRAL_BANDS that disagrees with
// them gives a warning, not a refusal. A file without SPEC_ fields is read by
// those keywords, its values the last SPECTRAL_BANDS columns. Throws
// std::runtime_error, naming the field where one is at fault, when the file
// cannot be read, its fields are out of order or lack values, or it has no
// spectral range.
SpectralTable loadSpectralTable(const std::string& path);

} // namespace spectra
