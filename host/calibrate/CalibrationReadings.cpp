/*
 * Reads a unit's calibration readings file into one observation per light and checks those lights
 * before a fit. loadCalibrationReadings parses the "lights" array, and readLight turns each entry
 * into a light. It loads the spectrum, sets it at its level, and gathers the readings from a file
 * (readingsFromFile) or an inline array (lightReadings). It then reduces them to per-channel means
 * and sample standard deviations. Lights sharing a name are merged by pooling means and spreads,
 * and standard errors are set only after merging. checkAgainstPrior then tests the lights against
 * the prior channel spectra, and every rejection throws CalibrationInputError.
 */
#include "host/calibrate/CalibrationReadings.h"

#include "host/inputs/EventInput.h"
#include "host/inputs/LightCoverage.h"
#include "host/inputs/SpectrumFile.h"
#include "spectra/Colorimetry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;

namespace calibrate {

namespace {

// The share of a channel's response lying outside a light's tabulated range above which
// checkAgainstPrior rejects the light; 0.01 is the "1 %" in its message.
constexpr double kMissedShareLimit = 0.01;
// The standard error of a mean count: the spread of its readings (or the
// counting noise, whichever is larger) over the square root of their number,
// and 0.2 % of the count for what the spectrum files and the model miss.
constexpr double kModelShare = 0.002;

// Every input error leaves through here, so a caller catches one exception type for the whole load
// and check.
[[noreturn]] void fail(const std::string& message) { throw CalibrationInputError(message); }

// %g keeps counts short in messages: 65535 prints as "65535" and 1000000 as "1e+06".
std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The extension picks the parser: .jsonl or .json are read as JSON lines, anything else as CSV.
// Items that are neither readings, failures nor the end are skipped.
std::vector<std::vector<double>> readingsFromFile(const fs::path& file, size_t channels, double fullScale)
{
    std::ifstream in(file);
    if (!in)
        fail(file.string() + ": cannot open the readings");
    const auto ext = file.extension();
    host::EventReader reader(in,
                             ext == ".jsonl" || ext == ".json" ? host::InputFormat::JsonLines : host::InputFormat::Csv);
    std::vector<std::vector<double>> out;
    for (;;) {
        const host::SourceItem item = reader.next();
        if (item.kind == host::SourceItem::Kind::End)
            break;
        if (item.kind == host::SourceItem::Kind::Failure)
            fail(host::inputError(item).describe(file.string()));
        if (item.kind != host::SourceItem::Kind::Reading)
            continue;
        const host::Reading& r = item.reading;
        // A reading may declare a channel count apart from the values it carries. The declared
        // count must equal the unit's, and no more values may be present, so a 5-channel
        // declaration with 3 values passes and is zero-padded below.
        const size_t count = r.channelCount ? *r.channelCount : r.channels.size();
        const std::string where = file.string() + ":" + std::to_string(item.line) + ": ";
        if (count != channels || r.channels.size() > channels)
            fail(where + "a reading of " + std::to_string(count) + " channels; the unit reports " +
                 std::to_string(channels));
        std::vector<double> counts = r.channels;
        counts.resize(channels, 0.0);
        out.push_back(counts);
    }
    (void) fullScale;
    return out;
}

// The readings of one light (a file of them, or an array in the readings
// file), each checked against the unit's channel count and full scale.
std::vector<std::vector<double>> lightReadings(const nlohmann::json& given, const fs::path& file,
                                               const std::string& where, size_t channels, double fullScale)
{
    std::vector<std::vector<double>> readings;
    // A string names a readings file relative to the readings file's own directory, not the
    // working directory.
    if (given.is_string()) {
        readings = readingsFromFile(file.parent_path() / given.get<std::string>(), channels, fullScale);
    } else if (given.is_array()) {
        for (size_t r = 0; r < given.size(); ++r) {
            const nlohmann::json& row = given[r];
            const std::string at = where + ".readings[" + std::to_string(r) + "]";
            // Inline rows must hold exactly the unit's channel count; a row that is not an array
            // is reported as 0 channels.
            if (!row.is_array() || row.size() != channels)
                fail(at + ": a reading of " + std::to_string(row.is_array() ? row.size() : 0) +
                     " channels; the unit reports " + std::to_string(channels));
            std::vector<double> counts;
            for (const auto& v : row) {
                // Each count must be a finite JSON number; strings, booleans and nulls are
                // refused.
                if (!v.is_number() || !std::isfinite(v.get<double>()))
                    fail(at + ": '" + v.dump() + "' is not a count");
                counts.push_back(v.get<double>());
            }
            readings.push_back(counts);
        }
    } else {
        fail(where + ": \"readings\" must be a file name or an array of readings");
    }
    if (readings.empty())
        fail(where + ": no readings");
    // The saturation and sign checks run on readings from either source. A count equal to
    // fullScale already counts as saturated.
    for (size_t r = 0; r < readings.size(); ++r)
        for (size_t k = 0; k < channels; ++k) {
            if (readings[r][k] >= fullScale)
                fail(where + ": reading " + std::to_string(r + 1) + " saturates channel c" + std::to_string(k) + " (" +
                     number(readings[r][k]) + " counts, full scale " + number(fullScale) +
                     "): lower the light or the gain");
            if (readings[r][k] < 0)
                fail(where + ": reading " + std::to_string(r + 1) + " has a negative count on c" + std::to_string(k));
        }
    return readings;
}

CalibrationLight readLight(const nlohmann::json& entry, const fs::path& file, size_t index, size_t channels,
                           double fullScale)
{
    const std::string where = file.string() + ": lights[" + std::to_string(index) + "]";
    if (!entry.is_object() || !entry.contains("spectrum") || !entry["spectrum"].is_string())
        fail(where + ": needs \"spectrum\", the name of a spectrum file");
    if (!entry.contains("readings"))
        fail(where + ": needs \"readings\", a readings file or an array of readings");
    CalibrationLight light;
    // The spectrum path, like the readings path, is resolved against the readings file's
    // directory.
    light.spectrumFile = file.parent_path() / entry["spectrum"].get<std::string>();
    spectra::Source source;
    // Any loader exception is rethrown as CalibrationInputError, prefixed with the light's
    // position in the file.
    try {
        source = host::loadSpectrumFile(light.spectrumFile);
    } catch (const std::exception& e) {
        fail(where + ": " + e.what());
    }
    // Without a name the stem is used, e.g. "lamps/a.sp" becomes "a". Duplicate detection in
    // loadCalibrationReadings matches on this name.
    light.observation.name = entry.contains("name") && entry["name"].is_string() ? entry["name"].get<std::string>()
                                                                                 : light.spectrumFile.stem().string();
    if (entry.contains("lux")) {
        // Rejects non-numbers, zero, negatives and infinities; lux otherwise stays 0, which is how
        // later code tells it was not given.
        if (!entry["lux"].is_number() || !(entry["lux"].get<double>() > 0) ||
            !std::isfinite(entry["lux"].get<double>()))
            fail(where + ": \"lux\" must be a number above 0");
        light.lux = entry["lux"].get<double>();
    }
    light.absolute = entry.contains("absolute") && entry["absolute"].is_boolean() && entry["absolute"].get<bool>();
    if (light.absolute && light.lux > 0)
        fail(where + ": give \"lux\" or \"absolute\", not both");
    light.observation.knownLevel = light.absolute || light.lux > 0;
    light.source = source;
    // An absolute spectrum is used as given. Otherwise it is scaled to the given lux, or to 100
    // lux when no level is known; in that case knownLevel is false and only the shape matters.
    light.observation.irradiance =
        light.absolute ? source.spectrum : spectra::atIlluminance(source.spectrum, light.lux > 0 ? light.lux : 100.0);

    const std::vector<std::vector<double>> readings =
        lightReadings(entry["readings"], file, where, channels, fullScale);
    light.readings = readings.size();
    light.observation.counts.assign(channels, 0.0);
    light.spread.assign(channels, 0.0);
    // Each reading adds r/n to the mean, e.g. 1210 and 1207 on c0 give 1208.5.
    for (const auto& r : readings)
        for (size_t k = 0; k < channels; ++k)
            light.observation.counts[k] += r[k] / double(readings.size());
    // Sample standard deviation with n−1. For 1210 and 1207 the squared deviations sum to 4.5,
    // giving a spread of about 2.12. A single reading keeps spread 0, and standardErrors then
    // falls back to counting noise.
    if (readings.size() > 1)
        for (size_t k = 0; k < channels; ++k) {
            double sum = 0;
            for (const auto& r : readings)
                sum += std::pow(r[k] - light.observation.counts[k], 2);
            light.spread[k] = std::sqrt(sum / double(readings.size() - 1));
        }
    return light;
}

// Run only after duplicates are merged, so the reading count and spread are those of the merged
// light.
void setStandardErrors(CalibrationLight& light)
{
    light.observation.sigma = standardErrors(light.observation.counts, light.spread, light.readings);
}

} // namespace

CalibrationReadings loadCalibrationReadings(const fs::path& file, size_t channels, double fullScale)
{
    std::ifstream in(file);
    if (!in)
        fail(file.string() + ": cannot open the readings file");
    const nlohmann::json root = nlohmann::json::parse(in, nullptr, false);
    if (root.is_discarded() || !root.is_object() || !root.contains("lights") || !root["lights"].is_array())
        fail(file.string() + ": not a readings file (a JSON object with a \"lights\" array)");
    CalibrationReadings out;
    // Lights are matched by name only; the irradiance comparison below decides whether a match may
    // be merged.
    for (size_t i = 0; i < root["lights"].size(); ++i) {
        CalibrationLight light = readLight(root["lights"][i], file, i, channels, fullScale);
        auto same = std::find_if(out.lights.begin(), out.lights.end(), [&](const CalibrationLight& l) {
            return l.observation.name == light.observation.name;
        });
        if (same == out.lights.end()) {
            out.lights.push_back(std::move(light));
            continue;
        }
        // The same light again: its readings join the earlier ones, provided
        // it is the same light.
        if (same->observation.irradiance != light.observation.irradiance)
            fail(file.string() + ": light '" + light.observation.name +
                 "' appears twice with different spectra or levels (" + same->spectrumFile.string() + ", " +
                 light.spectrumFile.string() + ")");
        // Pools the two groups exactly: within-group sums of squares plus each group's offset from
        // the joint mean. For readings {1210, 1207} joined by {1211}, the mean is 1209.33 and ss =
        // 4.5 + 2·0.694 + 2.778 = 8.667, giving a spread of 2.08, the same as computing from all
        // three readings.
        const double a = double(same->readings), b = double(light.readings);
        for (size_t k = 0; k < channels; ++k) {
            const double mean = (a * same->observation.counts[k] + b * light.observation.counts[k]) / (a + b);
            const double ss = (a - 1) * std::pow(same->spread[k], 2) + (b - 1) * std::pow(light.spread[k], 2) +
                              a * std::pow(same->observation.counts[k] - mean, 2) +
                              b * std::pow(light.observation.counts[k] - mean, 2);
            same->observation.counts[k] = mean;
            same->spread[k] = a + b > 1 ? std::sqrt(ss / (a + b - 1)) : 0.0;
        }
        same->readings += light.readings;
    }
    // Standard errors are derived here, not in readLight, so merged lights get errors from their
    // combined count.
    for (CalibrationLight& light : out.lights)
        setStandardErrors(light);
    // With no known level anywhere, the fit can only recover relative gains; this is reported as a
    // warning, not an error.
    bool anyLevel = false;
    for (const CalibrationLight& l : out.lights)
        anyLevel = anyLevel || l.observation.knownLevel;
    if (!out.lights.empty() && !anyLevel)
        out.warnings.push_back("no light has an illuminance or an absolute spectrum: only relative gains are fitted "
                               "and the record keeps its lux coefficients");
    return out;
}

void checkAgainstPrior(CalibrationReadings& readings, const std::vector<spectra::Spectrum>& prior)
{
    // A single light cannot separate the correction's parameters, so fewer than two distinct
    // lights is refused.
    if (readings.lights.size() < 2)
        fail("the readings name " + std::to_string(readings.lights.size()) +
             " light(s); the calibration needs at least two different lights");
    size_t relative = 0;
    for (const CalibrationLight& l : readings.lights)
        relative += l.observation.knownLevel ? 0 : 1;
    // Each light gives one value per prior channel, e.g. 3 lights on a 5-channel prior give 15.
    // These are compared with parameterCount for the channel count and the number of lights of
    // unknown level.
    const size_t values = readings.lights.size() * prior.size();
    const size_t parameters = parameterCount(prior.size(), relative);
    if (values < parameters)
        fail("the readings give " + std::to_string(values) + " values (" + std::to_string(readings.lights.size()) +
             " lights x " + std::to_string(prior.size()) + " channels), fewer than the " + std::to_string(parameters) +
             " parameters of the correction: add lights");
    host::UnitSpectra unit;
    unit.channels = prior;
    for (const CalibrationLight& l : readings.lights) {
        // For each light, the share of each channel's response falling outside its spectrum's
        // range. The worst channel decides failure, and its index is named in the message.
        const std::vector<double> shares = host::responseOutsideSpectrum(unit, l.source);
        const auto worst = std::max_element(shares.begin(), shares.end());
        if (worst != shares.end() && *worst > kMissedShareLimit) {
            char text[64];
            std::snprintf(text, sizeof text, "%.3g %% of channel c%zu's response", 100.0 * *worst,
                          size_t(worst - shares.begin()));
            fail(l.spectrumFile.string() + ": the spectrum covers " + number(l.source.firstNm) + "-" +
                 number(l.source.lastNm) + " nm and misses " + text +
                 " (more than 1 %): measure the light over the sensor's whole range");
        }
        // Lights within the limit may still add a coverage warning; these accumulate in
        // readings.warnings next to any from loading.
        if (auto warning = host::coverageWarning(l.source, shares))
            readings.warnings.push_back(*warning);
    }
}

std::vector<double> standardErrors(const std::vector<double>& counts, const std::vector<double>& spread,
                                   size_t readings)
{
    std::vector<double> out;
    for (size_t k = 0; k < counts.size(); ++k) {
        const double c = counts[k];
        // Variance of the mean: the larger of spread² and the counting variance max(c, 1), over
        // the reading count (at least 1). For c = 1208.5, spread 2.12 and 2 readings this is
        // 604.25; adding (0.002·1208.5)² = 5.84 gives a standard error of about 24.7.
        const double noise = std::max(spread[k] * spread[k], std::max(c, 1.0)) / double(std::max<size_t>(readings, 1));
        out.push_back(std::sqrt(noise + std::pow(kModelShare * c, 2)));
    }
    return out;
}

// Observations keep the lights' order, so the fit's per-light results index like readings.lights.
std::vector<LightObservation> observations(const CalibrationReadings& readings)
{
    std::vector<LightObservation> out;
    for (const CalibrationLight& l : readings.lights)
        out.push_back(l.observation);
    return out;
}

} // namespace calibrate
