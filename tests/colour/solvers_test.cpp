// The solver family against an independent double-precision reference: every
// member and every dispatch path on well-conditioned problems, any channel
// count, and the kernels' own contracts; rank-deficient problems through the
// QR solver, too few samples, and the failures the family reports as NaN.
#include "SolverReference.h"
#include "colour/SolverSupport.h"
#include "colour/Solvers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

using namespace colourtest;

namespace {

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Single-precision agreement for these well-conditioned problems.
constexpr double kTolerance = 2e-5;

void zeroChannel(Problem& p, int j) { std::fill_n(p.R.begin() + size_t(j) * p.N, p.N, 0.0f); }

} // namespace

// Each weight kind with a ridge that matters against its Gram matrix, from one
// channel to the most the family takes.
TEST(SolverFamily, EveryMemberMatchesTheClosedForm)
{
    for (int M : {1, 4, 5, kSolverMaxChannels}) {
        const double tolerance = M > 5 ? 5e-5 : kTolerance;
        for (Weights kind : {Weights::Light, Weights::OneHeavy, Weights::AllHeavy}) {
            SCOPED_TRACE(testing::Message() << "M=" << M << " kind=" << int(kind));
            Problem p = randomProblem(100, M, 7u + M, kind);
            const float lambda = kind == Weights::AllHeavy ? 2000.0f : 20.0f;
            const Eigen::MatrixXd plain = closedForm(p, 0.0), ridge = closedForm(p, lambda);
            ASSERT_GT(relativeError(plain, ridge), 1e-3);
            for (Unregularised solver : {hybridSolve, specialSolve, generalSolve})
                EXPECT_LT(relativeError(coefficients(run(solver, p), M), plain), tolerance);
            for (Regularised solver :
                 {hybridSolveWithRegularization, specialSolveWithRegularization, generalSolveWithRegularization}) {
                EXPECT_LT(relativeError(coefficients(run(solver, p, 0.0f), M), plain), tolerance);
                EXPECT_LT(relativeError(coefficients(run(solver, p, lambda), M), ridge), tolerance);
            }
        }
    }
}

TEST(SolverDispatch, PicksThePathByLambdaAndTheLargestWeight)
{
    Problem light = randomProblem(120, 5, 11u);
    // Zero of either sign is the unregularised fit.
    EXPECT_TRUE(sameBits(run(hybridSolveWithRegularization, light, 0.0f), run(hybridSolve, light)));
    EXPECT_TRUE(sameBits(run(hybridSolveWithRegularization, light, -0.0f), run(hybridSolve, light)));
    // Every weight below 100: the regularised normal equations.
    light.w[3] = 99.99f;
    EXPECT_TRUE(
        sameBits(run(hybridSolveWithRegularization, light, 3.0f), run(specialSolveWithRegularization, light, 3.0f)));
    // A weight of exactly 100 is heavy: the augmented system of order M + 1,
    // which agrees with the closed form but not bit for bit with the normal equations.
    light.w[3] = 100.0f;
    std::vector<float> augmented = run(hybridSolveWithRegularization, light, 3.0f);
    EXPECT_LT(relativeError(coefficients(augmented, 5), closedForm(light, 3.0)), kTolerance);
    EXPECT_FALSE(sameBits(augmented, run(specialSolveWithRegularization, light, 3.0f)));
    // All heavy: the same system as the all-samples augmented member.
    Problem heavy = randomProblem(120, 5, 12u, Weights::AllHeavy);
    EXPECT_LT(relativeError(coefficients(run(hybridSolveWithRegularization, heavy, 500.0f), 5),
                            coefficients(run(generalSolveWithRegularization, heavy, 500.0f), 5)),
              kTolerance);
}

// hybridSolve keeps the Cholesky factor while its last pivot is at least 1/16
// of the first and solves by QR below that. Channel 0 = (1, 1, 1, 1) / 2 and
// channel 1 = b (1, -1, 1, -1) / 2 are orthogonal, so the factor is exactly
// diag(1, b); the targets leave a residual, so the two paths differ in their
// last bits and the result shows which one was taken.
TEST(SolverDispatch, UnregularisedFitTurnsToQRBelowAPivotRatioOfOneSixteenth)
{
    const float sixteenth = 0.0625f;
    for (float b : {std::nextafter(sixteenth, 0.0f), sixteenth, std::nextafter(sixteenth, 1.0f)}) {
        Problem p;
        p.N = 4;
        p.M = 2;
        p.R = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f * b, -0.5f * b, 0.5f * b, -0.5f * b};
        p.T = {0.3f, 0.71f, 0.11f, 0.97f, 1.3f, -0.2f, 0.45f, 0.05f, 0.6f, 0.33f, 0.9f, 0.17f};
        p.w.assign(4, 1.0f);
        const std::vector<float> cholesky = run(specialSolve, p), qr = run(generalSolve, p);
        ASSERT_FALSE(sameBits(cholesky, qr)) << "the two paths must be told apart";
        EXPECT_TRUE(sameBits(run(hybridSolve, p), b < sixteenth ? qr : cholesky)) << "last pivot " << b;
    }
}

