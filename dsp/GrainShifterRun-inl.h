// One run of a grain shifter's signal path, a vector of samples at a time, for the shifter's
// and the ensemble's Highway builds. A per-target header (see SimdMath-inl.h).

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
// The signal half of GrainShifter::process for one run of m <= 64 samples with its tap
// phases worked out already (taps2 half a cycle from taps1, both padded with phase 0 to a
// multiple of 16); the phase itself is left alone. The run's input goes into the line
// first, then the taps are read with gathers: safe while the run is shorter than the span
// (64 or more), since a tap reads at most N + 2 samples back and the rest of the run lands
// further ahead of it.
HWY_INLINE void RunShifter(GrainShifter& s, const float* in, float* out, int m, const float* taps1,
                           const float* taps2)
{
    const hn::ScalableTag<float> d;
    const hn::RebindToSigned<decltype(d)> di;
    const int lanes = (int) hn::Lanes(d);
    float* const line = s.buffer.data();
    const int32_t size = (int32_t) s.buffer.size();
    const auto n = hn::Set(d, (float) s.span);
    const auto one = hn::Set(d, 1.0f);
    const int32_t w = s.writeIndex;

    const int head = size - w < m ? size - w : m;
    std::memmove(line + w, in, (size_t) head * sizeof(float));
    std::memmove(line, in + head, (size_t) (m - head) * sizeof(float));

    for (int i = 0; i < m; i += lanes)
    {
        // Taps at t N + 1 samples behind the write positions w + i, w + i + 1, ...
        const auto wi = Positions(di, w + i, size);
        const auto t1 = hn::Load(d, taps1 + i);
        const auto t2 = hn::Load(d, taps2 + i);
        const auto w1 = WindowOf(d, t1);
        const auto u1 = ReadBehind(d, di, line, size, wi, hn::Add(hn::Mul(t1, n), one));
        const auto u2 = ReadBehind(d, di, line, size, wi, hn::Add(hn::Mul(t2, n), one));
        const auto y = hn::Add(hn::Mul(u1, w1), hn::Mul(u2, hn::Sub(one, w1)));
        if (m - i >= lanes)
            hn::StoreU(y, d, out + i);
        else
        {
            alignas(64) float rest[maxFloatLanes];
            hn::Store(y, d, rest);
            for (int k = 0; k < m - i; ++k)
                out[i + k] = rest[k];
        }
    }
    s.writeIndex = w + m < size ? w + m : w + m - size;
}
} // namespace Vesk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
