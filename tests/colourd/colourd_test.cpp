// The colour light service as a client meets it: the installed vantish-colourd
// on a dbus-daemon of the test's own whose configuration includes the
// installed policy, its sensor an IIO device emulated by umockdev (the tests
// run under its preload; without it they skip), and clients on their own bus
// connections through sdbus-c++'s proxies. The daemon runs on the virtual
// clock, so while claimed it reads as fast as it can and nothing here sleeps.
#include "common/IioTestbed.h"
#include "common/TestSupport.h"

#include "host/service/LightProperties.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace vt::colourd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kPrefix = VANTISH_INSTALL_PREFIX; // laid out by the colourd.install test
const char* kPath = "/org/vantish/ColourLight/iio_2drgbc";
const char* kName = "org.vantish.ColourLight1.iio_rgbc";
const char* kInterface = "org.vantish.ColourLight1";
// The plug-in's log line for a change of lambda (at its default level).
const std::string kMark = "Setting lambda";

int occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// Text that arrives from another thread, waited for with a deadline.
class Mailbox {
public:
    void add(const std::string& text)
    {
        {
            std::lock_guard lock(mutex_);
            text_ += text;
        }
        changed_.notify_all();
    }
    bool waitFor(const std::function<bool(const std::string&)>& seen, std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return seen(text_); });
    }
    bool waitForText(const std::string& part, std::chrono::milliseconds timeout = 20s)
    {
        return waitFor([&](const std::string& t) { return t.find(part) != std::string::npos; }, timeout);
    }
    std::string text()
    {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
};

// A child process with its stderr (and, when asked, stdout) read into mailboxes.
class Child {
public:
    Child(std::vector<std::string> argv, std::map<std::string, std::string> environment, bool preload)
    {
        int errPipe[2], outPipe[2];
        EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(outPipe[1], 1);
            dup2(errPipe[1], 2);
            if (!preload)
                unsetenv("LD_PRELOAD");
            for (const auto& [k, v] : environment)
                setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> args;
            for (std::string& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(errPipe[1]);
        close(outPipe[1]);
        readers_.emplace_back([fd = errPipe[0], this] { pump(fd, err); });
        readers_.emplace_back([fd = outPipe[0], this] { pump(fd, out); });
    }
    ~Child()
    {
        if (pid_ > 0 && status_ < 0)
            kill(pid_, SIGKILL), wait();
        drain();
    }
    int stop()
    {
        kill(pid_, SIGTERM);
        return wait();
    }
    int wait()
    {
        int raw = 0;
        waitpid(pid_, &raw, 0);
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        drain(); // all it wrote is in the mailboxes once they have read to the end
        return status_;
    }
    Mailbox err, out;

private:
    void drain()
    {
        for (std::thread& t : readers_)
            if (t.joinable())
                t.join();
    }
    static void pump(int fd, Mailbox& box)
    {
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            box.add(std::string(buffer, size_t(n)));
        close(fd);
    }
    pid_t pid_ = -1;
    int status_ = -1;
    std::vector<std::thread> readers_;
};

// The default policy of a system bus (deny owning and method calls, allow the
// bus driver and replies) with the installed policy included, or not.
std::string busConfig(const fs::path& socket, bool withPolicy)
{
    std::string config =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>system</type>"
        "<listen>unix:path=" +
        socket.string() +
        "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
        "<allow user=\"*\"/><deny own=\"*\"/><deny send_type=\"method_call\"/>"
        "<allow send_type=\"signal\"/><allow send_requested_reply=\"true\" send_type=\"method_return\"/>"
        "<allow send_requested_reply=\"true\" send_type=\"error\"/>"
        "<allow receive_type=\"method_call\"/><allow receive_type=\"method_return\"/>"
        "<allow receive_type=\"error\"/><allow receive_type=\"signal\"/>"
        "<allow send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus\"/>"
        "<allow send_destination=\"org.freedesktop.DBus\" "
        "send_interface=\"org.freedesktop.DBus.Introspectable\"/></policy>";
    if (withPolicy)
        config +=
            "<include>" + (kPrefix / "share/dbus-1/system.d/org.vantish.ColourLight1.conf").string() + "</include>";
    return config + "</busconfig>\n";
}

class ColourLightService : public testing::Test {
protected:
    void SetUp() override
    {
        if (!umockdev_in_mock_environment())
            GTEST_SKIP() << "needs umockdev's preload (umockdev-wrapper)";
        ASSERT_TRUE(fs::exists(kPrefix / "bin/vantish-colourd")) << "run the colourd.install test first";
        device_ = bed_.add(kRgbc);
        fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    }
    void TearDown() override
    {
        if (daemon_) {
            EXPECT_EQ(daemon_->stop(), 0) << daemon_->err.text();
        }
        if (bus_)
            bus_->stop();
    }
    void startBus(bool withPolicy)
    {
        const fs::path config = dir_.path() / "bus.conf";
        std::ofstream(config) << busConfig(dir_.path() / "bus", withPolicy);
        bus_.emplace(
            std::vector<std::string>{"dbus-daemon", "--nofork", "--print-address", "--config-file=" + config.string()},
            std::map<std::string, std::string>{}, false);
        ASSERT_TRUE(bus_->out.waitForText("\n")) << bus_->err.text();
        address_ = bus_->out.text().substr(0, bus_->out.text().find('\n'));
    }
    // The installed daemon on the system bus that is the test's own.
    void startDaemon()
    {
        auto driver = sdbus::createProxy(connect(), "org.freedesktop.DBus", "/org/freedesktop/DBus");
        Mailbox owners;
        driver->uponSignal("NameOwnerChanged")
            .onInterface("org.freedesktop.DBus")
            .call([&](const std::string& name, const std::string&, const std::string& owner) {
                owners.add(name + "=" + owner + "\n");
            });
        driver->finishRegistration();
        daemon_.emplace(
            std::vector<std::string>{(kPrefix / "bin/vantish-colourd").string(), "--bus", "system", "--log", "default",
                                     "--state", (dir_.path() / "state").string(),
                                     (fs::path(vt::sourceDir()) / "data/devices/iio-rgbc/device.json").string()},
            std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", address_},
                                               {"VANTISH_LIVE_CLOCK", "virtual"}},
            true);
        ASSERT_TRUE(owners.waitForText(std::string(kInterface) + "=:")) << daemon_->err.text();
    }
    std::unique_ptr<sdbus::IConnection> connect() { return sdbus::createSessionBusConnectionWithAddress(address_); }

