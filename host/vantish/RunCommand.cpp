// vantish run DEVICE: feed light samples through the plug-in on a unit, as the
// driver and the event system would, and print the colour clients receive.
#include "host/vantish/CommandSession.h"
#include "host/vantish/Commands.h"

#include "host/inputs/EventInput.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace vantish {

namespace {

struct RunOptions {
    std::string device;
    std::string events = "-";
    std::string format = "csv";
    std::string inputFormat = "auto";
    std::vector<std::string> sets;
};

class Printer {
public:
    Printer(std::ostream& out, bool json) : out_(out), json_(json)
    {
        if (!json_)
            out_ << "index,lux,X,Y,Z,x,y,u_prime,v_prime,cct,colorSpace,spike,duv,one_minus_cos,extrapolates\n";
    }
    void print(const host::ColourResult& r)
    {
        const std::string index = r.sample ? std::to_string(*r.sample) : "copy";
        const std::optional<double> reach = r.reach();
        if (json_) {
            nlohmann::json j = {{"index", index},  {"lux", r.lux}, {"X", r.X},
                                {"Y", r.Y},        {"Z", r.Z},     {"colorSpace", r.colorSpace},
                                {"spike", r.spike}};
            if (r.hasColour) {
                j["x"] = r.xy.x;
                j["y"] = r.xy.y;
                j["u_prime"] = r.uv.u;
                j["v_prime"] = r.uv.v;
            }
            j["cct"] = r.cct ? nlohmann::json(*r.cct) : nlohmann::json(nullptr);
            j["duv"] = r.duv ? nlohmann::json(*r.duv) : nlohmann::json(nullptr);
            j["one_minus_cos"] = reach ? nlohmann::json(*reach) : nlohmann::json(nullptr);
            j["extrapolates"] = reach ? nlohmann::json(host::extrapolates(r.similarity)) : nlohmann::json(nullptr);
            out_ << j.dump() << "\n";
            return;
        }
        std::ostringstream line;
        line << std::setprecision(6);
        line << index << ',' << r.lux << ',' << r.X << ',' << r.Y << ',' << r.Z << ',';
        if (r.hasColour)
            line << std::fixed << std::setprecision(4) << r.xy.x << ',' << r.xy.y << ',' << r.uv.u << ',' << r.uv.v
                 << ',';
        else
            line << ",,,,";
        if (r.cct)
            line << std::fixed << std::setprecision(0) << *r.cct;
        line << ',' << r.colorSpace << ',' << (r.spike ? 1 : 0) << ',';
        if (r.duv)
            line << std::fixed << std::setprecision(4) << *r.duv;
        line << ',';
        if (reach)
            line << std::scientific << std::setprecision(2) << *reach << ','
                 << (host::extrapolates(r.similarity) ? 1 : 0);
        else
            line << ',';
        out_ << line.str() << "\n";
    }

private:
    std::ostream& out_;
    bool json_;
};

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
    if (!applyAssignments(*session, options.sets))
        return 2;
    loadReferences(*session);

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
    host::InputFormat format = host::InputFormat::Csv;
    if (options.inputFormat == "jsonl" ||
        (options.inputFormat == "auto" && (source.ends_with(".jsonl") || source.ends_with(".json"))))
        format = host::InputFormat::JsonLines;

    Printer printer(std::cout, options.format == "jsonl");
    host::EventReader reader(*in, format);
    const host::UnitSession::Counts counts =
        session->feed(reader, {[&](const host::ColourResult& r) { printer.print(r); },
                               [&](const host::SourceItem& failure) {
                                   std::cerr << "vantish: " << host::inputError(failure).describe(source) << "\n";
                               }});
    std::cout.flush();
    if (counts.items == 0 && counts.failures == 0) {
        std::cerr << "vantish: " << source << ": no samples (the input is empty or only a header)\n";
        return 1;
    }
    if (counts.samples == 0 && counts.failures > 0)
        return 1; // nothing could be done
    return 0;
}

} // namespace

Runner addRunCommand(CLI::App& app, const CommonOptions& common)
{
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
