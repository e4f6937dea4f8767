// What the generators of units share: the calibration records they build as
// the record codec's JSON (XwCA T2 and XwCl), from a sensor's channel spectra,
// and the files they write or check (each record's bytes from the codec, and
// the codec's own JSON of those bytes).
#pragma once

#include "host/recordcodec/RecordCodec.h"
#include "spectra/SensorModel.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace unitrecords {

using recordcodec::Json;
using spectra::SensorModel;

// Channel spectra are scaled so that the most sensitive channel uses 90 % of
// the record's sample type.
inline constexpr double kFullScaleShare = 0.9;
inline constexpr double kI16FullScale = kFullScaleShare * std::numeric_limits<int16_t>::max();
inline constexpr double kI32FullScale = kFullScaleShare * std::numeric_limits<int32_t>::max();

// Small per-channel trims (a few per cent) that make each channel's values its own.
double trim(size_t channel, double spread);

Json samples(const spectra::Spectrum& sensitivity, double fullScale);
// The sensor's channels one after the other, as `slots` spectra (zero beyond its channels).
Json spectrumSlots(const SensorModel& sensor, size_t slots, double fullScale);
Json value(double v);
Json values(const std::vector<double>& vs);
// Per-gain scale factors around `nominal`, slightly different per channel.
std::vector<double> gainScales(size_t channel, size_t gains, double nominal);
Json record(const char* format, size_t size, Json fields);

struct XwCAUnit {
    const char* chipID;
    unsigned deviceID;
    std::vector<double> lux, cct;
};

// An XwCA T2 record, version 1.8: up to five channels.
Json xwcaT2(const SensorModel& sensor, const XwCAUnit& u);

struct XwClEntry {
    unsigned iTime;
    std::vector<unsigned> gain;
    unsigned nGains;
    double fudge;
    double luxFactor; // scales the sensor's lux coefficients
};

Json xwclEntry(const SensorModel& sensor, const XwClEntry& e, const std::vector<double>& lux,
               const std::vector<double>& cct);

struct XwClHeader {
    unsigned versionMajor, versionMinor, entrySelector;
    uint32_t chipID;
    unsigned deviceID, chipType;
};

// An XwCl record of one or two entries (up to six channels each).
Json xwcl(const XwClHeader& h, std::vector<Json> entries);

// JSON indented by two spaces, with arrays of plain values on one line.
void writeJson(std::string& out, const Json& j, int indent);

struct Output {
    std::string bytes;
    std::string json;
};

// The record's bytes from the codec, and the codec's own JSON form of them;
// throws std::runtime_error (naming `name`) when the codec refuses it.
Output produce(const std::string& name, const Json& source);

std::string readFile(const std::filesystem::path& path);
// Creates the folders above `path`; throws std::runtime_error when it cannot write.
void writeFile(const std::filesystem::path& path, const std::string& content);

} // namespace unitrecords
