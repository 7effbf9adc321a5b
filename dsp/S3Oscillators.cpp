#include "S3Oscillators.h"

#include "WaveBank.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#ifndef VESK_S3_OSCILLATORS_SHARED
#define VESK_S3_OSCILLATORS_SHARED
namespace Vesk::S3Oscillators::detail
{
// One sample of the noise band: two band-pass stages in series.
__attribute__((always_inline)) inline float noiseStep(Svf& s0, Svf& s1, float x) noexcept
{
    return s1.processBandPass(s0.processBandPass(x));
}
} // namespace Vesk::S3Oscillators::detail
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/S3Oscillators.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace Vesk::S3Oscillators::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
constexpr int n = numOscillators;

#if HWY_TARGET != HWY_SCALAR
// Interpolation pairs t[idx[k]], t[idx[k] + 1] of a vector's oscillators: each pair comes
// in one 8-byte load (two float lanes), the pairs are put side by side and split into the
// first samples (a) and the second (b) in oscillator order. Highway has no load of a lane
// pair from an arbitrary address into a wide vector, so the narrow loads are combined.
template <class D>
HWY_INLINE void ReadPairs(D d, const float* t, const int* idx, hn::Vec<D>& a, hn::Vec<D>& b)
{
    constexpr size_t lanes = hn::MaxLanes(D());
    static_assert(lanes == 4 || lanes == 8, "four or eight oscillators a vector");
    const hn::Half<D> dh;
    if constexpr (lanes == 8)
    {
        // Split within 128-bit halves (one shuffle each), then the halves joined.
        const hn::Half<decltype(dh)> dq;
        const auto p01 = hn::Combine(dh, hn::LoadU(dq, t + idx[1]), hn::LoadU(dq, t + idx[0]));
        const auto p23 = hn::Combine(dh, hn::LoadU(dq, t + idx[3]), hn::LoadU(dq, t + idx[2]));
        const auto p45 = hn::Combine(dh, hn::LoadU(dq, t + idx[5]), hn::LoadU(dq, t + idx[4]));
        const auto p67 = hn::Combine(dh, hn::LoadU(dq, t + idx[7]), hn::LoadU(dq, t + idx[6]));
        a = hn::Combine(d, hn::ConcatEven(dh, p67, p45), hn::ConcatEven(dh, p23, p01));
        b = hn::Combine(d, hn::ConcatOdd(dh, p67, p45), hn::ConcatOdd(dh, p23, p01));
    }
    else
    {
        const auto lo = hn::Combine(d, hn::LoadU(dh, t + idx[1]), hn::LoadU(dh, t + idx[0]));
        const auto hi = hn::Combine(d, hn::LoadU(dh, t + idx[3]), hn::LoadU(dh, t + idx[2]));
        a = hn::ConcatEven(d, hi, lo);
        b = hn::ConcatOdd(d, hi, lo);
    }
}

// The portable kernel's operations a vector of oscillators at a time (eight, or two
// vectors of four), the sums after the run in oscillator order. The x86 targets take
// RunBankAhead instead.
template <bool crossfade, bool belowOne, bool noisy>
HWY_INLINE void RunBank(const Run& run)
{
    const hn::CappedTag<float, n> d;
    const hn::RebindToSigned<decltype(d)> di;
    constexpr int lanes = (int) hn::MaxLanes(decltype(d)());
    constexpr int groups = n / lanes;

    alignas(32) float rows[maxRun][n];
    const float* const t0 = run.table;
    const float* const t1 = run.nextTable;
    const int count = run.count;

    const auto length = hn::Set(d, (float) WaveBank::cycleLength);
    const auto zero = hn::Zero(d);
    const auto last = hn::Set(d, (float) (WaveBank::cycleLength - 1));
    const auto one = hn::Set(d, 1.0f);
    const auto blend = hn::Set(d, run.blend);

    Svf s0, s1;
    if constexpr (noisy)
    {
        s0 = run.noiseStages[0];
        s1 = run.noiseStages[1];
    }

    // One sample of one vector of oscillators, its phases p advanced in place.
    using V = hn::Vec<decltype(d)>;
    const auto magic = hn::Set(d, 8388608.0f); // 2^23: a whole number below it sits in the low mantissa bits
    const auto magicBits = hn::Set(di, 0x4B000000);
    const auto sample = [&](V& p, V inc, float* row) HWY_ATTR {
        const V x = hn::Mul(p, length);
        // cycleIndex: x > 0 ? x : 0 (NaN to 0), then below the last index; its whole part
        // by floor (the same as truncation here), read off as an integer through 2^23.
        // Max and Min are x86's maxps and minps on these targets, which give their second
        // operand unless the first compares greater / less: exactly those selects.
        const V low = hn::Max(x, zero);
        const V held = hn::Min(low, last);
        const V whole = hn::Floor(held);
        const V fr = hn::Sub(x, whole);
        alignas(32) int index[lanes];
        hn::Store(hn::Sub(hn::BitCast(di, hn::Add(whole, magic)), magicBits), di, index);

        V a, b;
        ReadPairs(d, t0, index, a, b);
        V v = hn::Add(a, hn::Mul(hn::Sub(b, a), fr));
        if constexpr (crossfade)
        {
            ReadPairs(d, t1, index, a, b);
            const V w = hn::Add(a, hn::Mul(hn::Sub(b, a), fr));
            v = hn::Add(v, hn::Mul(hn::Sub(w, v), blend));
        }
        hn::Store(v, d, row);

        const V q = hn::Add(p, inc);
        if constexpr (belowOne)
        {
            const V r = hn::Sub(q, one);
            p = hn::IfThenElse(hn::Lt(r, zero), q, r);
        }
        else
        {
            p = hn::Sub(q, hn::Floor(q));
        }
    };

    // The phases stay in registers over the run: one vector of eight, or two of four
    // (groups is 1 or 2, see ReadPairs).
    if constexpr (groups == 1)
    {
        V p = hn::LoadU(d, run.phase);
        const V inc = hn::LoadU(d, run.increment);
        for (int j = 0; j < count; ++j)
        {
            sample(p, inc, rows[j]);
            if constexpr (noisy)
                run.noiseOut[j] = detail::noiseStep(s0, s1, run.noiseIn[j]);
        }
        hn::StoreU(p, d, run.phase);
    }
    else
    {
        V p0 = hn::LoadU(d, run.phase), p1 = hn::LoadU(d, run.phase + lanes);
        const V inc0 = hn::LoadU(d, run.increment), inc1 = hn::LoadU(d, run.increment + lanes);
        for (int j = 0; j < count; ++j)
        {
            sample(p0, inc0, rows[j]);
            sample(p1, inc1, rows[j] + lanes);
            if constexpr (noisy)
                run.noiseOut[j] = detail::noiseStep(s0, s1, run.noiseIn[j]);
        }
        hn::StoreU(p0, d, run.phase);
        hn::StoreU(p1, d, run.phase + lanes);
    }
    if constexpr (noisy)
    {
        run.noiseStages[0] = s0;
        run.noiseStages[1] = s1;
    }

    // Summed in oscillator order, as one running sum per sample.
    for (int j = 0; j < count; ++j)
    {
        float sum = 0.0f;
        for (int k = 0; k < n; ++k)
            sum += rows[j][k];
        run.sums[j] = sum;
    }
}

