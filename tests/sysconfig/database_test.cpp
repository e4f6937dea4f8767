// The per-chip database from a registry calibration entry: cache or build,
// channel spectra of both layouts, infrared compensation, the cache-writing
// task and how a newer database replaces an older one.
#include "RegistryFixture.h"

#include <VantishPlatform/DeviceState.h>

#include <atomic>
#include <optional>
#include <thread>
#include <tuple>

using namespace sctest;

namespace {

using Database = RegistryTest;

// Every source's responses are `expected` (flat reference spectra make them
// the same for all sources), and XYZ are the reference's.
void expectDatabase(const SpectralDatabasePtr& db, const std::vector<double>& expected)
{
    ASSERT_NE(db, nullptr);
    const uint32_t n = db->dbSampleCount;
    ASSERT_EQ(n, uint32_t(kReferenceSources));
    ASSERT_EQ(db->dbChannelResponses.size(), expected.size() * n);
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_FLOAT_EQ(db->dbXYZ[i], float(i + 1));
        EXPECT_FLOAT_EQ(db->dbXYZ[i + n], float(2 * i + 1));
        EXPECT_FLOAT_EQ(db->dbXYZ[i + 2 * n], float(3 * i + 1));
        for (size_t c = 0; c < expected.size(); ++c)
            EXPECT_NEAR(db->dbChannelResponses[c * n + i], expected[c], 1e-3 * expected[c])
                << "source " << i << " channel " << c;
    }
}

// Channel c of the default generic entry is flat at 100 (c + 1), all weights 1.
const std::vector<double> kGenericResponses = {30, 60, 90, 120};

TEST_F(Database, StaleCacheWithSixChannelsBuildsNothing)
{
    vt::LogCapture log;
    publish("alsCalibration", blob({GenericEntry{}.bytes()}));
    unit().numberOfChannels = 6;
    unit().dbChannelCount = 5;
    EXPECT_FALSE(process({.asyncCreate = true, .processDatabase = true}));
    EXPECT_TRUE(log.contains("Cached DB not found. Recreating"));
    EXPECT_FALSE(log.contains("Parsed big DB\n"));
    EXPECT_EQ(parts(*plugin_).databases().snapshot().db, nullptr);
}

// Spectrum blocks the database cannot be built from; a record pushed before
// the build keeps its result.
TEST_F(Database, UnusableSpectrumBlocksBuildNothing)
{
    struct Case {
        uint8_t nGains;
        uint16_t nSamples;
        bool push;
        const char* error; // nullptr: none expected
    };
    const Case cases[] = {
        {7, 401, true, "Calibration entry has 7 gains; its spectrum block follows 8 or 9.\n"},
        {9, 402, false, "Calibration spectrum declares 402 samples; at most 401 are supported.\n"},
        {9, 400, false, nullptr}, // shorter than the reference
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.nGains) << " gains, " << c.nSamples << " samples");
        vt::LogCapture log;
        GenericEntry entry;
        entry.nGains = c.nGains;
        entry.nSamples = c.nSamples;
        publish("alsCalibration", blob({entry.bytes()}));
        EXPECT_EQ(process({.pushCalibration = c.push, .processDatabase = true}), c.push);
        EXPECT_TRUE(!c.error || log.contains(OS_LOG_TYPE_ERROR, c.error));
        EXPECT_FALSE(log.contains("Parsed big DB\n"));
        EXPECT_EQ(parts(*plugin_).databases().snapshot().db, nullptr);
    }
}

