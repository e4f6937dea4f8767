// Checks for the commands' numeric options whose messages say what is wanted
// ("must be above 0"), where CLI11's own quote the whole range of a double.
#pragma once

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace vantish {

// Accepts finite numbers above 0, or from 0 on when `zeroToo`; the help
// shows POSITIVE or NONNEGATIVE as CLI11's own checks do.
inline CLI::Validator numberCheck(bool zeroToo)
{
    return CLI::Validator(
        [zeroToo](std::string& text) -> std::string {
            char* end = nullptr;
            errno = 0;
            const double value = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value))
                return "'" + text + "' is not a finite number";
            if (zeroToo ? value >= 0 : value > 0)
                return {};
            return std::string("must be ") + (zeroToo ? "0 or more" : "above 0") + ", not " + text;
        },
        zeroToo ? "NONNEGATIVE" : "POSITIVE");
}

inline CLI::Validator positive() { return numberCheck(false); }
inline CLI::Validator nonNegative() { return numberCheck(true); }

// Accepts a count from 1 on, in decimal digits (CLI11 would read a leading 0
// as octal and 0x as hexadecimal).
inline CLI::Validator positiveCount()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
                return "'" + text + "' is not a whole number";
            if (text.find_first_not_of('0') == std::string::npos)
                return "must be 1 or more, not " + text;
            if (text[0] == '0' || text.size() > 9)
                return "'" + text + "' is not a count from 1 to 999999999";
            return {};
        },
        "POSITIVE");
}

} // namespace vantish
