// The per-event colour estimate against an independent double-precision
// reference, its guards, and the lines it logs; and the matrix helpers it uses.
#include "SolverReference.h"
#include "colour/ColourCalculation.h"
#include "colour/MatrixUtilities.h"
#include "colour/Normalisation.h"
#include "colour/SimdLevel.h"
#include "colour/Solvers.h"
#include "common/SyntheticDatabase.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

using namespace colourtest;

namespace {

using XYZ = std::array<float, 3>;

// The calculation written out in double precision with Eigen: each sample's
// weight 1 / (1 - cos(sample, x) + offset)^2, in float as the calculation keeps
// them, with the sample in the measurement's scale (times its channel's
// deviation, where it has one, in normalised mode); `largestWeight` gets the
// largest weight.
Eigen::Vector3d reference(const SpectralDatabase& db, std::vector<float> measured, bool normalised, double lambda,
                          float* largestWeight = nullptr)
{
    Problem p;
    p.N = int(db.dbSampleCount);
    p.M = int(db.dbChannelCount);
    p.R = db.dbChannelResponses;
    p.T = db.dbXYZ;
    Eigen::VectorXd x = Eigen::Map<const Eigen::VectorXf>(measured.data(), p.M).cast<double>(), deviation(p.M);
    for (int j = 0; j < p.M; ++j)
        deviation(j) = normalised && db.channelStdDev[j] != 0.0f ? db.channelStdDev[j] : 1.0;
    if (normalised)
        x.normalize();
    const Eigen::MatrixXd scaled = deviation.asDiagonal() * responses(p);
    for (int i = 0; i < p.N; ++i)
        p.w.push_back(float(
            1.0 / std::pow(1.0 - scaled.col(i).dot(x) / (scaled.col(i).norm() * x.norm()) + double(0.00001f), 2.0)));
    if (normalised) {
        *largestWeight = *std::max_element(p.w.begin(), p.w.end());
        for (float& w : p.w)
            w /= *largestWeight;
        x = x.cwiseQuotient(deviation);
    }
    return (closedForm(p, lambda).transpose() * x).cwiseMax(0.0);
}

const std::vector<float> kMeasured4 = {0.8f, 0.3f, 0.55f, 0.2f};
const std::vector<float> kMeasured5 = {0.2f, 0.9f, 0.4f, 0.35f, 0.6f};

const std::vector<float>& measured(int M) { return M == 4 ? kMeasured4 : kMeasured5; }

} // namespace

