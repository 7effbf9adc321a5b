#include "PluckLanes.h"
#include "PluckTuning.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#ifndef VESK_PLUCK_LANES_SHARED
#define VESK_PLUCK_LANES_SHARED
namespace Vesk::pluckLanes
{
constexpr int maxLanes = 8;       // voices side by side at most
constexpr int chunkLength = 64;   // samples whose lane outputs are held before they are summed
constexpr int controlPeriod = 16; // samples between a voice's control updates
constexpr int blockLength = 16;   // samples the lanes take stage by stage

// Each voice's copy of one of its envelopes, a lane per voice.
struct EnvelopeLanes
{
    alignas(32) int32_t stage[maxLanes] {};
    alignas(32) float level[maxLanes] {};
    alignas(32) float attackStep[maxLanes] {};
    alignas(32) float decayCoef[maxLanes] {};
    alignas(32) float releaseCoef[maxLanes] {};
    alignas(32) float sustainLevel[maxLanes] {};
    // Every stage's step as one form, level = add + (level - sub) * mul, which gives each
    // stage's own result bit for bit (see stepFor), and the tests that end a stage:
    // level >= top, |level - target| < width, level < bottom.
    alignas(32) float add[maxLanes] {}, sub[maxLanes] {}, mul[maxLanes] {};
    alignas(32) float top[maxLanes] {}, target[maxLanes] {}, width[maxLanes] {}, bottom[maxLanes] {};

    void load(int l, const Envelope& e) noexcept
    {
        stage[l] = e.stage;
        level[l] = e.level;
        attackStep[l] = e.attackStep;
        decayCoef[l] = e.decayCoef;
        releaseCoef[l] = e.releaseCoef;
        sustainLevel[l] = e.sustainLevel;
    }

    void store(int l, Envelope& e) const noexcept
    {
        e.stage = stage[l];
        e.level = level[l];
    }
};

// A filter per voice: coefficients, integrators, and the last step's inputs and results
// (from which the filter's outputs are set when the lane goes back to its voice).
struct SvfLanes
{
    alignas(32) float a1[maxLanes] {}, a2[maxLanes] {}, a3[maxLanes] {}, k[maxLanes] {};
    alignas(32) float ic1[maxLanes] {}, ic2[maxLanes] {};
    alignas(32) float t1[maxLanes] {}, t2[maxLanes] {}, x[maxLanes] {};

    void loadCoefficients(int l, const Svf& f) noexcept
    {
        a1[l] = f.a1;
        a2[l] = f.a2;
        a3[l] = f.a3;
        k[l] = f.k;
    }

    void loadState(int l, const Svf& f) noexcept
    {
        ic1[l] = f.ic1eq;
        ic2[l] = f.ic2eq;
        t1[l] = f.band;
        t2[l] = f.low;
        x[l] = 0.0f; // every lane runs a sample before it is stored
    }

    void store(int l, Svf& f) const noexcept
    {
        f.ic1eq = ic1[l];
        f.ic2eq = ic2[l];
        f.low = t2[l];
        f.band = t1[l];
        f.high = x[l] - k[l] * t1[l] - t2[l];
    }
};

// The voices of one batch, one lane each.
struct Lanes
{
    EnvelopeLanes exciter, amp, harmonics, transient;
    SvfLanes pre, post;
    alignas(32) int32_t delayLeft[maxLanes] {};
    alignas(32) int32_t delayPending[maxLanes] {}; // -1 while the envelope delay runs
    alignas(32) int32_t write[maxLanes] {};
    alignas(32) int32_t size[maxLanes] {};
    alignas(32) int32_t live[maxLanes] {};         // -1 while the lane renders its voice
    alignas(32) float tap[maxLanes] {}, phase[maxLanes] {}, delay[maxLanes] {}, increment[maxLanes] {};
    alignas(32) float blend[maxLanes] {}, depth[maxLanes] {};
    alignas(32) float exciteLevel[maxLanes] {}, volume[maxLanes] {}, velocity[maxLanes] {};
    alignas(32) int32_t counter[maxLanes] {}; // 0: a control update before the next sample
    alignas(32) int32_t fadeLeft[maxLanes] {};   // samples left in a steal's fade-out, 0 when none
    alignas(32) int32_t fadeLength[maxLanes] {};
    PluckVoice* voice[maxLanes] {};
    float* line[maxLanes] {};            // the string
    float* writeTo[maxLanes] {};         // the string while the lane is live, else sink
    const float* pairs[maxLanes] {};     // the oscillator's two band-limit levels, interleaved

    // Lanes without a voice read zeros.
    alignas(32) float nothing[blockLength + 4] {}; // (ReadBlock reads blockLength + 1, LoadQuads 4)
    float sink[blockLength] {}; // the writes of lanes without a voice
    Lanes() noexcept
    {
        for (int l = 0; l < maxLanes; ++l)
        {
            line[l] = nothing;
            writeTo[l] = sink;
            pairs[l] = nothing;
        }
    }
};

// What a control update sets.
inline void loadControl(Lanes& s, int l) noexcept
{
    const PluckVoice& v = *s.voice[l];
    s.delay[l] = v.delayLength;
    s.increment[l] = v.oscIncrement;
    // A note's first control update comes before its first sample: until then the tables
    // may not be set.
    s.pairs[l] = v.tablePairs != nullptr ? v.tablePairs : s.nothing;
    s.blend[l] = v.blend;
    s.depth[l] = v.harmonicsDepth;
    s.pre.loadCoefficients(l, v.preFilter);
    s.post.loadCoefficients(l, v.postFilter);
}

inline void loadLane(Lanes& s, int l, PluckVoice& v) noexcept
{
    s.voice[l] = &v;
    s.line[l] = s.writeTo[l] = v.delayLine.data();
    s.size[l] = (int32_t) v.delayLine.size();
    s.live[l] = -1;
    s.exciter.load(l, v.exciterEnv);
    s.amp.load(l, v.ampEnv);
    s.harmonics.load(l, v.harmonicsEnv);
    s.transient.load(l, v.transientEnv);
    s.pre.loadState(l, v.preFilter);
    s.post.loadState(l, v.postFilter);
    s.delayLeft[l] = v.envDelayLeft;
    s.delayPending[l] = v.envDelayPending ? -1 : 0;
    s.write[l] = v.writeIndex;
    s.tap[l] = v.lastTap;
    s.phase[l] = v.oscPhase;
    s.exciteLevel[l] = v.exciteLevel;
    s.volume[l] = v.volume;
    s.velocity[l] = v.velocity;
    s.counter[l] = v.controlCounter;
    s.fadeLeft[l] = v.fadeLeft;
    s.fadeLength[l] = v.fadeLength;
    loadControl(s, l);
}

// The lane's state back into its voice.
inline void storeLane(const Lanes& s, int l, bool preFilterOn) noexcept
{
    PluckVoice& v = *s.voice[l];
    s.exciter.store(l, v.exciterEnv);
    s.amp.store(l, v.ampEnv);
    s.harmonics.store(l, v.harmonicsEnv);
    s.transient.store(l, v.transientEnv);
    if (preFilterOn)
        s.pre.store(l, v.preFilter);
    s.post.store(l, v.postFilter);
    v.envDelayLeft = s.delayLeft[l];
    v.envDelayPending = s.delayPending[l] != 0;
    v.writeIndex = s.write[l];
    v.lastTap = s.tap[l];
    v.oscPhase = s.phase[l];
    v.controlCounter = s.counter[l];
    v.fadeLeft = s.fadeLeft[l];
}
} // namespace Vesk::pluckLanes
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/PluckLanes.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "PluckSoftClip-inl.h"
#include "SimdMath-inl.h"

