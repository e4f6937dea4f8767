// What the plug-in knows about the unit it is opened on: read by `open` from
// the service, the device tree and device information, and refined by
// calibration from the unit's calibration record (channel counts, algorithm
// and cache versions, chip type).
//
// Threads: `open` resets and fills it on the host's thread before it queues
// calibration; calibration writes on the global queues under the calibration
// lock; clients change mitigationType on the host's thread; the filter reads
// it for every event. Every field is an atomic, read once per use.
#pragma once

#include "lightdb/CachedDB.h"

#include <atomic>
#include <cstdint>

struct UnitConfiguration {
    // What a unit is taken to be until its configuration says otherwise; every
    // field not named here starts at zero.
    static constexpr uint32_t kDefaultOrientation = 1;
    static constexpr float kDefaultSmallDBVersion = 1.1f;

    std::atomic<uint32_t> orientation{kDefaultOrientation};
    std::atomic<uint8_t> algoVersion{0};
    std::atomic<uint8_t> colorAlgoOverride{0}; // from the device tree; kept across opens
    std::atomic<float> smallDBVersion{kDefaultSmallDBVersion};
    std::atomic<uint32_t> numberOfChannels{0}; // channels the sensor delivers
    std::atomic<uint32_t> dbChannelCount{0};   // channels of the per-chip database
    std::atomic<uint32_t> spectrumSampleCount{0};
    std::atomic<uint8_t> channelRatioMitigation{0};
    std::atomic<uint32_t> mitigationType{0};
    std::atomic<uint32_t> chipType{0};
    std::atomic<uint32_t> sensorType{0};
    std::atomic<uint32_t> deviceColor{0};
    std::atomic<uint32_t> chipId{0};
    std::atomic<uint8_t> isDravikOS{0};

    // A new open reads the unit afresh: every field goes back to its default
    // except colorAlgoOverride, which a second open keeps unless the device
    // tree gives it again.
    void resetForOpen()
    {
        orientation = kDefaultOrientation;
        algoVersion = 0;
        smallDBVersion = kDefaultSmallDBVersion;
        numberOfChannels = 0;
        dbChannelCount = 0;
        spectrumSampleCount = 0;
        channelRatioMitigation = 0;
        mitigationType = 0;
        chipType = 0;
        sensorType = 0;
        deviceColor = 0;
        chipId = 0;
        isDravikOS = 0;
    }

    // What the unit's per-chip cache is kept for.
    CacheKey cacheKey() const { return {int(orientation.load()), smallDBVersion.load(), chipId.load()}; }
};
