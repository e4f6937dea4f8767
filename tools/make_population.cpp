// Writes the population of sensor designs of data/population: for each design
// a unit (its device description and its calibration record, written through
// the record codec as make_sample_units writes the sample units) and the
// manifest population.json (every design's drawn parameters and its half), or
// checks the stored files.
//
//   make_population DATADIR          write DATADIR/population/...
//   make_population --check DATADIR  exit 1 when a stored file differs or a
//                                    design folder is there that this program
//                                    does not write
//
// A design is one of six kinds of sensor built from the channel shapes of the
// model sensors (tools/SensorShapes.h), each channel changed within stated
// ranges, behind one of three covers, as one unit of it (a gain per channel
// from the shared perturbed-sensor generator):
//
//   kind      channels                                   from
//   rgb       R, G, B                                    RGBC4's dye filters
//   rgbc      R, G, B, C                                 RGBC4
//   rgbc-ir   R, G, B, C, IR                             RGBC4 and C5's near-infrared channel
//   xyz       X, Y, Z                                    C5's colour-matching filters
//   xyz-ir    X, Y, Z, IR                                C5
//   six       C, V, B, G, O, R (the fit uses the last 5) C6
//
// Per design (each from its own generator, seeded kDesignSeed + design number):
//   - each passband's peak moved by a uniform draw in ±kShiftNm (one draw per
//     channel) and its half widths scaled by a factor uniform in
//     kWidthLow–kWidthHigh (one per channel);
//   - the filters' near-infrared leak replaced by one of the design's level:
//     L uniform in 0–kLeakMax (0–50 % of the channel's peak transmission),
//     each channel 0.75–1 of L, onset uniform in 700–800 nm, logistic width
//     15–30 nm; channels that only see the near infrared (IR) and the clear
//     channel of six are left as they are;
//   - one cover over all channels, the kinds taking the three in turn: clear
//     glass (0.92 everywhere), dark ink (visible transmission uniform in
//     5–30 %, near infrared 70–90 %, the step at 690–740 nm), or a diffuser
//     (0.5–0.8, losing up to a fifth below 460 nm);
//   - the unit: a gain per channel uniform in ±5 % (perturbed::draw, seeded
//     kUnitSeed + design number).
// The halves: every design draws a key from one generator seeded kSplitSeed,
// in design order; within each kind the two designs of the lowest keys are the
// tuning half, the other two the validation half. The seeds are fixed: a
// design is never changed once the population is split.

#include "spectra/Grid.h"
#include "spectra/SensorModel.h"
#include "tools/SensorShapes.h"
#include "tools/ToolArguments.h"
#include "tools/UnitRecords.h"
#include "tools/perturbed/PerturbedSensor.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace unitrecords;
using namespace sensorshapes;
using Ordered = nlohmann::ordered_json;

constexpr uint64_t kDesignSeed = 20261208;
constexpr uint64_t kUnitSeed = 30261208;
constexpr uint64_t kSplitSeed = 40261208;
constexpr int kDesignsPerKind = 4;

constexpr double kShiftNm = 12.0;
constexpr double kWidthLow = 0.8, kWidthHigh = 1.25;
constexpr double kLeakMax = 0.5;
constexpr double kUnitGainSpread = 0.05;

struct ChannelSource {
    const char* sensorFile; // the model sensor the channel's shape comes from
    const char* channel;
};

struct Kind {
    const char* tag;
    const char* description;
    const char* siliconOf; // the model sensor whose silicon the kind shares
    std::vector<ChannelSource> channels;
    size_t luxChannel; // the channel nearest ȳ: the lux formula's only term
};

const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> all = {
        {"rgb",
         "RGB sensor (dye filters)",
         "rgbc4.csv",
         {{"rgbc4.csv", "R"}, {"rgbc4.csv", "G"}, {"rgbc4.csv", "B"}},
         1},
        {"rgbc",
         "RGBC sensor (dye filters, clear channel)",
         "rgbc4.csv",
         {{"rgbc4.csv", "R"}, {"rgbc4.csv", "G"}, {"rgbc4.csv", "B"}, {"rgbc4.csv", "C"}},
         1},
        {"rgbc-ir",
         "RGBC sensor with a near-infrared channel",
         "rgbc4.csv",
         {{"rgbc4.csv", "R"}, {"rgbc4.csv", "G"}, {"rgbc4.csv", "B"}, {"rgbc4.csv", "C"}, {"colour5.csv", "IR"}},
         1},
        {"xyz",
         "XYZ sensor (colour-matching interference filters)",
         "colour5.csv",
         {{"colour5.csv", "X"}, {"colour5.csv", "Y"}, {"colour5.csv", "Z"}},
         1},
        {"xyz-ir",
         "XYZ sensor with a near-infrared channel",
         "colour5.csv",
         {{"colour5.csv", "X"}, {"colour5.csv", "Y"}, {"colour5.csv", "Z"}, {"colour5.csv", "IR"}},
         1},
        {"six",
         "six-channel spectral sensor (a clear channel and five passbands)",
         "colour6.csv",
         {{"colour6.csv", "C"},
          {"colour6.csv", "V"},
          {"colour6.csv", "B"},
          {"colour6.csv", "G"},
          {"colour6.csv", "O"},
          {"colour6.csv", "R"}},
         3},
    };
    return all;
}

