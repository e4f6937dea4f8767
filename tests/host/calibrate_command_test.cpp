// vantish calibrate as a station runs it: readings it cannot use refused in
// one line with nothing written, and a record it writes that the plug-in
// brings the unit up with, differing from the unit's own only in the spectra
// and the lux coefficients. The fit itself is checked in calibrate_fit_test.
#include "ReportXml.h"
#include "VantishCommand.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace {

using namespace vt::command;

// A spectrum file: `shape` tabulated every 5 nm from `firstNm` to `lastNm`.
template <typename Shape>
std::string spectrumCsv(Shape shape, double firstNm = 300, double lastNm = 1100)
{
    std::string out = "nm,value\n";
    char line[64];
    for (double nm = firstNm; nm <= lastNm + 1e-9; nm += 5) {
        std::snprintf(line, sizeof line, "%g,%.6g\n", nm, shape(nm));
        out += line;
    }
    return out;
}

double planck(double nm, double kelvin)
{
    const double m = nm * 1e-9;
    return 1e-14 / (std::pow(m, 5) * (std::exp(1.4388e-2 / (m * kelvin)) - 1));
}

double band(double nm, double peak, double width) { return std::exp(-0.5 * std::pow((nm - peak) / width, 2)); }

class CalibrateCommand : public VantishCommand {
protected:
    void SetUp() override
    {
        // A copy of the five-channel sample unit, so its record can be replaced.
        fs::copy(fs::path(vt::sourceDir()) / "data" / "devices" / "xwca-t2", path("unit"), fs::copy_options::recursive);
        fs::create_directory(path("lights"));
        file("lights/a.csv", spectrumCsv([](double nm) { return planck(nm, 2856); }));
        file("lights/d.csv", spectrumCsv([](double nm) { return planck(nm, 6500); }));
        file("lights/led.csv", spectrumCsv([](double nm) { return band(nm, 450, 10) + 0.8 * band(nm, 570, 60); }));
        file("lights/tri.csv", spectrumCsv([](double nm) {
                 return 0.02 + band(nm, 436, 4) + 1.5 * band(nm, 546, 4) + 1.2 * band(nm, 611, 5);
             }));
        file("lights/warm.csv", spectrumCsv([](double nm) { return 0.6 * band(nm, 450, 12) + band(nm, 600, 55); }));
        // Tabulated to 380–780 nm: the near-infrared channel's response is mostly beyond it.
        file("lights/visible.csv", spectrumCsv([](double nm) { return planck(nm, 2856); }, 380, 780));
    }
    std::string unit() const { return quoted(path("unit/device.json").string()); }
    // The unit's readings under a light, as the sensor would report them.
    void synthesise(const std::string& light, const std::string& readings)
    {
        const Outcome o = run("synth " + unit() + " --spectrum lights/" + light +
                              " --lux 300 --count 5 --counting-noise --seed " + std::to_string(++seed_));
        ASSERT_EQ(o.status, 0) << o.err;
        file(readings, o.out);
    }

private:
    int seed_ = 0;
};

