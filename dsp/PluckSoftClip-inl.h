// The Pluck string's soft clip over Highway vectors: tanhOf's bits on every target, at
// the cost of fewer instructions than SimdMath's TanhOf where the target lacks AVX-512. A
// per-target header: include it after <hwy/highway.h> inside a file that goes through
// foreach_target, once per target (the guard below toggles with the target).

#if defined(VESK_PLUCK_SOFT_CLIP_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VESK_PLUCK_SOFT_CLIP_INL_H_
#undef VESK_PLUCK_SOFT_CLIP_INL_H_
#else
#define VESK_PLUCK_SOFT_CLIP_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace Vesk::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// TanhOfMagnitude with the power of two 2^k built from k's bits: k is a whole number in
// [0, 27) (ax < 9.1), so k + 2^52 holds k in its low mantissa bits and adding the bias
// before the shift gives the exponent field (the 2^52's own bits shift out). The same
// operations otherwise, so the same bits; without AVX-512 the double to int64 conversion
// it replaces is a long integer sequence.
template <class DD, class V = hn::Vec<DD>>
HWY_INLINE V TanhMagnitudeLanes(DD dd, V ax)
{
    const V one = hn::Set(dd, 1.0);
    const auto small = hn::Lt(ax, hn::Set(dd, 0.0625));
    const auto big = hn::Not(hn::Lt(ax, hn::Set(dd, 9.1)));

    V series = one;
    if (! hn::AllFalse(dd, small))
    {
        const V x2 = hn::Mul(ax, ax);
        V p = hn::Set(dd, -1382.0 / 155925.0);
        p = hn::Add(hn::Mul(p, x2), hn::Set(dd, 62.0 / 2835.0));
        p = hn::Sub(hn::Mul(p, x2), hn::Set(dd, 17.0 / 315.0));
        p = hn::Add(hn::Mul(p, x2), hn::Set(dd, 2.0 / 15.0));
        p = hn::Sub(hn::Mul(p, x2), hn::Set(dd, 1.0 / 3.0));
        series = hn::Add(ax, hn::Mul(hn::Mul(ax, x2), p));
    }

    V expo = one;
    if (! hn::AllTrue(dd, hn::Or(small, big)))
    {
        const hn::RebindToSigned<DD> di;
        const V held = hn::IfThenZeroElse(big, ax);
        const V y = hn::Mul(hn::Set(dd, 2.0 * 1.4426950408889634074), held);
        const V k = hn::Trunc(y);
        const V f = hn::Mul(hn::Sub(y, k), hn::Set(dd, 0.69314718055994530942));
        V q = hn::Set(dd, 1.0 / 479001600.0);
        q = hn::Add(hn::Mul(q, f), hn::Set(dd, 1.0 / 39916800.0));
        q = hn::Add(hn::Mul(q, f), hn::Set(dd, 1.0 / 3628800.0));
        q = hn::Add(hn::Mul(q, f), hn::Set(dd, 1.0 / 362880.0));
        q = hn::Add(hn::Mul(q, f), hn::Set(dd, 1.0 / 40320.0));
        q = hn::Add(hn::Mul(q, f), hn::Set(dd, 1.0 / 5040.0));
        q = hn::Add(hn::Mul(q, f), hn::Set(dd, 1.0 / 720.0));
        q = hn::Add(hn::Mul(q, f), hn::Set(dd, 1.0 / 120.0));
        q = hn::Add(hn::Mul(q, f), hn::Set(dd, 1.0 / 24.0));
        q = hn::Add(hn::Mul(q, f), hn::Set(dd, 1.0 / 6.0));
        q = hn::Add(hn::Mul(q, f), hn::Set(dd, 0.5));
        q = hn::Add(hn::Mul(q, f), one);
        q = hn::Add(hn::Mul(q, f), one);
        const auto kBits = hn::BitCast(di, hn::Add(k, hn::Set(dd, 4503599627370496.0))); // k + 2^52
        const V scale = hn::BitCast(dd, hn::ShiftLeft<52>(hn::Add(kBits, hn::Set(di, 1023))));
        const V e = hn::Mul(q, scale);
        expo = hn::Sub(one, hn::Div(hn::Set(dd, 2.0), hn::Add(e, one)));
    }
    return hn::IfThenElse(big, one, hn::IfThenElse(small, series, expo));
}

// TanhOf (the same bits), every lane's double in one vector where the target's vectors hold
// them all, else half the lanes at a time.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V TanhLanes(D d, V x)
{
    const V ax = hn::Abs(x);
    V t;
#if HWY_TARGET != HWY_SCALAR
    if constexpr (hn::MaxLanes(hn::ScalableTag<double>()) < hn::MaxLanes(D()))
    {
        const hn::Half<D> dh;
        const hn::Repartition<double, D> dd;
        const auto lo = hn::DemoteTo(dh, TanhMagnitudeLanes(dd, hn::PromoteTo(dd, hn::LowerHalf(dh, ax))));
        const auto hi = hn::DemoteTo(dh, TanhMagnitudeLanes(dd, hn::PromoteTo(dd, hn::UpperHalf(dh, ax))));
        t = hn::Combine(d, hi, lo);
    }
    else
#endif
    {
        const hn::Rebind<double, D> dd;
        t = hn::DemoteTo(d, TanhMagnitudeLanes(dd, hn::PromoteTo(dd, ax)));
    }
    const V signed_ = hn::IfThenElse(hn::Lt(x, hn::Zero(d)), hn::Neg(t), t);
    return hn::IfThenElse(hn::IsNaN(x), x, signed_);
}

} // namespace Vesk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
