/*
 * Draws the cumulative Δu′v′ distribution of both estimators as a standalone SVG string.
 * `errorDecades` fixes the logarithmic x range from the valid errors of both estimators, so the
 * two curves share one axis. `errorDistributionSvg` draws the frame and the decade and quartile
 * grid lines, then one step curve per estimator, each from `sortedErrors`.
 */
#include "host/evaluation/ErrorDistribution.h"

#include "host/evaluation/XmlEscape.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace host {

namespace {

// Margins in pixels around the plot area, leaving room for the title, axis labels and tick text.
constexpr double kLeft = 56, kRight = 16, kTop = 34, kBottom = 44;
constexpr double kSmallestDecade = -6;

std::string num(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// Only valid estimates contribute, in ascending order, as the step curve needs.
std::vector<double> sortedErrors(const std::vector<LightResult>& results, Estimate LightResult::*which)
{
    std::vector<double> errors;
    for (const LightResult& r : results)
        if ((r.*which).valid)
            errors.push_back((r.*which).deltaUv);
    std::sort(errors.begin(), errors.end());
    return errors;
}

} // namespace

// E.g. a smallest positive error of 0.00032 (log10 −3.49, floor −4) and a largest of 0.021 (log10
// −1.68, ceil −1) give decades −4 to −1. If all errors are 0.01, high would equal low (−2), so it
// is raised to −1.
std::pair<int, int> errorDecades(const std::vector<LightResult>& results)
{
    double smallest = 0, largest = 0;
    for (Estimate LightResult::*which : {&LightResult::plugIn, &LightResult::baseline})
        for (double e : sortedErrors(results, which)) {
            if (e > 0 && (smallest == 0 || e < smallest))
                smallest = e;
            largest = std::max(largest, e);
        }
    // With no positive error, including an empty result set, the axis defaults to 1e-4 through
    // 1e-1.
    if (!(largest > 0))
        return {-4, -1};
    const int low = int(std::max(kSmallestDecade, std::floor(std::log10(smallest))));
    const int high = std::max(low + 1, int(std::ceil(std::log10(largest))));
    return {low, high};
}

std::string errorDistributionSvg(const std::vector<LightResult>& results, int widthPx, const std::string& title)
{
    const std::pair<int, int> decades = errorDecades(results);
    const int low = decades.first, high = decades.second; // named, so the lambdas below can capture them
    // Height is 0.62 of the width, e.g. 520 px gives 322, a plot area 448 wide and 244 high.
    const double width = widthPx, height = std::round(widthPx * 0.62);
    const double plotW = width - kLeft - kRight, plotH = height - kTop - kBottom;
    // Errors outside the decades are clamped to the edges, and zero errors sit on the left edge.
    // `high` always exceeds `low`, so the division is defined. With decades −4 to −1, an error of
    // 1e-3 lands a third of the way across.
    const auto px = [&](double error) {
        const double decade = error > 0 ? std::clamp(std::log10(error), double(low), double(high)) : double(low);
        return kLeft + (decade - low) / (high - low) * plotW;
    };
    // A share of 0 maps to the bottom of the plot and 1 to the top.
    const auto py = [&](double share) { return kTop + (1.0 - share) * plotH; };

    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << widthPx << "\" height=\"" << num(height)
        << "\" viewBox=\"0 0 " << widthPx << " " << num(height) << "\" font-family=\"sans-serif\">\n";
    svg << "<title>" << xmlEscape(title) << "</title>\n";
    svg << "<text x=\"" << num(kLeft) << "\" y=\"20\" font-size=\"13\">" << xmlEscape(title) << "</text>\n";
    svg << "<rect x=\"" << num(kLeft) << "\" y=\"" << num(kTop) << "\" width=\"" << num(plotW) << "\" height=\""
        << num(plotH) << "\" fill=\"#ffffff\" stroke=\"#444444\"/>\n<g font-size=\"11\" fill=\"#333333\">\n";
    for (int d = low; d <= high; ++d) {
        const double x = px(std::pow(10.0, d));
        svg << "<line x1=\"" << num(x) << "\" y1=\"" << num(kTop) << "\" x2=\"" << num(x) << "\" y2=\""
            << num(kTop + plotH) << "\" stroke=\"#e4e4e4\"/><text x=\"" << num(x) << "\" y=\"" << num(kTop + plotH + 17)
            << "\" text-anchor=\"middle\">1e" << d << "</text>\n";
    }
    for (int pct = 0; pct <= 100; pct += 25) {
        const double y = py(pct / 100.0);
        svg << "<line x1=\"" << num(kLeft) << "\" y1=\"" << num(y) << "\" x2=\"" << num(kLeft + plotW) << "\" y2=\""
            << num(y) << "\" stroke=\"#e4e4e4\"/><text x=\"" << num(kLeft - 6) << "\" y=\"" << num(y + 4)
            << "\" text-anchor=\"end\">" << pct << " %</text>\n";
    }
    svg << "<text x=\"" << num(kLeft + plotW / 2) << "\" y=\"" << num(height - 6)
        << "\" text-anchor=\"middle\">Δu′v′ (logarithmic)</text>\n</g>\n";

    const std::pair<const char*, Estimate LightResult::*> curves[] = {{"plug-in", &LightResult::plugIn},
                                                                      {"global matrix", &LightResult::baseline}};
    const char* colours[] = {"#1f5fbf", "#d9661a"};
    for (size_t c = 0; c < 2; ++c) {
        const std::vector<double> errors = sortedErrors(results, curves[c].second);
        if (errors.empty())
            continue;
        // A step up by 1/n at each error: the share of readings at or below it.
        const double n = double(results.size());
        // The curve starts at the first error on the zero line, then rises vertically at each
        // error's x.
        std::string points = num(px(errors.front())) + "," + num(py(0));
        for (size_t i = 0; i < errors.size(); ++i) {
            const double x = px(errors[i]);
            points += " " + num(x) + "," + num(py(double(i) / n)) + " " + num(x) + "," + num(py(double(i + 1) / n));
        }
        // A final flat segment carries the last share to the right edge.
        points += " " + num(kLeft + plotW) + "," + num(py(double(errors.size()) / n));
        svg << "<polyline fill=\"none\" stroke=\"" << colours[c] << "\" stroke-width=\"1.6\" points=\"" << points
            << "\"><title>" << curves[c].first << "</title></polyline>\n";
        svg << "<text x=\"" << num(kLeft + 8) << "\" y=\"" << num(kTop + 16 + 15 * double(c))
            << "\" font-size=\"12\" fill=\"" << colours[c] << "\">" << curves[c].first << "</text>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

} // namespace host
