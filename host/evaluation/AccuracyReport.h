// The evaluation as one self-contained HTML file (well-formed XHTML, no
// external resources): two CIE 1931 xy diagrams as inline SVG (the whole
// diagram with the spectral locus and the Planckian locus from 1000 K to
// 25000 K, and a close-up around the lights), each light's true chromaticity
// joined by a line to the plug-in's estimate and the global-matrix
// baseline's estimate in another mark; then the summary, the summary per group
// of true chromaticity, the cumulative distribution of Δu′v′ of both
// estimators, and the table of readings (with Duv of the truth and both
// estimates, the group and how far each reading is from the reference sources);
// for a held-out evaluation also the summary per reference family held out.
#pragma once

#include "host/evaluation/UnitEvaluation.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace host {

struct ReportContext {
    std::string unitName;
    std::string unitSummary;
    std::string deviceFile;
    std::string spectraOrigin; // where the unit's channel spectra came from
    std::string referenceSet;  // the reference file the plug-in and the baseline use
    std::string lightsName;    // "the built-in test lights", or the files given
    double lux = 100.0;
    std::string noise = "no noise";                      // the noise on every reading
    unsigned repeat = 1;                                 // readings per light
    bool similarity = false;                             // results carry their similarity to the reference sources
    const std::vector<HeldOutFamily>* heldOut = nullptr; // the families held out, if the lights were those
};

// What the report says of an evaluation (`lights`: what the lights are), and
// of a held-out one (whose families it points to).
ReportContext reportContext(const EvaluatedUnit& unit, const EvaluationOptions& options,
                            const UnitEvaluationResult& evaluation, const std::string& lights);
ReportContext reportContext(const EvaluatedUnit& unit, const EvaluationOptions& options, const HeldOutResult& held);

void writeAccuracyReport(std::ostream& out, const ReportContext& context, const std::vector<LightResult>& results);

} // namespace host
