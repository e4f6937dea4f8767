/*
 * Builds the five-channel driver record from an XwCA factory record. processQVTCalibrationXwCAT2
 * accepts only a record of exactly kSize bytes whose stored chip ID matches the unit's, directly
 * or reversed, and whose channel and gain counts fit the record. It then derives the timing from
 * the record's version and lets buildRecord write the header, the gain slots and one block per
 * channel, with lux and colour-temperature coefficients turned into floats. The unit's cache
 * version and channel counts change only once a record has been built.
 */
#include "formats/XwCAT2Layout.h"

#include "calibration/Calibration.h"
#include "calibration/ChipId.h"
#include "calibration/DriverRecords.h"
#include "support/Assert.h"
#include "support/CFOwned.h"
#include "support/Log.h"

#include <Tessary/Tessary.h>

#include <cstdlib>
#include <span>
#include <string>

namespace {

using namespace stored::xwca;

// What units of kProductTypeWithTimingFault use instead of their stored values.
constexpr uint16_t kCorrectedITime = 250;
// 0x4CCC is 19660, and 19660/16384 is about 1.19995.
constexpr uint16_t kCorrectedFudge = 0x4CCC; // 1.2 with 14 fraction bits

// Records at or below kLastVersionWithoutTiming carry no timing fields and get these values
// instead.
constexpr uint16_t kLegacyITime = 150;
constexpr int kLegacyGainIndex = 6;
constexpr uint16_t kAux1 = 100;
constexpr uint16_t kAux2 = 99;
constexpr uint16_t kAux3 = 62;
constexpr uint16_t kUnitGainScale = 0x8000;
// Each channel block has unit scale in slots 0 to 3 and the stored scales from slot 4 on, so a
// record with 5 gains fills slots 4 to 8.
constexpr unsigned kFixedGains = 4; // gainScale[0..3] precede the calibrated gains

uint32_t storedChipId(std::span<const uint8_t> data)
{
    // Takes exactly kChipIdDigits characters, so the record needs no terminator, and parses them
    // as hexadecimal. strtoul stops at the first non-hex character, and a field with no hex digit
    // gives 0.
    const std::string digits(reinterpret_cast<const char*>(data.data() + chipID), kChipIdDigits);
    return uint32_t(std::strtoul(digits.c_str(), nullptr, 16));
}

struct Timing {
    uint16_t iTime;
    int gainIndex;
    uint16_t fudge;
};

Timing timingFor(std::span<const uint8_t> data, int version, unsigned nGains)
{
    Timing t{kLegacyITime, kLegacyGainIndex, le::get<uint16_t>(data, fudge)};
    if (version <= kLastVersionWithoutTiming)
        return t;
    t.iTime = uint16_t(le::get<int16_t>(data, iTime));
    // The stored index is shifted by 9 minus the gain count: a stored 5 stays 5 with 9 gains and
    // becomes 6 with 8 gains.
    t.gainIndex = int(le::get<uint8_t>(data, gainIndex)) - int(nGains) + 9;
    // The override applies only to that product type together with that exact version number.
    if (QyGetProductType() == kProductTypeWithTimingFault && version == kVersionWithTimingFault) {
        VLOG_ERROR("WORKAROUND: override iTime (%i -> %i) and fudge (%i -> %i)", int(int16_t(t.iTime)),
                   int(kCorrectedITime), int(t.fudge), int(kCorrectedFudge));
        t.iTime = kCorrectedITime;
        t.fudge = kCorrectedFudge;
    }
    return t;
}

driver::ChannelBlock channelBlock(std::span<const uint8_t> data, unsigned c, unsigned nGains)
{
    driver::ChannelBlock block;
    block.darkCounts = le::get<uint8_t>(data, darkCounts + c);
    block.offsetCounts = le::get<int16_t>(data, offsetCounts + 2 * c);
    block.channelParamA = le::get<uint16_t>(data, channelParamA + 2 * c);
    block.channelParamB = le::get<int16_t>(data, channelParamB + 2 * c);
    for (unsigned g = 0; g < kFixedGains; ++g)
        block.gainScale[g] = kUnitGainScale;
    for (unsigned g = 0; g < nGains; ++g)
        block.gainScale[kFixedGains + g] = le::get<uint16_t>(data, gainScale + gainScaleStride * c + 2 * g);
    return block;
}

CFDataRef buildRecord(std::span<const uint8_t> data, const Timing& timing, uint8_t nChannels, uint8_t nGains)
{
    driver::ChannelRecord record(driver::kFiveChannelRecord);
    record.setHeader({.source = driver::CalibrationSource::Factory,
                      .chipType = 0,
                      .calibrationVersion = driver::kCalibrationVersion,
                      .fudge = timing.fudge,
                      .iTime = timing.iTime,
                      .aux1 = kAux1,
                      .aux2 = kAux2});
    record.setAux3(kAux3);
    // Every gain slot of the layout gets the same index.
    for (unsigned i = 0; i < driver::kFiveChannelRecord.gainSlots; ++i)
        record.setGain(i, uint8_t(timing.gainIndex));
    record.setCounts(nChannels, nGains);
    VLOG_DEFAULT("%s: nChannels = %d, nGains = %d", "processQVTCalibrationXwCAT2", int(nChannels), int(nGains));
    VLOG_DEFAULT("%s: gain = %d, iTime = %d", "processQVTCalibrationXwCAT2", timing.gainIndex,
                 int(int16_t(timing.iTime)));

    for (unsigned c = 0; c < nChannels; ++c) {
        const driver::ChannelBlock block = channelBlock(data, c, nGains);
        // Lux has 31 fraction bits and colour temperature has 14, so a stored lux word of 2^30
        // gives 0.5.
        const float lux = driver::fixedToFloat(le::get<int32_t>(data, luxCoeff + 4 * c), 2147483648.0);
        const float cct = driver::fixedToFloat(le::get<int32_t>(data, cctCoeff + 4 * c), 16384.0);
        record.setLuxCoeff(c, lux);
        record.setCctCoeff(c, cct);
        record.setChannelBlock(c, block);
        VLOG_DEFAULT("%s: luxCoeff[%d]=%f, cctCoeff[%d]=%f, offsetCounts[%d]=%d/255 darkCounts[%d] = %d",
                     "processQVTCalibrationXwCAT2", int(c), double(lux), int(c), double(cct), int(c),
                     int(block.offsetCounts), int(c), int(int8_t(block.darkCounts)));
    }
    return record.createData();
}

} // namespace

