#include "Chorus.h"

#include "DelayRead.h"
#include "FastMath.h"

#include <algorithm>
#include <cmath>

namespace Vesk
{
namespace
{
constexpr float twoPi = 6.28318530717959f;
} // namespace

void Chorus::prepare(double sr)
{
    sampleRate = sr;
    line.assign((size_t) (int32_t) (0.2 * sr) + 4, 0.0f);
    writeIndex = 0;
    feedback = 0.0f;
}

void Chorus::process(const float* in, float* tap1, float* tap2, int n, float sr,
                     float rate1, float rate2, float depth, float intensity) noexcept
{
    const int32_t size = (int32_t) line.size();
    if (size < 8)
    {
        // Not prepared: no taps.
        std::fill(tap1, tap1 + n, 0.0f);
        std::fill(tap2, tap2 + n, 0.0f);
        return;
    }

    const float inc1 = 440.0f * std::exp2(rate1 - 5.0f) / sr;
    const float inc2 = 440.0f * std::exp2(rate2 - 5.0f) / sr;
    const float fbGain = 0.1f * intensity;
    const float ms = 0.001f * (float) sampleRate;
    const float dmax = (float) (size - 4);

    // The state runs in locals: the stores into the line cannot touch it.
    float* const buffer = line.data();
    int32_t w = writeIndex;
    float ph1 = phase1, ph2 = phase2, fbSample = feedback;

    // Delays stay below size - 4 samples, so one wrap of the read position suffices.
    auto read = [&](float d) { return readBehind(buffer, size, w, d); };

    for (int i = 0; i < n; ++i)
    {
        const float l1 = 0.5f * sinOf(twoPi * ph1) + 0.5f;
        const float l2 = 0.5f * sinOf(twoPi * ph2) + 0.5f;
        ph1 += inc1;
        if (ph1 >= 1.0f)
            ph1 -= 1.0f;
        ph2 += inc2;
        if (ph2 >= 1.0f)
            ph2 -= 1.0f;

        buffer[w] = tanhOf(fbSample * fbGain) + in[i];

        const float t1 = read(std::min(dmax, (l1 * depth + 10.0f) * ms));
        const float t2 = read(std::min(dmax, (l2 * depth + 20.0f) * ms));
        tap1[i] = t1;
        tap2[i] = t2;

        fbSample = t1;
        if (++w >= size)
            w = 0;
    }
    writeIndex = w;
    phase1 = ph1;
    phase2 = ph2;
    feedback = fbSample;
}
} // namespace Vesk
