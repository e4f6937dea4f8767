// The vantish command as a user runs it (a subprocess): what only a
// subprocess shows, that is exit statuses, error lines naming what and where,
// argument parsing and the files it leaves. The numbers behind its output are
// checked in-process (evaluation_test) and, for the sample units, pinned by the
// transcripts (scripts/transcripts.sh).
#include "ReportXml.h"
#include "VantishCommand.h"
#include "spectra/Colorimetry.h"
#include "spectra/TestLights.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

namespace {

using namespace vt::command;

TEST_F(VantishCommand, DemoRunsWithOrWithoutItsNameAndWritesAWellFormedReport)
{
    const Outcome o = run(""), named = run("demo");
    ASSERT_EQ(o.status + named.status, 0) << o.err << named.err;
    EXPECT_EQ(o.out, named.out);
    const auto plugIn = rowNumbers(o.out, "plug-in"), matrix = rowNumbers(o.out, "global matrix");
    ASSERT_TRUE(plugIn.size() == 3 && matrix.size() == 3) << o.out;
    EXPECT_LT(plugIn[0], matrix[0]) << o.out; // medians
    EXPECT_NE(o.out.find(path("vantish-report.html").string()), std::string::npos) << o.out;
    const vt::ReportXml report(slurp(path("vantish-report.html")));
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report.count("//h:table[@id='lights']/h:tr"), 2 + int(spectra::testLights().size()));
}

// synth's CSV piped into run: one estimate a sample, near the light (the
// estimates themselves are pinned by the transcripts' eval), each sample with
// its own counting noise; under a client's channel override the reach
// (1 - cos θ) is that of the channels the fit saw, not the driver's.
TEST_F(VantishCommand, SynthIntoRunReturnsTheLight)
{
    const std::string light = "test-mix-d55-ledr2700-35";
    const Outcome synth =
        run("synth " + device("xwcl-14") + " --source " + light + " --count 4 --lux 250 --counting-noise");
    ASSERT_EQ(synth.status, 0) << synth.err;
    file("samples.csv", synth.out + "!set RGBCOverride=[1000,1000,1000,1000,1000]\n1,2,3,4,5,250,5\n");
    const Outcome ran = run("run " + device("xwcl-14") + " --events samples.csv --format jsonl");
    ASSERT_EQ(ran.status, 0) << ran.err;
    const spectra::Uv truth =
        spectra::uvPrime(spectra::chromaticity(spectra::tristimulus(spectra::findTestLight(light)->spectrum)));
    std::istringstream lines(ran.out);
    std::set<double> estimates;
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json j = nlohmann::json::parse(line);
        if (j.at("index") == "4") {
            EXPECT_GT(j.at("one_minus_cos").get<double>(), 0.05) << line;
            continue;
        }
        EXPECT_LT(spectra::deltaUvPrime({j.at("u_prime"), j.at("v_prime")}, truth), 0.01) << line;
        EXPECT_LT(j.at("one_minus_cos").get<double>(), 0.01) << line;
        estimates.insert(j.at("u_prime").get<double>());
    }
    EXPECT_EQ(estimates.size(), 4u) << ran.out;
}

