// The evaluation of one unit as `vantish eval` runs it: the plug-in brought up
// on the unit through the bundle, a global matrix fitted over the unit's
// reference sources beside it, and every light read by both (evaluateLights).
// The held-out evaluation runs the plug-in on a temporary bundle whose
// reference file lacks a family (or one of its sources), from a temporary
// state folder, and reads what it left out as the lights; the global matrix
// is fitted over the same reduced set.
#pragma once

#include "host/evaluation/Evaluation.h"
#include "host/inputs/UnitSpectra.h"
#include "host/session/UnitSession.h"

#include <functional>
#include <string>
#include <vector>

namespace host {

// The unit evaluated, as the outputs name it.
struct EvaluatedUnit {
    std::string name;
    std::string summary;
    std::string file;    // the device description, as it was given
    std::string spectra; // where its channel spectra came from
};

// The reference sources the global matrix is fitted over, from the reference
// file's fixed list (host/evaluation/BaselineSources.h: the file's sources
// when the baselines were fixed, whatever it holds now).
enum class BaselineSources {
    All,       // every source of the list
    NearWhite, // the near-white ones alone, as a sensor calibrated on white lamps would have it
};

// The reference file the plug-in folds for the unit.
struct ReferenceFacts {
    std::string file;           // its name in the bundle
    size_t sources = 0;         // the sources in it
    size_t baselineSources = 0; // those the global matrix is fitted over, before any are held out
};

// A stage of an evaluation: the plain evaluation's one, or one family held out.
struct EvaluationStage {
    std::string label; // "evaluating", or the family held out
    size_t index = 0;  // which stage (from 0) of `count`
    size_t count = 1;
    size_t lights = 0; // lights to read (a held-out family's sources)
    size_t kept = 0;   // reference sources the plug-in keeps
    ReferenceFacts reference;
};

// What an evaluation tells its caller while it runs; either may be empty.
struct EvaluationProgress {
    // A stage begins: the plain evaluation's once the unit is up, before the
    // first reading; a held-out family's before its first run.
    std::function<void(const EvaluationStage&)> begin;
    std::function<void(size_t done)> update; // lights of the stage done
};

struct EvaluationOptions {
    std::string bundle; // the plug-in bundle folder (the held-out runs' bundles link to its files)
    std::string state;  // the state folder of the plain evaluation; held-out runs have their own
    std::string device; // the unit's device description, as the session opens it
    double lux = 100.0;
    NoiseSettings noise;
    BaselineSources baseline = BaselineSources::All;
    // Once the unit is up, before its reference sources are read and the
    // first reading (client properties, say); may throw to stop.
    std::function<void(UnitSession&)> configure;
    // A per-chip cache that cannot be read; the evaluation goes on without similarity.
    std::function<void(const std::string&)> warning;
    EvaluationProgress progress;
};

struct UnitEvaluationResult {
    ReferenceFacts reference;
    size_t lights = 0;
    std::vector<LightResult> results; // every reading of every light
    bool similarity = false;          // the results carry their similarity
    ErrorSummary plugIn;              // over every result
    ErrorSummary baseline;
};

// Throws std::runtime_error when the unit cannot be brought up or the global
// matrix has no unique fit, and whatever `configure` throws.
UnitEvaluationResult evaluate(const UnitSpectra& unit, const std::vector<spectra::Source>& lights,
                              const EvaluationOptions& options);

// The name of the reference file the plug-in folds for the unit, and its families in its order.
std::string referenceFileName(const UnitSpectra& unit);
std::vector<std::string> referenceFamilies(const UnitSpectra& unit);

// One reference family held out (or, source by source, each of its sources):
// the plug-in ran without it, and its sources were the lights.
struct HeldOutFamily {
    std::string family;
    size_t kept = 0;                  // reference sources the plug-in kept
    std::vector<LightResult> results; // every reading of the family's sources
    bool similarity = false;          // the results carry their similarity
};

struct HeldOutResult {
    ReferenceFacts reference;
    bool eachSource = false;
    std::vector<HeldOutFamily> families;
    std::vector<LightResult> results; // every family's, in order
    bool similarity = false;          // every family's results carry their similarity
    ErrorSummary plugIn;              // over every result
    ErrorSummary baseline;
};

// Each of `families` (names from referenceFamilies; std::invalid_argument
// for another) held out in turn: in one run of the plug-in, or with
// `eachSource` in one run per source, the rest of the family kept. Each run
// draws its own noise, seeded by the options' seed plus the run's number.
// Throws as evaluate does, and std::runtime_error when the temporary bundle
// cannot be made.
HeldOutResult evaluateHeldOut(const UnitSpectra& unit, const std::vector<std::string>& families, bool eachSource,
                              const EvaluationOptions& options);

} // namespace host