HWY_BEFORE_NAMESPACE();
namespace Vesk::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
using namespace Vesk::pluckLanes;

using DF = hn::CappedTag<float, maxLanes>;
using DI = hn::RebindToSigned<DF>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;

// Two neighbouring floats for every lane l, from pointer[l] + index[l]: the first and the
// second of each pair as two vectors. Each pair is one 64-bit load; the pairs are put
// together 128 bits at a time (a gather of each is slower on these processors).
template <class D, class V = hn::Vec<D>>
HWY_INLINE void LoadPairs(D d, const float* const* pointer, const int32_t* index, V& first, V& second)
{
#if HWY_TARGET == HWY_SCALAR
    first = hn::Set(d, pointer[0][index[0]]);
    second = hn::Set(d, pointer[0][index[0] + 1]);
#else
    const hn::Full128<float> dq;
    const hn::CappedTag<float, 2> dp;
    auto quad = [&](int l) noexcept
    { return hn::Combine(dq, hn::LoadU(dp, pointer[l + 1] + index[l + 1]), hn::LoadU(dp, pointer[l] + index[l])); };
    const auto q01 = quad(0), q23 = quad(2);
    if constexpr (hn::MaxLanes(D()) == 4)
    {
        first = hn::ConcatEven(dq, q23, q01);
        second = hn::ConcatOdd(dq, q23, q01);
    }
    else
    {
        static_assert(hn::MaxLanes(D()) == 8, "four or eight lanes");
        const auto q45 = quad(4), q67 = quad(6);
        first = hn::Combine(d, hn::ConcatEven(dq, q67, q45), hn::ConcatEven(dq, q23, q01));
        second = hn::Combine(d, hn::ConcatOdd(dq, q67, q45), hn::ConcatOdd(dq, q23, q01));
    }
#endif
}

// Envelope::step in every lane: each stage's next level, then the one the lane's stage takes.
// The one-form step of each lane's stage into e (add, sub, mul and the end tests):
//   attack   attackStep + (level - 0) * 1        ends at level >= 1
//   decay    sustain + (level - sustain) * coef  ends at |level - sustain| < 0.0005
//   sustain  sustain + (level - 0) * 0 = sustain
//   release  -0 + (level - 0) * coef             ends at level < 0.0002
//   idle     -0 + (level - 0) * 1 = level
// (x - 0 and -0 + x are x, and a level is finite, so each is the stage's own step.)
HWY_INLINE void StepFor(EnvelopeLanes& e, int o, VI stage)
{
    const DF d;
    const DI di;
    const auto inAttack = hn::RebindMask(d, hn::Eq(stage, hn::Set(di, Envelope::attack)));
    const auto inDecay = hn::RebindMask(d, hn::Eq(stage, hn::Set(di, Envelope::decay)));
    const auto inSustain = hn::RebindMask(d, hn::Eq(stage, hn::Set(di, Envelope::sustain)));
    const auto inRelease = hn::RebindMask(d, hn::Eq(stage, hn::Set(di, Envelope::release)));
    const VF sustainLevel = hn::LoadU(d, e.sustainLevel + o);
    const VF one = hn::Set(d, 1.0f), nothing = hn::Set(d, -0.0f);
    hn::StoreU(hn::IfThenElse(inAttack, hn::LoadU(d, e.attackStep + o), hn::IfThenElse(hn::Or(inDecay, inSustain), sustainLevel, nothing)),
               d, e.add + o);
    hn::StoreU(hn::IfThenElseZero(inDecay, sustainLevel), d, e.sub + o);
    hn::StoreU(hn::IfThenElse(inDecay, hn::LoadU(d, e.decayCoef + o),
                              hn::IfThenElse(inSustain, hn::Zero(d), hn::IfThenElse(inRelease, hn::LoadU(d, e.releaseCoef + o), one))),
               d, e.mul + o);
    hn::StoreU(hn::IfThenElse(inAttack, one, hn::Set(d, std::numeric_limits<float>::quiet_NaN())), d, e.top + o);
    hn::StoreU(sustainLevel, d, e.target + o);
    hn::StoreU(hn::IfThenElseZero(inDecay, hn::Set(d, 0.0005f)), d, e.width + o);
    hn::StoreU(hn::IfThenElse(inRelease, hn::Set(d, 0.0002f), hn::Set(d, -std::numeric_limits<float>::infinity())), d, e.bottom + o);
}

// Envelope::step in every lane, in the one form; a lane whose stage ends takes the
// stage's end (StepEnvelope) and the next stage's form.
HWY_INLINE VF StepEnvelope(const EnvelopeLanes& e, int o, VI& stage, VF& level);

HWY_INLINE VF StepLanes(EnvelopeLanes& e, int o, VI& stage, VF& level)
{
    const DF d;
    const VF before = level;
    const VF next = hn::Add(hn::LoadU(d, e.add + o), hn::Mul(hn::Sub(before, hn::LoadU(d, e.sub + o)), hn::LoadU(d, e.mul + o)));
    const auto ends = hn::Or(hn::Ge(next, hn::LoadU(d, e.top + o)),
                             hn::Or(hn::Lt(hn::Abs(hn::Sub(next, hn::LoadU(d, e.target + o))), hn::LoadU(d, e.width + o)),
                                    hn::Lt(next, hn::LoadU(d, e.bottom + o))));
    if (HWY_LIKELY(hn::AllFalse(d, ends)))
    {
        level = next;
        return level;
    }
    StepEnvelope(e, o, stage, level);
    StepFor(e, o, stage);
    return level;
}

