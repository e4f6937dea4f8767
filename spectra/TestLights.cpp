#include "spectra/TestLights.h"

#include "spectra/BandShapes.h"
#include "spectra/CieData.h"
#include "spectra/CieIlluminants.h"
#include "spectra/Colorimetry.h"
#include "spectra/Daylight.h"
#include "spectra/Discharge.h"
#include "spectra/Fluorescent.h"
#include "spectra/Led.h"
#include "spectra/Mixing.h"
#include "spectra/Planck.h"
#include "spectra/Reflectance.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace spectra {

namespace {

using Maker = std::function<std::optional<Spectrum>()>;

struct Recipe {
    std::string name;
    const char* family;
    Maker make;
};

Spectrum mix(const Spectrum& first, const Spectrum& second, double secondShare)
{
    const Share shares[] = {{&first, 1.0 - secondShare}, {&second, secondShare}};
    return mixByIlluminance(shares);
}

// A tabulated CIE illuminant carried into the near infrared like the daylight model.
Spectrum tabulatedDaylight(const char* file, double kelvin)
{
    const TabulatedIlluminant t = loadIlluminant(file);
    return withPlanckTail(t.values, sampleAtOrBelow(t.lastNm), kelvin);
}

Spectrum solved(const std::optional<Spectrum>& s, const char* what)
{
    if (!s)
        throw std::runtime_error(std::string("test light part has no solution: ") + what);
    return *s;
}

// The kinds of light a sensor behind a display meets beside lamps, made with
// models or parameters that no reference family uses (see the header).
void addUnseenKinds(std::vector<Recipe>& list)
{
    // Illuminants of the reflected lights: none of them lights a reference surface.
    const Maker d55 = [] { return tabulatedDaylight("CIE-D55.sp", 5503); };
    const Maker halogen = [] { return planck(3150); };
    const Maker led5300 = [] { return whiteLed({453, 563, 122, 0, 0, 5300}); };
    const Maker ledr3300 = [] { return whiteLed({448, 538, 102, 622, 70, 3300}); };
    const Maker tri3300 = [] { return triPhosphorLamp({3300, -0.003, 0.08}); };
    const auto addReflected = [&](const std::string& name, const Maker& light, std::function<Spectrum()> surface) {
        const std::string label = name;
        list.push_back({name, "reflected", [light, surface, label]() -> std::optional<Spectrum> {
                            return reflected(solved(light(), label.c_str()), surface());
                        }});
    };
    // The saturated and skin-tone CIE test-colour samples 9–15 (the reference
    // sets hold only 1–8), under three illuminants.
    const std::pair<const char*, const Maker*> tcsLights[] = {
        {"d55", &d55}, {"halogen3150", &halogen}, {"led5300", &led5300}};
    for (int n = 9; n <= kTestColourSamples; ++n)
        for (const auto& [tag, maker] : tcsLights)
            addReflected("test-refl-tcs" + std::to_string(n) + "-" + tag, *maker, [n] { return testColourSample(n); });
    // Surfaces with one Gaussian reflectance band, a shape no reference surface has.
    const std::pair<const char*, BumpSurface> bumps[] = {
        {"bump450", {450, 80, 0.05, 0.55, 0.60}}, {"bump500", {500, 90, 0.08, 0.50, 0.50}},
        {"bump545", {545, 70, 0.06, 0.60, 0.70}}, {"bump575", {575, 120, 0.10, 0.70, 0.60}},
        {"bump620", {620, 60, 0.05, 0.50, 0.80}}, {"bump490", {490, 200, 0.30, 0.60, 0.50}},
    };
    const std::pair<const char*, const Maker*> bumpLights[] = {{"ledr3300", &ledr3300}, {"tri3300", &tri3300}};
    for (const auto& [surfaceTag, bump] : bumps)
        for (const auto& [lightTag, maker] : bumpLights)
            addReflected(std::string("test-refl-") + surfaceTag + "-" + lightTag, *maker,
                         [b = bump] { return bumpReflectance(b); });
    // Magenta, purple and pink: surfaces with one Gaussian absorption band, the
    // hues that neither the test-colour samples nor the bands above reach.
    const std::pair<const char*, BumpSurface> notches[] = {
        {"notch520", {520, 80, 0.70, 0.08, 0.70}},
        {"notch550", {550, 100, 0.75, 0.06, 0.70}},
        {"notch580", {580, 90, 0.65, 0.10, 0.60}},
        {"notch600", {600, 70, 0.60, 0.15, 0.60}},
    };
    for (const auto& [surfaceTag, notch] : notches)
        for (const auto& [lightTag, maker] : tcsLights)
            addReflected(std::string("test-refl-") + surfaceTag + "-" + lightTag, *maker,
                         [b = notch] { return bumpReflectance(b); });

    // Tinted and off-white phosphor LEDs with pumps, phosphors and reds of no
    // reference LED, at temperatures and distances from the locus off its grid.
    struct Tinted {
        WhiteLed led;
        int duvThousandths;
    };
    const Tinted tinted[] = {
        {{447, 560, 105, 640, 60, 3300}, -25}, {{447, 560, 105, 640, 60, 5600}, -15},
        {{455, 535, 95, 620, 75, 3800}, -30},  {{455, 535, 95, 620, 75, 7000}, -20},
        {{455, 535, 95, 620, 75, 2900}, 18},   {{455, 535, 95, 620, 75, 4200}, 25},
        {{455, 535, 95, 620, 75, 5000}, 12},   {{455, 535, 95, 620, 75, 6100}, 20},
    };
    for (const Tinted& t : tinted) {
        const std::string name = "test-ledt-" + std::to_string(int(t.led.pumpNm)) + "-" +
                                 std::to_string(int(t.led.phosphorPeakNm)) + "-r" +
                                 std::to_string(int(t.led.redPeakNm)) + "-" + std::to_string(int(t.led.kelvin)) +
                                 "K-duv" + std::to_string(t.duvThousandths);
        list.push_back({name, "led-tinted", [t] { return tintedLed(t.led, t.duvThousandths / 1000.0); }});
    }

    // Red, green and blue chips at other wavelengths and widths than the reference RGB LEDs.
    const RgbLed rgb{{462, 11, 13}, {533, 16, 19}, {618, 9, 9}};
    const std::pair<int, int> rgbTargets[] = {{3200, 5}, {5000, -12}, {6800, 15}, {4100, 0}, {2600, -8}};
    for (const auto& [kelvin, duv] : rgbTargets)
        list.push_back({"test-ledrgb-" + std::to_string(kelvin) + "K-duv" + std::to_string(duv), "led-rgb",
                        [rgb, k = kelvin, d = duv] { return rgbLed(rgb, chromaticityAt(k, d / 1000.0)); }});

    // Coloured LEDs: asymmetric chip bands, and phosphor-converted amber and lime.
    const std::pair<const char*, Chip> chips[] = {
        {"blue462", {462, 10, 14}}, {"green515", {515, 14, 18}}, {"amber596", {596, 7, 9}}, {"red637", {637, 9, 11}}};
    for (const auto& [tag, chip] : chips)
        list.push_back({std::string("test-ledc-") + tag, "led-colour",
                        [c = chip] { return std::optional(band(c.peakNm, c.shortHalfWidthNm, c.longHalfWidthNm)); }});
    const auto converted = [](double phosphorPeakNm, double phosphorFwhmNm) {
        // 5 % of the radiant power left in the blue pump.
        return addScaled(scaled(band(450, 9, 12), 0.05),
                         band(phosphorPeakNm, 0.42 * phosphorFwhmNm, 0.58 * phosphorFwhmNm), 0.95);
    };
    list.push_back({"test-ledc-pc-amber", "led-colour", [=] { return std::optional(converted(602, 85)); }});
    list.push_back({"test-ledc-pc-lime", "led-colour", [=] { return std::optional(converted(552, 100)); }});

    // Daylight through a window with a lamp in the room, at ratios and with lamps no reference mixture has.
    list.push_back(
        {"test-mix-d55-tri3300-30", "mix-daylight", [=] { return mix(*d55(), solved(tri3300(), "tri3300"), 0.30); }});
    list.push_back({"test-mix-daylight7500-led4200-60", "mix-daylight", [] {
                        return mix(cieDaylight(7500), solved(whiteLed({447, 567, 118, 0, 0, 4200}), "led4200"), 0.60);
                    }});
    list.push_back({"test-mix-daylight5450-hps-20", "mix-daylight", [] {
                        return mix(cieDaylight(5450), highPressureSodium({10.5, 1.5}), 0.20);
                    }});
    list.push_back({"test-mix-d65-mh4200-40", "mix-daylight",
                    [] { return mix(cieD65(), solved(metalHalide(BurnerKind::Ceramic, 4200), "mh4200"), 0.40); }});
    list.push_back({"test-mix-d93-ledr3300-50", "mix-daylight",
                    [=] { return mix(tabulatedDaylight("CIE-D93.sp", 9305), solved(ledr3300(), "ledr3300"), 0.50); }});
}

std::vector<Recipe> recipes()
{
    std::vector<Recipe> list{
        // White LEDs: pumps, phosphor peaks and widths, and temperatures off both grids.
        {"test-led-447-567-118-4200K", "led",
         [] {
             return whiteLed({447, 567, 118, 0, 0, 4200});
         }},
        {"test-led-453-563-122-5300K", "led",
         [] {
             return whiteLed({453, 563, 122, 0, 0, 5300});
         }},
        {"test-led-442-557-95-6200K", "led",
         [] {
             return whiteLed({442, 557, 95, 0, 0, 6200});
         }},
        {"test-led-442-573-118-3800K", "led",
         [] {
             return whiteLed({442, 573, 118, 0, 0, 3800});
         }},
        {"test-ledr-448-538-102-r622w70-3300K", "led-red",
         [] {
             return whiteLed({448, 538, 102, 622, 70, 3300});
         }},
        {"test-ledr-452-550-110-r640w20-2400K", "led-red",
         [] {
             return whiteLed({452, 550, 110, 640, 20, 2400});
         }},
        {"test-ledv-410-4500K", "led-violet", [] { return violetPumpedLed(410, 4500); }},
        // Daylight between the sampled temperatures, and tabulated CIE daylights.
        {"test-daylight-5450K", "daylight", [] { return cieDaylight(5450); }},
        {"test-daylight-6550K", "daylight", [] { return cieDaylight(6550); }},
        {"test-daylight-8125K", "daylight", [] { return cieDaylight(8125); }},
        {"test-daylight-11500K", "daylight", [] { return cieDaylight(11500); }},
        {"test-cie-d55", "cie", [] { return tabulatedDaylight("CIE-D55.sp", 5503); }},
        {"test-cie-d93", "cie", [] { return tabulatedDaylight("CIE-D93.sp", 9305); }},
        // Thermal: a dimmed incandescent lamp and a halogen lamp between the 100 K steps.
        {"test-incandescent-dimmed-2250K", "planck", [] { return planck(2250); }},
        {"test-halogen-3150K", "planck", [] { return planck(3150); }},
        // Discharge lamps off the grid.
        {"test-tri-4200K-duvp3-c10", "fluorescent",
         [] {
             return triPhosphorLamp({4200, 0.003, 0.10});
         }},
        {"test-tri-3300K-duvm3-c8", "fluorescent",
         [] {
             return triPhosphorLamp({3300, -0.003, 0.08});
         }},
        {"test-hps-b10.5-ir15", "sodium",
         [] {
             return highPressureSodium({10.5, 1.5});
         }},
        {"test-mh-ceramic-4200K", "metal-halide", [] { return metalHalide(BurnerKind::Ceramic, 4200); }},
        // Mixtures at other ratios and with other parts.
        {"test-mix-d55-ledr2700-35", "mix-led",
         [] {
             return mix(cieDaylight(5503), solved(whiteLed({450, 545, 105, 630, 90, 2700}), "ledr2700"), 0.35);
         }},
        {"test-mix-a-tri4000-50", "mix-incandescent",
         [] {
             return mix(cieA(), solved(triPhosphorLamp({4000, 0.0, 0.05}), "tri4000"), 0.50);
         }},
        {"test-mix-d65-halogen3150-45", "mix-incandescent", [] { return mix(cieD65(), planck(3150), 0.45); }},
        {"test-mix-led4000-ledr2700-50", "mix-led",
         [] {
             return mix(solved(whiteLed({450, 570, 115, 0, 0, 4000}), "led4000"),
                        solved(whiteLed({450, 545, 105, 630, 90, 2700}), "ledr2700"), 0.50);
         }},
    };
    addUnseenKinds(list);
    return list;
}

std::vector<Source> build()
{
    std::vector<Source> lights;
    for (const Recipe& r : recipes()) {
        const std::optional<Spectrum> s = r.make();
        if (!s)
            throw std::runtime_error("test light has no solution: " + r.name);
        lights.push_back(Source{r.name, r.family, atIlluminance(*s, kReferenceLux)});
    }
    return lights;
}

} // namespace

const std::vector<Source>& testLights()
{
    static const std::vector<Source> lights = build();
    return lights;
}

const Source* findTestLight(std::string_view name)
{
    for (const Source& s : testLights())
        if (s.name == name)
            return &s;
    return nullptr;
}

} // namespace spectra
