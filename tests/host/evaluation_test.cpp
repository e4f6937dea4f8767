// Synthetic readings, the global-matrix baseline, the accuracy statistics and the λ recommendation.
#include "host/evaluation/Evaluation.h"
#include "host/evaluation/GlobalMatrixBaseline.h"
#include "host/evaluation/LambdaSweep.h"
#include "host/session/ReferenceSimilarity.h"
#include "spectra/Catalogue.h"
#include "spectra/CieData.h"
#include "spectra/TestLights.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A unit whose first three channels are the colour-matching functions: a
// linear map from its counts to XYZ exists, and the fit must find it.
host::UnitSpectra colorimetricUnit()
{
    const spectra::CieData& cie = spectra::cieData();
    host::UnitSpectra u;
    u.channels = {cie.xBar, cie.yBar, cie.zBar, spectra::sampled([](double nm) { return nm > 700 ? 1.0 : 0.0; })};
    u.luxCoefficients = {0.0, 0.02, 0.0, 0.0};
    return u;
}

TEST(SyntheticReading, CountsFollowTheLuxFormula)
{
    const host::UnitSpectra u = colorimetricUnit();
    const spectra::Spectrum& light = spectra::testLights().front().spectrum;
    const host::SensorReading r = host::synthesiseReading(u, spectra::scaled(light, 7.0), 250.0);
    EXPECT_NEAR(0.02 * r.channels.at(1), 250.0, 1e-9); // Σ w·c = lux, whatever the light's scale
    // Coefficients that give no lux: 30 counts per lux on the strongest channel.
    host::UnitSpectra dark = u;
    dark.luxCoefficients = {0, 0, 0, 0};
    const host::SensorReading f = host::synthesiseReading(dark, light, 10.0);
    EXPECT_NEAR(*std::max_element(f.channels.begin(), f.channels.end()), 300.0, 1e-9);
}

TEST(GlobalMatrixBaseline, RecoversAnExactLinearMapAndScalesToLuxFromEnoughSources)
{
    const host::UnitSpectra u = colorimetricUnit();
    const host::GlobalMatrixBaseline baseline(u, spectra::referenceSources(spectra::ReferenceSet::Default));
    // X, Y and Z of every light exactly: a transposed or misread solution misses them.
    for (const spectra::Source& light : spectra::testLights()) {
        const auto xyz = baseline.estimate(host::synthesiseReading(u, light.spectrum, 40.0));
        ASSERT_TRUE(xyz);
        const spectra::Xyz truth = spectra::tristimulus(spectra::atIlluminance(light.spectrum, 40.0));
        EXPECT_NEAR(xyz->X, truth.X, 1e-6) << light.name;
        EXPECT_NEAR(xyz->Y, 40.0, 1e-9) << light.name;
        EXPECT_NEAR(xyz->Z, truth.Z, 1e-6) << light.name;
    }
    EXPECT_FALSE(baseline.estimate(host::SensorReading{{0, 0, 0, 0}, 40.0}));
    // It needs more sources than channels.
    const auto sources = spectra::referenceSources(spectra::ReferenceSet::Default);
    EXPECT_THROW(host::GlobalMatrixBaseline(u, {sources.begin(), sources.begin() + 3}), std::runtime_error);
}

TEST(Evaluation, PercentilesInterpolateBetweenRanks)
{
    EXPECT_EQ(host::percentile({}, 50), 0.0);
    EXPECT_DOUBLE_EQ(host::percentile({4, 1, 3, 2}, 95), 3.85);
    EXPECT_EQ(host::percentile({4, 1, 3, 2}, 100), 4.0);
    EXPECT_EQ(host::percentile({7}, 95), 7.0);
}