// Weights 1 to 10^12, log-uniform: most samples heavy, some extremely so.
Problem wideWeights(int N, int M, unsigned seed)
{
    Problem p = randomProblem(N, M, seed);
    std::mt19937 rng(seed + 100);
    std::uniform_real_distribution<double> exponent(0.0, 12.0);
    for (float& w : p.w)
        w = float(std::pow(10.0, exponent(rng)));
    return p;
}

TEST(HeavySamples, TheLinearPathAgreesWithTheClosedForm)
{
    struct Case {
        const char* name;
        Problem p;
        float lambda;
    };
    Problem one = randomProblem(150, 5, 21u, Weights::OneHeavy); // K = 1
    Problem all = randomProblem(150, 4, 22u, Weights::AllHeavy); // K = N
    // Light samples that cannot tell channels 3 and 4 apart (a rank-deficient
    // light block); a few heavy ones that can.
    Problem deficient = randomProblem(150, 5, 23u);
    for (int i = 0; i < deficient.N; ++i)
        deficient.R[size_t(4) * deficient.N + i] = deficient.R[size_t(3) * deficient.N + i];
    for (int i : {10, 70, 140})
        deficient.w[i] = 1e6f, deficient.R[size_t(4) * deficient.N + i] = 0.5f;
    // Light samples with one channel always zero and no heavy sample seeing it.
    Problem blind = randomProblem(150, 4, 24u, Weights::OneHeavy);
    for (int i = 0; i < blind.N; ++i)
        blind.R[size_t(2) * blind.N + i] = 0.0f;
    for (const Case& c :
         {Case{"one heavy", one, 0.5f}, Case{"all heavy", all, 2000.0f},
          Case{"wide weights", wideWeights(400, 5, 25u), 0.01f}, Case{"rank-deficient light block", deficient, 0.01f},
          Case{"twelve channels", wideWeights(300, 12, 27u), 0.5f}, Case{"a channel nobody sees", blind, 0.01f}}) {
        EXPECT_LT(relativeError(coefficients(run(hybridSolveWithRegularization, c.p, c.lambda), c.p.M),
                                closedForm(c.p, c.lambda)),
                  kTolerance)
            << c.name;
    }
}

TEST(HeavySamples, NegativeOrNonFiniteInputsKeepTheAugmentedSystem)
{
    // Called directly: a NaN weight is not equal to itself, so the usual
    // check that the arrays are unchanged cannot be used here.
    auto solve = [](Regularised solver, const Problem& p, float lambda) {
        std::vector<float> H(size_t(4) * p.M, kUnset);
        solver(p.N, p.M, p.T.data(), p.w.data(), p.R.data(), H.data(), lambda);
        return H;
    };
    auto augmented = [](int N, int M, const float* T, const float* w, const float* R, float* H, float lambda) {
        solver::augmentedSolve(N, M, T, w, R, H, lambda);
    };
    Problem p = randomProblem(120, 5, 31u, Weights::OneHeavy);
    struct Case {
        float lambda, weight7;
    };
    for (const Case& c : {Case{-0.5f, 1.0f}, Case{INFINITY, 1.0f}, Case{0.5f, NAN}, Case{0.5f, INFINITY}}) {
        p.w[7] = c.weight7;
        EXPECT_TRUE(sameBits(solve(hybridSolveWithRegularization, p, c.lambda), solve(augmented, p, c.lambda)))
            << "lambda " << c.lambda << ", weight " << c.weight7;
    }
    // A finite positive lambda takes the linear path: not the same bits.
    p.w[7] = 1.0f;
    EXPECT_FALSE(sameBits(solve(hybridSolveWithRegularization, p, 0.5f), solve(augmented, p, 0.5f)));
}