const ChannelShape& channelShape(const ChannelSource& source)
{
    for (const ChannelShape& c : modelSensor(source.sensorFile).channels)
        if (c.name == source.channel)
            return c;
    throw std::invalid_argument(std::string("no channel ") + source.channel + " in " + source.sensorFile);
}

enum class Cover { ClearGlass, DarkInk, Diffuser };
const char* coverName(Cover c)
{
    return c == Cover::ClearGlass ? "clear glass" : c == Cover::DarkInk ? "dark ink" : "diffuser";
}

struct Design {
    std::string name;
    const Kind* kind = nullptr;
    size_t number = 0; // in the population, from 0
    bool tuning = false;
    spectra::SensorModel sensor; // the unit's true channels, peak 1
    Ordered parameters;          // what was drawn, for the manifest
};

Design drawDesign(const Kind& kind, size_t kindIndex, int inKind, size_t number)
{
    std::mt19937_64 rng(kDesignSeed + number);
    auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng); };
    Design d;
    d.kind = &kind;
    d.number = number;
    d.name = std::string(kind.tag) + "-" + std::to_string(inKind + 1);

    const double leak = uniform(0.0, kLeakMax);
    const double onset = uniform(700.0, 800.0);
    const double leakWidth = uniform(15.0, 30.0);
    SensorShape shape{d.name, kind.description, modelSensor(kind.siliconOf).silicon, {}};
    Ordered channels = Ordered::array();
    for (const ChannelSource& source : kind.channels) {
        ChannelShape c = channelShape(source);
        Ordered drawn{{"name", c.name}};
        if (!c.passbands.empty()) {
            const double shift = uniform(-kShiftNm, kShiftNm);
            const double width = uniform(kWidthLow, kWidthHigh);
            double peak = 0.0;
            for (Passband& p : c.passbands) {
                p.peakNm += shift;
                p.shortHalfWidthNm *= width;
                p.longHalfWidthNm *= width;
                peak = std::max(peak, p.transmission);
            }
            c.leak = {leak * uniform(0.75, 1.0) * peak, onset, leakWidth};
            drawn["shiftNm"] = shift;
            drawn["widthFactor"] = width;
            drawn["leak"] = c.leak.level;
        }
        shape.channels.push_back(c);
        channels.push_back(drawn);
    }
    const spectra::SensorModel filters = build(shape);

    const Cover cover = Cover((kindIndex + size_t(inKind)) % 3);
    Ordered coverParameters{{"kind", coverName(cover)}};
    spectra::Spectrum transmission{};
    if (cover == Cover::ClearGlass) {
        transmission.fill(0.92);
    } else if (cover == Cover::DarkInk) {
        const double visible = uniform(0.05, 0.30), nir = uniform(0.70, 0.90), edge = uniform(690.0, 740.0);
        transmission =
            spectra::sampled([&](double nm) { return visible + (nir - visible) * logistic((nm - edge) / 12.0); });
        coverParameters.update({{"visible", visible}, {"nearInfrared", nir}, {"edgeNm", edge}});
    } else {
        const double level = uniform(0.5, 0.8), blueLoss = uniform(0.0, 0.2);
        transmission =
            spectra::sampled([&](double nm) { return level * (1.0 - blueLoss * logistic((460.0 - nm) / 25.0)); });
        coverParameters.update({{"level", level}, {"blueLoss", blueLoss}});
    }

    // The unit: only its gains drawn (no shift, no cover of the generator's own).
    const perturbed::Perturbation unit =
        perturbed::draw(kind.channels.size(), {kUnitGainSpread, 0.0, 0.0}, kUnitSeed + number);
    perturbed::Perturbation applied = unit;
    applied.cover = transmission;
    d.sensor.channelNames = filters.channelNames;
    d.sensor.channels = perturbed::apply(filters.channels, applied);
    const double peak = d.sensor.peak();
    for (spectra::Spectrum& s : d.sensor.channels)
        s = spectra::scaled(s, 1.0 / peak);

    d.parameters = Ordered{{"name", d.name},
                           {"kind", kind.tag},
                           {"description", kind.description},
                           {"half", ""},
                           {"leak", {{"level", leak}, {"onsetNm", onset}, {"widthNm", leakWidth}}},
                           {"channels", channels},
                           {"cover", coverParameters},
                           {"unitGains", unit.gains}};
    return d;
}

std::vector<Design> population()
{
    std::vector<Design> all;
    for (size_t k = 0; k < kinds().size(); ++k)
        for (int i = 0; i < kDesignsPerKind; ++i)
            all.push_back(drawDesign(kinds()[k], k, i, all.size()));
    std::mt19937_64 split(kSplitSeed);
    std::vector<uint64_t> keys;
    for (size_t i = 0; i < all.size(); ++i)
        keys.push_back(split());
    for (size_t first = 0; first < all.size(); first += kDesignsPerKind) {
        std::vector<size_t> order;
        for (size_t i = first; i < first + kDesignsPerKind; ++i)
            order.push_back(i);
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
        for (size_t j = 0; j < order.size(); ++j)
            all[order[j]].tuning = j < kDesignsPerKind / 2;
    }
    for (Design& d : all)
        d.parameters["half"] = d.tuning ? "tuning" : "validation";
    return all;
}