// The spectrum steps still read their entry (algorithm version, sample
// count); the scan then fails. The generic step keeps the push's result, the
// VD6286 step reports its own failure.
TEST_F(Database, MissingReferenceDatabase)
{
    std::filesystem::remove(system_.path() / "Vantish.plugin" / "bzlight.sqlite");
    publish("alsCalibration", blob({GenericEntry{}.bytes()}));
    EXPECT_TRUE(process({.pushCalibration = true, .processDatabase = true}));
    EXPECT_EQ(unit().spectrumSampleCount.load(), 401u);
    EXPECT_FALSE(process({.processDatabase = true}));

    publish("alsCalibration", blob({VD6286Entry{}.bytes()}));
    EXPECT_FALSE(process({.pushCalibration = true, .processDatabase = true}));
    EXPECT_EQ(VPServiceReceivedCount(service_, CFSTR("ALSCalibrationData")), 2u) << "the record was pushed";
    EXPECT_EQ(unit().algoVersion.load(), 2);
    EXPECT_EQ(parts(*plugin_).databases().snapshot().db, nullptr);
}

// The factor scales the tail's largest magnitude to 32767; a silent tail
// gives 1 and the most negative sample must not overflow its magnitude.
TEST_F(Database, InfraredFactorAtTheTailExtremes)
{
    const std::pair<SpectrumFn, const char*> cases[] = {
        {[](unsigned s, unsigned c) { return int16_t(s < 205 ? 100 * (c + 1) : 0); },
         "| NIR max: 0 | NIR factor: 1.000000\n "},
        {[](unsigned s, unsigned c) { return int16_t(s == 300 && c == 2 ? -32768 : 100 * (c + 1)); },
         "| NIR max: 32768 | NIR factor: 0.999969\n "},
    };
    // The only entry declares size 0; its coefficients lie inside the blob all the same.
    publish("alsAuxCalibration", blob({auxEntry(1, {1000000, 1000000, 1000000, 1000000})}).u16(8 + 4, 0));
    for (const auto& [spectrum, line] : cases) {
        SCOPED_TRACE(line);
        vt::LogCapture log;
        GenericEntry entry;
        entry.spectrum = spectrum;
        publish("alsCalibration", blob({entry.bytes()}));
        std::filesystem::remove_all(roots_.cacheDir());
        EXPECT_TRUE(process({.processDatabase = true}));
        EXPECT_TRUE(anyLineContaining(log, line));
    }
}

// Without an entry for the orientation, or with a hostile one, the spectra
// stay uncompensated.
TEST_F(Database, AuxiliaryBlobsThatCompensateNothing)
{
    publish("alsCalibration", blob({GenericEntry{}.bytes()}));
    const int32_t k[4] = {2000000, 2000000, 2000000, 2000000};
    Bytes shortEntry = blob({auxEntry(1, k, 16)});
    shortEntry.resize(8 + 16);
    const std::vector<std::tuple<Bytes, os_log_type_t, std::string>> cases = {
        {blob({auxEntry(2, k)}), OS_LOG_TYPE_INFO, "ALS auxiliary calibration found \n"}, // no entry for orientation 1
        {shortEntry, OS_LOG_TYPE_ERROR,
         "alsAuxCalibration entry has 16 bytes to the end of the data; its coefficients need 56.\n"},
        {Bytes(5), OS_LOG_TYPE_ERROR, "alsAuxCalibration of 5 bytes is shorter than its header.\n"},
    };
    for (const auto& [aux, type, line] : cases) {
        SCOPED_TRACE(line);
        vt::LogCapture log;
        std::filesystem::remove_all(roots_.cacheDir());
        publish("alsAuxCalibration", aux);
        EXPECT_TRUE(process({.processDatabase = true}));
        EXPECT_TRUE(log.contains(type, line));
        EXPECT_FALSE(anyLineContaining(log, "IR compensation coeffs"));
        expectDatabase(parts(*plugin_).databases().snapshot().db, kGenericResponses);
    }
}

TEST_F(Database, VD6286SpectrumChecks)
{
    unit().numberOfChannels = 5;
    unit().dbChannelCount = 5;
    vt::LogCapture log;
    VD6286Entry entry;
    entry.nSamples = 402;
    publish("alsCalibration", blob({entry.bytes()}));
    EXPECT_FALSE(process({.processDatabase = true}));
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR, "Calibration spectrum of 402 samples and 5 channels does not fit the "
                                                "entry (at most 401 samples, 2006 values).\n"));

    unit().colorAlgoOverride = 5;
    publish("alsCalibration", blob({VD6286Entry{}.bytes()}));
    EXPECT_TRUE(process({.processDatabase = true}));
    EXPECT_EQ(unit().algoVersion.load(), 5);
    EXPECT_EQ(VPServiceReceivedCount(service_, CFSTR("ALSCalibrationData")), 0u);
}