TEST(ColourCalculation, RejectsBadArgumentsAndForeignDatabasesSilently)
{
    const FitSettings fit;
    SpectralDatabase db = syntheticDatabase(50, 4, 1), empty, five = syntheticDatabase(50, 5, 2), truncated = db;
    empty.allocate(0, 4);
    truncated.dbXYZ.resize(100);
    std::vector<float> x = kMeasured4;
    XYZ xyz = {-1.0f, 2.0f, 3.0f};
    vt::LogCapture log;
    EXPECT_FALSE(colourCalculationDynamic(db, fit, nullptr, xyz.data(), 4));
    EXPECT_FALSE(colourCalculationDynamic(db, fit, x.data(), nullptr, 4));
    for (int count : {0, -3})
        EXPECT_FALSE(colourCalculationDynamic(db, fit, x.data(), xyz.data(), count)) << count;
    for (const SpectralDatabase* foreign : {&empty, &five, &truncated})
        EXPECT_FALSE(colourCalculationDynamic(*foreign, fit, x.data(), xyz.data(), 4));
    EXPECT_EQ(xyz, (XYZ{-1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(x, kMeasured4);
    EXPECT_TRUE(log.lines().empty());
}

TEST(ColourCalculation, AllZeroChannelsTakeTheShortcut)
{
    const FitSettings fit{2.0f, 0.00001f, 0.01f, true};
    SpectralDatabase db = syntheticDatabase(50, 4, 4);
    std::vector<float> x(4, 0.0f);
    XYZ xyz = {5.0f, 5.0f, 5.0f};
    vt::LogCapture log;
    EXPECT_TRUE(colourCalculationDynamic(db, fit, x.data(), xyz.data(), 4));
    EXPECT_EQ(xyz, (XYZ{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"All channels are zero. Take a shortcut",
                                                        "Color: X=0.000000(0.000000) Y=0.000000(0.000000) "
                                                        "Z=0.000000(0.000000) \n"}));
}

// A client lambda without normalisation: raw weights reach far above 100, so
// the fit goes through the augmented system. In normalised mode with five
// channels one channel has no spread (as calibration leaves a channel that
// does not vary) and stays unscaled.
TEST(ColourCalculation, EveryModeMatchesTheReference)
{
    struct Mode {
        const char* what;
        bool normalised;
        float lambda;
        unsigned seed;
    };
    for (const Mode& mode : {Mode{"raw", false, 0.0f, 10}, Mode{"raw with client lambda", false, 0.5f, 20},
                             Mode{"normalised", true, 0.01f, 30}}) {
        for (int M : {4, 5}) {
            SCOPED_TRACE(testing::Message() << mode.what << ", M=" << M);
            const FitSettings fit{2.0f, 0.00001f, mode.lambda, mode.normalised};
            SpectralDatabase db = syntheticDatabase(400, M, mode.seed + M);
            if (mode.normalised)
                normaliseDatabase(db);
            if (mode.normalised && M == 5)
                db.channelStdDev[2] = 0.0f;
            std::vector<float> x = measured(M);
            XYZ xyz{};
            vt::LogCapture log;
            EXPECT_TRUE(colourCalculationDynamic(db, fit, x.data(), xyz.data(), M));
            float largest = 0.0f;
            const Eigen::Vector3d want = reference(db, measured(M), mode.normalised, mode.lambda, &largest);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(xyz[c], want(c), 1e-4 * want.cwiseAbs().maxCoeff()) << "component " << c;
            EXPECT_TRUE(mode.normalised || x == measured(M)) << "a raw measurement is not touched";
            // Normalised mode logs the measurement's norm (its line: EuklidNorm) and the largest weight.
            const std::vector<std::string> lines = log.messages();
            const std::string weight = "Normalization - Max WW = ";
            ASSERT_EQ(lines.size(), mode.normalised ? 3u : 1u);
            if (mode.normalised) {
                ASSERT_EQ(lines[1].substr(0, weight.size()), weight);
                EXPECT_NEAR(std::stod(lines[1].substr(weight.size())), largest, 1e-6 * largest);
            }
        }
    }
}

// A calculation that stops: what the caller's result held is kept, but Y
// is zeroed and negatives clamped, and the reason is logged just before the colour.
static void expectStopped(const FitSettings& fit, const SpectralDatabase& db, std::vector<float> x,
                          const std::string& reason, size_t lineCount = 2)
{
    XYZ xyz = {-1.0f, -2.0f, 3.0f};
    vt::LogCapture log;
    EXPECT_FALSE(colourCalculationDynamic(db, fit, x.data(), xyz.data(), int(x.size())));
    EXPECT_EQ(xyz, (XYZ{0.0f, 0.0f, 3.0f}));
    std::vector<std::string> lines = log.messages();
    ASSERT_EQ(lines.size(), lineCount);
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - 2, lines.end()),
        (std::vector<std::string>{reason, "Color: X=0.000000(0.000000) Y=0.000000(0.000000) Z=3.000000(0.954930) \n"}));
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_INFO, reason));
}

TEST(ColourCalculation, StopsOnAZeroSampleAZeroDistanceOrAFailedFit)
{
    FitSettings fit;
    SpectralDatabase zeroSample = syntheticDatabase(50, 4, 60);
    for (int j = 0; j < 4; ++j)
        zeroSample.dbChannelResponses[size_t(j) * 50 + 17] = 0.0f;
    expectStopped(fit, zeroSample, kMeasured4, "QiQi x QtQt == 0.000000, can not proceed with color calculation \n");

    // Sample 9 points exactly where the measurement does; with the default
    // offset the distance cannot reach zero.
    SpectralDatabase db = syntheticDatabase(50, 4, 70);
    const std::vector<float> direction = {1.0f, 2.0f, 3.0f, 4.0f};
    for (int j = 0; j < 4; ++j)
        db.dbChannelResponses[size_t(j) * 50 + 9] = direction[j];
    std::vector<float> x = direction;
    XYZ xyz{};
    EXPECT_TRUE(colourCalculationDynamic(db, fit, x.data(), xyz.data(), 4));
    fit.weightOffset = 0.0f;
    expectStopped(fit, db, direction, "di+c == 0, can not proceed with color calculation \n");

    // A client lambda far below zero makes the regularised matrix indefinite;
    // normalised mode logs its two steps first.
    SpectralDatabase normalised = syntheticDatabase(100, 4, 90);
    normaliseDatabase(normalised);
    expectStopped(FitSettings{2.0f, 0.00001f, -1e6f, true}, normalised, kMeasured4,
                  "Color fit failed, can not proceed with color calculation \n", 4);
}

