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
#include "common/PlugInHolder.h"
#include "common/TestSupport.h"
#include "stress/SyntheticUnit.h"

#include <VantishPlatform/DeviceState.h>
#include <VantishPlatform/DispatchControl.h>
#include <VantishPlatform/HIDHost.h>
#include <VantishPlatform/Paths.h>

#include <IOKit/hid/IOHIDServiceFilterPlugIn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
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
// Publishes on the service and gives the value up.
void publish(IOHIDServiceRef service, CFStringRef key, CFTypeRef value)
{
    VPServicePublishProperty(service, key, value);
    if (CFGetTypeID(value) != CFBooleanGetTypeID())
        CFRelease(value);
}

// Sizes of a run, scaled by VANTISH_STRESS_SCALE; a brief lifetime, released
// as soon as it is open with its store empty, follows each full one.
struct Plan {
    unsigned hosts = 2, lifetimesPerHost = 12, eventsPerLifetime = 4200, rebuildsPerLifetime = 3, briefEvents = 3;
    explicit Plan(double scale)
    {
        lifetimesPerHost = std::max(3u, unsigned(std::lround(lifetimesPerHost * scale)));
        eventsPerLifetime = std::max(120u, unsigned(std::lround(eventsPerLifetime * scale)));
    }
};

// What the hosts saw. Colours are told apart by their chromaticity.
struct Tally {
    std::atomic<unsigned> events{0}, copies{0}, rebuilds{0}, lifetimes{0}, releasedWithWorkQueued{0};
    std::atomic<unsigned> fromDefault{0}, fromSecond{0}, overridden{0}, withoutColour{0};
    std::mutex mutex;
    std::vector<std::string> faults; // the first few colours from no whole database, or missing
    void fault(const std::string& text)
    {
        std::lock_guard lock(mutex);
        if (faults.size() < 10)
            faults.push_back(text);
    }

    // Whether the colour is the one expected: the override, that of one whole
    // database, or none (an event the filter left alone, or a copy before the
    // first colour; a filtered event with a colour space but no colour is neither).
    void check(const unit::EventColour& colour, bool overrideOn, bool copy)
    {
        const std::string what = std::string(copy ? "copied" : "filtered") + " event, colour space " +
                                 std::to_string(colour.colourSpace) + ", XYZ " + std::to_string(colour.xyz[0]) + " " +
                                 std::to_string(colour.xyz[1]) + " " + std::to_string(colour.xyz[2]) + ": ";
        const auto xy = colour.chromaticity();
        if (!xy) {
            if ((overrideOn && !copy) || (colour.colourSpace != 0 && !copy))
                fault(what + "without the colour expected");
            ++withoutColour;
        } else if (overrideOn) {
            if (unit::distance(*xy, kOverride) > kTolerance || std::fabs(colour.xyz[1] - kOverrideLuminance) > 1e-3)
                fault(what + "without the override");
            ++overridden;
        } else {
            const double toDefault = unit::distance(*xy, unit::kDefaultReference.chromaticity());
            const double toSecond = unit::distance(*xy, unit::kSecondReference.chromaticity());
            if (std::min(toDefault, toSecond) > kTolerance || std::fabs(colour.xyz[1] / unit::kLux - 1.0) > 1e-4)
                fault(what + "a colour of no whole database");
            else
                ++(toDefault < toSecond ? fromDefault : fromSecond);
        }
    }
};

