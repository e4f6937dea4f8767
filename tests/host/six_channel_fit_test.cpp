// The six-channel sample unit (model sensor C6, XwCl device id 62, chip type
// 0) through the real plug-in, beside the same colour fit computed here in
// double precision straight from the model sensor: the reference sources
// folded with its channels and normalised to a lux-weighted sum over all six,
// the clear channel 0 left out of the similarity and the fit, every source
// weighted by its angular similarity to the reading. Any slip on the
// six-channel path (record entry or column mapping, first fitted channel,
// normaliser weights, which record channels the filter feeds to the fit)
// moves the plug-in away from this estimate. Where both are far from the
// truth (line spectra), the loss belongs to the sensor, not to the path.
#include "PlugInColour.h"
#include "common/TestSupport.h"
#include "host/emulator/Bundle.h"
#include "host/emulator/Unit.h"
#include "host/inputs/UnitSpectra.h"
#include "spectra/Catalogue.h"
#include "spectra/SensorModel.h"
#include "spectra/TestLights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

// LAPACK least squares by QR (OpenBLAS), column-major.
extern "C" void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda,
                       double* b, const int* ldb, double* work, const int* lwork, int* info);

namespace {

namespace fs = std::filesystem;

constexpr size_t kFirstFitted = 1; // channel 0, the clear channel, only normalises
constexpr size_t kFitted = 5;
using Reading = std::array<double, kFitted>;

// The light's counts on the fitted channels, normalised so that the
// lux-weighted sum over all six channels is `lux`.
Reading fold(const spectra::SensorModel& sensor, const std::vector<double>& luxCoefficients,
             const spectra::Spectrum& light, double lux)
{
    const std::vector<double> counts = spectra::channelResponses(sensor, light);
    double weighted = 0;
    for (size_t c = 0; c < counts.size(); ++c)
        weighted += luxCoefficients[c] * counts[c];
    Reading r;
    for (size_t j = 0; j < kFitted; ++j)
        r[j] = counts[kFirstFitted + j] * lux / weighted;
    return r;
}

// Weighted least squares of the sources' XYZ on their fitted channels,
// weights 1 / (1 - cos θ + 0.00001)², applied to `x`; negative components 0.
spectra::Xyz fitEstimate(const std::vector<Reading>& responses, const std::vector<spectra::Xyz>& targets,
                         const Reading& x)
{
    const int n = int(responses.size()), m = int(kFitted), nrhs = 3;
    std::vector<double> a(size_t(n) * kFitted), b(size_t(n) * 3);
    for (size_t i = 0; i < size_t(n); ++i) {
        const Reading& r = responses[i];
        double dot = 0, rr = 0, xx = 0;
        for (size_t j = 0; j < kFitted; ++j) {
            dot += r[j] * x[j];
            rr += r[j] * r[j];
            xx += x[j] * x[j];
        }
        const double s = 1.0 / (1.0 - dot / std::sqrt(rr * xx) + 0.00001); // √w
        for (size_t j = 0; j < kFitted; ++j)
            a[j * size_t(n) + i] = s * r[j];
        for (size_t c = 0; c < 3; ++c)
            b[c * size_t(n) + i] = s * std::array{targets[i].X, targets[i].Y, targets[i].Z}[c];
    }
    int info = 0, lwork = int(64 * kFitted + size_t(n));
    std::vector<double> work(static_cast<size_t>(lwork));
    dgels_("N", &n, &m, &nrhs, a.data(), &n, b.data(), &n, work.data(), &lwork, &info);
    EXPECT_EQ(info, 0);
    std::array<double, 3> xyz{};
    for (size_t c = 0; c < 3; ++c)
        for (size_t j = 0; j < kFitted; ++j)
            xyz[c] += b[c * size_t(n) + j] * x[j];
    return {std::max(0.0, xyz[0]), std::max(0.0, xyz[1]), std::max(0.0, xyz[2])};
}

TEST(SixChannelUnit, PlugInGivesTheFitOfItsFiveColourChannels)
{
    const fs::path data = fs::path(vt::sourceDir()) / "data";
    const host::DeviceDescription description = host::loadDeviceDescription(data / "devices/xwcl-62/device.json");
    const spectra::SensorModel sensor = spectra::loadSensorModel(data / "sensors/colour6.csv");
    ASSERT_EQ(sensor.channelCount(), kFirstFitted + kFitted);
    const std::vector<double> luxCoefficients = host::loadUnitSpectra(description).luxCoefficients;
    std::vector<Reading> responses;
    std::vector<spectra::Xyz> targets;
    for (const spectra::Source* source : spectra::referenceSources(spectra::ReferenceSet::Dense02)) {
        responses.push_back(fold(sensor, luxCoefficients, source->spectrum, 300.0));
        targets.push_back(spectra::tristimulus(source->spectrum));
    }

    vt::DeviceRoots roots;
    const host::Bundle bundle(vt::bundleDir());
    host::Unit unit(description);
    host::PlugInSession session(bundle, unit);
    ASSERT_EQ(session.match(), 1000);
    session.open();
    session.waitForQueuedWork();
    for (const spectra::Source& light : spectra::testLights()) {
        SCOPED_TRACE(light.name);
        // All six channels as the driver reports them, the strongest at 2000 counts.
        std::vector<double> counts = spectra::channelResponses(sensor, light.spectrum);
        const double scale = 2000.0 / *std::max_element(counts.begin(), counts.end());
        for (double& c : counts)
            c *= scale;
        const auto plugIn = vt::plugInColour(session, counts, 100.0);
        ASSERT_TRUE(plugIn) << "the event was not coloured";
        ASSERT_NEAR(plugIn->Y, 100.0, 0.01);
        const spectra::Xyz expected = fitEstimate(responses, targets, fold(sensor, luxCoefficients, light.spectrum, 1));
        EXPECT_LT(spectra::deltaUvPrime(spectra::uvPrime(spectra::chromaticity(*plugIn)),
                                        spectra::uvPrime(spectra::chromaticity(expected))),
                  1e-4);
    }
}

} // namespace
