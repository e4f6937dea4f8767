// The colour light service on D-Bus: the interface org.vantish.ColourLight1
// (org.vantish.ColourLight1.xml) of one sensor's object, over a LightService.
//
// Threads: everything here runs on the bus thread, the one that drives the
// connection. The service's feeding thread reaches it only through
// BusWork::post (replies to calls it carried out) and BusWork's wake-up
// (new properties); the bus thread then runs the work and publishChange().
#pragma once

#include "host/service/LightService.h"

#include <sdbus-c++/sdbus-c++.h>

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace colourd {

inline constexpr const char* kInterface = "org.vantish.ColourLight1";
inline constexpr const char* kBusName = "org.vantish.ColourLight1";

// The object path of the sensor NAME: /org/vantish/ColourLight/ with NAME's
// letters and digits kept and every other byte written _xx (hex), as sd-bus
// encodes path elements ("iio-rgbc" is iio_2drgbc).
std::string objectPathFor(const std::string& name);
// NAME as the last element of a bus name: letters, digits and _ kept, every
// other byte _, and a leading _ before a digit.
std::string busNameElement(const std::string& name);

// Work for the bus thread, posted from any thread; `fd` becomes readable
// while some is pending (an eventfd).
class BusWork {
public:
    BusWork();
    ~BusWork();
    int fd() const { return fd_; }
    void post(std::function<void()> work);
    void wake(); // nothing to run, only a look at the service's properties
    void runPending();

private:
    int fd_ = -1;
    std::mutex mutex_;
    std::vector<std::function<void()>> pending_; // guarded by mutex_
};

// Who may make calls that change the plug-in's state: on the system bus root
// and the members of `group` (when there is such a group); on a session bus
// its one user.
struct Access {
    bool systemBus = false;
    std::optional<gid_t> group;
    std::string groupName;
};

class ColourLightAdaptor {
public:
    ColourLightAdaptor(sdbus::IConnection& connection, const std::string& name, host::LightService& service,
                       BusWork& work, Access access);
    // Emits PropertiesChanged for what changed since the last call.
    void publishChange();
    ~ColourLightAdaptor();
    const std::string& path() const { return path_; }

private:
    std::string sender() const;
    void setPlugInProperty(sdbus::Result<>&& result, const std::string& key, const sdbus::Variant& value);

    std::string path_;
    host::LightService& service_;
    BusWork& work_;
    Access access_;
    host::LightProperties shown_; // what the getters give
    std::unique_ptr<sdbus::IObject> object_;
    sdbus::Slot clientsLeaving_;
    std::FILE* trace_ = nullptr; // VANTISH_COLOURD_TRACE: each change's read time, for bench/colourd_bench
};

} // namespace colourd
