// The solver family against an independent double-precision reference: every
// member and every dispatch path on well-conditioned problems, any channel
// count, and the kernels' own contracts.
#include "SolverReference.h"
#include "colour/SolverSupport.h"
#include "colour/Solvers.h"

#include <gtest/gtest.h>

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

} // namespace

// Each weight kind with a ridge that matters against its Gram matrix.
TEST(SolverFamily, EveryMemberMatchesTheClosedForm)
{
    for (int M : {4, 5}) {
        for (Weights kind : {Weights::Light, Weights::OneHeavy, Weights::AllHeavy}) {
            SCOPED_TRACE(testing::Message() << "M=" << M << " kind=" << int(kind));
            Problem p = randomProblem(100, M, 7u + M, kind);
            const float lambda = kind == Weights::AllHeavy ? 2000.0f : 20.0f;
            const Eigen::MatrixXd plain = closedForm(p, 0.0), ridge = closedForm(p, lambda);
            ASSERT_GT(relativeError(plain, ridge), 1e-3);
            for (Unregularised solver : {hybridSolve, specialSolve, generalSolve})
                EXPECT_LT(relativeError(coefficients(run(solver, p), M), plain), kTolerance);
            for (Regularised solver :
                 {hybridSolveWithRegularization, specialSolveWithRegularization, generalSolveWithRegularization}) {
                EXPECT_LT(relativeError(coefficients(run(solver, p, 0.0f), M), plain), kTolerance);
                EXPECT_LT(relativeError(coefficients(run(solver, p, lambda), M), ridge), kTolerance);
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

TEST(SolverFamily, AnyChannelCountUpToTheLimit)
{
    for (int M : {1, 2, 3, 6, 8, kSolverMaxChannels}) {
        Problem p = randomProblem(200, M, 20u + M);
        EXPECT_LT(relativeError(coefficients(run(hybridSolve, p), M), closedForm(p, 0.0)), 5e-5) << M;
        EXPECT_LT(relativeError(coefficients(run(specialSolveWithRegularization, p, 5.0f), M), closedForm(p, 5.0)),
                  5e-5)
            << M;
    }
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
