// Channel spectra and lux coefficients from a factory record's bytes: the
// XwCA T2, VD6287 and XwCl layouts, the XwCl entry a device id selects, and
// the chip-type column mapping.
#pragma once

#include "unitspectra/ChannelSpectra.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace unitspectra {

// The factory layouts, recognised by their length.
enum class FactoryLayout {
    None,
    VD6287, // version 3 (the plug-in converts version 1 first)
    XwCAT2,
    XwCl,
};

FactoryLayout factoryLayoutOf(size_t length);

// The spectra of a record of the layout (VD6287: version 3 or 1, blob 0) for
// `shape`, or nothing when the record is of another size or holds no spectra
// for that many columns and lux coefficients.
std::optional<ChannelSpectra> xwcat2Spectra(std::span<const uint8_t> record, const FoldShape& shape);
std::optional<ChannelSpectra> vd6287Spectra(std::span<const uint8_t> record, const FoldShape& shape);
// The XwCl entry at `entryOffset`; chip types 1 and 2 map stored channel c + 1
// to column c, the last column doubled (type 1) or with stored channel 0
// added (type 2).
std::optional<ChannelSpectra> xwclSpectra(std::span<const uint8_t> record, size_t entryOffset, const FoldShape& shape);

// ---- XwCl -------------------------------------------------------------------------

// What an XwCl device id selects.
struct XwClVariant {
    enum class Kind { FiveChannel, FourChannel, SixChannel };
    Kind kind;
    unsigned maxChannels;        // channels its driver record holds
    bool selectsEntry;           // the header's selector names the entry; else the first is used
    bool denseReference;         // folds the dense reference set
    bool keepsChipType;          // the header's chip type applies; else the unit's stays 0
    std::optional<float> lambda; // the lambda the record configures

    // Channels of the per-chip database for an entry of `channels` channels.
    unsigned rows(unsigned channels) const { return kind == Kind::SixChannel ? channels - 1 : channels; }
};

std::optional<XwClVariant> xwclVariant(uint8_t deviceID);

// The entry of an XwCl record the variant reads: its offset, or 0 when the
// selector names no entry (selector and entries say why).
struct XwClEntry {
    size_t offset = 0;
    unsigned selector = 0;
    unsigned entries = 0;
};
XwClEntry chooseXwClEntry(const XwClVariant& variant, std::span<const uint8_t> record);

// ---- A unit calibrated from a factory record ---------------------------------------

// What the per-chip build folds for a unit calibrated from `record` alone.
struct FactoryUnit {
    enum class Fault {
        None,
        Layout,   // the length is none of the layouts'
        Device,   // XwCl: a device id without a layout (value: the id)
        Entry,    // XwCl: the selector names no entry (value: the selector)
        Channels, // a channel count the colour fit does not take (value: the count)
        Spectra,  // no spectra for the shape
    };
    Fault fault = Fault::None;
    unsigned faultValue = 0;
    FactoryLayout layout = FactoryLayout::None;
    bool versionOne = false; // a VD6287 record of version 1
    FoldShape shape;
    ChannelSpectra spectra;
    // The stored spectra of reported channels before the fold's columns
    // (chip types 1 and 2 with a six-channel entry): the driver reports them,
    // the fold leaves them out.
    std::vector<std::vector<int32_t>> beforeFold;
    bool denseReference = false;
    std::optional<float> lambda; // an XwCl device id that configures lambda
};
FactoryUnit factoryUnit(std::span<const uint8_t> record);

} // namespace unitspectra
