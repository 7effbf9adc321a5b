#include "S3NoiseLanes.h"

#include "FastTan.h"
#include "Svf.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/S3NoiseLanes.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace Vesk::S3NoiseLanes::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// The L x L block of rows r[0 .. L - 1] turned into its columns in place, for L = 4 or 8:
// pairs of rows interleaved by floats, then by pairs of floats, then (L = 8) by halves. The
// shuffles are found by argument: the single-lane target has none and never calls this.
template <class D>
HWY_INLINE void TransposeSquare(D d, hn::Vec<D>* r)
{
    constexpr size_t L = hn::MaxLanes(d);
    if constexpr (L == 4 || L == 8)
    {
        using V = hn::Vec<D>;
        const hn::Repartition<uint64_t, D> d64;
        const auto lower64 = [&](V a, V b) HWY_ATTR {
            return hn::BitCast(d, InterleaveLower(d64, hn::BitCast(d64, a), hn::BitCast(d64, b)));
        };
        const auto upper64 = [&](V a, V b) HWY_ATTR {
            return hn::BitCast(d, InterleaveUpper(d64, hn::BitCast(d64, a), hn::BitCast(d64, b)));
        };
        V t[L];
        for (size_t i = 0; i < L; i += 2)
        {
            t[i] = InterleaveLower(d, r[i], r[i + 1]);
            t[i + 1] = InterleaveUpper(d, r[i], r[i + 1]);
        }
        if constexpr (L == 4)
        {
            r[0] = lower64(t[0], t[2]);
            r[1] = upper64(t[0], t[2]);
            r[2] = lower64(t[1], t[3]);
            r[3] = upper64(t[1], t[3]);
        }
        else
        {
            // Columns k and k + 4 of rows 0..3 (u[k]) and of rows 4..7 (u[k + 4]), k < 4.
            const V u[8] = { lower64(t[0], t[2]), upper64(t[0], t[2]), lower64(t[1], t[3]), upper64(t[1], t[3]),
                             lower64(t[4], t[6]), upper64(t[4], t[6]), lower64(t[5], t[7]), upper64(t[5], t[7]) };
            for (size_t k = 0; k < 4; ++k)
            {
                r[k] = ConcatLowerLower(d, u[k + 4], u[k]);
                r[k + 4] = ConcatUpperUpper(d, u[k + 4], u[k]);
            }
        }
    }
}

// Whether squares of TransposeSquare's sides fit this target's vectors (at most 8 lanes).
using SquareTag = hn::CappedTag<float, 8>;
constexpr size_t squareSide = hn::MaxLanes(SquareTag());
constexpr bool squares = squareSide == 4 || squareSide == 8;

// dst[c * dstStride + r] = scale * src[r * srcStride + c] (scale only when scaled) for
// r < rows, c < cols, in whole squares: the squares' other elements are moved too, from
// whatever src holds there (src has room for rows and cols rounded up to a square, dst for
// the transposed shape; both aligned to a vector). Only where squares is true.
template <size_t srcStride, size_t dstStride, bool scaled>
HWY_INLINE void TransposeSquares(const float* HWY_RESTRICT src, float* HWY_RESTRICT dst, size_t rows, size_t cols,
                                 float scale)
{
    const SquareTag d;
    constexpr size_t L = squareSide;
    const auto s = hn::Set(d, scale);
    for (size_t r0 = 0; r0 < rows; r0 += L)
        for (size_t c0 = 0; c0 < cols; c0 += L)
        {
            hn::Vec<SquareTag> v[L];
            for (size_t i = 0; i < L; ++i)
            {
                v[i] = hn::Load(d, src + (r0 + i) * srcStride + c0);
                if constexpr (scaled)
                    v[i] = hn::Mul(s, v[i]);
            }
            TransposeSquare(d, v);
            for (size_t i = 0; i < L; ++i)
                hn::Store(v[i], d, dst + (c0 + i) * dstStride + r0);
        }
}

