/*
 * Watches udev's netlink announcements for IIO devices so a live source can learn, without
 * blocking, that a device has appeared. Any setup failure leaves monitor_ null, which listening()
 * reports and which makes deviceAdded() answer false on every call.
 */
#include "host/live/HotplugMonitor.h"

#include <libudev.h>

#include <poll.h>

#include <cstring>

namespace host {

HotplugMonitor::HotplugMonitor()
{
    context_ = udev_new();
    if (!context_)
        return;
    monitor_ = udev_monitor_new_from_netlink(context_, "udev");
    // A monitor that cannot be filtered or set receiving is dropped rather than kept half set up.
    if (monitor_ && (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "iio", nullptr) < 0 ||
                     udev_monitor_enable_receiving(monitor_) < 0)) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }
}

HotplugMonitor::~HotplugMonitor()
{
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (context_)
        udev_unref(context_);
}

bool HotplugMonitor::deviceAdded()
{
    if (!monitor_)
        return false;
    bool added = false;
    pollfd fd{udev_monitor_get_fd(monitor_), POLLIN, 0};
    // Only what is waiting now: a flood of announcements cannot hold the source here.
    for (int taken = 0; taken < 64 && ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN); ++taken) {
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (!device)
            break;
        const char* action = udev_device_get_action(device);
        if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "bind") == 0))
            added = true;
        udev_device_unref(device);
    }
    return added;
}

} // namespace host
