// vantish eval DEVICE: the plug-in's colour accuracy on a unit over a set of
// lights, beside a global least-squares matrix on the same readings.
#include "host/vantish/EvalCommand.h"

#include "host/evaluation/AccuracyReport.h"
#include "host/evaluation/EvaluationJson.h"
#include "host/evaluation/EvaluationText.h"
#include "host/evaluation/LambdaSweep.h"
#include "host/evaluation/ProgressBar.h"
#include "host/evaluation/UnitEvaluation.h"
#include "host/inputs/LightCoverage.h"
#include "host/inputs/SpectrumFile.h"
#include "host/vantish/CommandSession.h"
#include "host/vantish/NumberChecks.h"
#include "spectra/TestLights.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

namespace vantish {

namespace {

// A --set that could not be applied; its line is on stderr already.
struct AssignmentRefused {};

// What both evaluations share: the unit, the report's file (opened before
// the work, so that a report that cannot be written fails first), the
// evaluation's options and the progress bar they draw.
struct Evaluating {
    // This is a reference to the caller's options, so an Evaluating must not outlive the
    // EvalOptions it was built from.
    const EvalOptions& options;
    host::EvaluatedUnit unit;
    host::UnitSpectra spectra;
    // The report is opened by openReport before any evaluation, so a path that cannot be written
    // fails before minutes of work.
    std::ofstream report;
    // The bar is empty between stages. The progress callback draws only while it holds a bar.
    std::optional<host::ProgressBar> bar;
    // Filled after construction by evaluationOptions, whose callbacks keep references to bar and
    // to options.sets. The Evaluating must therefore stay where it is, not copied or moved, while
    // settings is in use.
    host::EvaluationOptions settings;