// The order in which the lanes are folded decides which terms cancel before a
// small one meets them: sixteen terms (lanes 0 and 8 cancel before lane 1's
// 1), twelve (the eight lanes are folded to four before the block of four is
// added: lane 4's 1 is absorbed by 1e8), seven (a block of four folded to two
// lanes before the pair adds its 1), three (the pair's lanes added, absorbing
// the 1, before the last sample).
TEST(WeightedSums, LanesFoldInTheFixedOrder)
{
    std::vector<float> sixteen(16, 0.0f), twelve(12, 0.0f);
    sixteen[0] = twelve[0] = 1e8f;
    sixteen[8] = twelve[8] = -1e8f;
    sixteen[1] = twelve[4] = 1.0f;
    const std::pair<std::vector<float>, float> cases[] = {{sixteen, 1.0f},
                                                          {twelve, 0.0f},
                                                          {{1e8f, 0.0f, -1e8f, 0.0f, 1.0f, 0.0f, 0.0f}, 1.0f},
                                                          {{1e8f, 1.0f, -1e8f}, 0.0f}};
    for (const auto& [terms, sum] : cases) {
        const int n = int(terms.size());
        std::vector<float> ones(terms.size(), 1.0f), rows(ones);
        float C[4] = {kUnset, kUnset, kUnset, kUnset}, G[3];
        weightedCrossProduct(n, 1, terms.data(), 0, ones.data(), ones.data(), n, C);
        EXPECT_EQ(C[0], sum) << n << " terms";
        EXPECT_EQ(C[3], kUnset);
        rows.insert(rows.end(), terms.begin(), terms.end());
        weightedGramPacked(n, 2, rows.data(), n, ones.data(), G);
        EXPECT_TRUE(n != 16 || G[1] == sum);
    }
}

// hybridSolve finds the factor broken and falls back to QR. Empty channels
// get exactly zero; with channel 4 = channel 0 + channel 1 and channel 3 =
// 2 * channel 2 (responses on a 1/1024 grid keep the sums exact, so the
// reference sees the same rank 3) the answer is the minimum-norm one.
TEST(RankDeficient, QRGivesTheMinimumNormSolution)
{
    Problem empty = randomProblem(100, 5, 45u), dependent = randomProblem(150, 5, 51u);
    zeroChannel(empty, 1);
    zeroChannel(empty, 3);
    for (float& r : dependent.R)
        r = std::round(r * 1024.0f) / 1024.0f;
    for (int i = 0; i < dependent.N; ++i) {
        dependent.R[4 * dependent.N + i] = dependent.R[i] + dependent.R[dependent.N + i];
        dependent.R[3 * dependent.N + i] = 2.0f * dependent.R[2 * dependent.N + i];
    }
    for (auto solver : {hybridSolve, generalSolve}) {
        const Eigen::MatrixXd H = coefficients(run(solver, empty), 5);
        EXPECT_LT(relativeError(H, minimumNorm(empty)), 2e-5);
        EXPECT_TRUE(H.row(1).isZero(0.0) && H.row(3).isZero(0.0));
        EXPECT_LT(relativeError(coefficients(run(solver, dependent), 5), minimumNorm(dependent)), 1e-4);
    }
}

TEST(RankDeficient, FewerSamplesThanChannelsStaysInsideTheQRSolver)
{
    Problem p = randomProblem(3, 5, 60u);
    Eigen::MatrixXd want = minimumNorm(p);
    for (auto solver : {hybridSolve, generalSolve})
        EXPECT_LT(relativeError(coefficients(run(solver, p), 5), want), 1e-4);
    // No samples: nothing is known and the minimum-norm answer is zero.
    Problem empty = randomProblem(0, 4, 61u);
    for (auto solver : {hybridSolve, generalSolve})
        EXPECT_EQ(coefficients(run(solver, empty), 4), Eigen::MatrixXd::Zero(4, 3));
    // The regularised fit of no samples is zero as well.
    EXPECT_EQ(coefficients(run(hybridSolveWithRegularization, empty, 1.0f), 4), Eigen::MatrixXd::Zero(4, 3));
}

