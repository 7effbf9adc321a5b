// One run of a grain shifter, a vector of samples at a time, for the shifter's and the
// ensemble's Highway builds. A per-target header (see SimdMath-inl.h).

#if defined(VESK_GRAIN_SHIFTER_RUN_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VESK_GRAIN_SHIFTER_RUN_INL_H_
#undef VESK_GRAIN_SHIFTER_RUN_INL_H_
#else
#define VESK_GRAIN_SHIFTER_RUN_INL_H_
#endif

#include "DelayRead-inl.h"
#include "GrainShifter.h"
#include "SimdMath-inl.h"

#include <hwy/highway.h>

#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace Vesk::HWY_NAMESPACE
{
inline uint32_t FloatBits(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// The shifter's phase at `lanes` samples in a row from p on (GrainShifter::process's
// steps, p += step and wrapped into [0, 1), lane by lane), and the phase after `count` of
// them (count <= lanes). Returns the vector; p becomes the phase after count samples.
//
// The serial steps round every sum, but while p stays inside one binade [2^e, 2^(e+1))
// each rounded sum is p plus the same multiple of the binade's ulp: the first two steps'
// increments d1, d2 are measured, and if they agree (a tie in the rounding would make them
// differ, or be equal from then on) and p + lanes d1 lies in p's binade, every lane is
// p + i d1 exactly, products and sums included (i d1 is a multiple of the ulp below the
// binade's width). No wrap can happen inside a binade of [0, 1). Otherwise (a wrap, a
// binade crossed, a phase near zero) the lanes are stepped one by one.
template <class D>
HWY_INLINE hn::Vec<D> TapPhases(D d, float& p, float step, int count)
{
    const int lanes = (int) hn::Lanes(d);
    const float p1 = p + step;
    const float p2 = p1 + step;
    const float d1 = p1 - p;
    const uint32_t e = FloatBits(p) >> 23;
    if (e > 0 && FloatBits(p1) >> 23 == e && p2 - p1 == d1)
    {
        const float last = p + (float) lanes * d1;
        if (FloatBits(last) >> 23 == e)
        {
            const auto v = hn::Add(hn::Set(d, p), hn::Mul(hn::Iota(d, 0.0f), hn::Set(d, d1)));
            p = count == lanes ? last : p + (float) count * d1;
            return v;
        }
    }
    alignas(64) float lane[maxFloatLanes];
    float q = p;
    for (int i = 0; i < lanes; ++i)
    {
        lane[i] = q;
        if (i == count)
            p = q;
        q += step;
        if (q >= 1.0f)
            q -= 1.0f;
        else if (q < 0.0f)
            q += 1.0f;
    }
    if (count == lanes)
        p = q;
    return hn::Load(d, lane);
}

// One vector of a run: tap 1 at phases t1, tap 2 half a cycle on; each t N + 1 samples
// behind the write positions w + i, w + i + 1, ... (wrapped into the line). c of the
// lanes are stored.
template <class D>
HWY_INLINE void ShifterVector(D d, const float* line, int32_t size, float n, int32_t at, hn::Vec<D> t1,
                              float* out, int c)
{
    const int lanes = (int) hn::Lanes(d);
    const auto one = hn::Set(d, 1.0f), half = hn::Set(d, 0.5f);
    const auto up = hn::Add(t1, half), down = hn::Sub(t1, half);
    const auto t2 = hn::IfThenElse(hn::Lt(up, one), up, down);
    const auto pos0 = hn::Add(hn::Iota(d, 0.0f), hn::Set(d, (float) at));
    const auto pos = hn::IfThenElse(hn::Gt(pos0, hn::Set(d, (float) (size - 1))), hn::Sub(pos0, hn::Set(d, (float) size)),
                                    pos0);
    const auto w1 = WindowOf(d, t1);
    const auto nV = hn::Set(d, n);
    const auto u1 = ReadNear<true>(d, line, size, pos, hn::Add(hn::Mul(t1, nV), one));
    const auto u2 = ReadNear<true>(d, line, size, pos, hn::Add(hn::Mul(t2, nV), one));
    const auto y = hn::Add(hn::Mul(u1, w1), hn::Mul(u2, hn::Sub(one, w1)));
    if (c == lanes)
        hn::StoreU(y, d, out);
    else
    {
        alignas(64) float rest[maxFloatLanes];
        hn::Store(y, d, rest);
        for (int k = 0; k < c; ++k)
            out[k] = rest[k];
    }
}

// GrainShifter::process for one run of m <= 64 samples at the given phase step. The run's
// input goes into the line first, then the taps are read: safe while the run is shorter
// than the span (64 or more), since a tap reads at most N + 2 samples back and the rest of
// the run lands further ahead of it.
HWY_INLINE void RunShifter(GrainShifter& s, const float* in, float* out, int m, float stepPerSample)
{
    const hn::ScalableTag<float> d;
    const int lanes = (int) hn::Lanes(d);
    float* const line = s.buffer.data();
    const int32_t size = (int32_t) s.buffer.size();
    const float n = (float) s.span;
    const int32_t w = s.writeIndex;
    float p = s.phase;

    const int head = size - w < m ? size - w : m;
    for (int i = 0; i < head; ++i)
        line[w + i] = in[i];
    for (int i = head; i < m; ++i)
        line[i - head] = in[i];

    const int whole = (m + lanes - 1) / lanes * lanes;
    // The run's phases from one increment when its steps stay inside one binade (then
    // sample i is at p + i d1 exactly, and so is every partial sum of whole increments):
    // no serial chain of steps and checks per vector. Otherwise vector by vector.
    float d1;
    if (stepsInOneBinade(p, stepPerSample, whole, d1))
    {
        auto t1 = hn::Add(hn::Set(d, p), hn::Mul(hn::Iota(d, 0.0f), hn::Set(d, d1)));
        const auto stride = hn::Set(d, (float) lanes * d1);
        for (int i = 0; i < m; i += lanes)
        {
            ShifterVector(d, line, size, n, w + i, t1, out + i, m - i < lanes ? m - i : lanes);
            t1 = hn::Add(t1, stride);
        }
        p = p + (float) m * d1;
    }
    else
    {
        for (int i = 0; i < m; i += lanes)
        {
            const int c = m - i < lanes ? m - i : lanes;
            const auto t1 = TapPhases(d, p, stepPerSample, c);
            ShifterVector(d, line, size, n, w + i, t1, out + i, c);
        }
    }
    s.phase = p;
    s.writeIndex = w + m < size ? w + m : w + m - size;
}
} // namespace Vesk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