// ---- Units ------------------------------------------------------------------------------------

// Below 2³¹: the service property is a signed 32-bit number.
uint32_t chipID(const Design& d) { return 0x25A50000u + uint32_t(d.number + 1); }

std::string hex8(uint32_t v)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// A record of five channels or fewer is an XwCA T2; a six-channel one the
// XwCl layout of the sample unit xwcl-62 (device id 62, chip type 0), kept
// under the class XwCA as that unit keeps it.
Json recordOf(const Design& d)
{
    const size_t n = d.sensor.channelCount();
    std::vector<double> lux(n, 0.0), cct(n, 0.0);
    lux[d.kind->luxChannel] = 0.031;
    if (n <= 5) {
        const std::string id = hex8(chipID(d));
        return xwcaT2(d.sensor, {id.c_str(), 0x31, lux, cct});
    }
    return xwcl({4, 0, 1, chipID(d), 62, 0}, {xwclEntry(d.sensor, {100, {8, 9, 9, 8}, 9, 1.0, 1.0}, lux, cct)});
}

std::string deviceJson(const Design& d)
{
    const size_t n = d.sensor.channelCount();
    const unsigned registryID = 0x4001 + 2 * unsigned(d.number);
    Ordered properties;
    if (n == 6) {
        properties = {{"IOClass", "TavroSPUCT724"}, {"IONameMatched", "als,ct724"}};
    } else {
        const char* name = n == 4 ? "als,tcs3490" : "als,ct720";
        properties = {{"IONameMatch", {name}}, {"IONameMatched", name}};
    }
    properties["NumberOfChannels"] = n;
    properties["ALSSensorType"] = n == 6 ? 3 : n == 4 ? 1 : 5;
    properties["chip_id"] = chipID(d);
    properties["ChannelRatioMitigation"] = 1;
    std::string channels;
    for (const std::string& c : d.sensor.channelNames)
        channels += (channels.empty() ? "" : ", ") + c;
    Ordered j{{"name", d.name},
              {"summary", "Population design " + d.name + " (" + (d.tuning ? "tuning" : "validation") +
                              " half): " + d.kind->description + ", channels " + channels + ", behind " +
                              d.parameters["cover"]["kind"].get<std::string>() + "; written by make_population."},
              {"service", {{"registryID", registryID}, {"properties", properties}}},
              {"registry",
               {{{"id", registryID}, {"parent", registryID - 1}},
                {{"id", registryID - 1}, {"properties", {{"IOHIDOrientationType", {{"data", "01 00 00 00"}}}}}}}},
              {"factoryStore", "store"},
              {"deviceInfo", {{"ProductName", "Vantish population unit"}, {"DeviceColor", "1"}}}};
    return j.dump(2) + "\n";
}

struct File {
    fs::path path; // relative to the population folder
    std::string content;
};

std::vector<File> files(std::set<std::string>& folders)
{
    std::vector<File> out;
    Ordered manifest{{"seeds", {{"design", kDesignSeed}, {"unit", kUnitSeed}, {"split", kSplitSeed}}},
                     {"designs", Ordered::array()}};
    for (const Design& d : population()) {
        folders.insert(d.name);
        const Output record = produce(d.name, recordOf(d));
        out.push_back({fs::path(d.name) / "device.json", deviceJson(d)});
        out.push_back({fs::path(d.name) / "store" / "XwCA", record.bytes});
        out.push_back({fs::path(d.name) / "store" / "XwCA.json", record.json});
        manifest["designs"].push_back(d.parameters);
    }
    out.push_back({"population.json", manifest.dump(2) + "\n"});
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    std::string folder;
    bool check = false;
    if (const auto stop = parseToolArguments(argc, argv,
                                             {"Writes the population of sensor designs as units",
                                              "The data folder (receiving or holding population/)", true, "--check",
                                              "Compare the stored units with what would be written"},
                                             folder, check))
        return *stop;

    try {
        const fs::path dir = fs::path(folder) / "population";
        std::set<std::string> folders;
        int differing = 0;
        for (const File& f : files(folders)) {
            if (!check) {
                writeFile(dir / f.path, f.content);
            } else if (readFile(dir / f.path) != f.content) {
                std::fprintf(stderr, "make_population: %s differs from its design\n", (dir / f.path).c_str());
                ++differing;
            }
        }
        if (check)
            for (const fs::directory_entry& e : fs::directory_iterator(dir))
                if (e.is_directory() && !folders.count(e.path().filename().string())) {
                    std::fprintf(stderr, "make_population: %s is no design of the population\n", e.path().c_str());
                    ++differing;
                }
        return differing == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_population: %s\n", e.what());
        return 2;
    }
}
