// vantish eval DEVICE: the plug-in's colour accuracy on a unit over a set of
// lights, beside a global least-squares matrix on the same readings.
#include "host/vantish/EvalCommand.h"

#include "host/evaluation/AccuracyReport.h"
#include "host/evaluation/Evaluation.h"
#include "host/evaluation/GlobalMatrixBaseline.h"
#include "host/evaluation/ProgressBar.h"
#include "host/inputs/SpectrumFile.h"
#include "host/inputs/UnitSpectra.h"
#include "host/vantish/CommandSession.h"
#include "host/vantish/NumberChecks.h"
#include "spectra/ReferenceDatabase.h"
#include "spectra/TestLights.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace vantish {

namespace {

// The sources the global matrix is fitted over: all of them, or (white) only
// those near white, as a sensor calibrated on white lamps alone would have it.
std::vector<const spectra::Source*> baselineSources(const std::vector<const spectra::Source*>& sources,
                                                    const std::string& which)
{
    if (which == "all")
        return sources;
    std::vector<const spectra::Source*> white;
    for (const spectra::Source* s : sources)
        if (host::classifyLight(s->spectrum) == host::LightGroup::NearWhite)
            white.push_back(s);
    return white;
}

// What the report and the text say of the reference file and the baseline's part of it.
std::string referenceText(const char* fileName, const std::string& baseline, size_t baselineCount)
{
    if (baseline == "all")
        return fileName;
    return std::string(fileName) + "; the global matrix over its " + std::to_string(baselineCount) +
           " near-white sources";
}

nlohmann::json baselineJson(const std::string& baseline, size_t baselineCount)
{
    return {{"fitted_over", baseline == "all" ? "all" : "near_white"}, {"sources", baselineCount}};
}

const char* referenceFileName(spectra::ReferenceSet set)
{
    for (const spectra::ReferenceFile& f : spectra::kReferenceFiles)
        if (f.set == set)
            return f.fileName;
    return "?";
}

std::string noiseText(const host::NoiseSettings& noise)
{
    std::string text;
    if (noise.counting)
        text = "Poisson counting noise";
    if (noise.relative > 0) {
        char relative[64];
        std::snprintf(relative, sizeof relative, "relative noise σ = %g", noise.relative);
        text += (text.empty() ? "" : " and ") + std::string(relative);
    }
    return text.empty() ? "no noise" : text;
}

std::string cctText(const std::optional<double>& k, bool sign = false)
{
    if (!k)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, sign ? "%+.0f" : "%.0f", *k);
    return text;
}

std::string duvText(const std::optional<double>& duv)
{
    if (!duv)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%+.4f", *duv);
    return text;
}

void printEstimate(const host::Estimate& e)
{
    if (!e.valid) {
        std::printf("  %-36s", "no colour");
        return;
    }
    std::printf("  %.4f %.4f %7s %.4f %7s", e.xy.x, e.xy.y, duvText(e.duv).c_str(), e.deltaUv,
                cctText(e.deltaCct, true).c_str());
}

std::string readingName(const host::LightResult& r, unsigned repeat)
{
    return repeat > 1 ? r.name + " #" + std::to_string(r.readingIndex + 1) : r.name;
}

// 1 − cos θ of the reading's nearest reference source, and the flag.
std::string reachText(const std::optional<double>& similarity)
{
    if (!similarity)
        return "-";
    char text[48];
    std::snprintf(text, sizeof text, "%.1e%s", 1.0 - *similarity,
                  host::extrapolates(similarity) ? " extrapolates" : "");
    return text;
}

void printTable(const std::vector<host::LightResult>& results, unsigned repeat)
{
    std::printf("%-38s  %-28s  %-36s  %s\n", "", "true", "plug-in", "global matrix");
    std::printf("%-38s  x      y         CCT     Duv  x      y          Duv  Δu′v′    ΔCCT"
                "  x      y          Duv  Δu′v′    ΔCCT  group       1−cos θ\n",
                "light");
    for (const host::LightResult& r : results) {
        std::printf("%-38s  %.4f %.4f %6s %7s", readingName(r, repeat).c_str(), r.trueXy.x, r.trueXy.y,
                    cctText(r.trueCct).c_str(), duvText(r.trueDuv).c_str());
        printEstimate(r.plugIn);
        printEstimate(r.baseline);
        std::printf("  %-10s  %s\n", host::groupLabel(r.group), reachText(r.similarity).c_str());
    }
}

