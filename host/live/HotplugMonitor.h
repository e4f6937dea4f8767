// IIO devices arriving and leaving, as udev announces them. A live source
// asks between readings; the monitor never blocks.
#pragma once

#include <memory>

struct udev;
struct udev_monitor;

namespace host {

class HotplugMonitor {
public:
    // Listens to udev's announcements for the "iio" subsystem; without udev
    // (no socket) it stays silent, and the source finds a returning device
    // by looking again when it retries.
    HotplugMonitor();
    ~HotplugMonitor();
    HotplugMonitor(const HotplugMonitor&) = delete;
    HotplugMonitor& operator=(const HotplugMonitor&) = delete;

    // Whether an IIO device was added since the last call (every waiting
    // announcement is taken).
    bool deviceAdded();
    bool listening() const { return monitor_ != nullptr; }

private:
    udev* context_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};

} // namespace host
