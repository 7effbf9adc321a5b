#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace Vesk::Bank
{
// A figure for the tables: fixed decimals, "-inf" for silence (and anything not finite).
inline std::string fixed(double v, int decimals)
{
    if (! std::isfinite(v))
        return "-inf";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}
} // namespace Vesk::Bank
