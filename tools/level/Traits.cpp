/*
 * Derives from a program's raw values how its two engines play, without rendering. traitsOf reads
 * both engines through the same helper under their own parameter names; the two Traits methods
 * then combine the results.
 */
#include "Traits.h"

#include "params/Params.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Bank
{
namespace
{
float valueOf(const std::vector<float>& values, const char* name)
{
    const int row = Vesk::require(name);
    // A row beyond the end of the vector reads as 0, so an engine whose volume is absent counts as
    // not heard.
    return row >= 0 && (size_t) row < values.size() ? values[(size_t) row] : 0.0f;
}

// The processor's key-range mapping: 12.8 notes per unit, clamped to 0..127.
int rangeNote(float bankValue)
{
    // The top of the scale needs the clamp: 10 units give 128, which becomes 127.
    return std::clamp((int) std::floor(12.8f * bankValue), 0, 127);
}

EngineTraits engine(const std::vector<float>& values, const char* lower, const char* upper, const char* volume,
                    const char* mono, const char* portamento, const char* arp)
{
    EngineTraits e;
    e.lowNote = rangeNote(valueOf(values, lower));
    e.highNote = rangeNote(valueOf(values, upper));
    // A lower bound above the upper one leaves no key, which silences the engine whatever its
    // volume.
    e.heard = e.lowNote <= e.highNote && valueOf(values, volume) > 0.0f;
    e.mono = valueOf(values, mono) < 5.0f;
    e.portamento = valueOf(values, portamento);
    e.glides = e.portamento >= glidePortamento;
    // The value is rounded to a step first: 0.4 is still OFF, 0.6 is not.
    e.arpeggiates = std::lround(valueOf(values, arp)) != 0;
    return e;
}
} // namespace

Traits traitsOf(const std::vector<float>& values)
{
    Traits t;
    t.s3 = engine(values, "Osc1LowerRange", "Osc1UpperRange", "Osc1Volume", "Osc1MonoPoly", "Osc1MonophonicPortamento",
                  "Arpeg1Direction");
    t.pluck = engine(values, "Osc2LowerRange", "Osc2UpperRange", "Osc2Vol", "Osc2Mono", "Osc2MonophonicPortamento",
                     "Arpeg2Direction");
    return t;
}

const char* Traits::engines() const
{
    return s3.heard && pluck.heard ? "both" : s3.heard ? "S3" : pluck.heard ? "Pluck" : "none";
}

bool Traits::rangesOverlap() const
{
    // Two ranges meet when each starts no later than the other ends: 0-59 and 60-127 do not, 0-60
    // and 60-127 share key 60.
    return s3.heard && pluck.heard && s3.lowNote <= pluck.highNote && pluck.lowNote <= s3.highNote;
}
} // namespace Vesk::Bank
