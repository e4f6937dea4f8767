// vantish-colourd DEVICE: the colour of a live IIO colour sensor on D-Bus.
// It owns org.vantish.ColourLight1.NAME (and org.vantish.ColourLight1 while
// it is the first instance on the bus) and serves the interface
// org.vantish.ColourLight1 at /org/vantish/ColourLight/NAME, NAME being the
// description's name. The sensor is read only while a client holds a claim.
// See docs/live.md.
#include "host/colourd/ColourLightAdaptor.h"

#include "host/emulator/Bundle.h"
#include "host/emulator/Unit.h"
#include "host/live/IioReadings.h"
#include "host/service/LightService.h"
#include "host/session/UnitSession.h"

#include <CLI/CLI.hpp>

#include <VantishPlatform/LogControl.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace {

// Once the feeding thread has stopped, this thread runs the changes clients
// asked for before the stop and sends their replies, while the connection is
// still there: a pending reply that outlived the connection would touch it
// after it was freed.
void finishPending(host::UnitSession& session, colourd::BusWork& work)
{
    session.runPosted();
    work.runPending();
}

struct Options {
    std::string device;
    std::string bus = "session";
    std::string iio;
    double rate = 10.0;
    std::string adminGroup = "vantish";
    std::string bundle = host::defaultBundleFolder();
    std::string state;
    std::string logLevel = "error";
};

// Lines for the journal: with stderr connected to it (JOURNAL_STREAM), each
// starts with its priority.
void line(int priority, const std::string& text)
{
    static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    const std::string out =
        (journal ? "<" + std::to_string(priority) + ">" : std::string()) + "vantish-colourd: " + text + "\n";
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
}

int stopPipe[2] = {-1, -1}; // written by the handler of SIGINT and SIGTERM

int fail(const std::string& text, int status)
{
    line(3, text);
    return status;
}

// Requests a bus name; the reply of the bus (1 owner, 2 queued, 3 exists, 4 owner already).
uint32_t requestName(sdbus::IConnection& connection, const std::string& name, bool queue)
{
    auto bus = sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    uint32_t reply = 0;
    bus->callMethod("RequestName")
        .onInterface("org.freedesktop.DBus")
        .withArguments(name, uint32_t(queue ? 0 : 4 /* DO_NOT_QUEUE */))
        .storeResultsTo(reply);
    return reply;
}