HWY_INLINE VF StepEnvelope(const EnvelopeLanes& e, int o, VI& stage, VF& level)
{
    const DF d;
    const DI di;
    const VF one = hn::Set(d, 1.0f);
    const VF sustainLevel = hn::LoadU(d, e.sustainLevel + o);

    const VF up = hn::Add(level, hn::LoadU(d, e.attackStep + o));
    const auto upDone = hn::Ge(up, one);
    const VF down = hn::Add(sustainLevel, hn::Mul(hn::Sub(level, sustainLevel), hn::LoadU(d, e.decayCoef + o)));
    const auto downDone = hn::Lt(hn::Abs(hn::Sub(down, sustainLevel)), hn::Set(d, 0.0005f));
    const VF fall = hn::Mul(level, hn::LoadU(d, e.releaseCoef + o));
    const auto fallDone = hn::Lt(fall, hn::Set(d, 0.0002f));

    const auto inAttack = hn::RebindMask(d, hn::Eq(stage, hn::Set(di, Envelope::attack)));
    const auto inDecay = hn::RebindMask(d, hn::Eq(stage, hn::Set(di, Envelope::decay)));
    const auto inSustain = hn::RebindMask(d, hn::Eq(stage, hn::Set(di, Envelope::sustain)));
    const auto inRelease = hn::RebindMask(d, hn::Eq(stage, hn::Set(di, Envelope::release)));

    level = hn::IfThenElse(
        inAttack, hn::IfThenElse(upDone, one, up),
        hn::IfThenElse(inDecay, hn::IfThenElse(downDone, sustainLevel, down),
                       hn::IfThenElse(inSustain, sustainLevel, hn::IfThenElse(inRelease, hn::IfThenZeroElse(fallDone, fall), level))));

    const VI afterDecay = hn::IfThenElseZero(hn::RebindMask(di, hn::Gt(sustainLevel, hn::Zero(d))), hn::Set(di, Envelope::sustain));
    stage = hn::IfThenElse(hn::RebindMask(di, hn::And(inAttack, upDone)), hn::Set(di, Envelope::decay), stage);
    stage = hn::IfThenElse(hn::RebindMask(di, hn::And(inDecay, downDone)), afterDecay, stage);
    stage = hn::IfThenElse(hn::RebindMask(di, hn::And(inRelease, fallDone)), hn::Zero(di), stage);
    return level;
}

// An envelope is steady over a stretch when no live lane steps it: idle or sustaining,
// and (for the two the envelope delay starts) not waiting for the delay.
HWY_INLINE bool Steady(DI di, VI stage, VI live, VI pending, bool delayed)
{
    auto still = hn::Or(hn::Eq(stage, hn::Zero(di)), hn::Eq(stage, hn::Set(di, Envelope::sustain)));
    if (delayed)
        still = hn::And(still, hn::Eq(pending, hn::Zero(di)));
    return hn::AllTrue(di, hn::Or(still, hn::Eq(live, hn::Zero(di))));
}

// The level a steady envelope holds: the sustain level while sustaining.
HWY_INLINE VF Held(const EnvelopeLanes& e, int o, VI stage, VF level)
{
    const DF d;
    const DI di;
    return hn::IfThenElse(hn::RebindMask(d, hn::Eq(stage, hn::Set(di, Envelope::sustain))), hn::LoadU(d, e.sustainLevel + o), level);
}

// ConvertTo (truncation to int32) of lanes known to lie well inside the int32 range, without
// the fix-up of overflowing lanes that x86's conversion needs (four more instructions).
HWY_INLINE VI TruncateInRange(VF v)
{
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
    static_assert(hn::MaxLanes(DF()) == 8, "a 256-bit vector");
    return VI { _mm256_cvttps_epi32(v.raw) };
#elif HWY_TARGET == HWY_SSE4
    static_assert(hn::MaxLanes(DF()) == 4, "a 128-bit vector");
    return VI { _mm_cvttps_epi32(v.raw) };
#else
    return hn::ConvertTo(DI(), v);
#endif
}

// Rows of four: within each 128-bit block, row r of lanes 0 to 3 (4 to 7 in the upper
// block) into sample r of those lanes, and back (the transpose is its own inverse).
#if HWY_TARGET != HWY_SCALAR
template <class D, class V = hn::Vec<D>>
HWY_INLINE void TransposeRows(D d, V& r0, V& r1, V& r2, V& r3)
{
    const hn::Repartition<double, D> dd;
    const V t0 = hn::InterleaveLower(d, r0, r1), t1 = hn::InterleaveLower(d, r2, r3);
    const V t2 = hn::InterleaveUpper(d, r0, r1), t3 = hn::InterleaveUpper(d, r2, r3);
    r0 = hn::BitCast(d, hn::InterleaveLower(dd, hn::BitCast(dd, t0), hn::BitCast(dd, t1)));
    r1 = hn::BitCast(d, hn::InterleaveUpper(dd, hn::BitCast(dd, t0), hn::BitCast(dd, t1)));
    r2 = hn::BitCast(d, hn::InterleaveLower(dd, hn::BitCast(dd, t2), hn::BitCast(dd, t3)));
    r3 = hn::BitCast(d, hn::InterleaveUpper(dd, hn::BitCast(dd, t2), hn::BitCast(dd, t3)));
}
#endif

// Four neighbouring floats for every lane l, from pointer[l] + index[l], as four vectors:
// first[l] = pointer[l][index[l]], second the next, and so on. Each lane's four are one
// 16-byte load; the loads are turned round 128 bits at a time (as ReadBlock's rows).
template <class D, class V = hn::Vec<D>>
HWY_INLINE void LoadQuads(D d, const float* const* pointer, const int32_t* index, V& first, V& second, V& third, V& fourth)
{
#if HWY_TARGET == HWY_SCALAR
    const float* p = pointer[0] + index[0];
    first = hn::Set(d, p[0]);
    second = hn::Set(d, p[1]);
    third = hn::Set(d, p[2]);
    fourth = hn::Set(d, p[3]);
#else
    V r[4];
    if constexpr (hn::MaxLanes(D()) == 4)
    {
        for (int l = 0; l < 4; ++l)
            r[l] = hn::LoadU(d, pointer[l] + index[l]);
    }
    else
    {
        static_assert(hn::MaxLanes(D()) == 8, "four or eight lanes");
        const hn::Full128<float> dq;
        for (int l = 0; l < 4; ++l)
            r[l] = hn::Combine(d, hn::LoadU(dq, pointer[l + 4] + index[l + 4]), hn::LoadU(dq, pointer[l] + index[l]));
    }
    TransposeRows(d, r[0], r[1], r[2], r[3]);
    first = r[0];
    second = r[1];
    third = r[2];
    fourth = r[3];
#endif
}

// The reads of n samples (a multiple of four) when every live lane reads n neighbouring
// pairs, j[k] = j[0] + k, none at the end of its line: each lane's samples j[0] .. j[0] + n
// as rows of four from j[0] + g and from j[0] + g + 1, turned round into a[g + k] and
// b[g + k]. Else false.
template <class D = DF>
HWY_INLINE bool ReadBlock(const float* const* lines, const VI* j, hn::Mask<DI> liveI, VI size, int n, VF* a, VF* b)
{
#if HWY_TARGET == HWY_SCALAR
    (void) lines, (void) j, (void) liveI, (void) size, (void) n, (void) a, (void) b;
    return false;
#else
    static_assert(blockLength % 4 == 0, "rows of four samples");
    const D d;
    const DI di;
    if (n % 4 != 0)
        return false;
    auto along = hn::Lt(j[0], hn::Sub(size, hn::Set(di, n)));
    for (int k = 1; k < n; ++k)
        along = hn::And(along, hn::Eq(j[k], hn::Add(j[0], hn::Set(di, k))));
    if (! hn::AllTrue(di, hn::Or(hn::Not(liveI), along)))
        return false;
    alignas(32) int32_t at[maxLanes];
    hn::Store(hn::IfThenElseZero(liveI, j[0]), di, at);
    for (int g = 0; g < n; g += 4)
    {
        hn::Vec<D> r[4], u[4];
        if constexpr (hn::MaxLanes(D()) == 4)
        {
            for (int l = 0; l < 4; ++l)
            {
                r[l] = hn::LoadU(d, lines[l] + at[l] + g);
                u[l] = hn::LoadU(d, lines[l] + at[l] + g + 1);
            }
        }
        else
        {
            static_assert(hn::MaxLanes(D()) == 8, "four or eight lanes");
            const hn::Full128<float> dq;
            for (int l = 0; l < 4; ++l)
            {
                r[l] = hn::Combine(d, hn::LoadU(dq, lines[l + 4] + at[l + 4] + g), hn::LoadU(dq, lines[l] + at[l] + g));
                u[l] = hn::Combine(d, hn::LoadU(dq, lines[l + 4] + at[l + 4] + g + 1), hn::LoadU(dq, lines[l] + at[l] + g + 1));
            }
        }
        TransposeRows(d, r[0], r[1], r[2], r[3]);
        TransposeRows(d, u[0], u[1], u[2], u[3]);
        for (int k = 0; k < 4; ++k)
        {
            a[g + k] = r[k];
            b[g + k] = u[k];
        }
    }
    return true;
#endif
}

