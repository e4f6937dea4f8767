// vantish run DEVICE: feed light samples through the plug-in on a unit, as the
// driver and the event system would, and print the colour clients receive.
#include "host/vantish/CommandSession.h"
#include "host/vantish/Commands.h"
#include "host/vantish/ResultPrinter.h"

#include "host/inputs/EventInput.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace vantish {

namespace {

// Events "-" means standard input; the two formats take their defaults unless the options override
// them.
struct RunOptions {
    std::string device;
    std::string events = "-";
    std::string format = "csv";
    std::string inputFormat = "auto";
    std::vector<std::string> sets;
};

// The exit status is 2 when the run cannot start (open, --set or the events file), 1 when nothing
// was fed or no sample succeeded, and 0 otherwise.
int runEvents(const CommonOptions& common, const RunOptions& options)
{
    applyLogOption(common);
    std::unique_ptr<host::UnitSession> session;
    try {
        session = openUnit(common, options.device);
    } catch (const std::exception& e) {
        std::cerr << "vantish: " << e.what() << "\n";
        return 2;
    }
    // Properties from --set are applied before the references load and before the first sample.
    if (!applyAssignments(*session, options.sets))
        return 2;
    loadReferences(*session);

    // The stream is declared outside the if so that it stays open through the whole feed.
    std::ifstream file;
    std::istream* in = &std::cin;
    const std::string source = options.events == "-" ? "<stdin>" : options.events;
    if (options.events != "-") {
        file.open(options.events);
        if (!file) {
            std::cerr << "vantish: cannot read " << options.events << "\n";
            return 2;
        }
        in = &file;
    }
    // CSV is used unless jsonl is asked for, or the mode is auto and the name ends in .jsonl or
    // .json. For example, lights.json is read as JSON lines, while standard input under auto is
    // read as CSV because "<stdin>" has neither suffix.
    host::InputFormat format = host::InputFormat::Csv;
    if (options.inputFormat == "jsonl" ||
        (options.inputFormat == "auto" && (source.ends_with(".jsonl") || source.ends_with(".json"))))
        format = host::InputFormat::JsonLines;

    // The printer writes the CSV header immediately, so even a run with no samples prints it.
    ResultPrinter printer(std::cout, options.format == "jsonl");
    host::EventReader reader(*in, format);
    // Each colour result goes to the printer and each failed item to one line on stderr; the
    // counts returned decide the exit status.
    const host::UnitSession::Counts counts =
        session->feed(reader, {[&](const host::ColourResult& r) { printer.print(r); },
                               [&](const host::SourceItem& failure) {
                                   std::cerr << "vantish: " << host::inputError(failure).describe(source) << "\n";
                               }});
    // Results are flushed before the closing stderr message that may follow.
    std::cout.flush();
    // Zero items and zero failures means the input held no sample lines at all.
    if (counts.items == 0 && counts.failures == 0) {
        std::cerr << "vantish: " << source << ": no samples (the input is empty or only a header)\n";
        return 1;
    }
    // Failures with no successful sample also exit 1; results from partly failed input still exit
    // 0.
    if (counts.samples == 0 && counts.failures > 0)
        return 1; // nothing could be done
    return 0;
}

} // namespace

Runner addRunCommand(CLI::App& app, const CommonOptions& common)
{
    // The options live in a shared_ptr so that the runner returned below can still read them after
    // CLI11 has parsed into them. `common` is captured by reference and must outlive the runner.
    auto options = std::make_shared<RunOptions>();
    app.add_option("device", options->device, "Device description (JSON)")->required();
    app.add_option("--events", options->events,
                   "Samples to feed: a CSV file with a header, JSON lines (.jsonl), or - for standard input")
        ->capture_default_str();
    app.add_option("--input-format", options->inputFormat, "Input format: auto (by file name), csv or jsonl")
        ->check(CLI::IsMember({"auto", "csv", "jsonl"}))
        ->capture_default_str();
    app.add_option("--format", options->format, "Output format: csv or jsonl")
        ->check(CLI::IsMember({"csv", "jsonl"}))
        ->capture_default_str();
    app.add_option("--set", options->sets,
                   "Set a client property before the first sample, KEY=VALUE with VALUE in JSON\n"
                   "(RGBCOverride=1, RGBCOverride=[100,200,300,400], ChromaticityOverride=[0.3127,0.329,100],\n"
                   "ColorAlgoLambda=0.05, ChannelRatioMitigationType=3, RebuildVelderDB=true)");
    app.footer("Sample fields: c0..c5, lux, rawLux, sampleChannelCount, sampleOrientation, status, nits,\n"
               "integrationTime, reportInterval, gain (a multiplier), cct, timestamp, subsamples, mode,\n"
               "xTalk0..xTalk4, xyzInRecord, xyzSensorX/Y/Z, filteredLux, filteredLuxValid, ts (seconds).\n"
               "Absent fields take defaults (see docs/usage.md). Lines '!set KEY=VALUE' and '!copy' (CSV) or\n"
               "{\"set\": {KEY: VALUE}} and {\"copy\": true} (JSON lines) set client properties and copy the\n"
               "current event. Output: index, lux, X, Y, Z as clients receive them, chromaticity x, y, u', v',\n"
               "correlated colour temperature, colour space, whether the sample was a light spike, Duv\n"
               "(signed CIE 1960 uv distance from the Planckian locus, positive above it), 1 − cos θ between the\n"
               "sample's channels and the nearest reference source of the unit's per-chip cache, and 1 where\n"
               "that is above 1e-4: the estimate extrapolates.");
    return [&common, options] { return runEvents(common, *options); };
}

} // namespace vantish
