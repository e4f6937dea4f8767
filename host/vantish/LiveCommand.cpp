// vantish live DEVICE: read the unit's colour sensor through the kernel's IIO
// interface, pass each reading through the plug-in and print the colour as
// `vantish run` prints it, following the device as it leaves and returns.
#include "host/vantish/CommandSession.h"
#include "host/vantish/Commands.h"
#include "host/vantish/NumberChecks.h"
#include "host/vantish/ResultPrinter.h"

#include "host/live/IioReadings.h"

#include <CLI/CLI.hpp>

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

namespace vantish {

namespace {

// Readings a second, at most: faster polling of sysfs only loads the bus.
constexpr double kFastestRate = 1000.0;

struct LiveOptions {
    std::string device;
    std::string iio;
    double rate = 2.0;
    size_t count = 0; // 0: until stopped
    std::string format = "csv";
    std::vector<std::string> sets;
};

// SIGINT and SIGTERM stop the source; taken by one thread with sigwait, so
// nothing runs in a signal handler. The signals are blocked before the unit
// starts its threads, which inherit the mask.
class StopOnSignals {
public:
    StopOnSignals()
    {
        sigemptyset(&signals_);
        for (int s : {SIGINT, SIGTERM, SIGUSR1})
            sigaddset(&signals_, s);
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    }
    void start(host::ReadingSource& source)
    {
        waiter_ = std::thread([this, &source] {
            int taken = 0;
            while (sigwait(&signals_, &taken) == 0) {
                if (taken == SIGUSR1)
                    return;
                source.stop();
            }
        });
    }
    ~StopOnSignals()
    {
        if (waiter_.joinable()) {
            pthread_kill(waiter_.native_handle(), SIGUSR1);
            waiter_.join();
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

private:
    sigset_t signals_{};
    sigset_t previous_{};
    std::thread waiter_;
};

int fail(const std::string& message, int status)
{
    std::cerr << "vantish: live: " << message << "\n";
    return status;
}

// The command's steps in order, each with its own message and exit status
// (about 65 lines): the description and its channel mapping, the device and
// its attributes, the unit, the clock, the readings until a stop.
int runLive(const CommonOptions& common, const LiveOptions& options)
{
    StopOnSignals signals;
    applyLogOption(common);
    host::DeviceDescription description;
    try {
        description = host::loadLiveDescription(options.device);
    } catch (const std::exception& e) {
        return fail(e.what(), 2);
    }
    const host::IioDescription& iio = *description.iio;
    const auto channels = description.serviceProperties.find("NumberOfChannels");
    if (channels != description.serviceProperties.end() && channels->is_number_integer() &&
        channels->get<int64_t>() != int64_t(iio.channels.size()))
        return fail(options.device + ": iio.channels maps " + std::to_string(iio.channels.size()) +
                        " channels, the unit has " + std::to_string(channels->get<int64_t>()) + " (NumberOfChannels)",
                    2);

    const std::string target = options.iio.empty() ? iio.deviceName : options.iio;
    const auto device = host::findIioDevice(target);
    if (!device)
        return fail(host::isDeviceFolder(target) ? target + ": no IIO device in that folder"
                                                 : "no IIO device named '" + target + "' (its name attribute)",
                    1);
    if (const std::string missing = host::missingAttribute(iio, *device); !missing.empty())
        return fail(target + " (" + device->string() + "): no channel attribute " + missing, 1);

    std::unique_ptr<host::UnitSession> session;
    try {
        session = openUnit(common, options.device);
    } catch (const std::exception& e) {
        return fail(e.what(), 2);
    }
    if (!applyAssignments(*session, options.sets))
        return 2;
    loadReferences(*session);

    // VANTISH_LIVE_CLOCK=virtual: time passes only as the source asks, so an
    // emulated device is read without waiting (the tests' setting).
    host::SteadyClock steady;
    host::VirtualClock virtualClock;
    const char* clockSetting = std::getenv("VANTISH_LIVE_CLOCK");
    const bool virtualTime = clockSetting && std::strcmp(clockSetting, "virtual") == 0;
    host::IioReadings::Settings settings;
    settings.target = target;
    settings.rateHz = options.rate;
    if (options.count > 0)
        settings.count = options.count;
    host::IioReadings readings(iio, settings, virtualTime ? static_cast<host::LiveClock&>(virtualClock) : steady);
    signals.start(readings);

    ResultPrinter printer(std::cout, options.format == "jsonl");
    std::cout.flush();
    session->feed(readings, {[&](const host::ColourResult& r) {
                                 printer.print(r);
                                 std::cout.flush();
                             },
                             [&](const host::SourceItem& failure) {
                                 std::cerr << "vantish: live: " << failure.failure << "\n";
                             }});
    std::cout.flush();
    return 0;
}

} // namespace

Runner addLiveCommand(CLI::App& app, const CommonOptions& common)
{
    auto options = std::make_shared<LiveOptions>();
    app.add_option("device", options->device, "Device description (JSON) with an \"iio\" section")->required();
    app.add_option("--iio", options->iio,
                   "The IIO device: its name attribute, or its sysfs folder (default: the name in the description)");
    app.add_option("--rate", options->rate, "Readings a second")
        ->check(positive())
        ->check(CLI::Validator(
            [](std::string& text) {
                return std::strtod(text.c_str(), nullptr) <= kFastestRate ? std::string()
                                                                          : "must be at most 1000, not " + text;
            },
            ""))
        ->capture_default_str();
    app.add_option("--count", options->count, "Stop after this many readings (default: until SIGINT or SIGTERM)")
        ->check(positiveCount());
    app.add_option("--format", options->format, "Output format: csv or jsonl")
        ->check(CLI::IsMember({"csv", "jsonl"}))
        ->capture_default_str();
    app.add_option("--set", options->sets,
                   "Set a client property before the first reading, KEY=VALUE with VALUE in JSON, as for vantish run");
    app.footer("Output as vantish run prints it. Faults (the device gone, a read that fails or gives garbage, a\n"
               "saturated reading) get one line on stderr per episode; the reading is retried with a back-off and\n"
               "output resumes when the device reads again. See docs/live.md.");
    return [&common, options] { return runLive(common, *options); };
}

} // namespace vantish