// Each refusal is one line naming what is wrong, exit status 2, and no record.
TEST_F(CalibrateCommand, ReadingsItCannotUseAreRefusedInOneLineWithNothingWritten)
{
    const std::string counts = "[[1000, 2000, 3000, 4000, 5000]]";
    auto light = [&](const std::string& spectrum, const std::string& readings = "", const std::string& name = "") {
        return "{" + (name.empty() ? "" : "\"name\": \"" + name + "\", ") + "\"spectrum\": \"lights/" + spectrum +
               "\", \"lux\": 300, \"readings\": " + (readings.empty() ? counts : readings) + "}";
    };
    auto lights = [&](std::initializer_list<std::string> list) {
        std::string out;
        for (const std::string& l : list)
            out += (out.empty() ? "" : ", ") + l;
        return "{\"lights\": [" + out + "]}";
    };
    const std::string three = light("a.csv") + ", " + light("d.csv") + ", " + light("led.csv");
    file("four.csv", "c0,c1,c2,c3\n1000,2000,3000,4000\n");
    // The unit's description stating a smaller full scale.
    nlohmann::json description = nlohmann::json::parse(slurp(path("unit/device.json")));
    description["service"]["properties"]["ChannelFullScale"] = 4095;
    file("unit/small-scale.json", description.dump());
    struct Case {
        std::string what, readings, device, err;
    };
    const Case cases[] = {
        {"one light", lights({light("a.csv")}), "",
         "the readings name 1 light(s); the calibration needs at least two different lights"},
        {"fewer values than parameters", lights({light("a.csv"), light("d.csv")}), "",
         "the readings give 10 values (2 lights x 5 channels), fewer than the 14 parameters of the correction: add "
         "lights"},
        {"a reading of four channels", lights({three, light("tri.csv", "[[1, 2, 3, 4]]")}), "",
         "readings.json: lights[3].readings[0]: a reading of 4 channels; the unit reports 5"},
        {"a readings file of four channels", lights({three, light("tri.csv", "\"four.csv\"")}), "",
         "four.csv:2: a reading of 4 channels; the unit reports 5"},
        {"a spectrum that misses the near infrared", lights({three, light("visible.csv")}), "",
         "lights/visible.csv: the spectrum covers 380-780 nm and misses"},
        {"a saturated reading", lights({three, light("tri.csv", "[[1000, 2000, 65535, 4000, 5000]]")}), "",
         "readings.json: lights[3]: reading 1 saturates channel c2 (65535 counts, full scale 65535): lower the light "
         "or the gain"},
        {"full scale from the description", lights({three, light("tri.csv")}), "unit/small-scale.json",
         "readings.json: lights[0]: reading 1 saturates channel c4 (5000 counts, full scale 4095)"},
        {"one light with two spectra", lights({three, light("tri.csv", "", "A"), light("warm.csv", "", "A")}), "",
         "light 'A' appears twice with different spectra or levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        file("readings.json", c.readings);
        const std::string device = c.device.empty() ? unit() : quoted(path(c.device).string());
        const Outcome o = run("calibrate " + device + " --readings readings.json --out new.bin");
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(lineCount(o.err), 1) << o.err;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
        EXPECT_EQ(o.err.rfind("vantish calibrate: ", 0), 0u) << o.err;
        EXPECT_FALSE(fs::exists(path("new.bin")));
    }
}

// The record written in place of the unit's own brings the unit up with its
// colour; decoded, it differs from the old one only in the spectra and the
// lux coefficients. A spectrum that misses a little of a channel's response
// is a warning, not a refusal. The report is well-formed and complete.
TEST_F(CalibrateCommand, TheRecordWrittenBringsTheUnitUpAndChangesOnlySpectraAndLux)
{
    file("lights/d-short.csv", spectrumCsv([](double nm) { return planck(nm, 6500); }, 300, 1080));
    std::string lights;
    for (const char* name : {"a", "d-short", "led", "tri", "warm"}) {
        synthesise(std::string(name) + ".csv", std::string(name) + "-readings.csv");
        // synth scales each light's counts so that the record's lux formula reads 300 lux: only
        // the first light's level is given, the others count as lights of unknown level.
        lights += std::string(lights.empty() ? "" : ", ") + "{\"spectrum\": \"lights/" + name + ".csv\", " +
                  (lights.empty() ? "\"lux\": 300, " : "") + "\"readings\": \"" + name + "-readings.csv\"}";
    }
    file("readings.json", "{\"lights\": [" + lights + "]}");
    fs::copy_file(path("unit/store/XwCA"), path("old.bin"));

    // A report that cannot be written leaves the record as it was.
    file("blocked", "a file where a folder should be");
    const Outcome blocked =
        run("calibrate " + unit() + " --readings readings.json --out unit/store/XwCA --report blocked/report.html");
    EXPECT_EQ(blocked.status, 2);
    EXPECT_NE(blocked.err.find("blocked/report.html: cannot write"), std::string::npos) << blocked.err;
    EXPECT_EQ(slurp(path("unit/store/XwCA")), slurp(path("old.bin")));

    const Outcome c =
        run("calibrate " + unit() + " --readings readings.json --out unit/store/XwCA --report report.html");
    ASSERT_EQ(c.status, 0) << c.err;
    const vt::ReportXml report(slurp(path("report.html")));
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report.count("//svg:polyline"), 2 * 5); // prior and corrected per channel
    EXPECT_EQ(report.count("//h:table[@id='lights']/h:tr"), 1 + 5);
    EXPECT_EQ(report.count("//h:table[@id='parameters']/h:tr"), 1 + 14);
    EXPECT_NE(c.err.find("warning: d-short: the spectrum covers 300–1080 nm"), std::string::npos) << c.err;
    EXPECT_NE(c.out.find("note: "), std::string::npos) << c.out; // the per-chip database cache
    const Outcome open = run("open " + unit());
    ASSERT_EQ(open.status, 0) << open.err;
    EXPECT_NE(open.out.find("\ncolour  on: the per-chip database is ready"), std::string::npos) << open.out;

    const Outcome before = run("calib decode old.bin"), after = run("calib decode unit/store/XwCA");
    ASSERT_EQ(before.status + after.status, 0) << before.err << after.err;
    nlohmann::json old = nlohmann::json::parse(before.out), calibrated = nlohmann::json::parse(after.out);
    auto& o = old["fields"];
    auto& n = calibrated["fields"];
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_NE(o["spectra"][k]["samples"], n["spectra"][k]["samples"]) << k;
        EXPECT_NE(o["channels"][k]["luxCoeff"], n["channels"][k]["luxCoeff"]) << k;
        o["spectra"][k].erase("samples");
        n["spectra"][k].erase("samples");
        o["channels"][k].erase("luxCoeff");
        n["channels"][k].erase("luxCoeff");
    }
    EXPECT_EQ(old, calibrated);
}

} // namespace
