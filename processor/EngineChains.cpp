#include "PluginProcessor.h"

#include "../dsp/FastMath.h"
#include "../dsp/FloatMath.h"
#include "../dsp/Silence.h"

#include <cmath>
#include <cstring>

#ifndef VESK_ENGINE_CHAINS_SHARED
#define VESK_ENGINE_CHAINS_SHARED
namespace Vesk::ChainsDetail
{
constexpr float ceiling = 0.99999994f; // 1 - 2^-24

inline float limit(float x) noexcept { return juce::jlimit(-ceiling, ceiling, Vesk::tanhFloat(x)); }
} // namespace Vesk::ChainsDetail
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "processor/EngineChains.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "../dsp/SimdMath-inl.h"

HWY_BEFORE_NAMESPACE();
namespace Vesk::HWY_NAMESPACE
{
// The output stage of both channels: trim, DC blocker and ChainsDetail::limit, the tanh a
// vector at a time (eight lanes: sixteen would work out both tanh branches more often;
// jlimit(lo, hi, v) is v < lo ? lo : (hi < v ? hi : v)). The blocker's serial steps for
// one vector of samples run while the tanh of the vector before is worked out (its stores
// are long done when that vector is loaded back).
void OutputStage(float* left, float* right, int n, float trim, float pole, DcBlocker& state)
{
    const hn::CappedTag<float, 8> d;
    const int lanes = (int) hn::Lanes(d);
    const auto lo = hn::Set(d, -ChainsDetail::ceiling), hi = hn::Set(d, ChainsDetail::ceiling);
    DcBlocker blocker = state; // a local: the stores into the signal cannot touch it
    const auto block = [&](int from, int to) HWY_ATTR {
        for (int i = from; i < to; ++i)
        {
            left[i] = blocker.process(0, left[i] * trim, pole);
            right[i] = blocker.process(1, right[i] * trim, pole);
        }
    };
    const auto limited = [&](float* x) HWY_ATTR {
        const auto v = TanhFloat(d, hn::LoadU(d, x));
        hn::StoreU(hn::IfThenElse(hn::Lt(v, lo), lo, hn::IfThenElse(hn::Lt(hi, v), hi, v)), d, x);
    };
    block(0, n < lanes ? n : lanes);
    int i = 0;
    for (; i + lanes <= n; i += lanes)
    {
        const int next = i + lanes;
        block(next, n - next < lanes ? n : next + lanes);
        limited(left + i);
        limited(right + i);
    }
    state = blocker;
    for (; i < n; ++i)
    {
        left[i] = ChainsDetail::limit(left[i]);
        right[i] = ChainsDetail::limit(right[i]);
    }
}

// The chains' mixing steps, written as plain loops: on the target they go a vector of its
// width at a time (the same operations per sample, so the same bits).
// Ensemble wet/dry into s3: 0.5 (a + b) e + s3 (1 - e).
void MixEnsemble(float* s3, const float* a, const float* b, int n, float e)
{
    for (int i = 0; i < n; ++i)
        s3[i] = 0.5f * (a[i] + b[i]) * e + s3[i] * (1.0f - e);
}

// Linear pan of the S3 bus into the output: left p, right 1 - p.
void PanInto(float* outL, float* outR, const float* busL, const float* busR, int n, float p)
{
    for (int i = 0; i < n; ++i)
    {
        outL[i] = busL[i] * p;
        outR[i] = busR[i] * (1.0f - p);
    }
}

// The Pluck bus: the dry signal plus the chorus's wet sides times mix, or (a, b null) the
// dry signal on both sides.
void PluckBus(float* busL, float* busR, const float* pluck, const float* a, const float* b, int n, float mix)
{
    if (a == nullptr)
    {
        for (int i = 0; i < n; ++i)
            busL[i] = busR[i] = pluck[i];
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        busL[i] = pluck[i] + a[i] * mix;
        busR[i] = pluck[i] + b[i] * mix;
    }
}

// The Pluck bus added to the output at level g, left p, right 1 - p.
void AddPluck(float* outL, float* outR, const float* busL, const float* busR, int n, float g, float p)
{
    for (int i = 0; i < n; ++i)
    {
        outL[i] += busL[i] * g * p;
        outR[i] += busR[i] * g * (1.0f - p);
    }
}

// guardSample over a block, in place, a vector at a time (the same selects).
void GuardSamples(float* x, int n)
{
    const hn::ScalableTag<float> d;
    const int lanes = (int) hn::Lanes(d);
    const auto lo = hn::Set(d, -50.0f), hi = hn::Set(d, 50.0f);
    int i = 0;
    for (; i + lanes <= n; i += lanes)
    {
        const auto v = hn::LoadU(d, x + i);
        const auto held = hn::IfThenElse(hn::Lt(v, lo), lo, hn::IfThenElse(hn::Gt(v, hi), hi, v));
        hn::StoreU(hn::IfThenElseZero(hn::IsFinite(v), held), d, x + i);
    }
    for (; i < n; ++i)
        x[i] = guardSample(x[i]);
}

// The S3 tone filters (Svf::process of the low-pass, its low output into the high-pass)
// over a block, the high-pass's high output into both bus channels; with a pluck blocker,
// the Pluck engine's input blocker in the same loop (its chain overlaps theirs) on input
// already through guardSample. The same
// operations as Svf::process but for 2 t - ic, which is one fused multiply-subtract where
// the target has it: 2 t is exact (no filter state comes near overflow), so its one rounding
// is the rounding of the subtraction alone, the same bits, and each filter's chain of
// dependent steps from sample to sample is two cycles shorter.
template <bool withPluck>
HWY_INLINE void ToneRun(const float* in, float* busL, float* busR, int n, float gain, Svf& lowpass, Svf& highpass,
                        float* pluck, DcBlocker& blocker, float inputR)
{
    const hn::CappedTag<float, 1> d;
    using V = hn::Vec<decltype(d)>;
    const V two = hn::Set(d, 2.0f), g = hn::Set(d, gain);
    const V a1l = hn::Set(d, lowpass.a1), a2l = hn::Set(d, lowpass.a2), a3l = hn::Set(d, lowpass.a3);
    const V a1h = hn::Set(d, highpass.a1), a2h = hn::Set(d, highpass.a2), a3h = hn::Set(d, highpass.a3);
    V c1l = hn::Set(d, lowpass.ic1eq), c2l = hn::Set(d, lowpass.ic2eq);
    V c1h = hn::Set(d, highpass.ic1eq), c2h = hn::Set(d, highpass.ic2eq);
    V xl = hn::Zero(d), t1l = xl, t2l = xl, t1h = xl, t2h = xl;
    const V kh = hn::Set(d, highpass.k);
    DcBlocker b = blocker; // a local: the stores into the signal cannot touch it
    for (int i = 0; i < n; ++i)
    {
        xl = hn::Mul(hn::LoadU(d, in + i), g);
        const V t3l = hn::Sub(xl, c2l);
        t1l = hn::Add(hn::Mul(a1l, c1l), hn::Mul(a2l, t3l));
        t2l = hn::Add(hn::Add(c2l, hn::Mul(a2l, c1l)), hn::Mul(a3l, t3l));
        c1l = hn::MulSub(two, t1l, c1l);
        c2l = hn::MulSub(two, t2l, c2l);

        const V t3h = hn::Sub(t2l, c2h);
        t1h = hn::Add(hn::Mul(a1h, c1h), hn::Mul(a2h, t3h));
        t2h = hn::Add(hn::Add(c2h, hn::Mul(a2h, c1h)), hn::Mul(a3h, t3h));
        c1h = hn::MulSub(two, t1h, c1h);
        c2h = hn::MulSub(two, t2h, c2h);
        const V high = hn::Sub(hn::Sub(t2l, hn::Mul(kh, t1h)), t2h);
        hn::StoreU(high, d, busL + i);
        hn::StoreU(high, d, busR + i);
        if constexpr (withPluck)
            pluck[i] = b.process(1, pluck[i], inputR);
    }
    blocker = b;
    // The states and the last step's outputs, as Svf::process leaves them.
    const auto store = [](Svf& f, V c1, V c2, V x, V t1, V t2) HWY_ATTR {
        f.ic1eq = hn::GetLane(c1);
        f.ic2eq = hn::GetLane(c2);
        f.low = hn::GetLane(t2);
        f.band = hn::GetLane(t1);
        f.high = hn::GetLane(hn::Sub(hn::Sub(x, hn::Mul(hn::Set(decltype(d)(), f.k), t1)), t2));
    };
    store(lowpass, c1l, c2l, xl, t1l, t2l);
    store(highpass, c1h, c2h, t2l, t1h, t2h);
}

void ToneFilters(const float* in, float* busL, float* busR, int n, float gain, Svf& lowpass, Svf& highpass,
                 float* pluck, DcBlocker& blocker, float inputR)
{
    if (pluck != nullptr)
        ToneRun<true>(in, busL, busR, n, gain, lowpass, highpass, pluck, blocker, inputR);
    else
        ToneRun<false>(in, busL, busR, n, gain, lowpass, highpass, pluck, blocker, inputR);
}
} // namespace Vesk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vesk
{
HWY_EXPORT(OutputStage);
HWY_EXPORT(ToneFilters);
HWY_EXPORT(GuardSamples);
HWY_EXPORT(MixEnsemble);
HWY_EXPORT(PanInto);
HWY_EXPORT(PluckBus);
HWY_EXPORT(AddPluck);
} // namespace Vesk

