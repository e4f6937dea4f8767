/*
 * Simulates the calibration of many units of one model sensor and measures how well the plug-in
 * then reads colour and lux. runStudy loads the sample unit's description and factory record and,
 * for each unit, draws true spectra by perturbing the record's spectra. It then simulates station
 * readings with stationReadings, fits a correction with fitCorrection, and builds three records:
 * calibrated, true spectra, and nominal. evaluate runs each record through a fresh plug-in session
 * on the test lights and adds the errors to the matching Errors. Each unit's seed comes from the
 * study seed and the unit's index, and it drives both the perturbation and the reading noise.
 */
#include "host/calibrate/CalibrationStudy.h"

#include "host/calibrate/CalibrationReadings.h"
#include "host/calibrate/CalibrationRecord.h"
#include "host/calibrate/CorrectionFit.h"
#include "host/emulator/DataFolder.h"
#include "host/inputs/UnitSpectra.h"
#include "host/session/UnitSession.h"
#include "spectra/Colorimetry.h"
#include "spectra/TestLights.h"
#include "tools/perturbed/PerturbedSensor.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace calibrate {

namespace {

// Pairs each model sensor name with the sample unit whose description and record stand for it.
struct SensorUnit {
    const char* sensor;
    const char* unit;
};
constexpr SensorUnit kSensorUnits[] = {{"C5", "xwca-t2"}, {"C6", "xwcl-62"}, {"RGBC4", "xwcl-35"}};

// A channel's counts under a light: Δλ times the sum over the samples of light × channel spectrum.
// The loop runs over the channel's size, so both spectra must be on the same grid.
double response(const spectra::Spectrum& light, const spectra::Spectrum& s)
{
    double sum = 0;
    for (size_t i = 0; i < s.size(); ++i)
        sum += light[i] * s[i];
    return sum * spectra::kStepNm;
}

// A temporary folder, removed with its contents.
struct TemporaryFolder {
    fs::path path;
    // Appends two random_device values to the stem, which makes collisions between folders
    // unlikely. create_directories throws if the folder cannot be made.
    explicit TemporaryFolder(const std::string& stem)
    {
        std::random_device rd;
        path = fs::temp_directory_path() / (stem + "-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path);
    }
    // The error_code overload means a failed removal does not throw out of the destructor.
    ~TemporaryFolder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Runs the test lights through the plug-in on `base` with `record` in its store.
void evaluate(const StudyOptions& o, const host::DeviceDescription& base, const UnitRecord& nominal,
              const std::vector<uint8_t>& record, const std::vector<double>& luxCoefficients,
              const std::vector<spectra::Spectrum>& trueCounts, Errors& out)
{
    // Each evaluation gets its own store and state folders, and they are deleted on return, so no
    // session sees a record or state left by another.
    TemporaryFolder folder("vantish-calibrate-study");
    const fs::path store = folder.path / "store";
    fs::create_directories(store);
    // The record is written under the same file name the nominal record had, into a store that
    // replaces the unit's factory store.
    std::ofstream(store / nominal.file.filename(), std::ios::binary)
        .write(reinterpret_cast<const char*>(record.data()), std::streamsize(record.size()));
    host::DeviceDescription unit = base;
    unit.factoryStore = store;
    host::UnitSession session(o.bundle, (folder.path / "state").string(), unit);
    // A session is matched, opened and brought up, in that order, before any reading is filtered.
    session.match();
    session.open();
    session.waitForBringUp();
    for (const spectra::Source& light : spectra::testLights()) {
        host::Reading reading;
        // A noise-free test reading: each channel's counts are its response to the light's
        // spectrum as stored, and the reading's lux is the given coefficients' weighted sum of
        // those counts.
        for (const auto& s : trueCounts)
            reading.channels.push_back(response(light.spectrum, s));
        for (size_t k = 0; k < reading.channels.size(); ++k)
            reading.lux += luxCoefficients[k] * reading.channels[k];
        std::string error;
        const auto result = session.filter(reading, error);
        // The true lux is the light's Y. The lux error is recorded for every light, including
        // those for which the plug-in returns no colour.
        const double trueLux = spectra::tristimulus(light.spectrum).Y;
        out.lux.push_back(std::abs(reading.lux / trueLux - 1.0));
        // A failed filter, or a result without colour, counts as missing and adds no Δu′v′.
        if (!result || !result->hasColour) {
            ++out.missing;
            continue;
        }
        const spectra::Uv truth = spectra::uvPrime(spectra::chromaticity(spectra::tristimulus(light.spectrum)));
        out.deltaUv.push_back(spectra::deltaUvPrime(result->uv, truth));
    }
}

} // namespace

// The study's K calibration lamps are the first K names of this list. runStudy only accepts K from
// 2 up to the list's size.
const std::vector<std::string>& calibrationLamps()
{
    static const std::vector<std::string> lamps = {
        "cie-a",  "cie-d65", "led-440-570-115-4000K", "cie-f11", "ledr-445-530-100-r615w80-2700K",
        "cie-f2", "cie-f7",  "daylight-5000K"};
    return lamps;
}

// Sorts a copy, then interpolates between the two ranks on either side of p·(n−1). For {4,1,3,2}
// and p = 0.5, pos = 1.5 in the sorted {1,2,3,4}, giving 2·0.5 + 3·0.5 = 2.5. Empty input gives
// NaN.
double quantile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const double pos = p * double(values.size() - 1);
    const size_t i = size_t(pos);
    const double f = pos - double(i);
    return i + 1 < values.size() ? values[i] * (1 - f) + values[i + 1] * f : values[i];
}

// A simulated station's readings of a unit whose channels give `trueCounts`:
// `o.readings` readings under each of the first `o.lamps` lamps at `o.lux`,
// with counting noise, averaged, with their spread.
std::vector<LightObservation> stationReadings(const StudyOptions& o, const std::vector<spectra::Spectrum>& trueCounts,
                                              uint64_t unitSeed)
{
    const size_t n = trueCounts.size();
    // The generator is seeded only from the unit's seed, combined with a fixed constant, so a
    // unit's readings repeat for the same seed.
    std::mt19937_64 rng(unitSeed ^ 0x9e3779b97f4a7c15ull);
    std::vector<LightObservation> lights;
    for (unsigned i = 0; i < o.lamps; ++i) {
        LightObservation l;
        l.name = calibrationLamps()[i];
        // The lamp's spectrum is scaled to o.lux at the sensor.
        l.irradiance = spectra::atIlluminance(spectra::findSource(l.name)->spectrum, o.lux);
        std::vector<double> spreadOf(n, 0.0);
        l.counts.assign(n, 0.0);
        std::vector<std::vector<double>> draws;
        for (unsigned r = 0; r < o.readings; ++r) {
            std::vector<double> c;
            for (size_t k = 0; k < n; ++k)
                c.push_back(double(
                    std::poisson_distribution<long long>(std::max(response(l.irradiance, trueCounts[k]), 1e-9))(rng)));
            draws.push_back(c);
        }
        // For each channel, computes the mean of the draws and their sample standard deviation
        // (divisor n−1); with a single reading the spread is 0. standardErrors turns these into
        // the σ the fit weighs each count by.
        for (size_t k = 0; k < n; ++k) {
            for (const auto& d : draws)
                l.counts[k] += d[k] / double(draws.size());
            double ss = 0;
            for (const auto& d : draws)
                ss += std::pow(d[k] - l.counts[k], 2);
            spreadOf[k] = draws.size() > 1 ? std::sqrt(ss / double(draws.size() - 1)) : 0.0;
        }
        l.sigma = standardErrors(l.counts, spreadOf, draws.size());
        lights.push_back(l);
    }
    return lights;
}

StudyResult runStudy(const StudyOptions& o)
{
    // An unknown sensor name, or a K outside 2..list size, is rejected before any file is read.
    const SensorUnit* su = nullptr;
    for (const SensorUnit& s : kSensorUnits)
        if (o.sensor == s.sensor)
            su = &s;
    if (!su)
        throw std::runtime_error("no model sensor " + o.sensor + " (C5, C6, RGBC4)");
    if (o.lamps < 2 || o.lamps > calibrationLamps().size())
        throw std::runtime_error("the study takes 2 to " + std::to_string(calibrationLamps().size()) + " lamps");
    const host::DeviceDescription base =
        host::loadDeviceDescription(host::dataFolder() / "devices" / su->unit / "device.json");
    const UnitRecord nominal = loadUnitRecord(base);
    const spectra::ReferenceSet set = host::loadUnitSpectra(base).referenceSet;
    const std::vector<spectra::Spectrum>& prior = nominal.spectra;
    const size_t n = prior.size();

    // Counts per unit of Σ E·S: the nominal lux coefficients exact for D65.
    const spectra::Spectrum d65 = spectra::findSource("cie-d65")->spectrum;
    // Example: if the nominal coefficients give 80 lux for D65 from the raw Σ E·S and D65's Y is
    // 100, then countScale is 1.25. Spectra scaled by it then give D65 counts whose nominal lux is
    // exactly D65's Y.
    double d65Lux = 0;
    for (size_t k = 0; k < n; ++k)
        d65Lux += nominal.luxCoefficients[k] * response(d65, prior[k]);
    const double countScale = spectra::tristimulus(d65).Y / d65Lux;

    StudyResult result;
    std::vector<spectra::Spectrum> priorCounts;
    for (const auto& s : prior)
        priorCounts.push_back(spectra::scaled(s, countScale));
    perturbed::Spread spread;
    spread.unmodelled = o.unmodelled;
    for (unsigned u = 0; u < o.units; ++u) {
        // The unit's seed combines the study seed and the unit index. It feeds the perturbation
        // draw and then stationReadings.
        const uint64_t unitSeed = o.seed * 1000003 + u;
        // The true spectra are the prior perturbed. trueCounts converts them to counts with the
        // same countScale as the prior.
        const auto truth = perturbed::apply(prior, perturbed::draw(n, spread, unitSeed));
        std::vector<spectra::Spectrum> trueCounts;
        for (const auto& s : truth)
            trueCounts.push_back(spectra::scaled(s, countScale));

        const std::vector<LightObservation> lights = stationReadings(o, trueCounts, unitSeed);
        // The fit sees only the prior spectra and the readings. Its own countScale converts the
        // corrected spectra to counts for the lux coefficient fit.
        const FitResult fit = fitCorrection(prior, lights);
        const auto corrected = correctedSpectra(prior, fit.correction);
        std::vector<spectra::Spectrum> fittedCounts;
        for (const auto& s : corrected)
            fittedCounts.push_back(spectra::scaled(s, fit.countScale));
        const auto calibratedLux = fitLuxCoefficients(fittedCounts, set);
        // The oracle's coefficients come from the same lux fit applied to the true counts.
        const auto oracleLux = fitLuxCoefficients(trueCounts, set);

        // Three records go through the same test lights. The first has the corrected spectra with
        // fitted coefficients, the second the true spectra with oracle coefficients, and the third
        // the nominal spectra with the record's own coefficients (nullopt leaves them as stored).
        evaluate(o, base, nominal, calibratedRecord(nominal, corrected, calibratedLux), calibratedLux, trueCounts,
                 result.calibrated);
        evaluate(o, base, nominal, calibratedRecord(nominal, truth, oracleLux), oracleLux, trueCounts, result.oracle);
        evaluate(o, base, nominal, calibratedRecord(nominal, prior, std::nullopt), nominal.luxCoefficients, trueCounts,
                 result.prior);
        if (o.progress)
            o.progress(o.sensor + " K=" + std::to_string(o.lamps) + " unit " + std::to_string(u + 1) + "/" +
                       std::to_string(o.units));
    }
    return result;
}

} // namespace calibrate
