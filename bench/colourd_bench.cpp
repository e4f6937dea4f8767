// The colour light service's latency and cost: the installed-layout daemon
// (build/host/vantish-colourd) on a private dbus-daemon, reading an IIO device
// emulated by umockdev whose red channel changes every millisecond, so every
// reading changes the properties. For each PropertiesChanged a client
// receives, the time from the daemon's read of that reading (its trace,
// VANTISH_COLOURD_TRACE, on the shared monotonic clock) to the receipt; the
// daemon's CPU time per reading and resident memory while claimed; its CPU
// time and read calls while unclaimed. Prints the table of docs/performance.md.
//   LD_PRELOAD=libumockdev-preload.so.0 build/bench/colourd_bench [SECONDS_PER_RATE]
#include "common/IioTestbed.h"

#include <sdbus-c++/sdbus-c++.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Receipt times are subtracted from the timestamps in the daemon's trace, so they must come from
// the same monotonic clock, counted in nanoseconds.
long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Forks and execs `argv[0]`, searched on PATH; the parent gets the child's pid back at once and
// does not wait for it.
pid_t spawn(std::vector<std::string> argv, bool preload, int outFd = -1)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // Without `preload`, the child runs without umockdev, so the bus daemon sees the real
        // system rather than the emulated device.
        if (!preload)
            unsetenv("LD_PRELOAD");
        // The child's stdout becomes `outFd`, which is how the bus daemon's `--print-address` line
        // reaches the parent's pipe.
        if (outFd >= 0)
            dup2(outFd, 1);
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // `_exit` rather than `exit`, so a failed exec does not run the parent's atexit handlers
        // or flush its copied stdio buffers twice; 127 is the usual shell status for a command
        // that could not be run.
        _exit(127);
    }
    return pid;
}

// utime + stime in seconds, resident and peak resident memory in MB, read calls.
struct ProcessUse {
    double cpu = 0, rssMb = 0, peakMb = 0;
    long long reads = 0;
};
ProcessUse use(pid_t pid)
{
    ProcessUse u;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may contain spaces, so parsing starts two characters past
    // the last ')', which is field 3 (state); fields 14 and 15 are utime and stime in clock ticks,
    // e.g. 250 ticks at 100 ticks per second give 2.5 s.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i == 14 || i == 15)
            u.cpu += std::stod(f) / double(sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The values are in kB after a six-character label; `stod` skips the padding and stops at
        // " kB", so "VmRSS:   20480 kB" gives 20.0 MB.
        if (line.rfind("VmRSS:", 0) == 0)
            u.rssMb = std::stod(line.substr(6)) / 1024.0;
        if (line.rfind("VmHWM:", 0) == 0)
            u.peakMb = std::stod(line.substr(6)) / 1024.0;
    }
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string line; std::getline(io, line);)
        if (line.rfind("syscr:", 0) == 0)
            u.reads = std::stoll(line.substr(6));
    return u;
}

