// How far the fit's solvers are from the exact solution when a client sets
// lambda on a unit whose database is not normalised (raw similarity weights,
// so the samples nearest the measurement weigh up to 1e10).
//
// For each measurement the weighted, regularised problem
//     min over H of  sum_i w_i |t_i - H^T r_i|^2 + lambda |H|^2
// is solved three ways from the same float inputs:
//   dispatcher  hybridSolveWithRegularization, the path the fit takes
//   augmented   the augmented symmetric indefinite system in single
//               precision (the original design for heavy weights)
//   reference   the stacked least-squares system [sqrt(W) R^T; sqrt(lambda) I]
//               solved by QR in double precision (LAPACK dgels)
// and each H is applied to the measurement. The metric is the distance in CIE
// 1931 xy between a solver's chromaticity and the reference's; the program
// prints its median, 95th percentile and maximum over the measurements, and
// the largest weight.
//
// Usage: client_lambda_accuracy CACHE LAMBDA READINGS...
//   CACHE     a per-chip cache file as `vantish open` writes it (loaded as the
//             plug-in loads it, not normalised: raw weights)
//   READINGS  CSV files as `vantish synth` writes them (c0..cN-1 columns); a
//             six-channel sensor's first channel is skipped as the filter does
#include "bench/UnitDatabase.h"
#include "colour/SolverSupport.h"
#include "colour/Solvers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda,
                       double* b, const int* ldb, double* work, const int* lwork, int* info);

namespace {

constexpr double kWeightOffset = 0.00001; // the fit's default offset and exponent 2
constexpr int kSensorChannelsWithSkip = 6;

// The channel columns of every sample line of a `vantish synth` file.
std::vector<std::vector<float>> readReadings(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<std::vector<float>> readings;
    std::string line;
    size_t channels = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, ',');)
            fields.push_back(field);
        if (channels == 0) {
            channels = size_t(std::count_if(fields.begin(), fields.end(),
                                            [](const std::string& f) { return !f.empty() && f[0] == 'c'; }));
            continue;
        }
        std::vector<float> values;
        for (size_t k = 0; k < channels && k < fields.size(); ++k)
            values.push_back(std::stof(fields[k]));
        readings.push_back(values);
    }
    return readings;
}

// The similarity weights in double precision: 1 / (1 - cos + c)^2.
std::vector<float> rawWeights(const SpectralDatabase& db, const std::vector<float>& m)
{
    const size_t N = db.dbSampleCount, M = db.dbChannelCount;
    std::vector<float> w(N);
    for (size_t i = 0; i < N; ++i) {
        double dot = 0.0, rr = 0.0, mm = 0.0;
        for (size_t j = 0; j < M; ++j) {
            const double r = db.dbChannelResponses[j * N + i];
            dot += r * m[j];
            rr += r * r;
            mm += double(m[j]) * m[j];
        }
        const double d = 1.0 - dot / std::sqrt(rr * mm) + kWeightOffset;
        w[i] = float(1.0 / (d * d));
    }
    return w;
}

// H (M x 3, row j = channel j) of the stacked system by QR in double precision.
std::vector<double> referenceSolve(const SpectralDatabase& db, const std::vector<float>& w, double lambda)
{
    const int N = int(db.dbSampleCount), M = int(db.dbChannelCount), rows = N + M, nrhs = 3;
    std::vector<double> A(size_t(rows) * M, 0.0), B(size_t(rows) * 3, 0.0);
    for (int i = 0; i < N; ++i) {
        const double s = std::sqrt(double(w[size_t(i)]));
        for (int j = 0; j < M; ++j)
            A[size_t(j) * rows + i] = s * db.dbChannelResponses[size_t(j) * N + i];
        for (int c = 0; c < 3; ++c)
            B[size_t(c) * rows + i] = s * db.dbXYZ[size_t(c) * N + i];
    }
    for (int j = 0; j < M; ++j)
        A[size_t(j) * rows + N + j] = std::sqrt(lambda);
    int lwork = -1, info = 0;
    double query = 0.0;
    dgels_("N", &rows, &M, &nrhs, A.data(), &rows, B.data(), &rows, &query, &lwork, &info);
    lwork = int(query);
    std::vector<double> work(size_t(std::max(lwork, 1)));
    dgels_("N", &rows, &M, &nrhs, A.data(), &rows, B.data(), &rows, work.data(), &lwork, &info);
    if (info != 0)
        throw std::runtime_error("dgels failed");
    std::vector<double> H(size_t(M) * 3);
    for (int j = 0; j < M; ++j)
        for (int c = 0; c < 3; ++c)
            H[size_t(j) * 3 + c] = B[size_t(c) * rows + j];
    return H;
}

struct Chromaticity {
    double x = 0.0, y = 0.0;
};

template <typename Coefficient>
Chromaticity chromaticity(Coefficient coefficient, const std::vector<float>& m)
{
    double xyz[3] = {};
    for (size_t j = 0; j < m.size(); ++j)
        for (int c = 0; c < 3; ++c)
            xyz[c] += coefficient(j, c) * m[j];
    const double sum = xyz[0] + xyz[1] + xyz[2];
    return {xyz[0] / sum, xyz[1] / sum};
}

double distance(Chromaticity a, Chromaticity b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The q-quantile (nearest rank) of the values.
double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s CACHE LAMBDA READINGS...\n", argv[0]);
        return 2;
    }
    try {
        const SpectralDatabase db = bench::loadCacheDatabase(argv[1]);
        const float lambda = std::stof(argv[2]);
        const int N = int(db.dbSampleCount), M = int(db.dbChannelCount);
        std::vector<double> dispatcherError, augmentedError;
        float largestWeight = 0.0f;
        for (int k = 3; k < argc; ++k) {
            for (std::vector<float> m : readReadings(argv[k])) {
                if (m.size() == kSensorChannelsWithSkip)
                    m.erase(m.begin(), m.begin() + (kSensorChannelsWithSkip - M));
                if (int(m.size()) != M)
                    throw std::runtime_error(std::string(argv[k]) + ": readings do not match the database's channels");
                const std::vector<float> w = rawWeights(db, m);
                largestWeight = std::max(largestWeight, *std::max_element(w.begin(), w.end()));
                const std::vector<double> Href = referenceSolve(db, w, lambda);
                const Chromaticity ref = chromaticity([&](size_t j, int c) { return Href[j * 3 + c]; }, m);
                float H[4 * kSolverMaxChannels];
                auto fromH = [&](size_t j, int c) { return double(H[4 * j + size_t(c)]); };
                hybridSolveWithRegularization(N, M, db.dbXYZ.data(), w.data(), db.dbChannelResponses.data(), H, lambda);
                dispatcherError.push_back(distance(chromaticity(fromH, m), ref));
                solver::augmentedSolve(N, M, db.dbXYZ.data(), w.data(), db.dbChannelResponses.data(), H, lambda);
                augmentedError.push_back(distance(chromaticity(fromH, m), ref));
            }
        }
        std::printf("readings=%zu largest_weight=%.2g dispatcher=%.1e/%.1e/%.1e augmented=%.1e/%.1e/%.1e\n",
                    dispatcherError.size(), double(largestWeight), quantile(dispatcherError, 0.5),
                    quantile(dispatcherError, 0.95), quantile(dispatcherError, 1.0), quantile(augmentedError, 0.5),
                    quantile(augmentedError, 0.95), quantile(augmentedError, 1.0));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "client_lambda_accuracy: %s\n", e.what());
        return 1;
    }
    return 0;
}
