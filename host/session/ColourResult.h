// The colour of one ALS event as the event system's clients receive it, after
// the plug-in's filter, with what follows from it: the level and X, Y, Z (from
// the event's colour fields, or from the driver's record when the sample asked
// for that), the colour space, whether the plug-in treated the sample as a
// light spike, the chromaticity, CCT and Duv, and how far the fit reached.
#pragma once

#include "formats/ALSSampleRecord.h"
#include "spectra/Colorimetry.h"

#include <IOKit/hid/IOHIDEvent.h>

#include <optional>

namespace host {

struct ColourResult {
    std::optional<size_t> sample; // the reading's number in the session; nothing for a copied event
    double lux = 0, X = 0, Y = 0, Z = 0;
    long colorSpace = 0;
    bool spike = false;

    bool hasColour = false; // X + Y + Z > 0: the chromaticity below is defined
    spectra::Xy xy;
    spectra::Uv uv;
    // Within 0.05 of the Planckian locus only (CIE 15's domain of a
    // correlated colour temperature); nothing without colour.
    std::optional<double> cct;
    std::optional<double> duv; // signed CIE 1960 uv distance, positive above the locus
    // The largest cos θ of the channels the fit saw to a reference source of
    // the unit's per-chip cache; nothing when that is not known.
    std::optional<double> similarity;

    // 1 − cos θ to the nearest reference source, where there is a colour and a similarity.
    std::optional<double> reach() const
    {
        return hasColour && similarity ? std::optional<double>(1.0 - *similarity) : std::nullopt;
    }
};

// Reads a filtered event; `input` is the record the driver sent with it.
// Leaves `sample` and `similarity` to the caller.
ColourResult readColourResult(IOHIDEventRef event, const ALSSampleRecord& input);

} // namespace host
