#include "Chorus.h"

#include "DelayRead.h"
#include "FastMath.h"
#include "Silence.h"

#include <algorithm>
#include <cmath>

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
    const hn::RebindToSigned<decltype(d)> di;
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

    alignas(64) float a1[run], a2[run], t1[run], t2[run], fed[run];
    for (int start = 0; start < n; start += run)
    {
        const int m = n - start < run ? n - start : run;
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
        for (int i = 0; i < m; i += lanes)
        {
            const auto d1 = delayOf(SinOf(d, hn::Load(d, a1 + i)), 10.0f);
            const auto d2 = delayOf(SinOf(d, hn::Load(d, a2 + i)), 20.0f);
            const auto pos0 = hn::Add(iota, hn::Set(d, (float) (w + i < size ? w + i : w + i - size)));
            const auto pos = hn::IfThenElse(hn::Gt(pos0, lastF), hn::Sub(pos0, sizeF), pos0);
            hn::Store(ReadNear<false>(d, di, buffer, size, pos, hn::IfThenElse(hn::Lt(d1, dmax), d1, dmax)), d, t1 + i);
            hn::Store(ReadNear<false>(d, di, buffer, size, pos, hn::IfThenElse(hn::Lt(d2, dmax), d2, dmax)), d, t2 + i);
        }

        // The run's input with the limited feedback of each previous tap-1 sample.
        fed[0] = fbSample;
        std::copy(t1, t1 + m - 1, fed + 1);
        int i = 0;
        for (; i + lanes <= m; i += lanes)
            hn::Store(hn::Add(TanhOf(d, hn::Mul(hn::Load(d, fed + i), hn::Set(d, fbGain))), hn::LoadU(d, in + start + i)),
                      d, fed + i);
        for (; i < m; ++i)
            fed[i] = tanhOf(fed[i] * fbGain) + in[start + i];
        uint32_t bits = 0;
        for (int k = 0; k < m; ++k)
            bits |= bitsOf(fed[k]);
        c.quietWrites = bits == 0 ? std::min<int64_t>(c.quietWrites + m, (int64_t) 1 << 40) : 0;
        const int head = size - w < m ? size - w : m;
        std::copy(fed, fed + head, buffer + w);
        std::copy(fed + head, fed + m, buffer);
        w = w + m < size ? w + m : w + m - size;
        fbSample = t1[m - 1];
        std::copy(t1, t1 + m, tap1 + start);
        std::copy(t2, t2 + m, tap2 + start);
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

    const float inc1 = 440.0f * std::exp2(rate1 - 5.0f) / sr;
    const float inc2 = 440.0f * std::exp2(rate2 - 5.0f) / sr;
    const float fbGain = 0.1f * intensity;
    if (skipSilence && quietWrites >= size && bitsOf(feedback) == 0 && allPositiveZero(in, n))
    {
        std::fill(tap1, tap1 + n, 0.0f);
        std::fill(tap2, tap2 + n, 0.0f);
        float ph1 = phase1, ph2 = phase2;
        for (int i = 0; i < n; ++i)
        {
            ChorusDetail::advancePhase(ph1, inc1);
            ChorusDetail::advancePhase(ph2, inc2);
        }
        phase1 = ph1;
        phase2 = ph2;
        writeIndex = (int32_t) (((int64_t) writeIndex + n) % size);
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

        const float fed = tanhOf(fbSample * fbGain) + in[i];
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
