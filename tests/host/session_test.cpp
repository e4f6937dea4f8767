// The session library driven by a source written here, beside `vantish run`
// on the same readings: a reading source that yields readings, fails once,
// recovers, then waits until another thread stops it.
#include "host/inputs/SyntheticReading.h"
#include "host/session/UnitSession.h"
#include "spectra/TestLights.h"
#include "tests/host/VantishCommand.h"

#include <nlohmann/json.hpp>

#include <thread>

namespace {

using host::SourceItem;

// Replays the scripted items one per call, in order, then blocks until stopped and reports Stopped
// from then on.
class ScriptedSource : public host::ReadingSource {
public:
    explicit ScriptedSource(std::vector<SourceItem> script) : script_(std::move(script)) {}
    SourceItem next() override
    {
        if (step_ < script_.size())
            return script_[step_++];
        // The day-long wait ends early only when another thread stops the source, so feed keeps
        // waiting here like a live sensor rather than finishing.
        signal().waitFor(std::chrono::hours(24)); // as a live sensor waits for its next reading
        return {.kind = SourceItem::Kind::Stopped};
    }

private:
    std::vector<SourceItem> script_;
    // Index of the next scripted item; once it reaches the end, next() waits instead of advancing.
    size_t step_ = 0;
};

class Session : public vt::command::VantishCommand {};

TEST_F(Session, FeedsAnySourceAsRunFeedsAFile)
{
    const std::string device = vt::sourceDir() + "/data/devices/xwca-t2/device.json";
    const host::UnitSpectra unit = host::loadUnitSpectra(host::loadDeviceDescription(device));
    // The script becomes Reading, Failure, Reading, Reading, while the CSV holds only the three
    // readings, so both paths see the same samples.
    std::vector<SourceItem> script;
    std::ostringstream csv;
    host::writeReadingsCsvHeader(csv, unit.channelCount());
    uint32_t n = 0;
    for (const char* light : {"test-halogen-3150K", "test-ledc-green515", "test-cie-d93"}) {
        SourceItem item{.kind = SourceItem::Kind::Reading};
        item.reading = host::sensorReading(host::synthesiseReading(unit, spectra::findTestLight(light)->spectrum, 250),
                                           n * 0.1, n);
        host::writeReadingCsv(csv, item.reading);
        script.push_back(item);
        // The post-increment compares the old value, so this holds only on the first pass and
        // exactly one failure follows the first reading.
        if (n++ == 0) // one failure the source recovers from
            script.push_back({.kind = SourceItem::Kind::Failure, .failure = "read failed"});
    }
    const vt::command::Outcome run = this->run("run " + vt::command::device("xwca-t2") + " --format jsonl --events " +
                                               file("readings.csv", csv.str()).string());
    ASSERT_EQ(run.status, 0) << run.err;

    const std::unique_ptr<host::UnitSession> session =
        host::UnitSession::openUnit(vt::bundleDir(), path("session-state").string(), device);
    std::string warning;
    ASSERT_TRUE(session->loadReferences(warning)) << warning;
    ScriptedSource source(script);
    std::vector<host::ColourResult> results;
    std::vector<std::string> failures;
    std::thread stopper;
    std::thread::id postedOn;
    // feed runs on this thread until the source returns Stopped; the stopper starts only after the
    // third result, so every scripted item is consumed before stop.
    const auto counts = session->feed(
        source, {[&](const host::ColourResult& r) {
                     results.push_back(r);
                     if (results.size() == 3)
                         stopper = std::thread([&] {
                             session->post([&](host::UnitSession&) { postedOn = std::this_thread::get_id(); });
                             source.stop();
                         });
                 },
                 [&](const SourceItem& f) { failures.push_back(f.failure); }});
    stopper.join();
    EXPECT_EQ(postedOn, std::this_thread::get_id()); // posted work runs on the feeding thread
    EXPECT_EQ(failures, std::vector<std::string>{"read failed"});
    EXPECT_EQ(counts.samples, 3u);

    std::istringstream lines(run.out);
    for (const host::ColourResult& r : results) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        const nlohmann::json expected = nlohmann::json::parse(line);
        // The command prints the index as a string, so the sample number is compared as text.
        EXPECT_EQ(expected["index"], std::to_string(*r.sample));
        for (const auto& [key, value] : {std::pair{"X", r.X}, {"Y", r.Y}, {"Z", r.Z}, {"lux", r.lux}})
            EXPECT_EQ(expected[key].get<double>(), value) << key << " of " << line;
        EXPECT_EQ(expected["cct"].is_null(), !r.cct) << line;
        // reach() is the 1 - cos θ that the command prints as one_minus_cos.
        EXPECT_EQ(expected["one_minus_cos"].get<double>(), *r.reach()) << line;
    }
}

} // namespace