    // Without --report nothing is opened, and finish then skips the report entirely.
    void openReport()
    {
        if (options.report.empty())
            return;
        report.open(options.report);
        if (!report)
            throw std::runtime_error(options.report + ": cannot write the report");
    }
    // Writes the report and prints the JSON; false when the plug-in gave no colour at all.
    bool finish(const host::ReportContext& context, const std::vector<host::LightResult>& results, nlohmann::json* json,
                const host::ErrorSummary& plugIn);
};

// Builds the options for host::evaluate from the common and eval options. Any --baseline other
// than "all" means near-white, and CLI11 admits only "all" and "white".
host::EvaluationOptions evaluationOptions(const CommonOptions& common, const EvalOptions& options,
                                          std::optional<host::ProgressBar>& bar)
{
    host::EvaluationOptions o{common.bundle, common.state, options.device, options.lux, options.noise};
    o.baseline = options.baseline == "all" ? host::BaselineSources::All : host::BaselineSources::NearWhite;
    // Runs on every session that the evaluation opens. A refused --set throws AssignmentRefused.
    // runEvaluation turns that into exit 2 with no further message, because applyAssignments has
    // already printed one.
    o.configure = [&sets = options.sets](host::UnitSession& session) {
        if (!applyAssignments(session, sets))
            throw AssignmentRefused{};
    };
    o.warning = [](const std::string& warning) { std::cerr << "vantish: " << warning << "\n"; };
    // The bar is captured by reference, so updates reach whichever bar the current stage has
    // emplaced.
    o.progress.update = [&bar](size_t done) {
        if (bar)
            bar->update(done);
    };
    return o;
}

// Closes the report before checking the stream, so a failure that only shows when the output is
// flushed is still reported. In JSON mode the report's absolute path goes into the object before
// it is printed; in text mode it gets its own line. The result is false only when the plug-in's
// summary counted no colour at all.
bool Evaluating::finish(const host::ReportContext& context, const std::vector<host::LightResult>& results,
                        nlohmann::json* json, const host::ErrorSummary& plugIn)
{
    if (report.is_open()) {
        host::writeAccuracyReport(report, context, results);
        report.close();
        if (!report)
            throw std::runtime_error(options.report + ": writing the report failed");
        const std::string where = std::filesystem::absolute(options.report).string();
        if (json)
            (*json)["report"] = where;
        else
            std::printf("\nReport     %s\n", where.c_str());
    }
    if (json)
        std::printf("%s\n", json->dump(2).c_str());
    return plugIn.count > 0;
}

// The lights named (or the built-in ones); each file's warnings, and a line
// for each light whose spectrum leaves part of a channel's response uncovered.
std::vector<spectra::Source> chooseLights(const EvalOptions& options, const host::UnitSpectra& unit, std::string& name)
{
    // Without --spectra, the built-in test lights are used and no file warnings arise.
    if (options.spectra.empty()) {
        name = "the built-in test lights (none of them a reference source)";
        return spectra::testLights();
    }
    std::vector<std::filesystem::path> paths(options.spectra.begin(), options.spectra.end());
    std::vector<std::string> errors, warnings;
    // Files that fail to load are reported on stderr while the rest are still evaluated. Only when
    // no light at all is left does the caller exit with status 2.
    std::vector<spectra::Source> lights = host::loadSpectrumFiles(paths, errors, &warnings);
    // Adds a warning for each light whose spectrum leaves part of a channel's response outside its
    // range.
    for (const spectra::Source& light : lights)
        if (auto warning = host::coverageWarning(light, host::responseOutsideSpectrum(unit, light)))
            warnings.push_back(*warning);
    for (const std::string& line : warnings)
        std::cerr << "vantish eval: warning: " << line << "\n";
    for (const std::string& e : errors)
        std::cerr << "vantish eval: " << e << "\n";
    // The name lists each path as given. For example, --spectra a.sp b.csv gives "spectrum files
    // a.sp b.csv".
    name = "spectrum files";
    for (const std::string& p : options.spectra)
        name += " " + p;
    return lights;
}

// Evaluates the chosen lights on the unit and prints the result as text or JSON. It returns 2 when
// there is no light, 1 when the plug-in gave no colour, and 0 otherwise.
int evaluateLights(Evaluating& run)
{
    std::string lightsName;
    const std::vector<spectra::Source> lights = chooseLights(run.options, run.spectra, lightsName);
    if (lights.empty()) {
        std::cerr << "vantish eval: no light to evaluate\n";
        return 2;
    }
    // The report is opened after the lights are known, so an empty set of lights exits before the
    // report file is touched.
    run.openReport();
    const bool json = run.options.format == "json";
    // The heading is printed only in text mode, so in JSON mode stdout holds nothing but the one
    // object. A fresh bar is then sized to the stage's lights. The callback captures run and
    // lights by reference, which is valid because evaluate runs within this scope.
    run.settings.progress.begin = [&](const host::EvaluationStage& stage) {
        if (!json) {
            host::printEvaluationHeading(stdout, run.unit, run.settings, stage.reference, lights.size(), lightsName);
            std::fflush(stdout);
        }
        run.bar.emplace(stage.label, stage.lights);
    };
    const host::UnitEvaluationResult e = host::evaluate(run.spectra, lights, run.settings);
    // The bar is dropped before the results are printed, so it draws nothing more.
    run.bar.reset();
    nlohmann::json out;
    if (json)
        out = host::evaluationJson(run.unit, run.settings, e, lightsName);
    else
        host::printEvaluation(stdout, run.settings, e);
    if (!run.finish(host::reportContext(run.unit, run.settings, e, lightsName), e.results, json ? &out : nullptr,
                    e.plugIn)) {
        std::cerr << "vantish eval: the plug-in gave no colour for any light; its calibration did not come up "
                     "on this unit (see vantish open "
                  << run.options.device << ")\n";
        return 1;
    }
    return 0;
}

// Leaves reference families out, one at a time or just the one named by --hold-out. The family's
// sources are evaluated with the plug-in, which sees the reduced reference set. It returns 2 for
// an unknown family name.
int evaluateHeldOut(Evaluating& run)
{
    const EvalOptions& options = run.options;
    std::vector<std::string> families = host::referenceFamilies(run.spectra);
    // "all" keeps every family. For example, with families A and B, --hold-out C prints
    // "(families: A B, or all)" and returns 2.
    if (options.holdOut != "all") {
        if (std::find(families.begin(), families.end(), options.holdOut) == families.end()) {
            std::string known;
            for (const std::string& f : families)
                known += " " + f;
            std::cerr << "vantish eval: --hold-out " << options.holdOut << ": no such family in "
                      << host::referenceFileName(run.spectra) << " (families:" << known << ", or all)\n";
            return 2;
        }
        families = {options.holdOut};
    }
    run.openReport();
    // One stage runs per held-out family, or per source with --each-source. The old bar is reset
    // before the stage line is printed, so that line does not land on a half-drawn bar. index + 1
    // gives a count that starts at 1, as in 1/3.
    run.settings.progress.begin = [&](const host::EvaluationStage& stage) {
        run.bar.reset();
        std::cerr << "vantish eval: holding out " << (options.eachSource ? "each source of " : "") << stage.label
                  << " (" << stage.index + 1 << "/" << stage.count << ", " << stage.lights << " sources; " << stage.kept
                  << " left)\n";
        run.bar.emplace(stage.label, stage.lights);
    };
    const host::HeldOutResult held = host::evaluateHeldOut(run.spectra, families, options.eachSource, run.settings);
    run.bar.reset();
    const bool json = options.format == "json";
    nlohmann::json out;
    if (json)
        out = host::heldOutJson(run.unit, run.settings, held);
    else
        host::printHeldOut(stdout, run.unit, run.settings, held);
    if (!run.finish(host::reportContext(run.unit, run.settings, held), held.results, json ? &out : nullptr,
                    held.plugIn)) {
        std::cerr << "vantish eval: the plug-in gave no colour for any held-out light\n";
        return 1;
    }
    return 0;
}

// Returns "as configured" for no lambda. Otherwise it uses %g, so 1e-6 prints as 1e-06 and 100 as
// 100.
std::string lambdaText(const std::optional<double>& lambda)
{
    if (!lambda)
        return "as configured";
    char text[32];
    std::snprintf(text, sizeof text, "%g", *lambda);
    return text;
}

// The lights evaluated once as the unit is configured and once for every
// client λ of the sweep (each from the same per-chip cache), and the λ the
// rule of host/evaluation/LambdaSweep.h recommends.
int evaluateLambdaSweep(Evaluating& run, const host::DeviceDescription& description)
{
    std::string lightsName;
    const std::vector<spectra::Source> lights = chooseLights(run.options, run.spectra, lightsName);
    if (lights.empty()) {
        std::cerr << "vantish eval: no light to evaluate\n";
        return 2;
    }
    // Whether the description's fit runs normalised. This chooses which range of lambdas the sweep
    // covers and the "Fit" line of the output.
    const bool normalised = host::databaseNormalised(description);
    // The per-chip cache built first, so that every row reads the database from it.
    host::evaluate(run.spectra, {}, run.settings);
    std::vector<host::LambdaRow> rows;
    // The first row, with no lambda, is the unit as configured. recommendLambda compares the swept
    // rows against it.
    std::vector<std::optional<double>> lambdas{std::nullopt};
    for (double l : host::sweptLambdas(normalised))
        lambdas.push_back(l);
    // A copy of the --set configure is taken before the loop. Each row's wrapper calls this copy;
    // calling settings.configure from inside the wrapper would call the wrapper itself.
    const std::function<void(host::UnitSession&)> configure = run.settings.configure;
    for (const std::optional<double>& lambda : lambdas) {
        host::EvaluationOptions settings = run.settings;
        // The wrapper captures the loop's lambda and the copy by reference. That is valid because
        // evaluate finishes within the same iteration.
        settings.configure = [&](host::UnitSession& session) {
            configure(session);
            // The lambda is applied after the --set assignments, so it overrides any
            // ColorAlgoLambda that --set gave.
            if (lambda && !applyAssignments(session, {"ColorAlgoLambda=" + lambdaText(lambda)}))
                throw AssignmentRefused{};
        };
        std::cerr << "vantish eval: client lambda " << lambdaText(lambda) << "\n";
        rows.push_back(host::lambdaRow(lambda, host::evaluate(run.spectra, lights, settings).results));
    }
    // The index of the recommended row, or nothing when no row meets the rule.
    const std::optional<size_t> best = host::recommendLambda(rows);
    if (run.options.format == "json") {
        nlohmann::json out{{"unit", run.unit.name},
                           {"lights", lightsName},
                           {"fit", normalised ? "normalised" : "raw"},
                           {"recommended_lambda", best ? nlohmann::json(*rows[*best].lambda) : nlohmann::json()}};
        auto summary = [](const host::ErrorSummary& s) {
            return nlohmann::json{
                {"count", s.count}, {"missing", s.missing}, {"median", s.median}, {"p95", s.p95}, {"max", s.max}};
        };
        for (const host::LambdaRow& r : rows) {
            nlohmann::json row{{"lambda", r.lambda ? nlohmann::json(*r.lambda) : nlohmann::json()},
                               {"summary", summary(r.all)}};
            for (size_t g = 0; g < r.groups.size(); ++g)
                row["groups"][host::groupKey(host::kLightGroups[g])] = summary(r.groups[g]);
            out["rows"].push_back(row);
        }
        std::printf("%s\n", out.dump(2).c_str());
        return 0;
    }
    std::printf("Unit       %s\nLights     %s (%zu)\nFit        %s\n\n", run.unit.name.c_str(), lightsName.c_str(),
                lights.size(),
                normalised ? "normalised (the device configured lambda)" : "raw weights (no lambda configured)");
    std::printf("Plug-in Δu′v′ median / p95 by client lambda\n");
    std::printf("%-15s %-17s %-17s %-17s %-17s\n", "client lambda", "all", "near white", "off-white", "coloured");
    // A group with no readings shows "-". Otherwise the cell shows the median and the p95, to four
    // decimals.
    auto cell = [](const host::ErrorSummary& s) {
        char text[32];
        if (s.count == 0)
            std::snprintf(text, sizeof text, "-");
        else
            std::snprintf(text, sizeof text, "%.4f / %.4f", s.median, s.p95);
        return std::string(text);
    };
    for (const host::LambdaRow& r : rows)
        std::printf("%-15s %-17s %-17s %-17s %-17s\n", lambdaText(r.lambda).c_str(), cell(r.all).c_str(),
                    cell(r.groups[0]).c_str(), cell(r.groups[1]).c_str(), cell(r.groups[2]).c_str());
    if (best)
        std::printf("\nRecommended: ColorAlgoLambda=%s (no group more than %.0f %% worse than as configured, "
                    "%.0f %% or more better on average)\n",
                    lambdaText(rows[*best].lambda).c_str(), 100 * host::kLambdaTolerance, 100 * host::kLambdaGain);
    else
        std::printf("\nRecommended: no client lambda (none of the sweep is better by %.0f %% on average without "
                    "making a group more than %.0f %% worse)\n",
                    100 * host::kLambdaGain, 100 * host::kLambdaTolerance);
    return 0;
}

} // namespace

// Sets the log level before any session is opened, loads the description and its stored spectra,
// then runs one of the three modes. A refused --set exits with 2 silently; any other exception
// gets one line on stderr and also exits with 2.
int runEvaluation(const CommonOptions& common, const EvalOptions& options)
{
    applyLogOption(common);
    try {
        const host::DeviceDescription description = host::loadDeviceDescription(options.device);
        // run is built first and settings filled afterwards, because evaluationOptions needs the
        // address of run.bar.
        Evaluating run{
            options, {description.name, description.summary, options.device, ""}, host::loadUnitSpectra(description)};
        run.unit.spectra = run.spectra.origin;
        run.settings = evaluationOptions(common, options, run.bar);
        if (options.lambdaSweep)
            return evaluateLambdaSweep(run, description);
        // An empty --hold-out means the chosen lights are evaluated once.
        return options.holdOut.empty() ? evaluateLights(run) : evaluateHeldOut(run);
    } catch (const AssignmentRefused&) {
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "vantish eval: " << e.what() << "\n";
        return 2;
    }
}

Runner addEvalCommand(CLI::App& app, const CommonOptions& common)
{
    auto options = std::make_shared<EvalOptions>();
    app.add_option("device", options->device, "Device description (JSON) of a unit with stored channel spectra")
        ->required();
    app.add_option("--spectra", options->spectra,
                   "Lights to evaluate: spectrum files (CGATS .sp or nm,value .csv) or folders of them;\n"
                   "default: the built-in test lights");
    app.add_option("--report", options->report, "Also write the evaluation as one HTML file");
    app.add_option("--lux", options->lux, "Illuminance of every reading")->check(positive())->capture_default_str();
    app.add_option("--format", options->format,
                   "Output: text (a table and a summary) or json (one object with every value; see docs/usage.md)")
        ->check(CLI::IsMember({"text", "json"}))
        ->capture_default_str();
    app.add_option("--set", options->sets,
                   "Set a client property before the first reading, KEY=VALUE with VALUE in JSON, as for\n"
                   "vantish run (ColorAlgoLambda=0.01 evaluates the fit with a client's lambda)");
    app.add_option("--noise", options->noise.relative,
                   "Relative gaussian noise on every channel of every reading, as vantish synth adds\nit (0.01 = 1 %)")
        ->check(nonNegative())
        ->capture_default_str();
    app.add_flag("--counting-noise", options->noise.counting,
                 "Poisson counting noise: each count drawn with the noise-free count at --lux as its mean\n"
                 "(before any --noise)");
    app.add_option("--repeat", options->noise.repeat, "Readings per light (each with its own noise)")
        ->check(positiveCount())
        ->capture_default_str();
    app.add_option("--seed", options->noise.seed, "Seed of the noise generator")->capture_default_str();
    // --hold-out excludes --spectra because the held-out family's sources are the lights.
    CLI::Option* holdOut =
        app.add_option("--hold-out", options->holdOut,
                       "Leave one reference family out (a family name, or all for each in turn): the plug-in runs on\n"
                       "a reference file without it, in a temporary bundle and state folder, and the family's sources\n"
                       "are the lights; the global matrix is fitted over the same reduced set")
            ->excludes("--spectra");
    app.add_flag("--each-source", options->eachSource,
                 "With --hold-out: leave the family's sources out one at a time instead, the rest of the family\n"
                 "kept (the fit between neighbours of one kind; one plug-in run per source, so all takes minutes)")
        ->needs(holdOut);
    app.add_option("--baseline", options->baseline,
                   "The reference sources the global matrix is fitted over: all (those the plug-in folds), or\n"
                   "white, only the near-white ones, as for a sensor calibrated on white lamps alone")
        ->check(CLI::IsMember({"all", "white"}))
        ->capture_default_str();
    // The sweep writes no report, hence it excludes --report as well as --hold-out.
    app.add_flag("--lambda-sweep", options->lambdaSweep,
                 "Evaluate the lights once as the unit is configured and once for each client lambda of a\n"
                 "sweep (ColorAlgoLambda in decades, 1e-4 to 1e12, or 1e-6 to 1e2 where the fit runs\n"
                 "normalised), print the plug-in's error per group for each, and recommend a lambda")
        ->excludes(holdOut)
        ->excludes("--report");
    app.footer("For each light: the true chromaticity and CCT (CIE 1931 2°), the plug-in's estimate through its\n"
               "filter, and the estimate of one global least-squares channel-to-XYZ matrix fitted over the unit's\n"
               "reference sources, both from the same reading (noise-free unless --noise or --counting-noise);\n"
               "Duv (signed CIE 1960 uv distance from the Planckian locus); errors as Δu′v′ and ΔCCT; the\n"
               "light's group by true chromaticity (near white, off-white, coloured); 1 − cos θ to the nearest\n"
               "reference source of the unit's per-chip cache, flagged 'extrapolates' above 1e-4. Summary:\n"
               "median, 95th percentile and maximum Δu′v′ over all readings, then per group. Exit status 1\n"
               "when the plug-in gave no colour at all, 2 when nothing could be evaluated.");
    // This check runs before anything is loaded. For example, --repeat 5 with neither --noise
    // above 0 nor --counting-noise exits with 2, since all five readings of each light would be
    // identical.
    return [&common, options] {
        if (options->noise.repeat > 1 && !options->noise.any()) {
            std::cerr << "vantish eval: --repeat " << options->noise.repeat
                      << " without noise (--noise above 0 or --counting-noise) would read every light alike "
                      << options->noise.repeat << " times; add noise or leave --repeat out\n";
            return 2;
        }
        return runEvaluation(common, *options);
    };
}

} // namespace vantish