nlohmann::json optionalJson(const std::optional<double>& value)
{
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json chromaticityJson(const spectra::Xy& xy, const std::optional<double>& cct,
                                const std::optional<double>& duv)
{
    const spectra::Uv uv = spectra::uvPrime(xy);
    return {{"x", xy.x},
            {"y", xy.y},
            {"u_prime", uv.u},
            {"v_prime", uv.v},
            {"cct", optionalJson(cct)},
            {"duv", optionalJson(duv)}};
}

nlohmann::json estimateJson(const host::Estimate& e)
{
    if (!e.valid)
        return nullptr;
    nlohmann::json j = chromaticityJson(e.xy, e.cct, e.duv);
    j["delta_uv"] = e.deltaUv;
    j["delta_cct"] = optionalJson(e.deltaCct);
    return j;
}

nlohmann::json resultJson(const host::LightResult& r)
{
    nlohmann::json row = {{"light", r.name},
                          {"reading", r.readingIndex + 1},
                          {"channels", r.reading.channels},
                          {"group", host::groupKey(r.group)},
                          {"true", chromaticityJson(r.trueXy, r.trueCct, r.trueDuv)},
                          {"plug_in", estimateJson(r.plugIn)},
                          {"global_matrix", estimateJson(r.baseline)},
                          {"similarity", optionalJson(r.similarity)},
                          {"extrapolating", nullptr}};
    if (r.similarity)
        row["extrapolating"] = host::extrapolates(r.similarity);
    return row;
}

nlohmann::json noiseJson(const host::NoiseSettings& noise)
{
    return {{"relative", noise.relative}, {"counting", noise.counting}, {"repeat", noise.repeat}, {"seed", noise.seed}};
}

nlohmann::json summaryJson(const host::ErrorSummary& s)
{
    return {{"count", s.count}, {"missing", s.missing}, {"median", s.median}, {"p95", s.p95}, {"max", s.max}};
}

void printSummary(const std::vector<host::LightResult>& results, size_t lights, unsigned repeat)
{
    if (repeat > 1)
        std::printf("\nSummary, Δu′v′ over %zu readings (%zu lights × %u)\n%-32s median   p95      max\n",
                    results.size(), lights, repeat, "");
    else
        std::printf("\nSummary, Δu′v′ over %zu lights   median   p95      max\n", results.size());
    const std::pair<const char*, host::Estimate host::LightResult::*> rows[] = {
        {"plug-in", &host::LightResult::plugIn}, {"global matrix", &host::LightResult::baseline}};
    for (const auto& [label, which] : rows) {
        const host::ErrorSummary s = host::summarise(results, which);
        std::printf("  %-30s %.4f   %.4f   %.4f", label, s.median, s.p95, s.max);
        if (s.missing)
            std::printf("   (%zu without colour)", s.missing);
        std::printf("\n");
    }
}

std::string summaryCells(const host::ErrorSummary& s)
{
    if (s.count == 0)
        return "-        -        -       ";
    char text[64];
    std::snprintf(text, sizeof text, "%.4f   %.4f   %.4f  ", s.median, s.p95, s.max);
    return text;
}

// One line per group of true chromaticity, after the overall summary.
void printGroupSummary(const std::vector<host::LightResult>& results, bool withSimilarity)
{
    std::printf("\nBy true chromaticity    %-8s plug-in median p95      max        global matrix median p95    "
                "  max%s\n",
                "count", withSimilarity ? "      extrapolating" : "");
    for (host::LightGroup g : host::kLightGroups) {
        const host::ErrorSummary p = host::summarise(results, &host::LightResult::plugIn, g);
        const host::ErrorSummary b = host::summarise(results, &host::LightResult::baseline, g);
        std::printf("  %-21s %-8zu %s       %s", host::groupLabel(g), p.count + p.missing, summaryCells(p).c_str(),
                    summaryCells(b).c_str());
        if (withSimilarity)
            std::printf("   %zu", host::countExtrapolating(results, g));
        if (p.missing)
            std::printf("   (%zu without colour)", p.missing);
        std::printf("\n");
    }
    std::printf("Groups: near white |Duv| <= 0.006 and CCT 2000-10000 K; off-white 0.006 < |Duv| <= 0.02 (any CCT);\n"
                "coloured the rest (|Duv| > 0.02, no CCT, or near the locus outside 2000-10000 K).\n");
    if (withSimilarity)
        std::printf("Extrapolating: readings with 1 - cos θ to the nearest reference source above %g.\n",
                    host::kExtrapolationDistance);
}

nlohmann::json groupsJson(const std::vector<host::LightResult>& results, bool withSimilarity)
{
    nlohmann::json groups = nlohmann::json::array();
    for (host::LightGroup g : host::kLightGroups) {
        const host::ErrorSummary p = host::summarise(results, &host::LightResult::plugIn, g);
        nlohmann::json j = {{"group", host::groupKey(g)},
                            {"count", p.count + p.missing},
                            {"plug_in", summaryJson(p)},
                            {"global_matrix", summaryJson(host::summarise(results, &host::LightResult::baseline, g))}};
        j["extrapolating"] = withSimilarity ? nlohmann::json(host::countExtrapolating(results, g)) : nullptr;
        groups.push_back(j);
    }
    return groups;
}

std::vector<spectra::Source> chooseLights(const EvalOptions& options, std::string& name)
{
    if (options.spectra.empty()) {
        name = "the built-in test lights (none of them a reference source)";
        return spectra::testLights();
    }
    std::vector<std::filesystem::path> paths(options.spectra.begin(), options.spectra.end());
    std::vector<std::string> errors;
    std::vector<spectra::Source> lights = host::loadSpectrumFiles(paths, errors);
    for (const std::string& e : errors)
        std::cerr << "vantish eval: " << e << "\n";
    name = "spectrum files";
    for (const std::string& p : options.spectra)
        name += " " + p;
    return lights;
}

std::optional<spectra::Xyz> plugInColour(host::UnitSession& session, const host::SensorReading& reading)
{
    std::string error;
    const std::optional<host::ColourResult> colour = session.filter(host::sensorReading(reading), error);
    if (!colour)
        throw std::logic_error("a synthetic reading made no record: " + error);
    if (colour->spike || !colour->hasColour)
        return std::nullopt;
    return spectra::Xyz{colour->X, colour->Y, colour->Z};
}

// A temporary folder, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantish-hold-out-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder in " +
                                     std::filesystem::temp_directory_path().string());
        path_ = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A bundle folder at `folder` that is `bundle` with `fileName` replaced by a
