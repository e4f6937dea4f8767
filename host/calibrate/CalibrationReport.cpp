/*
 * Renders a unit's calibration as one XHTML page. calibrationReportHtml writes the head, the style
 * and a summary, embeds the drawing from spectraSvg, then adds tables of each light's spread and
 * residuals, the fitted parameters, the lux coefficients and any warnings. Both functions build
 * their text in a string stream and return it whole. Names and free text from the calibration go
 * through host::xmlEscape, and every number goes through num's printf formats. spectraSvg places
 * wavelength and relative value in a plot box whose margins are the shared constants below.
 */
#include "host/calibrate/CalibrationReport.h"

#include "host/evaluation/XmlEscape.h"

#include "spectra/Grid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace calibrate {

namespace {

// Margins in pixels around the plot box: the left one holds the y tick labels, the bottom one the
// x tick labels and the axis title, and the top one the heading line drawn at y=20.
constexpr double kLeft = 56, kRight = 16, kTop = 34, kBottom = 44;
// Channel colours, reused in a cycle: an eighth channel (k = 7) takes the first colour again.
const char* const kColours[] = {"#6a3fb5", "#1f5fbf", "#2e9e4a", "#d9661a", "#b3263a", "#5a5a5a", "#1a9ea0"};

// Formats one number into a 32-byte buffer. snprintf truncates longer output instead of
// overrunning it. The default format gives one decimal, so 12.345 becomes "12.3".
std::string num(double v, const char* format = "%.1f")
{
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// Inline stylesheet. The unconstrained class colours the parameter rows that the fit could not pin
// down.
constexpr const char* kStyle = "body{font-family:sans-serif;margin:2em;color:#222}"
                               "table{border-collapse:collapse;margin:1em 0}"
                               "td,th{border:1px solid #ccc;padding:2px 8px;text-align:right}"
                               "td:first-child,th:first-child{text-align:left}"
                               ".unconstrained{color:#b3263a}";

} // namespace

// One SVG drawn in the order it is read (about 60 lines): frame, axes, then a
// prior and a corrected curve per channel.
std::string spectraSvg(const std::vector<spectra::Spectrum>& prior, const std::vector<spectra::Spectrum>& corrected,
                       int widthPx)
{
    // The height is 0.55 of the width, rounded. At 760 px wide this gives 418 px, so the plot box
    // is 760−56−16 = 688 px wide and 418−34−44 = 340 px high.
    const double width = widthPx, height = std::round(widthPx * 0.55);
    const double plotW = width - kLeft - kRight, plotH = height - kTop - kBottom;
    // The vertical scale is the largest sample across both the prior and the corrected spectra, so
    // every curve fits inside the box.
    double peak = 0;
    for (const auto& s : prior)
        for (double v : s)
            peak = std::max(peak, v);
    for (const auto& s : corrected)
        for (double v : s)
            peak = std::max(peak, v);
    // When no sample is positive (empty or all-zero spectra), the peak stays 0 and is set to 1, so
    // py never divides by zero.
    if (!(peak > 0))
        peak = 1;
    // Maps a wavelength linearly to x, from the grid's first wavelength at the left edge to its
    // last at the right edge.
    const auto px = [&](double nm) {
        return kLeft + (nm - spectra::kFirstNm) / (spectra::kLastNm - spectra::kFirstNm) * plotW;
    };
    // Maps a value to y as its share of the peak, clamped to 0..1 and measured down from the top
    // edge, so a negative sample lies on the bottom edge.
    const auto py = [&](double v) { return kTop + (1.0 - std::clamp(v / peak, 0.0, 1.0)) * plotH; };

    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << widthPx << "\" height=\"" << num(height)
        << "\" viewBox=\"0 0 " << widthPx << " " << num(height) << "\" font-family=\"sans-serif\">\n"
        << "<title>Channel spectra: prior (dashed) and corrected (solid)</title>\n"
        << "<text x=\"" << num(kLeft) << "\" y=\"20\" font-size=\"13\">Channel spectra: prior (dashed) and corrected "
        << "(solid), relative to the largest sample</text>\n"
        << "<rect x=\"" << num(kLeft) << "\" y=\"" << num(kTop) << "\" width=\"" << num(plotW) << "\" height=\""
        << num(plotH) << "\" fill=\"#ffffff\" stroke=\"#444444\"/>\n<g font-size=\"11\" fill=\"#333333\">\n";
    // Vertical grid lines with labels every 100 nm, starting at the grid's first wavelength.
    for (double nm = spectra::kFirstNm; nm <= spectra::kLastNm; nm += 100) {
        const double x = px(nm);
        svg << "<line x1=\"" << num(x) << "\" y1=\"" << num(kTop) << "\" x2=\"" << num(x) << "\" y2=\""
            << num(kTop + plotH) << "\" stroke=\"#e4e4e4\"/><text x=\"" << num(x) << "\" y=\"" << num(kTop + plotH + 17)
            << "\" text-anchor=\"middle\">" << num(nm, "%.0f") << "</text>\n";
    }
    // Horizontal grid lines at 0, 0.2, … 1.0 of the peak, labelled with that share rather than
    // with the raw value.
    for (int tenth = 0; tenth <= 10; tenth += 2) {
        const double y = py(peak * tenth / 10.0);
        svg << "<line x1=\"" << num(kLeft) << "\" y1=\"" << num(y) << "\" x2=\"" << num(kLeft + plotW) << "\" y2=\""
            << num(y) << "\" stroke=\"#e4e4e4\"/><text x=\"" << num(kLeft - 6) << "\" y=\"" << num(y + 4)
            << "\" text-anchor=\"end\">" << num(tenth / 10.0) << "</text>\n";
    }
    svg << "<text x=\"" << num(kLeft + plotW / 2) << "\" y=\"" << num(height - 6)
        << "\" text-anchor=\"middle\">wavelength (nm)</text>\n</g>\n";
    // Each curve is one polyline through every grid sample. Its title child gives the channel name
    // as a tooltip.
    const auto curve = [&](const spectra::Spectrum& s, const std::string& colour, bool dashed,
                           const std::string& title) {
        std::string points;
        for (int i = 0; i < spectra::kSamples; ++i)
            points += (i ? " " : "") + num(px(spectra::wavelengthNm(i))) + "," + num(py(s[size_t(i)]));
        svg << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.4\""
            << (dashed ? " stroke-dasharray=\"5,3\"" : "") << " points=\"" << points << "\"><title>" << title
            << "</title></polyline>\n";
    };
    // Loops over the longer of the two lists, so a channel present in only one of them still gets
    // its curve and its legend entry. Legend names stack 15 px apart near the top right of the
    // box.
    for (size_t k = 0; k < std::max(prior.size(), corrected.size()); ++k) {
        const std::string colour = kColours[k % std::size(kColours)], name = "c" + std::to_string(k);
        if (k < prior.size())
            curve(prior[k], colour, true, name + " prior");
        if (k < corrected.size())
            curve(corrected[k], colour, false, name + " corrected");
        svg << "<text x=\"" << num(kLeft + plotW - 40) << "\" y=\"" << num(kTop + 16 + 15 * double(k))
            << "\" font-size=\"12\" fill=\"" << colour << "\">" << name << "</text>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

std::string calibrationReportHtml(const UnitCalibration& c, const std::string& unitName)
{
    std::ostringstream out;
    out << "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
        << "<meta charset=\"utf-8\"/>\n<title>Calibration of " << host::xmlEscape(unitName) << "</title>\n<style>"
        << kStyle << "</style>\n</head>\n<body>\n<h1>Calibration of " << host::xmlEscape(unitName)
        << "</h1>\n<p>Prior: " << host::xmlEscape(c.priorOrigin) << ". Regularisation strength "
        << num(c.fit.strength, "%g") << " (chosen by leaving each light out).</p>\n";
    out << spectraSvg(c.prior, c.corrected, 760);

    out << "<h2>Lights</h2>\n<table id=\"lights\">\n<tr><th>light</th><th>readings</th><th>spread %</th>"
        << "<th>residual before %</th><th>residual after %</th></tr>\n";
    for (size_t i = 0; i < c.readings.lights.size(); ++i) {
        const CalibrationLight& l = c.readings.lights[i];
        // A light's spread is the largest ratio of a channel's reading spread to its mean count.
        // Channels without a positive count are skipped, so all-zero counts report 0.
        double spread = 0;
        for (size_t k = 0; k < l.spread.size(); ++k)
            if (l.observation.counts[k] > 0)
                spread = std::max(spread, l.spread[k] / l.observation.counts[k]);
        // When a residual list is shorter than the list of lights, the missing entries are NaN and
        // print as such.
        const double before = i < c.fit.residualBefore.size() ? c.fit.residualBefore[i] : NAN;
        const double after = i < c.fit.residualAfter.size() ? c.fit.residualAfter[i] : NAN;
        out << "<tr><td>" << host::xmlEscape(l.observation.name) << "</td><td>" << l.readings << "</td><td>"
            << num(100 * spread, "%.3f") << "</td><td>" << num(100 * before, "%.3f") << "</td><td>"
            << num(100 * after, "%.3f") << "</td></tr>\n";
    }
    out << "</table>\n<p>Spread: the largest relative standard deviation of a channel's readings. Residual: "
        << "|model − reading| / |reading| over the channels, with the prior and with the correction.</p>\n";

    out << "<h2>Parameters</h2>\n<table id=\"parameters\">\n<tr><th>parameter</th><th>value</th>"
        << "<th>uncertainty</th><th></th></tr>\n";
    for (const ParameterEstimate& p : c.fit.parameters)
        out << "<tr" << (p.unconstrained ? " class=\"unconstrained\"" : "") << "><td>" << host::xmlEscape(p.name)
            << "</td><td>" << num(p.value, "%.5f") << "</td><td>" << num(p.uncertainty, "%.5f") << "</td><td>"
            << (p.unconstrained ? "not constrained" : "") << "</td></tr>\n";
    // When no light had a known level, the fit is not absolute and the coefficients listed are the
    // record's own.
    out << "</table>\n<p>Lux coefficients (lux per count)" << (c.fit.absolute ? "" : ", kept from the record") << ":";
    for (double w : c.luxCoefficients)
        out << " " << num(w, "%.6g");
    out << "</p>\n";
    // The warnings section appears only when there is at least one warning.
    if (!c.warnings.empty()) {
        out << "<h2>Warnings</h2>\n<ul>\n";
        for (const std::string& w : c.warnings)
            out << "<li>" << host::xmlEscape(w) << "</li>\n";
        out << "</ul>\n";
    }
    out << "</body>\n</html>\n";
    return out.str();
}

} // namespace calibrate
