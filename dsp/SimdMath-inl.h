// The FastMath sine and tanh over Highway vectors (and FloatMath.h's), with exactly the scalar operations in
// the scalar order (no fused multiply-adds), so every target gives the scalar functions'
// bits. A per-target header: include it after <hwy/highway.h> inside a file that goes
// through foreach_target, once per target (the guard below toggles with the target).

#if defined(VESK_SIMD_MATH_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VESK_SIMD_MATH_INL_H_
#undef VESK_SIMD_MATH_INL_H_
#else
#define VESK_SIMD_MATH_INL_H_
#endif

#include "FastMath.h"
#include "FloatMath.h"

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace Vesk::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// sinNear0 of double lanes.
template <class DD, class V = hn::Vec<DD>>
HWY_INLINE V SinNear0(DD dd, V r)
{
    const V r2 = hn::Mul(r, r);
    V p = hn::Set(dd, -1.0 / 1307674368000.0);
    p = hn::Add(hn::Mul(p, r2), hn::Set(dd, 1.0 / 6227020800.0));
    p = hn::Sub(hn::Mul(p, r2), hn::Set(dd, 1.0 / 39916800.0));
    p = hn::Add(hn::Mul(p, r2), hn::Set(dd, 1.0 / 362880.0));
    p = hn::Sub(hn::Mul(p, r2), hn::Set(dd, 1.0 / 5040.0));
    p = hn::Add(hn::Mul(p, r2), hn::Set(dd, 1.0 / 120.0));
    p = hn::Sub(hn::Mul(p, r2), hn::Set(dd, 1.0 / 6.0));
    return hn::Add(r, hn::Mul(hn::Mul(r, r2), p));
}

// sinHalfTurnWide of double lanes (a in [0, pi], already widened).
template <class DD, class V = hn::Vec<DD>>
HWY_INLINE V SinHalfTurnWide(DD dd, V r)
{
    const V q = hn::Sub(hn::Set(dd, 3.14159265358979323846), r);
    return SinNear0(dd, hn::IfThenElse(hn::Lt(r, q), r, q));
}

// sinOf of double lanes (the float argument widened), every branch of the scalar one as
// a select.
template <class DD, class V = hn::Vec<DD>>
HWY_INLINE V SinOfWide(DD dd, V r)
{
    constexpr double pi = 3.14159265358979323846;
    const V piV = hn::Set(dd, pi), twoPi = hn::Set(dd, 2.0 * pi);
    r = hn::IfThenElse(hn::Gt(r, piV), hn::Sub(r, twoPi), r);
    const auto outside = hn::Or(hn::Gt(r, piV), hn::Lt(r, hn::Set(dd, -pi)));
    if (! hn::AllFalse(dd, outside)) // the division only when some lane needs it
    {
        const V turns = hn::Floor(hn::Div(hn::Add(r, piV), twoPi));
        r = hn::IfThenElse(outside, hn::Sub(r, hn::Mul(twoPi, turns)), r);
    }
    const auto above = hn::Gt(r, hn::Set(dd, 0.5 * pi));
    const auto below = hn::Lt(r, hn::Set(dd, -0.5 * pi));
    r = hn::IfThenElse(above, hn::Sub(piV, r), hn::IfThenElse(below, hn::Sub(hn::Set(dd, -pi), r), r));
    return SinNear0(dd, r);
}

// SinOfWide for r in [0, 2 pi] (the float angles of a phase in [0, 1), widened): the
// same operations without the test for arguments beyond a turn, which none of these are.
template <class DD, class V = hn::Vec<DD>>
HWY_INLINE V SinOfTurnWide(DD dd, V r)
{
    constexpr double pi = 3.14159265358979323846;
    const V piV = hn::Set(dd, pi), twoPi = hn::Set(dd, 2.0 * pi);
    r = hn::IfThenElse(hn::Gt(r, piV), hn::Sub(r, twoPi), r);
    const auto above = hn::Gt(r, hn::Set(dd, 0.5 * pi));
    const auto below = hn::Lt(r, hn::Set(dd, -0.5 * pi));
    r = hn::IfThenElse(above, hn::Sub(piV, r), hn::IfThenElse(below, hn::Sub(hn::Set(dd, -pi), r), r));
    return SinNear0(dd, r);
}