TEST(PivotedQR, EqualNormsPivotOnTheLowestPosition)
{
    // Columns (3, 4, 0) and (0, 3, 4) both have norm 5. Pivoting on column 0
    // first leaves its entries below row 0 as they are; pivoting on column 1
    // would reflect column 0 and fill in its last row.
    auto factor = [](float scale1) {
        std::vector<float> A = {3, 4, 0, 0, 3 * scale1, 4 * scale1};
        std::vector<float> B(9, 1.0f);
        std::vector<float> X(8);
        pivotedQRLeastSquares(3, 2, A.data(), B.data(), X.data());
        return A;
    };
    std::vector<float> tie = factor(1.0f);
    EXPECT_EQ(tie[1], 4.0f);
    EXPECT_EQ(tie[2], 0.0f);
    // A strictly larger second column is taken first, and column 0 changes.
    std::vector<float> larger = factor(1.001f);
    EXPECT_NE(larger[2], 0.0f);
}

// A column whose remaining norm is below R(0,0) 2^-22 counts as dependent and
// gets a zero coefficient; at the tolerance it is still solved (1 / e).
TEST(PivotedQR, RankToleranceIsTwoToTheMinus22OfTheFirstPivot)
{
    for (float scale : {1.0f, 4.0f}) {
        const float tolerance = scale * 0x1p-22f;
        for (float e : {std::nextafter(tolerance, 0.0f), tolerance}) {
            std::vector<float> A = {scale, 0.0f, 0.0f, e}, B(6, 1.0f), X(8, kUnset);
            pivotedQRLeastSquares(2, 2, A.data(), B.data(), X.data());
            EXPECT_EQ(X[0], 1.0f / scale);
            EXPECT_EQ(X[4], e < tolerance ? 0.0f : 1.0f / e) << "scale " << scale << ", e " << e;
        }
    }
}

TEST(FailedSolve, SingularAugmentedSystemIsNaN)
{
    // Four heavy samples on the unit vectors with weight 256 and lambda -256:
    // R W R^T + lambda I is zero, and in powers of two the factorisation
    // meets an exactly zero pivot.
    Problem p;
    p.N = 4;
    p.M = 4;
    p.R.assign(16, 0.0f);
    for (int i = 0; i < 4; ++i)
        p.R[size_t(i) * 4 + i] = 1.0f;
    p.T.assign(12, 1.0f);
    p.w.assign(4, 256.0f);
    EXPECT_TRUE(allNaN(run(hybridSolveWithRegularization, p, -256.0f)));
    EXPECT_TRUE(allNaN(run(generalSolveWithRegularization, p, -256.0f)));
    // The same data with light weights goes through Cholesky, which breaks down.
    p.w.assign(4, 1.0f);
    EXPECT_TRUE(allNaN(run(hybridSolveWithRegularization, p, -1.0f)));
}

TEST(FailedSolve, CholeskyWithoutFallbackReportsABreakdown)
{
    Problem p = randomProblem(100, 4, 70u);
    zeroChannel(p, 1);
    EXPECT_TRUE(allNaN(run(specialSolve, p)));
    // A ridge makes the same problem solvable again.
    std::vector<float> H = run(specialSolveWithRegularization, p, 1.0f);
    EXPECT_TRUE(std::all_of(H.begin(), H.end(), [](float v) { return std::isfinite(v); }));
    EXPECT_LT(relativeError(coefficients(H, 4), closedForm(p, 1.0)), 2e-5);
}

TEST(FailedSolve, ArgumentsOutsideTheLimits)
{
    Problem p = randomProblem(10, 4, 80u);
    std::vector<float> H(16, 1.0f);
    for (auto solver : {hybridSolve, specialSolve, generalSolve}) {
        std::fill(H.begin(), H.end(), 1.0f);
        solver(-1, 4, p.T.data(), p.w.data(), p.R.data(), H.data());
        EXPECT_TRUE(allNaN(H));
    }
    Problem tooMany = randomProblem(200, kSolverMaxChannels + 1, 3u);
    EXPECT_TRUE(allNaN(run(hybridSolve, tooMany)));
    EXPECT_TRUE(allNaN(run(hybridSolveWithRegularization, tooMany, 1.0f)));
    // The QR kernel with fewer rows than columns.
    std::vector<float> A(8, 1.0f), B(6, 1.0f), X(16, 0.0f);
    pivotedQRLeastSquares(2, 4, A.data(), B.data(), X.data());
    EXPECT_TRUE(allNaN(X));
    // No channels: there is no result to write.
    std::fill(H.begin(), H.end(), 1.0f);
    hybridSolveWithRegularization(10, 0, p.T.data(), p.w.data(), p.R.data(), H.data(), 1.0f);
    EXPECT_EQ(H[0], 1.0f);
}