// reference file of `sources`: every other entry is a link to the original.
void makeReducedBundle(const std::filesystem::path& folder, const std::string& bundle, const char* fileName,
                       float version, const std::vector<const spectra::Source*>& sources)
{
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    for (const fs::directory_entry& entry : fs::directory_iterator(bundle))
        if (entry.path().filename() != fileName)
            fs::create_symlink(fs::absolute(entry.path()), folder / entry.path().filename());
    spectra::writeReferenceDatabase((folder / fileName).string(), version, sources);
}

float referenceFileVersion(spectra::ReferenceSet set)
{
    for (const spectra::ReferenceFile& f : spectra::kReferenceFiles)
        if (f.set == set)
            return f.version;
    return 1.0f;
}

// Writes the report into the opened file and says where it went: in the JSON
// (when given) or as the text's last line.
void finishReport(std::ofstream& report, const std::string& path, const host::ReportContext& context,
                  const std::vector<host::LightResult>& results, nlohmann::json* json)
{
    host::writeAccuracyReport(report, context, results);
    report.close();
    if (!report)
        throw std::runtime_error(path + ": writing the report failed");
    const std::string where = std::filesystem::absolute(path).string();
    if (json)
        (*json)["report"] = where;
    else
        std::printf("\nReport     %s\n", where.c_str());
}

} // namespace

