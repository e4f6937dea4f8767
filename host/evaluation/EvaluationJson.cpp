/*
 * Builds the JSON objects for a plain and a held-out evaluation from results and summaries already
 * computed. Both start from commonJson (unit, reference, baseline pool, noise, overall summary),
 * then add one row per reading through resultJson and one row per light group through groupsJson.
 * The held-out object also adds one row per family and tags each reading row with its family. A
 * value that is absent (no CCT, no estimate, no similarity) becomes JSON null rather than a
 * dropped key, so rows share their keys; outside_spectrum is the one key that appears only when it
 * has values.
 */
#include "host/evaluation/EvaluationJson.h"

#include <algorithm>

namespace host {

namespace {

using Json = nlohmann::json;

Json optionalJson(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

Json chromaticityJson(const spectra::Xy& xy, const std::optional<double>& cct, const std::optional<double>& duv)
{
    // u′v′ is derived from xy here, so each chromaticity carries both coordinate systems.
    const spectra::Uv uv = spectra::uvPrime(xy);
    return {{"x", xy.x},
            {"y", xy.y},
            {"u_prime", uv.u},
            {"v_prime", uv.v},
            {"cct", optionalJson(cct)},
            {"duv", optionalJson(duv)}};
}

Json estimateJson(const Estimate& e)
{
    // An estimate without a colour becomes null as a whole; its deltaUv defaults to 0.0 and would
    // otherwise read as a perfect estimate.
    if (!e.valid)
        return nullptr;
    Json j = chromaticityJson(e.xy, e.cct, e.duv);
    j["delta_uv"] = e.deltaUv;
    j["delta_cct"] = optionalJson(e.deltaCct);
    return j;
}

Json resultJson(const LightResult& r)
{
    // The reading number is 1-based, so readingIndex 0 prints as 1. extrapolating starts as null
    // so the key is present even when the similarity cannot be told.
    Json row = {{"light", r.name},
                {"reading", r.readingIndex + 1},
                {"channels", r.reading.channels},
                {"group", groupKey(r.group)},
                {"true", chromaticityJson(r.trueXy, r.trueCct, r.trueDuv)},
                {"plug_in", estimateJson(r.plugIn)},
                {"global_matrix", estimateJson(r.baseline)},
                {"similarity", optionalJson(r.similarity)},
                {"extrapolating", nullptr}};
    if (!r.outsideSpectrum.empty())
        row["outside_spectrum"] = r.outsideSpectrum; // the light's spectrum does not cover the grid
    // The flag is set only when there is a similarity; otherwise it stays null.
    if (r.similarity)
        row["extrapolating"] = extrapolates(r.similarity);
    return row;
}

Json summaryJson(const ErrorSummary& s)
{
    return {{"count", s.count}, {"missing", s.missing}, {"median", s.median}, {"p95", s.p95}, {"max", s.max}};
}

Json groupsJson(const std::vector<LightResult>& results, bool withSimilarity)
{
    Json groups = Json::array();
    for (LightGroup g : kLightGroups) {
        const ErrorSummary p = summarise(results, &LightResult::plugIn, g);
        // The group's size is taken from the plug-in summary, where each reading of the group
        // counts as either with an estimate or missing.
        Json j = {{"group", groupKey(g)},
                  {"count", p.count + p.missing},
                  {"plug_in", summaryJson(p)},
                  {"global_matrix", summaryJson(summarise(results, &LightResult::baseline, g))}};
        // The count is given only when the results carry their similarity; otherwise it is null.
        j["extrapolating"] = withSimilarity ? Json(countExtrapolating(results, g)) : nullptr;
        groups.push_back(j);
    }
    return groups;
}

// The members both evaluations share.
Json commonJson(const EvaluatedUnit& unit, const EvaluationOptions& options, const ReferenceFacts& reference,
                const ErrorSummary& plugIn, const ErrorSummary& baseline)
{
    const NoiseSettings& noise = options.noise;
    return {
        {"unit", {{"name", unit.name}, {"summary", unit.summary}, {"file", unit.file}}},
        {"spectra", unit.spectra},
        {"reference", {{"file", reference.file}, {"sources", reference.sources}}},
        {"baseline",
         {{"fitted_over", options.baseline == BaselineSources::All ? "all" : "near_white"},
          {"sources", reference.baselineSources}}},
        {"noise",
         {{"relative", noise.relative}, {"counting", noise.counting}, {"repeat", noise.repeat}, {"seed", noise.seed}}},
        {"extrapolation_distance", kExtrapolationDistance},
        {"summary", {{"plug_in", summaryJson(plugIn)}, {"global_matrix", summaryJson(baseline)}}}};
}

} // namespace

Json evaluationJson(const EvaluatedUnit& unit, const EvaluationOptions& options, const UnitEvaluationResult& evaluation,
                    const std::string& lights)
{
    Json out = commonJson(unit, options, evaluation.reference, evaluation.plugIn, evaluation.baseline);
    out["lights"] = {{"description", lights}, {"count", evaluation.lights}, {"lux", options.lux}};
    Json& rows = out["results"] = Json::array();
    for (const LightResult& r : evaluation.results)
        rows.push_back(resultJson(r));
    out["groups"] = groupsJson(evaluation.results, evaluation.similarity);
    return out;
}

Json heldOutJson(const EvaluatedUnit& unit, const EvaluationOptions& options, const HeldOutResult& held)
{
    // The repeat is clamped to at least 1 so that dividing a family's results by it gives its
    // light count (12 results at repeat 3 give 4 sources) and never divides by zero.
    const unsigned repeat = std::max(options.noise.repeat, 1u);
    Json out = commonJson(unit, options, held.reference, held.plugIn, held.baseline);
    out["each_source"] = held.eachSource;
    out["lux"] = options.lux;
    Json& rows = out["hold_out"] = Json::array();
    Json& lightRows = out["results"] = Json::array();
    for (const HeldOutFamily& f : held.families) {
        for (const LightResult& r : f.results) {
            lightRows.push_back(resultJson(r));
            // The families' results are flattened into one list, so each row records which family
            // it came from.
            lightRows.back()["family"] = f.family;
        }
        rows.push_back({{"family", f.family},
                        {"sources", f.results.size() / repeat},
                        {"reference_sources", f.kept},
                        {"plug_in", summaryJson(summarise(f.results, &LightResult::plugIn))},
                        {"global_matrix", summaryJson(summarise(f.results, &LightResult::baseline))},
                        {"extrapolating", f.similarity ? Json(countExtrapolating(f.results)) : nullptr}});
    }
    // The groups are summarised over held.results, every family's readings gathered together.
    out["groups"] = groupsJson(held.results, held.similarity);
    return out;
}

} // namespace host