namespace
{
using Vesk::ChainsDetail::limit;

// Tone-filter coefficients for a cutoff f in Hz: floor 10 Hz, ceiling 0.45 sr, so tan()
// stays finite at any sample rate. Damping sqrt(2) gives a Butterworth-like corner.
void setToneCutoff(Vesk::Svf& filter, float f, float sr) noexcept
{
    constexpr float pi = 3.14159265358979f;
    const float w = f < 10.0f ? 10.0f * pi : pi * std::fmin(0.45f * sr, f);
    filter.setGain(std::tan(w / sr), 1.4144271612167358f);
}

// Reverb settings from an amount m in 0..1: the wet level rises to 0.5 while the dry level
// falls to 0.4.
Vesk::StereoReverb::Parameters reverbParameters(float size, float damp, float width, float m) noexcept
{
    Vesk::StereoReverb::Parameters p;
    p.roomSize = 0.1f * size;
    p.damping = 0.1f * damp;
    p.wetLevel = 0.5f * m;
    p.dryLevel = 1.0f - 0.6f * m;
    p.width = 0.1f * width;
    p.freezeMode = 0.0f;
    return p;
}

float pitchToHz(float x) noexcept { return 440.0f * std::exp2(x - 5.0f); }


bool sameSettings(const Vesk::StereoReverb::Parameters& a, const Vesk::StereoReverb::Parameters& b) noexcept
{
    return a.roomSize == b.roomSize && a.damping == b.damping && a.wetLevel == b.wetLevel
           && a.dryLevel == b.dryLevel && a.width == b.width && a.freezeMode == b.freezeMode;
}

// Every state value of the filters / blockers exactly +0.
bool atRest(const Vesk::Svf& f) noexcept
{
    const float state[5] = { f.ic1eq, f.ic2eq, f.low, f.band, f.high };
    return Vesk::allPositiveZero(state, 5);
}

bool atRest(const Vesk::DcBlocker& b) noexcept
{
    const float state[4] = { b.x1[0], b.x1[1], b.y1[0], b.y1[1] };
    return Vesk::allPositiveZero(state, 4);
}

// Every value == 0 (either zero; under the block's denormals-are-zero, a denormal too):
// the comparisons without an early exit, so that they go a vector at a time.
bool silent(const float* x, int n) noexcept
{
    int loud = 0;
    for (int i = 0; i < n; ++i)
        loud |= x[i] != 0.0f;
    return loud == 0;
}

// The reverb over a stereo block. A reverb fed nothing but exact zeros since its reset
// holds only zeros in every comb and all-pass, so a silent block comes out as silence
// whatever its gains are (zero input times any finite gain, summed, is +0): such a block is
// set to zeros without running the reverb. Only the reverb's gain ramps would miss the
// skipped samples, so after every settings change it keeps running for settleSamples (a
// quarter second, far beyond any ramp a reverb gives its gains) before it may be skipped.
void runReverb(Vesk::StereoReverb& reverb, VeskProcessor::ReverbWatch& watch, int settleSamples, bool skip,
               const Vesk::StereoReverb::Parameters& p, float* left, float* right, int n) noexcept
{
    if (! (watch.seen && sameSettings(watch.last, p)))
        watch.settled = 0;
    watch.seen = true;
    watch.last = p;
    reverb.setParameters(p);

    // Only a reverb that has had nothing but silence asks whether this block is silent too.
    const bool quiet = watch.empty && silent(left, n) && silent(right, n);
    if (skip && quiet && watch.settled >= settleSamples)
    {
        for (int i = 0; i < n; ++i)
            left[i] = right[i] = 0.0f;
    }
    else
    {
        reverb.processStereo(left, right, n);
    }
    watch.empty = watch.empty && quiet;
    watch.settled = watch.settled < (1 << 30) ? watch.settled + n : watch.settled;
}
} // namespace

