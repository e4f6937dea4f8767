// Loading the plug-in bundle through its registration, as the event system does.
#include "common/TestSupport.h"
#include "host/emulator/Bundle.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(Bundle, RejectsBrokenRegistrations)
{
    // The factory entry shared by the cases that get past parsing, so those cases differ only in
    // their types or their executable.
    const std::string factory =
        R"("CFPlugInFactories": {"D1148FE3-60F3-4B3B-8505-E28C1E66EBC8": "VantishPlugInFactory"})";
    // Each pair is the reason shown on failure and the Info.json text; an empty text means no file
    // is written. The last case lists the factory UUID in lower case against the upper-case key,
    // and its label names the absent executable.
    const std::pair<const char*, std::string> registrations[] = {
        {"no Info.json", ""},
        {"not JSON", "{ not json"},
        {"service-filter", R"({"CFBundleExecutable": "Vantish.so", )" + factory +
                               R"(, "CFPlugInTypes": {"00000000-0000-0000-C000-000000000046": )"
                               R"(["D1148FE3-60F3-4B3B-8505-E28C1E66EBC8"]}})"},
        // Keys that cannot be UUIDs at all (not ASCII) are passed over like any other.
        {"service-filter",
         R"({"CFBundleExecutable": "Vantish.so", "CFPlugInFactories": {"\u00e9": "VantishPlugInFactory"},
            "CFPlugInTypes": {"\u00e9": ["D1148FE3-60F3-4B3B-8505-E28C1E66EBC8"],
                              "6B0340D3-5798-4064-AA17-9204C7B06FFD": ["\u00e9"]}})"},
        {"missing.so", R"({"CFBundleExecutable": "missing.so", )" + factory +
                           R"(, "CFPlugInTypes": {"6B0340D3-5798-4064-AA17-9204C7B06FFD": )"
                           R"(["d1148fe3-60f3-4b3b-8505-e28c1e66ebc8"]}})"},
    };
    for (const auto& [why, info] : registrations) {
        // A fresh folder for each case, so no Info.json from an earlier case is seen.
        vt::TempDir dir;
        if (!info.empty())
            std::ofstream(dir.path() / "Info.json") << info;
        // Constructing the bundle must throw std::runtime_error; no exception, or any other type,
        // fails the case with `why` in the message.
        EXPECT_THROW(host::Bundle(dir.str()), std::runtime_error) << why;
    }
}

} // namespace