TEST(Evaluation, ErrorsAreMeasuredFromTheSpectrumAndMissingColourCounted)
{
    const host::UnitSpectra u = colorimetricUnit();
    const std::vector<spectra::Source> lights(spectra::testLights().begin(), spectra::testLights().begin() + 4);
    // "Plug-in": exact for all but the second light, which it does not colour.
    size_t calls = 0;
    const host::Estimator exact = [&](const host::SensorReading& r) -> std::optional<spectra::Xyz> {
        if (calls++ == 1)
            return std::nullopt;
        return spectra::Xyz{r.channels[0], r.channels[1], r.channels[2]};
    };
    // "Baseline": always the equal-energy white.
    const host::Estimator white = [](const host::SensorReading& r) {
        return std::optional<spectra::Xyz>(spectra::Xyz{r.lux, r.lux, r.lux});
    };
    std::vector<size_t> progress;
    const auto results = host::evaluateLights(lights, u, 100.0, exact, white, [&](size_t n) { progress.push_back(n); });
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(progress, (std::vector<size_t>{1, 2, 3, 4}));
    EXPECT_FALSE(results[1].plugIn.valid);
    for (const auto& r : results) {
        EXPECT_NEAR(r.plugIn.valid ? r.plugIn.deltaUv : 0.0, 0.0, 1e-12);
        const double expected = spectra::deltaUvPrime(spectra::uvPrime({1.0 / 3, 1.0 / 3}), spectra::uvPrime(r.trueXy));
        EXPECT_NEAR(r.baseline.deltaUv, expected, 1e-12);
        ASSERT_TRUE(r.trueCct && r.baseline.deltaCct);
        EXPECT_NEAR(*r.baseline.deltaCct, *r.baseline.cct - *r.trueCct, 1e-9);
    }
    const host::ErrorSummary plugIn = host::summarise(results, &host::LightResult::plugIn);
    EXPECT_EQ(plugIn.count, 3u);
    EXPECT_EQ(plugIn.missing, 1u);
    EXPECT_EQ(host::summarise(results, &host::LightResult::baseline).count, 4u);
}

TEST(Evaluation, LightsAreGroupedByTheirTrueChromaticity)
{
    using G = host::LightGroup;
    // (CCT, Duv) of points placed on the isotemperature lines, and the group the bounds give them.
    const struct {
        double kelvin, duv;
        G group;
    } cases[] = {{6500, 0.0, G::NearWhite},   {2700, -0.0055, G::NearWhite}, {9500, 0.0055, G::NearWhite},
                 {4000, 0.0065, G::OffWhite}, {3000, -0.019, G::OffWhite},   {12000, 0.01, G::OffWhite},
                 {5000, 0.025, G::Coloured},  {1800, 0.0, G::Coloured},      {15000, 0.0, G::Coloured}};
    for (const auto& c : cases) {
        const spectra::Xy xy = spectra::chromaticityAt(c.kelvin, c.duv);
        EXPECT_EQ(host::classifyLight(spectra::correlatedColourTemperature(xy), spectra::distanceFromLocus(xy)),
                  c.group)
            << c.kelvin << " K, Duv " << c.duv;
    }
    EXPECT_EQ(host::classifyLight(std::nullopt, std::nullopt), G::Coloured);
}

TEST(Evaluation, SimilarityIsTheLargestCosineOverTheChannelsTheFitSees)
{
    const host::ReferenceSimilarity three({{2, 0, 0}, {1, 1, 0}, {0, 0, 0}}, 3);
    // Hand-computed: (1,2,0)·(1,1,0)/(√5·√2) = 3/√10; a negative count is read as 0.
    EXPECT_NEAR(*three.largestCosine({{1, 2, 0}, 0}), 3 / std::sqrt(10.0), 1e-12);
    EXPECT_NEAR(*three.largestCosine({{-4, 1, 0}, 0}), 1 / std::sqrt(2.0), 1e-12);
    EXPECT_FALSE(three.largestCosine({{0, 0, 0}, 0}));
    EXPECT_FALSE(three.largestCosine({{1, 2}, 0}));
    // A six-channel sensor's fit takes its last five channels; the clear channel 0 does not count.
    const host::ReferenceSimilarity six({{1, 0, 0, 0, 0}}, 6);
    EXPECT_NEAR(*six.largestCosine({{500, 3, 0, 0, 0, 4}, 0}), 0.6, 1e-12);
    EXPECT_FALSE(host::extrapolates(1.0 - host::kExtrapolationDistance / 2));
    EXPECT_TRUE(host::extrapolates(1.0 - host::kExtrapolationDistance * 2));
    EXPECT_THROW(host::ReferenceSimilarity({{1, 0}, {1}}, 2), std::invalid_argument);
}