// Bad input is named with file and line; the command fails (1) only when
// nothing could be done, and stops (2) on a bad device, light list or output
// before it starts. One case for each of these ways.
TEST_F(VantishCommand, BadInputIsNamedAndOnlyNothingDoneFails)
{
    file("events.csv", "c0,c1,c2,c3,c4,lux\n900,2000,1500,4000,10,100\n900,abc,1500,4000,10,100\n"
                       "900,2000,1500,4000,10,100\n");
    file("bad.csv", "c0,c1,lux\nx,1,2\n");
    // A key that is not UTF-8 has no property key (the command released a null key).
    file("utf8.csv", "lux,c0,c1,c2,c3\n100,10,20,30,40\n!set \xFF=1\n120,10,20,30,40\n");
    fs::create_directory(path("lights"));
    file("lights/word.csv", "380,0.5\n450,bright\n780,0.7\n");
    file("blocked", "a file where a folder should be");
    struct Case {
        std::string args;
        int status;
        std::string err; // the whole error output
        int outLines = -1;
    };
    const std::string xwca = device("xwca-t2");
    const Case cases[] = {
        {"run nowhere.json --events - < /dev/null", 2, "vantish: nowhere.json: cannot open the device description\n"},
        {"run " + xwca + " --events events.csv", 0, "vantish: events.csv:3: field 'c1': 'abc' is not a number\n",
         1 + 2},
        {"run " + device("basic-rgbc") + " --events utf8.csv", 0,
         "vantish: utf8.csv:3: field '\xFF': the key is not UTF-8 text\n", 1 + 2},
        {"run " + xwca + " --events bad.csv", 1, "vantish: bad.csv:2: field 'c0': 'x' is not a number\n"},
        {"eval " + xwca + " --spectra lights/word.csv", 2,
         "vantish eval: lights/word.csv:2: 'bright' is not a number\nvantish eval: no light to evaluate\n"},
        {"eval " + xwca + " --report blocked/report.html", 2,
         "vantish eval: blocked/report.html: cannot write the report\n", 0},
        {"eval " + xwca + " --repeat 3", 2,
         "vantish eval: --repeat 3 without noise (--noise above 0 or --counting-noise) would read every light alike 3 "
         "times; add noise or leave --repeat out\n",
         0},
        {"eval " + xwca + " --lux inf", 2,
         "--lux: 'inf' is not a finite number\nRun with --help or --help-all for more information.\n", 0},
        {"synth " + xwca + " --lux 0", 2,
         "--lux: must be above 0, not 0\nRun with --help or --help-all for more information.\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = run(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.err, c.err);
        EXPECT_TRUE(c.outLines < 0 || lineCount(o.out) == c.outLines) << o.out;
    }
}

TEST_F(VantishCommand, HoldOutRunsOnAReducedFileWithoutTouchingTheState)
{
    const Outcome o = run("eval " + device("xwca-t2") + " --hold-out metal-halide --format json --report held.html");
    ASSERT_EQ(o.status, 0) << o.err;
    const vt::ReportXml report(slurp(path("held.html")));
    EXPECT_EQ(report.count("//h:table[@id='families']/h:tr[h:td='metal-halide']"), 1);
    const nlohmann::json j = nlohmann::json::parse(o.out);
    ASSERT_EQ(j.at("hold_out").size(), 1u);
    const size_t all = j.at("reference").at("sources"), held = j.at("hold_out")[0].at("sources");
    EXPECT_EQ(held, 10u); // two burners at five colour temperatures
    EXPECT_EQ(j.at("hold_out")[0].at("reference_sources").get<size_t>(), all - held);
    for (const nlohmann::json& r : j.at("results"))
        EXPECT_EQ(r.at("light").get<std::string>().rfind("mh-", 0), 0u);
    EXPECT_FALSE(fs::exists(path("state") / "Library")) << "the held-out caches went to the user's state folder";
    EXPECT_EQ(run("eval " + device("xwca-t2") + " --hold-out no-such-family").status, 2);
    // One source at a time: the rest of the family stays, so the fit comes nearer than with the family gone.
    const Outcome each = run("eval " + device("xwca-t2") + " --hold-out metal-halide --each-source --format json");
    ASSERT_EQ(each.status, 0) << each.err;
    const nlohmann::json e = nlohmann::json::parse(each.out);
    EXPECT_EQ(e.at("results").size(), held);
    EXPECT_EQ(e.at("hold_out")[0].at("reference_sources").get<size_t>(), all - 1);
    EXPECT_LT(e.at("summary").at("plug_in").at("median"), j.at("summary").at("plug_in").at("median"));
    // With noise, every run draws its own: the first channel's relative noise differs from light to light.
    const Outcome noisy =
        run("eval " + device("xwca-t2") + " --hold-out metal-halide --each-source --noise 0.05 --format json");
    ASSERT_EQ(noisy.status, 0) << noisy.err;
    const nlohmann::json n = nlohmann::json::parse(noisy.out);
    std::set<double> factors;
    for (size_t i = 0; i < held; ++i)
        factors.insert(std::round(1e9 * n.at("results")[i].at("channels")[0].get<double>() /
                                  e.at("results")[i].at("channels")[0].get<double>())); // rounding aside
    EXPECT_EQ(factors.size(), held);
}

TEST_F(VantishCommand, OneHelpTreeDocumentsEverySubcommandAsDocsUsageShowsIt)
{
    const Outcome o = run("--help-all");
    EXPECT_EQ(o.status, 0);
    for (const char* sub : {"\nopen\n", "\nrun\n", "\nsynth\n", "\neval\n", "\ndemo\n", "\nlightdb\n", "\n    info "})
        EXPECT_NE(o.out.find(sub), std::string::npos) << sub << "\n" << o.out;
    // docs/usage.md shows this help (scripts/usage_help.sh record writes it there).
    const std::string usage = slurp(fs::path(vt::sourceDir()) / "docs" / "usage.md");
    const std::string begin = "<!-- begin vantish --help-all -->\n```text\n",
                      end = "```\n<!-- end vantish --help-all -->";
    const size_t from = usage.find(begin), to = usage.find(end);
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << "docs/usage.md has no help block";
    const Outcome documented = run("--help-all", "VANTISH_BUNDLE=build/Vantish.plugin XDG_STATE_HOME='~/.local/state'");
    EXPECT_EQ(usage.substr(from + begin.size(), to - from - begin.size()), documented.out)
        << "docs/usage.md differs from vantish --help-all: run scripts/usage_help.sh record";
}

} // namespace
