#include "ValueText.h"

#include <cmath>

namespace Vesk
{
int valueDecimals(float minValue, float maxValue)
{
    const double span = std::abs((double) maxValue - (double) minValue);
    if (! (span > 0.0) || ! std::isfinite(span))
        return 2;
    return juce::jlimit(0, 5, (int) std::lround(3.0 - std::log10(span)));
}

juce::String valueText(float value, int decimals, int maximumLength)
{
    if (! std::isfinite(value))
        value = 0.0f;
    auto text = juce::String((double) value, decimals, false);
    // A small negative value rounds to "-0.00": show it as the zero it reads as.
    if (text.startsWithChar('-') && text.substring(1).containsOnly("0."))
        text = text.substring(1);
    return maximumLength > 0 ? text.substring(0, maximumLength) : text;
}
} // namespace Vesk
