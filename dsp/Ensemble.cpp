#include "Ensemble.h"

#include <algorithm>
#include <cstring>

#undef HWY_TARGET_INCLUDE
// Highway includes this file again for each target through this path; the part under HWY_ONCE is
// compiled a single time.
#define HWY_TARGET_INCLUDE "dsp/Ensemble.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "GrainShifterRun-inl.h"

HWY_BEFORE_NAMESPACE();
namespace Vesk::HWY_NAMESPACE
{
// A run's input into a shifter's line at its write index (wrapping at the line's end), a
// vector at a time: no library call for a few hundred bytes.
HWY_INLINE void CopyRun(const float* from, float* to, int count)
{
    const hn::ScalableTag<float> d;
    const int lanes = (int) hn::Lanes(d);
    int i = 0;
    for (; i + lanes <= count; i += lanes)
        hn::StoreU(hn::LoadU(d, from + i), d, to + i);
    for (; i < count; ++i)
        to[i] = from[i];
}

HWY_INLINE void WriteRun(GrainShifter& s, const float* in, int m)
{
    float* const line = s.buffer.data();
    const int32_t size = (int32_t) s.buffer.size();
    const int32_t w = s.writeIndex;
    const int head = size - w < m ? size - w : m;
    CopyRun(in, line + w, head);
    CopyRun(in + head, line, m - head);
}

// ReadNear<true> (DelayRead-inl.h) for the lattices' taps: the same samples, the step
// between the two as one fused multiply-add.
template <class D>
HWY_INLINE hn::Vec<D> ReadTap(D d, const float* line, int32_t size, hn::Vec<D> pos, hn::Vec<D> delay)
{
    const auto p = PlaceTaps<true>(d, size, pos, delay);
    hn::Vec<D> a, b;
    ReadPlaced(d, line, size, p, a, b);
    return hn::MulAdd(hn::Sub(b, a), p.f, a);
}

// ShifterVector's output for tap phases t1 at the write positions pos (already wrapped).
template <class D>
HWY_INLINE hn::Vec<D> TapsAt(D d, const float* line, int32_t size, hn::Vec<D> nV, hn::Vec<D> pos, hn::Vec<D> t1)
{
    const auto one = hn::Set(d, 1.0f), half = hn::Set(d, 0.5f);
    const auto up = hn::Add(t1, half), down = hn::Sub(t1, half);
    const auto t2 = hn::IfThenElse(hn::Lt(up, one), up, down);
    const auto w1 = WindowOf<true>(d, t1);
    const auto u1 = ReadTap(d, line, size, pos, hn::Add(hn::Mul(t1, nV), one));
    const auto u2 = ReadTap(d, line, size, pos, hn::Add(hn::Mul(t2, nV), one));
    return hn::MulAdd(hn::Sub(u1, u2), w1, u2);
}

// One stage of both lattices over a run of m <= 64 samples: the stage's four shifters
// (two of lattice A over inA, two of B over inB) a vector of samples at a time, each pair's
// mean stored as it comes, with RunShifter's phases and reads. The four lines have one
// length and one write index (they are prepared together and move on together), so the
// write positions serve all four. False, with nothing done, when a shifter's run would
// leave its phase's binade (a wrap of the phase): then the stage goes shifter by shifter.
bool StageOfBoth(Ensemble& e, size_t k, const float* inA, const float* inB, float* outA, float* outB, int m,
                 const float* steps)
{
    const hn::ScalableTag<float> d;
    const int lanes = (int) hn::Lanes(d);
    GrainShifter* const s[4] = { &e.latticeA[k], &e.latticeA[k + 1], &e.latticeB[k], &e.latticeB[k + 1] };
    const float stepOf[4] = { steps[k], steps[k + 1], steps[6 + k], steps[6 + k + 1] };
    const int whole = (m + lanes - 1) / lanes * lanes;
    float d1[4];
    for (int j = 0; j < 4; ++j)
        if (! stepsInOneBinade(s[j]->phase, stepOf[j], whole, d1[j]) || s[j]->writeIndex != s[0]->writeIndex
            || s[j]->buffer.size() != s[0]->buffer.size() || s[j]->span != s[0]->span)
            return false;

    WriteRun(*s[0], inA, m);
    WriteRun(*s[1], inA, m);
    WriteRun(*s[2], inB, m);
    WriteRun(*s[3], inB, m);

    const int32_t size = (int32_t) s[0]->buffer.size();
    const int32_t w = s[0]->writeIndex;
    const auto nV = hn::Set(d, (float) s[0]->span);
    const auto iota = hn::Iota(d, 0.0f), halfV = hn::Set(d, 0.5f);
    const auto last = hn::Set(d, (float) (size - 1)), sizeV = hn::Set(d, (float) size);
    const float* const line0 = s[0]->buffer.data();
    const float* const line1 = s[1]->buffer.data();
    const float* const line2 = s[2]->buffer.data();
    const float* const line3 = s[3]->buffer.data();
    auto t0 = hn::Add(hn::Set(d, s[0]->phase), hn::Mul(iota, hn::Set(d, d1[0])));
    auto t1 = hn::Add(hn::Set(d, s[1]->phase), hn::Mul(iota, hn::Set(d, d1[1])));
    auto t2 = hn::Add(hn::Set(d, s[2]->phase), hn::Mul(iota, hn::Set(d, d1[2])));
    auto t3 = hn::Add(hn::Set(d, s[3]->phase), hn::Mul(iota, hn::Set(d, d1[3])));
    const auto stride0 = hn::Set(d, (float) lanes * d1[0]), stride1 = hn::Set(d, (float) lanes * d1[1]);
    const auto stride2 = hn::Set(d, (float) lanes * d1[2]), stride3 = hn::Set(d, (float) lanes * d1[3]);
    for (int i = 0; i < m; i += lanes)
    {
        const auto pos0 = hn::Add(iota, hn::Set(d, (float) (w + i)));
        const auto pos = hn::IfThenElse(hn::Gt(pos0, last), hn::Sub(pos0, sizeV), pos0);
        const auto yA = hn::Mul(halfV, hn::Add(TapsAt(d, line0, size, nV, pos, t0), TapsAt(d, line1, size, nV, pos, t1)));
        const auto yB = hn::Mul(halfV, hn::Add(TapsAt(d, line2, size, nV, pos, t2), TapsAt(d, line3, size, nV, pos, t3)));
        const int c = m - i < lanes ? m - i : lanes;
        if (c == lanes)
        {
            hn::StoreU(yA, d, outA + i);
            hn::StoreU(yB, d, outB + i);
        }
        else
        {
            alignas(64) float restA[maxFloatLanes], restB[maxFloatLanes];
            hn::Store(yA, d, restA);
            hn::Store(yB, d, restB);
            for (int q = 0; q < c; ++q)
            {
                outA[i + q] = restA[q];
                outB[i + q] = restB[q];
            }
        }
        t0 = hn::Add(t0, stride0);
        t1 = hn::Add(t1, stride1);
        t2 = hn::Add(t2, stride2);
        t3 = hn::Add(t3, stride3);
    }
    const int32_t next = w + m < size ? w + m : w + m - size;
    for (int j = 0; j < 4; ++j)
    {
        s[j]->phase = s[j]->phase + (float) m * d1[j];
        s[j]->writeIndex = next;
    }
    return true;
}

// Both lattices, a run of up to 64 samples at a time, a stage of both at a time (see
// StageOfBoth); a stage whose phases wrap inside the run goes shifter by shifter: each
// shifter over the run (RunShifter), then the pair's mean.
void ProcessLattices(Ensemble& e, const float* in, float* outA, float* outB, int n, float r1, float r2)
{
    constexpr int run = 64;
    float steps[12];
    const float inverse1 = 1.0f / r1, inverse2 = 1.0f / r2;
    for (size_t k = 0; k < 6; ++k)
    {
        steps[k] = e.latticeA[k].phaseStep(k % 2 == 0 ? r1 : inverse1);
        steps[6 + k] = e.latticeB[k].phaseStep(k % 2 == 0 ? r2 : inverse2);
    }

    alignas(64) float a[run], b[run], xA[run], xB[run], yA[run], yB[run];
    for (int start = 0; start < n; start += run)
    {
        const int m = n - start < run ? n - start : run;
        const float* srcA = in + start;
        const float* srcB = in + start;
        for (size_t stage = 0; stage < 3; ++stage)
        {
            const size_t k = 2 * stage;
            float* dstA = stage == 2 ? outA + start : (stage == 0 ? xA : yA);
            float* dstB = stage == 2 ? outB + start : (stage == 0 ? xB : yB);
            if (! StageOfBoth(e, k, srcA, srcB, dstA, dstB, m, steps))
                for (int lattice = 0; lattice < 2; ++lattice)
                {
                    auto& shifters = lattice == 0 ? e.latticeA : e.latticeB;
                    const float* step = steps + 6 * lattice;
                    const float* src = lattice == 0 ? srcA : srcB;
                    float* dst = lattice == 0 ? dstA : dstB;
                    RunShifter(shifters[k], src, a, m, step[k]);
                    RunShifter(shifters[k + 1], src, b, m, step[k + 1]);
                    for (int i = 0; i < m; ++i)
                        dst[i] = 0.5f * (a[i] + b[i]);
                }
            srcA = dstA;
            srcB = dstB;
        }
    }
}
} // namespace Vesk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vesk
{
HWY_EXPORT(ProcessLattices);

namespace
{
// All twelve start phases differ: A's are 0.13 apart, B's 0.17 apart from 0.07.
constexpr std::array<float, 6> startPhasesA { 0.0f, 0.13f, 0.26f, 0.39f, 0.52f, 0.65f };
constexpr std::array<float, 6> startPhasesB { 0.07f, 0.24f, 0.41f, 0.58f, 0.75f, 0.92f };
} // namespace

void Ensemble::prepare(double sampleRate)
{
    const int32_t n = std::max(64, (int32_t) (0.06 * sampleRate));
    for (size_t k = 0; k < 6; ++k)
    {
        latticeA[k].prepare(n, startPhasesA[k]);
        latticeB[k].prepare(n, startPhasesB[k]);
    }
    quietRun = 0;
}

void Ensemble::process(const float* in, float* outA, float* outB, int n, float r1, float r2) noexcept
{
    // in[i] == 0 for every sample (either zero; NaN is not): the OR of the bits without
    // the sign, a loop with no early exit that the compiler vectorises.
    uint32_t magnitudes = 0;
    for (int i = 0; i < n; ++i)
    {
        uint32_t u;
        std::memcpy(&u, in + i, sizeof u);
        magnitudes |= u & 0x7fffffffu;
    }
    const bool quiet = magnitudes == 0;

    // Every line is zero once the input has been zero for as long as the three stages'
    // lines, one after the other, take to fill.
    const int64_t settle = 3 * (int64_t) latticeA[0].buffer.size();
    if (skipSilence && quiet && quietRun >= settle)
    {
        std::fill(outA, outA + n, 0.0f);
        std::fill(outB, outB + n, 0.0f);
        for (auto* lattice : { &latticeA, &latticeB })
        {
            const float ratio = lattice == &latticeA ? r1 : r2;
            const float inverse = 1.0f / ratio;
            for (size_t k = 0; k < 6; ++k)
            {
                auto& s = (*lattice)[k];
                s.passSilence(n, s.phaseStep(k % 2 == 0 ? ratio : inverse));
            }
        }
    }
    else if (wide && latticeA[0].span >= 64)
    {
        HWY_DYNAMIC_DISPATCH(ProcessLattices)(*this, in, outA, outB, n, r1, r2);
    }
    else
    {
        processLatticeBlock(latticeA, in, outA, n, r1, 1.0f / r1);
        processLatticeBlock(latticeB, in, outB, n, r2, 1.0f / r2);
    }
    quietRun = quiet ? std::min(quietRun + n, settle) : 0;
}


// Takes ratios rather than phase steps, so they may change from sample to sample.
float Ensemble::processLattice(std::array<GrainShifter, 6>& lattice, float input, float ratioA, float ratioB) noexcept
{
    const float x1 = 0.5f * (lattice[0].step(input, ratioA) + lattice[1].step(input, ratioB));
    const float x2 = 0.5f * (lattice[2].step(x1, ratioA) + lattice[3].step(x1, ratioB));
    return 0.5f * (lattice[4].step(x2, ratioA) + lattice[5].step(x2, ratioB));
}

void Ensemble::processLatticeBlock(std::array<GrainShifter, 6>& lattice, const float* in, float* out, int n,
                                   float ratioA, float ratioB) noexcept
{
    constexpr int chunk = 64;
    std::array<float, 6> steps {};
    for (size_t k = 0; k < 6; ++k)
        steps[k] = lattice[k].phaseStep(k % 2 == 0 ? ratioA : ratioB);

    float a[chunk], b[chunk], x[chunk];
    for (int start = 0; start < n; start += chunk)
    {
        const int m = std::min(chunk, n - start);
        const float* src = in + start;
        for (size_t stage = 0; stage < 3; ++stage)
        {
            lattice[2 * stage].process(src, a, m, steps[2 * stage]);
            lattice[2 * stage + 1].process(src, b, m, steps[2 * stage + 1]);
            // Stage 0 has read this chunk of the input before the last stage writes it, so out may
            // be in.
            float* dst = stage == 2 ? out + start : x;
            for (int i = 0; i < m; ++i)
                dst[i] = 0.5f * (a[i] + b[i]);
            src = x;
        }
    }
}
} // namespace Vesk
#endif // HWY_ONCE