TEST_F(Database, QueuedWriteOutlivesTheHostsRelease)
{
    vt::LogCapture log;
    publish("alsCalibration", blob({GenericEntry{}.bytes()}));
    const CFUUIDRef factory = parts(*plugin_).factoryID();
    {
        // Holding the calibration lock keeps the queued task waiting.
        const auto guard = cal().lock();
        EXPECT_TRUE(process({.asyncCreate = true, .pushCalibration = true, .processDatabase = true}));
        EXPECT_EQ(parts(*plugin_).refCount(), 2u); // the task holds the instance
        plugin_.release();                         // the host lets go
    }
    VPDispatchDrain();
    EXPECT_TRUE(log.contains("Small DB has been created\n"));
    EXPECT_TRUE(std::filesystem::exists(cacheFile()));
    EXPECT_EQ(VPPlugInInstanceCount(factory), 0); // and the task's release freed it
}

TEST_F(Database, QueuedWriteOfAReplacedDatabaseIsSkipped)
{
    vt::LogCapture log;
    publish("alsCalibration", blob({GenericEntry{}.bytes()}));
    std::optional<Calibration::Guard> lock;
    lock.emplace(cal());
    EXPECT_TRUE(process({.asyncCreate = true, .processDatabase = true})); // its task waits for the lock
    const auto first = parts(*plugin_).databases().snapshot().db;

    // A rebuild publishes a newer database whose own cache write fails.
    blockCacheFolder();
    EXPECT_TRUE(process({.processDatabase = true}));
    const auto second = parts(*plugin_).databases().snapshot().db;
    EXPECT_NE(first, second);
    unblockCacheFolder();
    lock.reset();
    VPDispatchDrain();

    // The older task neither wrote its arrays over the cache nor switched colour on.
    EXPECT_TRUE(
        log.contains(OS_LOG_TYPE_INFO, "A newer database has been published; this one's cache is not written.\n"));
    EXPECT_FALSE(std::filesystem::exists(cacheFile()));
    EXPECT_FALSE(parts(*plugin_).databases().isReady());
    EXPECT_EQ(parts(*plugin_).databases().snapshot().db, second);
}

TEST_F(Database, RebuildsNeverExposeAPartialDatabase)
{
    publish("alsCalibration", blob({GenericEntry{}.bytes()}));
    blockCacheFolder(); // every call builds
    ASSERT_TRUE(process({.processDatabase = true}));
    const auto kept = parts(*plugin_).databases().snapshot().db;

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, seen{0}, seenRebuilt{0};
    std::thread reader([&] {
        while (!stop) {
            const auto snapshot = parts(*plugin_).databases().snapshot();
            const uint32_t n = snapshot.db->dbSampleCount;
            for (uint32_t i = 0; i < n; ++i)
                if (snapshot.db->dbChannelResponses[3 * n + i] < 119.0f || snapshot.db->dbXYZ[2 * n + i] < 1.0f)
                    ++bad;
            ++seen;
            seenRebuilt += snapshot.db != kept;
        }
    });
    // The reader is reading before the first rebuild starts, and has read a
    // rebuilt database before it stops (however loaded the machine is).
    while (seen.load() == 0)
        std::this_thread::yield();
    for (int rebuild = 0; rebuild < 5; ++rebuild)
        EXPECT_TRUE(process({.processDatabase = true}));
    const bool replaced = parts(*plugin_).databases().snapshot().db != kept;
    EXPECT_TRUE(replaced);
    while (replaced && seenRebuilt.load() == 0)
        std::this_thread::yield();
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    expectDatabase(kept, kGenericResponses); // an older snapshot stays whole
}

} // namespace