// groups vectors of lanes from lane first on, their states in registers over the block,
// so that the groups' chains overlap. Svf::process's operations in its order, no fused
// multiply-adds (the project builds with -ffp-contract=off), so each lane has Svf's bits.
// With mix set, each sample's contribution of these lanes to the mix, as MixLanes works it
// out, is also written to contribution[sample][lane]: that work fills the time the filter
// chains wait.
template <int groups, class D>
HWY_INLINE void RunGroups(D d, Block& b, size_t first, const Mix* mix = nullptr,
                          float (*contribution)[maxLanes] = nullptr)
{
    using V = hn::Vec<D>;
    using M = hn::Mask<D>;
    const size_t L = hn::Lanes(d);

    // Lanes past b.lanes hold whatever was there: they are read as zeros.
    M used[groups];
    for (int g = 0; g < groups; ++g)
    {
        const size_t l = first + (size_t) g * L;
        used[g] = hn::FirstN(d, (size_t) b.lanes > l ? (size_t) b.lanes - l : 0);
    }
    const auto load = [&](const float* p, int g) HWY_ATTR { return hn::IfThenElseZero(used[g], hn::Load(d, p)); };

    V ic1[2][groups], ic2[2][groups], k[groups];
    V t1[2][groups], t2[2][groups], x[2][groups];
    V a1[groups], a2[groups], a3[groups];
    for (int g = 0; g < groups; ++g)
    {
        const size_t l = first + (size_t) g * L;
        k[g] = load(b.k + l, g);
        a1[g] = load(b.a1[0] + l, g);
        a2[g] = load(b.a2[0] + l, g);
        a3[g] = load(b.a3[0] + l, g);
        for (int s = 0; s < 2; ++s)
        {
            t1[s][g] = t2[s][g] = x[s][g] = hn::Zero(d);
            ic1[s][g] = load(b.ic1[s] + l, g);
            ic2[s][g] = load(b.ic2[s] + l, g);
        }
    }

    // The samples where some lane of these groups takes its next set.
    uint32_t changes = 0;
    const size_t last = std::min((size_t) b.lanes, first + (size_t) groups * L);
    for (size_t l = first; l < last; ++l)
        for (int s = 0; s < 2; ++s)
            if (b.from[s][l] >= 0 && b.from[s][l] < b.count)
                changes |= uint32_t(1) << b.from[s][l];

    const hn::RebindToSigned<D> di;
    // The mix's pointers in registers: the stores below could otherwise alias them.
    const int32_t* const mixDone = mix != nullptr ? mix->done : nullptr;
    const float(*const mixE)[maxLanes] = mix != nullptr ? mix->e : nullptr;
    const float(*const mixG)[maxLanes] = mix != nullptr ? mix->g : nullptr;
    const V noiseLevel = hn::Set(d, mix != nullptr ? mix->noiseLevel : 0.0f);
    // Where every lane of these groups lasts the block (held notes), no lane's
    // contribution needs clearing.
    bool everyLive = true;
    for (size_t l = first; mix != nullptr && l < last; ++l)
        everyLive = everyLive && mixDone[l] >= b.count;
    // One sample; the last one also keeps each stage's input and outputs (t1, t2, x), which
    // in every sample before would hold registers the chains need.
    const auto step = [&](int j, auto lastSample) HWY_ATTR {
        if ((changes >> j) & 1u)
            for (int g = 0; g < groups; ++g)
            {
                const size_t l = first + (size_t) g * L;
                const auto now = hn::Set(di, j);
                for (int s = 0; s < 2; ++s)
                {
                    const M at = hn::RebindMask(d, hn::Eq(hn::Load(di, b.from[s] + l), now));
                    a1[g] = hn::IfThenElse(at, load(b.a1[s + 1] + l, g), a1[g]);
                    a2[g] = hn::IfThenElse(at, load(b.a2[s + 1] + l, g), a2[g]);
                    a3[g] = hn::IfThenElse(at, load(b.a3[s + 1] + l, g), a3[g]);
                }
            }

        const V in = hn::Set(d, b.input[j]);
        for (int g = 0; g < groups; ++g)
        {
            const size_t l = first + (size_t) g * L;
            V v = in;
            for (int s = 0; s < 2; ++s)
            {
                const V t3 = hn::Sub(v, ic2[s][g]);
                const V u1 = hn::Add(hn::Mul(a1[g], ic1[s][g]), hn::Mul(a2[g], t3));
                const V u2 = hn::Add(hn::Add(ic2[s][g], hn::Mul(a2[g], ic1[s][g])), hn::Mul(a3[g], t3));
                // 2 u as u + u, the same bits without a register for the constant.
                ic1[s][g] = hn::Sub(hn::Add(u1, u1), ic1[s][g]);
                ic2[s][g] = hn::Sub(hn::Add(u2, u2), ic2[s][g]);
                if constexpr (decltype(lastSample)::value)
                {
                    x[s][g] = v;
                    t1[s][g] = u1;
                    t2[s][g] = u2;
                }
                v = hn::Mul(k[g], u1);
            }
            hn::Store(v, d, b.out[j] + l);
            if (mix != nullptr)
            {
                const V n = hn::Mul(noiseLevel, v);
                V c = hn::Mul(hn::Mul(hn::Add(hn::Load(d, mix->y[j] + l), n), hn::LoadU(d, mixE[j] + l)),
                              hn::LoadU(d, mixG[j] + l));
                if (! everyLive)
                    c = hn::IfThenElseZero(hn::RebindMask(d, hn::Lt(hn::Set(di, j), hn::LoadU(di, mixDone + l))), c);
                hn::Store(c, d, contribution[j] + l);
            }
        }
    };
    for (int j = 0; j + 1 < b.count; ++j)
        step(j, std::false_type {});
    if (b.count > 0)
        step(b.count - 1, std::true_type {});

    for (int g = 0; g < groups; ++g)
    {
        const size_t l = first + (size_t) g * L;
        for (int s = 0; s < 2; ++s)
        {
            hn::Store(ic1[s][g], d, b.ic1[s] + l);
            hn::Store(ic2[s][g], d, b.ic2[s] + l);
            hn::Store(t2[s][g], d, b.low[s] + l);
            hn::Store(t1[s][g], d, b.band[s] + l);
            hn::Store(hn::Sub(hn::Sub(x[s][g], hn::Mul(k[g], t1[s][g])), t2[s][g]), d, b.high[s] + l);
        }
    }
}

