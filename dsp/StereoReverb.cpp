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

// Before a run of n samples from the line's index: a run that reaches past the end reads
// on into copies of the first slots (pad more than it needs: whole vectors).
inline void openRun(StereoReverb::Line& line, int n) noexcept
{
    const int32_t over = line.index + n + StereoReverb::pad - line.size;
    if (over > 0)
    {
        float* base = line.buffer.data();
        std::memcpy(base + line.size, base, sizeof(float) * (size_t) over);
    }
}

// After it: what it wrote past the end goes to the first slots; the index moves on.
inline void closeRun(StereoReverb::Line& line, int n) noexcept
{
    const int32_t end = line.index + n;
    if (end > line.size)
    {
        float* base = line.buffer.data();
        std::memcpy(base, base + line.size, sizeof(float) * (size_t) (end - line.size));
    }
    line.index = end >= line.size ? end - line.size : end;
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

// r[j][i] = r[i][j] for i, j below the lane count.
HWY_INLINE void Transpose(D d, V (&r)[lanes])
{
#if HWY_TARGET == HWY_SCALAR
    (void) d;
    (void) r;
#else
    static_assert(lanes == 4 || lanes == 8, "four or eight lanes");
    const hn::Repartition<double, D> dd;
    // Four rows at a time: pairs of floats, then pairs of pairs, within each 128-bit block;
    // u[g][j] then holds column j (and column j + 4 in the upper block) of those rows.
    V u[2][4];
    for (int g = 0; g < lanes / 4; ++g)
    {
        const V* q = r + 4 * g;
        const auto t0 = hn::BitCast(dd, hn::InterleaveLower(d, q[0], q[1]));
        const auto t1 = hn::BitCast(dd, hn::InterleaveUpper(d, q[0], q[1]));
        const auto t2 = hn::BitCast(dd, hn::InterleaveLower(d, q[2], q[3]));
        const auto t3 = hn::BitCast(dd, hn::InterleaveUpper(d, q[2], q[3]));
        u[g][0] = hn::BitCast(d, hn::InterleaveLower(dd, t0, t2));
        u[g][1] = hn::BitCast(d, hn::InterleaveUpper(dd, t0, t2));
        u[g][2] = hn::BitCast(d, hn::InterleaveLower(dd, t1, t3));
        u[g][3] = hn::BitCast(d, hn::InterleaveUpper(dd, t1, t3));
    }
    if constexpr (lanes == 4)
    {
        for (int j = 0; j < 4; ++j)
            r[j] = u[0][j];
    }
    else
    {
        for (int j = 0; j < 4; ++j)
        {
            r[j] = hn::ConcatLowerLower(d, u[1][j], u[0][j]);
            r[j + 4] = hn::ConcatUpperUpper(d, u[1][j], u[0][j]);
        }
    }
#endif
}

// The first count lanes of v to p (the other slots keep their values).
HWY_INLINE void StoreFirst(D d, V v, float* p, int count)
{
    if (count == lanes)
        hn::StoreU(v, d, p);
    else
        hn::BlendedStore(v, hn::FirstN(d, (size_t) count), d, p);
}

// The gains of each sample of a run: the ramps' values in juce::Reverb's order of
// getNextValue calls (each ramp is its own sequence, so filling them one after the other gives
// the same values), or while no ramp moves, their targets.
template <bool ramping>
struct Gains
{
    const StereoReverb::Scratch& s;
    V damp, undamped, feedback, dry, wet1, wet2; // the targets, when not ramping

    HWY_INLINE V dampOf(int k) const { return ramping ? hn::Set(D(), s.damp[k]) : damp; }
    HWY_INLINE V undampedAt(int k0) const { return ramping ? hn::Load(D(), s.undamped + k0) : undamped; }
    HWY_INLINE V feedbackAt(int k0) const { return ramping ? hn::Load(D(), s.feedback + k0) : feedback; }
    HWY_INLINE V dryAt(int k0) const { return ramping ? hn::Load(D(), s.dry + k0) : dry; }
    HWY_INLINE V wet1At(int k0) const { return ramping ? hn::Load(D(), s.wet1 + k0) : wet1; }
    HWY_INLINE V wet2At(int k0) const { return ramping ? hn::Load(D(), s.wet2 + k0) : wet2; }
    HWY_INLINE float dryOf(int k) const { return ramping ? s.dry[k] : hn::GetLane(dry); }
    HWY_INLINE float wet1Of(int k) const { return ramping ? s.wet1[k] : hn::GetLane(wet1); }
    HWY_INLINE float wet2Of(int k) const { return ramping ? s.wet2[k] : hn::GetLane(wet2); }
};

// One run of n samples, n no longer than runLength, `lanes` samples (a tile) at a time. A
// last part-filled tile works on whole vectors all the same, but its extra lanes go nowhere:
// the slots past the run hold what later runs read.
//
// Only the combs' one-pole states form a chain from sample to sample,
//   last = guard(out (1 - damp) + last damp),
// some twelve cycles a sample; everything else is known ahead. So each tile's chain steps
// come first, then the next tile's preparation (its comb outputs turned sample-major, their
// sums through the all-passes into the output) and this tile's finish (what the combs write,
// guard(input + last feedback), along the samples), to be worked out while the chain waits.
template <bool ramping>
struct Run
{
    using R = StereoReverb;
    R::Scratch& s;
    const Gains<ramping>& gains;
    float* left;
    float* right;
    int n;
    float* const* comb;                       // each comb's slot at the run's start, lane order
    float* const (*allPass)[R::numAllPasses]; // each all-pass's, per channel

    // Tile at k0: out (1 - damp) of every comb into a, sample-major; the comb sums (0 +
    // comb 0 + ... + comb 7) through the all-passes (b = line; line = guard(x + b 0.5);
    // x = b - x) and into the output (left = outL wet1 + outR wet2 + left dry, and so on).
    HWY_INLINE void prepare(int k0, float* a) const
    {
        const D d;
        const int count = std::min(lanes, n - k0);
        const V undamped = gains.undampedAt(k0);
        const V half = hn::Set(d, 0.5f);
        V out[R::numChannels];
        for (int c = 0; c < R::numChannels; ++c)
        {
            V x = hn::Zero(d);
            for (int g = 0; g < R::numCombs / lanes; ++g)
            {
                const int first = c * R::numCombs + g * lanes;
                V rows[lanes];
                for (int i = 0; i < lanes; ++i)
                {
                    rows[i] = hn::LoadU(d, comb[first + i] + k0);
                    x = hn::Add(x, rows[i]);
                    rows[i] = hn::Mul(rows[i], undamped);
                }
                Transpose(d, rows);
                for (int j = 0; j < lanes; ++j)
                    hn::Store(rows[j], d, a + j * R::numLanes + first);
            }
            for (int j = 0; j < R::numAllPasses; ++j)
            {
                float* line = allPass[c][j] + k0;
                const V b = hn::LoadU(d, line);
                StoreFirst(d, Guard(d, hn::Add(x, hn::Mul(b, half))), line, count);
                x = hn::Sub(b, x);
            }
            out[c] = x;
        }

        if (count == lanes)
        {
            const V wet1 = gains.wet1At(k0), wet2 = gains.wet2At(k0), dry = gains.dryAt(k0);
            const V l = hn::LoadU(d, left + k0), rr = hn::LoadU(d, right + k0);
            hn::StoreU(hn::Add(hn::Add(hn::Mul(out[0], wet1), hn::Mul(out[1], wet2)), hn::Mul(l, dry)), d, left + k0);
            hn::StoreU(hn::Add(hn::Add(hn::Mul(out[1], wet1), hn::Mul(out[0], wet2)), hn::Mul(rr, dry)), d, right + k0);
        }
        else
        {
            alignas(64) float outL[lanes], outR[lanes];
            hn::Store(out[0], d, outL);
            hn::Store(out[1], d, outR);
            for (int i = 0; i < count; ++i)
            {
                const int k = k0 + i;
                const float wet1 = gains.wet1Of(k), wet2 = gains.wet2Of(k), dry = gains.dryOf(k);
                left[k] = outL[i] * wet1 + outR[i] * wet2 + left[k] * dry;
                right[k] = outR[i] * wet1 + outL[i] * wet2 + right[k] * dry;
            }
        }
    }

    // The chain steps of `steps` samples from k0: last = guard(a + last damp), each sample's
    // states into states, sample-major.
    HWY_INLINE void step(int k0, int steps, const float* a, float* states, V (&last)[vectorsPerSample]) const
    {
        const D d;
        for (int i = 0; i < steps; ++i)
        {
            const V damp = gains.dampOf(k0 + i);
            for (int v = 0; v < vectorsPerSample; ++v)
            {
                const int at = i * R::numLanes + v * lanes;
                last[v] = Guard(d, hn::Add(hn::Load(d, a + at), hn::Mul(last[v], damp)));
                hn::Store(last[v], d, states + at);
            }
        }
    }

    // What the combs write for the tile at k0, guard(input + last feedback), along the samples.
    HWY_INLINE void finish(int k0, const float* states) const
    {
        const D d;
        const int count = std::min(lanes, n - k0);
        const V input = hn::Load(d, s.input + k0), feedback = gains.feedbackAt(k0);
        for (int g = 0; g < vectorsPerSample; ++g)
        {
            V rows[lanes];
            for (int i = 0; i < lanes; ++i)
                rows[i] = hn::Load(d, states + i * R::numLanes + g * lanes);
            Transpose(d, rows);
            for (int j = 0; j < lanes; ++j)
                StoreFirst(d, Guard(d, hn::Add(input, hn::Mul(rows[j], feedback))), comb[g * lanes + j] + k0, count);
        }
    }

    HWY_INLINE void operator()(float* lastStates) const
    {
        const D d;
        V last[vectorsPerSample];
        for (int v = 0; v < vectorsPerSample; ++v)
            last[v] = hn::Load(d, lastStates + v * lanes);
        float* a[2] = { s.tile[0], s.tile[1] };
        float* states[2] = { s.tile[2], s.tile[3] };
        prepare(0, a[0]);
        int t = 0;
        for (int k0 = 0; k0 < n; k0 += lanes, t ^= 1)
        {
            if (k0 + lanes <= n)
                step(k0, lanes, a[t], states[t], last);
            else
                step(k0, n - k0, a[t], states[t], last);
            if (k0 + lanes < n)
                prepare(k0 + lanes, a[t ^ 1]);
            finish(k0, states[t]);
        }
        for (int v = 0; v < vectorsPerSample; ++v)
            hn::Store(last[v], d, lastStates + v * lanes);
    }
};

template <bool ramping>
HWY_NOINLINE void RunWith(StereoReverb& r, float* left, float* right, int n, float* const* comb,
                          float* const (*allPass)[StereoReverb::numAllPasses])
{
    const D d;
    auto& s = r.scratch;
    const int padded = (n + lanes - 1) / lanes * lanes;
    if constexpr (ramping)
    {
        r.damping.fill(s.damp, n);
        r.feedback.fill(s.feedback, n);
        r.dryGain.fill(s.dry, n);
        r.wetGain1.fill(s.wet1, n);
        r.wetGain2.fill(s.wet2, n);
        const V one = hn::Set(d, 1.0f);
        for (int k = 0; k < padded; k += lanes)
            hn::Store(hn::Sub(one, hn::Load(d, s.damp + k)), d, s.undamped + k);
    }
    const Gains<ramping> gains { s,
                                 hn::Set(d, r.damping.target),
                                 hn::Set(d, 1.0f - r.damping.target),
                                 hn::Set(d, r.feedback.target),
                                 hn::Set(d, r.dryGain.target),
                                 hn::Set(d, r.wetGain1.target),
                                 hn::Set(d, r.wetGain2.target) };

    const V gain = hn::Set(d, r.gain);
    int k = 0;
    for (; k + lanes <= n; k += lanes)
        hn::Store(hn::Mul(hn::Add(hn::LoadU(d, left + k), hn::LoadU(d, right + k)), gain), d, s.input + k);
    for (; k < n; ++k)
        s.input[k] = (left[k] + right[k]) * r.gain;

    Run<ramping> { s, gains, left, right, n, comb, allPass }(r.last);
}

void ProcessStereo(StereoReverb& r, float* left, float* right, int n)
{
    using R = StereoReverb;
    for (int done = 0; done < n;)
    {
        const int m = std::min<int>(n - done, r.runLength);
        float* comb[R::numLanes];
        float* allPass[R::numChannels][R::numAllPasses];
        for (int c = 0; c < R::numChannels; ++c)
        {
            for (int j = 0; j < R::numCombs; ++j)
            {
                openRun(r.comb[c][j], m);
                comb[c * R::numCombs + j] = r.comb[c][j].buffer.data() + r.comb[c][j].index;
            }
            for (int j = 0; j < R::numAllPasses; ++j)
            {
                openRun(r.allPass[c][j], m);
                allPass[c][j] = r.allPass[c][j].buffer.data() + r.allPass[c][j].index;
            }
        }
        const bool ramping = r.damping.countdown > 0 || r.feedback.countdown > 0 || r.dryGain.countdown > 0
                             || r.wetGain1.countdown > 0 || r.wetGain2.countdown > 0;
        if (ramping)
            RunWith<true>(r, left + done, right + done, m, comb, allPass);
        else
            RunWith<false>(r, left + done, right + done, m, comb, allPass);
        for (int c = 0; c < R::numChannels; ++c)
        {
            for (R::Line& line : r.comb[c])
                closeRun(line, m);
            for (R::Line& line : r.allPass[c])
                closeRun(line, m);
        }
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

    int shortest = maxRun + pad;
    for (int c = 0; c < numChannels; ++c)
    {
        const int spread = c * stereoSpread;
        for (int j = 0; j < numCombs; ++j)
        {
            comb[c][j].size = std::max(minLength, (rate * (combTunings[j] + spread)) / 44100);
            shortest = std::min(shortest, comb[c][j].size);
        }
        for (int j = 0; j < numAllPasses; ++j)
        {
            allPass[c][j].size = std::max(minLength, (rate * (allPassTunings[j] + spread)) / 44100);
            shortest = std::min(shortest, allPass[c][j].size);
        }
    }
    runLength = shortest - pad;
    for (int c = 0; c < numChannels; ++c)
    {
        for (Line& line : comb[c])
            line.buffer.resize((size_t) (line.size + runLength + pad));
        for (Line& line : allPass[c])
            line.buffer.resize((size_t) (line.size + runLength + pad));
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
        const auto clear = [](Line& line) {
            std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
            line.index = 0;
        };
        for (Line& line : comb[c])
            clear(line);
        for (Line& line : allPass[c])
            clear(line);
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
