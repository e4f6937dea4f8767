// The per-event colour estimate: a locally weighted, ridge-regularised linear
// fit of X, Y, Z against the per-chip database. A pure function of the
// database it is given, the fit settings and the measurement; the caller
// takes both from their owners once per event.
#pragma once

#include "lightdb/SpectralDatabase.h"

// How the fit weighs and regularises, read once per call.
struct FitSettings {
    static constexpr float kDefaultWeightExponent = 2.0f;
    static constexpr float kDefaultWeightOffset = 0.00001f;

    float weightExponent = kDefaultWeightExponent; // p of the similarity weight 1 / (1 - cos + c)^p
    float weightOffset = kDefaultWeightOffset;     // c
    float lambda = 0.0f;                           // ridge parameter
    bool normalised = false;                       // database and measurement in unit-length, sigma-scaled form
};

// X, Y, Z (clamped at zero) of the measurement `channels` (channelCount values;
// scaled in place in normalised mode) into xyz[0..2]. False, with xyz
// untouched, when the database is empty or made for another channel count or
// an argument is missing; false, with the clamped result, when a guard fires or
// the fit fails. All-zero channels give zero colour and true.
bool colourCalculationDynamic(const SpectralDatabase& db, const FitSettings& settings, float* channels, float* xyz,
                              int channelCount);

// Puts a database into the form the fit reads in normalised mode: every
// sample's responses scaled to unit length, then every channel divided by its
// standard deviation over the samples (kept in channelStdDev; a channel that
// does not vary stays as it is). For a database nobody reads yet.
void normaliseDatabase(SpectralDatabase& db);
