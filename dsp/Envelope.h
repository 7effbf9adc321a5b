#pragma once

#include <cmath>
#include <cstdint>

namespace Vesk
{
// Four-stage exponential envelope: linear attack to 1, exponential decay towards the
// sustain level, hold, exponential release. The owner sets the rates at note start;
// step() advances one sample and returns the level for that sample.
struct Envelope
{
    enum Stage : int32_t { idle = 0, attack = 1, decay = 2, sustain = 3, release = 4 };

    int32_t stage = idle;
    float level = 0.0f;
    float attackStep = 1.0f;   // added per sample during the attack
    float decayCoef = 0.0f;    // per-sample factor of the distance to the sustain level
    float releaseCoef = 0.0f;  // per-sample factor of the level during the release
    float sustainLevel = 0.0f; // 0..1

    void reset() noexcept { *this = Envelope(); }

    // Note-off: into the release unless already idle.
    void noteOff() noexcept
    {
        if (stage != idle)
            stage = release;
    }

    float step() noexcept
    {
        switch (stage)
        {
            case attack:
                level += attackStep;
                if (level >= 1.0f)
                {
                    level = 1.0f;
                    stage = decay;
                }
                break;
            case decay:
                level = sustainLevel + (level - sustainLevel) * decayCoef;
                if (std::abs(level - sustainLevel) < 0.0005f)
                {
                    level = sustainLevel;
                    stage = sustainLevel > 0.0f ? sustain : idle;
                }
                break;
            case sustain:
                level = sustainLevel;
                break;
            case release:
                level *= releaseCoef;
                if (level < 0.0002f)
                {
                    level = 0.0f;
                    stage = idle;
                }
                break;
            default:
                break;
        }
        return level;
    }
};
} // namespace Vesk
