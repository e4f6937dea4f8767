// Accuracy of a colour estimate over a set of lights: for each light its true
// chromaticity and correlated colour temperature (CIE 1931 2°, from the
// spectrum), the group its true chromaticity puts it in, and for each
// estimator (the plug-in, the global-matrix baseline) the estimate from the
// same reading and its error Δu′v′ and ΔCCT. A light may be read several
// times with sensor noise; every reading is then one result.
#pragma once

#include "host/inputs/SyntheticReading.h"
#include "host/session/ReferenceSimilarity.h"
#include "spectra/Colorimetry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace host {

// The XYZ an estimator gives for a reading, or nothing when it gives no colour.
using Estimator = std::function<std::optional<spectra::Xyz>(const SensorReading&)>;

// How close a reading comes to the unit's reference sources (the largest
// cos θ between its channel vector and a source's), or nothing when it cannot
// be told (no per-chip database, a dark reading).
using SimilarityMeasure = std::function<std::optional<double>(const SensorReading&)>;

// Lights by their true chromaticity, not by how they were made.
enum class LightGroup {
    NearWhite, // |Duv| ≤ 0.006 and CCT 2000–10000 K
    OffWhite,  // 0.006 < |Duv| ≤ 0.02, with a CCT
    Coloured,  // everything else: no CCT, |Duv| > 0.02, or near the locus outside 2000–10000 K
};
inline constexpr LightGroup kLightGroups[] = {LightGroup::NearWhite, LightGroup::OffWhite, LightGroup::Coloured};

LightGroup classifyLight(const std::optional<double>& cct, const std::optional<double>& duv);
LightGroup classifyLight(const spectra::Spectrum& spectrum); // by its chromaticity (CIE 1931 2°)
const char* groupLabel(LightGroup group);                    // "near white", "off-white", "coloured"
const char* groupKey(LightGroup group);                      // "near_white", "off_white", "coloured"

struct Estimate {
    bool valid = false; // the estimator gave a colour
    spectra::Xy xy;
    std::optional<double> cct;
    std::optional<double> duv;      // signed CIE 1960 uv distance from the Planckian locus, where there is a CCT
    double deltaUv = 0.0;           // Δu′v′ from the true chromaticity
    std::optional<double> deltaCct; // estimated − true CCT, where both exist
};

struct LightResult {
    std::string name;
    spectra::Xy trueXy;
    std::optional<double> trueCct;
    std::optional<double> trueDuv;
    LightGroup group = LightGroup::Coloured;
    unsigned readingIndex = 0; // which of the light's readings (0 without repeats)
    SensorReading reading;
    std::optional<double> similarity; // largest cos θ to a reference source
    // For a light whose spectrum does not cover the whole grid: the share of
    // each channel's response beyond it (host/inputs/LightCoverage.h); empty otherwise.
    std::vector<double> outsideSpectrum;
    Estimate plugIn;
    Estimate baseline;
};

// Δu′v′ statistics over the lights an estimator gave a colour for.
// Percentiles interpolate linearly between the ranked errors.
struct ErrorSummary {
    size_t count = 0;   // lights with an estimate
    size_t missing = 0; // lights without one
    double median = 0.0;
    double p95 = 0.0;
    double max = 0.0;
};

// The p-th percentile (0–100) of `values` (any order); 0 for none.
double percentile(std::vector<double> values, double p);
ErrorSummary summarise(const std::vector<LightResult>& results, Estimate LightResult::*which);
// The same over the results of one group.
ErrorSummary summarise(const std::vector<LightResult>& results, Estimate LightResult::*which, LightGroup group);

size_t countExtrapolating(const std::vector<LightResult>& results, std::optional<LightGroup> group = {});

// Sensor noise on every reading: Poisson counting noise (the noise-free counts
// are the means), then relative noise count × (1 + σ·n), n standard normal.
struct NoiseSettings {
    double relative = 0.0; // σ
    bool counting = false;
    unsigned repeat = 1; // readings per light
    uint64_t seed = 1;
    bool any() const { return relative > 0 || counting; }
};

struct EvaluationSettings {
    double lux = 100.0;
    NoiseSettings noise;
    SimilarityMeasure similarity; // may be empty
};

// Evaluates every light: `repeat` readings at `lux` (noise-free without
// noise), both estimators on each. `progress` (may be empty) is called after
// each light with the number done.
std::vector<LightResult> evaluateLights(const std::vector<spectra::Source>& lights, const UnitSpectra& unit,
                                        const EvaluationSettings& settings, const Estimator& plugIn,
                                        const Estimator& baseline, const std::function<void(size_t)>& progress = {});
// One noise-free reading per light at `lux`.
std::vector<LightResult> evaluateLights(const std::vector<spectra::Source>& lights, const UnitSpectra& unit, double lux,
                                        const Estimator& plugIn, const Estimator& baseline,
                                        const std::function<void(size_t)>& progress = {});

} // namespace host