// The writes of n samples (a multiple of four) when no live lane's writes wrap round its
// line: y[g .. g + 4) turned round into a row of four samples per lane, each row stored at
// once where the lane writes (its line, or the sink of a lane without a voice). Else false,
// and nothing is written.
template <class D = DF>
HWY_INLINE bool WriteBlock(float* const* writeTo, VI& w, hn::Mask<DI> liveI, VI size, int n, const VF* y)
{
#if HWY_TARGET == HWY_SCALAR
    (void) writeTo, (void) w, (void) liveI, (void) size, (void) n, (void) y;
    return false;
#else
    static_assert(blockLength % 4 == 0, "rows of four samples");
    const D d;
    const DI di;
    if (n % 4 != 0 || ! hn::AllTrue(di, hn::Or(hn::Not(liveI), hn::Lt(w, hn::Sub(size, hn::Set(di, n - 1))))))
        return false;
    alignas(32) int32_t at[maxLanes];
    hn::Store(hn::IfThenElseZero(liveI, w), di, at);
    for (int g = 0; g < n; g += 4)
    {
        hn::Vec<D> rows[4] = { y[g], y[g + 1], y[g + 2], y[g + 3] };
        TransposeRows(d, rows[0], rows[1], rows[2], rows[3]);
        if constexpr (hn::MaxLanes(D()) == 4)
        {
            for (int l = 0; l < 4; ++l)
                hn::StoreU(rows[l], d, writeTo[l] + at[l] + g);
        }
        else
        {
            static_assert(hn::MaxLanes(D()) == 8, "four or eight lanes");
            const hn::Full128<float> dq;
            for (int l = 0; l < 4; ++l)
            {
                hn::StoreU(hn::LowerHalf(dq, rows[l]), dq, writeTo[l] + at[l] + g);
                hn::StoreU(hn::UpperHalf(dq, rows[l]), dq, writeTo[l + 4] + at[l + 4] + g);
            }
        }
    }
    w = hn::Add(w, hn::Set(di, n));
    w = hn::IfThenElseZero(hn::Lt(w, size), w);
    return true;
#endif
}

// pluckTuning::preFilterGain in every lane, the same operations (see PluckTuning.h), the
// double parts half a vector at a time.
template <class DD, class V = hn::Vec<DD>>
HWY_INLINE V Exp2Of(DD dd, V y)
{
    const hn::RebindToSigned<DD> di;
    const V k = hn::Floor(y);
    const V t = hn::Mul(hn::Sub(y, k), hn::Set(dd, pluckTuning::ln2));
    const V q = ExpNear0(dd, t);
    // 2^k from k's bits: k + 1023 is a whole number in [873, 1173], so k + 1023 + 2^52 holds
    // it in the low mantissa bits, which the shift moves into the exponent field.
    const auto kBits = hn::BitCast(di, hn::Add(k, hn::Set(dd, 1023.0 + 4503599627370496.0)));
    return hn::Mul(q, hn::BitCast(dd, hn::ShiftLeft<52>(kBits)));
}

template <class DD, class V = hn::Vec<DD>>
HWY_INLINE V TanOfSmallAngle(DD dd, V w)
{
    const V w2 = hn::Mul(w, w);
    V s = hn::Set(dd, 1.0 / 1307674368000.0);
    s = hn::Sub(hn::Mul(s, w2), hn::Set(dd, 1.0 / 6227020800.0));
    s = hn::Add(hn::Mul(s, w2), hn::Set(dd, 1.0 / 39916800.0));
    s = hn::Sub(hn::Mul(s, w2), hn::Set(dd, 1.0 / 362880.0));
    s = hn::Add(hn::Mul(s, w2), hn::Set(dd, 1.0 / 5040.0));
    s = hn::Sub(hn::Mul(s, w2), hn::Set(dd, 1.0 / 120.0));
    s = hn::Add(hn::Mul(s, w2), hn::Set(dd, 1.0 / 6.0));
    s = hn::Sub(w, hn::Mul(hn::Mul(w, w2), s));
    V c = hn::Set(dd, 1.0 / 20922789888000.0);
    c = hn::Sub(hn::Mul(c, w2), hn::Set(dd, 1.0 / 87178291200.0));
    c = hn::Add(hn::Mul(c, w2), hn::Set(dd, 1.0 / 479001600.0));
    c = hn::Sub(hn::Mul(c, w2), hn::Set(dd, 1.0 / 3628800.0));
    c = hn::Add(hn::Mul(c, w2), hn::Set(dd, 1.0 / 40320.0));
    c = hn::Sub(hn::Mul(c, w2), hn::Set(dd, 1.0 / 720.0));
    c = hn::Add(hn::Mul(c, w2), hn::Set(dd, 1.0 / 24.0));
    c = hn::Sub(hn::Mul(c, w2), hn::Set(dd, 0.5));
    c = hn::Add(hn::Set(dd, 1.0), hn::Mul(w2, c));
    return hn::Div(s, c);
}

HWY_INLINE VF PreFilterGains(VF pitch, VF rate)
{
    const DF d;
    using pluckTuning::pi;
    const VF x = hn::Sub(pitch, hn::Set(d, 5.0f));
    const VF held = hn::Min(hn::Max(x, hn::Set(d, -150.0f)), hn::Set(d, 150.0f)); // (exact in double, as the scalar's)
    VF e = ThroughDouble(d, held, [](auto dd, auto y) HWY_ATTR { return Exp2Of(dd, y); });
    e = hn::IfThenElse(hn::IsNaN(x), x, e);
    const VF fc = hn::Mul(hn::Set(d, 440.0f), e);
    const VF top = hn::Mul(hn::Set(d, 0.45f), rate);
    const VF w = hn::IfThenElse(hn::Lt(fc, hn::Set(d, 10.0f)), hn::Set(d, 10.0f * pi),
                                hn::Mul(hn::Set(d, pi), hn::IfThenElse(hn::Lt(fc, top), fc, top)));
    const VF angle = hn::Div(w, rate);
    return ThroughDouble(d, angle, [](auto dd, auto a) HWY_ATTR { return TanOfSmallAngle(dd, a); });
}

