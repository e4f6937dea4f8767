/*
 * Publishes one light service as a D-Bus object. Its methods let a client claim or release the
 * light and set one of two checked plug-in properties. Its read-only properties read a snapshot,
 * shown_, which only publishChange replaces before it emits PropertiesChanged. Replies to property
 * changes finish later: the service's completion callback posts them to BusWork, a mutex-guarded
 * queue that an eventfd signals, and they are sent when runPending runs. A signal match drops the
 * claims of clients that leave the bus.
 */
#include "host/colourd/ColourLightAdaptor.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace colourd {

namespace {

const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

// The client properties a bus client may set, with their checks: the fit's
// lambda (a finite number from -1000 to 1000; negative selects the augmented
// fit) and the spike mitigation's type (an integer from 0 to 3). Anything
// else gives an InvalidArgs error naming what is wrong.
nlohmann::json checkedPlugInValue(const std::string& key, const sdbus::Variant& value)
{
    const std::string type = value.peekValueType();
    if (key == "ColorAlgoLambda") {
        if (type != "d")
            throw sdbus::Error(kInvalidArgs, "ColorAlgoLambda takes a double (d), not '" + type + "'");
        const double v = value.get<double>();
        if (!std::isfinite(v) || std::abs(v) > 1000.0)
            throw sdbus::Error(kInvalidArgs, "ColorAlgoLambda must be a finite number from -1000 to 1000");
        return v;
    }
    if (key == "ChannelRatioMitigationType") {
        int64_t v = -1;
        if (type == "u")
            v = value.get<uint32_t>();
        else if (type == "i")
            v = value.get<int32_t>();
        else
            throw sdbus::Error(kInvalidArgs,
                               "ChannelRatioMitigationType takes an integer (u or i), not '" + type + "'");
        if (v < 0 || v > 3)
            throw sdbus::Error(kInvalidArgs, "ChannelRatioMitigationType must be 0, 1, 2 or 3");
        return v;
    }
    throw sdbus::Error(kInvalidArgs, "no plug-in property '" + key +
                                         "' may be set over the bus (ColorAlgoLambda, ChannelRatioMitigationType)");
}

} // namespace

// Letters and digits are kept. Every other byte, '_' included, becomes '_' plus two lowercase hex
// digits, so distinct names give distinct paths. For example, "a b" gives "a_20b", and an empty
// name gives "_".
std::string objectPathFor(const std::string& name)
{
    static const char* hex = "0123456789abcdef";
    std::string element;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            element += char(c);
        else
            element += {'_', hex[c >> 4], hex[c & 15]};
    }
    return "/org/vantish/ColourLight/" + (element.empty() ? std::string("_") : element);
}

// Unlike objectPathFor, this mapping loses information: every other byte becomes a single '_'. A
// leading digit gets '_' prepended, so "2nd light" becomes "_2nd_light".
std::string busNameElement(const std::string& name)
{
    std::string element;
    for (unsigned char c : name)
        element += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? char(c) : '_';
    if (element.empty() || (element[0] >= '0' && element[0] <= '9'))
        element.insert(0, "_");
    return element;
}

// The counter starts at 0. Non-blocking mode makes runPending's read return at once instead of
// waiting when nothing was written.
BusWork::BusWork() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (fd_ < 0)
        throw std::runtime_error("cannot make an eventfd");
}

BusWork::~BusWork() { close(fd_); }

void BusWork::post(std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(work));
    }
    wake();
}

void BusWork::wake()
{
    // Adds 1 to the eventfd counter so a waiter wakes. The result is ignored, so a post still
    // queues its work even if the write fails.
    const uint64_t one = 1;
    (void) !write(fd_, &one, sizeof one);
}

void BusWork::runPending()
{
    // One read resets the counter to 0 however many posts came before. The queue is swapped out
    // under the lock and run outside it, so queued work can post again without deadlock. Such a
    // post writes the eventfd again and is run on a later call.
    uint64_t count = 0;
    (void) !read(fd_, &count, sizeof count);
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(mutex_);
        work.swap(pending_);
    }
    for (auto& w : work)
        w();
}

