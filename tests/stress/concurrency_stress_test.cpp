// The plug-in under load from every side at once: host threads filter and
// copy events at full speed and set client properties, rebuilds included,
// while bring-up, store retries and queued cache writes run on the queues and
// instances are released with their work still queued. Every colour an event
// comes back with must be that of one whole database (or the override), and
// every instance must be gone once the queues are empty. Run it under
// ThreadSanitizer and AddressSanitizer: scripts/sanitize.sh runs the full size.
//
// VANTISH_STRESS_SCALE sizes the run: 1 is the full run (about 100 000
// filtered events, 72 rebuilds, 48 instance lifetimes); the default, 0.04,
// keeps the ordinary test run to about a second.
#include "faults/FaultFixture.h"

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

namespace {

// How far a colour may lie from the chromaticity of its database. The fit
// reproduces it to float rounding; a blend of two databases lies far off.
constexpr double kTolerance = 1e-4;
constexpr unsigned kPropertyInterval = 64; // events between two client properties (and store retries let run)
constexpr unsigned kCopyInterval = 4;      // events between two copies
constexpr unit::Chromaticity kOverride{0.3127, 0.3290};
constexpr double kOverrideLuminance = 150.0;

CFNumberRef number(int v) { return CFNumberCreate(nullptr, kCFNumberIntType, &v); }
CFNumberRef number(float v) { return CFNumberCreate(nullptr, kCFNumberFloatType, &v); }
CFNumberRef number(double v) { return CFNumberCreate(nullptr, kCFNumberDoubleType, &v); }
CFArrayRef array(std::vector<CFNumberRef> numbers)
{
    CFArrayRef a = CFArrayCreate(nullptr, reinterpret_cast<const void**>(numbers.data()), CFIndex(numbers.size()),
                                 &kCFTypeArrayCallBacks);
    for (CFNumberRef n : numbers)
        CFRelease(n);
    return a;
}

// Sizes of a run, scaled by VANTISH_STRESS_SCALE; a brief lifetime, released
// as soon as it is open with its store empty, follows each full one.
struct Plan {
    double scale;
    unsigned hosts = 2, rebuildsPerLifetime = 3, briefEvents = 3;
    unsigned lifetimesPerHost = std::max(3u, unsigned(std::lround(12 * scale)));
    unsigned eventsPerLifetime = std::max(120u, unsigned(std::lround(4200 * scale)));
};

// What the hosts saw: whether each colour is the one expected, the override,
// that of one whole database, or none (an event the filter left alone, or a
// copy before the first colour; a filtered event with a colour space but no
// colour is neither). Colours are told apart by their chromaticity.
struct Tally {
    std::atomic<unsigned> releasedWithWorkQueued{0}, faults{0};
    void check(const unit::EventColour& colour, bool overrideOn, bool copy)
    {
        const auto xy = colour.chromaticity();
        const bool expected =
            !xy ? copy || (!overrideOn && colour.colourSpace == 0)
            : overrideOn
                ? unit::distance(*xy, kOverride) <= kTolerance && std::fabs(colour.xyz[1] - kOverrideLuminance) <= 1e-3
                : std::min(unit::distance(*xy, unit::kDefaultReference.chromaticity()),
                           unit::distance(*xy, unit::kSecondReference.chromaticity())) <= kTolerance &&
                      std::fabs(colour.xyz[1] / unit::kLux - 1.0) <= 1e-4;
        if (!expected && faults++ < 10) // the first few
            ADD_FAILURE() << (copy ? "copied" : "filtered") << " event, colour space " << colour.colourSpace << ", Y "
                          << colour.xyz[1] << (overrideOn ? ": not the override" : ": no colour of one whole database");
    }
};

// The factory store, emptied while any host wants it empty, and the clock of
// its retries: held retries run when a host lets their five seconds pass,
// unless a brief lifetime is open, whose held retry keeps it past its release.
class StoreSwitch {
public:
    explicit StoreSwitch(std::string directory) : directory_(std::move(directory)) {}
    void set(bool empty)
    {
        std::lock_guard lock(mutex_);
        if (empty ? emptyRequests_++ == 0 : --emptyRequests_ == 0)
            VPQVTSetStoreDirectory(empty ? "" : directory_);
    }
    void brief(bool open)
    {
        std::lock_guard lock(mutex_);
        briefs_ += open ? 1 : -1;
    }
    void fire()
    {
        std::lock_guard lock(mutex_);
        if (briefs_ == 0)
            VPDispatchFireDelayed();
    }

private:
    std::mutex mutex_;
    std::string directory_;
    unsigned emptyRequests_ = 0, briefs_ = 0;
};

// One event-system host thread: it opens plug-in instances on its sensor
// (registry entry 0x5000 + index, orientation index + 1) one after another
// and, for each, filters and copies events at full speed and sets client
// properties (overrides, lambda, rebuilds) while the instance's calibration
// runs on the queues, then releases the instance with its work still queued.
struct Host {

