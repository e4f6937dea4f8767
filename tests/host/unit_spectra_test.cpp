// A unit's channel spectra as its calibration stores them, found where the
// plug-in looks and decoded by the codec, where the sample units do not go
// (what they give is pinned by the transcripts; the plug-in's own column
// folding is checked in tests/calibration, SpectrumExtraction_test).
#include "common/TestSupport.h"
#include "host/inputs/UnitSpectra.h"
#include "host/recordcodec/RecordCodec.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

host::DeviceDescription unit(const std::string& name)
{
    return host::loadDeviceDescription(fs::path(vt::sourceDir()) / "data" / "devices" / name / "device.json");
}

// XwCl chip types 1 and 2 fold stored channel 0 into the last column (twice
// the last stored channel, or that plus stored channel 0), as the plug-in does.
TEST(UnitSpectra, XwClChipTypesMapTheColumnsAsThePlugInFoldsThem)
{
    for (const char* name : {"xwcl-62", "xwcl-14"}) {
        const host::DeviceDescription original = unit(name);
        const std::string storeClass = std::string(name) == "xwcl-62" ? "XwCA" : "XwCl";
        std::ifstream in(*original.factoryStore / (storeClass + ".json"));
        recordcodec::Json record = recordcodec::Json::parse(in);
        const host::UnitSpectra plain = host::loadUnitSpectra(original);
        const size_t n = plain.channelCount();
        const size_t skip = n == 6 ? 1 : 0; // the 6-channel record keeps channel 0 out of the fit
        // Stored channel k of the record at one sample (chip type 0 maps nothing,
        // so plain's channel k is stored channel k).
        const size_t probe = size_t(spectra::sampleAtOrBelow(550));
        auto stored = [&](size_t k) {
            return record["fields"]["entries"][0]["channels"][k]["spectrum"][probe].get<double>();
        };
        EXPECT_EQ(plain.channels[n - 1][probe], stored(n - 1));
        for (int chipType : {1, 2}) {
            SCOPED_TRACE(std::string(name) + " chip type " + std::to_string(chipType));
            record["fields"]["header"]["chipType"] = chipType;
            const auto bytes = recordcodec::encode(record);
            ASSERT_TRUE(bytes) << bytes.error;
            vt::TempDir store;
            std::ofstream(store.path() / storeClass, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.value->data()), std::streamsize(bytes.value->size()));
            host::DeviceDescription changed = original;
            changed.factoryStore = store.path();

            const host::UnitSpectra mapped = host::loadUnitSpectra(changed);
            ASSERT_EQ(mapped.channelCount(), n);
            for (size_t c = 0; c < skip; ++c)
                EXPECT_EQ(mapped.channels[c][probe], stored(c));
            for (size_t c = skip; c + 1 < n; ++c)
                EXPECT_EQ(mapped.channels[c][probe], stored(c + 1 - skip)) << c;
            EXPECT_EQ(mapped.channels[n - 1][probe], chipType == 1 ? 2 * stored(5) : stored(5) + stored(0));
        }
    }
}

TEST(UnitSpectra, UnitsWithoutStoredSpectraSayWhy)
{
    auto expectWhy = [](const host::DeviceDescription& d, const std::string& why) {
        try {
            host::loadUnitSpectra(d);
            ADD_FAILURE() << "loaded; expected an error naming " << why;
        } catch (const host::UnitSpectraError& e) {
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
    };
    // (A unit with no calibration at all, basic-rgbc, is in the transcripts.)
    host::DeviceDescription forced = unit("xwca-t2");
    forced.bootArgs = "debug=1 als_default_calibration=1";
    expectWhy(forced, "boot arguments");

    vt::TempDir dir;
    host::DeviceDescription empty = unit("xwca-t2");
    empty.factoryStore = dir.path();
    expectWhy(empty, "holds no record of class XwCA or XwCl");
    // A record of a size no layout has names the file.
    std::ofstream(dir.path() / "XwCA") << "far too short";
    expectWhy(empty, (dir.path() / "XwCA").string());

    // Registry calibration asked for, but the entry for the orientation is missing.
    host::DeviceDescription turned = unit("sysconfig-r1");
    for (auto& entry : turned.registry)
        if (entry.properties.contains("IOHIDOrientationType"))
            entry.properties["IOHIDOrientationType"] = {{"data", "07 00 00 00"}};
    expectWhy(turned, "no entry for orientation 7");
}

} // namespace
