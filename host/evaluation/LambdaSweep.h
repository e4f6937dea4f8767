// A unit's colour error over a range of client λ (the "ColorAlgoLambda" a
// client may set), and the λ to recommend for it. Each row is one
// evaluation of the same lights; row 0 is the unit as configured, without a
// client λ.
#pragma once

#include "host/evaluation/Evaluation.h"

#include <array>
#include <optional>
#include <vector>

namespace host {

struct LambdaRow {
    std::optional<double> lambda; // the client λ; none for the unit as configured
    ErrorSummary all;
    std::array<ErrorSummary, 3> groups; // in the order of kLightGroups
};

// The client λ swept: in decades over the range where the fit's raw weights
// (up to about 10¹⁰) meet it, 10⁻⁴ to 10¹²; for a unit whose fit runs
// normalised (weights at most 1) 10⁻⁶ to 10².
std::vector<double> sweptLambdas(bool normalised);

// The row summarised from an evaluation's results.
LambdaRow lambdaRow(std::optional<double> lambda, const std::vector<LightResult>& results);

// The row to recommend, or nothing to leave the unit as configured. A row is
// eligible when in every group that has readings (and overall) neither its
// median nor its p95 is more than kLambdaTolerance worse than row 0's; among
// those the one with the lowest mean ratio to row 0 over every group's
// median and p95, when that mean is at least kLambdaGain below 1.
inline constexpr double kLambdaTolerance = 0.05;
inline constexpr double kLambdaGain = 0.02;
std::optional<size_t> recommendLambda(const std::vector<LambdaRow>& rows);

} // namespace host
