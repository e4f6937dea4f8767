// The live source and `vantish live` against IIO devices that umockdev
// emulates (the tests run with its preload library; without it they skip).
// Time is a virtual clock: nothing here sleeps.
#include "common/IioTestbed.h"
#include "host/VantishCommand.h"

#include "host/emulator/DeviceDescription.h"
#include "host/live/IioReadings.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <sstream>

namespace vt::live {
namespace {

namespace fs = std::filesystem;
using vt::Attributes;
using vt::kRgbc;
using vt::Testbed;

host::IioDescription unitIio(const std::string& unit)
{
    return *host::loadDeviceDescription(fs::path(vt::sourceDir()) / "data/devices" / unit / "device.json").iio;
}

class LiveSource : public testing::Test {
protected:
    void SetUp() override
    {
        if (!umockdev_in_mock_environment())
            GTEST_SKIP() << "needs umockdev's preload (umockdev-wrapper)";
        device_ = bed_.add(kRgbc);
    }
    host::IioReadings source(const std::string& unit = "iio-rgbc")
    {
        return host::IioReadings(unitIio(unit), {.target = unitIio(unit).deviceName, .rateHz = 10.0}, clock_);
    }
    Testbed bed_;
    std::string device_;
    host::VirtualClock clock_;
};

// Counts at the calibration's gain 4 and 0.1008 s: raw · 4/16 · 0.1008/0.0504;
// a driver without the gain attribute reads as at the calibration's gain.
TEST_F(LiveSource, NormalisesToTheCalibrationsGainAndTime)
{
    auto readings = source();
    host::SourceItem item = readings.next();
    ASSERT_EQ(item.kind, host::SourceItem::Kind::Reading) << item.failure;
    EXPECT_EQ(item.reading.channels, (std::vector<double>{500, 1000, 1500, 2000}));
    EXPECT_DOUBLE_EQ(item.reading.lux, 0.012 * 500 + 0.045 * 1000 + 0.002 * 1500 + 0.004 * 2000);
    bed_.remove(device_);
    Attributes noGain = kRgbc;
    noGain.erase("in_intensity_calibscale");
    device_ = bed_.add(noGain);
    auto again = source();
    EXPECT_EQ(again.next().reading.channels, (std::vector<double>{2000, 4000, 6000, 8000}));
}

TEST_F(LiveSource, XyzCountsAreRawTimesScaleOverTheCalibrationsScale)
{
    bed_.remove(device_);
    device_ = bed_.add({{"name", "as73211\n"},
                        {"in_intensity_x_raw", "1000\n"},
                        {"in_intensity_y_raw", "1000\n"},
                        {"in_intensity_z_raw", "1000\n"},
                        {"in_intensity_x_scale", "4.329\n"},
                        {"in_intensity_y_scale", "1.0403\n"}}); // z: no _scale, counts as 1
    const host::SourceItem item = source("iio-xyz").next();
    ASSERT_EQ(item.kind, host::SourceItem::Kind::Reading) << item.failure;
    EXPECT_NEAR(item.reading.channels[0], 2000.0, 1e-9);
    EXPECT_NEAR(item.reading.channels[1], 500.0, 1e-9);
    EXPECT_NEAR(item.reading.channels[2], 1000.0 / 4.1162, 1e-9);
}

// Each fault gives one line per episode and no reading while it lasts; each
// read takes the next value of the red channel.
TEST_F(LiveSource, GarbageAndSaturationGiveOneLinePerEpisodeAndNoReading)
{
    std::deque<std::string> red = {"1000\n", "abc\n", "", "-5\n", "65536\n", "1000\n", "65535\n", "65535\n", "1000\n"};
    clock_.onSleep = [&](double) {
        if (!red.empty())
            bed_.set(device_, "in_intensity_red_raw", red.front()), red.pop_front();
    };
    auto readings = source();
    std::vector<host::SourceItem> items;
    for (int i = 0; i < 5; ++i)
        items.push_back(readings.next());
    using K = host::SourceItem::Kind;
    EXPECT_EQ(items[0].kind, K::Reading);
    EXPECT_NE(items[1].failure.find("in_intensity_red_raw reads 'abc', not a count"), std::string::npos)
        << items[1].failure;
    EXPECT_EQ(items[2].kind, K::Reading); // "", "-5" and "65536" belonged to the same episode
    EXPECT_NE(items[3].failure.find("saturated"), std::string::npos) << items[3].failure;
    EXPECT_EQ(items[4].kind, K::Reading); // the second full-scale reading gave no line
    EXPECT_TRUE(red.empty());
}

// Paused, the source reads nothing: garbage set meanwhile gives no line,
// wake() ends one wait with Woken, stop() with Stopped, and resume() brings
// the next reading at once.
TEST_F(LiveSource, ReadsNothingWhilePaused)
{
    using K = host::SourceItem::Kind;
    auto readings = source();
    readings.pause();
    bed_.set(device_, "in_intensity_red_raw", "abc\n");
    const auto next = [&] { return std::async(std::launch::async, [&] { return readings.next(); }); };
    auto item = next();
    readings.wake();
    ASSERT_EQ(item.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(item.get().kind, K::Woken);
    item = next();
    bed_.set(device_, "in_intensity_red_raw", "1000\n");
    readings.resume();
    ASSERT_EQ(item.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(item.get().reading.channels[0], 500.0);
    readings.pause();
    bed_.set(device_, "in_intensity_red_raw", "xyz\n");
    item = next();
    readings.stop();
    ASSERT_EQ(item.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(item.get().kind, K::Stopped);
}

// The device leaves for 3 s: one line, retries with a growing back-off, and
// readings again as soon as udev announces it back.
TEST_F(LiveSource, FollowsTheDeviceThroughHotplug)
{
    int sleeps = 0;
    bool present = true;
    double returned = 0.0;
    clock_.onSleep = [&](double now) {
        ++sleeps;
        if (present && returned == 0.0 && now >= 0.95)
            bed_.remove(device_), present = false;
        if (!present && now >= 4.0 && returned == 0.0)
            device_ = bed_.add(kRgbc), present = true, returned = now;
    };
    auto readings = source();
    using K = host::SourceItem::Kind;
    int before = 0;
    host::SourceItem item;
    while ((item = readings.next()).kind == K::Reading)
        ++before;
    EXPECT_EQ(before, 10); // 0.0 … 0.9 s at 10 Hz
    EXPECT_NE(item.failure.find("the device is gone"), std::string::npos) << item.failure;
    sleeps = 0;
    item = readings.next();
    ASSERT_EQ(item.kind, K::Reading) << item.failure;
    EXPECT_LE(item.reading.timeSeconds - returned, 0.11); // at the next look at udev, not after the back-off
    EXPECT_LE(sleeps, 40);                                // 3 s in slices of 0.1 s: no busy loop
}

const char* kVirtualTime = "VANTISH_LIVE_CLOCK=virtual";

class LiveCommand : public vt::command::VantishCommand {
protected:
    void SetUp() override
    {
        if (!umockdev_in_mock_environment())
            GTEST_SKIP() << "needs umockdev's preload (umockdev-wrapper)";
    }
    Testbed bed_;
};

// Raw counts made from the channel counts eval computes for a light, at
// another gain and integration time: the RGBC unit at gain 16 and 0.0504 s
// (twice the calibration's counts); the XYZ unit at half the calibration's
// time, its _scale twice what it read at calibration (the as73211 driver
// divides it by gain and time), set for each light to what makes the integer
// count carry eval's count exactly: three channels leave the fit no
// redundancy, and whole counts at half the time alone move it by up to 7e-4
// (docs/live.md). Live's chromaticity is eval's.
TEST_F(LiveCommand, GivesTheChromaticityEvalGivesForTheSameLight)
{
    struct Unit {
        std::string name;
        Attributes attributes;
        std::vector<std::string> channels;
    };
    const host::IioDescription xyz = unitIio("iio-xyz");
    for (const Unit& unit : {Unit{"iio-rgbc", kRgbc, {"red", "green", "blue", "clear"}},
                             Unit{"iio-xyz", {{"name", "as73211\n"}}, {"x", "y", "z"}}}) {
        const vt::command::Outcome eval = run("eval " + vt::command::device(unit.name) + " --format json");
        ASSERT_EQ(eval.status, 0) << eval.err;
        const nlohmann::json results = nlohmann::json::parse(eval.out)["results"];
        double worst = 0.0;
        for (size_t k = 0; k < results.size(); k += unit.name == "iio-xyz" ? 7 : results.size() / 2) {
            const nlohmann::json& r = results[k];
            Attributes attributes = unit.attributes;
            for (size_t c = 0; c < unit.channels.size(); ++c) {
                const double counts = r["channels"][c].get<double>();
                const std::string prefix = "in_intensity_" + unit.channels[c];
                if (unit.name == "iio-rgbc") {
                    attributes[prefix + "_raw"] = std::to_string(std::llround(2.0 * counts));
                    continue;
                }
                const long long raw = std::llround(counts / 2.0);
                char scale[32];
                std::snprintf(scale, sizeof scale, "%.17g", *xyz.channels[c].calibrationScale * counts / double(raw));
                attributes[prefix + "_raw"] = std::to_string(raw);
                attributes[prefix + "_scale"] = scale;
            }
            const std::string device = bed_.add(attributes);
            const vt::command::Outcome live =
                run("live " + vt::command::device(unit.name) + " --count 2 --format jsonl", kVirtualTime);
            bed_.remove(device);
            ASSERT_EQ(live.status, 0) << live.err;
            ASSERT_EQ(vt::command::lineCount(live.out), 2) << live.out << live.err;
            const nlohmann::json last =
                nlohmann::json::parse(live.out.substr(live.out.rfind('\n', live.out.size() - 2)));
            const double delta = std::hypot(last["u_prime"].get<double>() - r["plug_in"]["u_prime"].get<double>(),
                                            last["v_prime"].get<double>() - r["plug_in"]["v_prime"].get<double>());
            EXPECT_LE(delta, 1e-4) << unit.name << " " << r["light"];
            worst = std::max(worst, delta);
        }
        std::cout << unit.name << ": largest Δu′v′ against eval: " << worst << "\n";
    }
}

// A description that does not fit the device: one line naming what is
// missing, a failing exit, no output.
TEST_F(LiveCommand, RefusesDescriptionsThatDoNotFitTheDevice)
{
    bed_.add(kRgbc);
    nlohmann::json unit =
        nlohmann::json::parse(vt::command::slurp(fs::path(vt::sourceDir()) / "data/devices/iio-rgbc/device.json"));
    struct Case {
        std::function<void(nlohmann::json&)> change;
        std::string arguments, named;
    };
    const std::vector<Case> cases = {
        {[](nlohmann::json& j) { j["iio"]["channels"][3] = "in_intensity_ir"; }, "", "in_intensity_ir_raw"},
        {[](nlohmann::json&) {}, "--iio no_such_sensor", "'no_such_sensor'"},
        {[](nlohmann::json&) {}, "--iio /sys/devices/none", "/sys/devices/none"},
        {[](nlohmann::json& j) { j["iio"]["channels"].erase(3), j["iio"]["lux"].erase(3); }, "", "the unit has 4"},
    };
    for (const Case& c : cases) {
        nlohmann::json changed = unit;
        c.change(changed);
        const fs::path unitFile = file("unit.json", changed.dump());
        const vt::command::Outcome live =
            run("live '" + unitFile.string() + "' --count 1 " + c.arguments, kVirtualTime);
        EXPECT_NE(live.status, 0) << c.named;
        EXPECT_EQ(vt::command::lineCount(live.err), 1) << live.err;
        EXPECT_NE(live.err.find(c.named), std::string::npos) << live.err;
        EXPECT_EQ(live.out, "");
    }
}

} // namespace
} // namespace vt::live