// Samples i .. i + length - 1 of the lanes o .. o + Lanes - 1, each lane's control updates
// where its voice has them, their outputs into rows[0 .. length) (-0, which adds nothing,
// for a lane that is not live). Returns the samples run: fewer when a note ends, after the
// sample it ends on; its lane is then in `ended` (-1). The caller takes the lane out.
// Fewer also when a steal's fade-out ends, before the sample the pending note begins on;
// that lane is then in `begins` (-1), and the caller begins its note.
HWY_INLINE int RunLanes(Lanes& s, int o, int i, int length, float (*rows)[maxLanes], const PluckState& state,
                        int32_t* ended, int32_t* begins)
{
    const DF d;
    const DI di;
    const int lanes = (int) hn::Lanes(d);

    const VI live = hn::LoadU(di, s.live + o);
    const auto liveI = hn::Ne(live, hn::Zero(di));
    const auto liveF = hn::RebindMask(d, liveI);
    VI excStage = hn::LoadU(di, s.exciter.stage + o), ampStage = hn::LoadU(di, s.amp.stage + o);
    VI harmStage = hn::LoadU(di, s.harmonics.stage + o), transStage = hn::LoadU(di, s.transient.stage + o);
    VF excLevel = hn::LoadU(d, s.exciter.level + o), ampLevel = hn::LoadU(d, s.amp.level + o);
    VF harmLevel = hn::LoadU(d, s.harmonics.level + o), transLevel = hn::LoadU(d, s.transient.level + o);
    VI left = hn::LoadU(di, s.delayLeft + o), pending = hn::LoadU(di, s.delayPending + o);
    VI w = hn::LoadU(di, s.write + o);
    VF tap = hn::LoadU(d, s.tap + o), phase = hn::LoadU(d, s.phase + o);
    VF preIc1 = hn::LoadU(d, s.pre.ic1 + o), preIc2 = hn::LoadU(d, s.pre.ic2 + o);
    VF preT1 = hn::LoadU(d, s.pre.t1 + o), preT2 = hn::LoadU(d, s.pre.t2 + o), preX = hn::LoadU(d, s.pre.x + o);
    VF postIc1 = hn::LoadU(d, s.post.ic1 + o), postIc2 = hn::LoadU(d, s.post.ic2 + o);
    VF postT1 = hn::LoadU(d, s.post.t1 + o), postT2 = hn::LoadU(d, s.post.t2 + o), postX = hn::LoadU(d, s.post.x + o);

    const VI size = hn::LoadU(di, s.size + o);
    const VF sizeF = hn::ConvertTo(d, size);
    const VF exciteLevel = hn::LoadU(d, s.exciteLevel + o), volume = hn::LoadU(d, s.volume + o);
    const VF velocity = hn::LoadU(d, s.velocity + o);
    VI counter = hn::LoadU(di, s.counter + o);
    // A steal's fade-out: the output falls as fadeLeft / fadeLength, a sample at a time;
    // the pending note begins on the sample whose count reaches 0, or as soon as the old
    // note is silent (its amplitude envelope idle and not waiting for the delay).
    VI fadeLeft = hn::LoadU(di, s.fadeLeft + o);
    const VF fadeLength = hn::ConvertTo(d, hn::LoadU(di, s.fadeLength + o));
    const bool anyFade = ! hn::AllFalse(di, hn::And(liveI, hn::Gt(fadeLeft, hn::Zero(di))));
    auto fadeEnds = [&]() HWY_ATTR
    {
        const auto silent = hn::And(hn::Eq(ampStage, hn::Zero(di)), hn::Eq(pending, hn::Zero(di)));
        return hn::And(hn::And(liveI, hn::Gt(fadeLeft, hn::Zero(di))), hn::Or(hn::Eq(fadeLeft, hn::Set(di, 1)), silent));
    };
    // What the control updates set, read again after each.
    VF delay, increment, blend, depth, preA1, preA2, preA3, preK, postA1, postA2, postA3;
    bool anyBlend = false;
    int reach = 1; // samples a block can take with every string's reads behind its writes
    auto loadControls = [&]() HWY_ATTR
    {
        delay = hn::LoadU(d, s.delay + o);
        increment = hn::LoadU(d, s.increment + o);
        blend = hn::LoadU(d, s.blend + o);
        depth = hn::LoadU(d, s.depth + o);
        preA1 = hn::LoadU(d, s.pre.a1 + o);
        preA2 = hn::LoadU(d, s.pre.a2 + o);
        preA3 = hn::LoadU(d, s.pre.a3 + o);
        preK = hn::LoadU(d, s.pre.k + o);
        postA1 = hn::LoadU(d, s.post.a1 + o);
        postA2 = hn::LoadU(d, s.post.a2 + o);
        postA3 = hn::LoadU(d, s.post.a3 + o);
        anyBlend = ! hn::AllFalse(d, hn::And(liveF, hn::Gt(blend, hn::Zero(d))));
        // A block of n samples reads at most n + 1 behind its first write: n <= delay - 1.
        const VF shortest = hn::MinOfLanes(d, hn::IfThenElse(liveF, delay, hn::Set(d, (float) (blockLength + 1))));
        reach = std::clamp((int) hn::GetLane(shortest) - 1, 1, blockLength);
    };
    loadControls();

    const VF zero = hn::Zero(d), one = hn::Set(d, 1.0f), two = hn::Set(d, 2.0f), tenth = hn::Set(d, 0.1f);
    const VI oneI = hn::Set(di, 1);
    const VF polarity = hn::Set(d, state.waveType == 2 ? -5.0f : 5.0f);
    const bool preFilterOn = state.preFilterActive;
    const float* const exciter = state.exciter;
    const float* const harmonicsLfo = state.harmonicsLfo;

    // Work that no live lane needs over the stretch is left out: steady envelopes, the
    // envelope delay, the second table of the crossfade.
    const bool anyPending = ! hn::AllTrue(di, hn::Or(hn::Eq(pending, hn::Zero(di)), hn::Eq(live, hn::Zero(di))));
    const bool excSteady = Steady(di, excStage, live, pending, true);
    const bool ampSteady = Steady(di, ampStage, live, pending, true);
    const bool harmSteady = Steady(di, harmStage, live, pending, false);
    const bool transSteady = Steady(di, transStage, live, pending, false);
    if (excSteady)
        excLevel = Held(s.exciter, o, excStage, excLevel);
    if (ampSteady)
        ampLevel = Held(s.amp, o, ampStage, ampLevel);
    if (harmSteady)
        harmLevel = Held(s.harmonics, o, harmStage, harmLevel);
    if (transSteady)
        transLevel = Held(s.transient, o, transStage, transLevel);

    alignas(32) float yOut[maxLanes];
    alignas(32) int32_t wOut[maxLanes], index[maxLanes];
    const float* const* const lines = s.line + o;
    const float* const* const pairs = s.pairs + o;
    int run = 0;
    bool stop = false;
    while (run < length && ! stop)
    {
        const int at = i + run;

        // A fade-out that ends here: its note begins before this sample (and its control
        // update), which the caller does.
        if (anyFade)
        {
            const auto starts = fadeEnds();
            if (HWY_UNLIKELY(! hn::AllFalse(di, starts)))
            {
                hn::StoreU(hn::VecFromMask(di, starts), di, begins + o);
                break;
            }
        }

        // Control updates of the lanes that are due, from the levels and the write index
        // they have now.
        const auto due = hn::And(liveI, hn::Eq(counter, hn::Zero(di)));
        if (HWY_UNLIKELY(! hn::AllFalse(di, due)))
        {
            alignas(32) int32_t dueNow[maxLanes], writeNow[maxLanes];
            alignas(32) float ampNow[maxLanes], transNow[maxLanes];
            hn::Store(hn::VecFromMask(di, due), di, dueNow);
            hn::Store(w, di, writeNow);
            hn::Store(ampLevel, d, ampNow);
            hn::Store(transLevel, d, transNow);
            for (int l = 0; l < lanes; ++l)
                if (dueNow[l] != 0)
                {
                    PluckVoice& v = *s.voice[o + l];
                    v.ampEnv.level = ampNow[l];
                    v.transientEnv.level = transNow[l];
                    v.writeIndex = writeNow[l];
                    if (preFilterOn)
                        PluckLanes::controlUpdateLeavingPreFilter(v, at, state);
                    else
                        PluckLanes::controlUpdate(v, at, state);
                }
            if (preFilterOn)
            {
                alignas(32) float pitchNow[maxLanes], rateNow[maxLanes], gains[maxLanes];
                for (int l = 0; l < lanes; ++l)
                {
                    const bool on = dueNow[l] != 0;
                    pitchNow[l] = on ? PluckLanes::preFilterPitch(*s.voice[o + l]) : 0.0f;
                    rateNow[l] = on ? PluckLanes::preFilterRate(*s.voice[o + l]) : 1.0f;
                }
                hn::Store(PreFilterGains(hn::Load(d, pitchNow), hn::Load(d, rateNow)), d, gains);
                for (int l = 0; l < lanes; ++l)
                    if (dueNow[l] != 0)
                        PluckLanes::setPreFilterGain(*s.voice[o + l], gains[l]);
            }
            for (int l = 0; l < lanes; ++l)
                if (dueNow[l] != 0)
                    loadControl(s, o + l);
            loadControls();
        }

        // A few samples at a time, each stage over them before the next (so that their
        // soft clips overlap), while every string's reads lie behind their writes and no
        // control update falls inside: else one.
        int n = 1;
        if (reach > 1)
        {
            const int latest = hn::GetLane(hn::MaxOfLanes(di, hn::IfThenElseZero(liveI, counter)));
            n = std::min({ reach, length - run, latest > 0 ? controlPeriod - latest : blockLength });
            n = n < 4 ? n : n & ~3; // whole rows of four where it can (ReadBlock, WriteBlock)
        }

        // Envelopes, and the end of a note: a note whose amplitude envelope is idle, and
        // not waiting for its delay, ends after that sample.
        VF ea[blockLength], eh[blockLength], ev[blockLength], fade[blockLength];
        for (int k = 0; k < n; ++k)
        {
            if (anyFade)
            {
                // (At k = 0 no fade ends: that was looked at above.)
                if (k > 0 && ! hn::AllFalse(di, fadeEnds()))
                {
                    n = k;
                    break;
                }
                const auto fading = hn::Gt(fadeLeft, hn::Zero(di));
                fadeLeft = hn::IfThenElse(fading, hn::Sub(fadeLeft, oneI), fadeLeft);
                fade[k] = hn::IfThenElse(hn::RebindMask(d, fading), hn::Div(hn::ConvertTo(d, fadeLeft), fadeLength), one);
            }
            auto delayRunning = hn::FirstN(d, 0);
            if (anyPending)
            {
                const auto waiting = hn::Ne(pending, hn::Zero(di));
                const auto starts = hn::And(waiting, hn::Lt(left, hn::Set(di, 2)));
                left = hn::IfThenElse(waiting, hn::Sub(left, oneI), left);
                const auto still = hn::AndNot(starts, waiting);
                pending = hn::VecFromMask(di, still);
                delayRunning = hn::RebindMask(d, still);
                if (! hn::AllFalse(di, starts))
                {
                    excStage = hn::IfThenElse(starts, hn::Set(di, Envelope::attack), excStage);
                    ampStage = hn::IfThenElse(starts, hn::Set(di, Envelope::attack), ampStage);
                    StepFor(s.exciter, o, excStage);
                    StepFor(s.amp, o, ampStage);
                }
            }
            ea[k] = excSteady ? excLevel : StepLanes(s.exciter, o, excStage, excLevel);
            eh[k] = harmSteady ? harmLevel : StepLanes(s.harmonics, o, harmStage, harmLevel);
            if (! transSteady)
                StepLanes(s.transient, o, transStage, transLevel);
            ev[k] = ampSteady ? ampLevel : StepLanes(s.amp, o, ampStage, ampLevel);
            // (A note waiting behind a fade-out keeps the voice alive until it begins.)
            auto ends = hn::AndNot(delayRunning, hn::And(liveF, hn::RebindMask(d, hn::Eq(ampStage, hn::Zero(di)))));
            if (anyFade)
                ends = hn::AndNot(hn::RebindMask(d, hn::Gt(fadeLeft, hn::Zero(di))), ends);
            if (! hn::AllFalse(d, ends))
            {
                hn::StoreU(hn::VecFromMask(di, hn::RebindMask(di, ends)), di, ended + o);
                stop = true;
                n = k + 1;
            }
        }

        // String: fractional reads delay samples back (as readBehind), the averaging loop
        // filter, the exciter, the soft clip; then the writes.
        VF y[blockLength];
        {
            // Read positions: j (the pair j, j + 1) and the fraction f of each sample.
            VI j[blockLength];
            VF f[blockLength];
            {
                VI wk = w;
                for (int k = 0; k < n; ++k)
                {
                    VF q = hn::Sub(hn::ConvertTo(d, wk), delay);
                    q = hn::IfThenElse(hn::Lt(q, zero), hn::Add(q, sizeF), q);
                    j[k] = TruncateInRange(q); // (q is in [0, size))
                    f[k] = hn::Sub(q, hn::ConvertTo(d, j[k]));
                    j[k] = hn::IfThenElse(hn::Lt(j[k], size), j[k], hn::Sub(j[k], size));
                    wk = hn::Add(wk, oneI);
                    wk = hn::IfThenElseZero(hn::Lt(wk, size), wk);
                }
            }
            VF a[blockLength], b[blockLength];
            if (! ReadBlock(lines, j, liveI, size, n, a, b))
                for (int k = 0; k < n; ++k)
                {
                    // The pair at j, j + 1; at the end of the line the second is sample 0.
                    const auto wraps = hn::Eq(j[k], hn::Sub(size, oneI));
                    hn::Store(hn::IfThenElseZero(liveI, hn::IfThenElse(wraps, hn::Sub(j[k], oneI), j[k])), di, index);
                    LoadPairs(d, lines, index, a[k], b[k]);
                    if (! hn::AllFalse(di, hn::And(wraps, liveI)))
                    {
                        const auto wrapsF = hn::RebindMask(d, wraps);
                        a[k] = hn::IfThenElse(wrapsF, b[k], a[k]);
                        alignas(32) float firsts[maxLanes];
                        for (int l = 0; l < lanes; ++l)
                            firsts[l] = lines[l][0];
                        b[k] = hn::IfThenElse(wrapsF, hn::Load(d, firsts), b[k]);
                    }
                }
            VF arg[blockLength];
            for (int k = 0; k < n; ++k)
            {
                const VF tapNow = hn::Add(a[k], hn::Mul(hn::Sub(b[k], a[k]), f[k]));
                const VF averaged = hn::Mul(hn::Set(d, 0.5f), hn::Add(tap, tapNow));
                tap = tapNow;

                const VF excitation = hn::Mul(hn::Set(d, exciter != nullptr ? exciter[at + k] : 0.0f), exciteLevel);
                arg[k] = hn::Mul(tenth, hn::Add(hn::Mul(hn::Set(d, 0.999f), averaged), hn::Mul(hn::Mul(tenth, excitation), ea[k])));
            }
            for (int k = 0; k < n; ++k)
                y[k] = hn::Mul(hn::Set(d, 10.0f), StringTanh(d, arg[k]));
            if (! WriteBlock(s.writeTo + o, w, liveI, size, n, y))
            {
                for (int k = 0; k < n; ++k)
                {
                    hn::Store(y[k], d, yOut);
                    hn::Store(hn::IfThenElseZero(liveI, w), di, wOut);
                    for (int l = 0; l < lanes; ++l)
                        s.writeTo[o + l][wOut[l]] = yOut[l];
                    w = hn::Add(w, oneI);
                    w = hn::IfThenElseZero(hn::Lt(w, size), w);
                }
            }
        }

        // The band-pass and the oscillator's read positions over the block, then the table
        // reads and the low-pass: the reads no longer wait behind the band-pass.
        VF fr[blockLength];
        alignas(32) int32_t where[blockLength][maxLanes];
        for (int k = 0; k < n; ++k)
        {
            VF yk = y[k];
            if (preFilterOn)
            {
                const VF t3 = hn::Sub(yk, preIc2);
                preT1 = hn::Add(hn::Mul(preA1, preIc1), hn::Mul(preA2, t3));
                preT2 = hn::Add(hn::Add(preIc2, hn::Mul(preA2, preIc1)), hn::Mul(preA3, t3));
                preIc1 = hn::Sub(hn::Mul(two, preT1), preIc1);
                preIc2 = hn::Sub(hn::Mul(two, preT2), preIc2);
                preX = yk;
                yk = hn::Mul(preK, preT1);
            }
            const VF m = hn::Mul(hn::Mul(hn::Mul(hn::Set(d, harmonicsLfo != nullptr ? harmonicsLfo[at + k] : 0.0f), eh[k]), depth), tenth);

            // Phase modulation of the oscillator by the string and the harmonics sine.
            VF pm = hn::Add(hn::Mul(hn::Mul(hn::Add(m, yk), velocity), tenth), phase);
            pm = hn::Sub(pm, hn::Floor(pm));
            const VF x = hn::IfThenElseZero(hn::And(hn::Ge(pm, zero), hn::Lt(pm, one)), hn::Mul(hn::Set(d, 2048.0f), pm));
            const VI whole = hn::Min(TruncateInRange(x), hn::Set(di, 2047)); // (x is in [0, 2048])
            fr[k] = hn::Sub(x, hn::ConvertTo(d, whole));
            hn::Store(hn::IfThenElseZero(liveI, hn::Add(whole, whole)), di, where[k]); // (pairs: two floats a sample)
            phase = hn::Add(phase, increment);
            phase = hn::Sub(phase, hn::Trunc(phase));
        }
        for (int k = 0; k < n; ++k)
        {
            // Both levels' samples at the read position and after it, in one load a lane.
            VF u0, v0, u1, v1;
            LoadQuads(d, pairs, where[k], u0, v0, u1, v1);
            VF o0 = hn::Add(u0, hn::Mul(hn::Sub(u1, u0), fr[k]));
            if (anyBlend)
            {
                const VF o1 = hn::Add(v0, hn::Mul(hn::Sub(v1, v0), fr[k]));
                o0 = hn::IfThenElse(hn::Gt(blend, zero), hn::Add(o0, hn::Mul(hn::Sub(o1, o0), blend)), o0);
            }
            const VF z = hn::Mul(hn::Mul(hn::Mul(hn::Mul(o0, polarity), ev[k]), volume), tenth);
            const VF t3 = hn::Sub(z, postIc2);
            postT1 = hn::Add(hn::Mul(postA1, postIc1), hn::Mul(postA2, t3));
            postT2 = hn::Add(hn::Add(postIc2, hn::Mul(postA2, postIc1)), hn::Mul(postA3, t3));
            postIc1 = hn::Sub(hn::Mul(two, postT1), postIc1);
            postIc2 = hn::Sub(hn::Mul(two, postT2), postIc2);
            postX = z;
            VF voiceOut = hn::Mul(postT2, hn::Set(d, 0.8f));
            if (anyFade)
                voiceOut = hn::Mul(voiceOut, fade[k]); // 1 where no fade runs, which changes nothing
            hn::StoreU(hn::IfThenElse(liveF, voiceOut, hn::Set(d, -0.0f)), d, rows[run + k] + o);
        }
        counter = hn::And(hn::Add(counter, hn::Set(di, n)), hn::Set(di, controlPeriod - 1));
        run += n;
    }

    hn::StoreU(excStage, di, s.exciter.stage + o);
    hn::StoreU(ampStage, di, s.amp.stage + o);
    hn::StoreU(harmStage, di, s.harmonics.stage + o);
    hn::StoreU(transStage, di, s.transient.stage + o);
    hn::StoreU(excLevel, d, s.exciter.level + o);
    hn::StoreU(ampLevel, d, s.amp.level + o);
    hn::StoreU(harmLevel, d, s.harmonics.level + o);
    hn::StoreU(transLevel, d, s.transient.level + o);
    hn::StoreU(left, di, s.delayLeft + o);
    hn::StoreU(pending, di, s.delayPending + o);
    hn::StoreU(w, di, s.write + o);
    hn::StoreU(counter, di, s.counter + o);
    hn::StoreU(fadeLeft, di, s.fadeLeft + o);
    hn::StoreU(tap, d, s.tap + o);
    hn::StoreU(phase, d, s.phase + o);
    hn::StoreU(preIc1, d, s.pre.ic1 + o);
    hn::StoreU(preIc2, d, s.pre.ic2 + o);
    hn::StoreU(preT1, d, s.pre.t1 + o);
    hn::StoreU(preT2, d, s.pre.t2 + o);
    hn::StoreU(preX, d, s.pre.x + o);
    hn::StoreU(postIc1, d, s.post.ic1 + o);
    hn::StoreU(postIc2, d, s.post.ic2 + o);
    hn::StoreU(postT1, d, s.post.t1 + o);
    hn::StoreU(postT2, d, s.post.t2 + o);
    hn::StoreU(postX, d, s.post.x + o);
    return run;
}