#if HWY_ARCH_X86
// The eight oscillators a vector, or two vectors of four. The phase recurrence (add,
// compare beside a subtraction, select: 7 cycles a sample on Zen 3) runs four samples
// ahead of the table reads, which keep each sample's indices and fractions from it: so the
// reads carry nothing from sample to sample and the loads of several samples are in flight
// at once, where reading each sample at its phase waited on the recurrence. The readings
// of a sample go to its row; after the run the rows are transposed in blocks of eight
// samples (four on four lanes) so that one running sum in oscillator order makes a block's
// sums at once.
template <bool crossfade, bool belowOne, bool noisy, bool paired>
HWY_INLINE void RunBankAhead(const Run& run)
{
    const hn::CappedTag<float, n> d;
    const hn::RebindToSigned<decltype(d)> di;
    const hn::RebindToUnsigned<decltype(d)> du;
    const hn::Half<decltype(d)> dh;
    const hn::Repartition<double, decltype(d)> dd;
    using V = hn::Vec<decltype(d)>;
    constexpr int lanes = (int) hn::MaxLanes(decltype(d)());
    constexpr int groups = n / lanes;
    static_assert(lanes == 4 || lanes == 8, "eight oscillators a vector, or two vectors of four");

    alignas(32) float rows[maxRun][n];
    alignas(32) float fractions[maxRun][n];
    alignas(32) uint32_t indices[maxRun][n];
    const float* const t0 = run.table;
    const float* const t1 = run.nextTable;
    const float* const pairs = run.pairs;
    const int count = run.count;

    const auto length = hn::Set(d, (float) WaveBank::cycleLength);
    const auto zero = hn::Zero(d);
    const auto last = hn::Set(d, (float) (WaveBank::cycleLength - 1));
    const auto one = hn::Set(d, 1.0f);
    const auto blend = hn::Set(d, run.blend);
    const auto magic = hn::Set(d, 8388608.0f);
    const auto magicBits = hn::Set(di, 0x4B000000);

    V p[groups], inc[groups];
    for (int g = 0; g < groups; ++g)
    {
        p[g] = hn::LoadU(d, run.phase + lanes * g);
        inc[g] = hn::LoadU(d, run.increment + lanes * g);
    }
    Svf s0, s1;
    if constexpr (noisy)
    {
        s0 = run.noiseStages[0];
        s1 = run.noiseStages[1];
    }
    const auto lo64 = [&](V a, V b) HWY_ATTR __attribute__((always_inline)) {
        return hn::BitCast(d, hn::InterleaveLower(dd, hn::BitCast(dd, a), hn::BitCast(dd, b)));
    };
    const auto hi64 = [&](V a, V b) HWY_ATTR __attribute__((always_inline)) {
        return hn::BitCast(d, hn::InterleaveUpper(dd, hn::BitCast(dd, a), hn::BitCast(dd, b)));
    };
    // Sample j's indices and fractions; the phases step on.
    const auto position = [&](int j) HWY_ATTR __attribute__((always_inline)) {
        for (int g = 0; g < groups; ++g)
        {
            const V x = hn::Mul(p[g], length);
            const V held = hn::Min(hn::Max(x, zero), last); // see RunBank on Max / Min
            const V whole = hn::Floor(held);
            hn::Store(hn::Sub(x, whole), d, fractions[j] + lanes * g);
            // Unsigned, the indices need no sign extension as addresses. The interleaved
            // pair has two floats a sample.
            const auto idx = hn::BitCast(du, hn::Sub(hn::BitCast(di, hn::Add(whole, magic)), magicBits));
            hn::Store(crossfade && paired ? hn::Add(idx, idx) : idx, du, indices[j] + lanes * g);

            const V q = hn::Add(p[g], inc[g]);
            if constexpr (belowOne)
            {
                // q - 1 < 0 exactly when q < 1 (for q in [1/2, 1) the difference is exact,
                // below that it is below -1/2, and from 1 up it is not negative), and that
                // compare runs beside the subtraction: a cycle less on the recurrence.
                p[g] = hn::IfThenElse(hn::Lt(q, one), q, hn::Sub(q, one));
            }
            else
            {
                p[g] = hn::Sub(q, hn::Floor(q));
            }
        }
        // The indices are read back from memory as addresses: the empty asm hides the
        // stores from the compiler, which would otherwise take them out of the vector lane
        // by lane (vpextrd, two micro-ops each on AMD against one for a load).
        asm("" : "+m"(indices[j]));
    };
    // Sample j's readings, into its row.
    // Oscillator q of the group (and q + 4 in the upper block on eight lanes) from 16
    // bytes at t + index[q].
    const auto quad = [&](const float* t, const uint32_t* index, int q) HWY_ATTR __attribute__((always_inline)) {
        if constexpr (lanes == 8)
            return hn::Combine(d, hn::LoadU(dh, t + index[q + 4]), hn::LoadU(dh, t + index[q]));
        else
            return hn::LoadU(d, t + index[q]);
    };
    const auto reading = [&](int j) HWY_ATTR __attribute__((always_inline)) {
        for (int g = 0; g < groups; ++g)
        {
            const uint32_t* const index = indices[j] + lanes * g;
            const V fr = hn::Load(d, fractions[j] + lanes * g);
            V v;
            if constexpr (crossfade && paired)
            {
                // Each block of z[q] one 16-byte load: level i, next level i, level i + 1,
                // next level i + 1.
                V z[4];
                for (int q = 0; q < 4; ++q)
                    z[q] = quad(pairs, index, q);
                const V lo01 = hn::InterleaveLower(d, z[0], z[1]);
                const V lo23 = hn::InterleaveLower(d, z[2], z[3]);
                const V hi01 = hn::InterleaveUpper(d, z[0], z[1]);
                const V hi23 = hn::InterleaveUpper(d, z[2], z[3]);
                const V a = lo64(lo01, lo23), na = hi64(lo01, lo23);
                const V b = lo64(hi01, hi23), nb = hi64(hi01, hi23);
                v = hn::Add(a, hn::Mul(hn::Sub(b, a), fr));
                const V w = hn::Add(na, hn::Mul(hn::Sub(nb, na), fr));
                v = hn::Add(v, hn::Mul(hn::Sub(w, v), blend));
            }
            else
            {
                // Each block of z[q] one 16-byte load of t[i] .. t[i + 3], of which t[i],
                // t[i + 1] are used (WaveBank::loadSlack).
                const auto read = [&](const float* t) HWY_ATTR __attribute__((always_inline)) {
                    V z[4];
                    for (int q = 0; q < 4; ++q)
                        z[q] = quad(t, index, q);
                    const V lo01 = hn::InterleaveLower(d, z[0], z[1]); // a0 a1 b0 b1 | a4 a5 b4 b5
                    const V lo23 = hn::InterleaveLower(d, z[2], z[3]);
                    const V a = lo64(lo01, lo23);
                    const V b = hi64(lo01, lo23);
                    return hn::Add(a, hn::Mul(hn::Sub(b, a), fr));
                };
                v = read(t0);
                if constexpr (crossfade)
                {
                    const V w = read(t1);
                    v = hn::Add(v, hn::Mul(hn::Sub(w, v), blend));
                }
            }
            hn::Store(v, d, rows[j] + lanes * g);
        }
        if constexpr (noisy)
            run.noiseOut[j] = detail::noiseStep(s0, s1, run.noiseIn[j]);
    };
    // The phases run ahead of the readings by four samples.
    constexpr int ahead = 4;
    int j = 0;
    for (; j < std::min(ahead, count); ++j)
        position(j);
    for (; j < count; ++j)
    {
        position(j);
        reading(j - ahead);
    }
    for (int k = std::max(0, count - ahead); k < count; ++k)
        reading(k);
    for (int g = 0; g < groups; ++g)
        hn::StoreU(p[g], d, run.phase + lanes * g);
    if constexpr (noisy)
    {
        run.noiseStages[0] = s0;
        run.noiseStages[1] = s1;
    }

    // One block's sums in oscillator order from its oscillators' vectors of samples (c[k]:
    // oscillator k), stored as far as the run goes.
    const auto storeSums = [&](const V* c, int block) {
        V sum = hn::Add(zero, c[0]);
        for (int k = 1; k < n; ++k)
            sum = hn::Add(sum, c[k]);
        const int done = std::min(lanes, count - lanes * block);
        if (done == lanes)
        {
            hn::StoreU(sum, d, run.sums + lanes * block);
        }
        else
        {
            alignas(32) float sums[lanes];
            hn::Store(sum, d, sums);
            for (int i = 0; i < done; ++i)
                run.sums[lanes * block + i] = sums[i];
        }
    };

    if constexpr (lanes == 4)
    {
        // Blocks of four samples: a 4 x 4 transpose of each group's quarter rows gives its
        // four oscillators as vectors of the four samples.
        const int blocks = (count + 3) / 4;
        for (int j = count; j < 4 * blocks; ++j)
            for (int g = 0; g < groups; ++g)
                hn::Store(zero, d, rows[j] + lanes * g);
        for (int block = 0; block < blocks; ++block)
        {
            V c[8];
            for (int g = 0; g < groups; ++g)
            {
                const float(*r)[n] = rows + 4 * block;
                const V r0 = hn::Load(d, r[0] + lanes * g), r1 = hn::Load(d, r[1] + lanes * g);
                const V r2 = hn::Load(d, r[2] + lanes * g), r3 = hn::Load(d, r[3] + lanes * g);
                const V t01 = hn::InterleaveLower(d, r0, r1), t01h = hn::InterleaveUpper(d, r0, r1);
                const V t23 = hn::InterleaveLower(d, r2, r3), t23h = hn::InterleaveUpper(d, r2, r3);
                c[4 * g + 0] = lo64(t01, t23);
                c[4 * g + 1] = hi64(t01, t23);
                c[4 * g + 2] = lo64(t01h, t23h);
                c[4 * g + 3] = hi64(t01h, t23h);
            }
            storeSums(c, block);
        }
    }
    else
    {
        // Rows past the run's last are summed as zeros and not stored.
        const int blocks = (count + 7) / 8;
        for (int j = count; j < 8 * blocks; ++j)
            hn::Store(zero, d, rows[j]);
        for (int block = 0; block < blocks; ++block)
        {
            const float(*r)[n] = rows + 8 * block;
            V c[8];
            {
                V t[8];
                for (int m = 0; m < 4; ++m)
                {
                    const V r0 = hn::Load(d, r[2 * m]), r1 = hn::Load(d, r[2 * m + 1]);
                    t[2 * m] = hn::InterleaveLower(d, r0, r1);     // samples 2m, 2m+1 of oscillators 0, 1 | 4, 5
                    t[2 * m + 1] = hn::InterleaveUpper(d, r0, r1); // of oscillators 2, 3 | 6, 7
                }
                V u[8];
                for (int h = 0; h < 2; ++h) // samples 0 .. 3, 4 .. 7
                {
                    u[4 * h + 0] = lo64(t[4 * h], t[4 * h + 2]);     // oscillator 0 | 4
                    u[4 * h + 1] = hi64(t[4 * h], t[4 * h + 2]);     // 1 | 5
                    u[4 * h + 2] = lo64(t[4 * h + 1], t[4 * h + 3]); // 2 | 6
                    u[4 * h + 3] = hi64(t[4 * h + 1], t[4 * h + 3]); // 3 | 7
                }
                for (int k = 0; k < 4; ++k)
                {
                    c[k] = hn::ConcatLowerLower(d, u[4 + k], u[k]);
                    c[k + 4] = hn::ConcatUpperUpper(d, u[4 + k], u[k]);
                }
            }
            storeSums(c, block);
        }
    }
}

