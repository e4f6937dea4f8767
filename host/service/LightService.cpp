/*
 * Serves light properties to bus clients from a feeder thread that pulls readings from the IIO
 * source, filters them through the unit session and publishes what changed. The source stays
 * paused until the first client claims it and pauses again when the last one releases it.
 * publish() records changed property indices under the mutex, and takeChange() hands them out with
 * the latest values and clears them.
 */
#include "host/service/LightService.h"

#include <algorithm>

namespace host {

LightService::LightService(UnitSession& session, IioReadings& source, Events events)
    : session_(session), source_(source), events_(std::move(events))
{
    source_.pause();
}

LightService::~LightService() { stop(); }

void LightService::start()
{
    // Starting again while the thread runs does nothing.
    if (!feeder_.joinable())
        feeder_ = std::thread([this] { run(); });
}

void LightService::stop()
{
    // The source is stopped first so the blocked next() returns Stopped and run() ends before the
    // join.
    source_.stop();
    if (feeder_.joinable())
        feeder_.join();
}

bool LightService::claim(const std::string& client)
{
    // Checked before the claim, so only the claim that moves from none to one resumes the source.
    const bool first = claims_.empty();
    if (!claims_.claim(client))
        return false;
    if (first)
        source_.resume();
    return true;
}

bool LightService::release(const std::string& client)
{
    if (!claims_.release(client))
        return false;
    if (claims_.empty())
        source_.pause();
    return true;
}

void LightService::leave(const std::string& client) { release(client); }

LightService::Change LightService::takeChange()
{
    Change change;
    std::lock_guard lock(mutex_);
    change.properties = latest_;
    change.readAt = readAt_;
    for (size_t i : pending_)
        change.names.push_back(lightPropertyNames()[i]);
    pending_.clear();
    return change;
}

void LightService::setPlugInProperty(const std::string& key, const nlohmann::json& value,
                                     std::function<void(const std::string&)> done)
{
    session_.post([key, value, done = std::move(done)](UnitSession& session) {
        std::string error;
        if (!session.setProperty(key, value, error) && error.empty())
            error = "the plug-in did not take " + key;
        done(error);
    });
    // A paused source waits for a claim; it is woken so the change runs now.
    source_.wake();
}

void LightService::publish(const LightProperties& properties, std::chrono::steady_clock::time_point readAt)
{
    {
        std::lock_guard lock(mutex_);
        const std::vector<std::string> names = changedProperties(latest_, properties);
        // readAt_ moves with every reading even when nothing changed, though no event is raised
        // then.
        readAt_ = readAt;
        if (names.empty())
            return;
        for (const std::string& name : names)
            pending_.insert(size_t(std::find(lightPropertyNames().begin(), lightPropertyNames().end(), name) -
                                   lightPropertyNames().begin()));
        latest_ = properties;
    }
    // Raised outside the lock so a handler can call takeChange without waiting on the mutex held
    // here.
    events_.changed();
}

// UnitSession::feed's loop, with the time each reading arrived.
void LightService::run()
{
    for (;;) {
        const SourceItem item = source_.next();
        const auto readAt = std::chrono::steady_clock::now();
        // Posted work runs on this thread after every item, Woken included, which is how
        // setPlugInProperty reaches a paused session.
        session_.runPosted();
        switch (item.kind) {
        case SourceItem::Kind::End:
        case SourceItem::Kind::Stopped:
            return;
        case SourceItem::Kind::Failure:
            events_.failure(item.failure);
            break;
        case SourceItem::Kind::Reading: {
            std::string error;
            if (const std::optional<ColourResult> result = session_.filter(item.reading, error))
                publish(lightProperties(*result), readAt);
            else
                events_.failure("reading " + std::to_string(item.reading.sequence) + ": " + error);
            break;
        }
        default: // a live source gives no client actions; Woken only runs what was posted
            break;
        }
    }
}

} // namespace host
