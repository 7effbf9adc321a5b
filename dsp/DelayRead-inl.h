// Interpolated reads of circular delay lines a vector at a time, for the Highway builds of
// the shifters and the chorus. A per-target header (see SimdMath-inl.h).

#if defined(VESK_DELAY_READ_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VESK_DELAY_READ_INL_H_
#undef VESK_DELAY_READ_INL_H_
#else
#define VESK_DELAY_READ_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace Vesk::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// The widest vector of floats any target here has.
constexpr int maxFloatLanes = 16;

// readBehind for a vector of delays behind the write positions pos (as floats, already in
// [0, size)), each delay in [0, size). The sample indices and fractions are readBehind's;
// the samples come from plain loads and lane shuffles when the lanes' indices lie less
// than a vector on from lane 0's (two loads) or less than two vectors on (four loads, the
// halves blended), away from the line's end: nearly always, since a tap's delay changes
// little from one sample to the next. Otherwise they come from gathers. The two-load case
// is tried first only where it is taken nearly always (oneVectorFirst): for taps that
// hover around a sample per sample, as the chorus's do, the extra test costs more than it
// saves. Before it, for those taps, comes the commonest case of all: lanes on consecutive
// samples, read by two plain loads without the lane shuffles (measured: the shifters' and
// the echo's reads about a tenth cheaper).
template <bool oneVectorFirst, class D, class DI>
HWY_INLINE hn::Vec<D> ReadNear(D d, DI di, const float* line, int32_t size, hn::Vec<D> pos, hn::Vec<D> delay)
{
    const hn::RebindToUnsigned<DI> du;
    const int32_t lanes = (int32_t) hn::Lanes(d);
    const auto q0 = hn::Sub(pos, delay);
    const auto q = hn::IfThenElse(hn::Lt(q0, hn::Zero(d)), hn::Add(q0, hn::Set(d, (float) size)), q0);
    // q lies in [0, size]: its whole part is exact in float, and read off as an integer
    // through 2^23 (no saturation fix-ups needed).
    const auto whole = hn::Floor(q);
    const auto f = hn::Sub(q, whole);
    auto j = hn::Sub(hn::BitCast(di, hn::Add(whole, hn::Set(d, 8388608.0f))), hn::Set(di, 0x4B000000));
    j = hn::IfThenElse(hn::Gt(j, hn::Set(di, size - 1)), hn::Sub(j, hn::Set(di, size)), j);

    const int32_t base = hn::GetLane(j);
    const auto rel = hn::Sub(j, hn::Set(di, base));
    const auto relU = hn::BitCast(du, rel);
    const float* at = line + base;
    hn::Vec<D> a, b;
    if (oneVectorFirst && base + lanes < size && hn::AllTrue(di, hn::Eq(rel, hn::Iota(di, 0))))
    {
        // Consecutive samples (a tap moving at a sample per sample within a vector).
        a = hn::LoadU(d, at);
        b = hn::LoadU(d, at + 1);
    }
    else if (oneVectorFirst && base + lanes < size && hn::AllTrue(du, hn::Lt(relU, hn::Set(du, (uint32_t) lanes))))
    {
        // Within one vector of lane 0 (a tap moving at most a sample per sample).
        const auto index = hn::IndicesFromVec(d, rel);
        a = hn::TableLookupLanes(hn::LoadU(d, at), index);
        b = hn::TableLookupLanes(hn::LoadU(d, at + 1), index);
    }
    else if (base + 2 * lanes < size && hn::AllTrue(du, hn::Lt(relU, hn::Set(du, (uint32_t) (2 * lanes)))))
    {
        const auto low = hn::RebindMask(d, hn::Lt(rel, hn::Set(di, lanes)));
        const auto index = hn::IndicesFromVec(d, hn::And(rel, hn::Set(di, lanes - 1)));
        a = hn::IfThenElse(low, hn::TableLookupLanes(hn::LoadU(d, at), index),
                           hn::TableLookupLanes(hn::LoadU(d, at + lanes), index));
        b = hn::IfThenElse(low, hn::TableLookupLanes(hn::LoadU(d, at + 1), index),
                           hn::TableLookupLanes(hn::LoadU(d, at + 1 + lanes), index));
    }
    else
    {
        const auto next = hn::Add(j, hn::Set(di, 1));
        const auto j1 = hn::IfThenElseZero(hn::Gt(hn::Set(di, size), next), next);
        a = hn::GatherIndex(d, line, j);
        b = hn::GatherIndex(d, line, j1);
    }
    return hn::Add(a, hn::Mul(hn::Sub(b, a), f));
}

} // namespace Vesk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
