// Sample times of `vantish run` input: the event's time stamp is the row's
// time in nanoseconds, so the reader refuses times the 64-bit clock cannot
// hold (found by fuzzing: a negative or huge "ts" was converted regardless).
#include "host/inputs/EventInput.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The times of the rows read, and the lines whose time was refused.
std::pair<std::vector<double>, std::vector<size_t>> readTimes(const std::string& text, host::InputFormat format)
{
    std::istringstream in(text);
    host::EventReader reader(in, format);
    std::pair<std::vector<double>, std::vector<size_t>> read;
    for (host::SourceItem item = reader.next(); item.kind != host::SourceItem::Kind::End; item = reader.next()) {
        if (item.kind == host::SourceItem::Kind::Reading)
            read.first.push_back(item.reading.timeSeconds);
        else if (item.kind == host::SourceItem::Kind::Failure)
            read.second.push_back(item.field == "ts" ? item.line : 0);
    }
    return read;
}

TEST(EventInputTime, TimesOutsideTheEventClockAreRefused)
{
    using Read = std::pair<std::vector<double>, std::vector<size_t>>;
    EXPECT_EQ(readTimes("ts,lux\n-0.5,1\n1e30,2\n2.5,3\n", host::InputFormat::Csv), Read({2.5}, {2, 3}));
    EXPECT_EQ(readTimes("{\"ts\": -1, \"lux\": 1}\n{\"ts\": 1.7e10, \"lux\": 2}\n{\"ts\": 2e10}\n",
                        host::InputFormat::JsonLines),
              Read({1.7e10}, {1, 3}));
}

} // namespace