// The daemon's steps: the description, the unit, the bus and its names, then
// the loop until SIGINT or SIGTERM.
int serve(const Options& options)
{
    // SIGINT and SIGTERM write a byte to a pipe that the bus loop watches:
    // a handler works whatever thread takes the signal (a preloaded library
    // may start threads before main that do not block it).
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail("cannot make a pipe", 1);
    struct sigaction stop {};
    stop.sa_handler = [](int) { (void) !write(stopPipe[1], "s", 1); };
    stop.sa_flags = SA_RESTART;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    const int signalFd = stopPipe[0];

    static const std::map<std::string, VPLogLevel> levels = {{"off", VPLogLevel::Off},
                                                             {"error", VPLogLevel::Error},
                                                             {"default", VPLogLevel::Default},
                                                             {"info", VPLogLevel::Info},
                                                             {"debug", VPLogLevel::Debug}};
    VPLogSetEcho(true);
    VPLogSetLevel(levels.at(options.logLevel));

    host::DeviceDescription description;
    try {
        description = host::loadLiveDescription(options.device);
    } catch (const std::exception& e) {
        return fail(e.what(), 2);
    }
    const host::IioDescription iio = *description.iio;
    const std::string name = description.name.empty() ? iio.deviceName : description.name;
    const std::string target = options.iio.empty() ? iio.deviceName : options.iio;
    if (const auto device = host::findIioDevice(target)) {
        if (const std::string missing = host::missingAttribute(iio, *device); !missing.empty())
            return fail(target + " (" + device->string() + "): no channel attribute " + missing, 1);
    } else {
        line(4, "no IIO device '" + target + "' yet: it is looked for at the first claim");
    }

    const char* stateDirectory = std::getenv("STATE_DIRECTORY"); // systemd's StateDirectory=
    const std::string state = !options.state.empty()              ? options.state
                              : stateDirectory && *stateDirectory ? std::string(stateDirectory)
                                                                  : host::defaultStateFolder();
    std::unique_ptr<host::UnitSession> session;
    try {
        session = host::UnitSession::openUnit(options.bundle, state, options.device);
    } catch (const std::exception& e) {
        return fail(e.what(), 2);
    }
    std::string warning;
    if (!session->loadReferences(warning) && !warning.empty())
        line(4, warning);

    // VANTISH_LIVE_CLOCK=virtual: readings follow one another without waiting
    // (the tests' setting, for emulated devices).
    host::SteadyClock steady;
    host::VirtualClock virtualClock;
    const char* clockSetting = std::getenv("VANTISH_LIVE_CLOCK");
    const bool virtualTime = clockSetting && std::strcmp(clockSetting, "virtual") == 0;
    host::IioReadings readings(iio, {.target = target, .rateHz = options.rate},
                               virtualTime ? static_cast<host::LiveClock&>(virtualClock) : steady);

    colourd::BusWork work;
    host::LightService service(
        *session, readings,
        {[&work] { work.wake(); }, [&name](const std::string& text) { line(3, name + ": " + text); }});

    std::unique_ptr<sdbus::IConnection> connection;
    const bool systemBus = options.bus == "system";
    const std::string ownName = std::string(colourd::kBusName) + "." + colourd::busNameElement(name);
    colourd::Access access{.systemBus = systemBus};
    if (systemBus && !options.adminGroup.empty()) {
        access.groupName = options.adminGroup;
        if (const group* g = getgrnam(options.adminGroup.c_str()))
            access.group = g->gr_gid;
    }
    std::unique_ptr<colourd::ColourLightAdaptor> adaptor;
    try {
        connection = systemBus ? sdbus::createSystemBusConnection() : sdbus::createSessionBusConnection();
        adaptor = std::make_unique<colourd::ColourLightAdaptor>(*connection, name, service, work, access);
        if (requestName(*connection, ownName, false) != 1)
            return fail(ownName + " is owned by another process: another instance serves " + name, 1);
        requestName(*connection, colourd::kBusName, true);
    } catch (const sdbus::Error& e) {
        return fail(std::string("cannot serve on the ") + options.bus + " bus: " + e.getName() + ": " + e.getMessage(),
                    1);
    }
    service.start();

    try {
        for (;;) {
            while (connection->processPendingRequest()) {
            }
            const sdbus::IConnection::PollData bus = connection->getEventLoopPollData();
            pollfd fds[] = {{bus.fd, bus.events, 0}, {work.fd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
            if (poll(fds, 3, bus.getPollTimeout()) < 0 && errno != EINTR)
                throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
            if (fds[2].revents & POLLIN)
                break;
            if (fds[1].revents & POLLIN) {
                work.runPending();
                adaptor->publishChange();
            }
        }
    } catch (const std::exception& e) {
        service.stop();
        finishPending(*session, work);
        return fail(std::string("the bus connection failed: ") + e.what(), 1);
    }
    service.stop();
    finishPending(*session, work);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"vantish-colourd - the colour of a live IIO colour sensor on D-Bus.\n\n"
                 "Serves the interface org.vantish.ColourLight1 at /org/vantish/ColourLight/NAME (NAME from the\n"
                 "description) under the bus name org.vantish.ColourLight1.NAME, and org.vantish.ColourLight1\n"
                 "while it is the first instance. The sensor is read only while a client holds a claim\n"
                 "(ClaimLight); SIGINT or SIGTERM stops it.",
                 "vantish-colourd"};
    Options options;
    app.add_option("device", options.device, "Device description (JSON) with an \"iio\" section")->required();
    app.add_option("--bus", options.bus, "The bus to serve on: session or system")
        ->check(CLI::IsMember({"session", "system"}))
        ->capture_default_str();
    app.add_option("--iio", options.iio,
                   "The IIO device: its name attribute, or its sysfs folder (default: the name in the description)");
    app.add_option("--rate", options.rate, "Readings a second while claimed (above 0, at most 1000)")
        ->check(CLI::Range(0.001, 1000.0))
        ->capture_default_str();
    app.add_option("--admin-group", options.adminGroup,
                   "On the system bus, the group whose members (besides root) may change the plug-in's state")
        ->capture_default_str();
    app.add_option("--bundle", options.bundle, "Plug-in bundle folder (holding Info.json)")->capture_default_str();
    app.add_option("--state", options.state,
                   "State folder for the per-chip database cache (default: $STATE_DIRECTORY, else the user's)");
    app.add_option("--log", options.logLevel,
                   "The plug-in's log on stderr from this level: off, error, default, info, debug")
        ->check(CLI::IsMember({"off", "error", "default", "info", "debug"}))
        ->capture_default_str();
    app.footer("Faults of the sensor get one line on stderr per episode. See docs/live.md.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    return serve(options);
}
