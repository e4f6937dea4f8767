// Channel spectra from the registry blob "alsCalibration" (the entry for an
// orientation, generic or VD6286) with the infrared compensation of
// "alsAuxCalibration". Every read is checked against the bytes given; what
// does not fit comes back as a fault with the values that describe it.
#pragma once

#include "formats/RegistryLayout.h"
#include "unitspectra/ChannelSpectra.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace unitspectra {

// The 8 bytes at the start of a blob.
struct ALSCalibrationHeader {
    static constexpr size_t kSize = stored::registry::header::kSize;

    uint8_t revision = 0;   // 0: 28-byte spectrum preamble, otherwise 32
    uint8_t version = 0;    // must be 1 ("alsCalibration" only)
    uint8_t entryCount = 0; // entries that follow the header
    uint16_t totalSize = 0; // the blob is at least this long

    // Nothing when the blob is shorter than a header.
    static std::optional<ALSCalibrationHeader> decode(std::span<const uint8_t> blob);
};

// The 8 bytes at the start of every entry.
struct ALSCalibrationSubHeader {
    static constexpr size_t kSize = stored::registry::subheader::kSize;

    uint8_t sensorType = 0;  // logged only
    uint8_t orientation = 0; // the device orientation the entry is for
    uint8_t chipType = 0;    // 3: the five-channel VD6286 layout; otherwise the generic one
    uint16_t entrySize = 0;  // bytes from the start of this entry to the next

    // Nothing when the subheader does not lie inside `blob`.
    static std::optional<ALSCalibrationSubHeader> decode(std::span<const uint8_t> blob, size_t offset);
};

// The entry chosen for an orientation: where it starts in its blob, its
// subheader, and its bytes (from its start to the end of the blob, whatever
// its entrySize says).
struct CalibrationEntry {
    long offset = 0;
    ALSCalibrationSubHeader subHeader;
    std::span<const uint8_t> bytes;
};

// The walk over a blob's entries to the first one for an orientation.
struct EntryWalk {
    enum class Fault {
        None,
        NotFound,           // no entry for the orientation
        SubHeaderPastEnd,   // entry `index` at `offset`: its subheader runs past the blob
        SizeBelowSubHeader, // a skipped entry's `entrySize` is smaller than its subheader (the walk could not advance)
        BodyPastEnd,        // a skipped entry's `entrySize` bytes run past the blob
    };
    Fault fault = Fault::None;
    unsigned index = 0;
    size_t offset = 0;
    unsigned entrySize = 0;
    std::optional<CalibrationEntry> entry;
};
EntryWalk findEntry(std::span<const uint8_t> blob, unsigned entryCount, uint32_t orientation);

// Where the parts of a generic entry lie.
struct GenericEntryLayout {
    enum class Fault {
        None,
        Counts,   // more channels or gains than the driver record holds
        TooShort, // the channel blocks and spectrum block do not fit in the entry
    };
    Fault fault = Fault::None;
    unsigned nChannels = 0;
    unsigned nGains = 0;
    size_t channelBlockSize = 0;
    size_t spectrumOffset = 0; // from the start of the entry
    size_t spectrumSize = 0;
    size_t spectraOffset = 0; // from the start of the spectrum block
};
GenericEntryLayout genericLayout(std::span<const uint8_t> entry, uint8_t revision);

// Spectra read from a registry entry, or the reason there are none.
struct EntrySpectra {
    enum class Fault {
        None,
        Gains,   // generic: a gain count (value) other than 8 or 9
        Layout,  // generic: see layout.fault
        Samples, // more samples (value) than a spectrum has, or (VD6286) than the entry holds for its channels
    };
    Fault fault = Fault::None;
    unsigned value = 0;
    GenericEntryLayout layout; // generic entries
    std::optional<ChannelSpectra> spectra;
};

// The four columns of a generic entry, its weights and algorithm version.
EntrySpectra genericSpectra(std::span<const uint8_t> entry, uint8_t revision);

// The VD6286 entry at `offset` of `blob` whose subheader declares
// `entrySize`: its layout-sized bytes, or nothing when the declared size is
// too small for the layout or the layout runs past the blob.
struct VD6286Entry {
    enum class Fault { None, TooSmall, PastEnd };
    Fault fault = Fault::None;
    std::span<const uint8_t> bytes;
};
VD6286Entry vd6286Entry(std::span<const uint8_t> blob, long offset, uint16_t entrySize);

// `channels` columns of a VD6286 entry (as vd6286Entry gives it).
EntrySpectra vd6286Spectra(std::span<const uint8_t> entry, unsigned channels);

// The compensation "alsAuxCalibration" gives `spectra` for an orientation.
struct AuxCompensation {
    enum class Fault {
        None,
        HeaderShort, // the blob is shorter than its header
        Walk,        // see walk.fault (NotFound: no entry for the orientation)
        EntryShort,  // the entry is too short for its coefficients
    };
    Fault fault = Fault::None;
    EntryWalk walk;
    std::optional<InfraredCompensation> compensation;
};
AuxCompensation infraredCompensation(std::span<const uint8_t> aux, uint32_t orientation, const ChannelSpectra& spectra);

// ---- A unit calibrated from the registry --------------------------------------------

// What the per-chip build folds for a unit calibrated from "alsCalibration"
// (and "alsAuxCalibration", when there is one) at `orientation`.
struct RegistryUnit {
    enum class Fault {
        None,
        Header,   // the blob is shorter than its header or than its total size
        Version,  // an unsupported version (value)
        Entry,    // no usable entry for the orientation
        Channels, // a channel count (value) the layout's build does not take
        Spectra,  // no spectra in the entry
    };
    Fault fault = Fault::None;
    unsigned faultValue = 0;
    bool vd6286 = false;
    ChannelSpectra spectra;
};
RegistryUnit registryUnit(std::span<const uint8_t> blob, uint32_t orientation,
                          std::optional<std::span<const uint8_t>> aux);

} // namespace unitspectra
