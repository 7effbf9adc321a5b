// stringTanh (PluckSoftClip.h) over Highway vectors: the same operations in the same
// order, so the same bits on every target. Included inside a target's namespace, after
// hwy/highway.h, by the Highway sources of the Pluck voice.
#if defined(VESK_PLUCK_SOFT_CLIP_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VESK_PLUCK_SOFT_CLIP_INL_H_
#undef VESK_PLUCK_SOFT_CLIP_INL_H_
#else
#define VESK_PLUCK_SOFT_CLIP_INL_H_
#endif

#include "PluckSoftClip.h"

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace Vesk::HWY_NAMESPACE
{
template <class D, class V = hwy::HWY_NAMESPACE::Vec<D>>
HWY_INLINE V StringTanh(D d, V x)
{
    namespace hn = hwy::HWY_NAMESPACE;
    using namespace Vesk::pluckTanh;
    const V ax = hn::Abs(x);
    const V c = hn::Min(ax, hn::Set(d, clamp));
    const V x2 = hn::Mul(c, c);
    V p = hn::Set(d, n13);
    p = hn::Add(hn::Mul(p, x2), hn::Set(d, n11));
    p = hn::Add(hn::Mul(p, x2), hn::Set(d, n9));
    p = hn::Add(hn::Mul(p, x2), hn::Set(d, n7));
    p = hn::Add(hn::Mul(p, x2), hn::Set(d, n5));
    p = hn::Add(hn::Mul(p, x2), hn::Set(d, n3));
    p = hn::Add(hn::Mul(p, x2), hn::Set(d, n1));
    V q = hn::Set(d, d6);
    q = hn::Add(hn::Mul(q, x2), hn::Set(d, d4));
    q = hn::Add(hn::Mul(q, x2), hn::Set(d, d2));
    q = hn::Add(hn::Mul(q, x2), hn::Set(d, d0));
    const V t = hn::Div(hn::Mul(p, c), q);
    const V signed_ = hn::IfThenElse(hn::Lt(x, hn::Zero(d)), hn::Neg(t), t);
    // Small (or NaN): x itself.
    return hn::IfThenElse(hn::Ge(ax, hn::Set(d, tiny)), signed_, x);
}
} // namespace Vesk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
