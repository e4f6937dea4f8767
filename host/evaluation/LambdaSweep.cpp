/*
 * Summarises the plug-in's error for each client λ and picks a row to recommend. lambdaRow turns
 * one evaluation's results into an overall summary and one summary per group. recommendLambda
 * compares each later row with row 0 through ratios of medians and p95s, and keeps only rows whose
 * ratios all stay within tolerance.
 */
#include "host/evaluation/LambdaSweep.h"

#include <cmath>

namespace host {

std::vector<double> sweptLambdas(bool normalised)
{
    std::vector<double> out;
    // The λ values are powers of ten: normalised runs exponents −6 to 2 (9 values), otherwise −4
    // to 12 (17 values).
    for (int e = normalised ? -6 : -4; e <= (normalised ? 2 : 12); ++e)
        out.push_back(std::pow(10.0, e));
    return out;
}

LambdaRow lambdaRow(std::optional<double> lambda, const std::vector<LightResult>& results)
{
    LambdaRow row{lambda, summarise(results, &LightResult::plugIn), {}};
    for (size_t g = 0; g < row.groups.size(); ++g)
        row.groups[g] = summarise(results, &LightResult::plugIn, kLightGroups[g]);
    return row;
}

namespace {

// Ratios of a row's medians and p95s to the reference row's, over the
// summaries both have readings in; nothing when a summary lost its readings.
std::optional<std::vector<double>> ratios(const LambdaRow& row, const LambdaRow& reference)
{
    std::vector<double> out;
    auto add = [&](const ErrorSummary& s, const ErrorSummary& r) {
        if (r.count == 0)
            return true;
        // A summary that row 0 has no readings in is skipped. A row with fewer estimates than row
        // 0 in any summary is rejected outright.
        if (s.count < r.count)
            return false; // the λ costs colour on some readings
        for (auto [v, w] : {std::pair{s.median, r.median}, std::pair{s.p95, r.p95}})
            out.push_back(w > 0.0 ? v / w : (v > 0.0 ? INFINITY : 1.0));
        return true;
    };
    if (!add(row.all, reference.all))
        return std::nullopt;
    for (size_t g = 0; g < row.groups.size(); ++g)
        if (!add(row.groups[g], reference.groups[g]))
            return std::nullopt;
    return out;
}

} // namespace

std::optional<size_t> recommendLambda(const std::vector<LambdaRow>& rows)
{
    std::optional<size_t> best;
    double bestMean = 0.0;
    // The loop starts at 1 because row 0 is the reference every other row is measured against.
    for (size_t i = 1; i < rows.size(); ++i) {
        const auto r = ratios(rows[i], rows[0]);
        if (!r || r->empty())
            continue;
        double sum = 0.0;
        bool eligible = true;
        for (double v : *r) {
            eligible = eligible && v <= 1.0 + kLambdaTolerance;
            sum += v;
        }
        const double mean = sum / double(r->size());
        // Ratios 0.95, 1.03, 0.97 and 0.93 have a mean of 0.97, at or below 0.98, and none is
        // above 1.05, so that row is eligible.
        if (eligible && mean <= 1.0 - kLambdaGain && (!best || mean < bestMean)) {
            best = i;
            bestMean = mean;
        }
    }
    return best;
}

} // namespace host