TEST(SyntheticReading, CountingNoiseIsPoissonAroundTheCount)
{
    std::mt19937_64 rng(7);
    const int n = 20000;
    double sum = 0, squares = 0;
    for (int i = 0; i < n; ++i) {
        host::SensorReading r{{400.0, 0.0}, 1.0};
        host::addCountingNoise(r, rng);
        EXPECT_EQ(r.channels[1], 0.0);
        EXPECT_EQ(r.channels[0], std::round(r.channels[0]));
        sum += r.channels[0];
        squares += r.channels[0] * r.channels[0];
    }
    const double mean = sum / n, variance = squares / n - mean * mean;
    EXPECT_NEAR(mean, 400.0, 0.6);      // 4 standard errors of the mean (20 / √n)
    EXPECT_NEAR(variance, 400.0, 17.0); // 4 standard errors of the variance (400·√(2/n))
}

TEST(Evaluation, RepeatedNoisyReadingsAreSeededAndEachOneCounts)
{
    const host::UnitSpectra u = colorimetricUnit();
    const std::vector<spectra::Source> lights(spectra::testLights().begin(), spectra::testLights().begin() + 3);
    const host::Estimator exact = [](const host::SensorReading& r) {
        return std::optional<spectra::Xyz>(spectra::Xyz{r.channels[0], r.channels[1], r.channels[2]});
    };
    host::EvaluationSettings settings;
    settings.noise = {0.02, true, 4, 11};
    const auto a = host::evaluateLights(lights, u, settings, exact, exact);
    const auto b = host::evaluateLights(lights, u, settings, exact, exact);
    ASSERT_EQ(a.size(), 12u);
    EXPECT_EQ(a[5].name, lights[1].name);
    EXPECT_EQ(a[5].readingIndex, 1u);
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i].reading.channels, b[i].reading.channels);
    EXPECT_NE(a[4].reading.channels, a[5].reading.channels);
    EXPECT_EQ(host::summarise(a, &host::LightResult::plugIn).count, 12u);
    // Without noise every reading is the noise-free one.
    settings.noise = {};
    const auto exactResults = host::evaluateLights(lights, u, settings, exact, exact);
    EXPECT_EQ(exactResults[0].reading.channels, host::synthesiseReading(u, lights[0].spectrum, 100.0).channels);
}

} // namespace

// The λ recommended from hand-made rows: row 0 is the unit as configured.
TEST(LambdaSweep, RecommendsOnlyALambdaBetterOnAverageAndWorseInNoGroup)
{
    auto row = [](std::optional<double> lambda, double median, double p95, size_t count = 10) {
        host::LambdaRow r{lambda, {count, 0, median, p95, p95}, {}};
        for (host::ErrorSummary& g : r.groups)
            g = {count, 0, median, p95, p95};
        return r;
    };
    const host::LambdaRow configured = row(std::nullopt, 0.010, 0.040);
    // 10 % better everywhere; 30 % better but one group's p95 6 % worse; 1 % better only.
    host::LambdaRow lopsided = row(1e8, 0.007, 0.028);
    lopsided.groups[1].p95 = 0.040 * 1.06;
    EXPECT_EQ(host::recommendLambda({configured, row(1e6, 0.009, 0.036), lopsided, row(1e10, 0.0099, 0.0396)}), 1u);
    // Of two eligible rows the better; a row within the tolerance everywhere (5 % worse) stays eligible.
    host::LambdaRow slightlyWorse = row(1e2, 0.006, 0.024);
    slightlyWorse.groups[2].median = 0.010 * 1.05;
    EXPECT_EQ(host::recommendLambda({configured, row(1e6, 0.009, 0.036), slightlyWorse}), 2u);
    // Nothing better by 2 %, or better only by losing colour on some readings.
    EXPECT_EQ(host::recommendLambda({configured, row(1e6, 0.0099, 0.0395)}), std::nullopt);
    EXPECT_EQ(host::recommendLambda({configured, row(1e6, 0.001, 0.004, 9)}), std::nullopt);
    // A group without readings in row 0 does not count.
    host::LambdaRow sparse = configured;
    sparse.groups[2] = {};
    EXPECT_EQ(host::recommendLambda({sparse, row(1e6, 0.009, 0.036)}), 1u);
}
