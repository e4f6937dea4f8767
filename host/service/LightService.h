// The colour light service without its bus: a unit's session fed by a live
// source on a thread of its own, reading only while clients hold claims, and
// the properties of the latest reading with the names that changed since the
// bus last took them.
//
// Threads: the feeding thread (start() to stop()) is the only one that
// touches the session: it takes the readings, filters them, publishes their
// properties, and runs the plug-in property changes handed to it through
// UnitSession::post (setPlugInProperty). Every other member is called from
// one bus thread. What passes between the two is the latest properties and
// the pending names, under one mutex held only to copy them, the source's
// pause and resume, and the events, which run on the feeding thread and must
// only hand over to the bus thread.
#pragma once

#include "host/live/IioReadings.h"
#include "host/service/LightProperties.h"
#include "host/session/UnitSession.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace host {

// Claims on the sensor, at most one per client (a bus's unique name).
class ClaimSet {
public:
    bool claim(const std::string& client) { return clients_.insert(client).second; } // false: had one
    bool release(const std::string& client) { return clients_.erase(client) != 0; }  // false: had none
    bool empty() const { return clients_.empty(); }
    size_t size() const { return clients_.size(); }

private:
    std::set<std::string> clients_;
};

class LightService {
public:
    struct Events {
        std::function<void()> changed;                   // takeChange() has something new
        std::function<void(const std::string&)> failure; // a fault episode of the source, or a reading not filtered
    };
    // The source starts paused: nothing is read before the first claim.
    LightService(UnitSession& session, IioReadings& source, Events events);
    ~LightService();
    LightService(const LightService&) = delete;
    LightService& operator=(const LightService&) = delete;

    void start();
    void stop(); // ends the feeding thread; a read in progress finishes first

    // The sensor is read while at least one client holds a claim. claim()
    // gives false when the client held one already (nothing changes),
    // release() when it held none; leave() drops a client's claim, if any.
    bool claim(const std::string& client);
    bool release(const std::string& client);
    void leave(const std::string& client);
    size_t claims() const { return claims_.size(); }

    struct Change {
        LightProperties properties;
        std::vector<std::string> names;                 // changed since the last take, interface order
        std::chrono::steady_clock::time_point readAt{}; // when the source gave the latest reading
    };
    // The latest properties, with the names changed since the last call
    // (empty when none).
    Change takeChange();

    // Sets a client property of the plug-in on the feeding thread, also while
    // unclaimed; `done` runs there afterwards with "" or what went wrong. The
    // caller has checked the key and value.
    void setPlugInProperty(const std::string& key, const nlohmann::json& value,
                           std::function<void(const std::string& error)> done);

private:
    void run();
    void publish(const LightProperties& properties, std::chrono::steady_clock::time_point readAt);

    UnitSession& session_;
    IioReadings& source_;
    Events events_;
    ClaimSet claims_; // bus thread
    std::thread feeder_;

    std::mutex mutex_;
    LightProperties latest_;                         // guarded by mutex_
    std::set<size_t> pending_;                       // guarded by mutex_: indices into lightPropertyNames()
    std::chrono::steady_clock::time_point readAt_{}; // guarded by mutex_
};

} // namespace host