#if HWY_TARGET <= HWY_AVX2
// Eight lanes: the eight oscillators a vector, the positions ahead of the readings as in
// RunBankAhead (five samples here, the fastest of three to eight on Zen 3). The phase recurrence (7 cycles a sample) bounds the loop
// when the rest runs in that time, so the rest is kept to few instructions:
// - The interpolation is a sum of products, t[i] (1 - f) + t[i + 1] f, and a sample's sum
//   over the oscillators is a sum too, so the loaded pairs are multiplied where they lie
//   by weights put side by side once per sample; the pairwise reduction that forms the
//   sums after the run adds them up. Nothing is split into vectors of t[i] and t[i + 1].
// - With the crossfade, the blend is the same for every oscillator: the products of
//   the two levels stay in alternate lanes, and the blend weights them once per eight
//   samples in the reduction, (1 - blend) sum(level) + blend sum(next level).
// - The phases step in samples (x = 2048 p), where the recurrence rounds as it does in
//   cycles (a power of two scales operands and results exactly): no scaling a sample.
// - When every phase starts in [0, 1) and every increment is in [0, 1), every x stays in
//   [0, 2048) and its floor is an index as it is, without the clamps.
// The products and sums round in another order than the portable kernel's, so the sums
// differ from its by a few units in the last place (the tests hold the bound); the phases
// are its bits.
// With voices = 2 the kernel runs two voices' banks over the same count, sample by sample
// side by side: two phase recurrences in flight, where one alone leaves the core waiting on
// its 7 cycles. Each voice's arithmetic is the one-voice kernel's, so its bits are too.
template <bool crossfade, bool belowOne, bool clamped, bool noisy, int voices = 1>
HWY_INLINE void RunBank8(const Run* const* runs)
{
    static_assert(belowOne || clamped, "faster oscillators take the clamped path");
    static_assert(voices == 1 || ! noisy, "the noise band runs beside one voice");
    const hn::CappedTag<float, n> d;
    const hn::RebindToUnsigned<decltype(d)> du;
    const hn::Half<decltype(d)> dh;
    const hn::Repartition<double, decltype(d)> dd;
    using V = hn::Vec<decltype(d)>;
    alignas(32) float rows[voices][maxRun][n];
    alignas(32) float fractions[voices][maxRun][n];
    alignas(32) uint32_t indices[voices][maxRun][n];
    const Run& run = *runs[0];
    const int count = run.count;

    constexpr float length = (float) WaveBank::cycleLength;
    const auto zero = hn::Zero(d);
    const auto last = hn::Set(d, (float) (WaveBank::cycleLength - 1));
    const auto one = hn::Set(d, 1.0f);
    const auto cycle = hn::Set(d, length);
    const auto magic = hn::Set(d, 8388608.0f);

    // A whole number w below 2^23 plus 2^23 has the bits 0x4B000000 + w: the indices stay
    // as those bits, and the level's address is moved back by the constant (wrapping
    // as an integer), so each address is that base plus the stored bits scaled.
    constexpr uintptr_t magicBits = 0x4B000000u;
    constexpr uintptr_t stride = crossfade ? 2 * sizeof(float) : sizeof(float);
    uintptr_t base[voices];
    V x[voices], step[voices];
    for (int v = 0; v < voices; ++v)
    {
        base[v] = reinterpret_cast<uintptr_t>(crossfade ? runs[v]->pairs : runs[v]->table) - magicBits * stride;
        x[v] = hn::Mul(hn::LoadU(d, runs[v]->phase), cycle);
        step[v] = hn::Mul(hn::LoadU(d, runs[v]->increment), cycle);
    }
    Svf s0, s1;
    if constexpr (noisy)
    {
        s0 = run.noiseStages[0];
        s1 = run.noiseStages[1];
    }

    // Sample j's indices and fractions of voice v; its phases step on.
    const auto position = [&](int v, int j) HWY_ATTR __attribute__((always_inline)) {
        const V whole = clamped ? hn::Floor(hn::Min(hn::Max(x[v], zero), last)) // see RunBank on Max / Min
                                : hn::Floor(x[v]);
        hn::Store(hn::Sub(x[v], whole), d, fractions[v][j]);
        hn::Store(hn::BitCast(du, hn::Add(whole, magic)), du, indices[v][j]);

        const V q = hn::Add(x[v], step[v]);
        if constexpr (belowOne && ! clamped)
        {
            // q - 2048 is negative exactly when q < 2048 (see RunBankAhead), and its sign
            // bit alone picks (q is not NaN here): no compare.
            const V r = hn::Sub(q, cycle);
            x[v] = hn::IfNegativeThenElse(r, q, r);
        }
        else if constexpr (belowOne)
            x[v] = hn::IfThenElse(hn::Lt(q, cycle), q, hn::Sub(q, cycle)); // see RunBankAhead
        else
            x[v] = hn::Sub(q, hn::Mul(hn::Floor(hn::Mul(q, hn::Set(d, 1.0f / length))), cycle));
        // Read back from memory as addresses (see RunBankAhead).
        asm("" : "+m"(indices[v][j]));
    };
    // 16 bytes at oscillator k's index, and at k + 4's in the upper half.
    const auto quad = [&](const uintptr_t* at, int k) HWY_ATTR __attribute__((always_inline)) {
        return hn::Combine(d, hn::LoadU(dh, reinterpret_cast<const float*>(at[k + 4])),
                           hn::LoadU(dh, reinterpret_cast<const float*>(at[k])));
    };
    // Sample j's products of voice v, summed as far as a vector goes, into its row.
    const auto reading = [&](int v, int j) HWY_ATTR __attribute__((always_inline)) {
        // The eight addresses from four 8-byte loads of two indices each, split in integer
        // registers (the empty asm keeps the compiler from making them eight 4-byte loads
        // again): the memory operations, not the arithmetic, are what the loop runs out of.
        // The weights from the fractions: with few registers free they would go through
        // memory anyway, and one vector of fractions is fewer memory operations.
        const V f = hn::Load(d, fractions[v][j]);
        const V g = hn::Sub(one, f);
        const V gf = hn::InterleaveLower(d, g, f); // g0 f0 g1 f1 | g4 f4 g5 f5
        const V gf2 = hn::InterleaveUpper(d, g, f); // g2 f2 g3 f3 | g6 f6 g7 f7
        uintptr_t at[n];
        for (int m = 0; m < n; m += 2)
        {
            uint64_t two;
            std::memcpy(&two, indices[v][j] + m, sizeof two);
            asm("" : "+r"(two));
            at[m] = base[v] + (uintptr_t) (uint32_t) two * stride;
            at[m + 1] = base[v] + (uintptr_t) (two >> 32) * stride;
        }
        V row;
        if constexpr (crossfade)
        {
            // Level, next level at i, then at i + 1, of k | of k + 4.
            // Oscillator k's four weights in the order of its floats in the level pair: both
            // levels at i (1 - f), then both at i + 1 (f).
            row = hn::Mul(quad(at, 0), hn::InterleaveLower(d, gf, gf));       // 0 | 4
            row = hn::MulAdd(quad(at, 1), hn::InterleaveUpper(d, gf, gf), row); // 1 | 5
            row = hn::MulAdd(quad(at, 2), hn::InterleaveLower(d, gf2, gf2), row); // 2 | 6
            row = hn::MulAdd(quad(at, 3), hn::InterleaveUpper(d, gf2, gf2), row); // 3 | 7
        }
        else
        {
            // Oscillator k's t[i], t[i + 1] in one 8-byte load into the low half of a 128-bit
            // vector, k + 1's into its high half (the compiler makes that one load that
            // merges, of the 8 bytes of the 16 it is given that count), and the vectors of
            // k, k + 1 and k + 4, k + 5 joined: five instructions for four oscillators, where
            // broadcasts and blends took seven.
            const hn::Half<decltype(dd)> dd2;
            const auto two = [&](int k) HWY_ATTR __attribute__((always_inline)) {
                // Only the low 8 bytes of each count; the raw register saves a zero extension.
                const hn::Vec<decltype(dh)> first { hn::LoadU(hn::Half<decltype(dh)>(), reinterpret_cast<const float*>(at[k])).raw };
                const auto low = hn::BitCast(dd2, first);
                const auto high = hn::BitCast(dd2, hn::LoadU(dh, reinterpret_cast<const float*>(at[k + 1])));
                return hn::BitCast(dh, hn::InterleaveLower(dd2, low, high));
            };
            const auto pairs = [&](int k) HWY_ATTR __attribute__((always_inline)) {
                return hn::Combine(d, two(k + 4), two(k));
            };
            row = hn::MulAdd(pairs(2), gf2, hn::Mul(pairs(0), gf));
        }
        hn::Store(row, d, rows[v][j]);
        if constexpr (noisy)
            run.noiseOut[j] = detail::noiseStep(s0, s1, run.noiseIn[j]);
    };
    // Five samples ahead for one voice, four for two (the fastest on Zen 3 of two to eight).
    constexpr int ahead = voices == 2 ? 4 : 5;
    int j = 0;
    for (; j < std::min(ahead, count); ++j)
        for (int v = 0; v < voices; ++v)
            position(v, j);
    for (; j < count; ++j)
        for (int v = 0; v < voices; ++v)
        {
            position(v, j);
            reading(v, j - ahead);
        }
    for (int k = std::max(0, count - ahead); k < count; ++k)
        for (int v = 0; v < voices; ++v)
            reading(v, k);
    for (int v = 0; v < voices; ++v)
        hn::StoreU(hn::Mul(x[v], hn::Set(d, 1.0f / length)), d, runs[v]->phase);
    if constexpr (noisy)
    {
        run.noiseStages[0] = s0;
        run.noiseStages[1] = s1;
    }

    // Each row's lanes summed, eight rows at once: pairs of lanes, then pairs of those,
    // then the two halves, each stage one add of two rearrangements. After the first
    // stage the lanes 0, 1, 4, 5 hold products of the level, 2, 3, 6, 7 of the next level
    // when crossfading: the blend weights them there.
    const int blocks = (count + 7) / 8;
    for (int v = 0; v < voices; ++v)
    {
        const float blend = runs[v]->blend;
        const V mix = crossfade ? hn::BitCast(d, hn::InterleaveLower(dd, hn::BitCast(dd, hn::Set(d, 1.0f - blend)),
                                                                     hn::BitCast(dd, hn::Set(d, blend))))
                                : one;
        for (int r = count; r < 8 * blocks; ++r)
            hn::Store(zero, d, rows[v][r]);
        for (int block = 0; block < blocks; ++block)
        {
            const float(*r)[n] = rows[v] + 8 * block;
            V s[4];
            for (int m = 0; m < 4; ++m)
            {
                const V a = hn::Load(d, r[2 * m]), b = hn::Load(d, r[2 * m + 1]);
                s[m] = hn::Add(hn::InterleaveLower(d, a, b), hn::InterleaveUpper(d, a, b));
                if constexpr (crossfade)
                    s[m] = hn::Mul(s[m], mix);
            }
            V h[2];
            for (int m = 0; m < 2; ++m)
            {
                const auto a = hn::BitCast(dd, s[2 * m]), b = hn::BitCast(dd, s[2 * m + 1]);
                h[m] = hn::Add(hn::BitCast(d, hn::InterleaveLower(dd, a, b)), hn::BitCast(d, hn::InterleaveUpper(dd, a, b)));
            }
            const V sum = hn::Add(hn::ConcatLowerUpper(d, h[1], h[0]), hn::ConcatUpperLower(d, h[1], h[0]));
            float* const sums = runs[v]->sums;
            const int done = std::min(8, count - 8 * block);
            if (done == 8)
            {
                hn::StoreU(sum, d, sums + 8 * block);
            }
            else
            {
                alignas(32) float part[8];
                hn::Store(sum, d, part);
                for (int i = 0; i < done; ++i)
                    sums[8 * block + i] = part[i];
            }
        }
    }
}
#endif // HWY_TARGET <= HWY_AVX2
#endif

