// The time a live source keeps: when it reads next and how long it backs off
// after a fault. The real clock sleeps in the source's StopSignal, so that a
// stop ends the sleep at once; a virtual clock jumps to the time asked for
// without waiting, so that readings of an emulated device follow one another
// in no wall time and tests decide what happens between them.
#pragma once

#include "host/inputs/ReadingSource.h"

#include <chrono>
#include <functional>

namespace host {

class LiveClock {
public:
    virtual ~LiveClock() = default;
    // Seconds since the clock was made.
    virtual double now() = 0;
    // Sleeps until `seconds` (or not at all when it has passed); true when
    // `signal` was stopped before or meanwhile.
    virtual bool sleepUntil(double seconds, StopSignal& signal) = 0;
};

class SteadyClock : public LiveClock {
public:
    double now() override { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
    bool sleepUntil(double seconds, StopSignal& signal) override
    {
        const double wait = seconds - now();
        return wait > 0 ? signal.waitFor(std::chrono::duration<double>(wait)) : signal.stopped();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Time moves only when the source sleeps; `onSleep` (when set) runs with the
// time reached, before the sleep returns.
class VirtualClock : public LiveClock {
public:
    std::function<void(double)> onSleep;
    double now() override { return now_; }
    bool sleepUntil(double seconds, StopSignal& signal) override
    {
        if (seconds > now_)
            now_ = seconds;
        if (onSleep)
            onSleep(now_);
        return signal.stopped();
    }

private:
    double now_ = 0.0;
};

} // namespace host
