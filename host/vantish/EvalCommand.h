// The evaluation behind `vantish eval` and `vantish demo`.
#pragma once

#include "host/evaluation/Evaluation.h"
#include "host/vantish/Commands.h"

#include <string>
#include <vector>

namespace vantish {

struct EvalOptions {
    std::string device;
    std::vector<std::string> spectra; // files or folders; empty: the built-in test lights
    std::string report;               // the HTML report to write; empty: none
    double lux = 100.0;
    std::vector<std::string> sets; // client properties set before the first reading
    std::string format = "text";   // text (table and summary) or json
    host::NoiseSettings noise;     // none, one reading per light by default
    std::string holdOut;           // a reference family or "all": the held-out evaluation; empty: none
    bool eachSource = false;       // with holdOut: each of the family's sources left out alone, not the family
    std::string baseline = "all";  // the sources the global matrix is fitted over: all, or white (the near-white ones)
    bool lambdaSweep = false;      // the lights evaluated over a range of client λ instead, and a λ recommended
};

// Prints the table and the summary, writes the report; with holdOut, the
// held-out evaluation (host::evaluateHeldOut) in its place. 0 when the lights
// were evaluated, 1 when the plug-in gave no colour for any of them, 2 when
// nothing could be evaluated.
int runEvaluation(const CommonOptions& common, const EvalOptions& options);

} // namespace vantish
