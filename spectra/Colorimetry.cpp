/*
 * Turns grid spectra into CIE 1931 XYZ, chromaticities and UCS coordinates, and places
 * chromaticities relative to the Planckian locus. Planckian points come from planck spectra run
 * through the same tristimulus sums as measured light, while the CCT itself comes from lcms2; the
 * signed Duv combines the two with a numerically estimated locus normal in CIE 1960 uv.
 */
#include "spectra/Colorimetry.h"

#include "spectra/CieData.h"
#include "spectra/Planck.h"

#include <lcms2.h>

#include <cmath>

namespace spectra {

namespace {

Uv uv1960(const Xy& xy)
{
    const Uv p = uvPrime(xy);
    // CIE 1960 v is two thirds of v′; chromaticityAt multiplies by 1.5 to get back to v′ before
    // converting to xy.
    return Uv{p.u, p.v * 2.0 / 3.0};
}

// Unit normal of the Planckian locus at `kelvin` in CIE 1960 uv, pointing above it.
Uv locusNormal(double kelvin)
{
    // Central difference over ±0.1% of the temperature, e.g. 2853.144 K to 2858.856 K at 2856 K;
    // rotating the tangent by 90° gives the normal, flipped so its v part is non-negative.
    const double step = kelvin * 1e-3;
    const Uv hi = uv1960(planckianChromaticity(kelvin + step));
    const Uv lo = uv1960(planckianChromaticity(kelvin - step));
    const double du = hi.u - lo.u;
    const double dv = hi.v - lo.v;
    const double length = std::hypot(du, dv);
    Uv n{-dv / length, du / length};
    if (n.v < 0)
        n = Uv{-n.u, -n.v};
    return n;
}

} // namespace

Xyz tristimulus(const Spectrum& s)
{
    const CieData& cie = cieData();
    Xyz sum;
    for (size_t i = 0; i < s.size(); ++i) {
        sum.X += s[i] * cie.xBar[i];
        sum.Y += s[i] * cie.yBar[i];
        sum.Z += s[i] * cie.zBar[i];
    }
    // Km·Δλ = 0.683 × 2 = 1.366, so Y comes out in lux for input in mW·m⁻²·nm⁻¹.
    const double k = kKmLumenPerMilliwatt * kStepNm;
    return Xyz{sum.X * k, sum.Y * k, sum.Z * k};
}

Xy chromaticity(const Xyz& xyz)
{
    const double total = xyz.X + xyz.Y + xyz.Z;
    if (total == 0.0)
        return Xy{};
    return Xy{xyz.X / total, xyz.Y / total};
}

Uv uvPrime(const Xy& xy)
{
    const double d = -2.0 * xy.x + 12.0 * xy.y + 3.0;
    return Uv{4.0 * xy.x / d, 9.0 * xy.y / d};
}

Xy xyFromUvPrime(const Uv& uv)
{
    const double d = 6.0 * uv.u - 16.0 * uv.v + 12.0;
    return Xy{9.0 * uv.u / d, 4.0 * uv.v / d};
}

double deltaUvPrime(const Uv& a, const Uv& b) { return std::hypot(a.u - b.u, a.v - b.v); }

std::optional<double> correlatedColourTemperature(const Xy& xy)
{
    const cmsCIExyY white{xy.x, xy.y, 1.0};
    double kelvin = 0.0;
    if (!cmsTempFromWhitePoint(&kelvin, &white))
        return std::nullopt;
    return kelvin;
}

Xy planckianChromaticity(double kelvin) { return chromaticity(tristimulus(planck(kelvin))); }

Xy chromaticityAt(double kelvin, double duv)
{
    const Uv p = uv1960(planckianChromaticity(kelvin));
    const Uv n = locusNormal(kelvin);
    const Uv shifted{p.u + duv * n.u, p.v + duv * n.v};
    return xyFromUvPrime(Uv{shifted.u, shifted.v * 1.5});
}

std::optional<double> distanceFromLocus(const Xy& xy)
{
    const std::optional<double> kelvin = correlatedColourTemperature(xy);
    if (!kelvin)
        return std::nullopt;
    const Uv p = uv1960(planckianChromaticity(*kelvin));
    const Uv q = uv1960(xy);
    const Uv n = locusNormal(*kelvin);
    const double distance = std::hypot(q.u - p.u, q.v - p.v);
    // The magnitude is the full distance to the Planckian point at the lcms2 CCT; only the sign
    // comes from which side of the normal the point lies on.
    return (q.u - p.u) * n.u + (q.v - p.v) * n.v >= 0 ? distance : -distance;
}

LocusPosition locusPosition(const Xy& xy)
{
    const std::optional<double> duv = distanceFromLocus(xy);
    if (!duv || std::fabs(*duv) > kCctLocusDistance)
        return {};
    return {correlatedColourTemperature(xy), duv};
}

Spectrum atIlluminance(const Spectrum& s, double lux)
{
    const double y = tristimulus(s).Y;
    return y > 0.0 ? scaled(s, lux / y) : s;
}

} // namespace spectra
