/*
 * Builds calibration records as the record codec's JSON and turns them into files. Helpers produce
 * per-channel numbers (trims, gain scales, sample arrays), xwcaT2 and xwclEntry fill fixed numbers
 * of channel slots from a sensor, and xwcl and record wrap the fields with a format name and byte
 * size. produce sends that JSON through the codec twice, encoding and then decoding, and writeJson
 * prints the decoded form, so each file pair shows what the codec itself reads from the bytes.
 */
#include "tools/UnitRecords.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace unitrecords {

namespace fs = std::filesystem;

namespace {

// An empty array also counts as scalar, so writeJson prints it as [] on one line.
bool scalarArray(const Json& j)
{
    if (!j.is_array())
        return false;
    for (const Json& e : j)
        if (e.is_structured())
            return false;
    return true;
}

} // namespace

// Channel index modulo 5 gives factors 1 − spread, 1 − spread/2, 1, 1 + spread/2, 1 + spread; with
// spread 0.02 channel 0 gets 0.98, channel 4 gets 1.02 and channel 5 wraps back to 0.98.
double trim(size_t channel, double spread) { return 1.0 + spread * (double(channel % 5) - 2.0) / 2.0; }

Json samples(const spectra::Spectrum& sensitivity, double fullScale)
{
    Json out = Json::array();
    // llround rounds half away from zero; for example 0.5 × kI16FullScale = 14745.15 becomes
    // 14745.
    for (double v : sensitivity)
        out.push_back(std::llround(v * fullScale));
    return out;
}

Json spectrumSlots(const SensorModel& sensor, size_t slots, double fullScale)
{
    Json out = Json::array();
    // The output always holds exactly `slots` spectra: the sensor's extra channels are dropped and
    // missing ones are filled from a default Spectrum{}.
    for (size_t c = 0; c < slots; ++c)
        out.push_back(c < sensor.channelCount() ? samples(sensor.channels[c], fullScale)
                                                : samples(spectra::Spectrum{}, fullScale));
    return out;
}

// Scalar fields go into the codec as an object with a "value" member, and lists are wrapped the
// same way by values.
Json value(double v) { return Json{{"value", v}}; }

Json values(const std::vector<double>& vs)
{
    Json list = Json::array();
    for (double v : vs)
        list.push_back(v);
    return Json{{"value", list}};
}

std::vector<double> gainScales(size_t channel, size_t gains, double nominal)
{
    std::vector<double> out;
    // The offset cycles every four gains; for channel 1 and nominal 2 the first four scales are
    // 1.996, 2.004, 2.012 and 1.988.
    for (size_t g = 0; g < gains; ++g)
        out.push_back(nominal * (1.0 + 0.004 * double((channel + g) % 4) - 0.006));
    return out;
}

Json record(const char* format, size_t size, Json fields)
{
    return Json{{"format", format}, {"size", size}, {"fields", std::move(fields)}};
}

Json xwcaT2(const SensorModel& sensor, const XwCAUnit& u)
{
    Json f;
    f["versionMajor"] = 1;
    f["versionMinor"] = 8;
    f["chipID"] = Json{{"text", u.chipID}};
    f["deviceID"] = u.deviceID;
    // nChannels is the sensor's real count, while exactly five channel slots follow.
    f["nChannels"] = sensor.channelCount();
    f["nGains"] = 5;
    f["fudge"] = value(1.0);
    // Requires u.lux and u.cct to hold at least channelCount entries, since only used slots index
    // them.
    for (size_t c = 0; c < 5; ++c) {
        // Slots beyond the sensor's channels stay zero.
        const bool used = c < sensor.channelCount();
        Json ch;
        ch["gainScale"] = values(used ? gainScales(c, 5, 2.0) : std::vector<double>(5, 0.0));
        ch["channelParamA"] = used ? 480 + 16 * c : 0;
        ch["offsetCounts"] = value(used ? 0.25 + 0.125 * double(c) : 0.0);
        ch["darkCounts"] = used ? 3 + c % 3 : 0;
        ch["channelParamB"] = used ? int(c % 3) - 1 : 0;
        ch["luxCoeff"] = value(used ? u.lux[c] * trim(c, 0.02) : 0.0);
        ch["cctCoeff"] = value(used ? u.cct[c] : 0.0);
        f["channels"].push_back(ch);
    }
    f["gainIndex"] = 4; // with 5 calibrated gains: gain index 8
    f["iTime"] = 100;
    f["spectra"] = Json::array();
    // Six spectrum slots at 32-bit full scale, one more than the channel slots.
    for (const Json& s : spectrumSlots(sensor, 6, kI32FullScale))
        f["spectra"].push_back(Json{{"samples", s}});
    return record("factory-xwca-t2", 9962, f);
}

