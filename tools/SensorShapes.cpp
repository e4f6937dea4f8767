/*
 * Evaluates the parametric channel model of SensorShapes.h and samples it into sensors. The
 * helpers quantumResponse and passband feed transmission, which build multiplies by the silicon
 * response and samples on the spectra grid for each channel before one common rescale.
 * modelSensors owns a static table of three shapes built on first use, and modelSensor searches
 * that table by file name, so references from either stay valid for the whole program.
 */
#include "tools/SensorShapes.h"

#include "spectra/Grid.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sensorshapes {

namespace {

// The λ/1000 factor is the linear rise of counts per photon; at nm equal to uvEdgeNm the first
// logistic is exactly 0.5, and likewise the second at siEdgeNm.
double quantumResponse(const Silicon& si, double nm)
{
    return nm / 1000.0 * logistic((nm - si.uvEdgeNm) / si.uvWidthNm) * logistic((si.siEdgeNm - nm) / si.siWidthNm);
}

double passband(const Passband& p, double nm)
{
    // The side of the peak picks the half width, so at nm = peak ± halfWidth r is ±1 and exp(−ln
    // 2) gives exactly half the peak transmission.
    const double halfWidth = nm < p.peakNm ? p.shortHalfWidthNm : p.longHalfWidthNm;
    const double r = (nm - p.peakNm) / halfWidth;
    return p.transmission * std::exp(-std::log(2.0) * r * r);
}

} // namespace

double logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

double transmission(const ChannelShape& c, double nm)
{
    double t = c.floor;
    for (const Passband& p : c.passbands)
        t += passband(p, nm);
    // Skipping a zero leak keeps a value-initialized Leak (width 0, as C6's clear channel has)
    // from producing 0/0 and a NaN that would spread through the sum.
    if (c.leak.level > 0.0)
        t += c.leak.level * logistic((nm - c.leak.onsetNm) / c.leak.widthNm);
    // Overlapping passbands plus leak and floor can exceed 1; the cap keeps the filter physical.
    return std::min(t, 1.0);
}

spectra::SensorModel build(const SensorShape& shape)
{
    spectra::SensorModel sensor;
    for (const ChannelShape& c : shape.channels) {
        sensor.channelNames.push_back(c.name);
        sensor.channels.push_back(
            spectra::sampled([&](double nm) { return quantumResponse(shape.silicon, nm) * transmission(c, nm); }));
    }
    // One factor for all channels keeps their ratios; only the most sensitive channel reaches 1.
    const double peak = sensor.peak();
    for (spectra::Spectrum& s : sensor.channels)
        s = spectra::scaled(s, 1.0 / peak);
    return sensor;
}

const std::vector<SensorShape>& modelSensors()
{
    // Fields in order: file, description, silicon {uvEdge, uvWidth, siEdge, siWidth}, then
    // channels {name, passbands {peak, short half width, long half width, transmission}, leak
    // {level, onset, width}, floor}.
    static const std::vector<SensorShape> all = {
        {"colour5.csv",
         "Model C5: five-channel colour sensor with interference filters (X-, Y-, Z-like, clear, near-infrared)",
         {365.0, 18.0, 1010.0, 32.0},
         {
             // The Z-like filter follows the short-wave lobe of the colour-matching functions.
             {"Z", {{448.0, 24.0, 30.0, 0.92}}, {0.05, 790.0, 25.0}, 0.004},
             {"Y", {{552.0, 42.0, 48.0, 0.90}}, {0.04, 800.0, 25.0}, 0.004},
             // X-like: the long-wave lobe and the small blue lobe of x̄.
             {"X", {{598.0, 32.0, 38.0, 0.90}, {445.0, 18.0, 22.0, 0.17}}, {0.06, 770.0, 22.0}, 0.004},
             // Clear: an IR-attenuating coating over the visible, leaking beyond it.
             {"C", {{560.0, 150.0, 120.0, 0.85}}, {0.12, 760.0, 30.0}, 0.01},
             // Near-infrared: a visible-blocking long-pass filter.
             {"IR", {}, {0.92, 770.0, 14.0}, 0.002},
         }},
        {"colour6.csv",
         "Model C6: six-channel colour sensor; channel 0 a broad clear channel that sees far into the infrared, "
         "five interference passbands from violet to red",
         {360.0, 18.0, 1015.0, 30.0},
         {
             {"C", {}, {}, 0.95},
             {"V", {{420.0, 15.0, 18.0, 0.85}}, {0.03, 810.0, 25.0}, 0.005},
             {"B", {{475.0, 18.0, 22.0, 0.88}}, {0.035, 800.0, 25.0}, 0.005},
             {"G", {{530.0, 22.0, 25.0, 0.90}}, {0.04, 795.0, 25.0}, 0.005},
             {"O", {{590.0, 22.0, 26.0, 0.90}}, {0.06, 780.0, 22.0}, 0.005},
             {"R", {{650.0, 22.0, 30.0, 0.92}}, {0.10, 750.0, 20.0}, 0.005},
         }},
        {"rgbc4.csv",
         "Model RGBC4: four-channel RGBC sensor with dye filters under a window that passes about half of the "
         "near infrared, where the dyes turn transparent; the clear channel has no dye",
         {370.0, 20.0, 1005.0, 35.0},
         {
             {"R", {{615.0, 25.0, 60.0, 0.88}}, {0.55, 700.0, 18.0}, 0.01},
             {"G", {{535.0, 38.0, 42.0, 0.80}}, {0.45, 790.0, 22.0}, 0.02},
             {"B", {{462.0, 30.0, 40.0, 0.82}}, {0.40, 810.0, 25.0}, 0.02},
             // No dye: everything the window passes, its near-infrared loss included.
             {"C", {{560.0, 300.0, 150.0, 0.96}}, {0.48, 780.0, 30.0}, 0.0},
         }},
    };
    return all;
}

const SensorShape& modelSensor(std::string_view file)
{
    // The first shape whose file matches exactly is returned.
    for (const SensorShape& s : modelSensors())
        if (s.file == file)
            return s;
    throw std::invalid_argument("no model sensor " + std::string(file));
}

} // namespace sensorshapes
