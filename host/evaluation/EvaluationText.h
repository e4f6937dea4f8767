// The evaluations as text, as `vantish eval` prints them: what was evaluated
// and how; the table of readings (the truth, both estimates with their Duv,
// Δu′v′ and ΔCCT, the group, 1 − cos θ to the nearest reference source); the
// summary and the summary per group of true chromaticity; for a held-out
// evaluation the summary per family held out in place of the table.
#pragma once

#include "host/evaluation/UnitEvaluation.h"

#include <cstdio>
#include <string>

namespace host {

// "Poisson counting noise and relative noise σ = 0.01", or "no noise".
std::string noiseText(const NoiseSettings& noise);

// What is evaluated, before the readings (`lightsName`: what the lights are).
void printEvaluationHeading(std::FILE* out, const EvaluatedUnit& unit, const EvaluationOptions& options,
                            const ReferenceFacts& reference, size_t lights, const std::string& lightsName);
// The table of readings and the summaries.
void printEvaluation(std::FILE* out, const EvaluationOptions& options, const UnitEvaluationResult& evaluation);
// What was held out, the summary per family, and the summaries.
void printHeldOut(std::FILE* out, const EvaluatedUnit& unit, const EvaluationOptions& options,
                  const HeldOutResult& held);

} // namespace host
