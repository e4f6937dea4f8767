/*
 * Reads channel spectra and lux coefficients out of a factory record's bytes. factoryUnit picks
 * the layout from the record's length, checks the channel count and builds a FoldShape. Each
 * layout is described by a StoredSpectra view: where the samples and coefficients sit, how wide a
 * sample is, and what divides a coefficient. fill turns that view into a sample-major
 * ChannelSpectra. XwCl records take a longer path: the device id picks a variant, the variant
 * picks an entry, and chip types 1 and 2 fold stored channel 0 into the last column. Failures come
 * back in FactoryUnit's fault and faultValue.
 */
#include "unitspectra/FactorySpectra.h"

#include "formats/VD6287Layout.h"
#include "formats/XwCAT2Layout.h"
#include "formats/XwClLayout.h"
#include "support/LittleEndian.h"

namespace unitspectra {
namespace {

constexpr unsigned kSamples = 401; // samples per channel spectrum in every factory layout

// Where a record keeps its channel spectra and lux coefficients.
struct StoredSpectra {
    std::span<const uint8_t> bytes;
    size_t first;         // sample 0 of stored channel 0
    size_t stride;        // bytes from one stored channel to the next
    size_t sampleSize;    // 2 (sign-extended) or 4
    unsigned channels;    // stored channels
    size_t weights;       // lux coefficient of stored channel 0
    unsigned weightSlots; // stored lux coefficients
    double weightDivisor;