// The factory store, emptied while any host wants it empty, and the clock of
// its retries: held retries run when a host lets their five seconds pass,
// unless a brief lifetime is open, whose held retry keeps it past its release.
class StoreSwitch {
public:
    explicit StoreSwitch(std::string directory) : directory_(std::move(directory))
    {
        VPQVTSetStoreDirectory(directory_);
    }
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
class Host {
public:
    Host(unsigned index, const Plan& plan, StoreSwitch& store, Tally& tally)
        : index_(index), plan_(plan), store_(store), tally_(tally), counts_(unit::countsUnder(520.0 + 40.0 * index))
    {
    }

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

private:
    void lifetime(unsigned n, unsigned kind, unsigned events, unsigned rebuilds)
    {
        IOHIDServiceRef service = VPServiceCreate(0x5000 + index_);
        publish(service, CFSTR("NumberOfChannels"), number(int(unit::kChannels)));
        publish(service, CFSTR("ALSSensorType"), number(int(eALSSensorType4ChannelA)));
        if (n % 2)
            publish(service, CFSTR("color-algo-lambda"), number(0.05f)); // normalised databases
        bool configuration = kind == 0;
        if (configuration)
            publish(service, n % 4 < 2 ? CFSTR("SysConfigCalibration") : CFSTR("ALSCalibrationSpectrumToProcess"),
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
                    publish(service, CFSTR("SysConfigCalibration"),
                            (configuration = !configuration) ? kCFBooleanTrue : kCFBooleanFalse);
                    table_->setPropertyForClient(plugin_, CFSTR("RebuildVelderDB"), kCFBooleanTrue, nullptr);
                    ++tally_.rebuilds;
                }
            if (e % kPropertyInterval == 0 && !brief) {
                changeProperty(e / kPropertyInterval + n);
                store_.fire();
            }
            const vt::Event event = unit::createEvent(counts_);
            table_->filter(plugin_, event.get());
            tally_.check(unit::colourOf(event.get()), overrideOn_, false);
            ++tally_.events;
            if (e % kCopyInterval == 0) { // a copied event gets the last colour
                const vt::Event copy = vt::createALSEvent(nullptr);
                table_->filterCopyEvent(plugin_, copy.get());
                tally_.check(unit::colourOf(copy.get()), overrideOn_, true);
                ++tally_.copies;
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
        ++tally_.lifetimes;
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
    Plan plan_;
    StoreSwitch& store_;
    Tally& tally_;
    std::array<float, unit::kChannels> counts_;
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
        VPSetPathRoot("/System/Library/HIDPlugins", system_.str());
        VPSetPathRoot("/var/mobile", state_.str());
        unit::writeReferences(system_.path() / "Vantish.plugin");
        unit::writeFile(store_.path() / "XwCM", unit::xwclRecord());
        VPRegistryReset();
        VPTessarySetAnswer(CFSTR("ProductName"), CFSTR("Dravik OS"));
        VPDispatchSetDelayMode(VPDelayMode::Manual);
    }
    void TearDown() override
    {
        settleQueues();
        VPDispatchSetDelayMode(VPDelayMode::Real);
        VPQVTSetStoreDirectory("");
        VPTessaryReset();
        VPRegistryReset();
        VPClearPathRoots();
    }
    // Each sensor's registry entry: its orientation and its calibration blob.
    void publishSensor(unsigned index)
    {
        const io_registry_entry_t entry = VPRegistryCreateEntry(0x5000 + index, 0);
        CFDataRef orientation = sctest::Bytes().u32(0, index + 1).createData(),
                  blob = unit::calibrationBlob(uint8_t(index + 1)).createData();
        VPRegistrySetProperty(entry, CFSTR("IOHIDOrientationType"), orientation);
        VPRegistrySetProperty(entry, CFSTR("alsCalibration"), blob);
        CFRelease(orientation);
        CFRelease(blob);
    }

    struct Memory {
        Memory() { unit::preferMemoryTemporaryFolder(); }
    } memory_; // before the folders, so that they are made on a memory file system
    vt::TempDir system_, state_, store_;
};

TEST_F(ConcurrencyStress, EveryColourComesFromOneWholeDatabase)
{
    const char* scaleText = std::getenv("VANTISH_STRESS_SCALE");
    const double scale = scaleText && std::strtod(scaleText, nullptr) > 0 ? std::strtod(scaleText, nullptr) : 0.04;
    const Plan plan(scale);
    StoreSwitch store(store_.str());
    Tally all;
    std::vector<std::unique_ptr<Host>> hosts;
    for (unsigned h = 0; h < plan.hosts; ++h) {
        publishSensor(h);
        hosts.push_back(std::make_unique<Host>(h, plan, store, all));
    }
    vt::LogCapture log(VPLogLevel::Info);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (auto& host : hosts)
        threads.emplace_back([&host] { host->run(); });
    for (auto& thread : threads)
        thread.join();
    settleQueues();

    for (const auto& fault : all.faults)
        ADD_FAILURE() << fault;
    const CFUUIDRef factory = CFUUIDGetConstantUUIDWithBytes(nullptr, 0xD1, 0x14, 0x8F, 0xE3, 0x60, 0xF3, 0x4B, 0x3B,
                                                             0x85, 0x05, 0xE2, 0x8C, 0x1E, 0x66, 0xEB, 0xC8);
    EXPECT_EQ(VPPlugInInstanceCount(factory), 0) << "an instance outlived its queued work, or leaked";
    const unsigned lifetimes = plan.hosts * plan.lifetimesPerHost;
    EXPECT_EQ(all.events, lifetimes * (plan.eventsPerLifetime + plan.briefEvents));
    EXPECT_EQ(all.rebuilds, lifetimes * plan.rebuildsPerLifetime);
    EXPECT_EQ(all.lifetimes, 2 * lifetimes);
    // A brief lifetime with an empty store is released with its retry held.
    EXPECT_GE(all.releasedWithWorkQueued, plan.hosts * ((plan.lifetimesPerHost + 1) / 2));
    for (const auto& line : log.lines())
        EXPECT_NE(line.message.rfind("Failed to create small DB", 0), 0u) << "cache writes got in each other's way";
    std::printf("stress (scale %g): %u events, %u copies (colours: %u bzlight, %u bzlight-02, %u overridden, %u "
                "none), %u released with work queued, %.1f s\n",
                scale, all.events.load(), all.copies.load(), all.fromDefault.load(), all.fromSecond.load(),
                all.overridden.load(), all.withoutColour.load(), all.releasedWithWorkQueued.load(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// The writer of the test below, held once it has built its database, as it
// opens the cache file to write (before it publishes), until the reader has read. The wait has a bound only so that a
// reader that cannot run fails the test instead of hanging it.
struct HeldBuild {
    std::mutex mutex;
    std::condition_variable changed;
    bool building = false, read = false;
    bool await(bool& flag)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return flag; });
    }
    void signal(bool& flag)
    {
        std::lock_guard lock(mutex);
        flag = true;
        changed.notify_all();
    }
};
HeldBuild* heldBuild = nullptr;

int onConnectionOpened(sqlite3* db, char**, const sqlite3_api_routines*)
{
    const char* file = sqlite3_db_filename(db, "main");
    if (heldBuild && file && std::string(file).find("bzrgbc_") != std::string::npos &&
        sqlite3_db_readonly(db, "main") == 0) {
        heldBuild->signal(heldBuild->building);
        heldBuild->await(heldBuild->read);
    }
    return SQLITE_OK;
}

// A reader provably overlaps a writer: a rebuild (run on its caller's thread)
// is held half-way while events are filtered; they carry the colour of the
// database in use, and once the rebuild is through, that of the new one.
TEST_F(ConcurrencyStress, EventsFilteredDuringARebuildKeepTheDatabaseInUse)
{
    publishSensor(0);
    VPQVTSetStoreDirectory(store_.str());
    IOHIDServiceRef service = VPServiceCreate(0x5000);
    publish(service, CFSTR("NumberOfChannels"), number(int(unit::kChannels)));
    publish(service, CFSTR("ALSSensorType"), number(int(eALSSensorType4ChannelA)));
    publish(service, CFSTR("SysConfigCalibration"), kCFBooleanTrue);
    vt::PlugIn plugin;
    plugin->open(service, 0);
    VPDispatchDrain();
    auto colourFrom = [&](const unit::Reference& r) {
        const vt::Event event = unit::createEvent(unit::countsUnder(550.0));
        plugin->filter(event.get(), false);
        const auto xy = unit::colourOf(event.get()).chromaticity();
        return xy && unit::distance(*xy, r.chromaticity()) < kTolerance;
    };
    ASSERT_TRUE(colourFrom(unit::kDefaultReference));

    HeldBuild held;
    heldBuild = &held;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&onConnectionOpened));
    publish(service, CFSTR("SysConfigCalibration"), kCFBooleanFalse);
    std::thread writer([&] { plugin->setPropertyForClient(CFSTR("RebuildVelderDB"), kCFBooleanTrue, nullptr); });
    EXPECT_TRUE(held.await(held.building)) << "the rebuild never wrote its cache";
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(colourFrom(unit::kDefaultReference)) << "event " << i << " during the rebuild";
    held.signal(held.read);
    writer.join();
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&onConnectionOpened));
    heldBuild = nullptr;
    EXPECT_TRUE(colourFrom(unit::kSecondReference));
    plugin.release();
    CFRelease(service);
}

} // namespace
