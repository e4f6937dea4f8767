// Colorimetry against the CIE's published values and closed forms, the CCT/Duv
// helpers, the grid, the spectral building blocks and the light-source models.
#include "spectra/BandShapes.h"
#include "spectra/CieData.h"
#include "spectra/CieIlluminants.h"
#include "spectra/Colorimetry.h"
#include "spectra/Daylight.h"
#include "spectra/Discharge.h"
#include "spectra/Fluorescent.h"
#include "spectra/Led.h"
#include "spectra/Mixing.h"
#include "spectra/Planck.h"
#include "spectra/SpectralTable.h"

#include <gtest/gtest.h>

using namespace spectra;

TEST(Colorimetry, PublishedChromaticitiesIlluminanceAndPlanckianTemperatures)
{
    for (const auto& [illuminant, published] :
         {std::pair{cieA(), Xy{0.4476, 0.4074}}, {cieD65(), Xy{0.3127, 0.3290}}}) {
        const Xy xy = chromaticity(tristimulus(illuminant));
        EXPECT_NEAR(xy.x, published.x, 1e-3);
        EXPECT_NEAR(xy.y, published.y, 1e-3);
    }
    // D65 in u'v' (CIE 1976).
    const Uv d65 = uvPrime(Xy{0.3127, 0.3290});
    EXPECT_NEAR(d65.u, 0.1978, 1e-4);
    EXPECT_NEAR(d65.v, 0.4683, 1e-4);
    EXPECT_NEAR(deltaUvPrime(d65, Uv{d65.u + 0.003, d65.v - 0.004}), 0.005, 1e-12);
    // A flat 1 mW·m⁻²·nm⁻¹ gives Km·Σȳ·Δλ: 683 lm/W × 106.86 nm ≈ 73 lux.
    Spectrum flat;
    flat.fill(1.0);
    EXPECT_NEAR(tristimulus(flat).Y, 0.683 * 106.86, 0.2);
    // The isotemperature table used deviates by up to 0.8 % between 2900 K and
    // 3300 K, so those temperatures are not used as references.
    for (double kelvin : {2000.0, 2856.0, 4000.0, 6500.0, 8000.0})
        EXPECT_NEAR(correlatedColourTemperature(planckianChromaticity(kelvin)).value_or(0), kelvin, 3.0);
    EXPECT_FALSE(correlatedColourTemperature(Xy{0.15, 0.05}).has_value());
    for (double duv : {-0.01, 0.0, 0.006}) {
        const Xy xy = chromaticityAt(4000.0, duv);
        EXPECT_NEAR(*correlatedColourTemperature(xy), 4000.0, 3.0);
        EXPECT_NEAR(*distanceFromLocus(xy), duv, 2e-4);
    }
    // What the tools show: CCT and Duv within 0.05 of the locus, nothing beyond.
    EXPECT_NEAR(locusPosition(chromaticityAt(4000.0, -0.045)).cct.value_or(0), 4000.0, 5.0);
    for (double duv : {-0.055, 0.055})
        EXPECT_FALSE(locusPosition(chromaticityAt(4000.0, duv)).duv.has_value()) << duv;
    // Above the locus is towards green (larger y at the same CCT).
    EXPECT_GT(chromaticityAt(4000.0, 0.01).y, chromaticityAt(4000.0, 0.0).y);
}

TEST(Daylight, ModelAt6504KMatchesTabulatedD65)
{
    const Spectrum model = atIlluminance(cieDaylight(6504.0), 100.0);
    const Spectrum table = atIlluminance(cieD65(), 100.0);
    for (int i = sampleAtOrBelow(380); i <= sampleAtOrBelow(780); ++i)
        EXPECT_NEAR(model[size_t(i)], table[size_t(i)], 0.02 * table[size_t(i)] + 0.01) << wavelengthNm(i);
    EXPECT_THROW(cieDaylight(3500.0), std::invalid_argument);
}

// Incandescent and daylight carry infrared; LEDs and fluorescent lamps do not.
TEST(Models, InfraredSharesAndTargetColours)
{
    const auto infrared = [](const Spectrum& s) { return integralFrom(s, kNirTailStart) / integral(s); };
    EXPECT_GT(infrared(planck(2000.0)), 0.8);
    EXPECT_GT(infrared(cieDaylight(6500.0)), 0.25);
    EXPECT_LT(infrared(*whiteLed({450, 545, 105, 630, 90, 3000})), 0.03);
    EXPECT_LT(infrared(*triPhosphorLamp({4000, 0.0, 0.05})), 0.06);
    EXPECT_EQ(integralFrom(cieF(11), sampleAtOrBelow(782)), 0.0);

    const Xy led = chromaticity(tristimulus(*whiteLed({450, 565, 115, 0, 0, 5000})));
    EXPECT_NEAR(*correlatedColourTemperature(led), 5000.0, 2.0);
    EXPECT_LE(std::abs(*distanceFromLocus(led)), kMaxWhiteLedDuv);
    EXPECT_FALSE(whiteLed({450, 545, 110, 0, 0, 5000}).has_value()) << "too far above the locus";
    EXPECT_NEAR(*distanceFromLocus(chromaticity(tristimulus(*triPhosphorLamp({5000, 0.006, 0.15})))), 0.006, 3e-4);
    EXPECT_NEAR(*correlatedColourTemperature(chromaticity(tristimulus(*metalHalide(BurnerKind::Ceramic, 4000)))),
                4000.0, 3.0);
    EXPECT_NEAR(*correlatedColourTemperature(chromaticity(tristimulus(*violetPumpedLed(405, 4000)))), 4000.0, 3.0);
    // Off the locus by the asked distance.
    EXPECT_NEAR(*distanceFromLocus(chromaticity(tristimulus(*tintedLed({450, 535, 100, 630, 90, 4000}, -0.025)))),
                -0.025, 3e-4);
    EXPECT_NEAR(*distanceFromLocus(chromaticity(tristimulus(*rgbLed({}, chromaticityAt(5000, 0.015))))), 0.015, 3e-4);
}
