// The named catalogue and the built-in test lights: every source at the
// reference illuminance, names that denote their models, and test lights that
// no reference set holds.
#include "spectra/Catalogue.h"
#include "spectra/Colorimetry.h"
#include "spectra/TestLights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

using namespace spectra;

namespace {

// Largest difference between two spectra, relative to the larger peak.
double relativeDistance(const Spectrum& a, const Spectrum& b)
{
    double peak = 0, worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        peak = std::max({peak, std::abs(a[i]), std::abs(b[i])});
        worst = std::max(worst, std::abs(a[i] - b[i]));
    }
    return peak > 0 ? worst / peak : 0.0;
}

TEST(TestLights, AreDistinctFromEveryReferenceSource)
{
    const std::vector<Source>& lights = testLights();
    std::set<std::string> names;
    for (const Source& light : lights) {
        SCOPED_TRACE(light.name);
        EXPECT_TRUE(names.insert(light.name).second) << "duplicate name";
        EXPECT_EQ(findTestLight(light.name), &light);
        EXPECT_NEAR(tristimulus(light.spectrum).Y, kReferenceLux, 1e-9);
        // Not any source of either reference set (the catalogue is their union), not
        // even up to a rounding: every one differs by at least 0.5 % of its peak.
        for (const Source& reference : catalogue())
            EXPECT_GT(relativeDistance(light.spectrum, reference.spectrum), 5e-3) << reference.name;
    }
    EXPECT_EQ(findTestLight("cie-b"), nullptr);
}

} // namespace
