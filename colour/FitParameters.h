// The colour fit's settings as the unit's configuration and clients give them.
//
// Threads: `open` and calibration set them (the device's lambda switches the
// fit to its normalised form), clients change lambda on the host's thread, and
// the filter reads them once per event through settings(). Atomics.
#pragma once

#include "colour/ColourCalculation.h"

#include <atomic>
#include <cstdint>

struct FitParameters {
    std::atomic<float> weightExponent{FitSettings::kDefaultWeightExponent};
    std::atomic<float> weightOffset{FitSettings::kDefaultWeightOffset};
    std::atomic<uint8_t> lambdaConfigured{0}; // the device gave a lambda: normalised databases and fits
    std::atomic<float> lambda{0.0f};

    // A new open puts the weighting back to its defaults. Lambda and
    // lambdaConfigured are kept: a second open changes them only where the
    // device tree or the service gives a lambda (or calibration sets one).
    void resetForOpen()
    {
        weightExponent = FitSettings::kDefaultWeightExponent;
        weightOffset = FitSettings::kDefaultWeightOffset;
    }

    FitSettings settings() const
    {
        return {weightExponent.load(), weightOffset.load(), lambda.load(), lambdaConfigured.load() != 0};
    }
};
