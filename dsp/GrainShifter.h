#pragma once

#include "DelayRead.h"
#include "FastMath.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace Vesk
{
// Whether `count` serial steps p += step (each sum rounded) are p + i d1 exactly, i = 1 ..
// count, for the rounded increment d1 = (p + step) - p; d1 is set either way. While p stays
// inside one binade [2^e, 2^(e+1)) each rounded sum is p plus the same multiple of the
// binade's ulp: the first two steps' increments are measured, and if they agree (a tie in
// the rounding would make them differ, or be equal from then on) and p + count d1 lies in
// p's binade, every sum is p + i d1, products included (i d1 is a multiple of the ulp
// below the binade's width). No wrap of a phase in [0, 1) happens inside such a binade.
// False for a phase of zero or below the normal range, or a crossing of a binade's edge.
inline bool stepsInOneBinade(float p, float step, int count, float& d1) noexcept
{
    const auto exponent = [](float x) {
        uint32_t u;
        std::memcpy(&u, &x, sizeof u);
        return u >> 23;
    };
    const float p1 = p + step;
    const float p2 = p1 + step;
    d1 = p1 - p;
    const uint32_t e = exponent(p);
    return e > 0 && exponent(p1) == e && p2 - p1 == d1 && exponent(p + (float) count * d1) == e;
}

// Delay-line pitch shifter: two taps half a cycle apart slide through a delay of 1..N+1
// samples at (1 - r) samples per sample, so each reads the input at r times its speed.
// A sin^2 window (windowOf) hides each tap where its delay jumps; the two windows sum to 1.
struct GrainShifter
{
    std::vector<float> buffer; // circular, 2N + 4 samples
    int32_t writeIndex = 0;
    int32_t span = 1;          // N, the largest tap delay minus one
    float phase = 0.0f;        // [0, 1)
    bool wide = true;          // run the Highway build of process (same results)

    // Line of 2n + 4 zeroed samples, span n, write index 0.
    void prepare(int32_t n, float startPhase);

    // Phase advance per sample for ratio r; constant while r is.
    float phaseStep(float ratio) const noexcept { return (1.0f - ratio) / (float) span; }

    // One sample through the shifter with ratio r (above 1 shifts up). Needs a prepared line.
    float step(float x, float ratio) noexcept
    {
        float out = 0.0f;
        process(&x, &out, 1, phaseStep(ratio));
        return out;
    }

    // n samples through the shifter at a fixed phase step (see phaseStep); in and out may
    // be the same array.
    void process(const float* in, float* out, int count, float stepPerSample) noexcept
    {
        if (wide && span >= 64)
        {
            processWide(in, out, count, stepPerSample);
            return;
        }
        processPortable(in, out, count, stepPerSample);
    }

    // What process does to the state for zero input (+0 or -0) while every sample of the
    // line is zero: the phase and write index move on. The line is left as it is: zeros
    // of either sign read back as +0 (a + (b - a) f is +0 for any zeros a and b), so the
    // zeros it would have taken change nothing.
    void passSilence(int count, float stepPerSample) noexcept
    {
        const int32_t size = (int32_t) buffer.size();
        float p1 = phase, d1;
        if (count > 0 && stepsInOneBinade(p1, stepPerSample, count, d1))
            p1 = p1 + (float) count * d1; // the serial steps' sum, without their chain
        else
            for (int i = 0; i < count; ++i)
            {
                p1 += stepPerSample;
                if (p1 >= 1.0f)
                    p1 -= 1.0f;
                else if (p1 < 0.0f)
                    p1 += 1.0f;
            }
        phase = p1;
        if (size <= 0)
            writeIndex = 0;
        else if (count >= 0 && count < size)
            writeIndex = writeIndex + count < size ? writeIndex + count : writeIndex + count - size;
        else
            writeIndex = (int32_t) (((int64_t) writeIndex + count) % size);
    }

    // The same a vector of samples at a time, on the best Highway target the processor
    // runs (see GrainShifterRun-inl.h). Needs a span of 64 or more.
    void processWide(const float* in, float* out, int count, float stepPerSample) noexcept;

    // The state runs in locals (stores into the line cannot touch it), and the windows of
    // a run are worked out together, which the compiler vectorises.
    void processPortable(const float* in, float* out, int count, float stepPerSample) noexcept
    {
        constexpr int run = 64;
        float* const line = buffer.data();
        const int32_t size = (int32_t) buffer.size();
        const float n = (float) span;
        float p1 = phase;
        int32_t w = writeIndex;

        // taps[0 .. m) hold the phases of tap 1, taps[run ..) those of tap 2, half a cycle on.
        float taps[2 * run];
        float windows[run];
        for (int start = 0; start < count; start += run)
        {
            const int m = count - start < run ? count - start : run;

            for (int i = 0; i < m; ++i)
            {
                const float up = p1 + 0.5f;
                const float down = p1 - 0.5f;
                taps[i] = p1;
                taps[run + i] = up < 1.0f ? up : down;
                p1 += stepPerSample;
                if (p1 >= 1.0f)
                    p1 -= 1.0f;
                else if (p1 < 0.0f)
                    p1 += 1.0f;
            }

            for (int i = 0; i < m; ++i)
                windows[i] = windowOf(taps[i]);

            for (int i = 0; i < m; ++i)
            {
                line[w] = in[start + i];
                const float u1 = readBehind(line, size, w, taps[i] * n + 1.0f);
                const float u2 = readBehind(line, size, w, taps[run + i] * n + 1.0f);
                out[start + i] = u1 * windows[i] + u2 * (1.0f - windows[i]);
                if (++w >= size)
                    w = 0;
            }
        }

        phase = p1;
        writeIndex = w;
    }
};
} // namespace Vesk
