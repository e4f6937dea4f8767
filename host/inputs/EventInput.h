// Light samples (and client actions) read from CSV or JSON lines, as input to
// `vantish run`.
//
// CSV: a header naming the fields, then one sample per line. JSON lines: one
// object per line with the same field names. Both accept client actions:
//   CSV:   "!set KEY=VALUE" (VALUE in JSON: 1, [100,200,300,400], 0.05, true)   "!copy"
//   JSON:  {"set": {"KEY": VALUE}}                                                {"copy": true}
// and skip blank lines and lines starting with "#".
//
// Sample fields: c0..c5, lux, rawLux, sampleChannelCount, sampleOrientation,
// status, nits, integrationTime, reportInterval, gain (a multiplier; stored as
// 16.16 fixed point), cct, timestamp, subsamples, mode, xTalk0..xTalk4,
// xyzInRecord, xyzSensorX/Y/Z, filteredLux, filteredLuxValid, and ts (the
// event time in seconds, 0 to 1.8e10; default row index x 0.1). Absent fields
// take the record's defaults (host/inputs/Reading.h); the row index is the
// reading's sequence number (the record's timestamp).
#pragma once

#include "host/inputs/ReadingSource.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace host {

enum class InputFormat { Csv, JsonLines };

// A problem with one line; the reader goes on with the next one.
struct InputError {
    size_t line = 0;
    std::string field; // empty when it concerns the whole line
    std::string message;
    std::string describe(const std::string& source) const;
};

// The rows of a sample file as a reading source: readings, client actions,
// and a Failure for each line that cannot be read (the reader then goes on
// with the next line). End at the end of the stream.
class EventReader : public ReadingSource {
public:
    EventReader(std::istream& in, InputFormat format);
    SourceItem next() override;

private:
    // The item of one line, or nothing for a line that yields none (blank,
    // comment, header, or a line whose failures were queued).
    std::optional<SourceItem> parseLine(const std::string& line);
    std::optional<SourceItem> parseCsvLine(const std::string& text);
    std::optional<SourceItem> parseJsonLine(const std::string& text);
    std::optional<SourceItem> parseAction(const std::string& text);
    std::optional<SourceItem> buildSample(const std::vector<std::pair<std::string, double>>& fields);
    void fail(const std::string& field, const std::string& message);

    std::istream& in_;
    InputFormat format_;
    size_t line_ = 0;
    uint32_t samples_ = 0;
    std::vector<std::string> header_;
    std::deque<SourceItem> pending_; // failures found before the item that follows them
};

// The failure an item describes, as the reader's errors are reported.
InputError inputError(const SourceItem& failure);

// Parses "KEY=VALUE" (VALUE in JSON; a bare word is taken as a string).
std::optional<std::pair<std::string, nlohmann::json>> parseAssignment(const std::string& text);

// The names of the sample fields, for --help and error messages.
const std::vector<std::string>& sampleFieldNames();

} // namespace host