// Samples are the columns of a channel-major matrix; one already of unit
// length or zero is left alone and logs nothing.
TEST(MatrixHelpers, EuklidNormDeviationAndProduct)
{
    vt::LogCapture log;
    float m[6] = {3.0f, 1.0f, 0.0f, 4.0f, 0.0f, 0.0f};
    normalizedByEuklidNorm(m, 3, 2);
    EXPECT_TRUE(std::equal(m, m + 6, std::array<float, 6>{0.6f, 1.0f, 0.0f, 0.8f, 0.0f, 0.0f}.begin()));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Normalization - Euklid norm = 5.000000\n"});
    // The normalisation's divisors: population deviations per channel after
    // each source is scaled to unit length (by 5, left, left, by 2).
    std::vector<float> rows = {3, 0, 1, 0, 4, 0, 0, 2};
    std::vector<double> lengths;
    const std::vector<float> deviations = unitLengthDeviations(rows, 4, 2, &lengths);
    EXPECT_EQ(lengths, (std::vector<double>{5, 0, 1, 2}));
    EXPECT_FLOAT_EQ(deviations[0], std::sqrt(0.18f));
    EXPECT_FLOAT_EQ(deviations[1], std::sqrt(0.2075f));
    EXPECT_EQ(unitLengthDeviations(rows, 0, 2), std::vector<float>(2, 0.0f)) << "no sources";
    // Row-major; inner sizes that differ are refused and C is left alone.
    float A[12] = {1, 2, 3, 4, 0, 1, 0, 1, -1, 0.5f, 2, 0}, B[5] = {1, 2, 3, 4, 5};
    std::array<float, 4> C = {9, 9, 9, 9};
    EXPECT_TRUE(multiplyMatrices(A, 3, 4, B, 4, 1, C.data()));
    EXPECT_EQ(C, (std::array<float, 4>{30.0f, 6.0f, 6.0f, 9.0f}));
    EXPECT_FALSE(multiplyMatrices(A, 3, 4, B, 5, 1, C.data()));
    EXPECT_EQ(C, (std::array<float, 4>{30.0f, 6.0f, 6.0f, 9.0f}));
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR, "wrong matrix size \n"));
}

// Every vector level this processor runs gives the bits of the baseline build
// for the fit as a whole in each mode, on sample counts that leave every tail
// of the eight-, four- and two-lane blocks of the weighted sums.
TEST(SimdLevels, EveryLevelGivesTheBaselineBits)
{
    std::vector<SimdLevel> levels{SimdLevel::Baseline};
    for (SimdLevel level : {SimdLevel::Avx2, SimdLevel::Avx512})
        if (int(level) <= int(detectedSimdLevel()))
            levels.push_back(level);
    for (int N : {198, 201, 202, 203, 1000}) {
        SpectralDatabase raw = syntheticDatabase(N, 5, 40u + unsigned(N)), normalised = raw;
        normaliseDatabase(normalised);
        for (const FitSettings& fit :
             {FitSettings{2.0f, 0.00001f, 0.0f, false}, FitSettings{2.0f, 0.00001f, 0.01f, true},
              FitSettings{2.0f, 0.00001f, 0.01f, false}, FitSettings{1.7f, 0.00001f, 0.0f, false}}) {
            std::vector<XYZ> results;
            for (SimdLevel level : levels) {
                forceSimdLevel(level);
                std::vector<float> x = kMeasured5;
                XYZ xyz{};
                EXPECT_TRUE(colourCalculationDynamic(fit.normalised ? normalised : raw, fit, x.data(), xyz.data(), 5));
                results.push_back(xyz);
            }
            forceSimdLevel(std::nullopt);
            for (size_t l = 1; l < results.size(); ++l)
                EXPECT_EQ(std::memcmp(results[l].data(), results[0].data(), sizeof(XYZ)), 0)
                    << simdLevelName(levels[l]) << " N=" << N << " lambda=" << fit.lambda;
        }
    }
    std::printf("vector levels compared: %zu (this processor: %s)\n", levels.size(),
                simdLevelName(detectedSimdLevel()));
}
