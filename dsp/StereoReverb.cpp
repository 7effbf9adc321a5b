#include "StereoReverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifndef VESK_STEREO_REVERB_SHARED
#define VESK_STEREO_REVERB_SHARED
namespace Vesk::ReverbDetail
{
// x += 0.1f; x -= 0.1f after each comb and all-pass step: on x86 juce::Reverb does this to
// keep denormals out of its lines (JUCE_UNDENORMALISE); it rounds small values to a grid
// (multiples of 2^-27 below 0.1), so it is part of the sound.
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
constexpr bool undenormalise = true;
#else
constexpr bool undenormalise = false;
#endif
constexpr float tenth = 0.1f;

inline float guard(float x) noexcept
{
    if constexpr (undenormalise)
    {
        x += tenth;
        x -= tenth;
    }
    return x;
}

// The part of a line's next n samples that lies before its end, and the rest from its start
// (n is at most the line's length).
struct Split
{
    float* first;
    int32_t firstCount;
    float* second;
    int32_t secondCount;
};

inline Split split(StereoReverb::Line& line, int n) noexcept
{
    float* base = line.buffer.data();
    const int32_t head = std::min<int32_t>(n, line.size - line.index);
    return { base + line.index, head, base, n - head };
}

inline void advance(StereoReverb::Line& line, int n) noexcept
{
    line.index += n;
    if (line.index >= line.size)
        line.index -= line.size;
}
} // namespace Vesk::ReverbDetail
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/StereoReverb.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace Vesk::ReverbDetail::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
using D = hn::CappedTag<float, 8>;
using V = hn::Vec<D>;
constexpr int lanes = (int) hn::MaxLanes(D());
constexpr int vectorsPerSample = StereoReverb::numLanes / lanes; // comb lanes: this many vectors

HWY_INLINE V Guard(D d, V x)
{
    if constexpr (undenormalise)
    {
        const V t = hn::Set(d, tenth);
        return hn::Sub(hn::Add(x, t), t);
    }
    return x;
}

// dst[j * dstStride + i] = src[i * srcStride + j] for i, j below the lane count.
HWY_INLINE void TransposeTile(D d, const float* src, size_t srcStride, float* dst, size_t dstStride)
{
#if HWY_TARGET == HWY_SCALAR
    (void) d;
    (void) srcStride;
    (void) dstStride;
    dst[0] = src[0];
#else
    static_assert(lanes == 4 || lanes == 8, "four or eight lanes");
    const hn::Repartition<double, D> dd;
    // Four rows at a time: pairs of floats, then pairs of pairs, within each 128-bit block;
    // u[j] then holds column j (and column j + 4 in the upper block) of those rows.
    V u[2][4];
    for (int g = 0; g < lanes / 4; ++g)
    {
        const float* s = src + (size_t) (4 * g) * srcStride;
        const V r0 = hn::Load(d, s), r1 = hn::Load(d, s + srcStride);
        const V r2 = hn::Load(d, s + 2 * srcStride), r3 = hn::Load(d, s + 3 * srcStride);
        const auto t0 = hn::BitCast(dd, hn::InterleaveLower(d, r0, r1));
        const auto t1 = hn::BitCast(dd, hn::InterleaveUpper(d, r0, r1));
        const auto t2 = hn::BitCast(dd, hn::InterleaveLower(d, r2, r3));
        const auto t3 = hn::BitCast(dd, hn::InterleaveUpper(d, r2, r3));
        u[g][0] = hn::BitCast(d, hn::InterleaveLower(dd, t0, t2));
        u[g][1] = hn::BitCast(d, hn::InterleaveUpper(dd, t0, t2));
        u[g][2] = hn::BitCast(d, hn::InterleaveLower(dd, t1, t3));
        u[g][3] = hn::BitCast(d, hn::InterleaveUpper(dd, t1, t3));
    }
    if constexpr (lanes == 4)
    {
        for (int j = 0; j < 4; ++j)
            hn::Store(u[0][j], d, dst + (size_t) j * dstStride);
    }
    else
    {
        for (int j = 0; j < 4; ++j)
        {
            hn::Store(hn::ConcatLowerLower(d, u[1][j], u[0][j]), d, dst + (size_t) j * dstStride);
            hn::Store(hn::ConcatUpperUpper(d, u[1][j], u[0][j]), d, dst + (size_t) (j + 4) * dstStride);
        }
    }
#endif
}

