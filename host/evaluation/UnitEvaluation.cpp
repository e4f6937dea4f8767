#include "host/evaluation/UnitEvaluation.h"

#include "host/evaluation/BaselineSources.h"
#include "host/evaluation/GlobalMatrixBaseline.h"
#include "spectra/ReferenceDatabase.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace host {

namespace {

namespace fs = std::filesystem;

using SourceList = std::vector<const spectra::Source*>;

const spectra::ReferenceFile* referenceFile(spectra::ReferenceSet set)
{
    for (const spectra::ReferenceFile& f : spectra::kReferenceFiles)
        if (f.set == set)
            return &f;
    return nullptr;
}

bool contains(const SourceList& sources, const spectra::Source* s)
{
    return std::find(sources.begin(), sources.end(), s) != sources.end();
}

// The sources the global matrix may be fitted over, classified once: the
// reference file's fixed list, not what the file holds now.
SourceList baselinePool(const UnitSpectra& unit, BaselineSources which)
{
    const SourceList& fixed = baselineSources(unit.referenceSet).sources;
    if (which == BaselineSources::All)
        return fixed;
    SourceList white;
    for (const spectra::Source* s : fixed)
        if (classifyLight(s->spectrum) == LightGroup::NearWhite)
            white.push_back(s);
    return white;
}

// The global matrix over the pool less the sources a run leaves out.
GlobalMatrixBaseline fitBaseline(const UnitSpectra& unit, const SourceList& pool, const SourceList& left)
{
    SourceList fittedOver;
    for (const spectra::Source* s : pool)
        if (!contains(left, s))
            fittedOver.push_back(s);
    return GlobalMatrixBaseline(unit, fittedOver);
}

ReferenceFacts referenceFacts(const UnitSpectra& unit, const SourceList& sources, const SourceList& pool)
{
    return {referenceFileName(unit), sources.size(), pool.size()};
}

// The unit brought up through `bundle` from `state`, configured, and its
// reference sources read from the cache the bring-up left.
std::unique_ptr<UnitSession> bringUp(const std::string& bundle, const std::string& state,
                                     const EvaluationOptions& options)
{
    std::unique_ptr<UnitSession> session = UnitSession::openUnit(bundle, state, options.device);
    if (options.configure)
        options.configure(*session);
    std::string warning;
    session->loadReferences(warning);
    if (!warning.empty() && options.warning)
        options.warning(warning);
    return session;
}

// The plug-in's colour for a reading, through its filter; nothing for a spike
// or a reading it gives no colour for.
std::optional<spectra::Xyz> plugInColour(UnitSession& session, const SensorReading& reading)
{
    std::string error;
    const std::optional<ColourResult> colour = session.filter(sensorReading(reading), error);
    if (!colour)
        throw std::logic_error("a synthetic reading made no record: " + error);
    if (colour->spike || !colour->hasColour)
        return std::nullopt;
    return spectra::Xyz{colour->X, colour->Y, colour->Z};
}

// Both estimators on every light, the noise seeded by the run's number: with
// one light a run, one seed would give every light the same draws.
std::vector<LightResult> readLights(UnitSession& session, const UnitSpectra& unit,
                                    const std::vector<spectra::Source>& lights, const GlobalMatrixBaseline& baseline,
                                    const EvaluationOptions& options, uint64_t run,
                                    const std::function<void(size_t)>& progress)
{
    const std::optional<ReferenceSimilarity>& similarity = session.references();
    EvaluationSettings settings{options.lux, options.noise, {}};
    settings.noise.seed = options.noise.seed + run;
    if (similarity)
        settings.similarity = [&](const SensorReading& r) { return similarity->largestCosine(r); };
    return evaluateLights(
        lights, unit, settings, [&](const SensorReading& r) { return plugInColour(session, r); },
        [&](const SensorReading& r) { return baseline.estimate(r); }, progress);
}

// A temporary folder, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "vantish-hold-out-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder in " + fs::temp_directory_path().string());
        path_ = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A bundle folder at `folder` that is `bundle` with the reference file
// replaced by one of `sources`: every other entry is a link to the original.
void makeReducedBundle(const fs::path& folder, const std::string& bundle, const spectra::ReferenceFile& file,
                       const SourceList& sources)
{
    fs::create_directories(folder);
    for (const fs::directory_entry& entry : fs::directory_iterator(bundle))
        if (entry.path().filename() != file.fileName)
            fs::create_symlink(fs::absolute(entry.path()), folder / entry.path().filename());
    spectra::writeReferenceDatabase((folder / file.fileName).string(), file.version, sources);
}

// What one held-out evaluation shares between its runs.
struct HeldOutRuns {
    const UnitSpectra& unit;
    const EvaluationOptions& options;
    const spectra::ReferenceFile& file;
    SourceList sources;
    SourceList pool;
    TemporaryFolder temporary;
    uint64_t runNumber = 0;

