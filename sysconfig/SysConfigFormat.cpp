// The registry calibration blobs' error lines around their reading: the entry
// walk, the generic entry's layout and where a VD6286 entry lies.
#include "sysconfig/SysConfigFormat.h"

#include "support/Log.h"

namespace sysconfig {

void logEntryWalk(const unitspectra::EntryWalk& walk, std::span<const uint8_t> blob, const char* blobName)
{
    using Fault = unitspectra::EntryWalk::Fault;
    // Converted once so every line can print it with %ld.
    const long blobLength = long(blob.size());
    // Only the three malformed kinds get a line; None and NotFound stay silent, so an orientation
    // with no entry leaves no error line here.
    switch (walk.fault) {
    case Fault::SubHeaderPastEnd:
        VLOG_ERROR("%s entry %u at offset %ld: subheader runs past the end of the data (%ld bytes).\n", blobName,
                   walk.index, long(walk.offset), blobLength);
        break;
    case Fault::SizeBelowSubHeader:
        VLOG_ERROR("%s entry %u at offset %ld: entry size %u is smaller than its subheader.\n", blobName, walk.index,
                   long(walk.offset), walk.entrySize);
        break;
    case Fault::BodyPastEnd:
        VLOG_ERROR("%s entry %u at offset %ld: %u bytes run past the end of the data (%ld bytes).\n", blobName,
                   walk.index, long(walk.offset), walk.entrySize, blobLength);
        break;
    case Fault::None:
    case Fault::NotFound:
        break;
    }
}

std::optional<CalibrationEntry> findCalibrationEntry(std::span<const uint8_t> blob, unsigned entryCount,
                                                     uint32_t orientation, const char* blobName)
{
    // The walk itself is findEntry's; this adds only the log line and passes the optional on, so
    // callers get nothing both when no entry matches and when the walk hit a malformed entry.
    const unitspectra::EntryWalk walk = unitspectra::findEntry(blob, entryCount, orientation);
    logEntryWalk(walk, blob, blobName);
    return walk.entry;
}

std::optional<GenericEntryLayout> genericEntryLayout(std::span<const uint8_t> entry, uint8_t revision)
{
    // The layout is filled even when it is faulty, so Counts can report the declared counts and
    // TooShort the end offset it needed.
    const GenericEntryLayout layout = unitspectra::genericLayout(entry, revision);
    switch (layout.fault) {
    case GenericEntryLayout::Fault::None:
        return layout;
    case GenericEntryLayout::Fault::Counts:
        VLOG_ERROR("Calibration entry declares %u channels and %u gains; the record holds at most %u and %u.\n",
                   layout.nChannels, layout.nGains, generic::kMaxChannels, generic::kMaxGains);
        break;
    case GenericEntryLayout::Fault::TooShort:
        // For example, a 300-byte entry with spectrumOffset 200 and spectrumSize 150 is reported
        // as 300 bytes against 350.
        VLOG_ERROR("Calibration entry of %lu bytes is too short for its channel blocks and spectrum block (%lu "
                   "bytes).\n",
                   static_cast<unsigned long>(entry.size()),
                   static_cast<unsigned long>(layout.spectrumOffset + layout.spectrumSize));
        break;
    }
    return std::nullopt;
}

std::optional<std::span<const uint8_t>> vd6286::entryAt(CFDataRef blob, long entryOffset, uint16_t entrySize)
{
    const auto bytes = bytesOf(blob);
    const unitspectra::VD6286Entry located = unitspectra::vd6286Entry(bytes, entryOffset, entrySize);
    // TooSmall is checked before the info line and PastEnd after it, so the size line appears only
    // once the declared size covers the layout.
    if (located.fault == unitspectra::VD6286Entry::Fault::TooSmall) {
        VLOG_ERROR("Calibration data are smaller than ALSCalibrationDataVD6286 structure.");
        return std::nullopt;
    }
    VLOG_INFO("ALSCalibrationDataVD6286 size: %lu, calibration data %u.", static_cast<unsigned long>(kEntrySize),
              unsigned(entrySize));
    if (located.fault == unitspectra::VD6286Entry::Fault::PastEnd) {
        VLOG_ERROR("Calibration entry at offset %ld runs past the end of the data (%ld bytes).\n", entryOffset,
                   long(bytes.size()));
        return std::nullopt;
    }
    return located.bytes;
}

} // namespace sysconfig
