/*
 * Converts a ColourResult into the published LightProperties and names which properties differ
 * between two of them. Because every double passes through finite() or a finiteness check, the
 * equality tests in changedProperties never meet NaN.
 */
#include "host/service/LightProperties.h"

#include "host/session/ReferenceSimilarity.h"

#include <cmath>

namespace host {

namespace {

double finite(double v) { return std::isfinite(v) ? v : 0.0; }

} // namespace

LightProperties lightProperties(const ColourResult& r)
{
    LightProperties p;
    p.lux = finite(r.lux);
    p.X = finite(r.X);
    p.Y = finite(r.Y);
    p.Z = finite(r.Z);
    p.hasColour = r.hasColour && std::isfinite(r.xy.x) && std::isfinite(r.xy.y);
    if (p.hasColour) {
        p.x = r.xy.x;
        p.y = r.xy.y;
    }
    // A CCT needs colour and a positive finite temperature with a Duv of magnitude at most 0.05: a
    // Duv of 0.06 leaves hasCct false and cct and duv at 0.
    p.hasCct = p.hasColour && r.cct && r.duv && std::isfinite(*r.cct) && *r.cct > 0 && std::isfinite(*r.duv) &&
               std::abs(*r.duv) <= kLargestPublishedDuv;
    if (p.hasCct) {
        p.cct = *r.cct;
        p.duv = *r.duv;
    }
    p.extrapolates = p.hasColour && r.similarity && extrapolates(r.similarity);
    return p;
}

const std::vector<std::string>& lightPropertyNames()
{
    static const std::vector<std::string> names = {
        "Lux", "X", "Y", "Z", "Chromaticity", "CCT", "Duv", "Extrapolates", "HasColour", "HasCCT"};
    return names;
}

std::vector<std::string> changedProperties(const LightProperties& a, const LightProperties& b)
{
    // Entries must stay in the order of lightPropertyNames, whose index each flag is matched with;
    // x and y share Chromaticity.
    const bool differs[] = {a.lux != b.lux,
                            a.X != b.X,
                            a.Y != b.Y,
                            a.Z != b.Z,
                            a.x != b.x || a.y != b.y,
                            a.cct != b.cct,
                            a.duv != b.duv,
                            a.extrapolates != b.extrapolates,
                            a.hasColour != b.hasColour,
                            a.hasCct != b.hasCct};
    std::vector<std::string> changed;
    for (size_t i = 0; i < lightPropertyNames().size(); ++i)
        if (differs[i])
            changed.push_back(lightPropertyNames()[i]);
    return changed;
}

} // namespace host
