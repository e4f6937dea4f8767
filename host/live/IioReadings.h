// Readings of a live colour sensor through the kernel's IIO interface: its
// channels polled at a rate, counts normalised to the settings the unit's
// channel spectra were calibrated at, the device followed as it leaves and
// returns. Faults are Failure items, one per episode (the device gone, a read
// that failed or gave garbage, a saturated reading); the source retries with
// a back-off and gives no reading until the fault is over. It prints nothing.
#pragma once

#include "host/emulator/DeviceDescription.h"
#include "host/inputs/ReadingSource.h"
#include "host/live/HotplugMonitor.h"
#include "host/live/IioDevice.h"
#include "host/live/LiveClock.h"

#include <filesystem>
#include <optional>
#include <string>

namespace host {

// The unit's description and its "iio" section, read from `file`; throws
// std::runtime_error with the reason when the file cannot be read or says
// nothing of how its sensor is read.
DeviceDescription loadLiveDescription(const std::string& file);

// The first attribute the description reads without which `device` gives no
// reading (a channel's `_raw`), or "" when it has them all.
std::string missingAttribute(const IioDescription& iio, const std::filesystem::path& device);

class IioReadings : public ReadingSource {
public:
    struct Settings {
        std::string target;          // device name, or its folder (holding a '/')
        double rateHz = 2.0;         // readings a second
        std::optional<size_t> count; // End after this many readings
        double longestBackOff = 4.0; // seconds between retries, at most
        double hotplugSlice = 0.1;   // seconds between looks at udev while the device is gone
    };
    IioReadings(IioDescription iio, Settings settings, LiveClock& clock);

    SourceItem next() override;

    // From any thread. While paused the source reads nothing and does not
    // wake: next() waits in its signal until resume() or stop(). pause()
    // returns once a read in progress has ended. wake() makes a paused next()
    // return Woken (so that its caller runs posted work) and wait again at
    // the next call. After a pause the first reading is taken at once.
    void pause() { signal().hold(true); }
    void resume() { signal().hold(false); }
    void wake() { signal().wake(); }

    // The device read from, once found.
    const std::optional<std::filesystem::path>& device() const { return device_; }

private:
    enum class Fault { None, Gone, Garbage, Saturated };
    struct Outcome {
        Fault fault = Fault::None;
        std::string field, text;
    };
    Outcome read(Reading& reading);
    Outcome readChannel(size_t channel, double gainRatio, double& counts) const;
    Outcome factor(const std::string& attribute, double calibration, double& ratio) const;
    std::string where() const;

    IioDescription iio_;
    Settings settings_;
    LiveClock& clock_;
    HotplugMonitor monitor_;
    std::optional<std::filesystem::path> device_;
    Fault episode_ = Fault::None;
    double due_ = 0.0;
    double backOff_ = 0.0;
    uint32_t delivered_ = 0;
    std::optional<SourceItem::Kind> finished_;
};

} // namespace host
