#include "S3NoiseLanes.h"

#include "Svf.h"

#include <algorithm>
#include <type_traits>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/S3NoiseLanes.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace Vesk::S3NoiseLanes::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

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
    const V two = hn::Set(d, 2.0f);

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
                ic1[s][g] = hn::Sub(hn::Mul(two, u1), ic1[s][g]);
                ic2[s][g] = hn::Sub(hn::Mul(two, u2), ic2[s][g]);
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
                const auto live = hn::RebindMask(d, hn::Lt(hn::Set(di, j), hn::LoadU(di, mixDone + l)));
                const V n = hn::Mul(noiseLevel, v);
                const V c = hn::Mul(hn::Mul(hn::Add(hn::Load(d, mix->y[j] + l), n), hn::LoadU(d, mixE[j] + l)),
                                    hn::LoadU(d, mixG[j] + l));
                hn::Store(hn::IfThenElseZero(live, c), d, contribution[j] + l);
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

// The lanes' contributions of a sample in one vector (zero past a lane's done: the mix is
// never -0, so adding +0 leaves it as it is), then added to the mix lane by lane.
void MixLanes(const Mix& m, float* out)
{
    const hn::CappedTag<float, maxLanes> d;
    const hn::RebindToSigned<decltype(d)> di;
    using V = hn::Vec<decltype(d)>;
    const size_t L = hn::Lanes(d);
    const V level = hn::Set(d, m.noiseLevel);
    alignas(64) float c[maxLanes];
    for (int j = 0; j < m.count; ++j)
    {
        for (size_t l = 0; l < (size_t) m.lanes; l += L)
        {
            const auto live = hn::RebindMask(d, hn::Lt(hn::Set(di, j), hn::LoadU(di, m.done + l)));
            // band, e and g belong to the caller: unaligned loads.
            const V n = m.band != nullptr ? hn::Mul(level, hn::LoadU(d, m.band[j] + l)) : hn::Zero(d);
            const V v = hn::Mul(hn::Mul(hn::Add(hn::Load(d, m.y[j] + l), n), hn::LoadU(d, m.e[j] + l)),
                                hn::LoadU(d, m.g[j] + l));
            hn::Store(hn::IfThenElseZero(live, v), d, c + l);
        }
        float o = out[j];
        for (int l = 0; l < m.lanes; ++l)
            o += c[l];
        out[j] = o;
    }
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

    for (int j = 0; j < b.count; ++j)
    {
        float o = out[j];
        for (int l = 0; l < b.lanes; ++l)
            o += contribution[j][l];
        out[j] = o;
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
