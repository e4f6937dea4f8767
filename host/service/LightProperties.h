// What the colour light service publishes of a reading: the properties of its
// bus interface, derived from a ColourResult so that none is ever NaN or
// infinite, and which of them a new reading changed.
//
// Pure values and functions: no threads, no bus.
#pragma once

#include "host/session/ColourResult.h"

#include <string>
#include <vector>

namespace host {

// Duv within which a CCT is published (CIE 15's domain of a correlated colour
// temperature).
inline constexpr double kLargestPublishedDuv = 0.05;

struct LightProperties {
    double lux = 0, X = 0, Y = 0, Z = 0;
    double x = 0, y = 0;     // chromaticity; 0, 0 without colour
    double cct = 0, duv = 0; // 0, 0 unless hasCct
    bool extrapolates = false;
    bool hasColour = false;
    bool hasCct = false;
    bool operator==(const LightProperties&) const = default;
};

// The properties of a result: a value that is not finite reads 0; without
// colour (no finite chromaticity) x and y are 0 and there is no CCT; a CCT is
// published only with a finite Duv of at most kLargestPublishedDuv in
// magnitude. Extrapolates: the fit reached beyond its reference sources
// (false when that is not known).
LightProperties lightProperties(const ColourResult& result);

// The interface's property names (Lux, X, Y, Z, Chromaticity, CCT, Duv,
// Extrapolates, HasColour, HasCCT), in that order.
const std::vector<std::string>& lightPropertyNames();
// The names of the properties whose values differ, in that order.
std::vector<std::string> changedProperties(const LightProperties& before, const LightProperties& after);

} // namespace host