#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
// Sixteen lanes: two samples of the eight oscillators a vector (lane 8 s + k: oscillator k
// of the pair's sample s). The phases of the second sample are the first's stepped once,
// and each pair steps twice, so every phase is the portable loop's. Each oscillator's four
// interpolation values (both levels' samples i and i + 1) come in one 16-byte load from
// the interleaved level pair; the sums are formed after the run from the transposed rows, one
// running sum in oscillator order for sixteen samples at once.
template <bool crossfade, bool belowOne, bool noisy>
HWY_INLINE void RunBank16(const Run& run)
{
    const hn::Full512<float> d;
    const hn::Full256<float> d8;
    const hn::Full128<float> d4;
    const hn::Full512<double> dd;
    const hn::RebindToSigned<decltype(d)> di;
    using V = hn::Vec<decltype(d)>;
    using V8 = hn::Vec<decltype(d8)>;

    // One row of eight per sample; an odd last sample writes the row after the run's.
    alignas(64) float rows[maxRun + 1][n];
    alignas(64) int32_t index[16];
    const float* const pairs = run.pairs;
    const int count = run.count;
    if (count < maxRun)
        for (auto& row : rows)
            hn::Store(hn::Zero(d8), d8, row);

    const auto length = hn::Set(d, (float) WaveBank::cycleLength);
    const auto zero = hn::Zero(d);
    const auto last = hn::Set(d, (float) (WaveBank::cycleLength - 1));
    const auto one = hn::Set(d, 1.0f);
    const auto blend = hn::Set(d, run.blend);
    const auto magic = hn::Set(d, 8388608.0f);
    const auto magicBits = hn::Set(di, 0x4B000000);

    Svf s0, s1;
    if constexpr (noisy)
    {
        s0 = run.noiseStages[0];
        s1 = run.noiseStages[1];
    }

    const auto step = [&](V p, V inc) HWY_ATTR __attribute__((always_inline)) {
        const V q = hn::Add(p, inc);
        if constexpr (belowOne)
        {
            const V r = hn::Sub(q, one);
            return hn::IfThenElse(hn::Lt(r, zero), q, r);
        }
        else
        {
            return hn::Sub(q, hn::Floor(q));
        }
    };

    // Two samples' readings of every oscillator at the phases p, stored from row.
    const auto sample = [&](V p, float* row) HWY_ATTR __attribute__((always_inline)) {
        const V x = hn::Mul(p, length);
        const V held = hn::Min(hn::Max(x, zero), last); // see RunBank on Max / Min
        const V whole = hn::Floor(held);
        const V fr = hn::Sub(x, whole);
        hn::Store(hn::Sub(hn::BitCast(di, hn::Add(whole, magic)), magicBits), di, index);

        // z[q] holds in block b the four values of lane 4 b + q; a 4 x 4 transpose within
        // the blocks gives each of the four for the sixteen lanes in order.
        const auto quad = [&](int lane) HWY_ATTR __attribute__((always_inline)) {
            return hn::LoadU(d4, pairs + 2 * index[lane]);
        };
        V z[4];
        for (int q = 0; q < 4; ++q)
            z[q] = hn::Combine(d, hn::Combine(d8, quad(12 + q), quad(8 + q)), hn::Combine(d8, quad(4 + q), quad(q)));
        const V lo01 = hn::InterleaveLower(d, z[0], z[1]); // samples i of lanes q = 0, 1: level, next level
        const V lo23 = hn::InterleaveLower(d, z[2], z[3]);
        const V hi01 = hn::InterleaveUpper(d, z[0], z[1]); // samples i + 1
        const V hi23 = hn::InterleaveUpper(d, z[2], z[3]);
        const auto low64 = [&](V p, V q) HWY_ATTR __attribute__((always_inline)) {
            return hn::BitCast(d, hn::InterleaveLower(dd, hn::BitCast(dd, p), hn::BitCast(dd, q)));
        };
        const auto high64 = [&](V p, V q) HWY_ATTR __attribute__((always_inline)) {
            return hn::BitCast(d, hn::InterleaveUpper(dd, hn::BitCast(dd, p), hn::BitCast(dd, q)));
        };
        const V a = low64(lo01, lo23);
        const V b = low64(hi01, hi23);
        V v = hn::Add(a, hn::Mul(hn::Sub(b, a), fr));
        if constexpr (crossfade)
        {
            const V na = high64(lo01, lo23);
            const V nb = high64(hi01, hi23);
            const V w = hn::Add(na, hn::Mul(hn::Sub(nb, na), fr));
            v = hn::Add(v, hn::Mul(hn::Sub(w, v), blend));
        }
        hn::Store(v, d, row);
    };

    const V8 p0 = hn::LoadU(d8, run.phase);
    const V8 inc8 = hn::LoadU(d8, run.increment);
    const V inc = hn::Combine(d, inc8, inc8);
    V p = hn::Combine(d, hn::LowerHalf(d8, step(hn::Combine(d, p0, p0), inc)), p0);

    int j = 0;
    for (; j + 1 < count; j += 2)
    {
        sample(p, rows[j]);
        if constexpr (noisy)
        {
            run.noiseOut[j] = detail::noiseStep(s0, s1, run.noiseIn[j]);
            run.noiseOut[j + 1] = detail::noiseStep(s0, s1, run.noiseIn[j + 1]);
        }
        p = step(step(p, inc), inc);
    }
    if (j < count)
    {
        sample(p, rows[j]);
        if constexpr (noisy)
            run.noiseOut[j] = detail::noiseStep(s0, s1, run.noiseIn[j]);
        hn::StoreU(hn::UpperHalf(d8, p), d8, run.phase);
    }
    else
    {
        hn::StoreU(hn::LowerHalf(d8, p), d8, run.phase);
    }
    if constexpr (noisy)
    {
        run.noiseStages[0] = s0;
        run.noiseStages[1] = s1;
    }

    // The rows as sixteen samples by eight oscillators: three perfect unshuffles (even
    // lanes of each pair of vectors, then odd) turn it into eight vectors of sixteen
    // samples, one per oscillator.
    V r[8];
    for (int m = 0; m < 8; ++m)
        r[m] = hn::Load(d, rows[2 * m]);
    for (int stage = 0; stage < 3; ++stage)
    {
        V t[8];
        for (int m = 0; m < 4; ++m)
        {
            t[m] = hn::ConcatEven(d, r[2 * m + 1], r[2 * m]);
            t[m + 4] = hn::ConcatOdd(d, r[2 * m + 1], r[2 * m]);
        }
        for (int m = 0; m < 8; ++m)
            r[m] = t[m];
    }
    V sum = hn::Add(zero, r[0]);
    for (int k = 1; k < n; ++k)
        sum = hn::Add(sum, r[k]);
    if (count == maxRun)
    {
        hn::StoreU(sum, d, run.sums);
    }
    else
    {
        alignas(64) float sums[maxRun];
        hn::Store(sum, d, sums);
        for (int i = 0; i < count; ++i)
            run.sums[i] = sums[i];
    }
}

