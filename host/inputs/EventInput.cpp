/*
 * Turns each line of a sample stream into the reader's items: next pulls lines until something is
 * queued, and parseLine drops blanks and comments, sends "!" lines to parseAction, and sends the
 * rest to the CSV or JSON parser. Both parsers hand their fields to buildSample. A bad line does
 * not stop reading: fail queues a Failure stamped with the current line, and next hands out the
 * queue in order. In CSV the first line that is neither blank, a comment nor an action becomes the
 * header for the rest of the stream. samples_ counts only the readings built, and sets each one's
 * sequence and default time.
 */
#include "host/inputs/EventInput.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace host {

namespace {

std::string trim(const std::string& s)
{
    // Carriage returns are stripped as well as blanks, because getline leaves the '\r' of a CRLF
    // line on the text.
    const auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return "";
    const auto end = s.find_last_not_of(" \t\r");
    return s.substr(begin, end - begin + 1);
}

std::vector<std::string> splitCsv(const std::string& line)
{
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, ','))
        cells.push_back(trim(cell));
    // getline yields no cell after a final comma, so "1,2," would give two cells; this adds the
    // empty third so the count still matches the header. An empty middle cell, as in "1,,3",
    // already comes through as "".
    if (!line.empty() && line.back() == ',')
        cells.emplace_back();
    return cells;
}

std::optional<double> parseNumber(const std::string& text)
{
    double value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars ignores the locale. The end check rejects trailing text such as "12abc", and
    // isfinite rejects the "inf" and "nan" that from_chars accepts.
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

const std::vector<std::string>& sampleFieldNames()
{
    // Built once, on first use. "ts" is added here because only the reader knows it; the record
    // has no such field.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = sampleRecordFieldNames();
        n.push_back("ts");
        return n;
    }();
    return names;
}

std::string InputError::describe(const std::string& source) const
{
    // Gives, for example, "rows.csv:7: field 'gain': value ..." or, with no field, "rows.csv:7:
    // ..." followed by the message.
    std::string text = source + ":" + std::to_string(line) + ": ";
    if (!field.empty())
        text += "field '" + field + "': ";
    return text + message;
}

std::optional<std::pair<std::string, nlohmann::json>> parseAssignment(const std::string& text)
{
    // A leading '=' leaves no key, so "=5" is not an assignment.
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        return std::nullopt;
    const std::string key = trim(text.substr(0, eq));
    const std::string raw = trim(text.substr(eq + 1));
    // Parsing without exceptions marks bad JSON as discarded instead of throwing. So "n=1" gives
    // the number 1, "x=[1,2]" gives an array, and "mode=fast" falls back to the string "fast".
    nlohmann::json value = nlohmann::json::parse(raw, nullptr, false);
    if (value.is_discarded())
        value = raw; // a bare word is a string
    return std::make_pair(key, value);
}

InputError inputError(const SourceItem& failure) { return {failure.line, failure.field, failure.failure}; }

EventReader::EventReader(std::istream& in, InputFormat format) : in_(in), format_(format) {}

void EventReader::fail(const std::string& field, const std::string& message)
{
    SourceItem item;
    item.kind = SourceItem::Kind::Failure;
    // line_ has already been advanced by next, so the failure names the line being parsed.
    item.line = line_;
    item.field = field;
    item.failure = message;
    pending_.push_back(std::move(item));
}

SourceItem EventReader::next()
{
    std::string text;
    // Reading stops once anything is queued, so failures and the item from one line go out before
    // the next line is read.
    while (pending_.empty() && !stopped() && std::getline(in_, text)) {
        ++line_;
        if (std::optional<SourceItem> item = parseLine(text)) {
            // Items are built without a line number and stamped here.
            item->line = line_;
            pending_.push_back(std::move(*item));
        }
    }
    SourceItem item;
    if (!pending_.empty()) {
        item = std::move(pending_.front());
        pending_.pop_front();
    } else {
        // Once stopped() holds, the caller gets Stopped rather than End, even if the stream has
        // lines left.
        item.kind = stopped() ? SourceItem::Kind::Stopped : SourceItem::Kind::End;
    }
    return item;
}

std::optional<SourceItem> EventReader::parseLine(const std::string& text)
{
    const std::string line = trim(text);
    // Comments and actions are recognised after trimming and before the format is chosen, so they
    // work the same in both formats and never count as a CSV header.
    if (line.empty() || line[0] == '#')
        return std::nullopt;
    if (line[0] == '!')
        return parseAction(line.substr(1));
    return format_ == InputFormat::Csv ? parseCsvLine(line) : parseJsonLine(line);
}