Json xwclEntry(const SensorModel& sensor, const XwClEntry& e, const std::vector<double>& lux,
               const std::vector<double>& cct)
{
    Json f;
    f["nChannels"] = sensor.channelCount();
    f["nGains"] = e.nGains;
    f["iTime"] = e.iTime;
    f["aux1"] = 100;
    f["aux2"] = 99;
    f["aux3"] = 62;
    f["gain"] = e.gain;
    f["fudge"] = value(e.fudge);
    // Each of the six slots gets a spectrum; unused slots get nothing else, and lux and cct need
    // an entry for every sensor channel.
    for (size_t c = 0; c < 6; ++c) {
        Json ch;
        if (c < sensor.channelCount()) {
            ch["gainScale"] = values(gainScales(c, e.nGains, 2.0));
            ch["channelParamA"] = 512 - 8 * c;
            ch["offsetCounts"] = value(0.5 - 0.125 * double(c % 3));
            ch["darkCounts"] = 2 + c % 4;
            ch["channelParamB"] = int(c % 5) - 2;
            ch["luxCoeff"] = value(lux[c] * e.luxFactor * trim(c, 0.03));
            ch["cctCoeff"] = value(cct[c]);
        }
        ch["spectrum"] = c < sensor.channelCount() ? samples(sensor.channels[c], kI16FullScale)
                                                   : samples(spectra::Spectrum{}, kI16FullScale);
        f["channels"].push_back(ch);
    }
    return f;
}

Json xwcl(const XwClHeader& h, std::vector<Json> entries)
{
    Json f;
    f["header"] = Json{{"versionMajor", h.versionMajor},   {"versionMinor", h.versionMinor},
                       {"entrySelector", h.entrySelector}, {"chipID", h.chipID},
                       {"deviceID", h.deviceID},           {"chipType", h.chipType}};
    f["entries"] = std::move(entries);
    // Only one entry gives 5156 bytes; any other count is sized as two entries.
    return record("factory-xwcl", f["entries"].size() == 1 ? 5156 : 10236, f);
}

void writeJson(std::string& out, const Json& j, int indent)
{
    const std::string pad(size_t(indent) * 2, ' ');
    const std::string inner(size_t(indent + 1) * 2, ' ');
    // Non-empty objects and arrays with nested values spread one member per line; everything else,
    // empty containers and flat arrays included, is dumped compactly on one line.
    if (j.is_object() && !j.empty()) {
        out += "{\n";
        size_t i = 0;
        for (const auto& [key, v] : j.items()) {
            out += inner + Json(key).dump() + ": ";
            writeJson(out, v, indent + 1);
            // Every member but the last is followed by a comma; the keys keep Json's own iteration
            // order.
            out += ++i < j.size() ? ",\n" : "\n";
        }
        out += pad + "}";
    } else if (j.is_array() && !j.empty() && !scalarArray(j)) {
        out += "[\n";
        for (size_t i = 0; i < j.size(); ++i) {
            out += inner;
            writeJson(out, j[i], indent + 1);
            out += i + 1 < j.size() ? ",\n" : "\n";
        }
        out += pad + "]";
    } else {
        // The strict handler makes dump throw on invalid UTF-8 instead of replacing it.
        out += j.dump(-1, ' ', false, Json::error_handler_t::strict);
    }
}

Output produce(const std::string& name, const Json& source)
{
    const auto encoded = recordcodec::encode(source);
    if (!encoded)
        throw std::runtime_error(name + ": " + encoded.error);
    const std::vector<uint8_t>& bytes = *encoded.value;
    // Requires a string "format" member, as record provides; the decoder needs the record kind
    // named by it.
    const auto kind = recordcodec::kindNamed(source["format"].get<std::string>());
    const auto decoded = recordcodec::decode(bytes, kind);
    if (!decoded)
        throw std::runtime_error(name + ": " + decoded.error);
    // The raw bytes are copied unchanged into a std::string.
    Output out{std::string(bytes.begin(), bytes.end()), {}};
    writeJson(out.json, *decoded.value, 0);
    out.json += "\n";
    return out;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty string, so a check against expected content
    // reports it as differing.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
    // The stream state also reflects a failed open, so a file that could not be created is
    // reported here as well.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace unitrecords
