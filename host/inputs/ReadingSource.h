// Where readings come from: a file of samples, synthetic readings of a
// light, a live sensor. One thread asks a source for what comes next; any
// other thread may stop it, which wakes a source that is waiting.
#pragma once

#include "host/inputs/Reading.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

namespace host {

// What a source yields next.
struct SourceItem {
    enum class Kind {
        Reading,     // `reading`
        SetProperty, // a client sets `key` to `value` (files of samples can say so between readings)
        CopyEvent,   // a client copies the service's current event
        Failure,     // something went wrong that the source may recover from: `failure`; ask again
        End,         // there is nothing more to read
        Stopped,     // stop() was called
        Woken,       // nothing: the source was woken so that its caller runs what was posted; ask again
    };
    Kind kind = Kind::End;
    Reading reading;
    std::string key;
    nlohmann::json value;
    size_t line = 0;     // where in its input it stood, when the source has lines (1-based), else 0
    std::string field;   // Failure: the field it concerns, when one
    std::string failure; // Failure: what went wrong
};

// Set from any thread; waited on by the source's own. A source that sleeps
// between readings sleeps in waitFor, so that stop() ends the sleep at once.
//
// A source that reads a device can also be held: it reads only between
// beginRead() and endRead(), and beginRead() waits while the signal is held.
// hold(true) returns once no read is in progress, so no read starts after it
// until hold(false); wake() ends one wait of a held source without a read,
// and takes the place of the next read of one that is not held, so that work
// posted to the reading thread runs even while every read fails.
class StopSignal {
public:
    enum class Gate { Read, Stopped, Woken };
    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }
    bool stopped() const
    {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    // Waits `duration` or until stopped; true when stopped.
    template <typename Rep, typename Period>
    bool waitFor(std::chrono::duration<Rep, Period> duration)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, duration, [this] { return stopped_; });
    }

    void hold(bool held)
    {
        {
            std::unique_lock lock(mutex_);
            held_ = held;
            changed_.wait(lock, [this] { return !held_ || !reading_; });
        }
        changed_.notify_all();
    }
    void wake()
    {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        changed_.notify_all();
    }
    // Waits while held; Read marks a read in progress until endRead().
    Gate beginRead()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopped_ || !held_ || woken_; });
        const bool woken = std::exchange(woken_, false);
        if (stopped_)
            return Gate::Stopped;
        if (woken)
            return Gate::Woken;
        reading_ = true;
        return Gate::Read;
    }
    void endRead()
    {
        {
            std::lock_guard lock(mutex_);
            reading_ = false;
        }
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    bool held_ = false, reading_ = false, woken_ = false;
};

class ReadingSource {
public:
    virtual ~ReadingSource() = default;
    // The next item; called from one thread only. After End or Stopped every
    // further call gives the same.
    virtual SourceItem next() = 0;
    // From any thread: the waiting or next call of next() gives Stopped (a
    // source blocked in a read that cannot be woken gives it once the read
    // returns).
    void stop() { signal_.stop(); }

protected:
    StopSignal& signal() { return signal_; }
    bool stopped() const { return signal_.stopped(); }

private:
    StopSignal signal_;
};

} // namespace host