    // A client: its own connection, every PropertiesChanged it receives.
    struct Client {
        std::unique_ptr<sdbus::IProxy> proxy;
        Mailbox changes; // one line per signal: NAME=VALUE ..., values of doubles as %.17g
        void call(const char* method) { proxy->callMethod(method).onInterface(kInterface); }
        double get(const char* name) { return proxy->getProperty(name).onInterface(kInterface).get<double>(); }
    };
    std::unique_ptr<Client> client()
    {
        auto c = std::make_unique<Client>();
        c->proxy = sdbus::createProxy(connect(), kName, kPath);
        c->proxy->uponSignal("PropertiesChanged")
            .onInterface("org.freedesktop.DBus.Properties")
            .call([c = c.get()](const std::string&, const std::map<std::string, sdbus::Variant>& changed,
                                const std::vector<std::string>&) {
                std::ostringstream line;
                line.precision(17);
                for (const auto& [name, value] : changed) {
                    line << name << '=';
                    if (value.containsValueOfType<double>())
                        line << value.get<double>();
                    else if (value.containsValueOfType<bool>())
                        line << value.get<bool>();
                    else
                        line << "(" << value.get<sdbus::Struct<double, double>>().get<0>() << ")";
                    line << ' ';
                }
                c->changes.add(line.str() + "\n");
            });
        c->proxy->finishRegistration();
        return c;
    }
    // The daemon's next reading once the red channel reads `red`: the
    // PropertiesChanged that announces its lux.
    static double luxFor(double red) { return 0.012 * red / 2 + 0.045 * 1000 + 0.002 * 1500 + 0.004 * 2000; }

