/*
 * Turns an XwCl factory calibration blob into the driver's channel record and updates the
 * plug-in's unit and fit fields to match. parseXwClRecord checks the blob's length and chip ID,
 * asks the variant table which entry to use, and sizes a record layout for it. buildRecord then
 * copies the header, gain and per-channel fields of that entry into the record, and applyToPlugIn
 * runs only after a record exists. The caller's calibration lock covers every write to the
 * plug-in.
 */
#include "calibration/XwClFormat.h"

#include "calibration/Calibration.h"
#include "calibration/ChipId.h"
#include "calibration/DriverRecords.h"
#include "support/Assert.h"
#include "support/Log.h"
#include "unitspectra/FactorySpectra.h"

namespace calib {
namespace {

using namespace stored::xwcl;
using driver::ChannelRecord;
using driver::ChannelRecordLayout;

using Kind = unitspectra::XwClVariant::Kind;

const ChannelRecordLayout& layoutFor(const unitspectra::XwClVariant& variant)
{
    // Kind::SixChannel, and any value not listed, falls through to the six-channel layout.
    switch (variant.kind) {
    case Kind::FiveChannel:
        return driver::kFiveChannelRecord;
    case Kind::FourChannel:
        return driver::kFourChannelRecord;
    case Kind::SixChannel:
        break;
    }
    return driver::kSixChannelRecord;
}

// Byte-wide per-channel fields sit at base + c and 16-bit ones at base + 2c. Each channel's gain
// scales start one stride further on, so channel 2, gain 3 is read at gainScale +
// 2*gainScaleStride + 6.
driver::ChannelBlock channelBlock(std::span<const uint8_t> e, unsigned c, unsigned nGains)
{
    driver::ChannelBlock block;
    block.darkCounts = le::get<uint8_t>(e, entry::darkCounts + c);
    block.offsetCounts = le::get<int16_t>(e, entry::offsetCounts + 2 * c);
    block.channelParamA = le::get<uint16_t>(e, entry::channelParamA + 2 * c);
    block.channelParamB = le::get<int8_t>(e, entry::channelParamB + c);
    for (unsigned g = 0; g < nGains; ++g)
        block.gainScale[g] = le::get<uint16_t>(e, entry::gainScale + entry::gainScaleStride * c + 2 * g);
    return block;
}

CFDataRef buildRecord(const ChannelRecordLayout& layout, std::span<const uint8_t> e, uint8_t chipType)
{
    const uint8_t nChannels = le::get<uint8_t>(e, entry::nChannels);
    const uint8_t nGains = le::get<uint8_t>(e, entry::nGains);
    // The six-channel layout is known by its channel capacity, not by the variant kind.
    const bool sixChannel = layout.maxChannels == 6;

    ChannelRecord record(layout);
    // Layouts with fixed-point lux store a chip type of 0 whatever the header says.
    record.setHeader({.source = driver::CalibrationSource::Factory,
                      .chipType = layout.fixedLux ? 0u : chipType,
                      .calibrationVersion = driver::kCalibrationVersion,
                      .fudge = le::get<uint16_t>(e, entry::fudge),
                      .iTime = le::get<uint16_t>(e, entry::iTime),
                      .aux1 = le::get<uint16_t>(e, entry::aux1),
                      .aux2 = le::get<uint16_t>(e, entry::aux2)});
    if (layout.hasAux3)
        record.setAux3(le::get<uint16_t>(e, entry::aux3));
    for (unsigned i = 0; i < layout.gainSlots; ++i)
        record.setGain(i, le::get<uint8_t>(e, entry::gain + i));
    record.setCounts(nChannels, nGains);
    // Fixed-lux records also keep the first two 32-bit words at cctCoeff as raw values, ahead of
    // the per-channel loop.
    if (layout.fixedLux) {
        record.setCctCoeffRaw(0, le::get<uint32_t>(e, entry::cctCoeff));
        record.setCctCoeffRaw(1, le::get<uint32_t>(e, entry::cctCoeff + 4));
    }

    for (unsigned c = 0; c < nChannels; ++c) {
        const driver::ChannelBlock block = channelBlock(e, c, nGains);
        record.setChannelBlock(c, block);
        const int32_t lux = le::get<int32_t>(e, entry::luxCoeff + 4 * c);
        const int32_t cct = le::get<int32_t>(e, entry::cctCoeff + 4 * c);
        // Fixed-lux records keep lux as the stored fixed-point word, and no float
        // colour-temperature coefficient is set for them.
        if (layout.fixedLux) {
            record.setLuxCoeffFixed(c, lux);
            VLOG_DEBUG("luxCoeff[%d]=%d/65536, offsetCounts[%d]=%d/255", int(c), int(lux), int(c),
                       int(block.offsetCounts));
            continue;
        }
        // The 6-channel record of chip type 0 stores its colour-temperature
        // coefficients with 16 fraction bits, every other with 8.
        const double cctDivisor = sixChannel && chipType == 0 ? 65536.0 : 256.0;
        // Lux is always read with 16 fraction bits. Only the colour-temperature divisor depends on
        // layout and chip type.
        const float luxValue = driver::fixedToFloat(lux, 65536.0);
        const float cctValue = driver::fixedToFloat(cct, cctDivisor);
        record.setLuxCoeff(c, luxValue);
        record.setCctCoeff(c, cctValue);
        if (sixChannel)
            VLOG_DEBUG("luxCoeff[%d]=%f, cctCoeff[%d]=%f, offsetCounts[%d]=%d/255", int(c), double(luxValue), int(c),
                       double(cctValue), int(c), int(block.offsetCounts));
        else
            VLOG_DEBUG("%s: luxCoeff[%d]=%f, cctCoeff[%d]=%f, offsetCounts[%d]=%d/255", "loadQVTCalibration", int(c),
                       double(luxValue), int(c), double(cctValue), int(c), int(block.offsetCounts));
    }
    // The returned data is taken into XwClParse::record by reset, and a null result leaves the
    // parse Unusable.
    return record.createData();
}

// The layouts hold at most maxChannels channel blocks of 9 gains. A record
// without colour channels is still the unit's record and goes to the driver
// (colour then stays off); only a 6-channel entry of 0 channels is refused,
// since its colour channels are one fewer than its channels.
bool countsFit(const ChannelRecordLayout& layout, std::span<const uint8_t> e)
{
    const unsigned nChannels = le::get<uint8_t>(e, entry::nChannels);
    const unsigned nGains = le::get<uint8_t>(e, entry::nGains);
    const unsigned minChannels = layout.maxChannels == 6 ? 1 : 0;
    if (nChannels >= minChannels && nChannels <= layout.maxChannels && nGains <= stored::xwcl::kStoredGains)
        return true;
    VLOG_ERROR("XwCl calibration with %u channels and %u gains does not fit the %u-channel record -> calibration "
               "will be skipped.\n",
               nChannels, nGains, layout.maxChannels);
    return false;
}

// Called only after a record was built, so a failed parse leaves these unit and fit fields as they
// were. variant.rows turns the entry's channel count into the database's channel count.
void applyToPlugIn(Calibration& p, const unitspectra::XwClVariant& variant, uint8_t nChannels, uint8_t chipType)
{
    switch (variant.kind) {
    case Kind::FiveChannel:
        p.unit().smallDBVersion = 1.3f;
        break;
    case Kind::FourChannel:
        p.unit().algoVersion = 4;
        break;
    case Kind::SixChannel:
        p.unit().smallDBVersion = 1.2f;
        break;
    }
    if (variant.keepsChipType)
        p.unit().chipType = chipType;
    if (variant.lambda) {
        p.fit().lambdaConfigured = 1;
        p.fit().lambda = *variant.lambda;
    }
    p.unit().numberOfChannels = nChannels;
    p.unit().dbChannelCount = variant.rows(nChannels);
}

} // namespace

XwClParse parseXwClRecord(Calibration& p, std::span<const uint8_t> data)
{
    VANTISH_ASSERT(p.lockHeldByCaller());
    XwClParse result;
    // Any length other than the one- or two-entry size gives the default outcome, Unusable.
    if (data.size() != kOneEntrySize && data.size() != kTwoEntrySize)
        return result;

    const uint32_t chipID = le::get<uint32_t>(data, header::chipID);
    const uint8_t deviceID = le::get<uint8_t>(data, header::deviceID);
    const uint8_t chipType = le::get<uint8_t>(data, header::chipType);
    VLOG_DEFAULT("XwCl version = v%d.%d\n", int(le::get<uint8_t>(data, header::versionMajor)),
                 int(le::get<uint8_t>(data, header::versionMinor)));
    VLOG_INFO("Device_id = 0x%x\n", unsigned(deviceID));
    VLOG_DEBUG("Chip_id = 0x%08X\n", chipID);
    VLOG_INFO("Chip_type = %d\n", int(chipType));

    // A mismatch also marks the databases not ready, so none built for the earlier calibration
    // stays in use.
    if (!chipIdMatches(chipID, p.unit().chipId.load())) {
        VLOG_ERROR("ID in QVT calibration (0x%x) doesn't match with chip ID (0x%x) -> calibration will be skipped.\n",
                   chipID, p.unit().chipId.load());
        p.databases().setReady(false);
        result.outcome = XwClParse::Outcome::ChipMismatch;
        return result;
    }
    VLOG_INFO("Found calibration for chip with ID = 0x%x\n", p.unit().chipId.load());

    const auto variant = unitspectra::xwclVariant(deviceID);
    // A device ID with no known variant gives Unusable.
    if (!variant)
        return result;
    if (deviceID == kDeviceKestrow || deviceID == kDeviceMarlit)
        VLOG_DEBUG("Found %s calibration", deviceID == kDeviceKestrow ? "Kestrow" : "Marlit");

    const unitspectra::XwClEntry chosen = unitspectra::chooseXwClEntry(*variant, data);
    // An offset of 0 means no entry was chosen. It is logged only for variants that pick among
    // entries.
    if (chosen.offset == 0 && variant->selectsEntry)
        VLOG_ERROR("XwCl entry selector %u names no entry of %u -> calibration will be skipped.\n", chosen.selector,
                   chosen.entries);
    const size_t offset = chosen.offset;
    // The whole entry must lie inside the blob before the subspan is taken.
    if (offset == 0 || !le::fits(data.size(), offset, kEntrySize))
        return result;
    const std::span<const uint8_t> e = data.subspan(offset, kEntrySize);
    const ChannelRecordLayout& layout = layoutFor(*variant);
    if (!countsFit(layout, e))
        return result;

    result.record.reset(buildRecord(layout, e, chipType));
    if (!result.record)
        return result;
    // The channel count is read again from the entry that countsFit accepted.
    applyToPlugIn(p, *variant, le::get<uint8_t>(e, entry::nChannels), chipType);
    result.outcome = XwClParse::Outcome::Record;
    result.entryOffset = offset;
    result.bigDBType = variant->denseReference ? BigDBType02 : BigDBTypeDefault;
    return result;
}

} // namespace calib