    // Lifetimes take turns: calibrated from the registry (its cache written by
    // a queued task), from the factory store, and from a store that is empty
    // at open (bring-up falls back to the default and the store is retried).
    // The store comes back while the instance is in use, or only after the
    // host has let go of it.
    void run()
    {
        for (unsigned n = 0; n < plan_.lifetimesPerHost; ++n) {
            lifetime(n, (n + index_) % 3, plan_.eventsPerLifetime, plan_.rebuildsPerLifetime);
            lifetime(n + 1, n % 2 ? 0 : 2, plan_.briefEvents, 0);
        }
    }

    void lifetime(unsigned n, unsigned kind, unsigned events, unsigned rebuilds)
    {
        IOHIDServiceRef service = unit::createService(0x5000 + index_);
        const CFOwned<CFNumberRef> lambda(number(0.05f));
        if (n % 2)
            VPServicePublishProperty(service, CFSTR("color-algo-lambda"), lambda.get()); // normalised databases
        bool configuration = kind == 0;
        if (configuration)
            VPServicePublishProperty(
                service, n % 4 < 2 ? CFSTR("SysConfigCalibration") : CFSTR("ALSCalibrationSpectrumToProcess"),
                kCFBooleanTrue);
        bool storeEmpty = kind == 2;
        const bool brief = events == plan_.briefEvents;
        const unsigned refillAt = n % 2 || brief ? events : events / 4;
        if (storeEmpty)
            store_.set(true);
        if (brief)
            store_.brief(true);

        plugin_ = vt::createPlugIn();
        table_ = *reinterpret_cast<IOHIDServiceFilterPlugInInterface**>(plugin_);
        table_->open(plugin_, service, 0);
        overrideOn_ = false;
        for (unsigned e = 0; e < events; ++e) {
            if (storeEmpty && e == refillAt)
                store_.set(storeEmpty = false);
            // The first rebuild comes right after open, against bring-up on its queue.
            for (unsigned r = 0; r < rebuilds; ++r)
                if (e == (r == 0 ? 1 : r * events / rebuilds)) {
                    // Alternates between the registry calibration (the default
                    // reference) and the factory record (the second reference).
                    VPServicePublishProperty(service, CFSTR("SysConfigCalibration"),
                                             (configuration = !configuration) ? kCFBooleanTrue : kCFBooleanFalse);
                    table_->setPropertyForClient(plugin_, CFSTR("RebuildVelderDB"), kCFBooleanTrue, nullptr);
                }
            if (e % kPropertyInterval == 0 && !brief) {
                changeProperty(e / kPropertyInterval + n);
                store_.fire();
            }
            const vt::Event event = unit::createEvent(counts_);
            table_->filter(plugin_, event.get());
            tally_.check(unit::colourOf(event.get()), overrideOn_, false);
            if (e % kCopyInterval == 0) { // a copied event gets the last colour
                const vt::Event copy = vt::createALSEvent(nullptr);
                table_->filterCopyEvent(plugin_, copy.get());
                tally_.check(unit::colourOf(copy.get()), overrideOn_, true);
            }
        }
        // The host lets go of the instance and the service; queued work may still hold the instance.
        if (table_->Release(plugin_) > 0)
            ++tally_.releasedWithWorkQueued;
        CFRelease(service);
        if (storeEmpty)
            store_.set(false);
        if (brief)
            store_.brief(false);
    }

    void set(CFStringRef key, CFTypeRef value)
    {
        table_->setPropertyForClient(plugin_, key, value, nullptr);
        CFRelease(value);
    }

    void changeProperty(unsigned step)
    {
        const CFStringRef lambda = CFSTR("ColorAlgoLambda");
        switch (step % 8) {
        case 0:
        case 1:
        case 7:
            return set(lambda, number(step % 8 == 0 ? 0.0f : step % 8 == 1 ? 0.05f : 1.0f));
        case 2:
            return set(CFSTR("RGBCOverride"), array({number(int(1.5f * counts_[0])), number(int(1.5f * counts_[1])),
                                                     number(int(1.5f * counts_[2])), number(int(1.5f * counts_[3]))}));
        case 3:
            return set(CFSTR("RGBCOverride"), number(0));
        case 4:
        case 5:
            overrideOn_ = step % 8 == 4;
            return set(CFSTR("ChromaticityOverride"),
                       overrideOn_
                           ? CFTypeRef(array({number(kOverride.x), number(kOverride.y), number(kOverrideLuminance)}))
                           : number(0));
        case 6:
            return set(CFSTR("ChannelRatioMitigationType"), number(2));
        }
    }

