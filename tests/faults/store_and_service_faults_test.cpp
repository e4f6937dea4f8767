// A factory store that fails or holds nothing usable, and a driver that
// refuses what the plug-in sets: bring-up ends in the default calibration with
// colour off, and the cache written earlier is never touched. (A store that
// stays empty is retried at the calibration level, QVTStore_test; a refused
// registry record in tests/sysconfig, calibration_test.)
#include "faults/FaultFixture.h"

using faults::Source;

namespace {

constexpr int kDefaultRecordSource = 3; // calibration source (byte 1) of the built-in default record

using StoreAndServiceFaults = faults::FaultTest;

TEST_F(StoreAndServiceFaults, StoreOrDriverFaultsAtBringUpEndInTheDefaultCalibration)
{
    struct Case {
        const char* fault;
        std::function<void()> inject;
        std::vector<std::pair<std::string, size_t>> lines; // line starts and how often each is logged
        bool refused = false;
    };
    const Case cases[] = {
        {"store errors",
         [] { VPQVTSetFailure("XwCA", 5), VPQVTSetFailure("XwCl", 5); },
         {{"QVTDataCopy for key XwCA failed with error", 1},
          {"QVTDataCopy for key XwCl failed with error", 1},
          {"Failed to load QVT calibration.\n", 1}}},
        {"empty record",
         [this] { unit::writeFile(storeRecord(), {}); },
         {{"Failed to parse ALS calibration data.", 1}}},
        // The factory record is refused, then the default one: each refusal is logged and no database is built.
        {"driver refuses",
         [this] {
             VPServiceRefuseProperty(service_, CFSTR("ALSCalibrationData"), true);
             VPServiceRefuseProperty(service_, CFSTR("crgb"), true);
         },
         {{"Failed to set ALS calibration data.", 2}, {"Parsed big DB\n", 0}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        unit::writeFile(storeRecord(), unit::xwclRecord());
        open(Source::Factory); // a first lifetime leaves a good cache behind
        releasePlugIn();
        const auto cache = cacheBytes();
        ASSERT_FALSE(cache.empty());
        log_.clear();

        c.inject();
        open(Source::Factory);
        for (const auto& expected : c.lines)
            EXPECT_EQ(std::count_if(log_.lines().begin(), log_.lines().end(),
                                    [&](const VPLogLine& l) { return l.message.rfind(expected.first, 0) == 0; }),
                      expected.second)
                << expected.first;
        EXPECT_EQ(log_.count("Switching off color adaptation support.\n"), 1u);
        if (!c.refused) {
            const CFOwned<CFTypeRef> crgb(VPServiceCopyReceivedProperty(service_, CFSTR("crgb")));
            const auto record = vt::takeBytes(
                static_cast<CFDataRef>(VPServiceCopyReceivedProperty(service_, CFSTR("ALSCalibrationData"))));
            int fallback = -1;
            EXPECT_TRUE(crgb && CFNumberGetValue(static_cast<CFNumberRef>(crgb.get()), kCFNumberIntType, &fallback));
            EXPECT_EQ(fallback, 0);
            EXPECT_TRUE(record.size() > 1 && record[1] == kDefaultRecordSource);
        }
        EXPECT_FALSE(colour());
        EXPECT_TRUE(cacheBytes() == cache) << "the cache file changed";
        VPQVTSetFailure("XwCA", 0);
        VPQVTSetFailure("XwCl", 0);
        VPServiceRefuseProperty(service_, CFSTR("ALSCalibrationData"), false);
        VPServiceRefuseProperty(service_, CFSTR("crgb"), false);
    }
}

} // namespace
