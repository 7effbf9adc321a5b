#include "Chorus.h"

#include "DelayRead.h"
#include "FastMath.h"
#include "FloatMath.h"
#include "GrainShifter.h"
#include "Silence.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifndef VESK_CHORUS_SHARED
#define VESK_CHORUS_SHARED
namespace Vesk::ChorusDetail
{
constexpr float twoPi = 6.28318530717959f;

// One sample of an LFO phase in cycles, wrapped once (the increment stays below a cycle).
// Forced inline so that it also inlines into the wide builds' functions.
[[gnu::always_inline]] inline void advancePhase(float& phase, float increment) noexcept
{
    phase += increment;
    if (phase >= 1.0f)
        phase -= 1.0f;
}

// n of those steps: their exact sum at once where they stay inside one binade (no wrap).
inline void advancePhase(float& phase, float increment, int n) noexcept
{
    float d1;
    if (n > 0 && stepsInOneBinade(phase, increment, n, d1))
    {
        phase = phase + (float) n * d1;
        return;
    }
    for (int i = 0; i < n; ++i)
        advancePhase(phase, increment);
}
} // namespace Vesk::ChorusDetail
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/Chorus.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "DelayRead-inl.h"
#include "SimdMath-inl.h"

HWY_BEFORE_NAMESPACE();
namespace Vesk::HWY_NAMESPACE
{
// Chorus::processPortable in runs of up to 64: both taps of a run are read (a vector at a
// time) before the run's input goes into the line, which changes nothing while every delay
// is longer than a run.
void ChorusRuns(Chorus& c, const float* in, float* tap1, float* tap2, int n, float inc1, float inc2, float fbGain,
                float depth)
{
    using ChorusDetail::twoPi;
    constexpr int run = 64;
    const hn::ScalableTag<float> d;
    const int lanes = (int) hn::Lanes(d);
    const int32_t size = (int32_t) c.line.size();
    const float ms = 0.001f * (float) c.sampleRate;
    const auto dmax = hn::Set(d, (float) (size - 4));
    const auto iota = hn::Iota(d, 0.0f);
    const auto sizeF = hn::Set(d, (float) size), lastF = hn::Set(d, (float) (size - 1));
    float* const buffer = c.line.data();
    int32_t w = c.writeIndex;
    float ph1 = c.phase1, ph2 = c.phase2, fbSample = c.feedback;

    // (l depth + base) ms from an LFO sine, l = 0.5 sine + 0.5.
    const auto delayOf = [&](hn::Vec<decltype(d)> sine, float base) HWY_ATTR {
        const auto l = hn::Add(hn::Mul(hn::Set(d, 0.5f), sine), hn::Set(d, 0.5f));
        return hn::Mul(hn::Add(hn::Mul(l, hn::Set(d, depth)), hn::Set(d, base)), hn::Set(d, ms));
    };

    // t1s holds the feedback sample and then the run's tap-1 samples, so that the samples
    // fed back (each previous tap-1 sample) are t1s from 0 on.
    alignas(64) float a1[run], a2[run], t1s[run + maxFloatLanes], rest[maxFloatLanes];
    const hn::RebindToUnsigned<decltype(d)> du;
    for (int start = 0; start < n; start += run)
    {
        const int m = n - start < run ? n - start : run;
        // The LFO angles of the run: from one increment where the run's steps stay inside
        // one binade (the serial steps' exact sums), else step by step.
        float step1, step2;
        if (stepsInOneBinade(ph1, inc1, m, step1) && stepsInOneBinade(ph2, inc2, m, step2))
        {
            const auto twoPiV = hn::Set(d, twoPi);
            for (int i = 0; i < m; i += lanes)
            {
                const auto k = hn::Add(iota, hn::Set(d, (float) i));
                hn::Store(hn::Mul(twoPiV, hn::Add(hn::Set(d, ph1), hn::Mul(k, hn::Set(d, step1)))), d, a1 + i);
                hn::Store(hn::Mul(twoPiV, hn::Add(hn::Set(d, ph2), hn::Mul(k, hn::Set(d, step2)))), d, a2 + i);
            }
            ph1 = ph1 + (float) m * step1;
            ph2 = ph2 + (float) m * step2;
        }
        else
            for (int i = 0; i < m; ++i)
            {
                a1[i] = twoPi * ph1;
                a2[i] = twoPi * ph2;
                ChorusDetail::advancePhase(ph1, inc1);
                ChorusDetail::advancePhase(ph2, inc2);
            }
        for (int i = m; i < ((m + maxFloatLanes - 1) & ~(maxFloatLanes - 1)); ++i)
            a1[i] = a2[i] = 0.0f;

        // std::min(dmax, delay) is delay < dmax ? delay : dmax.
        t1s[0] = fbSample;
        for (int i = 0; i < m; i += lanes)
        {
            const auto d1 = delayOf(SinOfTurn(d, hn::Load(d, a1 + i)), 10.0f);
            const auto d2 = delayOf(SinOfTurn(d, hn::Load(d, a2 + i)), 20.0f);
            const auto pos0 = hn::Add(iota, hn::Set(d, (float) (w + i < size ? w + i : w + i - size)));
            const auto pos = hn::IfThenElse(hn::Gt(pos0, lastF), hn::Sub(pos0, sizeF), pos0);
            hn::StoreU(ReadNear<false>(d, buffer, size, pos, hn::IfThenElse(hn::Lt(d1, dmax), d1, dmax)), d,
                       t1s + 1 + i);
            const auto v2 = ReadNear<false>(d, buffer, size, pos, hn::IfThenElse(hn::Lt(d2, dmax), d2, dmax));
            if (i + lanes <= m)
                hn::StoreU(v2, d, tap2 + start + i);
            else
            {
                hn::Store(v2, d, rest);
                std::copy(rest, rest + (m - i), tap2 + start + i);
            }
        }

        // The run's input with the limited feedback of each previous tap-1 sample, written
        // into the line a vector at a time (the taps are all read).
        const auto gain = hn::Set(d, fbGain);
        auto orBits = hn::Zero(du);
        uint32_t bits = 0;
        int i = 0;
        for (; i + lanes <= m; i += lanes)
        {
            const auto x = hn::Add(TanhFloat(d, hn::Mul(hn::LoadU(d, t1s + i), gain)), hn::LoadU(d, in + start + i));
            orBits = hn::Or(orBits, hn::BitCast(du, x));
            const int at = w + i;
            if (at + lanes <= size)
                hn::StoreU(x, d, buffer + at);
            else
            {
                hn::Store(x, d, rest);
                for (int k = 0; k < lanes; ++k)
                    buffer[at + k < size ? at + k : at + k - size] = rest[k];
            }
        }
        for (; i < m; ++i)
        {
            const float x = Chorus::limit(t1s[i] * fbGain) + in[start + i];
            bits |= bitsOf(x);
            buffer[w + i < size ? w + i : w + i - size] = x;
        }
        alignas(64) uint32_t laneBits[maxFloatLanes];
        hn::Store(orBits, du, laneBits);
        for (int k = 0; k < lanes; ++k)
            bits |= laneBits[k];
        c.quietWrites = bits == 0 ? std::min<int64_t>(c.quietWrites + m, (int64_t) 1 << 40) : 0;
        w = w + m < size ? w + m : w + m - size;
        fbSample = t1s[m];
        std::copy(t1s + 1, t1s + 1 + m, tap1 + start);
    }
    c.writeIndex = w;
    c.phase1 = ph1;
    c.phase2 = ph2;
    c.feedback = fbSample;
}
} // namespace Vesk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vesk
{
HWY_EXPORT(ChorusRuns);
using ChorusDetail::twoPi;

float Chorus::limit(float x) noexcept { return tanhFloat(x); }

void Chorus::prepare(double sr)
{
    sampleRate = sr;
    line.assign((size_t) (int32_t) (0.2 * sr) + 4, 0.0f);
    writeIndex = 0;
    feedback = 0.0f;
    quietWrites = (int64_t) line.size();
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

    // The LFOs' phase steps, worked out again only when a rate or the block's sample rate
    // moves (the same bits, without two exp2 a block).
    if (! (rate1 == cachedRate1 && rate2 == cachedRate2 && sr == cachedRate))
    {
        cachedInc1 = 440.0f * std::exp2(rate1 - 5.0f) / sr;
        cachedInc2 = 440.0f * std::exp2(rate2 - 5.0f) / sr;
        cachedRate1 = rate1;
        cachedRate2 = rate2;
        cachedRate = sr;
    }
    const float inc1 = cachedInc1, inc2 = cachedInc2;
    const float fbGain = 0.1f * intensity;
    if (skipSilence && quietWrites >= size && bitsOf(feedback) == 0 && allPositiveZero(in, n))
    {
        std::fill(tap1, tap1 + n, 0.0f);
        std::fill(tap2, tap2 + n, 0.0f);
        ChorusDetail::advancePhase(phase1, inc1, n);
        ChorusDetail::advancePhase(phase2, inc2, n);
        // (writeIndex + n) mod size, without the division for a block shorter than the line.
        writeIndex = n >= 0 && n < size ? (writeIndex + n < size ? writeIndex + n : writeIndex + n - size)
                                        : (int32_t) (((int64_t) writeIndex + n) % size);
        quietWrites = std::min<int64_t>(quietWrites + n, (int64_t) 1 << 40);
        return;
    }
    // Delays never fall below 10 ms (the LFOs are at least 0), nor does the longest one,
    // so the wide loop's runs of 64 stay shorter than every delay where both exceed 65.
    const float ms = 0.001f * (float) sampleRate;
    if (wide && depth >= 0.0f && 10.0f * ms > 65.0f && (float) (size - 4) > 65.0f)
    {
        HWY_DYNAMIC_DISPATCH(ChorusRuns)(*this, in, tap1, tap2, n, inc1, inc2, fbGain, depth);
        return;
    }
    processPortable(in, tap1, tap2, n, inc1, inc2, fbGain, depth);
}

void Chorus::processPortable(const float* in, float* tap1, float* tap2, int n, float inc1, float inc2, float fbGain,
                             float depth) noexcept
{
    const int32_t size = (int32_t) line.size();
    const float ms = 0.001f * (float) sampleRate;
    const float dmax = (float) (size - 4);

    // The state runs in locals: the stores into the line cannot touch it.
    float* const buffer = line.data();
    int32_t w = writeIndex;
    float ph1 = phase1, ph2 = phase2, fbSample = feedback;
    uint32_t written = 0;

    // Delays stay below size - 4 samples, so one wrap of the read position suffices.
    auto read = [&](float d) { return readBehind(buffer, size, w, d); };

    for (int i = 0; i < n; ++i)
    {
        const float l1 = 0.5f * sinOf(twoPi * ph1) + 0.5f;
        const float l2 = 0.5f * sinOf(twoPi * ph2) + 0.5f;
        ChorusDetail::advancePhase(ph1, inc1);
        ChorusDetail::advancePhase(ph2, inc2);

        const float fed = limit(fbSample * fbGain) + in[i];
        buffer[w] = fed;
        written |= bitsOf(fed);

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
    quietWrites = written == 0 ? std::min<int64_t>(quietWrites + n, (int64_t) 1 << 40) : 0;
}
} // namespace Vesk
#endif // HWY_ONCE