template <bool crossfade, bool belowOne>
HWY_INLINE void PickNoise16(const Run& run)
{
    if (run.noiseStages != nullptr)
        RunBank16<crossfade, belowOne, true>(run);
    else
        RunBank16<crossfade, belowOne, false>(run);
}
#endif

#if HWY_ARCH_X86
#if HWY_TARGET <= HWY_AVX2
template <bool crossfade, bool belowOne, bool clamped>
HWY_INLINE void PickNoise8(const Run& run)
{
    if constexpr (belowOne || clamped)
    {
        const Run* const runs[1] = { &run };
        if (run.noiseStages != nullptr)
            RunBank8<crossfade, belowOne, clamped, true>(runs);
        else
            RunBank8<crossfade, belowOne, clamped, false>(runs);
    }
}
#endif

template <bool crossfade, bool belowOne, bool paired>
HWY_INLINE void PickNoiseAhead(const Run& run)
{
#if HWY_TARGET <= HWY_AVX2
    if constexpr (paired || ! crossfade)
    {
        // Phases in [0, 1) (false for NaN) and increments not negative: see RunBank8.
        const hn::CappedTag<float, n> d;
        const auto phase = hn::LoadU(d, run.phase);
        const auto inside = hn::And(hn::And(hn::Ge(phase, hn::Zero(d)), hn::Lt(phase, hn::Set(d, 1.0f))),
                                    hn::Ge(hn::LoadU(d, run.increment), hn::Zero(d)));
        if (belowOne && hn::AllTrue(d, inside))
            PickNoise8<crossfade, belowOne, false>(run);
        else
            PickNoise8<crossfade, belowOne, true>(run);
        return;
    }
#endif
    if (run.noiseStages != nullptr)
        RunBankAhead<crossfade, belowOne, true, paired>(run);
    else
        RunBankAhead<crossfade, belowOne, false, paired>(run);
}
#endif

