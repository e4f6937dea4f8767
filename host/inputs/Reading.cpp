/*
 * Holds one name-to-setter table that writes a field of ALSSampleRecord from a double and refuses
 * values that do not fit. isSampleField, sampleRecordFieldNames and setSampleField all consult it.
 * sampleRecord builds a record from a Reading in steps: fixed defaults, channels and lux, channel
 * count, then the reading's extra fields in order. Because the extra fields come last, they
 * override anything set before them. readingTicks turns the reading's seconds into nanoseconds.
 */
#include "host/inputs/Reading.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace host {

namespace {

// Integer fields must hold whole numbers inside their type's range.
template <typename T>
bool setInteger(T& out, double value)
{
    // NaN also fails here, because floor(NaN) never compares equal to NaN. Fractions such as 2.5
    // fail too, as do values outside T's range.
    if (value != std::floor(value) || value < double(std::numeric_limits<T>::min()) ||
        value > double(std::numeric_limits<T>::max()))
        return false;
    out = T(value);
    return true;
}

using Setter = bool (*)(ALSSampleRecord&, double);

const std::map<std::string, Setter>& setters()
{
    // clang-format off
    static const std::map<std::string, Setter> table = {
        {"status", [](ALSSampleRecord& r, double v) { return setInteger(r.status, v); }},
        {"sampleChannelCount", [](ALSSampleRecord& r, double v) { return setInteger(r.sampleChannelCount, v); }},
        {"sampleOrientation", [](ALSSampleRecord& r, double v) { return setInteger(r.sampleOrientation, v); }},
        {"nits", [](ALSSampleRecord& r, double v) { return setInteger(r.nits, v); }},
        {"integrationTime", [](ALSSampleRecord& r, double v) { return setInteger(r.integrationTime, v); }},
        {"reportInterval", [](ALSSampleRecord& r, double v) { return setInteger(r.reportInterval, v); }},
        {"gain", [](ALSSampleRecord& r, double v) { return setInteger(r.gain, std::round(v * 65536.0)); }},
        {"lux", [](ALSSampleRecord& r, double v) { return r.lux = float(v), true; }},
        {"rawLux", [](ALSSampleRecord& r, double v) { return r.rawLux = float(v), true; }},
        {"c0", [](ALSSampleRecord& r, double v) { return r.channelValues[0] = float(v), true; }},
        {"c1", [](ALSSampleRecord& r, double v) { return r.channelValues[1] = float(v), true; }},
        {"c2", [](ALSSampleRecord& r, double v) { return r.channelValues[2] = float(v), true; }},
        {"c3", [](ALSSampleRecord& r, double v) { return r.channelValues[3] = float(v), true; }},
        {"c4", [](ALSSampleRecord& r, double v) { return r.channelValues[4] = float(v), true; }},
        {"c5", [](ALSSampleRecord& r, double v) { return r.channelValues[5] = float(v), true; }},
        {"cct", [](ALSSampleRecord& r, double v) { return r.cct = float(v), true; }},
        {"timestamp", [](ALSSampleRecord& r, double v) { return setInteger(r.timestamp, v); }},
        {"subsamples", [](ALSSampleRecord& r, double v) { return setInteger(r.subsamples, v); }},
        {"mode", [](ALSSampleRecord& r, double v) { return setInteger(r.mode, v); }},
        {"xTalk0", [](ALSSampleRecord& r, double v) { return setInteger(r.xTalk[0], v); }},
        {"xTalk1", [](ALSSampleRecord& r, double v) { return setInteger(r.xTalk[1], v); }},
        {"xTalk2", [](ALSSampleRecord& r, double v) { return setInteger(r.xTalk[2], v); }},
        {"xTalk3", [](ALSSampleRecord& r, double v) { return setInteger(r.xTalk[3], v); }},
        {"xTalk4", [](ALSSampleRecord& r, double v) { return setInteger(r.xTalk[4], v); }},
        {"xyzInRecord", [](ALSSampleRecord& r, double v) { return setInteger(r.xyzInRecord, v); }},
        {"xyzSensorX", [](ALSSampleRecord& r, double v) { return r.xyzSensor[0] = float(v), true; }},
        {"xyzSensorY", [](ALSSampleRecord& r, double v) { return r.xyzSensor[1] = float(v), true; }},
        {"xyzSensorZ", [](ALSSampleRecord& r, double v) { return r.xyzSensor[2] = float(v), true; }},
        {"filteredLux", [](ALSSampleRecord& r, double v) { return r.filteredLux = float(v), true; }},
        {"filteredLuxValid", [](ALSSampleRecord& r, double v) { return setInteger(r.filteredLuxValid, v); }},
    };
    // clang-format on
    return table;
}

} // namespace

bool isSampleField(const std::string& name) { return setters().count(name) != 0; }

std::vector<std::string> sampleRecordFieldNames()
{
    std::vector<std::string> names;
    for (const auto& [name, setter] : setters())
        names.push_back(name);
    return names;
}

bool setSampleField(ALSSampleRecord& record, const std::string& name, double value)
{
    const auto setter = setters().find(name);
    // An unknown name and a value that does not fit both give false.
    return setter != setters().end() && setter->second(record, value);
}

std::optional<ALSSampleRecord> sampleRecord(const Reading& reading, unsigned unitChannels, std::string& error)
{
    ALSSampleRecord r;
    // Defaults before any field: gain 65536 is 1.0 in 16.16 fixed point, and integration time and
    // report interval are 100.
    r.sampleOrientation = 1;
    r.integrationTime = 100;
    r.reportInterval = 100;
    r.gain = 65536;
    r.subsamples = 1;
    r.timestamp = reading.sequence;
    // Channels beyond the record's array are dropped, and unnamed ones keep the record's default.
    const size_t given = std::min(reading.channels.size(), r.channelValues.size());
    for (size_t c = 0; c < given; ++c)
        r.channelValues[c] = float(reading.channels[c]);
    r.lux = float(reading.lux);
    // rawLux mirrors lux unless a "rawLux" field overrides it below.
    r.rawLux = r.lux;
    if (reading.channelCount)
        r.sampleChannelCount = uint8_t(std::min(*reading.channelCount, 255u));
    else
        r.sampleChannelCount = uint8_t(unitChannels ? unitChannels : unsigned(std::max<size_t>(3, given)));
    // The first field that does not fit ends the build and leaves its message in `error`.
    for (const auto& [name, value] : reading.fields)
        if (!setSampleField(r, name, value)) {
            error = "field '" + name + "': value " + std::to_string(value) + " does not fit the field";
            return std::nullopt;
        }
    return r;
}

// The cast truncates rather than rounds, so 1.5e-9 s gives 1 tick.
uint64_t readingTicks(const Reading& reading) { return uint64_t(reading.timeSeconds * 1e9); }

} // namespace host
