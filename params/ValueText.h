#pragma once

#include <juce_core/juce_core.h>

namespace Vesk
{
// Decimal places shown for a continuous row: about a thousandth of its range, so a 0..10
// control reads "4.55", a 0..0.04 depth "0.0340" and a 0..200 delay "12.5".
int valueDecimals(float minValue, float maxValue);

// The value with that many decimals, never "-0"; at most maximumLength characters when
// that is positive (the host's limit).
juce::String valueText(float value, int decimals, int maximumLength = 0);
} // namespace Vesk
