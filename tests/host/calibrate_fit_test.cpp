// The correction fit against units whose true spectra are known: readings
// computed from the truth by hand (Σ E·S), not by the fit's own model code.
#include "host/calibrate/CalibrationStudy.h"
#include "host/calibrate/CorrectionFit.h"
#include "spectra/Catalogue.h"
#include "spectra/Colorimetry.h"
#include "spectra/SensorModel.h"
#include "tools/perturbed/PerturbedSensor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace cal {

const char* const kLamps[] = {"cie-a",   "cie-d65",       "led-440-570-115-4000K",
                              "cie-f11", "cie-f2",        "ledr-445-530-100-r615w80-2700K",
                              "cie-f7",  "daylight-5000K"};

std::vector<spectra::Spectrum> modelSensor(const char* file)
{
    return spectra::loadSensorModel(std::string(VANTISH_SOURCE_DIR) + "/data/sensors/" + file).channels;
}

// Noise-free readings of `truth` (scaled to a few thousand counts) under the first `count` lamps at 300 lux.
std::vector<calibrate::LightObservation> readings(const std::vector<spectra::Spectrum>& truth, size_t count)
{
    std::vector<calibrate::LightObservation> out;
    for (size_t i = 0; i < count; ++i) {
        calibrate::LightObservation o;
        o.name = kLamps[i];
        o.irradiance = spectra::atIlluminance(spectra::findSource(kLamps[i])->spectrum, 300.0);
        for (const spectra::Spectrum& s : truth) {
            double c = 0;
            for (size_t j = 0; j < s.size(); ++j)
                c += o.irradiance[j] * s[j] * 2.0 * 40.0;
            o.counts.push_back(c);
            o.sigma.push_back(std::sqrt(std::max(c, 1.0) / 5.0 + std::pow(0.002 * c, 2)));
        }
        out.push_back(o);
    }
    return out;
}

// Relative response of `a` against `b` to a light, channel by channel.
double worstResponseError(const std::vector<spectra::Spectrum>& a, const std::vector<spectra::Spectrum>& b,
                          double scaleA, const spectra::Spectrum& light)
{
    double worst = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        double ra = 0, rb = 0;
        for (size_t j = 0; j < light.size(); ++j) {
            ra += light[j] * a[k][j] * scaleA;
            rb += light[j] * b[k][j];
        }
        if (rb > 1e-9 * scaleA)
            worst = std::max(worst, std::abs(ra / rb - 1.0));
    }
    return worst;
}

TEST(CorrectionFit, RecoversAModelledPerturbationOfTheFiveChannelSensor)
{
    const auto prior = modelSensor("colour5.csv");
    perturbed::Spread spread;
    const perturbed::Perturbation p = perturbed::draw(prior.size(), spread, 7);
    const auto truth = perturbed::apply(prior, p);
    const auto lights = readings(truth, 8);

    const calibrate::FitResult fit = calibrate::fitCorrection(prior, lights);
    ASSERT_EQ(fit.residualAfter.size(), 8u);
    const auto corrected = calibrate::correctedSpectra(prior, fit.correction);
    // The corrected spectra, in counts, predict the truth (×80 counts) under
    // lights that are not among the calibration lights far better than the prior.
    for (const char* name : {"planck-4000K", "cie-f4", "led-440-560-130-6500K"}) {
        const spectra::Spectrum light = spectra::findSource(name)->spectrum;
        const double after = worstResponseError(corrected, truth, fit.countScale * 2.0 / 80.0, light);
        SCOPED_TRACE(name);
        EXPECT_LT(after, 0.01);
    }
    // The passbands' shifts come back to within half a nanometre on the
    // visible channels (the near-infrared channel's shape is flat enough to hide one).
    for (size_t k = 0; k + 1 < prior.size(); ++k)
        EXPECT_NEAR(fit.correction.shiftsNm[k], p.shiftsNm[k], 0.6) << "channel " << k;
    for (size_t i = 0; i < fit.residualAfter.size(); ++i)
        EXPECT_LT(fit.residualAfter[i], fit.residualBefore[i]);
}

TEST(CorrectionFit, PureGainsComeBackExactlyAndTheUnseenInfraredStaysAtThePrior)
{
    const auto prior = modelSensor("rgbc4.csv");
    std::vector<spectra::Spectrum> truth = prior;
    const double gains[] = {1.08, 0.93, 1.02, 0.97};
    for (size_t k = 0; k < truth.size(); ++k)
        for (double& v : truth[k])
            v *= gains[k];
    // Lights without near-infrared content only: fluorescent lamps and LEDs.
    std::vector<calibrate::LightObservation> lights;
    for (const auto& l : readings(truth, 8))
        if (l.name.rfind("cie-a", 0) != 0 && l.name.rfind("cie-d65", 0) != 0 && l.name.rfind("daylight", 0) != 0)
            lights.push_back(l);
    const calibrate::FitResult fit = calibrate::fitCorrection(prior, lights);
    // The ratios of the gains are what the readings fix (the common scale goes to A).
    for (size_t k = 1; k < truth.size(); ++k)
        EXPECT_NEAR(std::exp(fit.correction.logGains[k] - fit.correction.logGains[0]), gains[k] / gains[0], 0.003);
    bool nirFlagged = false;
    for (const auto& p : fit.parameters)
        if (p.name == "cover near infrared")
            nirFlagged = p.unconstrained;
    EXPECT_TRUE(nirFlagged);
    EXPECT_NEAR(fit.correction.nirLevel, 0.0, 0.05);
}

} // namespace cal

namespace cal {

// One simulated five-channel unit calibrated under five lamps, through the
// plug-in: the calibration must come near the true spectra and well beyond
// the nominal ones (the study's table over many units is
// scripts/calibration_study.sh).
TEST(CalibrationStudy, OneFiveChannelUnitComesNearTheOracle)
{
    calibrate::StudyOptions o;
    o.bundle = VANTISH_BUNDLE_DIR;
    o.units = 1;
    o.lamps = 5;
    const calibrate::StudyResult r = calibrate::runStudy(o);
    const double calibrated = calibrate::quantile(r.calibrated.deltaUv, 0.5);
    EXPECT_LT(calibrated, 1.5 * calibrate::quantile(r.oracle.deltaUv, 0.5));
    EXPECT_LT(3.0 * calibrated, calibrate::quantile(r.prior.deltaUv, 0.5));
    EXPECT_LT(calibrate::quantile(r.calibrated.lux, 0.5), 0.02);
    EXPECT_EQ(r.calibrated.missing, 0u);
}

} // namespace cal
