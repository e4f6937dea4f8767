/*
 * Builds and reads the ambient-light HID events that carry an ALSSampleRecord. encodeSampleRecord
 * lays every record field out little-endian at its fixed offset in a kSize buffer. createALSEvent
 * wraps that buffer as a vendor-defined child of an ambient-light event, whose level, illuminance
 * and four raw-channel fields it copies from the record. readXYZResult and readSampleRecord go the
 * other way through recordBytes, which finds the buffer in the event's first child and refuses one
 * shorter than a record.
 */
#include "host/emulator/DriverSample.h"

#include "support/LittleEndian.h"

#include <span>

namespace host {

std::array<uint8_t, ALSSampleRecord::kSize> encodeSampleRecord(const ALSSampleRecord& r)
{
    using R = ALSSampleRecord;
    // The buffer starts zeroed, so bytes no field covers stay 0. Fields go to ALSSampleRecord's
    // offsets whatever the struct's own layout or the host's byte order.
    std::array<uint8_t, R::kSize> bytes{};
    std::span<uint8_t> b(bytes);
    le::put<uint32_t>(b, R::kStatusOffset, r.status);
    le::put<uint8_t>(b, R::kSampleChannelCountOffset, r.sampleChannelCount);
    le::put<uint8_t>(b, R::kSampleOrientationOffset, r.sampleOrientation);
    le::put<uint16_t>(b, R::kNitsOffset, r.nits);
    le::put<uint32_t>(b, R::kIntegrationTimeOffset, r.integrationTime);
    le::put<uint32_t>(b, R::kReportIntervalOffset, r.reportInterval);
    le::put<int32_t>(b, R::kGainOffset, r.gain);
    le::put<float>(b, R::kLuxOffset, r.lux);
    le::put<float>(b, R::kRawLuxOffset, r.rawLux);
    // Each channel value and cross-talk word takes four bytes, so element i sits at the array's
    // offset plus 4·i.
    for (size_t i = 0; i < r.channelValues.size(); ++i)
        le::put<float>(b, R::kChannelValuesOffset + 4 * i, r.channelValues[i]);
    le::put<float>(b, R::kCctOffset, r.cct);
    le::put<uint32_t>(b, R::kTimestampOffset, r.timestamp);
    le::put<uint16_t>(b, R::kSubsamplesOffset, r.subsamples);
    le::put<uint8_t>(b, R::kModeOffset, r.mode);
    for (size_t i = 0; i < r.xTalk.size(); ++i)
        le::put<uint32_t>(b, R::kXTalkOffset + 4 * i, r.xTalk[i]);
    le::put<uint8_t>(b, R::kXyzInRecordOffset, r.xyzInRecord);
    // Both XYZ triples are three floats each, written in the same pass.
    for (size_t i = 0; i < 3; ++i) {
        le::put<float>(b, R::kXyzResultOffset + 4 * i, r.xyzResult[i]);
        le::put<float>(b, R::kXyzSensorOffset + 4 * i, r.xyzSensor[i]);
    }
    le::put<float>(b, R::kFilteredLuxOffset, r.filteredLux);
    le::put<uint8_t>(b, R::kFilteredLuxValidOffset, r.filteredLuxValid);
    return bytes;
}

IOHIDEventRef createALSEvent(const ALSSampleRecord& record, uint64_t timeStamp)
{
    // The caller owns the returned event. The record's lux fills both the level and the
    // illuminance fields.
    IOHIDEventRef event = IOHIDEventCreate(kCFAllocatorDefault, kIOHIDEventTypeAmbientLightSensor, timeStamp, 0);
    IOHIDEventSetFloatValue(event, kIOHIDEventFieldAmbientLightSensorLevel, record.lux);
    IOHIDEventSetDoubleValue(event, kIOHIDEventFieldAmbientLightSensorIlluminance, record.lux);
    const IOHIDEventField raw[4] = {
        kIOHIDEventFieldAmbientLightSensorRawChannel0, kIOHIDEventFieldAmbientLightSensorRawChannel1,
        kIOHIDEventFieldAmbientLightSensorRawChannel2, kIOHIDEventFieldAmbientLightSensorRawChannel3};
    // The event carries four raw channels, taken from channelValues[0] to [3]; the full record
    // goes into the child below.
    for (int i = 0; i < 4; ++i)
        IOHIDEventSetFloatValue(event, raw[i], record.channelValues[size_t(i)]);

    const auto bytes = encodeSampleRecord(record);
    IOHIDEventRef child = IOHIDEventCreateVendorDefinedEvent(kCFAllocatorDefault, timeStamp, 0xFF00, 0x0004, 0,
                                                             bytes.data(), CFIndex(bytes.size()), 0);
    // The local reference from the create call is given up once the child is attached to the
    // parent.
    IOHIDEventAppendEvent(event, child, 0);
    CFRelease(child);
    return event;
}

namespace {

// The bytes of the event's record: its first child's vendor-defined data, or
// empty when there is no full record.
std::span<const uint8_t> recordBytes(IOHIDEventRef event)
{
    CFArrayRef children = IOHIDEventGetChildren(event);
    if (!children || CFArrayGetCount(children) < 1)
        return {};
    auto child = static_cast<IOHIDEventRef>(const_cast<void*>(CFArrayGetValueAtIndex(children, 0)));
    const CFIndex length = IOHIDEventGetIntegerValue(child, kIOHIDEventFieldVendorDefinedDataLength);
    const uint8_t* data = IOHIDEventGetDataValue(child, kIOHIDEventFieldVendorDefinedData);
    // A missing data pointer or fewer than kSize bytes gives an empty span, which both readers
    // take as "no record". Longer data is passed on at its full length.
    if (!data || length < CFIndex(ALSSampleRecord::kSize))
        return {};
    return {data, size_t(length)};
}

} // namespace

// Reads only the three result floats straight from the bytes, without decoding the whole record.
std::optional<std::array<float, 3>> readXYZResult(IOHIDEventRef event)
{
    const std::span<const uint8_t> bytes = recordBytes(event);
    if (bytes.empty())
        return std::nullopt;
    std::array<float, 3> xyz{};
    for (size_t i = 0; i < 3; ++i)
        xyz[i] = le::get<float>(bytes, ALSSampleRecord::kXyzResultOffset + 4 * i);
    return xyz;
}

std::optional<ALSSampleRecord> readSampleRecord(IOHIDEventRef event)
{
    const std::span<const uint8_t> bytes = recordBytes(event);
    // Decoding is left to ALSSampleRecord::decode, which is only ever given spans of at least
    // kSize bytes.
    return bytes.empty() ? std::nullopt : ALSSampleRecord::decode(bytes);
}

} // namespace host
