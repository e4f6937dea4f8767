/*
 * Turns one evaluation into a single HTML page. `reportContext` gathers the page's wording from
 * either a plain evaluation or a held-out one. `writeAccuracyReport` then streams, in order: the
 * head with the inline style, a note on how the readings were made, the summary, the per-group
 * table, the per-family table for held-out runs only, the error-distribution SVG, two chromaticity
 * diagrams and the per-reading table. The group and family tables share `summaryTableHead` and
 * `summaryRowCells`, so their columns line up. Both must be given the same `similarity` flag, or
 * the optional extrapolation column will not match its header.
 */
#include "host/evaluation/AccuracyReport.h"

#include "host/evaluation/ChromaticityDiagram.h"
#include "host/evaluation/ErrorDistribution.h"
#include "host/evaluation/EvaluationText.h"
#include "host/evaluation/XmlEscape.h"
#include "host/inputs/LightCoverage.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace host {

namespace {

// Rounds to `decimals` places, e.g. fixed(0.01234, 4) gives "0.0123" and fixed(100, 0) gives
// "100".
std::string fixed(double v, int decimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// One digit after the point, e.g. 0.00025 gives "2.5e-04"; used for the 1 − cos θ values and their
// threshold.
std::string scientific(double v)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.1e", v);
    return text;
}

// An unknown CCT or Duv shows as an en dash. The signed forms add "+" only for values above zero:
// 0.0031 gives "+0.0031", while negatives keep the minus from `fixed` and zero gets no sign.
std::string cct(const std::optional<double>& k) { return k ? fixed(*k, 0) : "–"; }
std::string signedDuv(const std::optional<double>& duv) { return duv ? (*duv > 0 ? "+" : "") + fixed(*duv, 4) : "–"; }
std::string signedCct(const std::optional<double>& k) { return k ? (*k > 0 ? "+" : "") + fixed(*k, 0) : "–"; }

// The class selectors here (name, missing, extrapolates, partial, figures, note) are the class
// names the table and figure writers below emit, so renaming one side means renaming the other.
constexpr const char* kStyle = R"(
body { font-family: sans-serif; margin: 24px; color: #222222; }
h1 { font-size: 20px; }
h2 { font-size: 16px; margin-top: 28px; }
table { border-collapse: collapse; font-size: 13px; }
th, td { border: 1px solid #cccccc; padding: 3px 7px; text-align: right; }
th { background: #f0f0f0; }
td.name { text-align: left; font-family: monospace; }
td.missing { color: #999999; }
td.extrapolates { color: #b00020; }
span.partial { color: #b00020; font-size: smaller; }
.figures svg { margin: 8px 16px 8px 0; vertical-align: top; }
p.note { font-size: 13px; color: #555555; max-width: 60em; }
)";

// One row per estimator over all readings. The member pointer in `rows` picks the `plugIn` or
// `baseline` field, so both rows go through the same `summarise` call. The readings cell counts
// only readings with colour and adds the colourless ones in parentheses.
void summaryTable(std::ostream& out, const std::vector<LightResult>& results)
{
    out << "<table id=\"summary\">\n<tr><th>estimate</th><th>readings</th><th>median Δu′v′</th>"
           "<th>95th percentile</th><th>maximum</th></tr>\n";
    const std::pair<const char*, Estimate LightResult::*> rows[] = {{"plug-in", &LightResult::plugIn},
                                                                    {"global matrix", &LightResult::baseline}};
    for (const auto& [label, which] : rows) {
        const ErrorSummary s = summarise(results, which);
        out << "<tr><td class=\"name\">" << label << "</td><td>" << s.count;
        if (s.missing)
            out << " (" << s.missing << " without colour)";
        out << "</td><td>" << fixed(s.median, 4) << "</td><td>" << fixed(s.p95, 4) << "</td><td>" << fixed(s.max, 4)
            << "</td></tr>\n";
    }
    out << "</table>\n";
}

// Count, median, p95 and maximum of one estimator over one group.
void groupCells(std::ostream& out, const ErrorSummary& s)
{
    // With no valid reading, the three number cells collapse into one cell spanning three columns,
    // keeping the row as wide as the header. The cell says "no colour" when the group had readings
    // but none gave a colour, and shows a dash when the group had no readings at all.
    if (s.count == 0) {
        out << "<td class=\"missing\" colspan=\"3\">" << (s.missing ? "no colour" : "–") << "</td>";
        return;
    }
    out << "<td>" << fixed(s.median, 4) << "</td><td>" << fixed(s.p95, 4) << "</td><td>" << fixed(s.max, 4) << "</td>";
}

// A table of error summaries: `leading` (header cells spanning both header
// rows), then median, p95 and maximum of the plug-in and the global matrix,
// then, with the similarity known, a column headed `extrapolating`.
void summaryTableHead(std::ostream& out, const char* id, const char* leading, bool similarity,
                      const char* extrapolating)
{
    // Both estimator headings span three columns, one for each of median, 95th percentile and
    // maximum in the second header row.
    out << "<table id=\"" << id << "\">\n<tr>" << leading
        << "<th colspan=\"3\">plug-in Δu′v′</th><th colspan=\"3\">global matrix Δu′v′</th>";
    // The extrapolation heading spans both header rows, so the second row has exactly the six
    // statistic cells.
    if (similarity)
        out << "<th rowspan=\"2\">" << extrapolating << "</th>";
    out << "</tr>\n<tr><th>median</th><th>95th percentile</th><th>maximum</th><th>median</th>"
           "<th>95th percentile</th><th>maximum</th></tr>\n";
}

// The row's cells after its leading ones: both estimators' summaries and the
// readings that extrapolate.
void summaryRowCells(std::ostream& out, const ErrorSummary& plugIn, const ErrorSummary& baseline,
                     std::optional<size_t> extrapolating)
{
    groupCells(out, plugIn);
    groupCells(out, baseline);
    // Present only when the caller passed similarity; this has to agree with the flag given to
    // `summaryTableHead`.
    if (extrapolating)
        out << "<td>" << *extrapolating << "</td>";
    out << "</tr>\n";
}

// One row per entry of `kLightGroups`. The plug-in and baseline summaries are computed separately
// over the same group.
void groupTable(std::ostream& out, const std::vector<LightResult>& results, bool similarity)
{
    summaryTableHead(out, "groups", "<th rowspan=\"2\">true chromaticity</th><th rowspan=\"2\">readings</th>",
                     similarity, "extrapolating");
    for (LightGroup g : kLightGroups) {
        const ErrorSummary p = summarise(results, &LightResult::plugIn, g);
        // count + missing is every reading in the group, whether or not the plug-in gave it a
        // colour.
        out << "<tr><td class=\"name\">" << groupLabel(g) << "</td><td>" << p.count + p.missing << "</td>";
        summaryRowCells(out, p, summarise(results, &LightResult::baseline, g),
                        similarity ? std::optional<size_t>(countExtrapolating(results, g)) : std::nullopt);
    }
    // The thresholds stated here are the ones `classifyLight` applies (0.006 and 0.02 on |Duv|,
    // 2000–10000 K), so a change there needs the same change in this text.
    out << "</table>\n<p class=\"note\">Near white: |Duv| ≤ 0.006 and CCT 2000–10000 K; off-white: 0.006 &lt; "
           "|Duv| ≤ 0.02, at any CCT; coloured: the rest (|Duv| above 0.02, no CCT, or near the locus outside "
           "2000–10000 K). Groups follow the true chromaticity of each light.</p>\n";
}

// One row per family held out, summarising that family's own results.
void familyTable(std::ostream& out, const std::vector<HeldOutFamily>& families, unsigned repeat, bool similarity)
{
    summaryTableHead(out, "families",
                     "<th rowspan=\"2\">family held out</th><th rowspan=\"2\">sources</th>"
                     "<th rowspan=\"2\">sources kept</th>",
                     similarity, "extrapolating readings");
    for (const HeldOutFamily& f : families) {
        const ErrorSummary p = summarise(f.results, &LightResult::plugIn);
        out << "<tr><td class=\"name\">" << xmlEscape(f.family) << "</td><td>"
            << f.results.size() / std::max(repeat, 1u);
        // The missing count here is the plug-in's only; the baseline's colourless readings show in
        // its own cells.
        if (p.missing)
            out << " (" << p.missing << " readings without colour)";
        out << "</td><td>" << f.kept << "</td>";
        summaryRowCells(out, p, summarise(f.results, &LightResult::baseline),
                        similarity ? std::optional<size_t>(countExtrapolating(f.results)) : std::nullopt);
    }
    out << "</table>\n";
}

// Five cells matching the five headings under each estimator (x, y, Duv, Δu′v′, ΔCCT). An invalid
// estimate fills them with one cell spanning five columns.
void estimateCells(std::ostream& out, const Estimate& e)
{
    if (!e.valid) {
        out << "<td class=\"missing\" colspan=\"5\">no colour</td>";
        return;
    }
    out << "<td>" << fixed(e.xy.x, 4) << "</td><td>" << fixed(e.xy.y, 4) << "</td><td>" << signedDuv(e.duv)
        << "</td><td>" << fixed(e.deltaUv, 4) << "</td><td>" << signedCct(e.deltaCct) << "</td>";
}

// A mark after the name of a light whose spectrum leaves part of a channel's
// response uncovered, with the shares as its tooltip.
std::string partialSpectrumMark(const LightResult& r)
{
    // No shares, or a largest share below `kCoverageWarningShare`, gives no mark. Otherwise every
    // channel's share is listed as a percentage, e.g. a share of 0.0123 on channel 0 reads "c0
    // 1.23 %".
    const auto most = std::max_element(r.outsideSpectrum.begin(), r.outsideSpectrum.end());
    if (most == r.outsideSpectrum.end() || *most < kCoverageWarningShare)
        return "";
    std::string shares;
    for (size_t k = 0; k < r.outsideSpectrum.size(); ++k)
        shares += (k ? ", c" : "c") + std::to_string(k) + " " + fixed(100 * r.outsideSpectrum[k], 2) + " %";
    // The mark is markup appended after the escaped name, so it goes out unescaped.
    return " <span class=\"partial\" title=\"beyond the spectrum: " + shares + "\">(partial spectrum)</span>";
}

// The 1 − cos θ heading spans both header rows and appears only with similarity, as the per-row
// cell does.
void lightTable(std::ostream& out, const std::vector<LightResult>& results, unsigned repeat, bool similarity)
{
    out << "<table id=\"lights\">\n"
           "<tr><th rowspan=\"2\">light</th><th colspan=\"5\">true</th><th colspan=\"5\">plug-in</th>"
           "<th colspan=\"5\">global matrix</th>"
        << (similarity ? "<th rowspan=\"2\">1 − cos θ</th>" : "")
        << "</tr>\n"
           "<tr><th>x</th><th>y</th><th>CCT (K)</th><th>Duv</th><th>group</th>"
           "<th>x</th><th>y</th><th>Duv</th><th>Δu′v′</th><th>ΔCCT (K)</th>"
           "<th>x</th><th>y</th><th>Duv</th><th>Δu′v′</th><th>ΔCCT (K)</th></tr>\n";
    for (const LightResult& r : results) {
        std::string name = r.name;
        // With several readings per light, each name gets its 1-based reading number, e.g.
        // `readingIndex` 0 becomes "#1".
        if (repeat > 1)
            name += " #" + std::to_string(r.readingIndex + 1);
        out << "<tr><td class=\"name\">" << xmlEscape(name) << partialSpectrumMark(r) << "</td><td>"
            << fixed(r.trueXy.x, 4) << "</td><td>" << fixed(r.trueXy.y, 4) << "</td><td>" << cct(r.trueCct)
            << "</td><td>" << signedDuv(r.trueDuv) << "</td><td>" << groupLabel(r.group) << "</td>";
        estimateCells(out, r.plugIn);
        estimateCells(out, r.baseline);
        // The cell shows 1 − similarity, e.g. 0.99975 gives 2.5e-04. A missing similarity shows a
        // dash, and one that `extrapolates` is marked red and labelled.
        if (similarity) {
            if (!r.similarity)
                out << "<td class=\"missing\">–</td>";
            else if (extrapolates(r.similarity))
                out << "<td class=\"extrapolates\">" << scientific(1.0 - *r.similarity) << " extrapolates</td>";
            else
                out << "<td>" << scientific(1.0 - *r.similarity) << "</td>";
        }
        out << "</tr>\n";
    }
    out << "</table>\n";
}

} // namespace

// Context for a plain evaluation. When the baseline is not fitted over all sources, the reference
// text adds how many near-white sources it used. The braced return fills `ReportContext` in field
// order and leaves `heldOut` null, so no family section is written.
ReportContext reportContext(const EvaluatedUnit& unit, const EvaluationOptions& options,
                            const UnitEvaluationResult& evaluation, const std::string& lights)
{
    std::string reference = evaluation.reference.file;
    if (options.baseline != BaselineSources::All)
        reference += "; the global matrix over its " + std::to_string(evaluation.reference.baselineSources) +
                     " near-white sources";
    return {unit.name,
            unit.summary,
            unit.file,
            unit.spectra,
            reference,
            lights,
            options.lux,
            noiseText(options.noise),
            options.noise.repeat,
            evaluation.similarity};
}

// Context for a held-out evaluation. The reference text says what was left out of each fit. The
// lights text depends first on whether each source was held out alone, then on whether there were
// several families.
ReportContext reportContext(const EvaluatedUnit& unit, const EvaluationOptions& options, const HeldOutResult& held)
{
    const bool several = held.families.size() > 1;
    std::string reference = held.reference.file;
    reference += held.eachSource ? " without the light itself" : " without the light's own family";
    if (options.baseline != BaselineSources::All)
        reference += "; the global matrix over the near-white sources left";
    return {unit.name,
            unit.summary,
            unit.file,
            unit.spectra,
            reference,
            held.eachSource ? "the reference sources, each held out in turn"
            : several       ? "the reference sources, each family held out in turn"
                            : "the sources of the family held out",
            options.lux,
            noiseText(options.noise),
            options.noise.repeat,
            held.similarity,
            &held.families};
}

// `unit` is escaped once and used in both the title and the heading.
void writeAccuracyReport(std::ostream& out, const ReportContext& c, const std::vector<LightResult>& results)
{
    const std::string unit = xmlEscape(c.unitName);
    out << "<!DOCTYPE html>\n"
        << "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
        << "<title>Colour accuracy of " << unit << "</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n";
    out << "<h1>Colour accuracy of " << unit << "</h1>\n";
    if (!c.unitSummary.empty())
        out << "<p>" << xmlEscape(c.unitSummary) << "</p>\n";
    // Every free-text field is escaped before it goes into the page; the numbers come from `fixed`
    // and the repeat count.
    out << "<p class=\"note\">Device description " << xmlEscape(c.deviceFile) << ". Channel spectra from "
        << xmlEscape(c.spectraOrigin) << ". Lights: " << xmlEscape(c.lightsName) << ", each read "
        << (c.repeat > 1 ? std::to_string(c.repeat) + " times" : std::string("once")) << " at " << fixed(c.lux, 0)
        << " lux with " << xmlEscape(c.noise) << ". The plug-in's estimate went through the filter of the "
        << "loaded bundle; the global matrix is one least-squares channel-to-XYZ matrix fitted over the "
        << "reference sources of " << xmlEscape(c.referenceSet) << ", applied to the same readings. True values "
        << "are CIE 1931 2° colorimetry of the spectra; CCT from lcms2, given within 0.05 of the Planckian locus "
        << "(CIE 1960 uv) only.";
    // The sentence on 1 − cos θ and its threshold appears only when the results carry similarity.
    if (c.similarity)
        out << " 1 − cos θ is the angle's distance between the reading, as the plug-in's fit sees it, and the "
            << "nearest reference source of the unit's per-chip database; above " << scientific(kExtrapolationDistance)
            << " the estimate extrapolates.";
    out << "</p>\n";

    out << "<h2>Summary</h2>\n";
    summaryTable(out, results);
    out << "<h2>By true chromaticity</h2>\n";
    groupTable(out, results, c.similarity);
    // Only a context from the held-out `reportContext` has families to show.
    if (c.heldOut) {
        out << "<h2>By family held out</h2>\n";
        familyTable(out, *c.heldOut, c.repeat, c.similarity);
    }
    out << "<h2>Error distribution</h2>\n<div class=\"figures\">\n"
        << errorDistributionSvg(results, 520, "Cumulative distribution of Δu′v′") << "</div>\n";
    out << "<h2>CIE 1931 chromaticity</h2>\n<div class=\"figures\">\n";
    // Both diagrams get the same results; only the view differs, the whole diagram or one fitted
    // around these lights.
    out << chromaticityDiagramSvg(results, fullDiagramView(), 520, "CIE 1931 xy diagram");
    out << chromaticityDiagramSvg(results, closeUpView(results), 520, "Close-up of the lights");
    out << "</div>\n<h2>Lights</h2>\n";
    lightTable(out, results, c.repeat, c.similarity);
    out << "</body>\n</html>\n";
}

} // namespace host
