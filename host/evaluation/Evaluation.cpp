/*
 * Evaluates a sensor unit against lights and summarises the results. For each light,
 * `evaluateLights` computes the true chromaticity, CCT, Duv and group, synthesises one exact
 * reading, then makes `repeat` noisy copies. Each copy may get a similarity score, and `assess`
 * checks the plug-in and baseline estimates against the truth. A single random generator, seeded
 * once, feeds every copy in order, so the noise depends on the seed, the order of the lights and
 * the repeat count. `summarise` and `percentile` turn a result list, optionally one group, into
 * counts and error statistics.
 */
#include "host/evaluation/Evaluation.h"

#include "host/inputs/LightCoverage.h"

#include <algorithm>
#include <cmath>

namespace host {

namespace {

// No XYZ, or a non-positive (or NaN) X+Y+Z, leaves the estimate invalid. Such an estimate counts
// as missing in summaries and is left out of the distribution curves.
Estimate assess(const std::optional<spectra::Xyz>& xyz, const LightResult& truth)
{
    Estimate e;
    if (!xyz || !(xyz->X + xyz->Y + xyz->Z > 0))
        return e;
    e.valid = true;
    e.xy = spectra::chromaticity(*xyz);
    const spectra::LocusPosition onLocus = spectra::locusPosition(e.xy);
    e.cct = onLocus.cct;
    e.duv = onLocus.duv;
    e.deltaUv = spectra::deltaUvPrime(spectra::uvPrime(e.xy), spectra::uvPrime(truth.trueXy));
    // ΔCCT needs both the estimate and the truth near enough the locus to have a CCT.
    if (e.cct && truth.trueCct)
        e.deltaCct = *e.cct - *truth.trueCct;
    return e;
}

} // namespace

// E.g. 3000 K with Duv −0.004 is near white, 15000 K with Duv 0.01 is off-white, and 1800 K with
// Duv 0.003 is coloured, since it is near the locus but outside 2000–10000 K. A missing CCT or Duv
// makes a light coloured.
LightGroup classifyLight(const std::optional<double>& cct, const std::optional<double>& duv)
{
    if (!cct || !duv)
        return LightGroup::Coloured;
    const double distance = std::fabs(*duv);
    if (distance <= 0.006 && *cct >= 2000 && *cct <= 10000)
        return LightGroup::NearWhite;
    if (distance > 0.006 && distance <= 0.02)
        return LightGroup::OffWhite;
    return LightGroup::Coloured;
}

LightGroup classifyLight(const spectra::Spectrum& spectrum)
{
    const spectra::Xy xy = spectra::chromaticity(spectra::tristimulus(spectrum));
    const spectra::LocusPosition onLocus = spectra::locusPosition(xy);
    return classifyLight(onLocus.cct, onLocus.duv);
}

// Coloured and any value not named in the switch both fall through to "coloured".
const char* groupLabel(LightGroup group)
{
    switch (group) {
    case LightGroup::NearWhite:
        return "near white";
    case LightGroup::OffWhite:
        return "off-white";
    case LightGroup::Coloured:
        break;
    }
    return "coloured";
}

// The same grouping as `groupLabel`, with underscores instead of spaces in the keys.
const char* groupKey(LightGroup group)
{
    switch (group) {
    case LightGroup::NearWhite:
        return "near_white";
    case LightGroup::OffWhite:
        return "off_white";
    case LightGroup::Coloured:
        break;
    }
    return "coloured";
}

// With no group given, every result is counted.
size_t countExtrapolating(const std::vector<LightResult>& results, std::optional<LightGroup> group)
{
    return size_t(std::count_if(results.begin(), results.end(), [&](const LightResult& r) {
        return (!group || r.group == *group) && extrapolates(r.similarity);
    }));
}

// Interpolates linearly between the nearest ranks of the sorted copy; the caller's vector is
// untouched. For {1, 2, 3, 4}, p = 95 gives rank 2.85 and 3.85, and p = 50 gives 2.5. An empty
// input gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const double rank = std::clamp(p, 0.0, 100.0) / 100.0 * double(values.size() - 1);
    const size_t below = size_t(std::floor(rank));
    const size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (rank - double(below)) * (values[above] - values[below]);
}