template <bool crossfade, bool belowOne>
HWY_INLINE void PickNoise(const Run& run)
{
#if HWY_ARCH_X86
    if constexpr (crossfade)
    {
        if (run.pairs != nullptr)
        {
            PickNoiseAhead<true, belowOne, true>(run);
            return;
        }
    }
    PickNoiseAhead<crossfade, belowOne, false>(run);
#else
    if (run.noiseStages != nullptr)
        RunBank<crossfade, belowOne, true>(run);
    else
        RunBank<crossfade, belowOne, false>(run);
#endif
}
#endif

void RunWide(const Run& run)
{
#if HWY_TARGET == HWY_SCALAR
    portable(run); // one lane a vector: the portable loop is this target's build
#else
    // Every increment below one cycle (false for a NaN), one compare a vector.
    const hn::CappedTag<float, n> d;
    const auto one = hn::Set(d, 1.0f);
    auto below = hn::Lt(hn::LoadU(d, run.increment), one);
    for (size_t k = hn::Lanes(d); k < (size_t) n; k += hn::Lanes(d))
        below = hn::And(below, hn::Lt(hn::LoadU(d, run.increment + k), one));
    const bool belowOne = hn::AllTrue(d, below);
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    if (run.pairs != nullptr)
    {
        if (run.blend > 0.0f)
        {
            if (belowOne)
                PickNoise16<true, true>(run);
            else
                PickNoise16<true, false>(run);
        }
        else
        {
            if (belowOne)
                PickNoise16<false, true>(run);
            else
                PickNoise16<false, false>(run);
        }
        return;
    }
#endif
    if (run.blend > 0.0f)
    {
        if (belowOne)
            PickNoise<true, true>(run);
        else
            PickNoise<true, false>(run);
    }
    else
    {
        if (belowOne)
            PickNoise<false, true>(run);
        else
            PickNoise<false, false>(run);
    }
#endif
}

