// A reading of a unit's sensor as a source hands it over, and the driver's
// sample record it becomes: the one place that knows the record's defaults.
//
// A reading carries its channel counts, the illuminance the driver computed,
// the time it was taken, and whatever further fields of the record its source
// gave explicitly (by the field names of EventInput.h). Every field it leaves
// out takes its default:
//   c0..c5 0 (beyond the channels given); rawLux = lux; sampleChannelCount =
//   the reading's own count, else the unit's channel count, else the channels
//   given (at least 3, the fewest the plug-in serves); sampleOrientation 1;
//   integrationTime 100; reportInterval 100; gain 1.0 (16.16 fixed point
//   65536); subsamples 1; timestamp = the reading's sequence number;
//   everything else 0.
#pragma once

#include "formats/ALSSampleRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host {

struct Reading {
    std::vector<double> channels;                       // c0, c1, … as counted (at most ALSSampleRecord's six)
    double lux = 0.0;                                   // what the driver's lux formula gave
    double timeSeconds = 0.0;                           // when it was taken: the event's time stamp
    uint32_t sequence = 0;                              // its number in its source
    std::optional<unsigned> channelCount;               // the channels the sensor says it reports, when it says so
    std::vector<std::pair<std::string, double>> fields; // further record fields, applied in order
};

// Event time stamps count nanoseconds in 64 bits (up to about 1.8e10 s);
// readings keep a margin so that the conversion never rounds past the end.
inline constexpr double kLatestReadingTime = 1.8e10;

// Sets one named field of a record (any of sampleFieldNames() but "ts");
// false when the name is unknown or the value does not fit the field.
bool setSampleField(ALSSampleRecord& record, const std::string& name, double value);

// Whether `name` is a field of the record (c0..c5 and lux among them).
bool isSampleField(const std::string& name);
// The record's field names, sorted.
std::vector<std::string> sampleRecordFieldNames();

// The record for `reading` on a unit that reports `unitChannels` (0 when it
// does not say). Nothing, with `error` naming the field, when one of the
// reading's further fields does not fit.
std::optional<ALSSampleRecord> sampleRecord(const Reading& reading, unsigned unitChannels, std::string& error);

// The event time stamp of a reading, in ticks (nanoseconds).
uint64_t readingTicks(const Reading& reading);

} // namespace host