    vt::TempDir dir_;
    vt::Testbed bed_;
    std::string device_, address_;
    std::optional<Child> bus_, daemon_;
};

// Whether a PropertiesChanged carried a Lux of `lux`.
bool announcedLux(const std::string& changes, double lux)
{
    const std::regex announced(R"(Lux=([^ ]+) )");
    for (std::sregex_iterator i(changes.begin(), changes.end(), announced), end; i != end; ++i)
        if (std::abs(std::stod((*i)[1].str()) - lux) <= 1e-4 * lux)
            return true;
    return false;
}

// Readings change the properties while a client holds a claim; with the last
// claim released, or its client gone from the bus, the sensor is not read:
// garbage in its attribute gives no line until the next claim. Two changes of
// the plug-in's state, each run on the feeding thread between two items of
// the source, mark the moment: a source that went on reading would report the
// garbage between their two log lines ("Setting lambda"), before the claim.
TEST_F(ColourLightService, ReadsWhileClaimedAndNotAtAllOtherwise)
{
    startBus(true);
    startDaemon();
    auto a = client(), b = client();
    EXPECT_EQ(a->get("Lux"), 0.0);
    a->call("ClaimLight");
    ASSERT_TRUE(a->changes.waitFor([](const std::string& t) { return announcedLux(t, luxFor(1000)); }))
        << a->changes.text() << daemon_->err.text();
    // Every property as the command `vantish live` prints it for the same device.
    const std::string reference = vt::sourceDir() + "/data/devices/iio-rgbc/device.json";
    Child live({VANTISH_COMMAND, "--state", (dir_.path() / "live-state").string(), "live", reference, "--count", "1",
                "--format", "jsonl"},
               {{"VANTISH_LIVE_CLOCK", "virtual"}}, true);
    ASSERT_EQ(live.wait(), 0) << live.err.text();
    const nlohmann::json r = nlohmann::json::parse(live.out.text());
    for (const char* name : {"lux", "X", "Y", "Z"})
        EXPECT_NEAR(a->get(name[0] == 'l' ? "Lux" : name), r[name].get<double>(), 1e-6 * r["lux"].get<double>())
            << name;
    const auto xy = a->proxy->getProperty("Chromaticity").onInterface(kInterface).get<sdbus::Struct<double, double>>();
    EXPECT_NEAR(xy.get<0>(), r["x"].get<double>(), 1e-6);
    EXPECT_NEAR(xy.get<1>(), r["y"].get<double>(), 1e-6);
    EXPECT_EQ(a->proxy->getProperty("HasCCT").onInterface(kInterface).get<bool>(), !r["cct"].is_null());
    if (!r["cct"].is_null()) {
        EXPECT_NEAR(a->get("CCT"), r["cct"].get<double>(), 1e-3);
    }

    a->call("ClaimLight"); // a second claim from the same client changes nothing
    b->call("ClaimLight");
    a->call("ReleaseLight");
    bed_.set(device_, "in_intensity_red_raw", "3000\n");
    ASSERT_TRUE(a->changes.waitFor([](const std::string& t) { return announcedLux(t, luxFor(3000)); }))
        << a->changes.text();
    EXPECT_TRUE(b->changes.waitFor([](const std::string& t) { return announcedLux(t, luxFor(3000)); }));
    EXPECT_THROW(a->call("ReleaseLight"), sdbus::Error); // a holds none now

    b.reset(); // the last claiming client leaves the bus without releasing
    int marks = 0;
    // The daemon's log up to the second mark after `garbage` was set; then a claim.
    const auto unclaimedLogWith = [&](const std::string& garbage) {
        // A round trip after the bus announced b's departure to the daemon.
        a->proxy->getProperty("Lux").onInterface(kInterface);
        bed_.set(device_, "in_intensity_red_raw", garbage);
        for (int i = 0; i < 2; ++i)
            a->proxy->callMethod("SetPlugInProperty")
                .onInterface(kInterface)
                .withArguments(std::string("ColorAlgoLambda"), sdbus::Variant(0.0));
        marks += 2;
        EXPECT_TRUE(daemon_->err.waitFor([&](const std::string& t) { return occurrences(t, kMark) >= marks; }))
            << daemon_->err.text();
        const std::string log = daemon_->err.text();
        a->call("ClaimLight");
        return log.substr(0, log.rfind(kMark));
    };
    const std::string abc = "in_intensity_red_raw reads 'abc', not a count";
    EXPECT_EQ(unclaimedLogWith("abc\n").find(abc), std::string::npos) << daemon_->err.text();
    EXPECT_TRUE(daemon_->err.waitForText(abc)) << daemon_->err.text();
    bed_.set(device_, "in_intensity_red_raw", "5000\n");
    ASSERT_TRUE(a->changes.waitFor([](const std::string& t) { return announcedLux(t, luxFor(5000)); }))
        << a->changes.text();
    a->call("ReleaseLight");
    EXPECT_NEAR(a->get("Lux"), luxFor(5000), 1e-3); // the last reading's values stay
    const std::string xyz = "in_intensity_red_raw reads 'xyz', not a count";
    EXPECT_EQ(unclaimedLogWith("xyz\n").find(xyz), std::string::npos) << daemon_->err.text();
    EXPECT_TRUE(daemon_->err.waitForText(xyz)) << daemon_->err.text();
    // While every read fails, a change of the plug-in's state is still carried out.
    EXPECT_NO_THROW(a->proxy->callMethod("SetPlugInProperty")
                        .onInterface(kInterface)
                        .withTimeout(5s)
                        .withArguments(std::string("ColorAlgoLambda"), sdbus::Variant(0.0)));
}

