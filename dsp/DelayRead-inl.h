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

// Write positions w, w + 1, ... wrapped into [0, size), for w + lanes < 2 size.
template <class DI>
HWY_INLINE hn::Vec<DI> Positions(DI di, int32_t w, int32_t size)
{
    const auto wi = hn::Iota(di, w);
    return hn::IfThenElse(hn::Gt(wi, hn::Set(di, size - 1)), hn::Sub(wi, hn::Set(di, size)), wi);
}

// readBehind for a vector of delays behind a vector of write positions wi in [0, size);
// every delay must lie in [0, size).
template <class D, class DI>
HWY_INLINE hn::Vec<D> ReadBehind(D d, DI di, const float* line, int32_t size, hn::Vec<DI> wi, hn::Vec<D> delay)
{
    const auto sizeV = hn::Set(di, size);
    const auto q0 = hn::Sub(hn::ConvertTo(d, wi), delay);
    const auto q = hn::IfThenElse(hn::Lt(q0, hn::Zero(d)), hn::Add(q0, hn::Set(d, (float) size)), q0);
    auto j = hn::ConvertTo(di, q);
    const auto f = hn::Sub(q, hn::ConvertTo(d, j));
    j = hn::IfThenElse(hn::Gt(j, hn::Set(di, size - 1)), hn::Sub(j, sizeV), j);
    const auto next = hn::Add(j, hn::Set(di, 1));
    const auto j1 = hn::IfThenElseZero(hn::Gt(sizeV, next), next);
    const auto a = hn::GatherIndex(d, line, j);
    const auto b = hn::GatherIndex(d, line, j1);
    return hn::Add(a, hn::Mul(hn::Sub(b, a), f));
}

} // namespace Vesk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