ColourLightAdaptor::ColourLightAdaptor(sdbus::IConnection& connection, const std::string& name,
                                       host::LightService& service, BusWork& work, Access access)
    : path_(objectPathFor(name)), service_(service), work_(work), access_(std::move(access)),
      object_(sdbus::createObject(connection, path_))
{
    // The caller's bus name from sender() is the identity the service keeps claims under.
    object_->registerMethod("ClaimLight").onInterface(kInterface).implementedAs([this] { service_.claim(sender()); });
    object_->registerMethod("ReleaseLight").onInterface(kInterface).implementedAs([this] {
        // release returns false when this caller holds no claim, and that becomes a bus error.
        if (!service_.release(sender()))
            throw sdbus::Error("org.vantish.ColourLight1.Error.NotClaimed", "this client holds no claim on the light");
    });
    object_->registerMethod("SetPlugInProperty")
        .onInterface(kInterface)
        .withInputParamNames("key", "value")
        .implementedAs([this](sdbus::Result<>&& result, std::string key, sdbus::Variant value) {
            setPlugInProperty(std::move(result), key, value);
        });
    // Each registration takes effect at the end of its statement.
#define VANTISH_PROPERTY(name) object_->registerProperty(name).onInterface(kInterface)
    // Every getter reads shown_, so clients see the last published snapshot rather than the
    // service's current state.
    VANTISH_PROPERTY("Lux").withGetter([this] { return shown_.lux; });
    VANTISH_PROPERTY("X").withGetter([this] { return shown_.X; });
    VANTISH_PROPERTY("Y").withGetter([this] { return shown_.Y; });
    VANTISH_PROPERTY("Z").withGetter([this] { return shown_.Z; });
    VANTISH_PROPERTY("Chromaticity").withGetter([this] { return sdbus::Struct<double, double>(shown_.x, shown_.y); });
    VANTISH_PROPERTY("CCT").withGetter([this] { return shown_.cct; });
    VANTISH_PROPERTY("Duv").withGetter([this] { return shown_.duv; });
    VANTISH_PROPERTY("Extrapolates").withGetter([this] { return shown_.extrapolates; });
    VANTISH_PROPERTY("HasColour").withGetter([this] { return shown_.hasColour; });
    VANTISH_PROPERTY("HasCCT").withGetter([this] { return shown_.hasCct; });
#undef VANTISH_PROPERTY
    object_->finishRegistration();
    if (const char* trace = std::getenv("VANTISH_COLOURD_TRACE"))
        trace_ = std::fopen(trace, "w");

    // A client's claim goes when it leaves the bus: its unique name loses its owner.
    clientsLeaving_ = connection.addMatch(
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged'",
        [this](sdbus::Message& message) {
            std::string name, before, after;
            message >> name >> before >> after;
            // Only unique names (those starting with ':') whose new owner is empty, meaning the
            // connection has gone, release claims. Well-known name changes are ignored.
            if (!name.empty() && name[0] == ':' && after.empty())
                service_.leave(name);
        });
}

std::string ColourLightAdaptor::sender() const
{
    const sdbus::Message* message = object_->getCurrentlyProcessedMessage();
    return message ? message->getSender() : std::string();
}

void ColourLightAdaptor::setPlugInProperty(sdbus::Result<>&& result, const std::string& key,
                                           const sdbus::Variant& value)
{
    try {
        // On the system bus, the caller must be uid 0 or have the configured group as its primary
        // or a supplementary group. On the session bus there is no check.
        if (access_.systemBus) {
            const sdbus::Message* message = object_->getCurrentlyProcessedMessage();
            const uid_t uid = message->getCredsUid();
            std::vector<gid_t> groups = message->getCredsSupplementaryGids();
            groups.push_back(message->getCredsGid());
            const bool member =
                access_.group && std::find(groups.begin(), groups.end(), *access_.group) != groups.end();
            if (uid != 0 && !member)
                throw sdbus::Error(
                    "org.freedesktop.DBus.Error.AccessDenied",
                    "changing the plug-in's state needs root" +
                        (access_.groupName.empty() ? std::string() : " or the group " + access_.groupName));
        }
        // Checked after access, so a caller without permission gets AccessDenied whatever it sent.
        const nlohmann::json checked = checkedPlugInValue(key, value);
        // The move-only Result is held in a shared_ptr so the completion callback and the posted
        // work can both own it after this handler returns.
        auto shared = std::make_shared<sdbus::Result<>>(std::move(result));
        service_.setPlugInProperty(key, checked, [this, shared, key](const std::string& error) {
            // The reply is sent from runPending, not from the service's callback. An empty error
            // string means success.
            work_.post([shared, key, error] {
                if (error.empty())
                    shared->returnResults();
                else
                    shared->returnError(sdbus::Error("org.freedesktop.DBus.Error.Failed", key + ": " + error));
            });
        });
    } catch (const sdbus::Error& e) {
        result.returnError(e);
    }
}

ColourLightAdaptor::~ColourLightAdaptor()
{
    if (trace_)
        std::fclose(trace_);
}

void ColourLightAdaptor::publishChange()
{
    // shown_ is refreshed even when no property changed; only the signal is skipped then.
    host::LightService::Change change = service_.takeChange();
    shown_ = change.properties;
    if (change.names.empty())
        return;
    object_->emitPropertiesChangedSignal(kInterface, change.names);
    // One line per emitted signal, flushed at once so a reader of the file sees each change as it
    // happens.
    if (trace_) {
        // Nanoseconds of the steady clock (CLOCK_MONOTONIC, shared by every process).
        std::fprintf(
            trace_, "%lld\n",
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(change.readAt.time_since_epoch()).count()));
        std::fflush(trace_);
    }
}

} // namespace colourd