// Untrusted arguments get an error naming what is wrong; a good one is
// carried out on the filter's thread even while nobody claims (the reply
// comes although the sensor is not read). On the system bus a caller who is
// neither root nor in the admin group is refused.
TEST_F(ColourLightService, ChecksEveryChangeOfThePlugInsState)
{
    startBus(true);
    startDaemon();
    auto a = client();
    const auto set = [&](const std::string& key, const sdbus::Variant& value) -> std::string {
        try {
            a->proxy->callMethod("SetPlugInProperty").onInterface(kInterface).withArguments(key, value);
            return "";
        } catch (const sdbus::Error& e) {
            return e.getName() + ": " + e.getMessage();
        }
    };
    const std::string invalid = "org.freedesktop.DBus.Error.InvalidArgs: ";
    EXPECT_EQ(set("ColorAlgoLambda", sdbus::Variant(std::string("0.1"))),
              invalid + "ColorAlgoLambda takes a double (d), not 's'");
    EXPECT_EQ(set("ColorAlgoLambda", sdbus::Variant(std::numeric_limits<double>::quiet_NaN())),
              invalid + "ColorAlgoLambda must be a finite number from -1000 to 1000");
    EXPECT_EQ(set("ColorAlgoLambda", sdbus::Variant(1000.5)),
              invalid + "ColorAlgoLambda must be a finite number from -1000 to 1000");
    EXPECT_EQ(set("ChannelRatioMitigationType", sdbus::Variant(uint32_t(4))),
              invalid + "ChannelRatioMitigationType must be 0, 1, 2 or 3");
    EXPECT_NE(set("RebuildVelderDB", sdbus::Variant(true)).find("no plug-in property 'RebuildVelderDB'"),
              std::string::npos);
    EXPECT_EQ(set("ColorAlgoLambda", sdbus::Variant(0.05)), "");
    EXPECT_EQ(set("ChannelRatioMitigationType", sdbus::Variant(int32_t(3))), "");
    if (geteuid() != 0)
        GTEST_SKIP() << "the refusal of another user needs root to run a client as nobody";
    Child nobody({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "dbus-send", "--bus=" + address_,
                  "--print-reply", std::string("--dest=") + kName, kPath,
                  std::string(kInterface) + ".SetPlugInProperty", "string:ColorAlgoLambda", "variant:double:0.5"},
                 {}, false);
    EXPECT_NE(nobody.wait(), 0);
    EXPECT_NE(nobody.err.text().find("AccessDenied: changing the plug-in's state needs root or the group vantish"),
              std::string::npos)
        << nobody.err.text();
}