    // The plug-in on a reference file without `left`, from a state folder of
    // its own, reading the sources left out; the run's folder goes with it.
    void run(const SourceList& left, HeldOutFamily& family, const std::function<void(size_t)>& progress)
    {
        SourceList kept;
        std::vector<spectra::Source> lights;
        for (const spectra::Source* s : sources) {
            if (contains(left, s))
                lights.push_back(*s);
            else
                kept.push_back(s);
        }
        const fs::path folder = temporary.path() / "run";
        const std::string bundle = (folder / "Vantish.plugin").string();
        makeReducedBundle(bundle, options.bundle, file, kept);
        const GlobalMatrixBaseline baseline = fitBaseline(unit, pool, left);
        std::unique_ptr<UnitSession> session = bringUp(bundle, (folder / "state").string(), options);
        family.similarity = family.similarity && session->references().has_value();
        const std::vector<LightResult> results =
            readLights(*session, unit, lights, baseline, options, runNumber++, progress);
        family.results.insert(family.results.end(), results.begin(), results.end());
        session->waitForBringUp(); // nothing of this run may write into the next one's folder
        session.reset();
        fs::remove_all(folder); // a reference file and a cache for every run would fill the disk
    }
};

// Every result of every family, and whether all of them carry their similarity.
void gather(HeldOutResult& held)
{
    held.similarity = true;
    for (const HeldOutFamily& f : held.families) {
        held.results.insert(held.results.end(), f.results.begin(), f.results.end());
        held.similarity = held.similarity && f.similarity;
    }
    held.plugIn = summarise(held.results, &LightResult::plugIn);
    held.baseline = summarise(held.results, &LightResult::baseline);
}

} // namespace

UnitEvaluationResult evaluate(const UnitSpectra& unit, const std::vector<spectra::Source>& lights,
                              const EvaluationOptions& options)
{
    const SourceList sources = spectra::referenceSources(unit.referenceSet);
    const SourceList pool = baselinePool(unit, options.baseline);
    const GlobalMatrixBaseline baseline = fitBaseline(unit, pool, {});
    const std::unique_ptr<UnitSession> session = bringUp(options.bundle, options.state, options);

    UnitEvaluationResult e;
    e.reference = referenceFacts(unit, sources, pool);
    e.lights = lights.size();
    e.similarity = session->references().has_value();
    if (options.progress.begin)
        options.progress.begin({"evaluating", 0, 1, lights.size(), sources.size(), e.reference});
    e.results = readLights(*session, unit, lights, baseline, options, 0, options.progress.update);
    session->waitForBringUp();
    e.plugIn = summarise(e.results, &LightResult::plugIn);
    e.baseline = summarise(e.results, &LightResult::baseline);
    return e;
}

std::string referenceFileName(const UnitSpectra& unit)
{
    const spectra::ReferenceFile* file = referenceFile(unit.referenceSet);
    return file ? file->fileName : "?";
}

std::vector<std::string> referenceFamilies(const UnitSpectra& unit)
{
    std::vector<std::string> families;
    for (const spectra::Source* s : spectra::referenceSources(unit.referenceSet))
        if (std::find(families.begin(), families.end(), s->family) == families.end())
            families.push_back(s->family);
    return families;
}

HeldOutResult evaluateHeldOut(const UnitSpectra& unit, const std::vector<std::string>& families, bool eachSource,
                              const EvaluationOptions& options)
{
    const std::vector<std::string> known = referenceFamilies(unit);
    for (const std::string& f : families)
        if (std::find(known.begin(), known.end(), f) == known.end())
            throw std::invalid_argument("no reference family " + f);
    const spectra::ReferenceFile* file = referenceFile(unit.referenceSet);
    if (!file)
        throw std::invalid_argument("the unit's reference set has no file");
    const SourceList sources = spectra::referenceSources(unit.referenceSet);
    HeldOutRuns runs{unit, options, *file, sources, baselinePool(unit, options.baseline), {}};

    HeldOutResult held;
    held.reference = referenceFacts(unit, sources, runs.pool);
    held.eachSource = eachSource;
    const unsigned repeat = std::max(options.noise.repeat, 1u); // readings per light
    for (size_t i = 0; i < families.size(); ++i) {
        HeldOutFamily& f = held.families.emplace_back();
        f.family = families[i];
        SourceList members;
        for (const spectra::Source* s : sources)
            if (s->family == f.family)
                members.push_back(s);
        f.kept = sources.size() - (eachSource ? 1 : members.size());
        f.similarity = true;
        if (options.progress.begin)
            options.progress.begin({f.family, i, families.size(), members.size(), f.kept, held.reference});
        const auto progress = [&](size_t done) {
            if (options.progress.update)
                options.progress.update(f.results.size() / repeat + done);
        };
        if (!eachSource)
            runs.run(members, f, progress);
        else
            for (const spectra::Source* s : members)
                runs.run({s}, f, progress);
    }
    gather(held);
    return held;
}

} // namespace host