void VeskProcessor::prepareEffects(double sampleRate)
{
    effectsRate = sampleRate;
    phaser.prepare(sampleRate);
    ensemble.prepare(sampleRate);
    echo.prepare(sampleRate);
    chorus.prepare(sampleRate);
    s3Lowpass.clearState();
    s3Highpass.clearState();
    s3Reverb.prepare(sampleRate);
    s3Reverb.reset();
    pluckReverb.prepare(sampleRate);
    pluckReverb.reset();
    toneInputs = {};
    ensembleInputs = {};
    s3ReverbWatch = {};
    pluckReverbWatch = {};
    reverbSettleSamples = (int) std::floor(0.25 * sampleRate);
    outBlocker.reset();
    engineBlocker.reset();
}

void VeskProcessor::runChains(juce::AudioBuffer<float>& output, int n)
{
    using namespace Vesk;

    if (n <= 0 || output.getNumChannels() < 2)
        return;

    // A host that calls prepareToPlay without setting the processor's rate leaves it at 0:
    // every coefficient below would then be infinite, so the chains use the prepared rate.
    const double hostRate = getSampleRate();
    const float sr = (float) (hostRate > 0.0 ? hostRate : effectsRate);
    float* s3 = s3Mix.getWritePointer(0);
    float* pluck = pluckMix.getWritePointer(0);
    float* scratchA = fxScratch.getWritePointer(0);
    float* scratchB = fxScratch.getWritePointer(1);
    float* busL = fxScratch.getWritePointer(2);
    float* busR = fxScratch.getWritePointer(3);
    float* outL = output.getWritePointer(0);
    float* outR = output.getWritePointer(1);

    // 1. Engine input guard and DC blocker (high-pass near 5 Hz: 31.4159 = 2 pi 5).
    const float inputR = 1.0f - 31.41592788696289f / sr;
    //    The two blockers run side by side: their chains of dependent steps overlap.
    //    (Their state runs in a local copy: the stores into the signal cannot touch it.)
    //    An input of +0 into a blocker channel at +0 gives +0 and leaves it at +0: nothing
    //    to run, each channel on its own (one engine silent, the other playing, is the
    //    usual case; the silent one's phaser may then skip its block too).
    //    With chainsWide each blocker runs instead in the loop of the next serial stage of
    //    its engine (the phaser, the tone filters), where the chains overlap the same way,
    //    on input that has been through the guard a vector at a time (GuardSamples).
    const auto channelAtRest = [this](int c) noexcept {
        const float held[2] = { engineBlocker.x1[(size_t) c], engineBlocker.y1[(size_t) c] };
        return allPositiveZero(held, 2);
    };
    bool s3Blocker = ! (skipSilentEffects && channelAtRest(0) && allPositiveZero(s3, n)); // still to run
    bool pluckBlocker = ! (skipSilentEffects && channelAtRest(1) && allPositiveZero(pluck, n));
    const auto runBlocker = [this, inputR, n](int c, float* x) noexcept {
        HWY_DYNAMIC_DISPATCH(Vesk::GuardSamples)(x, n);
        DcBlocker blocker = engineBlocker;
        for (int i = 0; i < n; ++i)
            x[i] = blocker.process(c, x[i], inputR);
        engineBlocker = blocker;
    };
    if (! chainsWide && (s3Blocker || pluckBlocker))
    {
        DcBlocker blocker = engineBlocker;
        for (int i = 0; i < n; ++i)
        {
            s3[i] = blocker.process(0, guardSample(s3[i]), inputR);
            pluck[i] = blocker.process(1, guardSample(pluck[i]), inputR);
        }
        engineBlocker = blocker;
        s3Blocker = pluckBlocker = false;
    }

    // 2. Phaser in place, then both ensemble lattices and their wet/dry mix (into s3).
    if (ensemble.ready())
    {
        phaser.skipSilence = skipSilentEffects;
        if (s3Blocker)
        {
            // The skip of silence is left out: the phaser's steps on +0 give +0 and keep its
            // state at +0 (its coefficients are worked out again before they are used).
            // The guard goes first, a vector at a time.
            DcBlocker blocker = engineBlocker; // a local: the stores into s3 cannot touch it
            HWY_DYNAMIC_DISPATCH(Vesk::GuardSamples)(s3, n);
            phaser.processFrom(s3, n, param(Role::Osc1PhaseRate), param(Role::Osc1PhaseModAmt),
                               param(Role::Osc1PhaseWidth), param(Role::Osc1PhaseAmt),
                               [&blocker, inputR](float x) noexcept { return blocker.process(0, x, inputR); });
            engineBlocker = blocker;
            s3Blocker = false;
        }
        else
            phaser.process(s3, n, param(Role::Osc1PhaseRate), param(Role::Osc1PhaseModAmt),
                           param(Role::Osc1PhaseWidth), param(Role::Osc1PhaseAmt));

        const std::array<float, 2> rates { param(Role::Osc1EnsembleRate1), param(Role::Osc1EnsembleRate2) };
        if (! ensembleInputs.unchanged(rates))
            ensembleRates = { std::exp2(rates[0]), std::exp2(rates[1]) };
        const float r1 = ensembleRates[0], r2 = ensembleRates[1];
        const float e = 0.1f * param(Role::Osc1EnsembleAmt);
        ensemble.skipSilence = skipSilentEffects;
        ensemble.process(s3, scratchA, scratchB, n, r1, r2);
        if (chainsWide)
            HWY_DYNAMIC_DISPATCH(Vesk::MixEnsemble)(s3, scratchA, scratchB, n, e);
        else
            for (int i = 0; i < n; ++i)
                s3[i] = 0.5f * (scratchA[i] + scratchB[i]) * e + s3[i] * (1.0f - e);
    }

    if (s3Blocker)
        runBlocker(0, s3);

    // 3. Level, then low-pass and high-pass tone filters; the low-pass never sits below
    //    the high-pass. The signal is mono up to here.
    {
        const float gain = 2.0f * param(Role::Osc1Volume);
        const float hip = param(Role::Osc1Hipass);
        const float low = param(Role::Osc1Lowpass);
        if (! toneInputs.unchanged({ hip, low, sr }))
        {
            setToneCutoff(s3Lowpass, pitchToHz(std::fmax(hip, low)), sr);
            setToneCutoff(s3Highpass, pitchToHz(hip), sr);
        }
        // +0 into filters at +0 (the gain is not negative) gives +0 and leaves them at +0.
        if (skipSilentEffects && gain >= 0.0f && atRest(s3Lowpass) && atRest(s3Highpass) && allPositiveZero(s3, n))
        {
            std::fill(busL, busL + n, 0.0f);
            std::fill(busR, busR + n, 0.0f);
        }
        else if (chainsWide)
        {
            Svf lowpass = s3Lowpass, highpass = s3Highpass; // locals: the bus stores cannot touch them
            if (pluckBlocker)
                HWY_DYNAMIC_DISPATCH(Vesk::GuardSamples)(pluck, n);
            HWY_DYNAMIC_DISPATCH(Vesk::ToneFilters)
            (s3, busL, busR, n, gain, lowpass, highpass, pluckBlocker ? pluck : nullptr, engineBlocker, inputR);
            s3Lowpass = lowpass;
            s3Highpass = highpass;
            pluckBlocker = false;
        }
        else
        {
            Svf lowpass = s3Lowpass, highpass = s3Highpass; // locals: the bus stores cannot touch them
            for (int i = 0; i < n; ++i)
            {
                lowpass.process(s3[i] * gain);
                highpass.process(lowpass.low);
                busL[i] = busR[i] = highpass.high;
            }
            s3Lowpass = lowpass;
            s3Highpass = highpass;
        }
    }
    if (pluckBlocker)
        runBlocker(1, pluck);

    // 4. Echo, 5. reverb.
    echo.skipSilence = skipSilentEffects;
    echo.process(busL, busR, n, param(Role::Osc1EchoDelay), param(Role::Osc1EchoRepeat), param(Role::Osc1EchoAmt));

    const float m1 = juce::jlimit(0.0f, 1.0f, 0.1f * (param(Role::Osc1RvbAmt) + 5.0f));
    runReverb(s3Reverb, s3ReverbWatch, reverbSettleSamples, skipSilentEffects,
              reverbParameters(param(Role::Osc1RvbSize), param(Role::Osc1Rvb_Damp), param(Role::Osc1RvbWidth), m1),
              busL, busR, n);

    // 6. Linear pan, assigned to the output: 10 fully left, 0 fully right.
    const float p1 = 0.1f * param(Role::Osc1Pan);
    if (chainsWide)
        HWY_DYNAMIC_DISPATCH(Vesk::PanInto)(outL, outR, busL, busR, n, p1);
    else
        for (int i = 0; i < n; ++i)
        {
            outL[i] = busL[i] * p1;
            outR[i] = busR[i] * (1.0f - p1);
        }

    // 7, 8. Pluck chorus (dry always at full level) or plain mono to stereo.
    if (param(Role::Osc2ChorusOn) >= 5.0f)
    {
        chorus.skipSilence = skipSilentEffects;
        chorus.process(pluck, scratchA, scratchB, n, sr, param(Role::Osc2ChorusRate_1), param(Role::Osc2ChorusRate_2),
                       param(Role::Osc2ChorusDepth), param(Role::Osc2ChorusIntens));
        const float mix = 0.1f * param(Role::Osc2ChorusDry_Wet);
        if (chainsWide)
            HWY_DYNAMIC_DISPATCH(Vesk::PluckBus)(busL, busR, pluck, scratchA, scratchB, n, mix);
        else
            for (int i = 0; i < n; ++i)
            {
                busL[i] = pluck[i] + scratchA[i] * mix;
                busR[i] = pluck[i] + scratchB[i] * mix;
            }
    }
    else if (chainsWide)
        HWY_DYNAMIC_DISPATCH(Vesk::PluckBus)(busL, busR, pluck, nullptr, nullptr, n, 0.0f);
    else
    {
        for (int i = 0; i < n; ++i)
            busL[i] = busR[i] = pluck[i];
    }

    // 9. Pluck reverb.
    const float m2 = juce::jlimit(0.0f, 1.0f, 0.1f * (param(Role::Osc2Rvb_Mix) + 5.0f));
    runReverb(pluckReverb, pluckReverbWatch, reverbSettleSamples, skipSilentEffects,
              reverbParameters(param(Role::Osc2Rvb_Size), param(Role::Osc2Rvb_Damp), param(Role::Osc2Rvb_Width), m2),
              busL, busR, n);

    // 10. Pluck level and pan, added to the output.
    const float g2 = 0.1f * 0.2f * param(Role::Osc2Vol);
    const float p2 = 0.1f * param(Role::Osc2Pan);
    if (chainsWide)
        HWY_DYNAMIC_DISPATCH(Vesk::AddPluck)(outL, outR, busL, busR, n, g2, p2);
    else
        for (int i = 0; i < n; ++i)
        {
            outL[i] += busL[i] * g2 * p2;
            outR[i] += busR[i] * g2 * (1.0f - p2);
        }

    // 11. Output stage: half the program trim, a fixed DC blocker (corner near 3.8 Hz at
    //     48k) and tanh. Single-precision tanh rounds to exactly 1 beyond about 9, so the
    //     result is held to the largest float below 1: every sample stays inside (-1, 1).
    const float t = 0.5f * currentTrim.load(std::memory_order_relaxed);
    constexpr float outputR = 0.9994999766349792f;
    //     Output of +0 into blockers at +0 (the trim is positive) stays +0 through all of it.
    if (skipSilentEffects && t >= 0.0f && atRest(outBlocker) && allPositiveZero(outL, n) && allPositiveZero(outR, n))
        return;
    if (chainsWide)
    {
        HWY_DYNAMIC_DISPATCH(Vesk::OutputStage)(outL, outR, n, t, outputR, outBlocker);
        return;
    }
    {
        DcBlocker blocker = outBlocker;
        for (int i = 0; i < n; ++i)
        {
            outL[i] = blocker.process(0, outL[i] * t, outputR);
            outR[i] = blocker.process(1, outR[i] * t, outputR);
        }
        outBlocker = blocker;
    }
    for (float* out : { outL, outR })
        for (int i = 0; i < n; ++i)
            out[i] = limit(out[i]);
}
#endif // HWY_ONCE