namespace {

// Readings outside the group are skipped. Within the group, each reading counts toward either
// `count` or `missing`, never both. With no valid reading, the statistics are left as initialised.
ErrorSummary summariseWhere(const std::vector<LightResult>& results, Estimate LightResult::*which,
                            std::optional<LightGroup> group)
{
    ErrorSummary s;
    std::vector<double> errors;
    for (const LightResult& r : results) {
        if (group && r.group != *group)
            continue;
        if ((r.*which).valid)
            errors.push_back((r.*which).deltaUv);
        else
            ++s.missing;
    }
    s.count = errors.size();
    if (errors.empty())
        return s;
    s.median = percentile(errors, 50);
    s.p95 = percentile(errors, 95);
    s.max = *std::max_element(errors.begin(), errors.end());
    return s;
}

} // namespace

ErrorSummary summarise(const std::vector<LightResult>& results, Estimate LightResult::*which)
{
    return summariseWhere(results, which, std::nullopt);
}

ErrorSummary summarise(const std::vector<LightResult>& results, Estimate LightResult::*which, LightGroup group)
{
    return summariseWhere(results, which, group);
}

std::vector<LightResult> evaluateLights(const std::vector<spectra::Source>& lights, const UnitSpectra& unit,
                                        const EvaluationSettings& settings, const Estimator& plugIn,
                                        const Estimator& baseline, const std::function<void(size_t)>& progress)
{
    std::vector<LightResult> results;
    // Seeded once here rather than per light, so the readings of later lights depend on how many
    // draws earlier ones used.
    std::mt19937_64 rng(settings.noise.seed);
    size_t done = 0;
    for (const spectra::Source& light : lights) {
        LightResult truth;
        truth.name = light.name;
        truth.trueXy = spectra::chromaticity(spectra::tristimulus(light.spectrum));
        const spectra::LocusPosition onLocus = spectra::locusPosition(truth.trueXy);
        truth.trueCct = onLocus.cct;
        truth.trueDuv = onLocus.duv;
        truth.group = classifyLight(truth.trueCct, truth.trueDuv);
        // Coverage is computed only for a light whose spectrum starts later or ends sooner than
        // the catalogue's range; otherwise the field keeps its default.
        if (light.firstNm > spectra::kFirstNm || light.lastNm < spectra::kLastNm)
            truth.outsideSpectrum = responseOutsideSpectrum(unit, light);
        // Synthesised once per light and copied into each repeat, so noise is never added on top
        // of earlier noise.
        const SensorReading exact = synthesiseReading(unit, light.spectrum, settings.lux);
        // A repeat of 0 still gives one reading.
        for (unsigned k = 0; k < std::max(settings.noise.repeat, 1u); ++k) {
            LightResult r = truth;
            r.readingIndex = k;
            r.reading = exact;
            // Counting noise, when enabled, goes on before the relative noise.
            if (settings.noise.counting)
                addCountingNoise(r.reading, rng);
            addRelativeNoise(r.reading, settings.noise.relative, rng);
            // Similarity is taken on the noisy reading, the same one both estimators see.
            if (settings.similarity)
                r.similarity = settings.similarity(r.reading);
            r.plugIn = assess(plugIn(r.reading), r);
            r.baseline = assess(baseline(r.reading), r);
            results.push_back(std::move(r));
        }
        // Progress counts lights done, not readings.
        if (progress)
            progress(++done);
    }
    return results;
}

// Only the lux level is set; the noise and similarity settings keep their defaults.
std::vector<LightResult> evaluateLights(const std::vector<spectra::Source>& lights, const UnitSpectra& unit, double lux,
                                        const Estimator& plugIn, const Estimator& baseline,
                                        const std::function<void(size_t)>& progress)
{
    EvaluationSettings settings;
    settings.lux = lux;
    return evaluateLights(lights, unit, settings, plugIn, baseline, progress);
}

} // namespace host