// out[0 .. 8) plus, for u = 0 .. summed - 1 in turn, column order[u] of rows[0 .. 8): the
// sums a sample at a time in the same order, eight samples side by side.
template <class D = DF>
HWY_INLINE void SumColumns(const float (*rows)[maxLanes], const int* order, int summed, float* out)
{
#if HWY_TARGET == HWY_SCALAR
    (void) rows, (void) order, (void) summed, (void) out;
#else
    if constexpr (hn::MaxLanes(D()) == 8)
    {
        const D d;
        hn::Vec<D> r[8], column[maxLanes];
        for (int m = 0; m < 8; ++m)
            r[m] = hn::LoadU(d, rows[m]);
        TransposeRows(d, r[0], r[1], r[2], r[3]);
        TransposeRows(d, r[4], r[5], r[6], r[7]);
        for (int l = 0; l < 4; ++l)
        {
            column[l] = hn::ConcatLowerLower(d, r[4 + l], r[l]);
            column[l + 4] = hn::ConcatUpperUpper(d, r[4 + l], r[l]);
        }
        hn::Vec<D> acc = hn::LoadU(d, out);
        for (int u = 0; u < summed; ++u)
            acc = hn::Add(acc, column[order[u]]);
        hn::StoreU(acc, d, out);
    }
    else
    {
        (void) rows, (void) order, (void) summed, (void) out;
    }
#endif
}

