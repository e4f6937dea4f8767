// The plug-in under load from every side at once: host threads filter and
// copy events at full speed and set client properties, rebuilds included,
// while bring-up and queued cache writes run on the queues and
// instances are released with their work still queued. Every colour an event
// comes back with must be that of one whole database (or the override), and
// every instance must be gone once the queues are empty. Run it under
// ThreadSanitizer and AddressSanitizer: scripts/sanitize.sh runs the full size.
//
// VANTISH_STRESS_SCALE sizes the run: 1 is the full run (about 100 000
// filtered events, 72 rebuilds, 24 instance lifetimes); the default, 0.04,
// keeps the ordinary test run to about a second. (An instance released with a
// store retry held: tests/calibration; with a cache write queued: tests/sysconfig;
// a store that is empty at open: tests/calibration and tests/faults.)
#include "faults/FaultFixture.h"

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

namespace {

// How far a colour may lie from the chromaticity of its database. The fit
// reproduces it to float rounding; a blend of two databases lies far off.
constexpr double kTolerance = 1e-4;
constexpr unsigned kPropertyInterval = 64, kCopyInterval = 4; // events between two client properties, two copies
constexpr unit::Chromaticity kOverride{0.3127, 0.3290};
constexpr double kOverrideLuminance = 150.0;

CFNumberRef number(double v) { return CFNumberCreate(nullptr, kCFNumberDoubleType, &v); }
CFArrayRef array(std::vector<CFNumberRef> numbers)
{
    CFArrayRef a = CFArrayCreate(nullptr, reinterpret_cast<const void**>(numbers.data()), CFIndex(numbers.size()),
                                 &kCFTypeArrayCallBacks);
    for (CFNumberRef n : numbers)
        CFRelease(n);
    return a;
}

// Sizes of a run, scaled by VANTISH_STRESS_SCALE.
struct Plan {
    double scale;
    unsigned hosts = 2, rebuildsPerLifetime = 3;
    unsigned lifetimesPerHost = std::max(3u, unsigned(std::lround(12 * scale)));
    unsigned eventsPerLifetime = std::max(120u, unsigned(std::lround(4200 * scale)));
};

// What the hosts saw: whether each colour is the one expected, the override,
// that of one whole database, or none (an event the filter left alone, or a
// copy before the first colour; a filtered event with a colour space but no
// colour is neither). Colours are told apart by their chromaticity.
struct Tally {
    std::atomic<unsigned> faults{0};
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
            ADD_FAILURE() << (copy ? "copied" : "filtered") << " event, colour space " << colour.colourSpace;
    }
};

// One event-system host thread: it opens plug-in instances on its sensor
// (registry entry 0x5000 + index, orientation index + 1) one after another
// and, for each, filters and copies events at full speed and sets client
// properties (overrides, lambda, rebuilds) while the instance's calibration
// runs on the queues, then releases the instance with its work still queued.
struct Host {

    // Lifetimes take turns: calibrated from the registry (its cache written by
    // a queued task) and from the factory store.
    void lifetime(unsigned n)
    {
        const unsigned events = plan_.eventsPerLifetime, rebuilds = plan_.rebuildsPerLifetime;
        IOHIDServiceRef service = unit::createService(0x5000 + index_);
        const CFOwned<CFNumberRef> lambda(number(0.05f));
        if (n % 2)
            VPServicePublishProperty(service, CFSTR("color-algo-lambda"), lambda.get()); // normalised databases
        bool configuration = (n + index_) % 2 == 0;
        if (configuration)
            VPServicePublishProperty(
                service, n % 4 < 2 ? CFSTR("SysConfigCalibration") : CFSTR("ALSCalibrationSpectrumToProcess"),
                kCFBooleanTrue);

        plugin_ = vt::createPlugIn();
        table_ = *reinterpret_cast<IOHIDServiceFilterPlugInInterface**>(plugin_);
        table_->open(plugin_, service, 0);
        overrideOn_ = false;
        for (unsigned e = 0; e < events; ++e) {
            // The first rebuild comes right after open, against bring-up on its queue.
            for (unsigned r = 0; r < rebuilds; ++r)
                if (e == (r == 0 ? 1 : r * events / rebuilds)) {
                    // Alternates between the registry calibration (the default
                    // reference) and the factory record (the second reference).
                    VPServicePublishProperty(service, CFSTR("SysConfigCalibration"),
                                             (configuration = !configuration) ? kCFBooleanTrue : kCFBooleanFalse);
                    table_->setPropertyForClient(plugin_, CFSTR("RebuildVelderDB"), kCFBooleanTrue, nullptr);
                }
            if (e % kPropertyInterval == 0)
                changeProperty(e / kPropertyInterval + n);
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
        table_->Release(plugin_);
        CFRelease(service);
    }

    // Eight steps: lambda 0 and 0.05, lambda 1 twice, the chromaticity
    // override set and cleared, lambda 1 twice more.
    void changeProperty(unsigned step)
    {
        overrideOn_ = step % 8 == 4;
        const bool chromaticity = step % 8 == 4 || step % 8 == 5;
        const CFTypeRef value =
            !chromaticity ? number(step % 8 == 0   ? 0.0
                                   : step % 8 == 1 ? 0.05
                                                   : 1.0)
            : overrideOn_ ? CFTypeRef(array({number(kOverride.x), number(kOverride.y), number(kOverrideLuminance)}))
                          : number(0.0);
        table_->setPropertyForClient(plugin_, chromaticity ? CFSTR("ChromaticityOverride") : CFSTR("ColorAlgoLambda"),
                                     value, nullptr);
        CFRelease(value);
    }

    unsigned index_;
    const Plan& plan_;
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
    Tally all;
    vt::LogCapture log(VPLogLevel::Info);
    std::vector<std::thread> threads;
    for (unsigned h = 1; h < plan.hosts; ++h)
        device_.addSensor(0x5000 + h, uint8_t(h + 1));
    for (unsigned h = 0; h < plan.hosts; ++h)
        threads.emplace_back([h, &plan, &all] {
            for (unsigned n = 0; n < plan.lifetimesPerHost; ++n)
                Host{h, plan, all}.lifetime(n);
        });
    for (auto& thread : threads)
        thread.join();
    settleQueues();

    const CFUUIDRef factory = CFUUIDGetConstantUUIDWithBytes(nullptr, 0xD1, 0x14, 0x8F, 0xE3, 0x60, 0xF3, 0x4B, 0x3B,
                                                             0x85, 0x05, 0xE2, 0x8C, 0x1E, 0x66, 0xEB, 0xC8);
    EXPECT_EQ(VPPlugInInstanceCount(factory), 0) << "an instance outlived its queued work, or leaked";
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
