#include "spectra/Catalogue.h"

#include "spectra/BandShapes.h"
#include "spectra/CieIlluminants.h"
#include "spectra/Colorimetry.h"
#include "spectra/Daylight.h"
#include "spectra/Discharge.h"
#include "spectra/Fluorescent.h"
#include "spectra/Led.h"
#include "spectra/Mixing.h"
#include "spectra/Planck.h"
#include "spectra/Reflectance.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace spectra {

namespace {

std::string str(int value) { return std::to_string(value); }
std::string kelvinName(int kelvin) { return str(kelvin) + "K"; }

// Ranges of integer parameters: first, last, step (inclusive).
std::vector<int> steps(int first, int last, int step)
{
    std::vector<int> values;
    for (int v = first; v <= last; v += step)
        values.push_back(v);
    return values;
}

std::vector<int> joined(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct PhosphorBand {
    int peakNm;
    int fwhmNm;
};

// The daylight of a mixture, by its CIE name.
struct DaylightPart {
    const char* tag;
    double kelvin;
};
constexpr DaylightPart kD50{"d50", 5003.0};
constexpr DaylightPart kD65{"d65", 6504.0};

// The LEDs that mixtures use, by short tag.
struct LedPart {
    const char* tag;
    WhiteLed led;
};
constexpr LedPart kLed6500{"led6500", {450, 560, 115, 0, 0, 6500}};
constexpr LedPart kLed5000{"led5000", {450, 565, 115, 0, 0, 5000}};
constexpr LedPart kLed4000{"led4000", {450, 570, 115, 0, 0, 4000}};
constexpr LedPart kLedRed3000{"ledr3000", {450, 545, 105, 630, 90, 3000}};
constexpr LedPart kLedRed2700{"ledr2700", {450, 545, 105, 630, 90, 2700}};

// The discharge lamps that mixtures use, by short tag.
enum class Discharge { Tri3000, Tri4000, Tri5000, Sodium, Halide4000, QuartzHalide4000 };
struct DischargePart {
    const char* tag;
    Discharge lamp;
};
constexpr DischargePart kTri3000{"tri3000", Discharge::Tri3000};
constexpr DischargePart kTri4000{"tri4000", Discharge::Tri4000};
constexpr DischargePart kTri5000{"tri5000", Discharge::Tri5000};
constexpr DischargePart kHps{"hps", Discharge::Sodium};
constexpr DischargePart kHalide4000{"mh4000", Discharge::Halide4000};
constexpr DischargePart kQuartzHalide4000{"mhq4000", Discharge::QuartzHalide4000};

// Our own smooth surfaces (Reflectance.h), by tag: the pass kind and edges.
struct SurfacePart {
    const char* tag;
    PassKind kind;
    double edgeNm;
    double secondEdgeNm;
};
constexpr SurfacePart kSurfaces[] = {
    {"lp480", PassKind::LongPass, 480, 0},       {"lp540", PassKind::LongPass, 540, 0},
    {"lp580", PassKind::LongPass, 580, 0},       {"lp610", PassKind::LongPass, 610, 0},
    {"sp460", PassKind::ShortPass, 460, 0},      {"sp500", PassKind::ShortPass, 500, 0},
    {"sp540", PassKind::ShortPass, 540, 0},      {"bp440-500", PassKind::BandPass, 440, 500},
    {"bp480-560", PassKind::BandPass, 480, 560}, {"bp510-590", PassKind::BandPass, 510, 590},
    {"bp530-620", PassKind::BandPass, 530, 620}, {"bs480-560", PassKind::BandStop, 480, 560},
    {"bs520-600", PassKind::BandStop, 520, 600}, {"bs560-640", PassKind::BandStop, 560, 640},
};
// How strongly a surface is coloured: its reflectance outside and inside the
// pass region, and its near-infrared plateau.
struct Saturation {
    const char* tag;
    double low, high, nir;
};
constexpr Saturation kVivid{"v", 0.05, 0.80, 0.75};
constexpr Saturation kMuted{"m", 0.20, 0.60, 0.60};

// The lights that surfaces are seen under, by tag.
enum class Lamp { D65, D50, A, Led6500, Led5000, LedRed3000, Tri4000 };
struct IlluminantPart {
    const char* tag;
    Lamp lamp;
};

// What a reference set contains, family by family.
struct SetRecipe {
    std::vector<int> planckKelvins;
    std::vector<int> daylightKelvins;
    std::vector<int> ledPumps;
    std::vector<PhosphorBand> ledPhosphors;
    std::vector<int> ledKelvins;
    std::vector<int> redLedPumps;
    std::vector<PhosphorBand> redLedPhosphors;
    std::vector<PhosphorBand> redLedReds;
    std::vector<int> redLedKelvins;
    std::vector<int> violetPumps;
    std::vector<int> violetKelvins;
    std::vector<int> triKelvins;
    std::vector<int> triDuvThousandths;
    std::vector<int> triContinuumPercent;
    std::vector<int> sodiumBroadenings;
    std::vector<int> sodiumInfraredTenths;
    std::vector<int> halideKelvins;
    std::vector<DaylightPart> mixDaylights;
    std::vector<int> incandescentPercents;
    std::vector<LedPart> mixLeds;
    std::vector<int> ledPercents;
    std::vector<LedPart> incandescentLedMixes;
    std::vector<int> incandescentLedPercents;
    std::vector<int> testColourSamples;
    std::vector<SurfacePart> surfaces;
    std::vector<Saturation> saturations;
    std::vector<IlluminantPart> surfaceIlluminants; // our smooth surfaces under these
    std::vector<IlluminantPart> tcsIlluminants;     // the test-colour samples under these
    std::vector<PhosphorBand> colourLeds;
    std::vector<IlluminantPart> lampMixFirsts;
    std::vector<int> lampMixPercents;
    std::vector<DischargePart> lampMixLamps{kTri3000, kTri4000, kHps, kHalide4000};
    // Daylight through a window with a discharge lamp in the room.
    std::vector<int> daylightLampKelvins;
    std::vector<DischargePart> daylightLampLamps;
    std::vector<int> daylightLampPercents;
    // A finer grid of tri-phosphor lamps closer to the locus.
    std::vector<int> triFineKelvins;
    std::vector<int> triFineDuvThousandths;
    std::vector<int> triFineContinuumPercent;
    // Daylight through solar-control glazing: white light with less near
    // infrared than daylight gives.
    std::vector<int> glazedDaylightKelvins;
    std::vector<InfraredCut> glazings;
};

// The files of versions 1.5 and 2.5: the sources both global-matrix baselines
// are fitted over (data/baseline-sources.txt), kept in the catalogue under
// their names whatever the files hold now.
SetRecipe default15Recipe()
{
    SetRecipe r;
    r.planckKelvins = joined({steps(1800, 2800, 100), {2856}, steps(2900, 4000, 100)});
    r.daylightKelvins = joined({steps(4000, 7000, 100), steps(7250, 10000, 250), steps(11000, 25000, 1000)});
    r.ledPumps = {440, 445, 450, 455, 460};
    r.ledPhosphors = {{555, 100}, {555, 130}, {560, 100}, {560, 115}, {560, 130}, {565, 100},
                      {565, 115}, {565, 130}, {570, 100}, {570, 115}, {570, 130}};
    r.ledKelvins = {4000, 4500, 5000, 5700, 6500};
    r.redLedPumps = {445, 450, 455};
    r.redLedPhosphors = {{530, 100}, {545, 105}};
    r.redLedReds = {{615, 80}, {630, 90}, {631, 16}};
    r.redLedKelvins = {2200, 2700, 3000, 3500, 4000};
    r.triKelvins = {2700, 3000, 3500, 4000, 5000, 6500};
    r.triDuvThousandths = {-6, 0, 6};
    r.triContinuumPercent = {5, 15};
    r.sodiumBroadenings = {6, 9, 12, 15, 18};
    r.sodiumInfraredTenths = {10, 20};
    r.halideKelvins = {3000, 3500, 4000, 4500, 5500};
    r.mixDaylights = {kD50, kD65};
    r.incandescentPercents = steps(10, 90, 10);
    r.mixLeds = {kLed6500, kLed5000, kLed4000, kLedRed3000};
    r.ledPercents = {20, 40, 60, 80};
    // A narrow red at 645 nm besides the one at 631 nm: warm LEDs with a deeper
    // red line otherwise sit outside every reference (0.0067 → 0.0010 on one).
    r.redLedReds.push_back({645, 18});
    r.testColourSamples = steps(1, 8, 1);
    r.surfaces.assign(std::begin(kSurfaces), std::end(kSurfaces));
    r.saturations = {kVivid, kMuted};
    r.surfaceIlluminants = {
        {"d65", Lamp::D65},         {"a", Lamp::A},     {"led5000", Lamp::Led5000}, {"ledr3000", Lamp::LedRed3000},
        {"tri4000", Lamp::Tri4000}, {"d50", Lamp::D50}, {"led6500", Lamp::Led6500}};
    r.tcsIlluminants = r.surfaceIlluminants;
    r.colourLeds = {{450, 20}, {470, 25}, {505, 30}, {525, 30}, {590, 15}, {610, 18}, {630, 18}, {660, 20}};
    r.lampMixFirsts = {{"a", Lamp::A}};
    r.lampMixPercents = {30, 60};
    return r;
}

SetRecipe dense25Recipe()
{
    SetRecipe r = default15Recipe();
    r.daylightKelvins = joined({steps(4000, 7000, 100), steps(7500, 10000, 500), steps(12000, 20000, 2000)});
    // The blue-pumped white LEDs thinned from 323 to the grid below: the
    // reflected and coloured families need the room, and the denser grid
    // measured no better on white LEDs it had not seen.
    r.ledPumps = {440, 446, 452, 458};
    r.ledPhosphors = {{555, 100}, {555, 130}, {560, 115}, {565, 100}, {565, 130}, {570, 115}};
    r.ledKelvins = {4000, 5000, 6000, 6500};
    r.redLedPhosphors = {{525, 95}, {535, 100}, {545, 105}};
    r.redLedReds = {{610, 80}, {620, 85}, {630, 90}, {631, 16}, {645, 18}};
    r.redLedKelvins = {2200, 2500, 2700, 3000, 3500, 4000};
    r.violetPumps = {405, 415};
    r.violetKelvins = {2700, 3000, 3500, 4000, 5000, 5700, 6500};
    r.mixLeds = {kLed6500, kLed5000, kLed4000, kLedRed3000, kLedRed2700};
    r.incandescentLedMixes = {kLed6500, kLed5000, kLed4000, kLedRed3000};
    r.incandescentLedPercents = {25, 50, 75};
    return r;
}

// What both files of versions 1.6 and 2.6 change from 1.5 and 2.5, in the
// order the selection took the steps (docs/accuracy.md). Each step was the
// one that most lowered the error over the population's tuning half (random
// lights of every kind, none of them a built-in test light) while `xwca-t2`
// kept its targets.
void chosenForThePopulation(SetRecipe& r)
{
    // Daylight with a discharge lamp in the room.
    r.daylightLampKelvins = {5000, 6500, 8000};
    r.daylightLampLamps = {kHps, kHalide4000, kTri5000, kTri3000, kQuartzHalide4000};
    r.daylightLampPercents = {15, 30, 50, 70};
    // Violet-pumped LEDs, incandescent light with a white LED.
    r.violetPumps = {405, 415};
    r.violetKelvins = {2700, 3000, 3500, 4000, 5000, 5700, 6500};
    r.incandescentLedMixes = {kLed6500, kLed5000, kLed4000, kLedRed3000, kLedRed2700};
    r.incandescentLedPercents = {10, 25, 50, 75, 90};
    // Tri-phosphor lamps nearer the locus (3300 K is a built-in test light's).
    r.triFineKelvins = {2700, 3000, 3500, 4000, 4500, 5000, 6500};
    r.triFineDuvThousandths = {-3, 3};
    r.triFineContinuumPercent = {8, 12};
    // Incandescent light with a discharge lamp at more shares and lamps.
    r.lampMixLamps = {kTri3000, kTri4000, kHps, kHalide4000, kTri5000, kQuartzHalide4000};
    r.lampMixPercents = {15, 30, 45, 60, 75};
    // Daylight with a warm red-phosphor LED.
    if (std::none_of(r.mixLeds.begin(), r.mixLeds.end(),
                     [](const LedPart& p) { return std::string_view(p.tag) == kLedRed2700.tag; }))
        r.mixLeds.push_back(kLedRed2700);
    // Daylight through solar-control glazing: white light with little near infrared.
    r.glazedDaylightKelvins = {4000, 5000, 5500, 6500, 8000, 10000};
    r.glazings = {{700, 15, 0.05}, {760, 15, 0.05}};
    // Incandescent light every 50 K (2250 K and 3150 K are built-in test lights').
    std::vector<int> planckKelvins;
    for (int k = 1800; k <= 4000; k += 50)
        if (k != 2250 && k != 3150)
            planckKelvins.push_back(k);
    planckKelvins.push_back(2856);
    std::sort(planckKelvins.begin(), planckKelvins.end());
    r.planckKelvins = planckKelvins;
    // Reflected light: our surfaces under four lights instead of seven (the
    // test-colour samples stay under all seven). Light off a coloured surface
    // that a sensor of three or four channels sees as white pulls white light
    // off; with fewer test-colour samples too, light of a kind the fit has not
    // seen (a family held out) came out worse than the global matrix.
    r.surfaceIlluminants = {
        {"a", Lamp::A}, {"led5000", Lamp::Led5000}, {"ledr3000", Lamp::LedRed3000}, {"d50", Lamp::D50}};
}

SetRecipe defaultRecipe()
{
    SetRecipe r = default15Recipe();
    chosenForThePopulation(r);
    return r;
}

SetRecipe dense02Recipe()
{
    SetRecipe r = dense25Recipe();
    chosenForThePopulation(r);
    return r;
}

struct Catalogue {
    std::vector<Source> sources;
    std::map<std::string, size_t, std::less<>> index;
    std::vector<size_t> defaultSet;
    std::vector<size_t> dense02Set;
};

class Builder {
public:
    explicit Builder(Catalogue& catalogue) : c_(catalogue) {}

    // Adds the source to the catalogue (once per name) and to `set`; a model
    // without a solution adds nothing.
    void add(std::vector<size_t>& set, const std::string& name, const char* family,
             const std::function<std::optional<Spectrum>()>& make)
    {
        if (const auto found = c_.index.find(name); found != c_.index.end()) {
            set.push_back(found->second);
            return;
        }
        const std::optional<Spectrum> spectrum = make();
        if (!spectrum)
            return;
        c_.index.emplace(name, c_.sources.size());
        set.push_back(c_.sources.size());
        c_.sources.push_back(Source{name, family, atIlluminance(*spectrum, kReferenceLux)});
    }

    void addSet(std::vector<size_t>& set, const SetRecipe& r)
    {
        addThermal(set, r);
        addLeds(set, r);
        addDischarge(set, r);
        addMixtures(set, r);
        addColourLeds(set, r);
        addReflected(set, r);
        addLampMixtures(set, r);
        addDaylightLampMixtures(set, r);
        addFineTriPhosphor(set, r);
        addInfraredCut(set, r);
    }

private:
    void addThermal(std::vector<size_t>& set, const SetRecipe& r);
    void addLeds(std::vector<size_t>& set, const SetRecipe& r);
    void addDischarge(std::vector<size_t>& set, const SetRecipe& r);
    void addMixtures(std::vector<size_t>& set, const SetRecipe& r);
    void addColourLeds(std::vector<size_t>& set, const SetRecipe& r);
    void addReflected(std::vector<size_t>& set, const SetRecipe& r);
    void addLampMixtures(std::vector<size_t>& set, const SetRecipe& r);
    void addDaylightLampMixtures(std::vector<size_t>& set, const SetRecipe& r);
    void addFineTriPhosphor(std::vector<size_t>& set, const SetRecipe& r);
    void addTriPhosphorGrid(std::vector<size_t>& set, const std::vector<int>& kelvins,
                            const std::vector<int>& duvThousandths, const std::vector<int>& continuumPercent);
    void addInfraredCut(std::vector<size_t>& set, const SetRecipe& r);

    Catalogue& c_;
};

// p % of the illuminance from the second part.
std::optional<Spectrum> mixed(const Spectrum& first, const Spectrum& second, int percent)
{
    const Share shares[] = {{&first, 1.0 - percent / 100.0}, {&second, percent / 100.0}};
    return mixByIlluminance(shares);
}

std::string ledName(const WhiteLed& l)
{
    std::string name = (l.redPeakNm > 0 ? "ledr-" : "led-") + str(int(l.pumpNm)) + "-" + str(int(l.phosphorPeakNm)) +
                       "-" + str(int(l.phosphorFwhmNm));
    if (l.redPeakNm > 0)
        name += "-r" + str(int(l.redPeakNm)) + "w" + str(int(l.redFwhmNm));
    return name + "-" + kelvinName(int(l.kelvin));
}

std::string duvTag(int thousandths)
{
    if (thousandths == 0)
        return "duv0";
    return (thousandths > 0 ? "duvp" : "duvm") + str(thousandths > 0 ? thousandths : -thousandths);
}

void Builder::addThermal(std::vector<size_t>& set, const SetRecipe& r)
{
    for (int k : r.planckKelvins)
        add(set, "planck-" + kelvinName(k), "planck", [k] { return planck(k); });
    for (int k : r.daylightKelvins)
        add(set, "daylight-" + kelvinName(k), "daylight", [k] { return cieDaylight(k); });
    add(set, "cie-a", "cie", [] { return cieA(); });
    add(set, "cie-b", "cie", [] { return cieB(); });
    add(set, "cie-c", "cie", [] { return cieC(); });
    add(set, "cie-d65", "cie", [] { return cieD65(); });
    for (int n = 1; n <= 12; ++n)
        add(set, "cie-f" + str(n), "cie", [n] { return cieF(n); });
}

void Builder::addLeds(std::vector<size_t>& set, const SetRecipe& r)
{
    for (int pump : r.ledPumps)
        for (PhosphorBand p : r.ledPhosphors)
            for (int k : r.ledKelvins) {
                const WhiteLed led{double(pump), double(p.peakNm), double(p.fwhmNm), 0, 0, double(k)};
                add(set, ledName(led), "led", [led] { return whiteLed(led); });
            }
    for (int pump : r.redLedPumps)
        for (PhosphorBand p : r.redLedPhosphors)
            for (PhosphorBand red : r.redLedReds)
                for (int k : r.redLedKelvins) {
                    const WhiteLed led{double(pump),       double(p.peakNm),   double(p.fwhmNm),
                                       double(red.peakNm), double(red.fwhmNm), double(k)};
                    add(set, ledName(led), "led-red", [led] { return whiteLed(led); });
                }
    for (int pump : r.violetPumps)
        for (int k : r.violetKelvins)
            add(set, "ledv-" + str(pump) + "-" + kelvinName(k), "led-violet",
                [pump, k] { return violetPumpedLed(pump, k); });
}

void Builder::addDischarge(std::vector<size_t>& set, const SetRecipe& r)
{
    addTriPhosphorGrid(set, r.triKelvins, r.triDuvThousandths, r.triContinuumPercent);
    for (int b : r.sodiumBroadenings)
        for (int ir : r.sodiumInfraredTenths)
            add(set, "hps-b" + str(b) + "-ir" + str(ir), "sodium", [=] {
                return highPressureSodium({double(b), ir / 10.0});
            });
    add(set, "lps", "sodium", [] { return lowPressureSodium(); });
    for (BurnerKind kind : {BurnerKind::Quartz, BurnerKind::Ceramic})
        for (int k : r.halideKelvins)
            add(set, std::string(kind == BurnerKind::Quartz ? "mh-quartz-" : "mh-ceramic-") + kelvinName(k),
                "metal-halide", [=] { return metalHalide(kind, k); });
}

void Builder::addMixtures(std::vector<size_t>& set, const SetRecipe& r)
{
    // "mix-<first>-<second>-<p>": p % of the illuminance from the second part.
    const Spectrum incandescent = cieA();
    for (DaylightPart day : r.mixDaylights) {
        const Spectrum sky = cieDaylight(day.kelvin);
        const std::string prefix = std::string("mix-") + day.tag + "-";
        for (int pct : r.incandescentPercents)
            add(set, prefix + "a-" + str(pct), "mix-incandescent", [&, pct] { return mixed(sky, incandescent, pct); });
        for (const LedPart& part : r.mixLeds) {
            const Spectrum led = whiteLed(part.led).value();
            for (int pct : r.ledPercents)
                add(set, prefix + part.tag + "-" + str(pct), "mix-led", [&, pct] { return mixed(sky, led, pct); });
        }
    }
    for (const LedPart& part : r.incandescentLedMixes) {
        const Spectrum led = whiteLed(part.led).value();
        for (int pct : r.incandescentLedPercents)
            add(set, std::string("mix-a-") + part.tag + "-" + str(pct), "mix-led",
                [&, pct] { return mixed(incandescent, led, pct); });
    }
}

Spectrum lampSpectrum(Lamp lamp)
{
    switch (lamp) {
    case Lamp::D65:
        return cieD65();
    case Lamp::A:
        return cieA();
    case Lamp::Led5000:
        return whiteLed(kLed5000.led).value();
    case Lamp::LedRed3000:
        return whiteLed(kLedRed3000.led).value();
    case Lamp::Tri4000:
        return triPhosphorLamp({4000, 0.0, 0.05}).value();
    case Lamp::D50:
        return cieDaylight(kD50.kelvin);
    case Lamp::Led6500:
        return whiteLed(kLed6500.led).value();
    }
    return Spectrum{};
}

std::string twoDigits(int n) { return (n < 10 ? "0" : "") + str(n); }

void Builder::addColourLeds(std::vector<size_t>& set, const SetRecipe& r)
{
    for (PhosphorBand c : r.colourLeds)
        add(set, "ledc-" + str(c.peakNm) + "-" + str(c.fwhmNm), "led-colour",
            [c] { return band(c.peakNm, c.fwhmNm / 2.0, c.fwhmNm / 2.0); });
}

bool lists(const std::vector<IlluminantPart>& lights, Lamp lamp)
{
    return std::any_of(lights.begin(), lights.end(), [lamp](const IlluminantPart& p) { return p.lamp == lamp; });
}

void Builder::addReflected(std::vector<size_t>& set, const SetRecipe& r)
{
    // Light by light, in the order of the surfaces' list and then of the lights
    // that only the test-colour samples are seen under.
    std::vector<IlluminantPart> lights = r.surfaceIlluminants;
    for (const IlluminantPart& light : r.tcsIlluminants)
        if (!lists(lights, light.lamp))
            lights.push_back(light);
    for (const IlluminantPart& light : lights) {
        const Spectrum illuminant = lampSpectrum(light.lamp);
        if (lists(r.tcsIlluminants, light.lamp))
            for (int n : r.testColourSamples)
                add(set, "refl-tcs" + twoDigits(n) + "-" + light.tag, "reflected-tcs",
                    [&, n] { return reflected(illuminant, testColourSample(n)); });
        if (!lists(r.surfaceIlluminants, light.lamp))
            continue;
        for (const SurfacePart& surface : r.surfaces)
            for (const Saturation& sat : r.saturations)
                add(set, std::string("refl-") + surface.tag + sat.tag + "-" + light.tag, "reflected", [&] {
                    const SmoothSurface model{surface.kind, surface.edgeNm, surface.secondEdgeNm,
                                              sat.low,      sat.high,       sat.nir};
                    return reflected(illuminant, smoothReflectance(model));
                });
    }
}

Spectrum dischargeSpectrum(Discharge lamp)
{
    switch (lamp) {
    case Discharge::Tri3000:
        return triPhosphorLamp({3000, 0.0, 0.05}).value();
    case Discharge::Tri4000:
        return triPhosphorLamp({4000, 0.0, 0.05}).value();
    case Discharge::Tri5000:
        return triPhosphorLamp({5000, 0.0, 0.05}).value();
    case Discharge::Sodium:
        return highPressureSodium({12, 1.0});
    case Discharge::Halide4000:
        return metalHalide(BurnerKind::Ceramic, 4000).value();
    case Discharge::QuartzHalide4000:
        return metalHalide(BurnerKind::Quartz, 4000).value();
    }
    return Spectrum{};
}

void Builder::addLampMixtures(std::vector<size_t>& set, const SetRecipe& r)
{
    for (const IlluminantPart& first : r.lampMixFirsts) {
        const Spectrum base = lampSpectrum(first.lamp);
        for (const DischargePart& part : r.lampMixLamps) {
            const Spectrum lamp = dischargeSpectrum(part.lamp);
            for (int pct : r.lampMixPercents)
                add(set, std::string("mix-") + first.tag + "-" + part.tag + "-" + str(pct), "mix-discharge",
                    [&, pct] { return mixed(base, lamp, pct); });
        }
    }
}

void Builder::addDaylightLampMixtures(std::vector<size_t>& set, const SetRecipe& r)
{
    for (int k : r.daylightLampKelvins) {
        const Spectrum sky = cieDaylight(k);
        for (const DischargePart& part : r.daylightLampLamps) {
            const Spectrum lamp = dischargeSpectrum(part.lamp);
            for (int pct : r.daylightLampPercents)
                add(set, "mix-daylight" + kelvinName(k) + "-" + part.tag + "-" + str(pct), "mix-daylight-discharge",
                    [&, pct] { return mixed(sky, lamp, pct); });
        }
    }
}

void Builder::addFineTriPhosphor(std::vector<size_t>& set, const SetRecipe& r)
{
    addTriPhosphorGrid(set, r.triFineKelvins, r.triFineDuvThousandths, r.triFineContinuumPercent);
}

void Builder::addTriPhosphorGrid(std::vector<size_t>& set, const std::vector<int>& kelvins,
                                 const std::vector<int>& duvThousandths, const std::vector<int>& continuumPercent)
{
    for (int k : kelvins)
        for (int duv : duvThousandths)
            for (int c : continuumPercent)
                add(set, "tri-" + kelvinName(k) + "-" + duvTag(duv) + "-c" + str(c), "fluorescent", [=] {
                    return triPhosphorLamp({double(k), duv / 1000.0, c / 100.0});
                });
}

std::string glazingTag(const InfraredCut& cut)
{
    return "e" + str(int(cut.edgeNm)) + "-f" + str(int(std::lround(cut.floor * 100)));
}

void Builder::addInfraredCut(std::vector<size_t>& set, const SetRecipe& r)
{
    for (int k : r.glazedDaylightKelvins)
        for (const InfraredCut& cut : r.glazings)
            add(set, "daylight-" + kelvinName(k) + "-glazed-" + glazingTag(cut), "daylight-glazed",
                [&, k] { return reflected(cieDaylight(k), infraredCutTransmission(cut)); });
}

Catalogue build()
{
    Catalogue c;
    Builder builder(c);
    builder.addSet(c.defaultSet, defaultRecipe());
    builder.addSet(c.dense02Set, dense02Recipe());
    std::vector<size_t> retired;
    builder.addSet(retired, default15Recipe());
    builder.addSet(retired, dense25Recipe());
    return c;
}

const Catalogue& instance()
{
    static const Catalogue c = build();
    return c;
}

} // namespace

const std::vector<Source>& catalogue() { return instance().sources; }

const Source* findSource(std::string_view name)
{
    const Catalogue& c = instance();
    const auto found = c.index.find(name);
    return found == c.index.end() ? nullptr : &c.sources[found->second];
}

std::vector<const Source*> referenceSources(ReferenceSet set)
{
    const Catalogue& c = instance();
    std::vector<const Source*> out;
    for (size_t i : set == ReferenceSet::Default ? c.defaultSet : c.dense02Set)
        out.push_back(&c.sources[i]);
    return out;
}

} // namespace spectra