// sinFullTurnWide of double lanes (a in [0, 2 pi], widened). Min is x86's minpd on these
// targets, which gives its second operand unless the first compares less: the scalar selects.
template <class DD, class V = hn::Vec<DD>>
HWY_INLINE V SinFullTurnWideOf(DD dd, V r)
{
    constexpr double pi = 3.14159265358979323846;
    const V fromPi = hn::Sub(hn::Set(dd, pi), r);
    const V toTwoPi = hn::Sub(hn::Set(dd, 2.0 * pi), r);
    const V dist = hn::Min(hn::Min(r, hn::Abs(fromPi)), toTwoPi);
    return hn::CopySign(SinNear0(dd, dist), fromPi);
}

// expNear0 in every lane: the same operations in the same order.
template <class DD, class V = hn::Vec<DD>>
HWY_INLINE V ExpNear0(DD dd, V t)
{
    V q = hn::Set(dd, 1.0 / 479001600.0);
    for (double c : { 1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0, 1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0, 1.0 / 120.0,
                      1.0 / 24.0, 1.0 / 6.0, 0.5, 1.0, 1.0 })
        q = hn::Add(hn::Mul(q, t), hn::Set(dd, c));
    return q;
}

// tanh of double lanes |x| = ax, before the sign: the series below 0.0625, 1 from 9.1 on
// (and for NaN), the exponential form between. The series and the exponential are each
// worked out only when some lane takes it.
template <class DD, class V = hn::Vec<DD>>
HWY_INLINE V TanhOfMagnitude(DD dd, V ax)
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
        // e = exp(2 ax) = 2^k 2^f; lanes outside [0, 9.1) are replaced below, so they are
        // held to 0 here to keep the integer conversion in range.
        const hn::RebindToSigned<DD> di;
        const V held = hn::IfThenZeroElse(big, ax);
        const V y = hn::Mul(hn::Set(dd, 2.0 * 1.4426950408889634074), held);
        const V k = hn::Trunc(y);
        const V f = hn::Mul(hn::Sub(y, k), hn::Set(dd, 0.69314718055994530942));
        const V q = ExpNear0(dd, f);
        // 2^k from k's bits: k is a whole number in [0, 27), so k + 2^52 holds it in the
        // low mantissa bits, and adding the bias before the shift gives the exponent field
        // (the 2^52's own bits shift out). Without AVX-512 a double to int64 conversion is a
        // long integer sequence.
        const auto kBits = hn::BitCast(di, hn::Add(k, hn::Set(dd, 4503599627370496.0))); // k + 2^52
        const V scale = hn::BitCast(dd, hn::ShiftLeft<52>(hn::Add(kBits, hn::Set(di, 1023))));
        const V e = hn::Mul(q, scale);
        expo = hn::Sub(one, hn::Div(hn::Set(dd, 2.0), hn::Add(e, one)));
    }
    return hn::IfThenElse(big, one, hn::IfThenElse(small, series, expo));
}

// A float vector's lanes through a function of double lanes, each result rounded once to
// float: in one vector of doubles where the target's vectors hold them all (a partial float
// vector), else half a vector at a time.
template <class D, class F>
HWY_INLINE hn::Vec<D> ThroughDouble(D d, hn::Vec<D> v, F&& f)
{
#if HWY_TARGET != HWY_SCALAR
    if constexpr (hn::MaxLanes(hn::ScalableTag<double>()) < hn::MaxLanes(D()))
    {
        const hn::Half<D> dh;
        const hn::Repartition<double, D> dd;
        const auto lo = hn::DemoteTo(dh, f(dd, hn::PromoteTo(dd, hn::LowerHalf(dh, v))));
        const auto hi = hn::DemoteTo(dh, f(dd, hn::PromoteTo(dd, hn::UpperHalf(dh, v))));
        return hn::Combine(d, hi, lo);
    }
    else
#endif
    {
        const hn::Rebind<double, D> dd;
        return hn::DemoteTo(d, f(dd, hn::PromoteTo(dd, v)));
    }
}