    unsigned index_;
    const Plan& plan_;
    StoreSwitch& store_;
    Tally& tally_;
    std::array<float, unit::kChannels> counts_ = unit::countsUnder(520.0 + 40.0 * index_);
    VantishPlugIn* plugin_ = nullptr;
    IOHIDServiceFilterPlugInInterface* table_ = nullptr;
    bool overrideOn_ = false;
};

// Runs held and queued work until none is left: a retry may schedule another.
void settleQueues()
{
    do {
        VPDispatchFireDelayed();
        VPDispatchDrain();
    } while (VPDispatchPendingDelayed() > 0);
}

class ConcurrencyStress : public ::testing::Test {
protected:
    void SetUp() override
    {
        VPTessarySetAnswer(CFSTR("ProductName"), CFSTR("Dravik OS"));
        VPDispatchSetDelayMode(VPDelayMode::Manual);
    }
    void TearDown() override { settleQueues(); }

    // Sensor h: registry entry 0x5000 + h, orientation h + 1.
    unit::Device device_{"XwCM", 0x5000, 1};
};

TEST_F(ConcurrencyStress, EveryColourComesFromOneWholeDatabase)
{
    const char* scale = std::getenv("VANTISH_STRESS_SCALE");
    const Plan plan{scale && std::strtod(scale, nullptr) > 0 ? std::strtod(scale, nullptr) : 0.04};
    StoreSwitch store(device_.store_.str());
    Tally all;
    vt::LogCapture log(VPLogLevel::Info);
    std::vector<std::thread> threads;
    for (unsigned h = 1; h < plan.hosts; ++h)
        device_.addSensor(0x5000 + h, uint8_t(h + 1));
    for (unsigned h = 0; h < plan.hosts; ++h)
        threads.emplace_back([h, &plan, &store, &all] { Host{h, plan, store, all}.run(); });
    for (auto& thread : threads)
        thread.join();
    settleQueues();

    const CFUUIDRef factory = CFUUIDGetConstantUUIDWithBytes(nullptr, 0xD1, 0x14, 0x8F, 0xE3, 0x60, 0xF3, 0x4B, 0x3B,
                                                             0x85, 0x05, 0xE2, 0x8C, 0x1E, 0x66, 0xEB, 0xC8);
    EXPECT_EQ(VPPlugInInstanceCount(factory), 0) << "an instance outlived its queued work, or leaked";
    // A brief lifetime with an empty store is released with its retry held.
    EXPECT_GE(all.releasedWithWorkQueued, plan.hosts * ((plan.lifetimesPerHost + 1) / 2));
    for (const auto& line : log.lines())
        EXPECT_NE(line.message.rfind("Failed to create small DB", 0), 0u) << "cache writes got in each other's way";
}

// A reader provably overlaps a writer: a rebuild (run on its caller's thread)
// is held as it opens the cache file of the database it has built (before it
// publishes it) while events are filtered; they carry the colour of the
// database in use, and once the rebuild is through, that of the new one. The
// waits have a bound only so that a reader that cannot run fails the test
// instead of hanging it.
using RebuildRace = faults::FaultTest;

TEST_F(RebuildRace, EventsFilteredDuringARebuildKeepTheDatabaseInUse)
{
    open(faults::Source::Configuration);
    ASSERT_TRUE(colourFrom(unit::kDefaultReference));
    std::promise<void> building, read;
    const std::shared_future<void> readDone = read.get_future().share();
    std::atomic<bool> held{false};
    {
        const faults::WriterHook hook([&](sqlite3* db) {
            const char* file = sqlite3_db_filename(db, "main");
            if (file && std::strstr(file, "bzrgbc_") && !held.exchange(true)) {
                building.set_value();
                readDone.wait_for(std::chrono::seconds(60));
            }
        });
        useSource(faults::Source::Factory);
        std::thread writer(
            [&] { (*plugin_)->setPropertyForClient(CFSTR("RebuildVelderDB"), kCFBooleanTrue, nullptr); });
        EXPECT_EQ(building.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the rebuild never wrote its cache";
        for (int i = 0; i < 100; ++i)
            EXPECT_TRUE(colourFrom(unit::kDefaultReference)) << "event " << i << " during the rebuild";
        read.set_value();
        writer.join();
    }
    EXPECT_TRUE(colourFrom(unit::kSecondReference));
}

} // namespace