// out[j] += contribution[j][0] + contribution[j][1] + ... in the lanes' order, for j < count.
void AddLaneSums(const float (*contribution)[maxLanes], int lanes, int count, float* out)
{
    // Each sample's sum in the lanes' order, squareSide samples at a time from the
    // contributions a lane a row; the samples past the last whole vector one at a time.
    int j = 0;
    if constexpr (squares)
    {
        constexpr int side = (int) squareSide;
        if (count >= side)
        {
            alignas(64) float byLane[maxLanes][maxCount];
            TransposeSquares<maxLanes, maxCount, false>(contribution[0], byLane[0], (size_t) count,
                                                        (size_t) lanes, 1.0f);
            const SquareTag ds;
            for (; j + side <= count; j += side)
            {
                auto o = hn::LoadU(ds, out + j);
                for (int l = 0; l < lanes; ++l)
                    o = hn::Add(o, hn::Load(ds, byLane[l] + j));
                hn::StoreU(o, ds, out + j);
            }
        }
    }
    for (; j < count; ++j)
    {
        float o = out[j];
        for (int l = 0; l < lanes; ++l)
            o += contribution[j][l];
        out[j] = o;
    }
}

// The lanes' contributions of each sample in vectors (zero past a lane's done: the mix is
// never -0, so adding +0 leaves it as it is), then added to the mix lane by lane.
void MixLanes(const Mix& m, float* out)
{
    const hn::CappedTag<float, maxLanes> d;
    const hn::RebindToSigned<decltype(d)> di;
    using V = hn::Vec<decltype(d)>;
    const size_t L = hn::Lanes(d);
    const V level = hn::Set(d, m.noiseLevel);
    alignas(64) float c[maxCount][maxLanes];
    for (int j = 0; j < m.count; ++j)
        for (size_t l = 0; l < (size_t) m.lanes; l += L)
        {
            const auto live = hn::RebindMask(d, hn::Lt(hn::Set(di, j), hn::LoadU(di, m.done + l)));
            // band, e and g belong to the caller: unaligned loads.
            const V n = m.band != nullptr ? hn::Mul(level, hn::LoadU(d, m.band[j] + l)) : hn::Zero(d);
            const V v = hn::Mul(hn::Mul(hn::Add(hn::Load(d, m.y[j] + l), n), hn::LoadU(d, m.e[j] + l)),
                                hn::LoadU(d, m.g[j] + l));
            hn::Store(hn::IfThenElseZero(live, v), d, c[j] + l);
        }
    AddLaneSums(c, m.lanes, m.count, out);
}