// Needs the calibration lock. A wrong size, a chip ID that matches neither way, or counts that do
// not fit each return an empty record and leave the unit as it was.
CFOwned<CFDataRef> Calibration::processQVTCalibrationXwCAT2(CFDataRef data)
{
    VANTISH_ASSERT(lockHeldByCaller());
    const CFIndex length = data ? CFDataGetLength(data) : 0;
    VLOG_DEFAULT("QVT calibration data length = %ld\n", long(length));
    if (length != CFIndex(kSize)) {
        VLOG_ERROR("QVT calibration data doesn't match with size of XwCA structure (length = %ld)\n", long(length));
        return {};
    }
    const std::span<const uint8_t> bytes(CFDataGetBytePtr(data), size_t(length));
    const uint8_t major = le::get<uint8_t>(bytes, versionMajor);
    const uint8_t minor = le::get<uint8_t>(bytes, versionMinor);
    VLOG_DEFAULT("XwCA version = v%d.%d\n", int(major), int(minor));
    VLOG_DEFAULT("Device_id = 0x%x\n", unsigned(le::get<uint8_t>(bytes, deviceID)));

    const uint32_t storedId = storedChipId(bytes);
    VLOG_DEFAULT("Chip_id is 0x%08X", storedId);
    if (!calib::chipIdMatches(storedId, unit_.chipId.load())) {
        VLOG_ERROR("Chip ID doesn't match - (device chip ID 0x%08X != calibration chip ID 0x%08X and chip_id_reversed "
                   "0x%08X)",
                   unit_.chipId.load(), storedId, calib::reversedChipId(storedId));
        return {};
    }

    const uint8_t nChannels = le::get<uint8_t>(bytes, stored::xwca::nChannels);
    const uint8_t nGains = le::get<uint8_t>(bytes, stored::xwca::nGains);
    // 0 channels is a record all the same: the driver gets it, colour stays off.
    if (nChannels > kMaxChannels || nGains > kMaxGains) {
        VLOG_ERROR("XwCA calibration with %u channels and %u gains does not fit the %u-channel record -> "
                   "calibration will be skipped.\n",
                   unsigned(nChannels), unsigned(nGains), kMaxChannels);
        return {};
    }

    // The version is major times 10 plus minor, so v2.3 is 23.
    const Timing timing = timingFor(bytes, int(major) * 10 + int(minor), nGains);
    CFOwned<CFDataRef> built(buildRecord(bytes, timing, nChannels, nGains));
    if (!built)
        return {};
    unit_.smallDBVersion = 1.3f;
    unit_.numberOfChannels = nChannels;
    // Both counts take the stored channel count, so a record with 0 channels leaves dbChannelCount
    // at 0 and the loader keeps colour off.
    unit_.dbChannelCount = nChannels;
    return built;
}
