#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace Vesk
{
// A decimal number as the bank texts write it: leading white space skipped, text that is
// not a number reads as 0. NaN and infinity also read as 0, so that no stored text can
// push a non-finite value into a parameter or the output trim.
inline float parseNumber(const juce::String& text)
{
    const double v = text.getDoubleValue();
    if (! std::isfinite(v))
        return 0.0f;
    const auto f = (float) v;
    return std::isfinite(f) ? f : 0.0f;
}

// Split at every comma, no quoting; an empty field still counts as a field.
inline juce::StringArray splitFields(const juce::String& line)
{
    juce::StringArray fields;
    int start = 0;
    for (;;)
    {
        const int comma = line.indexOfChar(start, ',');
        if (comma < 0)
        {
            fields.add(line.substring(start));
            break;
        }
        fields.add(line.substring(start, comma));
        start = comma + 1;
    }
    return fields;
}
} // namespace Vesk