// tanhOf of float lanes: NaN in, NaN out.
template <class D>
HWY_INLINE hn::Vec<D> TanhOf(D d, hn::Vec<D> x)
{
    const auto t = ThroughDouble(d, hn::Abs(x), [](auto dd, auto ax) { return TanhOfMagnitude(dd, ax); });
    const auto signed_ = hn::IfThenElse(hn::Lt(x, hn::Zero(d)), hn::Neg(t), t);
    return hn::IfThenElse(hn::IsNaN(x), x, signed_);
}

// windowOf of float lanes; fused: its polynomial in fused multiply-adds (the ensemble's
// lattices, within their test's bound), else windowOf's bits.
template <bool fused = false, class D>
HWY_INLINE hn::Vec<D> WindowOf(D d, hn::Vec<D> t)
{
    const auto r = hn::Min(t, hn::Sub(hn::Set(d, 1.0f), t));
    const auto r2 = hn::Mul(r, r);
    auto p = hn::Set(d, windowCoefs[0]);
    for (int k = 1; k < 7; ++k)
    {
        const auto c = hn::Set(d, windowCoefs[k]);
        p = fused ? hn::MulAdd(p, r2, c) : hn::Add(hn::Mul(p, r2), c);
    }
    const auto s = hn::Mul(r, p);
    return hn::Mul(s, s);
}

// sinOf of float lanes.
template <class D>
HWY_INLINE hn::Vec<D> SinOf(D d, hn::Vec<D> a)
{
    return ThroughDouble(d, a, [](auto dd, auto r) { return SinOfWide(dd, r); });
}

// sinOf of float lanes for angles in [0, 2 pi] (see SinOfTurnWide): sinOf's bits.
template <class D>
HWY_INLINE hn::Vec<D> SinOfTurn(D d, hn::Vec<D> a)
{
    return ThroughDouble(d, a, [](auto dd, auto r) { return SinOfTurnWide(dd, r); });
}

// sinOf(a) * depth for a depth of +0 or -0 and a in [0, 2 pi], without the sine: a zero
// whose sign is the product's. sinOf is +0 at 0 and has the sign of pi - a elsewhere (its
// reduced argument does, and so does the polynomial of it, rounded or flushed); float(pi)
// is the float just above pi, so a >= float(pi) is a > pi.
template <class D>
HWY_INLINE hn::Vec<D> ZeroDepthSine(D d, hn::Vec<D> a, float depth)
{
    const auto negative = hn::Ge(a, hn::Set(d, (float) 3.14159265358979323846));
    return hn::Mul(hn::IfThenElse(negative, hn::Set(d, -1.0f), hn::Set(d, 1.0f)), hn::Set(d, depth));
}

// sinFullTurnWide of float lanes, rounded to float.
template <class D>
HWY_INLINE hn::Vec<D> SinFullTurn(D d, hn::Vec<D> a)
{
    return ThroughDouble(d, a, [](auto dd, auto r) { return SinFullTurnWideOf(dd, r); });
}