    // The sample sits at first + stride·channel + sampleSize·s within bytes. Two-byte samples are
    // read as signed 16-bit and widened, so negative samples stay negative in the int32 result.
    int32_t sample(unsigned channel, unsigned s) const
    {
        const size_t at = first + stride * channel + sampleSize * s;
        return sampleSize == 2 ? int32_t(le::get<int16_t>(bytes, at)) : le::get<int32_t>(bytes, at);
    }
    // Coefficients are signed 32-bit fixed-point values packed four bytes apart. With
    // weightDivisor 65536, a raw 98304 gives 1.5.
    double luxCoefficient(unsigned channel) const
    {
        return double(le::get<int32_t>(bytes, weights + 4 * channel)) / weightDivisor;
    }
};

bool foldsFirstChannel(uint32_t chipType) { return chipType == 1 || chipType == 2; }

// Without a fold, column c is stored channel c. With a fold, column c reads stored channel c + 1,
// and only the last column differs. For example, with 4 columns, column 3 is 2·stored[4] for chip
// type 1, and stored[4] + stored[0] for any other type.
int32_t columnSample(const StoredSpectra& sp, bool fold, uint32_t chipType, unsigned c, unsigned columns, unsigned s)
{
    if (!fold)
        return sp.sample(c, s);
    const int32_t value = sp.sample(c + 1, s);
    if (c + 1 != columns)
        return value;
    return chipType == 1 ? 2 * value : value + sp.sample(0, s);
}

// Returns nothing for zero columns, or for more columns than are stored (a fold needs one more
// stored channel than columns). It also returns nothing when fewer coefficients are asked for than
// there are columns, or more than the record has slots. The first weightCount coefficients are
// read even where they outnumber the columns.
std::optional<ChannelSpectra> fill(const StoredSpectra& sp, bool fold, const FoldShape& shape)
{
    const unsigned columns = shape.columns;
    const unsigned storedNeeded = fold ? columns + 1 : columns;
    if (columns < 1 || storedNeeded > sp.channels || shape.weightCount < columns || shape.weightCount > sp.weightSlots)
        return std::nullopt;
    ChannelSpectra out;
    out.columns = columns;
    out.sampleCount = kSamples;
    out.samples.assign(size_t(kSamples) * columns, 0);
    for (unsigned s = 0; s < kSamples; ++s)
        for (unsigned c = 0; c < columns; ++c)
            out.samples[size_t(s) * columns + c] = columnSample(sp, fold, shape.chipType, c, columns, s);
    // Each coefficient is kept twice: exactly as a double, and rounded to float as the normaliser
    // takes it.
    out.weights.resize(shape.weightCount);
    out.luxCoefficients.resize(shape.weightCount);
    for (unsigned c = 0; c < shape.weightCount; ++c) {
        out.luxCoefficients[c] = sp.luxCoefficient(c);
        out.weights[c] = float(out.luxCoefficients[c]);
    }
    return out;
}

// The view covers only this entry's kEntrySize bytes, so the entry field offsets are relative to
// the entry's start. An entry that would run past the record yields nothing.
std::optional<StoredSpectra> xwclStored(std::span<const uint8_t> record, size_t entryOffset)
{
    using namespace stored::xwcl;
    if (!le::fits(record.size(), entryOffset, kEntrySize))
        return std::nullopt;
    return StoredSpectra{.bytes = record.subspan(entryOffset, kEntrySize),
                         .first = entry::spectrum,
                         .stride = entry::spectrumStride,
                         .sampleSize = 2,
                         .channels = kStoredChannels,
                         .weights = entry::luxCoeff,
                         .weightSlots = kStoredChannels,
                         .weightDivisor = 65536.0};
}

// One stored channel's samples as stored, without the chip-type fold, for FactoryUnit::beforeFold.
std::vector<int32_t> storedChannel(const StoredSpectra& sp, unsigned channel)
{
    std::vector<int32_t> out(kSamples);
    for (unsigned s = 0; s < kSamples; ++s)
        out[s] = sp.sample(channel, s);
    return out;
}

// A reported channel count the colour fit works with: three (XYZ or RGB
// sensors; the fit is M x 3 least squares, well posed for M = 3) to six.
bool usableChannels(unsigned channels) { return channels >= 3 && channels <= 6; }

// The steps depend on each other. The device id must give a variant before an entry can be chosen.
// The channel count is read from the chosen entry. The chip type counts only when the variant
// keeps it, and the variant's rows() sets how many database channels the shape folds.
FactoryUnit xwclUnit(std::span<const uint8_t> record)
{
    using namespace stored::xwcl;
    FactoryUnit unit;
    unit.layout = FactoryLayout::XwCl;
    const uint8_t deviceID = le::get<uint8_t>(record, header::deviceID);
    const auto variant = xwclVariant(deviceID);
    if (!variant) {
        unit.fault = FactoryUnit::Fault::Device;
        unit.faultValue = deviceID;
        return unit;
    }
    const XwClEntry entry = chooseXwClEntry(*variant, record);
    const auto sp = xwclStored(record, entry.offset);
    // Offset 0 is chooseXwClEntry's mark for a selector that named no entry. A missing view means
    // the chosen entry runs past the record. Both are reported as an Entry fault.
    if (entry.offset == 0 || !sp) {
        unit.fault = FactoryUnit::Fault::Entry;
        unit.faultValue = entry.selector;
        return unit;
    }
    const unsigned channels = le::get<uint8_t>(sp->bytes, entry::nChannels);
    if (!usableChannels(channels) || channels > variant->maxChannels) {
        unit.fault = FactoryUnit::Fault::Channels;
        unit.faultValue = channels;
        return unit;
    }
    const uint32_t chipType = variant->keepsChipType ? le::get<uint8_t>(record, header::chipType) : 0u;
    unit.shape = foldShape(chipType, channels, variant->rows(channels));
    unit.denseReference = variant->denseReference;
    unit.lambda = variant->lambda;
    const auto spectra = xwclSpectra(record, entry.offset, unit.shape);
    if (!spectra) {
        unit.fault = FactoryUnit::Fault::Spectra;
        return unit;
    }
    unit.spectra = *spectra;
    // Only folding chip types leave reported channels ahead of the columns. For a six-channel
    // variant with 6 channels, rows is 5, so the loop runs for c = 0 only and keeps stored channel
    // 0. For a five-channel entry, columns equals channels and nothing is kept.
    if (foldsFirstChannel(chipType))
        for (unsigned c = 0; c + unit.shape.columns < channels; ++c)
            unit.beforeFold.push_back(storedChannel(*sp, c));
    return unit;
}

} // namespace

// Two XwCl lengths are accepted, one for each entry count. The VD6287 version 1 length is not
// mapped here; factoryUnit recognises it itself.
FactoryLayout factoryLayoutOf(size_t length)
{
    switch (length) {
    case stored::vd6287::kV3Size:
        return FactoryLayout::VD6287;
    case stored::xwca::kSize:
        return FactoryLayout::XwCAT2;
    case stored::xwcl::kOneEntrySize:
    case stored::xwcl::kTwoEntrySize:
        return FactoryLayout::XwCl;
    default:
        return FactoryLayout::None;
    }
}

std::optional<ChannelSpectra> xwcat2Spectra(std::span<const uint8_t> record, const FoldShape& shape)
{
    using namespace stored::xwca;
    if (record.size() != kSize)
        return std::nullopt;
    const StoredSpectra sp{.bytes = record,
                           .first = spectrum,
                           .stride = spectrumStride,
                           .sampleSize = 4,
                           .channels = kStoredSpectra,
                           .weights = luxCoeff,
                           .weightSlots = kMaxChannels,
                           .weightDivisor = 2147483648.0};
    return fill(sp, false, shape);
}

std::optional<ChannelSpectra> vd6287Spectra(std::span<const uint8_t> record, const FoldShape& shape)
{
    using namespace stored::vd6287;
    // Spectra and weights come from the first blob only; version 1 keeps them
    // one byte (coefficients two bytes) further on.
    StoredSpectra sp{.first = blob::spectrum,
                     .stride = blob::spectrumStride,
                     .sampleSize = 2,
                     .channels = kStoredSpectra,
                     .weights = blob::luxCoeff,
                     .weightSlots = kChannels,
                     .weightDivisor = 65536.0};
    // The version is told apart by the record's length. Both versions read blob 0, but version 1
    // has its own spectrum and coefficient offsets within that blob.
    if (record.size() == kV3Size) {
        sp.bytes = record.subspan(v3BlobOffset(0), kV3BlobSize);
    } else if (record.size() == kV1Size) {
        sp.bytes = record.subspan(v1BlobOffset(0), kV1BlobSize);
        sp.first = v1blob::spectrum;
        sp.weights = v1blob::luxCoeff;
    } else {
        return std::nullopt;
    }
    return fill(sp, false, shape);
}

std::optional<ChannelSpectra> xwclSpectra(std::span<const uint8_t> record, size_t entryOffset, const FoldShape& shape)
{
    const auto sp = xwclStored(record, entryOffset);
    if (!sp)
        return std::nullopt;
    return fill(*sp, foldsFirstChannel(shape.chipType), shape);
}

// The fields are, in order: kind, maxChannels, selectsEntry, denseReference, keepsChipType,
// lambda. Only the four-channel ids carry a lambda (0.01) and ignore the header's chip type and
// entry selector. An unknown id gives nothing, which xwclUnit reports as a Device fault.
std::optional<XwClVariant> xwclVariant(uint8_t deviceID)
{
    using namespace stored::xwcl;
    using Kind = XwClVariant::Kind;
    switch (deviceID) {
    case kDeviceKestrow:
    case kDeviceMarlit:
        return XwClVariant{Kind::FiveChannel, 5, false, true, true, std::nullopt};
    case kDeviceFourChannelA:
    case kDeviceFourChannelB:
        return XwClVariant{Kind::FourChannel, 4, true, false, false, 0.01f};
    case kDeviceSixChannel:
        return XwClVariant{Kind::SixChannel, 6, true, true, true, std::nullopt};
    default:
        return std::nullopt;
    }
}

// The selector is 1-based. In a record holding 2 entries, selector 2 gives entryOffset(1), while 0
// or 3 leaves the offset at 0. A variant that does not select always takes entry 0, even when no
// whole entry follows the header; xwclStored checks that later.
XwClEntry chooseXwClEntry(const XwClVariant& variant, std::span<const uint8_t> record)
{
    using namespace stored::xwcl;
    XwClEntry chosen;
    if (record.size() < kHeaderSize)
        return chosen;
    chosen.entries = unsigned((record.size() - kHeaderSize) / kEntrySize);
    if (!variant.selectsEntry) {
        chosen.offset = entryOffset(0);
        return chosen;
    }
    chosen.selector = le::get<uint8_t>(record, header::entrySelector);
    if (chosen.selector >= 1 && chosen.selector <= chosen.entries)
        chosen.offset = entryOffset(chosen.selector - 1);
    return chosen;
}

// VD6287 version 1 is matched by size before factoryLayoutOf, which only knows version 3. XwCl
// records go to xwclUnit entirely. For XwCA T2 and VD6287 the shape has rows equal to channels, so
// no columns come before the first database row and there is no fold.
FactoryUnit factoryUnit(std::span<const uint8_t> record)
{
    FactoryUnit unit;
    const bool versionOne = record.size() == stored::vd6287::kV1Size;
    const FactoryLayout layout = versionOne ? FactoryLayout::VD6287 : factoryLayoutOf(record.size());
    if (layout == FactoryLayout::XwCl)
        return xwclUnit(record);
    unit.layout = layout;
    unit.versionOne = versionOne;
    std::optional<ChannelSpectra> spectra;
    if (layout == FactoryLayout::XwCAT2) {
        const unsigned channels = le::get<uint8_t>(record, stored::xwca::nChannels);
        if (!usableChannels(channels) || channels > stored::xwca::kMaxChannels) {
            unit.fault = FactoryUnit::Fault::Channels;
            unit.faultValue = channels;
            return unit;
        }
        unit.shape = foldShape(0, channels, channels);
        spectra = xwcat2Spectra(record, unit.shape);
    } else if (layout == FactoryLayout::VD6287) {
        unit.shape = foldShape(0, stored::vd6287::kChannels, stored::vd6287::kChannels);
        spectra = vd6287Spectra(record, unit.shape);
    } else {
        unit.fault = FactoryUnit::Fault::Layout;
        return unit;
    }
    if (!spectra)
        unit.fault = FactoryUnit::Fault::Spectra;
    else
        unit.spectra = *spectra;
    return unit;
}

} // namespace unitspectra
