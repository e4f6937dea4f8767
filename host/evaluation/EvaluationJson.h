// The evaluations as one JSON object each, as `vantish eval --format json`
// prints them (docs/usage.md lists every member): what was evaluated and how,
// every reading's truth and both estimates, the summary and the summary per
// group of true chromaticity; for a held-out evaluation also each family's.
#pragma once

#include "host/evaluation/UnitEvaluation.h"

#include <nlohmann/json.hpp>

#include <string>

namespace host {

// `lights`: what the lights are ("the built-in test lights", the files given).
nlohmann::json evaluationJson(const EvaluatedUnit& unit, const EvaluationOptions& options,
                              const UnitEvaluationResult& evaluation, const std::string& lights);
nlohmann::json heldOutJson(const EvaluatedUnit& unit, const EvaluationOptions& options, const HeldOutResult& held);

} // namespace host
