/*
 * Prints the evaluations as fixed-width text tables with fprintf. For a plain evaluation,
 * printEvaluationHeading comes first, then printEvaluation with the table of readings, the overall
 * summary and the summary per group. printHeldOut prints its own heading, then the table per
 * family, then the same two summaries. Header strings and row formats are aligned by hand, so a
 * change to one column needs the same change in both places. A missing number prints as "-" in its
 * place.
 */
#include "host/evaluation/EvaluationText.h"

#include <algorithm>

namespace host {

namespace {

void printUnit(std::FILE* out, const EvaluatedUnit& unit)
{
    // The " - " separator appears only when there is a summary, so an empty summary leaves just
    // the name.
    std::fprintf(out, "Unit       %s%s%s\n", unit.name.c_str(), unit.summary.empty() ? "" : " - ",
                 unit.summary.c_str());
    std::fprintf(out, "Spectra    %s\n", unit.spectra.c_str());
}

std::string cctText(const std::optional<double>& k, bool sign = false)
{
    if (!k)
        return "-";
    char text[32];
    // The value is rounded to whole kelvin: 4012.6 prints "4013". With sign, as used for ΔCCT,
    // -37.6 prints "-38" and 12.4 prints "+12".
    std::snprintf(text, sizeof text, sign ? "%+.0f" : "%.0f", *k);
    return text;
}

std::string duvText(const std::optional<double>& duv)
{
    if (!duv)
        return "-";
    char text[32];
    // The sign is always shown and four decimals are kept, so 0.0031 prints "+0.0031".
    std::snprintf(text, sizeof text, "%+.4f", *duv);
    return text;
}

void printEstimate(std::FILE* out, const Estimate& e)
{
    if (!e.valid) {
        // The padding gives 38 columns with the leading spaces, the same width as the five fields
        // of a valid estimate, so the columns that follow stay aligned.
        std::fprintf(out, "  %-36s", "no colour");
        return;
    }
    std::fprintf(out, "  %.4f %.4f %7s %.4f %7s", e.xy.x, e.xy.y, duvText(e.duv).c_str(), e.deltaUv,
                 cctText(e.deltaCct, true).c_str());
}

// 1 − cos θ of the reading's nearest reference source, and the flag.
std::string reachText(const std::optional<double>& similarity)
{
    if (!similarity)
        return "-";
    char text[48];
    // The text shows 1 − cos θ rather than cos θ, because similarities near 1 differ only in far
    // digits: 0.99985 prints "1.5e-04".
    std::snprintf(text, sizeof text, "%.1e%s", 1.0 - *similarity, extrapolates(similarity) ? " extrapolates" : "");
    return text;
}

std::string summaryCells(const ErrorSummary& s)
{
    // With no readings to summarise, three dashes fill the same 26 columns as the three numbers,
    // so the baseline's cells still line up.
    if (s.count == 0)
        return "-        -        -       ";
    char text[64];
    std::snprintf(text, sizeof text, "%.4f   %.4f   %.4f  ", s.median, s.p95, s.max);
    return text;
}

// The rest of a row of the group or family table, after its first columns.
void printSummaryRow(std::FILE* out, const std::vector<LightResult>& results, std::optional<LightGroup> group,
                     bool withSimilarity)
{
    // The lambda picks the per-group overload when a group is given. The family table passes
    // nullopt, so the same row then summarises all of the family's results.
    const auto summary = [&](Estimate LightResult::*which) {
        return group ? summarise(results, which, *group) : summarise(results, which);
    };
    const ErrorSummary p = summary(&LightResult::plugIn);
    std::fprintf(out, " %s       %s", summaryCells(p).c_str(), summaryCells(summary(&LightResult::baseline)).c_str());
    if (withSimilarity)
        std::fprintf(out, "   %zu", countExtrapolating(results, group));
    // Only the plug-in's missing colours are noted after the row.
    if (p.missing)
        std::fprintf(out, "   (%zu without colour)", p.missing);
    std::fprintf(out, "\n");
}

void printReadings(std::FILE* out, const std::vector<LightResult>& results, unsigned repeat)
{
    std::fprintf(out, "%-38s  %-28s  %-36s  %s\n", "", "true", "plug-in", "global matrix");
    std::fprintf(out,
                 "%-38s  x      y         CCT     Duv  x      y          Duv  Δu′v′    ΔCCT"
                 "  x      y          Duv  Δu′v′    ΔCCT  group       1−cos θ\n",
                 "light");
    for (const LightResult& r : results) {
        // With repeats, each reading gets its 1-based index appended, so the second reading of a
        // light shows " #2" after its name.
        const std::string name = repeat > 1 ? r.name + " #" + std::to_string(r.readingIndex + 1) : r.name;
        std::fprintf(out, "%-38s  %.4f %.4f %6s %7s", name.c_str(), r.trueXy.x, r.trueXy.y, cctText(r.trueCct).c_str(),
                     duvText(r.trueDuv).c_str());
        printEstimate(out, r.plugIn);
        printEstimate(out, r.baseline);
        std::fprintf(out, "  %-10s  %s\n", groupLabel(r.group), reachText(r.similarity).c_str());
    }
}

void printSummary(std::FILE* out, const ErrorSummary& plugIn, const ErrorSummary& baseline, size_t readings,
                  size_t lights, unsigned repeat)
{
    // With repeats, the header gives readings and lights separately, for example "30 readings (10
    // lights × 3)". Otherwise readings and lights are the same count.
    if (repeat > 1)
        std::fprintf(out, "\nSummary, Δu′v′ over %zu readings (%zu lights × %u)\n%-32s median   p95      max\n",
                     readings, lights, repeat, "");
    else
        std::fprintf(out, "\nSummary, Δu′v′ over %zu lights   median   p95      max\n", readings);
    for (const auto& [label, s] : {std::pair{"plug-in", plugIn}, std::pair{"global matrix", baseline}}) {
        std::fprintf(out, "  %-30s %.4f   %.4f   %.4f", label, s.median, s.p95, s.max);
        if (s.missing)
            std::fprintf(out, "   (%zu without colour)", s.missing);
        std::fprintf(out, "\n");
    }
}

// One line per group of true chromaticity, with the readings that extrapolate
// when the results carry their similarity, and the legend of the groups.
void printGroupSummary(std::FILE* out, const std::vector<LightResult>& results, bool withSimilarity)
{
    std::fprintf(out,
                 "\nBy true chromaticity    %-8s plug-in median p95      max        global matrix median p95    "
                 "  max%s\n",
                 "count", withSimilarity ? "      extrapolating" : "");
    for (LightGroup g : kLightGroups) {
        // Every reading of the group is counted, including readings without an estimate. With
        // repeats, this counts readings, not lights.
        const size_t count =
            size_t(std::count_if(results.begin(), results.end(), [&](const LightResult& r) { return r.group == g; }));
        std::fprintf(out, "  %-21s %-8zu", groupLabel(g), count);
        printSummaryRow(out, results, g, withSimilarity);
    }
    std::fprintf(out,
                 "Groups: near white |Duv| <= 0.006 and CCT 2000-10000 K; off-white 0.006 < |Duv| <= 0.02 (any CCT);\n"
                 "coloured the rest (|Duv| > 0.02, no CCT, or near the locus outside 2000-10000 K).\n");
    if (withSimilarity)
        std::fprintf(out, "Extrapolating: readings with 1 - cos θ to the nearest reference source above %g.\n",
                     kExtrapolationDistance);
}

void printFamilySummary(std::FILE* out, const std::vector<HeldOutFamily>& families, unsigned repeat,
                        bool withSimilarity)
{
    std::fprintf(out,
                 "Held-out family     lights  left  plug-in median p95      max        global matrix median "
                 "p95      max%s\n",
                 withSimilarity ? "      extrapolating" : "");
    for (const HeldOutFamily& f : families) {
        // The lights column divides results by the repeat clamped to 1, so 15 results at repeat 3
        // show 5. The left column is the count of reference sources kept for that family's runs.
        std::fprintf(out, "  %-17s %-7zu %-5zu", f.family.c_str(), f.results.size() / std::max(repeat, 1u), f.kept);
        printSummaryRow(out, f.results, std::nullopt, withSimilarity);
    }
}

} // namespace

std::string noiseText(const NoiseSettings& noise)
{
    std::string text;
    if (noise.counting)
        text = "Poisson counting noise";
    if (noise.relative > 0) {
        char relative[64];
        std::snprintf(relative, sizeof relative, "relative noise σ = %g", noise.relative);
        // When both kinds of noise are on, they are joined with " and ".
        text += (text.empty() ? "" : " and ") + std::string(relative);
    }
    return text.empty() ? "no noise" : text;
}

void printEvaluationHeading(std::FILE* out, const EvaluatedUnit& unit, const EvaluationOptions& options,
                            const ReferenceFacts& reference, size_t lights, const std::string& lightsName)
{
    printUnit(out, unit);
    // With a near-white baseline, the line also gives how many near-white sources the global
    // matrix was fitted over.
    if (options.baseline == BaselineSources::All)
        std::fprintf(out, "Reference  %s (%zu sources) for the plug-in and the global matrix\n", reference.file.c_str(),
                     reference.sources);
    else
        std::fprintf(out,
                     "Reference  %s (%zu sources) for the plug-in, its %zu near-white ones for the global matrix\n",
                     reference.file.c_str(), reference.sources, reference.baselineSources);
    std::fprintf(out, "Lights     %zu: %s, at %g lux\n", lights, lightsName.c_str(), options.lux);
    // The noise line is printed only when there is noise or more than one reading per light.
    if (options.noise.any() || options.noise.repeat > 1)
        std::fprintf(out, "Noise      %s, %u reading(s) per light, seed %llu\n", noiseText(options.noise).c_str(),
                     options.noise.repeat, static_cast<unsigned long long>(options.noise.seed));
    std::fprintf(out, "\n");
}

void printEvaluation(std::FILE* out, const EvaluationOptions& options, const UnitEvaluationResult& evaluation)
{
    const std::vector<LightResult>& results = evaluation.results;
    // The repeat is passed unclamped; printReadings and printSummary only test it for > 1, so a
    // repeat of 0 prints like a repeat of 1.
    printReadings(out, results, options.noise.repeat);
    printSummary(out, evaluation.plugIn, evaluation.baseline, results.size(), evaluation.lights, options.noise.repeat);
    printGroupSummary(out, results, evaluation.similarity);
}

void printHeldOut(std::FILE* out, const EvaluatedUnit& unit, const EvaluationOptions& options,
                  const HeldOutResult& held)
{
    const unsigned repeat = std::max(options.noise.repeat, 1u); // readings per light
    printUnit(out, unit);
    // The description depends on the mode: one source at a time, several families in turn, or a
    // single family.
    std::fprintf(out, "Reference  %s (%zu sources), %s\n", held.reference.file.c_str(), held.reference.sources,
                 held.eachSource            ? "each source left out in turn and evaluated as a light"
                 : held.families.size() > 1 ? "each family left out in turn; its sources are the lights"
                                            : "the family left out; its sources are the lights");
    if (options.baseline != BaselineSources::All)
        std::fprintf(out, "Baseline   the global matrix over the near-white sources of those left\n");
    std::fprintf(out, "Lights     at %g lux, %s, %u reading(s) per light, seed %llu\n\n", options.lux,
                 noiseText(options.noise).c_str(), options.noise.repeat,
                 static_cast<unsigned long long>(options.noise.seed));
    printFamilySummary(out, held.families, repeat, held.similarity);
    // The light count here is the readings divided by the clamped repeat.
    printSummary(out, held.plugIn, held.baseline, held.results.size(), held.results.size() / repeat,
                 options.noise.repeat);
    printGroupSummary(out, held.results, held.similarity);
}

} // namespace host