// Without the installed policy the bus does not let the daemon own its name:
// it exits with one line naming the refusal.
TEST_F(ColourLightService, OwnsItsNameOnlyWhereThePolicyAllows)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the installed policy lets root and the service's user own the name";
    startBus(false);
    Child refused({(kPrefix / "bin/vantish-colourd").string(), "--bus", "system", "--state",
                   (dir_.path() / "state").string(),
                   (fs::path(vt::sourceDir()) / "data/devices/iio-rgbc/device.json").string()},
                  {{"DBUS_SYSTEM_BUS_ADDRESS", address_}}, true);
    EXPECT_EQ(refused.wait(), 1);
    EXPECT_NE(refused.err.text().find("AccessDenied"), std::string::npos) << refused.err.text();
}

// The introspection the daemon serves has the members and types the
// documented XML names, no more and no fewer.
TEST_F(ColourLightService, ServesTheDocumentedInterface)
{
    startBus(true);
    startDaemon();
    auto proxy = sdbus::createProxy(connect(), kName, kPath);
    std::string served;
    proxy->callMethod("Introspect").onInterface("org.freedesktop.DBus.Introspectable").storeResultsTo(served);
    const auto members = [](const std::string& xml) {
        const std::string ours = xml.substr(xml.find("<interface name=\"org.vantish.ColourLight1\""));
        const std::regex member(R"re(<(method|property|arg)([^>]*)>)re"), name(R"re(name="(\w+)")re"),
            type(R"re(type="([^"]+)")re");
        std::set<std::string> found;
        for (std::sregex_iterator i(ours.begin(), ours.begin() + long(ours.find("</interface>")), member), end;
             i != end; ++i) {
            const std::string attributes = (*i)[2].str();
            std::smatch n, t;
            std::regex_search(attributes, n, name);
            found.insert((*i)[1].str() + " " + n[1].str() + " " +
                         (std::regex_search(attributes, t, type) ? t[1].str() : std::string()));
        }
        return found;
    };
    std::ifstream documented(kPrefix / "share/dbus-1/interfaces/org.vantish.ColourLight1.xml");
    const std::string xml((std::istreambuf_iterator<char>(documented)), std::istreambuf_iterator<char>());
    EXPECT_EQ(members(served), members(xml));
    EXPECT_EQ(members(xml).size(), 3 + 2 + host::lightPropertyNames().size()); // methods, arguments, properties
}

// The published values: none NaN, CCT and Duv only within Duv 0.05.
TEST(LightProperties, NeverNaNAndACctOnlyNearTheLocus)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<double> cct, duv;
        bool hasCct;
    };
    for (const Case& c : {Case{4000.0, 0.05, true}, Case{4000.0, -0.05, true}, Case{4000.0, 0.0500001, false},
                          Case{4000.0, nan, false}, Case{nan, 0.01, false}, Case{std::nullopt, std::nullopt, false}}) {
        host::ColourResult r;
        r.lux = 10, r.X = 9, r.Y = 10, r.Z = nan;
        r.hasColour = true, r.xy = {0.3, 0.31};
        r.cct = c.cct, r.duv = c.duv;
        const host::LightProperties p = host::lightProperties(r);
        EXPECT_EQ(p.hasCct, c.hasCct) << (c.duv ? *c.duv : -1);
        EXPECT_EQ(p.cct, c.hasCct ? 4000.0 : 0.0);
        EXPECT_EQ(p.duv, c.hasCct ? *c.duv : 0.0);
        EXPECT_EQ(p.Z, 0.0);
        r.hasColour = false;
        EXPECT_EQ(host::lightProperties(r), (host::LightProperties{.lux = 10, .X = 9, .Y = 10}));
    }
    host::LightProperties a, b = a;
    b.x = 0.1, b.hasCct = true;
    EXPECT_EQ(host::changedProperties(a, b), (std::vector<std::string>{"Chromaticity", "HasCCT"}));
}

} // namespace
} // namespace vt::colourd