// sinOfHalfTurn of float lanes (a in [0, pi]).
template <class D>
HWY_INLINE hn::Vec<D> SinOfHalfTurn(D d, hn::Vec<D> a)
{
    return ThroughDouble(d, a, [](auto dd, auto r) { return SinHalfTurnWide(dd, r); });
}
// sinTurn of float lanes, the same operations.
template <class D>
HWY_INLINE hn::Vec<D> SinTurn(D d, hn::Vec<D> a)
{
    using namespace floatMath;
    const hn::RebindToSigned<D> di;
    const auto q = hn::Round(hn::Mul(a, hn::Set(d, quarterTurns)));
    const auto r = hn::Sub(hn::Sub(hn::Sub(a, hn::Mul(q, hn::Set(d, quarter1))), hn::Mul(q, hn::Set(d, quarter2))),
                           hn::Mul(q, hn::Set(d, quarter3)));
    const auto z = hn::Mul(r, r);
    auto s = hn::Add(hn::Mul(hn::Set(d, sin7), z), hn::Set(d, sin5));
    s = hn::Add(hn::Mul(s, z), hn::Set(d, sin3));
    s = hn::Add(hn::Mul(hn::Mul(s, z), r), r);
    auto c = hn::Add(hn::Mul(hn::Set(d, cos8), z), hn::Set(d, cos6));
    c = hn::Add(hn::Mul(c, z), hn::Set(d, cos4));
    c = hn::Add(hn::Sub(hn::Mul(hn::Mul(c, z), z), hn::Mul(hn::Set(d, 0.5f), z)), hn::Set(d, 1.0f));
    const auto quadrant = hn::ConvertTo(di, q);
    const auto odd = hn::RebindMask(d, hn::Ne(hn::And(quadrant, hn::Set(di, 1)), hn::Zero(di)));
    const auto lower = hn::RebindMask(d, hn::Ne(hn::And(quadrant, hn::Set(di, 2)), hn::Zero(di)));
    const auto v = hn::IfThenElse(odd, c, s);
    return hn::IfThenElse(lower, hn::Neg(v), v);
}

// tanhFloat of float lanes, the same operations; the exponential only when some lane
// needs it.
template <class D>
HWY_INLINE hn::Vec<D> TanhFloat(D d, hn::Vec<D> x)
{
    using namespace floatMath;
    const hn::RebindToSigned<D> di;
    const auto ax = hn::Abs(x);
    const auto one = hn::Set(d, 1.0f);
    const auto small = hn::Lt(ax, hn::Set(d, tanhSmall));
    const auto z = hn::Mul(ax, ax);
    auto t = hn::Add(hn::Mul(hn::Set(d, tanh11), z), hn::Set(d, tanh9));
    t = hn::Add(hn::Mul(t, z), hn::Set(d, tanh7));
    t = hn::Add(hn::Mul(t, z), hn::Set(d, tanh5));
    t = hn::Add(hn::Mul(t, z), hn::Set(d, tanh3));
    t = hn::Add(hn::Mul(hn::Mul(t, z), ax), ax);
    const auto middle = hn::AndNot(small, hn::Lt(ax, hn::Set(d, tanhFlat))); // false for NaN
    if (! hn::AllFalse(d, middle))
    {
        // Lanes outside the middle are held to 0 here to keep n in range.
        const auto y = hn::Mul(hn::Set(d, 2.0f), hn::IfThenElseZero(middle, ax));
        const auto n = hn::Round(hn::Mul(y, hn::Set(d, log2e)));
        const auto r = hn::Sub(hn::Sub(y, hn::Mul(n, hn::Set(d, ln2Hi))), hn::Mul(n, hn::Set(d, ln2Lo)));
        auto p = hn::Add(hn::Mul(hn::Set(d, exp7), r), hn::Set(d, exp6));
        p = hn::Add(hn::Mul(p, r), hn::Set(d, exp5));
        p = hn::Add(hn::Mul(p, r), hn::Set(d, exp4));
        p = hn::Add(hn::Mul(p, r), hn::Set(d, exp3));
        p = hn::Add(hn::Mul(p, r), hn::Set(d, exp2c));
        p = hn::Add(hn::Add(hn::Mul(p, hn::Mul(r, r)), r), one);
        const auto scale = hn::BitCast(d, hn::ShiftLeft<23>(hn::Add(hn::ConvertTo(di, n), hn::Set(di, 127))));
        const auto e = hn::Sub(one, hn::Div(hn::Set(d, 2.0f), hn::Add(hn::Mul(p, scale), one)));
        t = hn::IfThenElse(middle, e, t);
    }
    t = hn::IfThenElse(hn::Or(small, middle), t, one);
    const auto signed_ = hn::IfThenElse(hn::Lt(x, hn::Zero(d)), hn::Neg(t), t);
    return hn::IfThenElse(hn::IsNaN(x), x, signed_);
}

} // namespace Vesk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