void RunLanes(Block& b)
{
    const hn::CappedTag<float, maxLanes> d;
    const size_t L = hn::Lanes(d);
    const size_t used = ((size_t) b.lanes + L - 1) / L;
    size_t group = 0;
    for (; group + 2 <= used; group += 2)
        RunGroups<2>(d, b, group * L);
    if (group < used)
        RunGroups<1>(d, b, group * L);
}

// RunLanes and MixLanes in one pass over the lanes; the mix's band is the block's out.
// The sums come after the chains: each sample's sum waits on itself alone, and a short
// loop keeps many samples' sums in flight.
void RunAndMix(Block& b, const Mix& m, float* out)
{
    const hn::CappedTag<float, maxLanes> d;
    const size_t L = hn::Lanes(d);
    const size_t used = ((size_t) b.lanes + L - 1) / L;
    alignas(64) float contribution[maxCount][maxLanes];
    size_t group = 0;
    for (; group + 2 <= used; group += 2)
        RunGroups<2>(d, b, group * L, &m, contribution);
    if (group < used)
        RunGroups<1>(d, b, group * L, &m, contribution);

    AddLaneSums(contribution, b.lanes, b.count, out);
}

void FillLanes(Mix& m, const float (*rows)[maxCount], float scale)
{
    if constexpr (squares)
        TransposeSquares<maxCount, maxLanes, true>(rows[0], m.y[0], (size_t) m.lanes, (size_t) m.count, scale);
    else
        for (int l = 0; l < m.lanes; ++l)
            for (int j = 0; j < m.count; ++j)
                m.y[j][l] = scale * rows[l][j];
}
// The bands' coefficients, as many voices a vector as doubles fit: tanPrewarp's ratio of
// polynomials in double and setGain's division in float, each operation in the order of
// the scalar code (so the same bits), the voices' divisions side by side.
void CoefficientLanes(const float* fn, int count, float sr, float k, Coefficients& out)
{
    const hn::ScalableTag<double> dd;
    const hn::Rebind<float, decltype(dd)> df;
    const size_t N = hn::Lanes(dd);

    // The voices past count read a harmless frequency.
    alignas(64) float in[maxLanes];
    alignas(64) float x[maxLanes];
    for (int v = 0; v < maxLanes; ++v)
        in[v] = v < count ? fn[v] : 1000.0f;

    constexpr float pi = 3.14159265358979323846f;
    const auto rate = hn::Set(df, sr);
    const auto cap = hn::Set(df, 0.45f * sr);
    const auto low = hn::Set(df, 10.0f);
    const auto lowW = hn::Set(df, 10.0f * pi);
    const auto piF = hn::Set(df, pi);
    const auto damping = hn::Set(df, k);
    const auto one = hn::Set(df, 1.0f);
    for (size_t v = 0; v < (size_t) count; v += N)
    {
        const auto f = hn::Load(df, in + v);
        const auto capped = hn::IfThenElse(hn::Lt(f, cap), f, cap); // std::min(cap, f)
        const auto w = hn::IfThenElse(hn::Lt(f, low), lowW, hn::Mul(piF, capped));
        const auto xv = hn::Div(w, rate);
        hn::Store(xv, df, x + v);

        const auto r = hn::PromoteTo(dd, xv);
        const auto z = hn::Mul(r, r);
        auto num = hn::Add(hn::Mul(hn::Set(dd, -36.0), z), hn::Set(dd, 6930.0));
        num = hn::Sub(hn::Mul(num, z), hn::Set(dd, 270270.0));
        num = hn::Add(hn::Mul(num, z), hn::Set(dd, 2027025.0));
        auto den = hn::Sub(z, hn::Set(dd, 630.0));
        den = hn::Add(hn::Mul(den, z), hn::Set(dd, 51975.0));
        den = hn::Sub(hn::Mul(den, z), hn::Set(dd, 945945.0));
        den = hn::Add(hn::Mul(den, z), hn::Set(dd, 2027025.0));
        const auto g = hn::DemoteTo(df, hn::Div(hn::Mul(r, num), den));

        const auto a1 = hn::Div(one, hn::Add(one, hn::Mul(g, hn::Add(g, damping))));
        const auto a2 = hn::Mul(g, a1);
        hn::Store(g, df, out.g + v);
        hn::Store(a1, df, out.a1 + v);
        hn::Store(a2, df, out.a2 + v);
        hn::Store(hn::Mul(g, a2), df, out.a3 + v);
    }

    // Outside tanPrewarp's range (a rate that puts w / sr past 1.5, or a NaN) it is the
    // library's tan.
    for (int v = 0; v < count; ++v)
        if (! (x[v] >= 0.0f && x[v] <= 1.5f))
        {
            Svf c;
            c.setGain(std::tan(x[v]), k);
            out.g[v] = c.g;
            out.a1[v] = c.a1;
            out.a2[v] = c.a2;
            out.a3[v] = c.a3;
        }
}
} // namespace Vesk::S3NoiseLanes::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vesk::S3NoiseLanes
{
HWY_EXPORT(RunLanes);
HWY_EXPORT(MixLanes);
HWY_EXPORT(RunAndMix);
HWY_EXPORT(FillLanes);
HWY_EXPORT(CoefficientLanes);

void coefficientsPortable(const float* fn, int count, float sr, float k, Coefficients& out) noexcept
{
    constexpr float pi = 3.14159265358979323846f;
    for (int v = 0; v < count; ++v)
    {
        const float w = fn[v] < 10.0f ? 10.0f * pi : pi * std::min(0.45f * sr, fn[v]);
        Svf c;
        c.setGain(tanPrewarp(w / sr), k);
        out.g[v] = c.g;
        out.a1[v] = c.a1;
        out.a2[v] = c.a2;
        out.a3[v] = c.a3;
    }
}

void coefficientsWide(const float* fn, int count, float sr, float k, Coefficients& out) noexcept
{
    HWY_DYNAMIC_DISPATCH(CoefficientLanes)(fn, count, sr, k, out);
}

void runAndMixPortable(Block& b, Mix& m, float* out) noexcept
{
    portable(b);
    m.band = b.out;
    mixPortable(m, out);
}

void runAndMixWide(Block& b, Mix& m, float* out) noexcept
{
    m.band = b.out;
    HWY_DYNAMIC_DISPATCH(RunAndMix)(b, m, out);
}

void mixPortable(const Mix& m, float* out) noexcept
{
    for (int l = 0; l < m.lanes; ++l)
        for (int j = 0; j < m.done[l]; ++j)
        {
            const float n = m.band != nullptr ? m.noiseLevel * m.band[j][l] : 0.0f;
            out[j] += (m.y[j][l] + n) * m.e[j][l] * m.g[j][l];
        }
}

void mixWide(const Mix& m, float* out) noexcept
{
    HWY_DYNAMIC_DISPATCH(MixLanes)(m, out);
}

void fillPortable(Mix& m, const float (*rows)[maxCount], float scale) noexcept
{
    for (int l = 0; l < m.lanes; ++l)
        for (int j = 0; j < m.count; ++j)
            m.y[j][l] = scale * rows[l][j];
}

void fillWide(Mix& m, const float (*rows)[maxCount], float scale) noexcept
{
    HWY_DYNAMIC_DISPATCH(FillLanes)(m, rows, scale);
}

void portable(Block& b) noexcept
{
    for (int l = 0; l < b.lanes; ++l)
    {
        Svf stage[2];
        for (int s = 0; s < 2; ++s)
        {
            stage[s].k = b.k[l];
            stage[s].ic1eq = b.ic1[s][l];
            stage[s].ic2eq = b.ic2[s][l];
        }
        int set = 0;
        for (int j = 0; j < b.count; ++j)
        {
            while (set < 2 && b.from[set][l] == j)
                ++set;
            float v = b.input[j];
            for (auto& st : stage)
            {
                st.a1 = b.a1[set][l];
                st.a2 = b.a2[set][l];
                st.a3 = b.a3[set][l];
                v = st.processBandPass(v);
            }
            b.out[j][l] = v;
        }
        for (int s = 0; s < 2; ++s)
        {
            b.ic1[s][l] = stage[s].ic1eq;
            b.ic2[s][l] = stage[s].ic2eq;
            b.low[s][l] = stage[s].low;
            b.band[s][l] = stage[s].band;
            b.high[s][l] = stage[s].high;
        }
    }
}

void wide(Block& b) noexcept
{
    HWY_DYNAMIC_DISPATCH(RunLanes)(b);
}
} // namespace Vesk::S3NoiseLanes
#endif // HWY_ONCE