int runEvaluation(const CommonOptions& common, const EvalOptions& options)
{
    applyLogOption(common);
    try {
        const host::DeviceDescription description = host::loadDeviceDescription(options.device);
        const host::UnitSpectra unit = host::loadUnitSpectra(description);
        std::string lightsName;
        const std::vector<spectra::Source> lights = chooseLights(options, lightsName);
        if (lights.empty()) {
            std::cerr << "vantish eval: no light to evaluate\n";
            return 2;
        }
        // Open the report first: a report that cannot be written fails before the work.
        std::ofstream report;
        if (!options.report.empty()) {
            report.open(options.report);
            if (!report)
                throw std::runtime_error(options.report + ": cannot write the report");
        }

        const std::vector<const spectra::Source*> fittedOver =
            baselineSources(spectra::referenceSources(unit.referenceSet), options.baseline);
        const host::GlobalMatrixBaseline baseline(unit, fittedOver);
        std::unique_ptr<host::UnitSession> opened = openUnit(common, options.device);
        if (!applyAssignments(*opened, options.sets))
            return 2;
        loadReferences(*opened);
        const std::optional<host::ReferenceSimilarity>& similarity = opened->references();

        const bool json = options.format == "json";
        const size_t referenceCount = spectra::referenceSources(unit.referenceSet).size();
        if (!json) {
            std::printf("Unit       %s%s%s\n", description.name.c_str(), description.summary.empty() ? "" : " - ",
                        description.summary.c_str());
            std::printf("Spectra    %s\n", unit.origin.c_str());
            if (options.baseline == "all")
                std::printf("Reference  %s (%zu sources) for the plug-in and the global matrix\n",
                            referenceFileName(unit.referenceSet), referenceCount);
            else
                std::printf("Reference  %s (%zu sources) for the plug-in, its %zu near-white ones for the global "
                            "matrix\n",
                            referenceFileName(unit.referenceSet), referenceCount, fittedOver.size());
            std::printf("Lights     %zu: %s, at %g lux\n", lights.size(), lightsName.c_str(), options.lux);
            if (options.noise.any() || options.noise.repeat > 1)
                std::printf("Noise      %s, %u reading(s) per light, seed %llu\n", noiseText(options.noise).c_str(),
                            options.noise.repeat, static_cast<unsigned long long>(options.noise.seed));
            std::printf("\n");
            std::fflush(stdout);
        }

        std::vector<host::LightResult> results;
        {
            host::ProgressBar progress("evaluating", lights.size());
            host::EvaluationSettings settings{options.lux, options.noise, {}};
            if (similarity)
                settings.similarity = [&](const host::SensorReading& r) { return similarity->largestCosine(r); };
            results = host::evaluateLights(
                lights, unit, settings, [&](const host::SensorReading& r) { return plugInColour(*opened, r); },
                [&](const host::SensorReading& r) { return baseline.estimate(r); },
                [&](size_t done) { progress.update(done); });
        }
        const host::ErrorSummary plugInSummary = host::summarise(results, &host::LightResult::plugIn);
        nlohmann::json out;
        if (json) {
            out = {{"unit", {{"name", description.name}, {"summary", description.summary}, {"file", options.device}}},
                   {"spectra", unit.origin},
                   {"reference", {{"file", referenceFileName(unit.referenceSet)}, {"sources", referenceCount}}},
                   {"baseline", baselineJson(options.baseline, fittedOver.size())},
                   {"lights", {{"description", lightsName}, {"count", lights.size()}, {"lux", options.lux}}},
                   {"noise", noiseJson(options.noise)},
                   {"extrapolation_distance", host::kExtrapolationDistance}};
            nlohmann::json& rows = out["results"] = nlohmann::json::array();
            for (const host::LightResult& r : results)
                rows.push_back(resultJson(r));
            out["summary"] = {{"plug_in", summaryJson(plugInSummary)},
                              {"global_matrix", summaryJson(host::summarise(results, &host::LightResult::baseline))}};
            out["groups"] = groupsJson(results, similarity.has_value());
        } else {
            printTable(results, options.noise.repeat);
            printSummary(results, lights.size(), options.noise.repeat);
            printGroupSummary(results, similarity.has_value());
        }

        if (report.is_open()) {
            const host::ReportContext context{
                description.name,
                description.summary,
                description.file.string(),
                unit.origin,
                referenceText(referenceFileName(unit.referenceSet), options.baseline, fittedOver.size()),
                lightsName,
                options.lux,
                noiseText(options.noise),
                options.noise.repeat,
                similarity.has_value()};
            finishReport(report, options.report, context, results, json ? &out : nullptr);
        }
        if (json)
            std::printf("%s\n", out.dump(2).c_str());
        if (plugInSummary.count == 0) {
            std::cerr << "vantish eval: the plug-in gave no colour for any light; its calibration did not come up "
                         "on this unit (see vantish open "
                      << options.device << ")\n";
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "vantish eval: " << e.what() << "\n";
        return 2;
    }
}

int runHoldOutEvaluation(const CommonOptions& common, const EvalOptions& options)
{
    applyLogOption(common);
    try {
        const host::DeviceDescription description = host::loadDeviceDescription(options.device);
        const host::UnitSpectra unit = host::loadUnitSpectra(description);
        const std::vector<const spectra::Source*> sources = spectra::referenceSources(unit.referenceSet);
        std::vector<std::string> families;
        for (const spectra::Source* s : sources)
            if (std::find(families.begin(), families.end(), s->family) == families.end())
                families.push_back(s->family);
        const bool eachSource = options.eachSource;
        const unsigned repeat = std::max(options.noise.repeat, 1u); // readings per light
        if (options.holdOut != "all") {
            if (std::find(families.begin(), families.end(), options.holdOut) == families.end()) {
                std::string known;
                for (const std::string& f : families)
                    known += " " + f;
                std::cerr << "vantish eval: --hold-out " << options.holdOut << ": no such family in "
                          << referenceFileName(unit.referenceSet) << " (families:" << known << ", or all)\n";
                return 2;
            }
            families = {options.holdOut};
        }
        std::ofstream report;
        if (!options.report.empty()) {
            report.open(options.report);
            if (!report)
                throw std::runtime_error(options.report + ": cannot write the report");
        }

        const TemporaryFolder temporary;
        const char* fileName = referenceFileName(unit.referenceSet);
        // Classified once: every run fits the global matrix over these, less the sources it leaves out.
        const std::vector<const spectra::Source*> baselinePool = baselineSources(sources, options.baseline);
        std::vector<host::HeldOutFamily> held;
        uint64_t runNumber = 0;
        for (size_t i = 0; i < families.size(); ++i) {
            host::HeldOutFamily f;
            f.family = families[i];
            std::vector<const spectra::Source*> members;
            for (const spectra::Source* s : sources)
                if (s->family == f.family)
                    members.push_back(s);
            // The runs of the plug-in for this family: one without the whole family, or one without each source.
            std::vector<std::vector<const spectra::Source*>> runs;
            if (eachSource)
                for (const spectra::Source* s : members)
                    runs.push_back({s});
            else
                runs.push_back(members);
            f.kept = sources.size() - runs.front().size();
            std::cerr << "vantish eval: holding out " << (eachSource ? "each source of " : "") << f.family << " ("
                      << i + 1 << "/" << families.size() << ", " << members.size() << " sources; " << f.kept
                      << " left)\n";
            host::ProgressBar progress(f.family, members.size());
            f.similarity = true;
            for (const std::vector<const spectra::Source*>& left : runs) {
                std::vector<const spectra::Source*> kept;
                std::vector<spectra::Source> lights;
                for (const spectra::Source* s : sources) {
                    if (std::find(left.begin(), left.end(), s) != left.end())
                        lights.push_back(*s);
                    else
                        kept.push_back(s);
                }
                const std::filesystem::path folder = temporary.path() / "run";
                CommonOptions reduced = common;
                reduced.bundle = (folder / "Vantish.plugin").string();
                reduced.state = (folder / "state").string();
                makeReducedBundle(reduced.bundle, common.bundle, fileName, referenceFileVersion(unit.referenceSet),
                                  kept);

                std::vector<const spectra::Source*> fittedOver;
                for (const spectra::Source* s : baselinePool)
                    if (std::find(left.begin(), left.end(), s) == left.end())
                        fittedOver.push_back(s);
                const host::GlobalMatrixBaseline baseline(unit, fittedOver);
                std::unique_ptr<host::UnitSession> opened = openUnit(reduced, options.device);
                if (!applyAssignments(*opened, options.sets))
                    return 2;
                loadReferences(*opened);
                const std::optional<host::ReferenceSimilarity>& similarity = opened->references();
                f.similarity = f.similarity && similarity.has_value();
                // Each run draws its own noise: with one light a run, one seed would give every light the same draws.
                host::EvaluationSettings settings{options.lux, options.noise, {}};
                settings.noise.seed = options.noise.seed + runNumber++;
                if (similarity)
                    settings.similarity = [&](const host::SensorReading& r) { return similarity->largestCosine(r); };
                const size_t before = f.results.size() / repeat;
                const std::vector<host::LightResult> results = host::evaluateLights(
                    lights, unit, settings, [&](const host::SensorReading& r) { return plugInColour(*opened, r); },
                    [&](const host::SensorReading& r) { return baseline.estimate(r); },
                    [&](size_t done) { progress.update(before + done); });
                f.results.insert(f.results.end(), results.begin(), results.end());
                opened->waitForBringUp(); // nothing of this run may write into the next one's folder
                opened.reset();
                std::filesystem::remove_all(folder); // a reference file and a cache for every run would fill the disk
            }
            held.push_back(std::move(f));
        }

        std::vector<host::LightResult> all;
        bool withSimilarity = true;
        for (const host::HeldOutFamily& f : held) {
            all.insert(all.end(), f.results.begin(), f.results.end());
            withSimilarity = withSimilarity && f.similarity;
        }
        const host::ErrorSummary plugInSummary = host::summarise(all, &host::LightResult::plugIn);
        const bool json = options.format == "json";
        nlohmann::json out;
        if (json) {
            out = {{"unit", {{"name", description.name}, {"summary", description.summary}, {"file", options.device}}},
                   {"spectra", unit.origin},
                   {"reference", {{"file", fileName}, {"sources", sources.size()}}},
                   {"baseline", baselineJson(options.baseline, baselinePool.size())},
                   {"each_source", eachSource},
                   {"lux", options.lux},
                   {"noise", noiseJson(options.noise)},
                   {"extrapolation_distance", host::kExtrapolationDistance}};
            nlohmann::json& rows = out["hold_out"] = nlohmann::json::array();
            nlohmann::json& lightRows = out["results"] = nlohmann::json::array();
            for (const host::HeldOutFamily& f : held)
                for (const host::LightResult& r : f.results) {
                    lightRows.push_back(resultJson(r));
                    lightRows.back()["family"] = f.family;
                }
            for (const host::HeldOutFamily& f : held)
                rows.push_back(
                    {{"family", f.family},
                     {"sources", f.results.size() / repeat},
                     {"reference_sources", f.kept},
                     {"plug_in", summaryJson(host::summarise(f.results, &host::LightResult::plugIn))},
                     {"global_matrix", summaryJson(host::summarise(f.results, &host::LightResult::baseline))},
                     {"extrapolating", f.similarity ? nlohmann::json(host::countExtrapolating(f.results)) : nullptr}});
            out["summary"] = {{"plug_in", summaryJson(plugInSummary)},
                              {"global_matrix", summaryJson(host::summarise(all, &host::LightResult::baseline))}};
            out["groups"] = groupsJson(all, withSimilarity);
        } else {
            std::printf("Unit       %s%s%s\n", description.name.c_str(), description.summary.empty() ? "" : " - ",
                        description.summary.c_str());
            std::printf("Spectra    %s\n", unit.origin.c_str());
            std::printf("Reference  %s (%zu sources), %s\n", fileName, sources.size(),
                        eachSource        ? "each source left out in turn and evaluated as a light"
                        : held.size() > 1 ? "each family left out in turn; its sources are the lights"
                                          : "the family left out; its sources are the lights");
            if (options.baseline != "all")
                std::printf("Baseline   the global matrix over the near-white sources of those left\n");
            std::printf("Lights     at %g lux, %s, %u reading(s) per light, seed %llu\n\n", options.lux,
                        noiseText(options.noise).c_str(), options.noise.repeat,
                        static_cast<unsigned long long>(options.noise.seed));
            std::printf("Held-out family     lights  left  plug-in median p95      max        global matrix median "
                        "p95      max%s\n",
                        withSimilarity ? "      extrapolating" : "");
            for (const host::HeldOutFamily& f : held) {
                const host::ErrorSummary p = host::summarise(f.results, &host::LightResult::plugIn);
                const host::ErrorSummary b = host::summarise(f.results, &host::LightResult::baseline);
                std::printf("  %-17s %-7zu %-5zu %s       %s", f.family.c_str(), f.results.size() / repeat, f.kept,
                            summaryCells(p).c_str(), summaryCells(b).c_str());
                if (withSimilarity)
                    std::printf("   %zu", host::countExtrapolating(f.results));
                if (p.missing)
                    std::printf("   (%zu without colour)", p.missing);
                std::printf("\n");
            }
            printSummary(all, all.size() / repeat, options.noise.repeat);
            printGroupSummary(all, withSimilarity);
        }
        if (report.is_open()) {
            const host::ReportContext context{
                description.name,
                description.summary,
                description.file.string(),
                unit.origin,
                std::string(fileName) + (eachSource ? " without the light itself" : " without the light's own family") +
                    (options.baseline == "all" ? "" : "; the global matrix over the near-white sources left"),
                eachSource        ? "the reference sources, each held out in turn"
                : held.size() > 1 ? "the reference sources, each family held out in turn"
                                  : "the sources of the family held out",
                options.lux,
                noiseText(options.noise),
                options.noise.repeat,
                withSimilarity,
                &held};
            finishReport(report, options.report, context, all, json ? &out : nullptr);
        }
        if (json)
            std::printf("%s\n", out.dump(2).c_str());
        if (plugInSummary.count == 0) {
            std::cerr << "vantish eval: the plug-in gave no colour for any held-out light\n";
            return 1;
        }
        return 0;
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
    app.footer("For each light: the true chromaticity and CCT (CIE 1931 2°), the plug-in's estimate through its\n"
               "filter, and the estimate of one global least-squares channel-to-XYZ matrix fitted over the unit's\n"
               "reference sources, both from the same reading (noise-free unless --noise or --counting-noise);\n"
               "Duv (signed CIE 1960 uv distance from the Planckian locus); errors as Δu′v′ and ΔCCT; the\n"
               "light's group by true chromaticity (near white, off-white, coloured); 1 − cos θ to the nearest\n"
               "reference source of the unit's per-chip cache, flagged 'extrapolates' above 1e-4. Summary:\n"
               "median, 95th percentile and maximum Δu′v′ over all readings, then per group. Exit status 1\n"
               "when the plug-in gave no colour at all, 2 when nothing could be evaluated.");
    return [&common, options] {
        if (options->noise.repeat > 1 && !options->noise.any()) {
            std::cerr << "vantish eval: --repeat " << options->noise.repeat
                      << " without noise (--noise above 0 or --counting-noise) would read every light alike "
                      << options->noise.repeat << " times; add noise or leave --repeat out\n";
            return 2;
        }
        return options->holdOut.empty() ? runEvaluation(common, *options) : runHoldOutEvaluation(common, *options);
    };
}

} // namespace vantish