// One all-pass over n samples of x in place, along a contiguous stretch of its line:
//   b = line; line = guard(x + b 0.5); x = b - x
HWY_INLINE void AllPassStretch(D d, float* line, float* x, int n)
{
    const V half = hn::Set(d, 0.5f);
    int k = 0;
    for (; k + lanes <= n; k += lanes)
    {
        const V b = hn::LoadU(d, line + k);
        const V in = hn::LoadU(d, x + k);
        hn::StoreU(Guard(d, hn::Add(in, hn::Mul(b, half))), d, line + k);
        hn::StoreU(hn::Sub(b, in), d, x + k);
    }
    for (; k < n; ++k)
    {
        const float b = line[k];
        line[k] = guard(x[k] + b * 0.5f);
        x[k] = b - x[k];
    }
}

// One run of n samples, n no longer than any line and than the scratch.
void Run(StereoReverb& r, float* left, float* right, int n)
{
    const D d;
    auto& s = r.scratch;
    const int padded = (n + lanes - 1) / lanes * lanes; // the scratch rows hold whole vectors

    // Per-sample gains: the ramps' values in juce::Reverb's order of getNextValue calls (each
    // ramp is its own sequence, so filling them one after the other gives the same values).
    r.damping.fill(s.damp, n);
    r.feedback.fill(s.feedback, n);
    r.dryGain.fill(s.dry, n);
    r.wetGain1.fill(s.wet1, n);
    r.wetGain2.fill(s.wet2, n);
    {
        const V one = hn::Set(d, 1.0f);
        for (int k = 0; k < padded; k += lanes)
            hn::Store(hn::Sub(one, hn::Load(d, s.damp + k)), d, s.undamped + k);
        const V gain = hn::Set(d, r.gain);
        int k = 0;
        for (; k + lanes <= n; k += lanes)
            hn::Store(hn::Mul(hn::Add(hn::LoadU(d, left + k), hn::LoadU(d, right + k)), gain), d, s.input + k);
        for (; k < n; ++k)
            s.input[k] = (left[k] + right[k]) * r.gain;
    }

    // The combs' outputs are what their lines hold: nothing of this run is read back.
    for (int c = 0; c < StereoReverb::numChannels; ++c)
        for (int j = 0; j < StereoReverb::numCombs; ++j)
        {
            const Split part = split(r.comb[c][j], n);
            float* to = s.lines[c * StereoReverb::numCombs + j];
            std::memcpy(to, part.first, sizeof(float) * (size_t) part.firstCount);
            std::memcpy(to + part.firstCount, part.second, sizeof(float) * (size_t) part.secondCount);
        }

    // Comb sums per channel, 0 + comb 0 + comb 1 + ... + comb 7.
    for (int c = 0; c < StereoReverb::numChannels; ++c)
    {
        const float(*line)[StereoReverb::maxRun] = s.lines + c * StereoReverb::numCombs;
        for (int k = 0; k < padded; k += lanes)
        {
            V sum = hn::Zero(d);
            for (int j = 0; j < StereoReverb::numCombs; ++j)
                sum = hn::Add(sum, hn::Load(d, line[j] + k));
            hn::Store(sum, d, s.out[c] + k);
        }
    }

    // The combs' feedback, all sixteen chains side by side: a tile of `lanes` samples is
    // turned sample-major, stepped, and turned back into the rows, as what the lines get.
    //   last = guard(out (1 - damp) + last damp); line = guard(input + last feedback)
    V last[vectorsPerSample];
    for (int v = 0; v < vectorsPerSample; ++v)
        last[v] = hn::Load(d, r.last + v * lanes);
    float* tileIn = s.tile[0];
    float* tileOut = s.tile[1];
    for (int k0 = 0; k0 < n; k0 += lanes)
    {
        for (int v = 0; v < vectorsPerSample; ++v)
            TransposeTile(d, s.lines[v * lanes] + k0, StereoReverb::maxRun, tileIn + v * lanes,
                          StereoReverb::numLanes);
        const int count = std::min(lanes, n - k0);
        for (int i = 0; i < count; ++i)
        {
            const int k = k0 + i;
            const V damp = hn::Set(d, s.damp[k]);
            const V undamped = hn::Set(d, s.undamped[k]);
            const V feedback = hn::Set(d, s.feedback[k]);
            const V input = hn::Set(d, s.input[k]);
            for (int v = 0; v < vectorsPerSample; ++v)
            {
                const V out = hn::Load(d, tileIn + i * StereoReverb::numLanes + v * lanes);
                last[v] = Guard(d, hn::Add(hn::Mul(out, undamped), hn::Mul(last[v], damp)));
                hn::Store(Guard(d, hn::Add(input, hn::Mul(last[v], feedback))), d,
                          tileOut + i * StereoReverb::numLanes + v * lanes);
            }
        }
        for (int v = 0; v < vectorsPerSample; ++v)
            TransposeTile(d, tileOut + v * lanes, StereoReverb::numLanes, s.lines[v * lanes] + k0,
                          StereoReverb::maxRun);
    }
    for (int v = 0; v < vectorsPerSample; ++v)
        hn::Store(last[v], d, r.last + v * lanes);

    for (int c = 0; c < StereoReverb::numChannels; ++c)
        for (int j = 0; j < StereoReverb::numCombs; ++j)
        {
            StereoReverb::Line& line = r.comb[c][j];
            const Split part = split(line, n);
            const float* from = s.lines[c * StereoReverb::numCombs + j];
            std::memcpy(part.first, from, sizeof(float) * (size_t) part.firstCount);
            std::memcpy(part.second, from + part.firstCount, sizeof(float) * (size_t) part.secondCount);
            advance(line, n);
        }

    // The all-passes in series, each over the whole run.
    for (int c = 0; c < StereoReverb::numChannels; ++c)
        for (int j = 0; j < StereoReverb::numAllPasses; ++j)
        {
            StereoReverb::Line& line = r.allPass[c][j];
            const Split part = split(line, n);
            AllPassStretch(d, part.first, s.out[c], part.firstCount);
            AllPassStretch(d, part.second, s.out[c] + part.firstCount, part.secondCount);
            advance(line, n);
        }

    // left = outL wet1 + outR wet2 + left dry; right = outR wet1 + outL wet2 + right dry
    int k = 0;
    for (; k + lanes <= n; k += lanes)
    {
        const V outL = hn::Load(d, s.out[0] + k), outR = hn::Load(d, s.out[1] + k);
        const V wet1 = hn::Load(d, s.wet1 + k), wet2 = hn::Load(d, s.wet2 + k), dry = hn::Load(d, s.dry + k);
        const V l = hn::LoadU(d, left + k), rr = hn::LoadU(d, right + k);
        hn::StoreU(hn::Add(hn::Add(hn::Mul(outL, wet1), hn::Mul(outR, wet2)), hn::Mul(l, dry)), d, left + k);
        hn::StoreU(hn::Add(hn::Add(hn::Mul(outR, wet1), hn::Mul(outL, wet2)), hn::Mul(rr, dry)), d, right + k);
    }
    for (; k < n; ++k)
    {
        const float outL = s.out[0][k], outR = s.out[1][k];
        left[k] = outL * s.wet1[k] + outR * s.wet2[k] + left[k] * s.dry[k];
        right[k] = outR * s.wet1[k] + outL * s.wet2[k] + right[k] * s.dry[k];
    }
}

