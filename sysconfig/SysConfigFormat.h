// Calibration blobs published in the I/O registry: "alsCalibration" (a header,
// then one entry per orientation) and "alsAuxCalibration" (the same framing,
// with infrared compensation coefficients). Their layouts are in
// formats/RegistryLayout.h and are read by the functions of
// unitspectra/RegistrySpectra.h; the ones here add the plug-in's error lines.
//
// Everything here checks what it reads against the bytes it is given: an
// entry that runs past its blob, or that declares more than it can hold, is
// rejected with an error line instead of being read.
#pragma once

#include "formats/RegistryLayout.h"
#include "support/CFTypes.h"
#include "unitspectra/RegistrySpectra.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

using unitspectra::ALSCalibrationHeader;
using unitspectra::ALSCalibrationSubHeader;

namespace sysconfig {

using stored::registry::kChipTypeVD6286;
using stored::registry::kFirstEntryOffset;
using stored::registry::kMaxSpectrumSamples;

using cf::bytesOf;

using unitspectra::CalibrationEntry;

// Walks `entryCount` entries from the first entry offset and returns the first
// one for `orientation`. Nothing when none matches, or when an entry on the way
// is malformed: its subheader or its body runs past the blob, or its size is
// smaller than its subheader (the walk could not advance). `blobName` names the
// blob in the error lines.
std::optional<CalibrationEntry> findCalibrationEntry(std::span<const uint8_t> blob, unsigned entryCount,
                                                     uint32_t orientation, const char* blobName);
// The error line of a walk over `blob` that stopped at a malformed entry;
// none for one that found its entry or found none for the orientation.
void logEntryWalk(const unitspectra::EntryWalk& walk, std::span<const uint8_t> blob, const char* blobName);

namespace generic {
using namespace stored::registry::generic;
} // namespace generic
namespace aux {
using namespace stored::registry::aux;
} // namespace aux

using unitspectra::GenericEntryLayout;

// The layout of a generic entry, or nothing (with an error line) when it
// declares more channels or gains than the driver record holds or when its
// channel blocks and spectrum block do not fit in the entry.
std::optional<GenericEntryLayout> genericEntryLayout(std::span<const uint8_t> entry, uint8_t revision);

namespace vd6286 {
using namespace stored::registry::vd6286;

// The entry's layout-sized bytes at `entryOffset` of `blob`, once its declared
// size is large enough for the layout and the layout lies inside the blob;
// nothing (with an error line) otherwise.
std::optional<std::span<const uint8_t>> entryAt(CFDataRef blob, long entryOffset, uint16_t entrySize);
} // namespace vd6286

} // namespace sysconfig