#if HWY_TARGET == HWY_AVX2
// Every phase in [0, 1) and every increment in [0, 1) (false for NaN): the one-voice
// kernel's unclamped eight-lane path.
HWY_INLINE bool Unclamped(const Run& run)
{
    const hn::CappedTag<float, n> d;
    const auto one = hn::Set(d, 1.0f), zero = hn::Zero(d);
    const auto phase = hn::LoadU(d, run.phase), increment = hn::LoadU(d, run.increment);
    return hn::AllTrue(d, hn::And(hn::And(hn::Ge(phase, zero), hn::Lt(phase, one)),
                                  hn::And(hn::Ge(increment, zero), hn::Lt(increment, one))));
}
#endif

void RunWidePair(const Run& a, const Run& b)
{
#if HWY_TARGET == HWY_AVX2
    // Both on the unclamped eight-lane path, alike in crossfading (and then both with
    // their level pairs) and without a noise band: one call for the two.
    const bool crossfade = a.blend > 0.0f;
    if (a.count == b.count && crossfade == (b.blend > 0.0f) && a.noiseStages == nullptr && b.noiseStages == nullptr
        && Unclamped(a) && Unclamped(b))
    {
        const Run* const runs[2] = { &a, &b };
        if (! crossfade)
        {
            RunBank8<false, true, false, false, 2>(runs);
            return;
        }
        if (a.pairs != nullptr && b.pairs != nullptr)
        {
            RunBank8<true, true, false, false, 2>(runs);
            return;
        }
    }
#endif
    RunWide(a);
    RunWide(b);
}
} // namespace Vesk::S3Oscillators::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vesk::S3Oscillators
{
HWY_EXPORT(RunWide);
HWY_EXPORT(RunWidePair);

namespace
{
constexpr int n = numOscillators;
using detail::noiseStep;

bool allBelowOne(const float* increment) noexcept
{
    bool belowOne = true;
    for (int k = 0; k < n; ++k)
        belowOne = belowOne && increment[k] < 1.0f;
    return belowOne;
}

// With phase in [0, 1) and an increment below one cycle, p is below 2 and one subtraction
// is the exact wrap (written as a select, which vectorises); faster oscillators take the
// whole part away.
inline void step(float* ph, const float* inc, bool belowOne) noexcept
{
    if (belowOne)
    {
        for (int k = 0; k < n; ++k)
        {
            const float p = ph[k] + inc[k];
            const float q = p - 1.0f;
            ph[k] = q < 0.0f ? p : q;
        }
    }
    else
    {
        for (int k = 0; k < n; ++k)
        {
            const float p = ph[k] + inc[k];
            ph[k] = p - std::floor(p);
        }
    }
}

void filterNoise(Svf* stages, const float* input, int steps, float* output) noexcept
{
    Svf s0 = stages[0], s1 = stages[1];
    for (int j = 0; j < steps; ++j)
        output[j] = noiseStep(s0, s1, input[j]);
    stages[0] = s0;
    stages[1] = s1;
}

std::atomic<Kernel> selected { nullptr };
} // namespace

void portable(const Run& run) noexcept
{
    float ph[n];
    float inc[n];
    for (int k = 0; k < n; ++k)
    {
        ph[k] = run.phase[k];
        inc[k] = run.increment[k];
    }
    const bool belowOne = allBelowOne(inc);
    const float* const t0 = run.table;
    const float* const t1 = run.nextTable;
    const float blend = run.blend;

    for (int j = 0; j < run.count; ++j)
    {
        float x[n];
        int idx[n];
        for (int k = 0; k < n; ++k)
        {
            x[k] = ph[k] * (float) WaveBank::cycleLength;
            idx[k] = WaveBank::cycleIndex(x[k]);
        }

        float v[n];
        for (int k = 0; k < n; ++k)
        {
            const float fr = x[k] - (float) idx[k];
            v[k] = t0[idx[k]] + (t0[idx[k] + 1] - t0[idx[k]]) * fr;
        }
        if (blend > 0.0f)
        {
            for (int k = 0; k < n; ++k)
            {
                const float fr = x[k] - (float) idx[k];
                const float w = t1[idx[k]] + (t1[idx[k] + 1] - t1[idx[k]]) * fr;
                v[k] = v[k] + (w - v[k]) * blend;
            }
        }

        // Summed in oscillator order, as one running sum.
        float sum = 0.0f;
        for (int k = 0; k < n; ++k)
            sum += v[k];
        run.sums[j] = sum;

        step(ph, inc, belowOne);
    }

    for (int k = 0; k < n; ++k)
        run.phase[k] = ph[k];

    if (run.noiseStages != nullptr)
        filterNoise(run.noiseStages, run.noiseIn, run.count, run.noiseOut);
}

void advance(float* phase, const float* increment, int steps) noexcept
{
    const bool belowOne = allBelowOne(increment);
    for (int j = 0; j < steps; ++j)
        step(phase, increment, belowOne);
}

void advanceNoise(Svf* stages, const float* input, int steps) noexcept
{
    float unused[maxRun];
    for (int j = 0; j < steps; j += maxRun)
        filterNoise(stages, input + j, std::min(maxRun, steps - j), unused);
}

void wide(const Run& run) noexcept
{
    HWY_DYNAMIC_DISPATCH(RunWide)(run);
}

void widePair(const Run& a, const Run& b) noexcept
{
    HWY_DYNAMIC_DISPATCH(RunWidePair)(a, b);
}

Kernel kernel() noexcept
{
    // wide unless forced to the portable kernel.
    Kernel k = selected.load(std::memory_order_relaxed);
    return k != nullptr ? k : wide;
}

void forcePortable(bool portableOnly) noexcept
{
    selected.store(portableOnly ? portable : nullptr, std::memory_order_relaxed);
}
} // namespace Vesk::S3Oscillators
#endif // HWY_ONCE
