// Surface reflectances and the light reflected off them.
#include "spectra/CieIlluminants.h"
#include "spectra/Colorimetry.h"
#include "spectra/Reflectance.h"

#include <gtest/gtest.h>

using namespace spectra;

namespace {

double at(const Spectrum& s, double nm) { return s[size_t(sampleAtOrBelow(nm))]; }

TEST(Reflectance, TestColourSamplesKeepTheirTableAndReachIntoTheInfrared)
{
    // CIE 13.3's table: sample 9 (strong red) reflects 0.190 at 600 nm, 0.837 at 820 nm, 0.836 at 825 and 830 nm.
    // The file leads each row with a SAMPLE_ID column: read from column 0, 600 nm would give 595 nm's 0.136.
    const Spectrum red = testColourSample(9);
    EXPECT_NEAR(at(red, 600), 0.190, 1e-12);
    EXPECT_NEAR(at(red, 1000), (0.837 + 0.836 + 0.836) / 3, 1e-12);
    // Sample 15 is tabulated from 380 to 780 nm only (0.13 … 0.61): its missing ends are not black.
    const Spectrum skin = testColourSample(15);
    EXPECT_NEAR(at(skin, 360), 0.13, 1e-12);
    EXPECT_NEAR(at(skin, 1100), 0.61, 1e-12);
    EXPECT_THROW(testColourSample(16), std::invalid_argument);
}

TEST(Reflectance, SmoothSurfacesPassWhereTheySayAndTurnToTheirPlateau)
{
    const Spectrum orange = smoothReflectance({PassKind::LongPass, 580, 0, 0.05, 0.80, 0.70});
    EXPECT_NEAR(at(orange, 580), (0.05 + 0.80) / 2, 1e-3);
    EXPECT_NEAR(at(orange, 420), 0.05, 1e-4);
    EXPECT_NEAR(at(orange, 1100), 0.70, 1e-6);
    const Spectrum green = smoothReflectance({PassKind::BandPass, 500, 600, 0.05, 0.80, 0.70});
    const Spectrum magenta = smoothReflectance({PassKind::BandStop, 500, 600, 0.05, 0.80, 0.70});
    EXPECT_NEAR(at(green, 550) + at(magenta, 550), 0.85, 1e-5);                   // complementary in the visible
    EXPECT_NEAR(at(bumpReflectance({550, 100, 0.1, 0.6, 0.5}), 600), 0.35, 1e-3); // half height at half width
    // Glazing that cuts the near infrared: halfway at its edge, clear in the visible, its floor far beyond.
    const Spectrum glazing = infraredCutTransmission({700, 15, 0.05});
    EXPECT_NEAR(at(glazing, 700), 0.525, 1e-12);
    EXPECT_NEAR(at(glazing, 550), 1.0, 1e-4);
    EXPECT_NEAR(at(glazing, 1000), 0.05, 1e-8);
}

} // namespace