// Nearest rank: index floor(p·n), capped at n−1, so p = 0.99 over 200 values picks index 198;
// empty input gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    vt::Testbed bed;
    // Without the preload the daemon cannot see the emulated device, so the run stops with status
    // 2.
    if (!umockdev_in_mock_environment()) {
        std::fprintf(stderr, "run with LD_PRELOAD=libumockdev-preload.so.0\n");
        return 2;
    }
    // Each rate is measured for this many seconds; the unclaimed phase lasts half as long.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    char folder[] = "/tmp/colourd-bench-XXXXXX";
    // `mkdtemp` replaces the X's of `folder` in place; the directory holds the bus socket, the
    // daemon's state and the trace.
    const std::string dir = mkdtemp(folder);
    const std::string device = bed.add({{"name", "tcs3472\n"},
                                        {"in_intensity_red_raw", "1000\n"},
                                        {"in_intensity_green_raw", "2000\n"},
                                        {"in_intensity_blue_raw", "3000\n"},
                                        {"in_intensity_clear_raw", "4000\n"},
                                        {"in_intensity_calibscale", "16\n"},
                                        {"integration_time", "0.0504\n"}});
    int out[2];
    if (pipe(out) != 0)
        return 1;
    // The bus daemon runs without the preload and prints its address into the pipe.
    const pid_t bus =
        spawn({"dbus-daemon", "--session", "--nofork", "--print-address", "--address=unix:path=" + dir + "/bus"}, false,
              out[1]);
    char address[512] = {};
    const ssize_t n = read(out[0], address, sizeof address - 1);
    std::string busAddress(address, size_t(std::max<ssize_t>(n, 0)));
    // Only the first line is the address; setting it in the environment lets each spawned daemon
    // connect to this private bus.
    busAddress = busAddress.substr(0, busAddress.find('\n'));
    setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);

    std::printf("| rate | polling period | changes | read → PropertiesChanged median | p99 | CPU per reading | CPU "
                "(share of a core) | resident memory (peak) |\n|---|---|---|---|---|---|---|---|\n");
    // Filled only during the 10 Hz pass, which runs the unclaimed phase.
    ProcessUse idle{}, idleEnd{};
    for (double rate : {10.0, 100.0}) {
        const std::string trace = dir + "/trace";
        // Set before the spawn so the daemon inherits it.
        setenv("VANTISH_COLOURD_TRACE", trace.c_str(), 1);
        const pid_t daemon = spawn({VANTISH_COLOURD, "--state", dir + "/state", "--rate", std::to_string(rate),
                                    VANTISH_SOURCE_DIR "/data/devices/iio-rgbc/device.json"},
                                   true);
        std::mutex mutex;
        std::vector<long long> received;
        std::unique_ptr<sdbus::IProxy> proxy;
        // Up to 100 attempts 50 ms apart, about 5 s in all; a Ping succeeds only once the daemon
        // is serving its object.
        for (int attempt = 0; attempt < 100 && !proxy; ++attempt) {
            try {
                auto p = sdbus::createProxy(sdbus::createSessionBusConnectionWithAddress(busAddress),
                                            "org.vantish.ColourLight1.iio_rgbc", "/org/vantish/ColourLight/iio_2drgbc");
                p->callMethod("Ping").onInterface("org.freedesktop.DBus.Peer");
                proxy = std::move(p);
            } catch (const sdbus::Error&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the daemon starting
            }
        }
        if (!proxy)
            return 1;
        proxy->uponSignal("PropertiesChanged")
            .onInterface("org.freedesktop.DBus.Properties")
            .call(
                [&](const std::string&, const std::map<std::string, sdbus::Variant>&, const std::vector<std::string>&) {
                    // Stamped before taking the lock, so waiting on the mutex does not add to the
                    // measured latency.
                    const long long t = nowNs();
                    std::lock_guard lock(mutex);
                    received.push_back(t);
                });
        proxy->finishRegistration();
        // Measured before the claim and before the writer starts, so the daemon has no client and
        // no changing input.
        if (rate == 10.0) { // unclaimed: what the daemon does while nobody wants readings
            idle = use(daemon);
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 2));
            idleEnd = use(daemon);
        }
        std::atomic<bool> writing{true};
        std::thread writer([&] {
            // Red counts from 1000 to 9000 and wraps back to 1000, so each write differs from the
            // previous one.
            for (int red = 1000; writing; red = red == 9000 ? 1000 : red + 1) {
                bed.set(device, "in_intensity_red_raw", std::to_string(red) + "\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        proxy->callMethod("ClaimLight").onInterface("org.vantish.ColourLight1");
        std::this_thread::sleep_for(std::chrono::seconds(1)); // the first readings: the cache, the similarity
        const ProcessUse before = use(daemon);
        // Receipts from the first second after the claim are excluded; `skip` is how many had
        // arrived by then.
        size_t skip = 0;
        {
            std::lock_guard lock(mutex);
            skip = received.size();
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const ProcessUse after = use(daemon);
        proxy->callMethod("ReleaseLight").onInterface("org.vantish.ColourLight1");
        writing = false;
        writer.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(daemon, SIGTERM);
        // Waiting for the daemon to exit before the trace file is read.
        waitpid(daemon, nullptr, 0);
        std::vector<long long> readAt;
        std::ifstream in(trace);
        for (long long t; in >> t;)
            readAt.push_back(t);
        std::vector<double> latencyMs;
        std::lock_guard lock(mutex);
        // The i-th receipt is paired with the i-th read in the trace, starting after the warm-up
        // receipts.
        for (size_t i = skip; i < std::min(received.size(), readAt.size()); ++i)
            latencyMs.push_back(double(received[i] - readAt[i]) / 1e6);
        // CPU per reading is the claimed CPU delta divided by the paired count; the share of a
        // core divides it by the wall time, e.g. 0.2 s over 20 s gives 1 %.
        const double readings = double(latencyMs.size());
        std::printf("| %.0f Hz | %.0f ms | %zu | %.3f ms | %.3f ms | %.1f µs | %.2f %% | %.1f MB (%.1f MB) |\n", rate,
                    1000.0 / rate, latencyMs.size(), percentile(latencyMs, 0.5), percentile(latencyMs, 0.99),
                    (after.cpu - before.cpu) / readings * 1e6, (after.cpu - before.cpu) / seconds * 100.0, after.rssMb,
                    after.peakMb);
    }
    std::printf("\nUnclaimed for %.0f s: %.2f s CPU (%.3f %% of a core), %lld read calls.\n", seconds / 2,
                idleEnd.cpu - idle.cpu, (idleEnd.cpu - idle.cpu) / (seconds / 2) * 100.0, idleEnd.reads - idle.reads);
    kill(bus, SIGTERM);
    waitpid(bus, nullptr, 0);
    // Removes the socket, the state and the trace with the directory.
    std::filesystem::remove_all(dir);
    return 0;
}
