// Checks for the commands' numeric options whose messages say what is wanted
// ("must be above 0"), where CLI11's own quote the whole range of a double.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <string>

namespace vantish {

// Accepts numbers above 0, or from 0 on when `zeroToo`; the help shows
// POSITIVE or NONNEGATIVE as CLI11's own checks do.
inline CLI::Validator numberCheck(bool zeroToo)
{
    return CLI::Validator(
        [zeroToo](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0')
                return text + " is not a number";
            if (zeroToo ? value >= 0 : value > 0)
                return {};
            return std::string("must be ") + (zeroToo ? "0 or more" : "above 0") + ", not " + text;
        },
        zeroToo ? "NONNEGATIVE" : "POSITIVE");
}

inline CLI::Validator positive() { return numberCheck(false); }
inline CLI::Validator nonNegative() { return numberCheck(true); }

} // namespace vantish
