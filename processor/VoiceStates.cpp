#include "PluginProcessor.h"

#include "../dsp/FastMath.h"
#include "../dsp/FloatMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifndef VESK_VOICE_STATES_SHARED
#define VESK_VOICE_STATES_SHARED
namespace
{
using namespace Vesk::Role;

constexpr float twoPi = 6.283185307179586f;

// A rate control x means 440 * 2^(x - 5) Hz; as a phase increment per sample.
float rateIncrement(float x, float sr) noexcept
{
    return sr > 0.0f ? 440.0f * std::exp2(x - 5.0f) / sr : 0.0f;
}

// The generator steps below are forced inline so that the wide loops keep their state in
// registers (a default-target function is not otherwise inlined into them).
#define VESK_STEP inline __attribute__((always_inline))

// Phase wrap into [0, 1). One subtraction covers every increment below a cycle; removing the
// whole part keeps the phase bounded too when a fast sine runs at a low sample rate.
VESK_STEP float wrap(float x) noexcept
{
    return x >= 1.0f ? x - std::floor(x) : x;
}

// Kellet's refined pink-noise filter; b holds b0..b6.
VESK_STEP float pink(std::array<float, 7>& b, float w) noexcept
{
    b[0] = 0.99886f * b[0] + 0.0555179f * w;
    b[1] = 0.99332f * b[1] + 0.0750759f * w;
    b[2] = 0.969f * b[2] + 0.153852f * w;
    b[3] = 0.8665f * b[3] + 0.3104856f * w;
    b[4] = 0.55f * b[4] + 0.5329522f * w;
    b[5] = -0.7616f * b[5] - 0.016898f * w;
    const float out = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + 0.5362f * w;
    b[6] = 0.115926f * w;
    return out;
}

// The generators' buffers over a block. The noise recurrences run one sample after another
// in a single loop and the phases one generator at a time; each leaves the sines' angles in
// the buffers (the exciter's angle in x, its pink noise in p2); the sines of the stored
// angles then go a vector at a time, in place.
struct Generators
{
    float* v1;
    float* n1;
    float* v2;
    float* x;
    float* h;
    float* p2;
    float* detune[6];
};

VESK_STEP uint32_t floatBits(float x) noexcept
{
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// Writes twoPi * (p + k d) for k below c and returns p + c d when that is exactly what c
// steps ph = wrap(ph + step) from p give; else writes nothing and returns -1. While p lies in
// a binade [2^e, 2^(e+1)) inside (0, 1), every rounded sum p + step is p plus the same
// multiple of the binade's ulp: the first two sums' increments are measured, and if they
// agree (a tie in the rounding would make them differ, or be equal from then on) and p + c
// of them stays in the binade, the run is p + k d exactly, products and sums included (k d
// is a whole number of ulps below the binade's width), and never wraps.
VESK_STEP float evenRun(float* out, int c, float p, float step) noexcept
{
    const float q1 = p + step, q2 = q1 + step, d = q1 - p;
    const uint32_t e = floatBits(p) >> 23;
    const float last = p + (float) c * d;
    if (! (e > 0 && e < 127 && floatBits(q1) >> 23 == e && q2 - q1 == d && floatBits(last) >> 23 == e))
        return -1.0f;
    for (int k = 0; k < c; ++k)
        out[k] = twoPi * (p + (float) k * d);
    return last;
}

// twoPi * phase for n samples of the phase p, stepped as ph = wrap(ph + step); returns the
// phase after them. A slow phase (the vibratos, the detune LFOs) mostly stays in one binade
// over a whole block: that is tried first, with one check for the block. Otherwise runs of
// 16 go the same way, and a run that cannot (a wrap, a binade crossed, a step beyond the
// binade, a phase at zero) is stepped one by one.
VESK_STEP float fillPhases(float* out, int n, float p, float step) noexcept
{
    constexpr int run = 16;
    if (n > run)
    {
        const float whole = evenRun(out, n, p, step);
        if (whole >= 0.0f)
            return whole;
    }
    for (int i = 0; i < n; i += run)
    {
        const int c = n - i < run ? n - i : run;
        const float next = evenRun(out + i, c, p, step);
        if (next >= 0.0f)
        {
            p = next;
            continue;
        }
        for (int k = 0; k < c; ++k)
        {
            out[i + k] = twoPi * p;
            p = wrap(p + step);
        }
    }
    return p;
}

// Two draws of the 48-bit generator per sample, the second computed from the same seed as
// the first (seed A^2 + C (A + 1)), so that the two multiplications do not wait on each
// other: the same numbers as Vesk::nextRandom48 twice.
constexpr uint64_t lcgMask = (uint64_t(1) << 48) - 1;
constexpr uint64_t lcgA = 0x5DEECE66DULL, lcgC = 0xBULL;
constexpr uint64_t lcgA2 = (lcgA * lcgA) & lcgMask, lcgC2 = (lcgA * lcgC + lcgC) & lcgMask;
constexpr uint64_t lcgA4 = (lcgA2 * lcgA2) & lcgMask, lcgC4 = (lcgA2 * lcgC2 + lcgC2) & lcgMask;

// c samples' draws into first[] and second[] (the 16 bits above the lowest 16, as
// nextRandom48 gives them), two samples a step: the seed two samples on comes straight from
// this one (four draws at once), so the chain of multiplications is half as long. Returns
// the seed after the last draw.
inline uint64_t drawPairs(uint64_t seed, uint32_t* first, uint32_t* second, int c) noexcept
{
    int j = 0;
    for (; j + 2 <= c; j += 2)
    {
        const uint64_t next = (seed * lcgA2 + lcgC2) & lcgMask;
        first[j] = (uint32_t) (((seed * lcgA + lcgC) & lcgMask) >> 16);
        second[j] = (uint32_t) (next >> 16);
        first[j + 1] = (uint32_t) (((next * lcgA + lcgC) & lcgMask) >> 16);
        seed = (seed * lcgA4 + lcgC4) & lcgMask;
        second[j + 1] = (uint32_t) (seed >> 16);
    }
    for (; j < c; ++j)
    {
        const uint64_t one = (seed * lcgA + lcgC) & lcgMask;
        seed = (seed * lcgA2 + lcgC2) & lcgMask;
        first[j] = (uint32_t) (one >> 16);
        second[j] = (uint32_t) (seed >> 16);
    }
    return seed;
}

// The two noises one sample after another, as pink() is written.
void fillNoisePortable(const Generators& g, int n, VeskProcessor::ModulationState& m) noexcept
{
    uint64_t seed = m.noiseSeed;
    auto pink1 = m.pink[0], pink2 = m.pink[1];
    for (int i = 0; i < n; ++i)
    {
        const uint64_t first = (seed * lcgA + lcgC) & lcgMask;
        seed = (seed * lcgA2 + lcgC2) & lcgMask;
        g.n1[i] = 0.11f * pink(pink1, 2.0f * Vesk::unitFromBits((uint32_t) (first >> 16)) - 1.0f);
        g.p2[i] = pink(pink2, 2.0f * Vesk::unitFromBits((uint32_t) (seed >> 16)) - 1.0f);
    }
    m.noiseSeed = seed;
    m.pink[0] = pink1;
    m.pink[1] = pink2;
}

// The same numbers in passes over runs of 64: the draws, the white samples, the six poles
// of both filters (twelve independent chains of one multiply-add per sample, side by side),
// then each sample's sum in pink()'s order, a vector of samples at a time. One sample's sum
// no longer waits on the last one's poles. b6 is 0.115926 w of the sample before.
void fillNoiseInPasses(const Generators& g, int n, VeskProcessor::ModulationState& m) noexcept
{
    constexpr int run = 64;
    uint64_t seed = m.noiseSeed;
    auto& b = m.pink;
    for (int start = 0; start < n; start += run)
    {
        const int c = n - start < run ? n - start : run;
        uint32_t draw[2][run];
        seed = drawPairs(seed, draw[0], draw[1], c);
        // w[f][i + 1] is white sample i of filter f (w[f][0] is not read: the b6 that the
        // run's first sum takes is the one the filter holds).
        float w[2][run + 1];
        for (int f = 0; f < 2; ++f)
            for (int i = 0; i < c; ++i)
                w[f][i + 1] = 2.0f * Vesk::unitFromBits(draw[f][i]) - 1.0f;

        float pole[2][6][run];
        {
            auto& p = b[0];
            auto& q = b[1];
            float a0 = p[0], a1 = p[1], a2 = p[2], a3 = p[3], a4 = p[4], a5 = p[5];
            float c0 = q[0], c1 = q[1], c2 = q[2], c3 = q[3], c4 = q[4], c5 = q[5];
            const float* x = w[0] + 1;
            const float* y = w[1] + 1;
            for (int i = 0; i < c; ++i)
            {
                a0 = 0.99886f * a0 + 0.0555179f * x[i];
                c0 = 0.99886f * c0 + 0.0555179f * y[i];
                a1 = 0.99332f * a1 + 0.0750759f * x[i];
                c1 = 0.99332f * c1 + 0.0750759f * y[i];
                a2 = 0.969f * a2 + 0.153852f * x[i];
                c2 = 0.969f * c2 + 0.153852f * y[i];
                a3 = 0.8665f * a3 + 0.3104856f * x[i];
                c3 = 0.8665f * c3 + 0.3104856f * y[i];
                a4 = 0.55f * a4 + 0.5329522f * x[i];
                c4 = 0.55f * c4 + 0.5329522f * y[i];
                a5 = -0.7616f * a5 - 0.016898f * x[i];
                c5 = -0.7616f * c5 - 0.016898f * y[i];
                pole[0][0][i] = a0;
                pole[0][1][i] = a1;
                pole[0][2][i] = a2;
                pole[0][3][i] = a3;
                pole[0][4][i] = a4;
                pole[0][5][i] = a5;
                pole[1][0][i] = c0;
                pole[1][1][i] = c1;
                pole[1][2][i] = c2;
                pole[1][3][i] = c3;
                pole[1][4][i] = c4;
                pole[1][5][i] = c5;
            }
            p = { a0, a1, a2, a3, a4, a5, p[6] };
            q = { c0, c1, c2, c3, c4, c5, q[6] };
        }

        float last6[2][run];
        for (int f = 0; f < 2; ++f)
        {
            last6[f][0] = b[(size_t) f][6];
            for (int i = 1; i < c; ++i)
                last6[f][i] = 0.115926f * w[f][i];
            b[(size_t) f][6] = 0.115926f * w[f][c];
        }
        const auto sum = [&](int f, int i) {
            const auto& p = pole[f];
            return p[0][i] + p[1][i] + p[2][i] + p[3][i] + p[4][i] + p[5][i] + last6[f][i] + 0.5362f * w[f][i + 1];
        };
        for (int i = 0; i < c; ++i)
            g.n1[start + i] = 0.11f * sum(0, i);
        for (int i = 0; i < c; ++i)
            g.p2[start + i] = sum(1, i);
    }
    m.noiseSeed = seed;
}


// The sines of the stored angles, one at a time, for the engines asked for.
void fillSinesPortable(const Generators& g, int n, float v1Depth, float v2Depth, bool s3, bool pluck) noexcept
{
    if (s3)
    {
        for (int i = 0; i < n; ++i)
            g.v1[i] = Vesk::sinTurn(g.v1[i]) * v1Depth;
        for (int k = 0; k < 6; ++k)
            for (int i = 0; i < n; ++i)
                g.detune[k][i] = 5.0f * Vesk::sinTurn(g.detune[k][i]);
    }
    if (pluck)
    {
        for (int i = 0; i < n; ++i)
        {
            g.v2[i] = Vesk::sinTurn(g.v2[i]) * v2Depth;
            g.x[i] = 0.5f * (2.5f * (5.0f * 0.11f * g.p2[i]) + 5.0f * Vesk::sinTurn(g.x[i]));
            g.h[i] = 5.0f * Vesk::sinTurn(g.h[i]);
        }
    }
}
} // namespace
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "processor/VoiceStates.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "../dsp/SimdMath-inl.h"

HWY_BEFORE_NAMESPACE();
namespace Vesk::HWY_NAMESPACE
{
#if HWY_TARGET != HWY_SCALAR
// 4x4 transpose: r[j][i] = r[i][j].
template <class D4>
HWY_INLINE void Transpose4(D4 d, hn::Vec<D4> (&r)[4])
{
    const hn::Repartition<double, D4> dd;
    const auto t0 = hn::BitCast(dd, hn::InterleaveLower(d, r[0], r[1]));
    const auto t1 = hn::BitCast(dd, hn::InterleaveUpper(d, r[0], r[1]));
    const auto t2 = hn::BitCast(dd, hn::InterleaveLower(d, r[2], r[3]));
    const auto t3 = hn::BitCast(dd, hn::InterleaveUpper(d, r[2], r[3]));
    r[0] = hn::BitCast(d, hn::InterleaveLower(dd, t0, t2));
    r[1] = hn::BitCast(d, hn::InterleaveUpper(dd, t0, t2));
    r[2] = hn::BitCast(d, hn::InterleaveLower(dd, t1, t3));
    r[3] = hn::BitCast(d, hn::InterleaveUpper(dd, t1, t3));
}
#endif

// fillNoiseInPasses with the white samples and the sums a vector at a time and the twelve
// poles in three vectors of four lanes (a0..a3, a4 a5 c0 c1, c2..c5), one multiply-add of
// each lane a sample as before; the same operations in the same order, so the same bits
// (x - g w is x + (-g) w). Each sample's poles are stored together, then turned round four
// samples at a time for the sums. The poles' chain (a multiply and an add a sample) is what
// the block waits on, so the sums of four samples are worked out in the loop that steps the
// next four's poles: their work fills the time the chain waits. (The draws and white
// samples stay a pass of their own: in that loop too they would leave it short of registers.)
void FillNoise(const Generators& g, int n, VeskProcessor::ModulationState& m)
{
#if HWY_TARGET == HWY_SCALAR
    fillNoiseInPasses(g, n, m);
#else
    constexpr int run = 64;
    const hn::FixedTag<float, 4> d;
    const hn::RebindToSigned<decltype(d)> di;
    const hn::RebindToUnsigned<decltype(d)> du;
    using V = hn::Vec<decltype(d)>;
    uint64_t seed = m.noiseSeed;
    auto& b = m.pink;
    // Lane order a0..a5, c0..c5: the poles' coefficients and input gains.
    alignas(16) static constexpr float coefs[12] = { 0.99886f, 0.99332f, 0.969f, 0.8665f, 0.55f, -0.7616f,
                                                     0.99886f, 0.99332f, 0.969f, 0.8665f, 0.55f, -0.7616f };
    alignas(16) static constexpr float gains[12] = { 0.0555179f, 0.0750759f, 0.153852f, 0.3104856f, 0.5329522f, -0.016898f,
                                                     0.0555179f, 0.0750759f, 0.153852f, 0.3104856f, 0.5329522f, -0.016898f };
    const V coef[3] = { hn::Load(d, coefs), hn::Load(d, coefs + 4), hn::Load(d, coefs + 8) };
    const V gain[3] = { hn::Load(d, gains), hn::Load(d, gains + 4), hn::Load(d, gains + 8) };
    for (int start = 0; start < n; start += run)
    {
        const int c = n - start < run ? n - start : run;
        alignas(16) uint32_t draw[2][run];
        // White samples, w[f][i + 1] sample i (w[f][0] is not read: the b6 that the run's
        // first sum takes is the one the filter holds).
        alignas(16) float w[2][run + 4];
        alignas(16) float pole[run][12];
        alignas(16) float held[12];
        for (int k = 0; k < 6; ++k)
        {
            held[k] = b[0][(size_t) k];
            held[6 + k] = b[1][(size_t) k];
        }
        V state[3] = { hn::Load(d, held), hn::Load(d, held + 4), hn::Load(d, held + 8) };
        const float b6[2] = { b[0][6], b[1][6] };

        // The white samples of the vector at i (whole vectors past c read draws never used).
        // unitFromBits: an unsigned 32-bit value to float, rounded once: below 2^31 as a
        // signed one; from 2^31 on, half of it with the lost bit kept as a sticky last bit
        // (below the rounding place: the same rounding), doubled.
        const auto white = [&](int i) HWY_ATTR {
            for (int f = 0; f < 2; ++f)
            {
                const auto u = hn::Load(di, reinterpret_cast<const int32_t*>(draw[f] + i));
                const auto low = hn::ConvertTo(d, u);
                const auto bits = hn::BitCast(du, u);
                const auto halved = hn::Or(hn::ShiftRight<1>(bits), hn::And(bits, hn::Set(du, 1u)));
                const auto high = hn::Mul(hn::ConvertTo(d, hn::BitCast(di, halved)), hn::Set(d, 2.0f));
                const auto top = hn::RebindMask(d, hn::Lt(u, hn::Zero(di))); // 2^31 and above
                const auto x = hn::Mul(hn::IfThenElse(top, high, low), hn::Set(d, 0x1p-32f));
                const auto unit = hn::IfThenElse(hn::Lt(x, hn::Set(d, 0.99999988f)), x, hn::Set(d, 0.99999988f));
                hn::StoreU(hn::Sub(hn::Mul(hn::Set(d, 2.0f), unit), hn::Set(d, 1.0f)), d, w[f] + i + 1);
            }
        };
        const auto poles = [&](int i0, int count) HWY_ATTR {
            for (int i = i0; i < i0 + count; ++i)
            {
                const V x = hn::Set(d, w[0][i + 1]), y = hn::Set(d, w[1][i + 1]);
                const V in[3] = { x, hn::ConcatUpperLower(d, y, x), y };
                for (int v = 0; v < 3; ++v)
                {
                    state[v] = hn::Add(hn::Mul(coef[v], state[v]), hn::Mul(gain[v], in[v]));
                    hn::Store(state[v], d, pole[i] + 4 * v);
                }
            }
        };
        // b6 of sample i: 0.115926 w of the sample before; the run's first takes the held one.
        const auto last6 = [&](int f, int i) HWY_ATTR { return i == 0 ? b6[f] : 0.115926f * w[f][i]; };
        const auto sums = [&](int i) HWY_ATTR {
            V q[3][4]; // q[v][k]: pole lane 4 v + k of samples i..i+3
            for (int v = 0; v < 3; ++v)
            {
                for (int k = 0; k < 4; ++k)
                    q[v][k] = hn::Load(d, pole[i + k] + 4 * v);
                Transpose4(d, q[v]);
            }
            V held6[2];
            for (int f = 0; f < 2; ++f)
            {
                held6[f] = hn::Mul(hn::Set(d, 0.115926f), hn::LoadU(d, w[f] + i));
                if (i == 0)
                    held6[f] = hn::InsertLane(held6[f], 0, b6[f]);
            }
            const V sum0 = hn::Add(hn::Add(hn::Add(hn::Add(hn::Add(hn::Add(hn::Add(q[0][0], q[0][1]), q[0][2]), q[0][3]),
                                                               q[1][0]), q[1][1]), held6[0]),
                                   hn::Mul(hn::Set(d, 0.5362f), hn::LoadU(d, w[0] + i + 1)));
            const V sum1 = hn::Add(hn::Add(hn::Add(hn::Add(hn::Add(hn::Add(hn::Add(q[1][2], q[1][3]), q[2][0]), q[2][1]),
                                                               q[2][2]), q[2][3]), held6[1]),
                                   hn::Mul(hn::Set(d, 0.5362f), hn::LoadU(d, w[1] + i + 1)));
            hn::StoreU(hn::Mul(hn::Set(d, 0.11f), sum0), d, g.n1 + start + i);
            hn::StoreU(sum1, d, g.p2 + start + i);
        };

        const int whole = c - c % 4;
        seed = drawPairs(seed, draw[0], draw[1], c);
        for (int i = 0; i < c; i += 4)
            white(i);
        for (int i = 0; i < whole; i += 4)
        {
            poles(i, 4);
            if (i > 0)
                sums(i - 4);
        }
        if (whole > 0)
            sums(whole - 4);
        if (whole < c)
        {
            poles(whole, c - whole);
            for (int i = whole; i < c; ++i)
            {
                const float* p = pole[i];
                g.n1[start + i] = 0.11f * (p[0] + p[1] + p[2] + p[3] + p[4] + p[5] + last6(0, i) + 0.5362f * w[0][i + 1]);
                g.p2[start + i] = p[6] + p[7] + p[8] + p[9] + p[10] + p[11] + last6(1, i) + 0.5362f * w[1][i + 1];
            }
        }

        for (int v = 0; v < 3; ++v)
            hn::Store(state[v], d, held + 4 * v);
        b[0] = { held[0], held[1], held[2], held[3], held[4], held[5], 0.115926f * w[0][c] };
        b[1] = { held[6], held[7], held[8], held[9], held[10], held[11], 0.115926f * w[1][c] };
    }
    m.noiseSeed = seed;
#endif
}

// The phases' angles, fillPhases inlined: its even runs (a block, or sixteen samples) go a
// vector at a time on the target (the same operations, so the same bits).
void FillPhaseAngles(const Generators& g, int n, VeskProcessor::ModulationState& m, float v1Step, float v2Step,
                     float aStep, float hStep, const float* detuneSteps)
{
    m.vibrato1Phase = fillPhases(g.v1, n, m.vibrato1Phase, v1Step);
    m.vibrato2Phase = fillPhases(g.v2, n, m.vibrato2Phase, v2Step);
    m.aliasPhase = fillPhases(g.x, n, m.aliasPhase, aStep);
    m.harmonicsPhase = fillPhases(g.h, n, m.harmonicsPhase, hStep);
    for (int k = 0; k < 6; ++k)
        m.detunePhases[(size_t) k] = fillPhases(g.detune[k], n, m.detunePhases[(size_t) k], detuneSteps[k]);
}

// fillSinesPortable a vector at a time (the same operations, so the same bits), for the
// engines asked for: the S3 voices read v1 and the detune LFOs, the Pluck voices v2, x and h.
void FillSines(const Generators& g, int n, float v1Depth, float v2Depth, bool s3, bool pluck)
{
    const hn::ScalableTag<float> d;
    const int lanes = (int) hn::Lanes(d);
    // The angles are 2 pi times phases in [0, 1). A vibrato of no depth (most programs'
    // Pluck vibrato) needs only the signs of its sines.
    const bool still1 = v1Depth == 0.0f, still2 = v2Depth == 0.0f;
    const auto vibrato = [&](float* v, float depth, bool still) HWY_ATTR {
        const auto a = hn::LoadU(d, v);
        return still ? ZeroDepthSine(d, a, depth) : hn::Mul(SinTurn(d, a), hn::Set(d, depth));
    };
    const int whole = n - n % lanes;
    if (s3)
    {
        for (int i = 0; i < whole; i += lanes)
            hn::StoreU(vibrato(g.v1 + i, v1Depth, still1), d, g.v1 + i);
        for (int i = whole; i < n; ++i)
            g.v1[i] = Vesk::sinTurn(g.v1[i]) * v1Depth;
        for (int k = 0; k < 6; ++k)
        {
            float* l = g.detune[k];
            for (int j = 0; j < whole; j += lanes)
                hn::StoreU(hn::Mul(hn::Set(d, 5.0f), SinTurn(d, hn::LoadU(d, l + j))), d, l + j);
            for (int j = whole; j < n; ++j)
                l[j] = 5.0f * Vesk::sinTurn(l[j]);
        }
    }
    if (pluck)
    {
        for (int i = 0; i < whole; i += lanes)
        {
            hn::StoreU(vibrato(g.v2 + i, v2Depth, still2), d, g.v2 + i);
            const auto noise = hn::Mul(hn::Set(d, 2.5f), hn::Mul(hn::Set(d, 5.0f * 0.11f), hn::LoadU(d, g.p2 + i)));
            const auto sine = hn::Mul(hn::Set(d, 5.0f), SinTurn(d, hn::LoadU(d, g.x + i)));
            hn::StoreU(hn::Mul(hn::Set(d, 0.5f), hn::Add(noise, sine)), d, g.x + i);
            hn::StoreU(hn::Mul(hn::Set(d, 5.0f), SinTurn(d, hn::LoadU(d, g.h + i))), d, g.h + i);
        }
        for (int i = whole; i < n; ++i)
        {
            g.v2[i] = Vesk::sinTurn(g.v2[i]) * v2Depth;
            g.x[i] = 0.5f * (2.5f * (5.0f * 0.11f * g.p2[i]) + 5.0f * Vesk::sinTurn(g.x[i]));
            g.h[i] = 5.0f * Vesk::sinTurn(g.h[i]);
        }
    }
}
} // namespace Vesk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vesk
{
HWY_EXPORT(FillSines);
HWY_EXPORT(FillNoise);
HWY_EXPORT(FillPhaseAngles);
} // namespace Vesk

namespace
{
// Channels of modScratch.
enum Channel
{
    chV1 = 0, chL1 = 1, chN1 = 7, chV2 = 8, chX = 9, chH = 10,
    chP2 = 11 // the exciter's pink noise between the two passes
};

// Detune LFO rates relative to the wave-movement rate, L1..L6.
constexpr float detuneRatios[6] = { 0.58f, 0.72f, 0.86f, 1.14f, 1.28f, 1.42f };
} // namespace

void VeskProcessor::updateStates(double sampleRate)
{
    (void) Vesk::ids();

    // Every parameter the message thread has set since the last block sits in that core's
    // cache: each read below would wait for its line in turn. Asking for all of them first
    // lets those transfers overlap (a host automating many parameters, a program change).
    // Eight at a time: the loop's own count and branch would be most of its instructions.
    constexpr size_t count = std::tuple_size_v<decltype(rawValues)>;
    const auto* const* values = rawValues.data();
    size_t at = 0;
    for (; at + 8 <= count; at += 8)
    {
        const auto* const* v = values + at;
        __builtin_prefetch(v[0]);
        __builtin_prefetch(v[1]);
        __builtin_prefetch(v[2]);
        __builtin_prefetch(v[3]);
        __builtin_prefetch(v[4]);
        __builtin_prefetch(v[5]);
        __builtin_prefetch(v[6]);
        __builtin_prefetch(v[7]);
    }
    for (; at < count; ++at)
        __builtin_prefetch(values[at]);

    auto& s3 = s3State;
    s3.sampleRate = sampleRate;
    s3.waveType = juce::jlimit(0, 10, Vesk::nearest(param(Osc1WaveType)));
    s3.detuneWidth = param(Osc1DetuneWidth);
    s3.detuneAmount = param(Osc1DetuneAmt);
    s3.noiseTone = param(Osc1NoiseTone);
    s3.noiseAmount = param(Osc1NoiseAmt);
    s3.attack = param(Osc1Attack);
    s3.decay = param(Osc1Decay);
    s3.sustain = param(Osc1Sustain);
    s3.release = param(Osc1Release);
    s3.vibratoDelay = param(Osc1VibDelay);
    s3.velocitySensitivity = param(Osc1Velocity);
    s3.portamento = param(Osc1MonophonicPortamento);
    s3.octave = (float) (Vesk::nearest(param(Osc1Octave)) - 2);

    auto& pl = pluckState;
    pl.sampleRate = sampleRate;
    // Pulse and the two noises have no table of their own: they play the triangle.
    pl.waveType = juce::jlimit(0, 3, Vesk::nearest(param(Osc2WaveType)));
    pl.basePitch = (float) Vesk::nearestAway(param(Osc2BasePitch));
    pl.harshTone = param(Osc2HarshTone);
    pl.noteSwell = param(Osc2NoteSwell);
    pl.velocityToTone = param(Osc2VelocitytoTone);
    pl.velocityToVolume = param(Osc2VelocitytoVolume);
    pl.preFilterCutoff = param(Osc2PreFltCutoff);
    pl.preFilterResonance = param(Osc2PreFltRes);
    pl.preFilterEnvAmount = param(Osc2PreFltEnvAmt);
    pl.preFilterActive = param(Osc2PreFltOn) < 5.0f;
    pl.attack = param(Osc2Attack);
    pl.decay = param(Osc2Decay);
    pl.sustain = param(Osc2Sustain);
    pl.release = param(Osc2Release);
    pl.envelopeDelaySamples = (int32_t) (param(Osc2EnvelopeDelay) * 0.001 * sampleRate);
    pl.harmonicsAmount = param(Osc2HarmonicsAmt);
    pl.harmonicsKeyFollow = param(Osc2HarmonicsKeyFollow);
    pl.harmonicsLength = param(Osc2HarmonicsLength);
    pl.harmonicsKeyTrackInverted = Vesk::nearest(param(Osc2HarmonicsKeyTrackReverse)) == 1;
    pl.harmonicsKeyTrackShape = Vesk::nearest(param(Osc2HarmonicsKeyTrackShape));
    pl.noteDetune = (float) Vesk::nearestAway(param(Osc2NoteDetune) * 12.0f) / 12.0f + param(Osc2FineDetune);
    pl.portamento = param(Osc2MonophonicPortamento);
    pl.vibratoDelay = param(Osc2VibDelay);
    pl.transientsAttack = param(Osc2TransientsAttack);
    pl.transientsDecay = param(Osc2TransientsDecay);
    pl.transientsAmount = param(Osc2TransientsAmt);
    pl.postFilterCutoff = param(Osc2PostFltCutoff);
    pl.postFilterResonance = param(Osc2PostFltRes);
    pl.postFilterTrackShape = Vesk::nearest(param(Osc2PostFltTrackShape));

    // The mono switches are shown lit below 5.
    s3Mono = param(Osc1MonoPoly) < 5.0f;
    pluckMono = param(Osc2Mono) < 5.0f;
    s3Retrigger = param(Osc1MonoRetrigger) >= 5.0f;
    pluckRetrigger = param(Osc2Retrigger) >= 5.0f;

    updateArpSettings();
}

void VeskProcessor::fillModulationBuffers(int numSamples)
{
    startModulationBuffers(numSamples);
    finishModulationBuffers();
}

namespace
{
Generators generatorsOf(juce::AudioBuffer<float>& scratch) noexcept
{
    Generators g { scratch.getWritePointer(chV1), scratch.getWritePointer(chN1), scratch.getWritePointer(chV2),
                   scratch.getWritePointer(chX),  scratch.getWritePointer(chH),  scratch.getWritePointer(chP2), {} };
    for (int k = 0; k < 6; ++k)
        g.detune[k] = scratch.getWritePointer(chL1 + k);
    return g;
}
} // namespace

void VeskProcessor::startModulationBuffers(int numSamples)
{
    const int n = juce::jlimit(0, modScratch.getNumSamples(), numSamples);
    // The rate updateStates has just written. Without one (a block before any prepare) the
    // generators stand still rather than run at an infinite rate.
    const float sr = (float) s3State.sampleRate;
    auto& m = modulation;
    const Generators g = generatorsOf(modScratch);

    const std::array<float, 6> inputs { param(Osc1VibRate), param(Osc2VibRate), param(Osc2AliasAmt),
                                        param(Osc2HarmonicsPitch), param(Osc1WaveMovement), sr };
    if (! stepInputs.unchanged(inputs))
    {
        for (int k = 0; k < 4; ++k)
            steps[(size_t) k] = rateIncrement(inputs[(size_t) k], sr);
        const float movement = 440.0f * std::exp2(inputs[4] - 5.0f);
        for (int k = 0; k < 6; ++k)
            steps[(size_t) (4 + k)] = sr > 0.0f ? detuneRatios[k] * movement / sr : 0.0f;
    }
    for (int k = 0; k < 6; ++k)
        s3State.detuneLfo[(size_t) k] = g.detune[k];
    if (modulationWide)
        HWY_DYNAMIC_DISPATCH(Vesk::FillNoise)(g, n, m);
    else
        fillNoisePortable(g, n, m);
    HWY_DYNAMIC_DISPATCH(Vesk::FillPhaseAngles)(g, n, m, steps[0], steps[1], steps[2], steps[3], steps.data() + 4);
    m.v1Depth = param(Osc1VibAmt) * 0.5f;
    m.v2Depth = param(Osc2VibAmt) * 0.5f;
    m.pendingSines = n;
    m.pendingEngines = n > 0 ? 3 : 0;

    s3State.vibrato = g.v1;
    s3State.noise = g.n1;
    pluckState.vibrato = g.v2;
    pluckState.exciter = g.x;
    pluckState.harmonicsLfo = g.h;
}

void VeskProcessor::finishModulationBuffers(bool s3, bool pluck) noexcept
{
    auto& m = modulation;
    const int asked = (s3 ? 1 : 0) | (pluck ? 2 : 0);
    const int now = m.pendingSines > 0 ? m.pendingEngines & asked : 0;
    if (now == 0)
        return;
    const Generators g = generatorsOf(modScratch);
    if (modulationWide)
        HWY_DYNAMIC_DISPATCH(Vesk::FillSines)(g, m.pendingSines, m.v1Depth, m.v2Depth, (now & 1) != 0, (now & 2) != 0);
    else
        fillSinesPortable(g, m.pendingSines, m.v1Depth, m.v2Depth, (now & 1) != 0, (now & 2) != 0);
    m.pendingEngines &= ~now;
    if (m.pendingEngines == 0)
        m.pendingSines = 0;
}

void VeskProcessor::updateBendRanges()
{
    s3BendRange = Vesk::nearestAway(param(Osc1BendRange));
    pluckBendRange = Vesk::nearestAway(param(Osc2BendRange));
}

void VeskProcessor::applyPitchWheel(float bend)
{
    s3State.pitchBend = (float) s3BendRange * bend / 12.0f;
    pluckState.pitchBend = (float) pluckBendRange * bend / 12.0f;
}
#endif // HWY_ONCE
