/*
 * Reads a unit's spectra from a registry calibration blob. The header gives the entry count, and
 * findEntry walks the entries to the first one with the wanted orientation. The entry's chip type
 * then picks the reader: a fixed-size VD6286 entry, or a generic entry whose per-channel blocks
 * come before its spectrum block. registryUnit drives these steps. For generic entries it also
 * walks an optional aux blob the same way to get infrared coefficients and the scaling of the
 * spectra's tail. Each stage records its own fault.
 */
#include "unitspectra/RegistrySpectra.h"

#include "support/LittleEndian.h"

#include <algorithm>
#include <cstdlib>

namespace unitspectra {

namespace generic = stored::registry::generic;
namespace vd6286 = stored::registry::vd6286;
namespace aux = stored::registry::aux;
using stored::registry::kMaxSpectrumSamples;

namespace {

// `channels` weights in millionths from `at`: single precision as the build
// divides them, and exactly.
void readMillionths(std::span<const uint8_t> bytes, size_t at, size_t channels, ChannelSpectra& s)
{
    // Both copies come from the same raw value. A raw 1500000 gives 1.5, but float division can
    // differ in the last bits from the double.
    s.weights.resize(channels);
    s.luxCoefficients.resize(channels);
    for (size_t c = 0; c < channels; ++c) {
        const int32_t raw = le::get<int32_t>(bytes, at + 4 * c);
        s.weights[c] = float(raw) / 1000000.0f;
        s.luxCoefficients[c] = double(raw) / 1000000.0;
    }
}

} // namespace

std::optional<ALSCalibrationHeader> ALSCalibrationHeader::decode(std::span<const uint8_t> blob)
{
    namespace field = stored::registry::header;
    // Only the fixed header size is checked here. registryUnit also checks that the blob holds
    // totalSize bytes.
    if (!le::fits(blob.size(), 0, kSize))
        return std::nullopt;
    ALSCalibrationHeader header;
    header.revision = le::get<uint8_t>(blob, field::revision);
    header.version = le::get<uint8_t>(blob, field::version);
    header.entryCount = le::get<uint8_t>(blob, field::entryCount);
    header.totalSize = le::get<uint16_t>(blob, field::totalSize);
    return header;
}

std::optional<ALSCalibrationSubHeader> ALSCalibrationSubHeader::decode(std::span<const uint8_t> blob, size_t offset)
{
    namespace field = stored::registry::subheader;
    if (!le::fits(blob.size(), offset, kSize))
        return std::nullopt;
    const auto bytes = blob.subspan(offset, kSize);
    ALSCalibrationSubHeader subHeader;
    subHeader.sensorType = le::get<uint8_t>(bytes, field::sensorType);
    subHeader.orientation = le::get<uint8_t>(bytes, field::orientation);
    subHeader.chipType = le::get<uint8_t>(bytes, field::chipType);
    subHeader.entrySize = le::get<uint16_t>(bytes, field::entrySize);
    return subHeader;
}

// Entries are contiguous from kFirstEntryOffset, each one entrySize long. The walk records the
// index, offset and size it stopped at, so a fault can be traced to its entry. The first entry
// with a matching orientation wins.
EntryWalk findEntry(std::span<const uint8_t> blob, unsigned entryCount, uint32_t orientation)
{
    EntryWalk walk;
    size_t offset = stored::registry::kFirstEntryOffset;
    for (unsigned index = 0; index < entryCount; ++index) {
        walk.index = index;
        walk.offset = offset;
        const auto subHeader = ALSCalibrationSubHeader::decode(blob, offset);
        if (!subHeader) {
            walk.fault = EntryWalk::Fault::SubHeaderPastEnd;
            return walk;
        }
        walk.entrySize = subHeader->entrySize;
        // The matched entry is read up to the end of the blob: its own size
        // is not what bounds its fields (the layouts say where those lie, and
        // a VD6286 entry's size is checked against its layout by its reader).
        if (subHeader->orientation == orientation) {
            walk.entry = CalibrationEntry{long(offset), *subHeader, blob.subspan(offset)};
            return walk;
        }
        // The walk steps by entrySize, so an entry skipped on the way that is
        // smaller than its subheader or runs past the end is refused.
        if (subHeader->entrySize < ALSCalibrationSubHeader::kSize) {
            walk.fault = EntryWalk::Fault::SizeBelowSubHeader;
            return walk;
        }
        if (!le::fits(blob.size(), offset, subHeader->entrySize)) {
            walk.fault = EntryWalk::Fault::BodyPastEnd;
            return walk;
        }
        offset += subHeader->entrySize;
    }
    walk.fault = EntryWalk::Fault::NotFound;
    return walk;
}

// Each channel block is 4 bytes plus 2 per gain, and the spectrum block follows the last one. With
// 4 channels and 8 gains, a block is 20 bytes and the spectrum starts at kChannelBlocks + 80. The
// counts are capped before this arithmetic. A TooShort result still carries the offsets it
// computed.
GenericEntryLayout genericLayout(std::span<const uint8_t> entry, uint8_t revision)
{
    GenericEntryLayout layout;
    layout.nChannels = le::get<uint8_t>(entry, generic::kChannelCount);
    layout.nGains = le::get<uint8_t>(entry, generic::kGainCount);
    if (layout.nChannels > generic::kMaxChannels || layout.nGains > generic::kMaxGains) {
        layout.fault = GenericEntryLayout::Fault::Counts;
        return layout;
    }
    layout.channelBlockSize = 4 + 2 * size_t(layout.nGains);
    layout.spectrumOffset = generic::kChannelBlocks + layout.channelBlockSize * layout.nChannels;
    layout.spectrumSize = generic::spectrumBlockSize(revision);
    layout.spectraOffset = generic::spectraOffset(revision);
    if (!le::fits(entry.size(), layout.spectrumOffset, layout.spectrumSize))
        layout.fault = GenericEntryLayout::Fault::TooShort;
    return layout;
}

EntrySpectra genericSpectra(std::span<const uint8_t> entry, uint8_t revision)
{
    EntrySpectra out;
    const unsigned nGains = le::get<uint8_t>(entry, generic::kGainCount);
    // Only 8 or 9 gains are accepted here, a narrower range than genericLayout allows.
    if (nGains != 8 && nGains != 9) {
        out.fault = EntrySpectra::Fault::Gains;
        out.value = nGains;
        return out;
    }
    out.layout = genericLayout(entry, revision);
    if (out.layout.fault != GenericEntryLayout::Fault::None) {
        out.fault = EntrySpectra::Fault::Layout;
        return out;
    }
    const auto block = entry.subspan(out.layout.spectrumOffset, out.layout.spectrumSize);
    const unsigned nSamples = le::get<uint16_t>(block, generic::kSpectrumSampleCount);
    if (nSamples > kMaxSpectrumSamples) {
        out.fault = EntrySpectra::Fault::Samples;
        out.value = nSamples;
        return out;
    }

    // Four channels per spectral sample, as stored.
    constexpr size_t channels = generic::kSpectrumChannels;
    ChannelSpectra& s = out.spectra.emplace();
    s.columns = channels;
    s.sampleCount = nSamples;
    s.algoVersion = le::get<uint8_t>(block, generic::kSpectrumAlgo);
    s.samples.resize(size_t(nSamples) * channels);
    for (size_t i = 0; i < s.samples.size(); ++i)
        s.samples[i] = le::get<int16_t>(block, out.layout.spectraOffset + 2 * i);
    readMillionths(block, generic::kSpectrumWeights, channels, s);
    return out;
}

// The subheader's size must be large enough for the VD6286 layout. Then the layout's fixed size
// must fit in the blob from the entry's offset. The returned bytes are exactly kEntrySize long,
// which vd6286Spectra requires.
VD6286Entry vd6286Entry(std::span<const uint8_t> blob, long offset, uint16_t entrySize)
{
    VD6286Entry out;
    if (!vd6286::entryLargeEnough(entrySize))
        out.fault = VD6286Entry::Fault::TooSmall;
    else if (offset < 0 || !le::fits(blob.size(), size_t(offset), vd6286::kEntrySize))
        out.fault = VD6286Entry::Fault::PastEnd;
    else
        out.bytes = blob.subspan(size_t(offset), vd6286::kEntrySize);
    return out;
}

EntrySpectra vd6286Spectra(std::span<const uint8_t> entry, unsigned channels)
{
    EntrySpectra out;
    // A span of another size returns no spectra and no fault. registryUnit treats that as a
    // Spectra fault.
    if (entry.size() != vd6286::kEntrySize)
        return out;
    const unsigned nSamples = le::get<uint16_t>(entry, vd6286::kSampleCount);
    // Each bound is checked separately, and the total nSamples·channels must also fit within the
    // stored spectrum values.
    if (channels == 0 || channels > vd6286::kMaxChannels || nSamples > kMaxSpectrumSamples ||
        nSamples * channels > vd6286::kMaxSpectrumValues) {
        out.fault = EntrySpectra::Fault::Samples;
        out.value = nSamples;
        return out;
    }
    ChannelSpectra& s = out.spectra.emplace();
    s.columns = channels;
    s.sampleCount = nSamples;
    s.algoVersion = le::get<uint8_t>(entry, vd6286::kAlgo);
    s.samples.resize(size_t(nSamples) * channels);
    for (size_t i = 0; i < s.samples.size(); ++i)
        s.samples[i] = le::get<int16_t>(entry, vd6286::kSpectra + 2 * i);
    readMillionths(entry, vd6286::kWeights, channels, s);
    return out;
}

// The aux blob is walked for the same orientation as the calibration. There is one coefficient per
// column, but only the first kCoefficientCount are read from the entry; any further columns keep
// 0.
AuxCompensation infraredCompensation(std::span<const uint8_t> blob, uint32_t orientation, const ChannelSpectra& spectra)
{
    AuxCompensation out;
    const auto header = ALSCalibrationHeader::decode(blob);
    if (!header) {
        out.fault = AuxCompensation::Fault::HeaderShort;
        return out;
    }
    out.walk = findEntry(blob, header->entryCount, orientation);
    if (!out.walk.entry) {
        out.fault = AuxCompensation::Fault::Walk;
        return out;
    }
    const auto entry = out.walk.entry->bytes;
    if (entry.size() < aux::kEntrySize) {
        out.fault = AuxCompensation::Fault::EntryShort;
        return out;
    }

    InfraredCompensation& ir = out.compensation.emplace();
    ir.coefficients.assign(spectra.columns, 0.0f);
    for (size_t k = 0; k < aux::kCoefficientCount && k < ir.coefficients.size(); ++k)
        ir.coefficients[k] = float(le::get<int32_t>(entry, aux::kCoefficients + 4 * k)) / 1000000.0f;
    // Kept as an int: -32768 has magnitude 32768, which a 16-bit value would
    // turn negative and with it the sign of the whole compensated tail.
    for (size_t s = kFirstNirSample; s < spectra.sampleCount; ++s)
        for (size_t c = 0; c < spectra.columns; ++c)
            ir.nirMaximum = std::max(ir.nirMaximum, std::abs(spectra.samples[s * spectra.columns + c]));
    // If the spectra end before the tail, or the tail is all zero, the maximum stays 0 and the
    // factor is 1. A maximum of 16384 gives a factor of about 2.0.
    ir.nirFactor = ir.nirMaximum != 0 ? 32767.0f / float(ir.nirMaximum) : 1.0f;
    return out;
}

RegistryUnit registryUnit(std::span<const uint8_t> blob, uint32_t orientation,
                          std::optional<std::span<const uint8_t>> auxBlob)
{
    RegistryUnit unit;
    const auto header = ALSCalibrationHeader::decode(blob);
    // The header must decode, and the blob must hold at least totalSize bytes. Only version 1 is
    // read.
    if (!header || blob.size() < header->totalSize) {
        unit.fault = RegistryUnit::Fault::Header;
        return unit;
    }
    if (header->version != 1) {
        unit.fault = RegistryUnit::Fault::Version;
        unit.faultValue = header->version;
        return unit;
    }
    const EntryWalk walk = findEntry(blob, header->entryCount, orientation);
    if (!walk.entry) {
        unit.fault = RegistryUnit::Fault::Entry;
        return unit;
    }
    const CalibrationEntry& entry = *walk.entry;
    unit.vd6286 = entry.subHeader.chipType == stored::registry::kChipTypeVD6286;
    EntrySpectra read;
    if (unit.vd6286) {
        const VD6286Entry located = vd6286Entry(blob, entry.offset, entry.subHeader.entrySize);
        if (located.fault != VD6286Entry::Fault::None) {
            unit.fault = RegistryUnit::Fault::Entry;
            return unit;
        }
        // A VD6286 entry must report exactly the layout's maximum channel count. A generic entry
        // must report exactly the stored four channels.
        const unsigned channels = le::get<uint8_t>(located.bytes, generic::kChannelCount);
        if (channels != vd6286::kMaxChannels) {
            unit.fault = RegistryUnit::Fault::Channels;
            unit.faultValue = channels;
            return unit;
        }
        read = vd6286Spectra(located.bytes, channels);
    } else {
        const unsigned channels = le::get<uint8_t>(entry.bytes, generic::kChannelCount);
        if (channels != generic::kSpectrumChannels) {
            unit.fault = RegistryUnit::Fault::Channels;
            unit.faultValue = channels;
            return unit;
        }
        read = genericSpectra(entry.bytes, header->revision);
    }
    if (!read.spectra) {
        unit.fault = RegistryUnit::Fault::Spectra;
        return unit;
    }
    unit.spectra = std::move(*read.spectra);
    // Only the generic build compensates the infrared tail.
    if (!unit.vd6286 && auxBlob)
        unit.spectra.infrared = infraredCompensation(*auxBlob, orientation, unit.spectra).compensation;
    return unit;
}

} // namespace unitspectra
