/*
 * Writes each colour result as one line, either a CSV row under a header that the constructor
 * writes, or one JSON object per line. A value that is absent becomes an empty CSV field or a JSON
 * null; missing chromaticity is the exception, because JSON output leaves those keys out.
 */
#include "host/vantish/ResultPrinter.h"

#include <nlohmann/json.hpp>

#include <iomanip>
#include <sstream>

namespace vantish {

ResultPrinter::ResultPrinter(std::ostream& out, bool json) : out_(out), json_(json)
{
    if (!json_)
        out_ << "index,lux,X,Y,Z,x,y,u_prime,v_prime,cct,colorSpace,spike,duv,one_minus_cos,extrapolates\n";
}

void ResultPrinter::print(const host::ColourResult& r)
{
    // A result with no sample number is labelled "copy" in both formats.
    const std::string index = r.sample ? std::to_string(*r.sample) : "copy";
    // The reach is computed once; it decides both one_minus_cos and extrapolates, so the two are
    // present or absent together.
    const std::optional<double> reach = r.reach();
    if (json_) {
        nlohmann::json j = {{"index", index},  {"lux", r.lux}, {"X", r.X},
                            {"Y", r.Y},        {"Z", r.Z},     {"colorSpace", r.colorSpace},
                            {"spike", r.spike}};
        // Without colour, the x, y, u_prime and v_prime keys are left out entirely, whereas cct,
        // duv and the reach fields appear as null.
        if (r.hasColour) {
            j["x"] = r.xy.x;
            j["y"] = r.xy.y;
            j["u_prime"] = r.uv.u;
            j["v_prime"] = r.uv.v;
        }
        j["cct"] = r.cct ? nlohmann::json(*r.cct) : nlohmann::json(nullptr);
        j["duv"] = r.duv ? nlohmann::json(*r.duv) : nlohmann::json(nullptr);
        j["one_minus_cos"] = reach ? nlohmann::json(*reach) : nlohmann::json(nullptr);
        j["extrapolates"] = reach ? nlohmann::json(host::extrapolates(r.similarity)) : nlohmann::json(nullptr);
        out_ << j.dump() << "\n";
        return;
    }
    std::ostringstream line;
    // Six significant digits apply to index, lux and XYZ; fixed precision is switched on only for
    // the later columns.
    line << std::setprecision(6);
    line << index << ',' << r.lux << ',' << r.X << ',' << r.Y << ',' << r.Z << ',';
    if (r.hasColour)
        line << std::fixed << std::setprecision(4) << r.xy.x << ',' << r.xy.y << ',' << r.uv.u << ',' << r.uv.v << ',';
    else
        line << ",,,,";
    if (r.cct)
        line << std::fixed << std::setprecision(0) << *r.cct;
    line << ',' << r.colorSpace << ',' << (r.spike ? 1 : 0) << ',';
    if (r.duv)
        line << std::fixed << std::setprecision(4) << *r.duv;
    line << ',';
    // For example, a reach of 0.000032 prints as "3.20e-05" followed by the extrapolates flag;
    // without a reach the lone comma leaves both fields empty.
    if (reach)
        line << std::scientific << std::setprecision(2) << *reach << ',' << (host::extrapolates(r.similarity) ? 1 : 0);
    else
        line << ',';
    out_ << line.str() << "\n";
}

} // namespace vantish
