// vantish calibrate DEVICE --readings FILE --out RECORD: the unit's channel
// spectra corrected to explain its readings under known lights, written as
// its calibration record.
#include "host/vantish/Commands.h"

#include "host/calibrate/CalibrationReport.h"
#include "host/calibrate/CalibrationStudy.h"
#include "host/calibrate/UnitCalibration.h"
#include "host/emulator/DeviceDescription.h"
#include "host/vantish/FileOutput.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string_view>

namespace vantish {

namespace {

// Options that CLI11 fills while parsing, shared by the real calibration and by --simulate. The
// defaults of lampLux and lampReadings come from a default-constructed calibrate::StudyOptions, so
// the help text shows the study's own defaults. bundle is not a command-line option: the runner
// copies it from the common options just before the command runs.
struct CalibrateOptions {
    std::string device;
    std::string readings;
    std::string prior;
    bool priorFromRecord = false;
    std::string out;
    std::string report;
    bool simulate = false;
    std::string sensor = "C5";
    unsigned lamps = 5;
    unsigned units = 20;
    double lampLux = calibrate::StudyOptions{}.lux;
    unsigned lampReadings = calibrate::StudyOptions{}.readings;
    bool unmodelled = false;
    uint64_t seed = 1;
    std::string bundle;
};

// Copies the simulation options into a calibrate::StudyOptions and runs the study. It then prints
// one header line and a table with three rows to stdout. Any exception becomes one line on stderr
// and exit status 2.
int runSimulation(const CalibrateOptions& o)
{
    try {
        calibrate::StudyOptions s;
        s.bundle = o.bundle;
        s.sensor = o.sensor;
        s.lamps = o.lamps;
        s.units = o.units;
        s.lux = o.lampLux;
        s.readings = o.lampReadings;
        s.unmodelled = o.unmodelled;
        s.seed = o.seed;
        // Each progress line ends in a carriage return, so it overwrites the one before it on the
        // terminal. The newline after runStudy moves past the last progress line before the table
        // starts on stdout.
        s.progress = [](const std::string& line) { std::cerr << line << "\r" << std::flush; };
        const calibrate::StudyResult r = calibrate::runStudy(s);
        std::cerr << "\n";
        std::printf("%s, K=%u lamps at %g lux, %u readings each, %u units, %s perturbations, held-out test lights "
                    "at 100 lux\n",
                    o.sensor.c_str(), o.lamps, s.lux, s.readings, o.units, o.unmodelled ? "unmodelled" : "modelled");
        std::printf("%-12s %10s %10s %12s %10s\n", "unit", "median", "p95", "lux median", "no colour");
        // Prints the median and 95th percentile of a result's Δu′v′ errors, the median lux error
        // as a percentage, and how many readings gave no colour. For example, a lux quantile of
        // 0.0123 prints as 1.23%.
        auto row = [](const char* name, const calibrate::Errors& e) {
            std::printf("%-12s %10.5f %10.5f %11.2f%% %10zu\n", name, calibrate::quantile(e.deltaUv, 0.5),
                        calibrate::quantile(e.deltaUv, 0.95), 100.0 * calibrate::quantile(e.lux, 0.5), e.missing);
        };
        // These are the study's three results, one per row, in this fixed order: calibrated,
        // prior, then oracle.
        row("calibrated", r.calibrated);
        row("prior", r.prior);
        row("oracle", r.oracle);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "vantish calibrate --simulate: " << e.what() << "\n";
        return 2;
    }
}

// Prints the fit's regularisation strength, then a table with one row per calibration light, then
// a table of the fitted parameters, then the lux coefficients. The residual vectors are indexed by
// the same i as readings.lights, so the fit must hold one entry per light, in the same order.
void printCalibration(const calibrate::UnitCalibration& c)
{
    std::printf("prior: %s\n", c.priorOrigin.c_str());
    std::printf("regularisation strength %g (chosen by leaving each light out)\n\n", c.fit.strength);
    std::printf("%-32s %8s %9s %10s %10s\n", "light", "readings", "spread %", "before %", "after %");
    for (size_t i = 0; i < c.readings.lights.size(); ++i) {
        const calibrate::CalibrationLight& l = c.readings.lights[i];
        // Spread is the largest ratio of spread[k] to counts[k] over the channels. Channels with a
        // count of zero or below are skipped, so there is no division by zero. For example,
        // spreads {2, 5} over counts {100, 1000} give max(0.02, 0.005) = 0.02, which prints as
        // 2.000.
        double spread = 0;
        for (size_t k = 0; k < l.spread.size(); ++k)
            if (l.observation.counts[k] > 0)
                spread = std::max(spread, l.spread[k] / l.observation.counts[k]);
        std::printf("%-32s %8zu %9.3f %10.3f %10.3f\n", l.observation.name.c_str(), l.readings, spread * 100.0,
                    c.fit.residualBefore[i] * 100.0, c.fit.residualAfter[i] * 100.0);
    }
    std::printf("(spread: the largest relative standard deviation of a channel's readings; before/after: "
                "|model - reading| / |reading| over the channels)\n\n");
    std::printf("%-22s %12s %12s\n", "parameter", "value", "uncertainty");
    for (const calibrate::ParameterEstimate& p : c.fit.parameters)
        std::printf("%-22s %12.5f %12.5f%s\n", p.name.c_str(), p.value, p.uncertainty,
                    p.unconstrained ? "   (not constrained)" : "");
    // When the fit is not absolute, the heading of the coefficients gets ", kept".
    std::printf("\nlux coefficients (lux per count)%s:", c.fit.absolute ? "" : ", kept");
    for (double w : c.luxCoefficients)
        std::printf(" %.6g", w);
    std::printf("\n");
}

// --simulate short-circuits everything else. Otherwise DEVICE, --readings and --out must all be
// given. These are checked here rather than marked required in CLI11, because --simulate needs
// none of them.
int runCalibrate(const CalibrateOptions& o)
{
    if (o.simulate)
        return runSimulation(o);
    if (o.device.empty() || o.readings.empty() || o.out.empty()) {
        std::cerr << "vantish calibrate: give DEVICE, --readings and --out (or --simulate)\n";
        return 2;
    }
    try {
        const host::DeviceDescription unit = host::loadDeviceDescription(o.device);
        calibrate::CalibrationRequest request;
        request.readings = o.readings;
        // An empty --prior leaves request.priorSpectra unset, so calibrateUnit chooses the prior
        // itself.
        if (!o.prior.empty())
            request.priorSpectra = o.prior;
        const calibrate::UnitCalibration c = calibrate::calibrateUnit(unit, request);
        // Warnings are printed but do not stop the record from being written.
        for (const std::string& w : c.warnings)
            std::cerr << "vantish calibrate: warning: " << w << "\n";
        printCalibration(c);
        // The report first: a report that cannot be written leaves the record unwritten too.
        if (!o.report.empty()) {
            // The report's title falls back to the device path when the description has no name.
            writeWhole(o.report, calibrate::calibrationReportHtml(c, unit.name.empty() ? o.device : unit.name));
            std::printf("wrote the report %s\n", o.report.c_str());
        }
        // The record's bytes are written as they are, through a string_view over c.bytes. c.bytes
        // stays alive for the whole call.
        writeWhole(o.out, std::string_view(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size()));
        std::printf("wrote %s (%s, %zu bytes)\n", o.out.c_str(),
                    std::string(recordcodec::kindName(c.record.kind)).c_str(), c.bytes.size());
        std::printf("note: the plug-in caches the per-chip database by chip ID, which the record keeps: open the unit "
                    "with a fresh --state folder (or RebuildVelderDB) once this record is in its store, or it goes on "
                    "using the database built from the old spectra\n");
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "vantish calibrate: " << e.what() << "\n";
        return 2;
    }
}

} // namespace

// The options live in a shared_ptr that the returned runner captures, so they outlive this
// function. CLI11 writes into them while parsing, which happens before the runner is called.
Runner addCalibrateCommand(CLI::App& app, const CommonOptions& common)
{
    auto o = std::make_shared<CalibrateOptions>();
    app.footer("The readings file (JSON) names each calibration light: {\"lights\": [{\"name\": \"A\", \"spectrum\": "
               "\"a.sp\", \"lux\": 812, \"readings\": \"a.csv\"}, ...]}; \"absolute\": true instead of \"lux\" when "
               "the spectrum is spectral irradiance (mW/m2/nm); \"readings\" a CSV or JSON-lines file as vantish run "
               "reads it, or an array of readings (arrays of counts). See docs/usage.md and "
               "docs/calibration-station.md.");
    app.add_option("device", o->device, "Device description (JSON) of the unit");
    app.add_option("--readings", o->readings, "Readings file (JSON): the calibration lights and the unit's readings");
    // The --prior option is kept so that --prior-from-record can exclude it; CLI11 rejects a
    // command line that gives both.
    auto* prior = app.add_option("--prior", o->prior,
                                 "Nominal channel spectra: a model-sensor CSV (nm, then one column per channel)");
    app.add_flag("--prior-from-record", o->priorFromRecord,
                 "Nominal channel spectra from the unit's current record (the default)")
        ->excludes(prior);
    app.add_option("--out", o->out, "Calibration record to write (the unit's layout)");
    app.add_option("--report", o->report,
                   "Also write an HTML page: prior and corrected spectra, per-light residuals, the parameters");
    app.add_flag("--simulate", o->simulate,
                 "Evaluate the calibration on simulated units instead (perturbed model sensors, readings under "
                 "--lamps common lamps, the plug-in on the held-out test lights)");
    // Only the three named model sensors pass the check. capture_default_str shows each default in
    // the help.
    app.add_option("--sensor", o->sensor, "--simulate: the model sensor")
        ->check(CLI::IsMember({"C5", "C6", "RGBC4"}))
        ->capture_default_str();
    app.add_option("--lamps", o->lamps, "--simulate: calibration lamps (K)")
        ->check(CLI::Range(2u, 8u))
        ->capture_default_str();
    app.add_option("--units", o->units, "--simulate: simulated units")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--lamp-lux", o->lampLux, "--simulate: illuminance of every calibration lamp at the sensor")
        ->check(CLI::Range(1.0, 100000.0))
        ->capture_default_str();
    app.add_option("--lamp-readings", o->lampReadings, "--simulate: readings of the unit under each lamp (averaged)")
        ->check(CLI::Range(1u, 1000u))
        ->capture_default_str();
    app.add_flag("--unmodelled", o->unmodelled,
                 "--simulate: add perturbations the correction does not model (passband widths, near-infrared "
                 "leaks, a narrow feature of the cover)");
    app.add_option("--seed", o->seed, "--simulate: seed of the units and their noise")->capture_default_str();
    // common is captured by reference, so it must outlive the runner. bundle is read when the
    // runner runs, after parsing has filled it.
    return [o, &common] {
        o->bundle = common.bundle;
        return runCalibrate(*o);
    };
}

} // namespace vantish
