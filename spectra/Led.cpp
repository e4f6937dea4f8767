/*
 * Builds white, tinted, RGB and violet-pumped LED spectra. Each emitter is an asymmetric band, and
 * the mixing solver picks the weights that land the blend on a target chromaticity. The pump and
 * phosphor shapes are shared by whiteLed and tintedLed. Every function returns empty when the
 * solver finds no blend. violetPumpedLed runs several rounds because its fixed pump share depends
 * on the power the solve produces.
 */
#include "spectra/Led.h"

#include "spectra/BandShapes.h"
#include "spectra/Colorimetry.h"
#include "spectra/Mixing.h"

#include <cmath>
#include <stdexcept>

namespace spectra {

namespace {

Spectrum pump(double peakNm) { return band(peakNm, 9.0, 12.0); }

// The FWHM is split between the two sides: 115 nm gives a short side of 48.3 nm and a long side of
// 66.7 nm.
Spectrum phosphor(double peakNm, double fwhmNm) { return band(peakNm, 0.42 * fwhmNm, 0.58 * fwhmNm); }

} // namespace

std::optional<Spectrum> whiteLed(const WhiteLed& led)
{
    const Spectrum blue = pump(led.pumpNm);
    const Spectrum yellow = phosphor(led.phosphorPeakNm, led.phosphorFwhmNm);
    // Without red there are only two weights, so the solve can match the temperature but not the
    // distance from the locus; the Duv test then decides whether to keep the result.
    if (led.redPeakNm <= 0.0) {
        std::optional<Spectrum> white = blendToTemperature(yellow, blue, led.kelvin);
        // A failed blend leaves duv empty, so it is declined by the same test.
        const std::optional<double> duv = white ? distanceFromLocus(chromaticity(tristimulus(*white))) : std::nullopt;
        if (!duv || std::abs(*duv) > kMaxWhiteLedDuv)
            return std::nullopt;
        return white;
    }
    // The red band is symmetric: a 70 nm FWHM gives 35 nm on each side.
    const Spectrum red = band(led.redPeakNm, led.redFwhmNm / 2, led.redFwhmNm / 2);
    // Three weights can reach a point exactly, so the target is the locus point itself (Duv 0).
    return blendToChromaticity(Spectrum{}, {blue, yellow, red}, chromaticityAt(led.kelvin, 0.0));
}

std::optional<Spectrum> tintedLed(const WhiteLed& led, double duv)
{
    if (led.redPeakNm <= 0.0)
        throw std::invalid_argument("tintedLed: the LED needs a red component to be steered off the locus");
    const Spectrum red = band(led.redPeakNm, led.redFwhmNm / 2, led.redFwhmNm / 2);
    return blendToChromaticity(Spectrum{}, {pump(led.pumpNm), phosphor(led.phosphorPeakNm, led.phosphorFwhmNm), red},
                               chromaticityAt(led.kelvin, duv));
}

std::optional<Spectrum> rgbLed(const RgbLed& led, const Xy& target)
{
    const auto chip = [](const Chip& c) { return band(c.peakNm, c.shortHalfWidthNm, c.longHalfWidthNm); };
    return blendToChromaticity(Spectrum{}, {chip(led.blue), chip(led.green), chip(led.red)}, target);
}

std::optional<Spectrum> violetPumpedLed(double pumpNm, double kelvin)
{
    // The fixed violet term each round is 10 % of the previous result's integral: 0.10 × 3.0 = 0.3
    // in the first round. Four rounds run, with no convergence test.
    constexpr double kPumpShare = 0.10;
    const Spectrum violet = band(pumpNm, 8.0, 10.0);
    const std::array<Spectrum, 3> phosphors{band(455, 21, 29), band(530, 38, 52), band(630, 50, 50)};
    const Xy target = chromaticityAt(kelvin, 0.0);

    // The pump's share is of the final radiant power, which the solve decides:
    // start from a typical white (3 mW/m² per lux) and settle in a few rounds.
    double radiantPerLux = 3.0;
    std::optional<Spectrum> result;
    for (int round = 0; round < 4; ++round) {
        result = blendToChromaticity(scaled(violet, kPumpShare * radiantPerLux), phosphors, target);
        if (!result)
            return std::nullopt;
        radiantPerLux = integral(*result);
    }
    return result;
}

} // namespace spectra