void ProcessStereo(StereoReverb& r, float* left, float* right, int n)
{
    for (int done = 0; done < n;)
    {
        const int m = std::min<int>(n - done, r.runLength);
        Run(r, left + done, right + done, m);
        done += m;
    }
}
} // namespace Vesk::ReverbDetail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vesk
{
namespace ReverbDetail
{
HWY_EXPORT(ProcessStereo);
} // namespace ReverbDetail

void StereoReverb::Ramp::setTarget(float v) noexcept
{
    if (v == target)
        return;
    if (steps <= 0)
    {
        current = target = v;
        countdown = 0;
        return;
    }
    target = v;
    countdown = steps;
    step = (target - current) / (float) countdown;
}

float StereoReverb::Ramp::next() noexcept
{
    if (countdown <= 0)
        return target;
    --countdown;
    current = countdown > 0 ? current + step : target;
    return current;
}

void StereoReverb::Ramp::fill(float* out, int n) noexcept
{
    int k = 0;
    for (; k < n && countdown > 0; ++k)
        out[k] = next();
    std::fill(out + k, out + n, target);
}

StereoReverb::StereoReverb()
{
    setParameters(Parameters());
    prepare(44100.0);
}

void StereoReverb::prepare(double sampleRate)
{
    // Lengths in samples at 44.1 kHz; the rate's integer part scales them, in integers.
    static constexpr int combTunings[numCombs] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
    static constexpr int allPassTunings[numAllPasses] = { 556, 441, 341, 225 };
    constexpr int stereoSpread = 23;
    const int rate = (int) sampleRate;

    const auto setSize = [](Line& line, int size) {
        size = std::max(size, 1);
        if (size != line.size)
        {
            line.index = 0;
            line.size = size;
            line.buffer.assign((size_t) size, 0.0f);
        }
    };
    runLength = maxRun;
    for (int c = 0; c < numChannels; ++c)
    {
        const int spread = c * stereoSpread;
        for (int j = 0; j < numCombs; ++j)
        {
            setSize(comb[c][j], (rate * (combTunings[j] + spread)) / 44100);
            runLength = std::min(runLength, comb[c][j].size);
        }
        for (int j = 0; j < numAllPasses; ++j)
        {
            setSize(allPass[c][j], (rate * (allPassTunings[j] + spread)) / 44100);
            runLength = std::min(runLength, allPass[c][j].size);
        }
    }
    reset();

    const int steps = (int) std::floor(0.01 * sampleRate); // 10 ms ramps
    for (Ramp* ramp : { &damping, &feedback, &dryGain, &wetGain1, &wetGain2 })
        ramp->setSteps(steps);
}

void StereoReverb::reset() noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        for (Line& line : comb[c])
            std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
        for (Line& line : allPass[c])
            std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
    }
    std::fill(last, last + numLanes, 0.0f);
}

void StereoReverb::setParameters(const Parameters& p) noexcept
{
    const bool frozen = p.freezeMode >= 0.5f;
    const float wet = p.wetLevel * 3.0f;
    dryGain.setTarget(p.dryLevel * 2.0f);
    wetGain1.setTarget(0.5f * wet * (1.0f + p.width));
    wetGain2.setTarget(0.5f * wet * (1.0f - p.width));
    gain = frozen ? 0.0f : 0.015f;
    parameters = p;
    damping.setTarget(frozen ? 0.0f : p.damping * 0.4f);
    feedback.setTarget(frozen ? 1.0f : p.roomSize * 0.28f + 0.7f);
}

void StereoReverb::processStereo(float* left, float* right, int n) noexcept
{
    HWY_DYNAMIC_DISPATCH(ReverbDetail::ProcessStereo)(*this, left, right, n);
}
} // namespace Vesk
#endif // HWY_ONCE
