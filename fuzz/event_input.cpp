// The `vantish run` input: CSV or JSON lines of light samples and client
// actions, through EventReader, with what the session does with each item:
// a reading becomes the driver's record and event (record encoded, time stamp
// in ticks), a property value becomes a CF value.
//
// Input: byte 0 = bit 0 JSON lines (else CSV); byte 1 = the unit's channel
// count; the rest is the text.
#include "common/FuzzSupport.h"
#include "common/PlainFiles.h"

#include "host/emulator/DeviceDescription.h"
#include "host/emulator/DriverSample.h"
#include "host/inputs/EventInput.h"
#include "host/inputs/Reading.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxRows = 4096;

// The event clock counts nanoseconds in 64 bits.
constexpr double kClockLimitNanoseconds = 18446744073709551616.0;

void useSample(const host::Reading& reading, unsigned channels)
{
    // The session stamps the event with the reading's time in nanoseconds:
    // the reader hands over only times the clock can hold, and only fields
    // that fit the record.
    if (!(reading.timeSeconds >= 0.0 && reading.timeSeconds * 1e9 < kClockLimitNanoseconds))
        std::abort();
    std::string error;
    const std::optional<ALSSampleRecord> record = host::sampleRecord(reading, channels, error);
    if (!record || reading.channels.size() > record->channelValues.size())
        std::abort();
    IOHIDEventRef event = host::createALSEvent(*record, host::readingTicks(reading));
    CFRelease(event);
}

void useProperty(const host::SourceItem& item)
{
    if (!fz::readsOnlyPlainFiles(item.value))
        return;
    try {
        CFRelease(host::createPropertyValue(item.value, fz::Workspace::get().root, "property value"));
    } catch (const std::exception&) {
        // Reported to the user as a bad value, as the command does.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fz::Workspace::get();
    fz::Input input(data, size);
    const uint8_t flags = input.take<uint8_t>();
    const uint8_t channels = input.take<uint8_t>();
    const auto text = input.rest();

    std::istringstream in(std::string(text.begin(), text.end()));
    host::EventReader reader(in, (flags & 1) ? host::InputFormat::JsonLines : host::InputFormat::Csv);
    for (size_t rows = 0; rows < kMaxRows; ++rows) {
        const host::SourceItem item = reader.next();
        if (item.kind == host::SourceItem::Kind::End)
            break;
        switch (item.kind) {
        case host::SourceItem::Kind::Reading:
            useSample(item.reading, channels);
            break;
        case host::SourceItem::Kind::SetProperty:
            useProperty(item);
            break;
        case host::SourceItem::Kind::Failure:
            (void) host::inputError(item).describe("input");
            break;
        default:
            break;
        }
    }
    return 0;
}