// One batch of up to maxLanes voices (slot l = voices[l]) over out[first .. first + count).
void RenderBatch(PluckVoice* voices, int batch, float* out, int first, int count, const PluckState& state)
{
    const DF d;
    const int lanes = (int) hn::Lanes(d);
    const bool preFilterOn = state.preFilterActive;

    Lanes s;
    int sumOrder[maxLanes], summed = 0;
    int ownLoop[maxLanes], owned = 0;
    for (int l = 0; l < batch; ++l)
    {
        PluckVoice& v = voices[l];
        if (! v.active)
            continue;
        sumOrder[summed++] = l;
        if (v.delayLine.size() < 8)
        {
            ownLoop[owned++] = l;
            continue;
        }
        PluckLanes::beginRender(v, state);
        loadLane(s, l, v);
    }
    if (summed == 0)
        return;
    for (int o = 0; o < batch; o += lanes)
        for (EnvelopeLanes* e : { &s.exciter, &s.amp, &s.harmonics, &s.transient })
            StepFor(*e, o, hn::LoadU(DI(), e->stage + o));

    float rows[chunkLength][maxLanes];
    for (int c0 = first; c0 < first + count; c0 += chunkLength)
    {
        const int c1 = std::min(first + count, c0 + chunkLength);
        for (int k = 0; k < c1 - c0; ++k)
            for (int l = 0; l < maxLanes; ++l)
                rows[k][l] = -0.0f;

        for (int o = 0; o < batch; o += lanes)
        {
            int i = c0;
            while (i < c1)
            {
                // Up to the end of the chunk, or of a note.
                bool anyLive = false;
                for (int l = o; l < o + lanes && l < batch; ++l)
                    anyLive = anyLive || s.live[l] != 0;
                if (! anyLive)
                    break;
                alignas(32) int32_t ended[maxLanes] {}, begins[maxLanes] {};
                const int run = RunLanes(s, o, i, c1 - i, rows + (i - c0), state, ended, begins);
                bool begun = false;
                for (int l = o; l < o + lanes && l < batch; ++l)
                {
                    if (s.live[l] == 0)
                        continue;
                    if (begins[l] != 0)
                    {
                        // The end of a fade-out, as the voice's own loop has it.
                        PluckVoice& v = *s.voice[l];
                        storeLane(s, l, preFilterOn);
                        const bool releaseAtOnce = v.pendingRelease;
                        v.begin(v.pendingNote, v.pendingVelocity, state, v.pendingGlideFrom);
                        if (releaseAtOnce)
                            v.release();
                        loadLane(s, l, v);
                        begun = true;
                    }
                    else if (ended[l] != 0)
                    {
                        s.live[l] = 0;
                        s.writeTo[l] = s.sink;
                        storeLane(s, l, preFilterOn);
                        s.voice[l]->active = false;
                    }
                }
                if (begun)
                    for (EnvelopeLanes* e : { &s.exciter, &s.amp, &s.harmonics, &s.transient })
                        StepFor(*e, o, hn::LoadU(DI(), e->stage + o));
                i += run;
            }
        }

        // Voices on their own loop, each into its column.
        if (owned > 0)
        {
            PluckState shifted = state;
            if (shifted.vibrato != nullptr)
                shifted.vibrato += c0;
            if (shifted.exciter != nullptr)
                shifted.exciter += c0;
            if (shifted.harmonicsLfo != nullptr)
                shifted.harmonicsLfo += c0;
            for (int u = 0; u < owned; ++u)
            {
                PluckVoice& v = voices[ownLoop[u]];
                if (! v.active)
                    continue;
                float column[chunkLength];
                std::fill(column, column + (c1 - c0), -0.0f);
                v.render(column, 0, c1 - c0, shifted);
                for (int k = 0; k < c1 - c0; ++k)
                    rows[k][ownLoop[u]] = column[k];
            }
        }

        // The voices' outputs added in voice order, as one voice after another would:
        // eight samples at a time, the rows turned into a column per voice.
        int k = 0;
        if constexpr (hn::MaxLanes(DF()) == 8)
            for (; k + 8 <= c1 - c0; k += 8)
                SumColumns(rows + k, sumOrder, summed, out + c0 + k);
        for (; k < c1 - c0; ++k)
        {
            float acc = out[c0 + k];
            for (int u = 0; u < summed; ++u)
                acc += rows[k][sumOrder[u]];
            out[c0 + k] = acc;
        }
    }

    for (int l = 0; l < batch; ++l)
        if (s.live[l] != 0)
            storeLane(s, l, preFilterOn);
}

void RenderVoicesInLanes(PluckVoice* voices, int count, float* out, int first, int n, const PluckState* state)
{
    for (int b = 0; b < count; b += maxLanes)
        RenderBatch(voices + b, std::min(maxLanes, count - b), out, first, n, *state);
}
} // namespace Vesk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vesk
{
HWY_EXPORT(RenderVoicesInLanes);

void renderPluckVoices(PluckVoice* voices, int count, float* out, int first, int n, const PluckState& state) noexcept
{
    bool any = false;
    for (int v = 0; v < count && ! any; ++v)
        any = voices[v].active;
    if (! any)
        return;
    if (n < 1)
    {
        for (int v = 0; v < count; ++v)
            if (voices[v].active)
                voices[v].render(out, first, n, state);
        return;
    }
    HWY_DYNAMIC_DISPATCH(RenderVoicesInLanes)(voices, count, out, first, n, &state);
}
} // namespace Vesk
#endif // HWY_ONCE
