// A unit with the plug-in attached, as every front end drives it: the
// description and the bundle loaded, the unit made, the plug-in matched and
// opened through the bundle's table and its bring-up waited for; then client
// properties, readings in and colour results out.
//
// Threads: one thread feeds a session (the one that calls filter, copyEvent,
// setProperty and feed). Other threads do not call it; they post() what they
// want changed, and the feeding thread runs it before the next item it
// handles (runPosted() runs it at once). A source is stopped from any thread
// through its own stop().
#pragma once

#include "host/emulator/Bundle.h"
#include "host/emulator/PlugInSession.h"
#include "host/emulator/Unit.h"
#include "host/inputs/ReadingSource.h"
#include "host/session/ColourResult.h"
#include "host/session/ReferenceSimilarity.h"
#include "support/CFOwned.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace host {

class UnitSession {
public:
    // Loads the bundle, maps the device's paths onto the bundle's parent and
    // `stateFolder`, and makes the unit. Throws std::runtime_error.
    UnitSession(const std::string& bundleFolder, const std::string& stateFolder, DeviceDescription description);
    ~UnitSession();
    UnitSession(const UnitSession&) = delete;
    UnitSession& operator=(const UnitSession&) = delete;

    // The steps of attaching, for a front end that reports each: creates the
    // plug-in instance (throws when the bundle declines) and asks it to match.
    SInt32 match();
    // Opens the plug-in; what open queues waits until waitForBringUp.
    void open();
    void waitForBringUp();

    // All of it: the description at `devicePath`, matched, opened, brought
    // up. Throws std::runtime_error naming the file when any of it fails or
    // the plug-in declines.
    static std::unique_ptr<UnitSession> openUnit(const std::string& bundleFolder, const std::string& stateFolder,
                                                 const std::string& devicePath);

    const DeviceDescription& description() const { return unit_.description(); }
    const Bundle& bundle() const { return bundle_; }
    const Unit& unit() const { return unit_; }
    PlugInSession& plugIn(); // after match
    // The unit's channel count as its driver publishes it ("NumberOfChannels"), or 0.
    unsigned channelCount() const;

    // Sets a client property (VALUE as JSON, as `--set` gives it); false with
    // `error` set when the key or value cannot be one.
    bool setProperty(const std::string& key, const nlohmann::json& value, std::string& error);

    // Reads the reference sources of the per-chip database the plug-in cached
    // for the unit (from its SQLite cache in the state folder), so that each
    // result carries its similarity. False, with `warning` set when there is
    // a cache that cannot be read, when there is none to use.
    bool loadReferences(std::string& warning);
    const std::optional<ReferenceSimilarity>& references() const { return references_; }

    // One reading through the plug-in's filter, as the driver's ALS event.
    // Nothing, with `error` set, when the reading makes no record.
    std::optional<ColourResult> filter(const Reading& reading, std::string& error);
    // A copy of the service's current event through the copy-event path;
    // nothing, with `error` set, before the first reading.
    std::optional<ColourResult> copyEvent(std::string& error);

    // Every item of `source` until its End or Stop: readings filtered,
    // client actions carried out; each result and each failure (the source's
    // own and actions that could not be done) handed to the observer.
    struct Observer {
        std::function<void(const ColourResult&)> result;
        std::function<void(const SourceItem&)> failure; // kind Failure, with its line, field and text
    };
    struct Counts {
        size_t items = 0;    // readings and actions the source gave
        size_t samples = 0;  // readings filtered
        size_t failures = 0; // failures reported
    };
    Counts feed(ReadingSource& source, const Observer& observer);

    // From any thread: `change` runs on the feeding thread.
    void post(std::function<void(UnitSession&)> change);
    void runPosted();

private:
    // `sensorChannels`: channelCount(), read once per reading.
    std::optional<double> similarityOf(IOHIDEventRef filtered, const ALSSampleRecord& input,
                                       unsigned sensorChannels) const;

    Bundle bundle_;
    Unit unit_;
    std::unique_ptr<PlugInSession> plugIn_;
    std::optional<ReferenceSimilarity> references_;
    size_t samples_ = 0;
    CFOwned<IOHIDEventRef> lastDriverEvent_; // the service's current event, for copies
    ALSSampleRecord lastRecord_;
    std::mutex postedMutex_;
    std::vector<std::function<void(UnitSession&)>> posted_; // guarded by postedMutex_
};

} // namespace host