std::optional<SourceItem> EventReader::parseAction(const std::string& text)
{
    const std::string action = trim(text);
    SourceItem item;
    if (action == "copy") {
        item.kind = SourceItem::Kind::CopyEvent;
        return item;
    }
    // Prefix test. The space is required, so a bare "!set" or "!setx" falls through to the failure
    // below.
    if (action.rfind("set ", 0) == 0) {
        if (auto assignment = parseAssignment(action.substr(4))) {
            item.kind = SourceItem::Kind::SetProperty;
            item.key = assignment->first;
            item.value = assignment->second;
            return item;
        }
    }
    // Reached both for an unknown word and for a "set" whose assignment does not parse.
    fail("", "unknown action '!" + action + "' (use '!set KEY=VALUE' or '!copy')");
    return std::nullopt;
}

std::optional<SourceItem> EventReader::parseCsvLine(const std::string& text)
{
    const auto cells = splitCsv(text);
    if (header_.empty()) {
        for (const auto& name : cells) {
            if (name != "ts" && !isSampleField(name)) {
                fail(name, "unknown field in the header");
                // The empty placeholder keeps the later columns aligned with their names.
                header_.push_back(""); // its column is ignored
            } else {
                header_.push_back(name);
            }
        }
        return std::nullopt;
    }
    // A row of the wrong width yields no reading and takes no sequence number.
    if (cells.size() != header_.size()) {
        fail("", "has " + std::to_string(cells.size()) + " values for " + std::to_string(header_.size()) +
                     " header fields");
        return std::nullopt;
    }
    std::vector<std::pair<std::string, double>> fields;
    for (size_t i = 0; i < cells.size(); ++i) {
        // An empty cell leaves the field absent, so it keeps its default.
        if (header_[i].empty() || cells[i].empty())
            continue;
        auto value = parseNumber(cells[i]);
        if (!value) {
            fail(header_[i], "'" + cells[i] + "' is not a number");
            return std::nullopt;
        }
        fields.emplace_back(header_[i], *value);
    }
    return buildSample(fields);
}

std::optional<SourceItem> EventReader::parseJsonLine(const std::string& text)
{
    nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        fail("", "not a JSON object");
        return std::nullopt;
    }
    SourceItem item;
    // "set" is checked first, so any other keys in that object are ignored. For "copy" only the
    // key's presence counts, not its value.
    if (object.contains("set")) {
        if (!object["set"].is_object() || object["set"].size() != 1) {
            fail("set", "expected {\"set\": {\"KEY\": VALUE}}");
            return std::nullopt;
        }
        item.kind = SourceItem::Kind::SetProperty;
        item.key = object["set"].begin().key();
        item.value = object["set"].begin().value();
        return item;
    }
    if (object.contains("copy")) {
        item.kind = SourceItem::Kind::CopyEvent;
        return item;
    }
    std::vector<std::pair<std::string, double>> fields;
    // nlohmann::json keeps object keys sorted by default, so the fields arrive in name order, not
    // as written. The first misfit reported is the first by name.
    for (const auto& [name, value] : object.items()) {
        if (name != "ts" && !isSampleField(name)) {
            fail(name, "unknown field");
            return std::nullopt;
        }
        // JSON booleans are not numbers here, so a flag must be written as 0 or 1.
        if (!value.is_number()) {
            fail(name, "'" + value.dump() + "' is not a number");
            return std::nullopt;
        }
        fields.emplace_back(name, value.get<double>());
    }
    return buildSample(fields);
}

// The fields become a reading in the order given: channels and lux its own,
// the rest further record fields, each checked against its field here so
// that the first that does not fit is the one reported.
std::optional<SourceItem> EventReader::buildSample(const std::vector<std::pair<std::string, double>>& fields)
{
    SourceItem item;
    item.kind = SourceItem::Kind::Reading;
    Reading& reading = item.reading;
    reading.sequence = samples_;
    // The default time is the sample index times 0.1 s. The fourth reading, with samples_ at 3, is
    // stamped 0.3 s unless it gives "ts".
    reading.timeSeconds = double(samples_) * 0.1;
    // The scratch record serves only to check each value against its field's range. The values
    // themselves go into reading.fields and are applied later.
    ALSSampleRecord scratch;
    for (const auto& [name, value] : fields) {
        if (name == "ts") {
            // The event's time stamp counts nanoseconds in 64 bits.
            if (!(value >= 0.0 && value < kLatestReadingTime)) {
                fail(name, "value " + std::to_string(value) + " is not a time from 0 to " +
                               std::to_string(kLatestReadingTime) + " seconds");
                return std::nullopt;
            }
            reading.timeSeconds = value;
        } else if (name == "lux") {
            reading.lux = value;
        } else if (name.size() == 2 && name[0] == 'c') {
            const size_t c = size_t(name[1] - '0');
            if (reading.channels.size() <= c)
                reading.channels.resize(c + 1, 0.0);
            reading.channels[c] = value;
        } else if (!setSampleField(scratch, name, value)) {
            fail(name, "value " + std::to_string(value) + " does not fit the field");
            return std::nullopt;
        } else {
            reading.fields.emplace_back(name, value);
        }
    }
    // Only a reading that was built advances the count, so failed lines leave no gaps in the
    // sequence.
    ++samples_;
    return item;
}

} // namespace host
