// Interpolated reads of circular delay lines a vector at a time, for the Highway builds of
// the shifters, the ensemble, the chorus and the echo. A per-target header (see SimdMath-inl.h).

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

// Where a vector of taps falls in a circular line of size samples: readBehind's sample
// indices j and fractions f for delays behind the write positions pos (as floats, already in
// [0, size)), each delay in [0, size), and how the two samples of each lane are read. The
// samples come from plain loads and lane shuffles when the lanes' indices lie less than a
// vector on from lane 0's (two loads) or less than two vectors on (four loads, the halves
// blended), away from the line's end: nearly always, since a tap's delay changes little
// from one sample to the next. Otherwise they come from gathers. The two-load case is tried
// first only where it is taken nearly always (oneVectorFirst): for taps that hover around a
// sample per sample, as the chorus's do, the extra test costs more than it saves. Before
// it, for those taps, comes the commonest case of all: lanes on consecutive samples, read by
// two plain loads without the lane shuffles (measured: the shifters' and the echo's reads
// about a tenth cheaper).
// j stays unwrapped at the line's end (size where q rounds up to it): the loads need every
// lane's index below size anyway, so only the gathers wrap it. Lines of one size read at the
// same positions and delays (the echo's two channels) share one placing.
template <class D>
struct TapPlace
{
    enum Read
    {
        consecutive, // two plain loads
        oneVector,   // one vector's shuffles
        twoVectors,  // two vectors' shuffles, blended
        gathers
    };
    hn::Vec<hn::RebindToSigned<D>> j, rel; // each lane's index; less lane 0's
    hn::Vec<D> f;                          // each lane's fraction
    int32_t base = 0;                      // lane 0's index
    Read read = gathers;
};

template <bool oneVectorFirst, class D>
HWY_INLINE TapPlace<D> PlaceTaps(D d, int32_t size, hn::Vec<D> pos, hn::Vec<D> delay)
{
    const hn::RebindToSigned<D> di;
    const hn::RebindToUnsigned<D> du;
    const int32_t lanes = (int32_t) hn::Lanes(d);
    TapPlace<D> p;
    const auto q0 = hn::Sub(pos, delay);
    // The sign bit picks as q0 < 0 would: q0 is never -0 (pos - delay is +0 where they are
    // equal, and pos is never -0).
    const auto q = hn::IfNegativeThenElse(q0, hn::Add(q0, hn::Set(d, (float) size)), q0);
    // q lies in [0, size]: its whole part is exact in float, and read off as an integer
    // through 2^23 (no saturation fix-ups needed).
    const auto whole = hn::Floor(q);
    p.f = hn::Sub(q, whole);
    p.j = hn::Sub(hn::BitCast(di, hn::Add(whole, hn::Set(d, 8388608.0f))), hn::Set(di, 0x4B000000));
    p.base = hn::GetLane(p.j);
    p.rel = hn::Sub(p.j, hn::Set(di, p.base));
    const auto relU = hn::BitCast(du, p.rel);
    if (oneVectorFirst && p.base + lanes < size && hn::AllTrue(di, hn::Eq(p.rel, hn::Iota(di, 0))))
        p.read = TapPlace<D>::consecutive;
    else if (oneVectorFirst && p.base + lanes < size && hn::AllTrue(du, hn::Lt(relU, hn::Set(du, (uint32_t) lanes))))
        p.read = TapPlace<D>::oneVector;
    else if (p.base + 2 * lanes < size && hn::AllTrue(du, hn::Lt(relU, hn::Set(du, (uint32_t) (2 * lanes)))))
        p.read = TapPlace<D>::twoVectors;
    else
        p.read = TapPlace<D>::gathers;
    return p;
}

// The samples of line at the taps placed by p: a at each lane's index, b at the one after
// (the line's end wrapped).
template <class D>
HWY_INLINE void ReadPlaced(D d, const float* line, int32_t size, const TapPlace<D>& p, hn::Vec<D>& a, hn::Vec<D>& b)
{
    const hn::RebindToSigned<D> di;
    const int32_t lanes = (int32_t) hn::Lanes(d);
    const float* at = line + p.base;
    if (p.read == TapPlace<D>::consecutive)
    {
        a = hn::LoadU(d, at);
        b = hn::LoadU(d, at + 1);
    }
    else if (p.read == TapPlace<D>::oneVector)
    {
        const auto index = hn::IndicesFromVec(d, p.rel);
        a = hn::TableLookupLanes(hn::LoadU(d, at), index);
        b = hn::TableLookupLanes(hn::LoadU(d, at + 1), index);
    }
    else if (p.read == TapPlace<D>::twoVectors)
    {
        const auto low = hn::RebindMask(d, hn::Lt(p.rel, hn::Set(di, lanes)));
        const auto index = hn::IndicesFromVec(d, hn::And(p.rel, hn::Set(di, lanes - 1)));
        a = hn::IfThenElse(low, hn::TableLookupLanes(hn::LoadU(d, at), index),
                           hn::TableLookupLanes(hn::LoadU(d, at + lanes), index));
        b = hn::IfThenElse(low, hn::TableLookupLanes(hn::LoadU(d, at + 1), index),
                           hn::TableLookupLanes(hn::LoadU(d, at + 1 + lanes), index));
    }
    else
    {
        const auto j = hn::IfThenElse(hn::Gt(p.j, hn::Set(di, size - 1)), hn::Sub(p.j, hn::Set(di, size)), p.j);
        const auto next = hn::Add(j, hn::Set(di, 1));
        const auto j1 = hn::IfThenElseZero(hn::Gt(hn::Set(di, size), next), next);
        a = hn::GatherIndex(d, line, j);
        b = hn::GatherIndex(d, line, j1);
    }
}

// readBehind for a vector of delays: the two samples of each tap placed and read as above,
// then a + (b - a) f.
template <bool oneVectorFirst, class D>
HWY_INLINE hn::Vec<D> ReadNear(D d, const float* line, int32_t size, hn::Vec<D> pos, hn::Vec<D> delay)
{
    const auto p = PlaceTaps<oneVectorFirst>(d, size, pos, delay);
    hn::Vec<D> a, b;
    ReadPlaced(d, line, size, p, a, b);
    return hn::Add(a, hn::Mul(hn::Sub(b, a), p.f));
}

} // namespace Vesk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
