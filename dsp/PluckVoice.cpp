#include "PluckVoice.h"

#include "DelayRead.h"
#include "PluckSoftClip.h"
#include "PluckTuning.h"
#include "WaveBank.h"

#include <algorithm>
#include <cmath>

#ifndef VESK_PLUCK_PATHS_DEFINED
#define VESK_PLUCK_PATHS_DEFINED
namespace Vesk
{
// The staged loop with a given soft clip, for the builds below.
struct PluckPaths
{
    template <class Ops>
    __attribute__((always_inline)) static inline void staged(PluckVoice& v, float* out, int first, int count, const PluckState& state) noexcept
    {
        v.renderStaged<Ops>(out, first, count, state);
    }
};
} // namespace Vesk
#endif

// The staged loop is built once per Highway target (this file goes through foreach_target):
// inlined into each target's function it is compiled for that target's instructions, with
// the soft clip as many values at a time as the target's vectors hold.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/PluckVoice.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "PluckSoftClip-inl.h"

HWY_BEFORE_NAMESPACE();
namespace Vesk::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

struct WideOps
{
    // softClipTimesTen a vector at a time: in and out hold a whole control period.
    static HWY_NOINLINE void tanhTimesTen(const float* in, float* out, int n) noexcept
    {
        const hn::CappedTag<float, 8> d;
        const int lanes = (int) hn::Lanes(d);
        for (int k = 0; k < n; k += lanes)
            hn::StoreU(hn::Mul(hn::Set(d, 10.0f), StringTanh(d, hn::LoadU(d, in + k))), d, out + k);
    }
};

void SoftClipWide(const float* in, float* out, int n)
{
    for (int k = 0; k < n; k += 16)
        WideOps::tanhTimesTen(in + k, out + k, 16);
}

void RenderStagedWide(PluckVoice& v, float* out, int first, int count, const PluckState& state)
{
    PluckPaths::staged<WideOps>(v, out, first, count, state);
}
} // namespace Vesk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vesk
{
HWY_EXPORT(RenderStagedWide);
HWY_EXPORT(SoftClipWide);

void softClipTimesTenWide(const float* in, float* out, int n) noexcept
{
    HWY_DYNAMIC_DISPATCH(SoftClipWide)(in, out, n);
}

namespace
{
constexpr float pi = 3.14159265358979323846f;

// Time control x: max(x, 0)^3 / 200 + 0.002 seconds.
inline float controlTime(float x) noexcept
{
    const float p = std::max(x, 0.0f);
    return p * p * p / 200.0f + 0.002f;
}

// Per-sample attack increment reaching 1 after `seconds` (at least one sample).
inline float attackStepFor(float seconds, float sr) noexcept
{
    const float samples = sr * seconds;
    return samples > 1.0f ? 1.0f / samples : 1.0f;
}

// exp(x), kept with its argument: notes mostly begin with the rates of the note before.
inline float expKept(float x, PluckVoice::Kept& kept) noexcept
{
    if (! (kept.in == x))
    {
        kept.in = x;
        kept.out = std::exp(x);
    }
    return kept.out;
}

// Per-sample factor of an exponential with time constant `seconds` (at least 0.5 ms).
inline float coefFor(float seconds, float sr, PluckVoice::Kept& kept) noexcept
{
    return expKept(-1.0f / (std::max(0.0005f, seconds) * sr), kept);
}

// A shared modulation buffer at index i; a state whose buffers are not hung in yet reads
// silence instead of crashing.
inline float read(const float* buffer, int i) noexcept
{
    return buffer != nullptr ? buffer[i] : 0.0f;
}

inline float hz(float pitch) noexcept { return 440.0f * std::exp2(pitch - 5.0f); }

// Key-track curves over 0..10: 0 linear, 1 square law, 2 inverted square law.
inline float trackShape(float x, int shape) noexcept
{
    if (shape == 1)
        return 0.1f * x * x;
    if (shape == 2)
        return 10.0f - 0.1f * (10.0f - x) * (10.0f - x);
    return x;
}

// Prewarped filter gain for a cutoff fc: held at 10 Hz below and 0.45 sr above.
inline float filterGain(float fc, float sr) noexcept
{
    return pluckTuning::tanOfSmallAngle(pluckTuning::angleFor(fc, sr));
}

// Damping from a 0..9 resonance control: Q from 0.5 up to about 33.
inline float dampingFor(float resonance) noexcept
{
    return 1.0f / (resonance * resonance * 0.4f + 0.5f);
}

// Wave-bank table played for a Pluck wave type: Sine, Saw (also Ramp, inverted), Triangle.
inline int tableFor(int waveType) noexcept
{
    if (waveType <= 0)
        return 0;
    return waveType <= 2 ? 1 : 6;
}
} // namespace

void PluckVoice::prepare(double sampleRate)
{
    delayLine.assign((size_t) delayLineSize(sampleRate), 0.0f);
    writeIndex = 0;
    staleLine = false;
    active = false;
    fadeLeft = 0;
    ampEnv.stage = Envelope::idle;
    ampEnv.level = 0.0f;
}

void PluckVoice::begin(int newNote, float newVelocity, const PluckState& state, float glideFrom) noexcept
{
    const float sr = (float) state.sampleRate;

    note = newNote;
    targetPitch = (float) (newNote % 128 - 69) / 12.0f + 5.0f;
    pitch = (glideFrom > -50.0f && state.portamento > 0.0f) ? glideFrom : targetPitch;

    active = gate = true;
    controlCounter = 0;
    fadeLeft = 0;

    const float v10 = 10.0f * newVelocity;
    exciteLevel = state.harshTone + (state.velocityToTone * v10) * 0.1f;
    volume = state.velocityToVolume + ((10.0f - state.velocityToVolume) * v10) * 0.1f;
    velocity = v10 * 0.1f;

    // Exciter: swell-controlled attack, then a fast fall (time constant about 9.6 ms).
    exciterEnv.attackStep = attackStepFor(controlTime(state.noteSwell), sr);
    exciterEnv.decayCoef = expKept(-1.0f / (0.009645f * sr), beginKept[0]);
    const float fastRelease = expKept(-1.0f / (0.005f * sr), beginKept[1]);
    exciterEnv.releaseCoef = fastRelease;
    exciterEnv.sustainLevel = 0.0f;

    ampEnv.attackStep = attackStepFor(controlTime(state.attack), sr);
    ampEnv.decayCoef = coefFor(0.4f * controlTime(state.decay) + 0.03f, sr, beginKept[2]);
    ampEnv.releaseCoef = coefFor(0.4f * controlTime(state.release) + 0.01f, sr, beginKept[3]);
    ampEnv.sustainLevel = std::clamp(0.1f * state.sustain, 0.0f, 1.0f);

    // Harmonics: 2 ms rise, decay shortened by the harmonics length.
    harmonicsEnv.attackStep = attackStepFor(0.002f, sr);
    harmonicsEnv.decayCoef = coefFor(0.4f * controlTime(state.decay / std::max(state.harmonicsLength, 1.0f)) + 0.01f, sr, beginKept[4]);
    harmonicsEnv.releaseCoef = fastRelease;
    harmonicsEnv.sustainLevel = 0.0f;

    transientEnv.attackStep = 1.0f / std::max(1.0f, sr * controlTime(state.transientsAttack));
    transientEnv.decayCoef = coefFor(0.4f * controlTime(state.transientsDecay) + 0.01f, sr, beginKept[5]);
    transientEnv.releaseCoef = fastRelease;
    transientEnv.sustainLevel = 0.0f;

    exciterEnv.level = ampEnv.level = harmonicsEnv.level = transientEnv.level = 0.0f;
    harmonicsEnv.stage = transientEnv.stage = Envelope::attack;
    envDelayLeft = state.envelopeDelaySamples;
    envDelayPending = envDelayLeft > 0;
    exciterEnv.stage = ampEnv.stage = envDelayPending ? Envelope::idle : Envelope::attack;

    vibratoDelayLeft = (int32_t) (state.vibratoDelay * 0.1f * sr);

    preFilter.clearState();
    postFilter.clearState();
    writeIndex = 0;
    lastWriteIndex = 0;
    zeroFrom = (int32_t) delayLine.size();
    staleLine = true; // zeroAhead clears what the first reads reach, at the control update
    lastTap = 0.0f;
}

void PluckVoice::zeroAhead() noexcept
{
    // Until the writes have gone once round the line, a read further back than the note's
    // age lands on an old sample: at index size + w - distance, at or above w. Every read
    // of the coming period lies at most floor(delayLength) + 1 behind the present w.
    const int32_t size = (int32_t) delayLine.size();
    const int32_t w = writeIndex;
    if (w >= zeroFrom || w < lastWriteIndex)
    {
        staleLine = false; // every index is now written by this note or zeroed
        return;
    }
    lastWriteIndex = w;
    const int32_t farthest = std::max(w, size + w - (int32_t) delayLength - 2);
    if (farthest < zeroFrom)
    {
        std::fill(delayLine.begin() + farthest, delayLine.begin() + zeroFrom, 0.0f);
        zeroFrom = farthest;
    }
}

void PluckVoice::release() noexcept
{
    gate = false;
    if (fadeLeft > 0)
    {
        pendingRelease = true;
        return;
    }
    envDelayPending = false;
    ampEnv.noteOff();
    harmonicsEnv.noteOff();
    transientEnv.noteOff();
}

void PluckVoice::controlUpdate(int i, const PluckState& state, bool setsPreFilter) noexcept
{
    const float sr = (float) state.sampleRate;

    // The library calls below are pure: each result is kept with its inputs and worked
    // out again only when they change (NaN inputs never match, so they are recomputed).
    if (state.portamento > 0.0f)
    {
        if (! glideMemo.holds(state.portamento, sr))
        {
            const float t = std::max(0.001f, 0.01f * state.portamento * state.portamento);
            glideMemo.keep(state.portamento, sr, std::exp(-16.0f / (t * sr)));
        }
        pitch = targetPitch + glideMemo.out * (pitch - targetPitch);
    }
    else
    {
        pitch = targetPitch;
    }

    // The vibrato comes in at full depth once its delay has run out.
    float vibrato = read(state.vibrato, i);
    if (vibratoDelayLeft > 0)
    {
        if (vibratoDelayLeft > 16)
            vibrato = 0.0f;
        vibratoDelayLeft -= 16;
    }

    const float p = pitch + state.pitchBend;
    const float played = vibrato + p + state.noteDetune;

    // String: the loop delay (line plus half a sample of averaging) is one period.
    const float stringPitch = played + transientEnv.level * 10.0f * state.transientsAmount * 0.1f;
    if (! stringMemo.holds(stringPitch, sr))
        stringMemo.keep(stringPitch, sr, sr / hz(stringPitch) - 0.5f);
    const float length = stringMemo.out;
    delayLength = length < 2.0f ? 2.0f : std::min(length, (float) delayLine.size() - 4.0f);
    if (staleLine)
        zeroAhead();

    // The band-pass is set only while it runs; otherwise its inputs wait for it.
    preFilterPitch = state.preFilterCutoff + ampEnv.level * volume * state.preFilterEnvAmount * 0.1f;
    preFilterRate = sr;
    preFilterResonance = state.preFilterResonance;
    preFilterStale = true;
    if (state.preFilterActive && setsPreFilter)
        setPreFilter();

    const float oscPitch = played + state.basePitch;
    if (! oscMemo.holds(oscPitch, sr))
    {
        const float fo = hz(oscPitch);
        const auto band = WaveBank::selectLevel(fo, sr);
        oscMemo.keep(oscPitch, sr, fo / sr);
        oscLevel = band.level;
        oscNextLevel = band.next;
        oscBlend = band.blend;
    }
    oscIncrement = oscMemo.out;
    const int t = tableFor(state.waveType);
    if (! (t == tablesOf && oscLevel == tablesLevel))
    {
        const auto& bank = WaveBank::get();
        table = bank.level(t, oscLevel);
        nextTable = bank.level(t, oscNextLevel);
        tablePairs = bank.levelPair(t, oscLevel); // (oscNextLevel is nextLevel(oscLevel))
        tablesOf = t;
        tablesLevel = oscLevel;
    }
    blend = oscBlend;

    // Key tracking of the harmonics depth and the low-pass, worked out again only when the
    // pitch or a control it reads has changed.
    KeyTrack& kt = keyTrack;
    if (! (kt.p == p && kt.sr == sr && kt.inverted == state.harmonicsKeyTrackInverted
           && kt.harmonicsShape == state.harmonicsKeyTrackShape && kt.follow == state.harmonicsKeyFollow
           && kt.amount == state.harmonicsAmount && kt.cutoff == state.postFilterCutoff
           && kt.filterShape == state.postFilterTrackShape && kt.resonance == state.postFilterResonance))
    {
        kt.p = p;
        kt.sr = sr;
        kt.inverted = state.harmonicsKeyTrackInverted;
        kt.harmonicsShape = state.harmonicsKeyTrackShape;
        kt.follow = state.harmonicsKeyFollow;
        kt.amount = state.harmonicsAmount;
        kt.cutoff = state.postFilterCutoff;
        kt.filterShape = state.postFilterTrackShape;
        kt.resonance = state.postFilterResonance;

        float x = std::clamp(state.harmonicsKeyTrackInverted ? p : 10.0f - p, 0.0f, 10.0f);
        x = trackShape(x, state.harmonicsKeyTrackShape);
        kt.depth = x * state.harmonicsKeyFollow * 0.1f + std::clamp(state.harmonicsAmount - state.harmonicsKeyFollow, 0.0f, 6.0f);

        float track = std::clamp(p * (10.0f - state.postFilterCutoff) * 0.1f + state.postFilterCutoff, 0.0f, 10.0f);
        track = trackShape(track, state.postFilterTrackShape);
        if (! postFilterMemo.holds(track, sr))
            postFilterMemo.keep(track, sr, filterGain(hz(track), sr));
        kt.gain = postFilterMemo.out;
        kt.damping = dampingFor(state.postFilterResonance);
    }
    harmonicsDepth = kt.depth;
    if (! (postFilter.g == kt.gain && postFilter.k == kt.damping))
        postFilter.setGain(kt.gain, kt.damping);
}

void PluckVoice::setPreFilter() noexcept
{
    if (! preFilterMemo.holds(preFilterPitch, preFilterRate))
        preFilterMemo.keep(preFilterPitch, preFilterRate, pluckTuning::preFilterGain(preFilterPitch, preFilterRate));
    setPreFilterGain(preFilterMemo.out);
}

void PluckVoice::setPreFilterGain(float g) noexcept
{
    preFilterStale = false;
    const float damping = dampingFor(preFilterResonance);
    if (! (preFilter.g == g && preFilter.k == damping))
        preFilter.setGain(g, damping);
}

bool PluckVoice::renderSample(float* out, int i, const PluckState& state) noexcept
{
    const int size = (int) delayLine.size();
    const float polarity = state.waveType == 2 ? -5.0f : 5.0f;

    // Fade-out of a stolen note; the pending note begins when it ends or as soon
    // as the old note is silent.
    float fade = 1.0f;
    if (fadeLeft > 0)
    {
        --fadeLeft;
        if (fadeLeft == 0 || (ampEnv.stage == Envelope::idle && ! envDelayPending))
        {
            const bool releaseAtOnce = pendingRelease;
            begin(pendingNote, pendingVelocity, state, pendingGlideFrom);
            if (releaseAtOnce)
                release();
        }
        else
        {
            fade = (float) fadeLeft / (float) fadeLength;
        }
    }

    if (controlCounter == 0)
        controlUpdate(i, state);
    controlCounter = (controlCounter + 1) & 15;

    bool delayRunning = false;
    if (envDelayPending)
    {
        if (envDelayLeft-- <= 1)
        {
            envDelayPending = false;
            exciterEnv.stage = ampEnv.stage = Envelope::attack;
        }
        else
        {
            delayRunning = true;
        }
    }

    // String: fractional read delayLength samples back, linear interpolation.
    const float s = readBehind(delayLine.data(), size, writeIndex, delayLength);

    const float averaged = 0.5f * (lastTap + s);
    lastTap = s;

    const float excitation = read(state.exciter, i) * exciteLevel;
    const float ea = exciterEnv.step();

    float y = 10.0f * stringTanh(0.1f * (0.999f * averaged + 0.1f * excitation * ea));
    delayLine[(size_t) writeIndex] = y;
    if (++writeIndex >= size)
        writeIndex = 0;

    if (state.preFilterActive)
        y = preFilter.processBandPass(y);

    const float eh = harmonicsEnv.step();
    const float m = read(state.harmonicsLfo, i) * eh * harmonicsDepth * 0.1f;

    transientEnv.step();

    // Phase modulation of the oscillator by the string and the harmonics sine.
    float q = (m + y) * velocity * 0.1f + oscPhase;
    q -= std::floor(q);
    const float x = (q >= 0.0f && q < 1.0f) ? 2048.0f * q : 0.0f;
    const int n = std::clamp((int) x, 0, 2047);
    const float fr = x - (float) n;
    const float o = WaveBank::readAt(table, nextTable, blend, n, fr);

    oscPhase += oscIncrement;
    oscPhase -= std::trunc(oscPhase);

    const float ev = ampEnv.step();
    // A note waiting behind a fade-out keeps the voice alive until it begins.
    const bool alive = ampEnv.stage != Envelope::idle || delayRunning || fadeLeft > 0;

    const float z = o * polarity * ev * volume * 0.1f;
    out[i] += postFilter.processLowPass(z) * 0.8f * fade;

    if (! alive)
    {
        active = false;
        return false;
    }
    return true;
}

namespace
{
constexpr int controlPeriod = 16;
constexpr float silence[controlPeriod] {}; // stands in for a modulation buffer not hung in

// The string's soft clip a value at a time: the scalar reference of the wide builds.
struct ScalarOps
{
    static void tanhTimesTen(const float* in, float* out, int n) noexcept { softClipTimesTen(in, out, n); }
};
} // namespace

// One control period at a time, each stage over the period before the next: the
// envelopes first (they decide where the note ends), then the string, the filters and
// the oscillator, with the voice's state held in locals throughout.
template <class Ops>
__attribute__((always_inline)) inline void PluckVoice::renderStaged(float* out, int first, int count, const PluckState& state) noexcept
{
    const int size = (int) delayLine.size();
    if (count < 1 || size < 8)
        return;

    const int end = first + count;
    int i = first;

    // A fade-out runs through the plain loop, a sample at a time.
    while (fadeLeft > 0 && i < end)
        if (! renderSample(out, i++, state))
            return;

    const float polarity = state.waveType == 2 ? -5.0f : 5.0f;
    const bool preFilterOn = state.preFilterActive;
    const float* const exciter = state.exciter;
    const float* const harmonicsLfo = state.harmonicsLfo;
    float* const line = delayLine.data();

    while (i < end)
    {
        if (controlCounter == 0)
            controlUpdate(i, state);
        int n = std::min(end - i, controlPeriod - controlCounter);

        // Envelopes, and the end of the note.
        float ea[controlPeriod], eh[controlPeriod], ev[controlPeriod];
        bool ended = false;
        {
            Envelope exc = exciterEnv, amp = ampEnv, harm = harmonicsEnv, trans = transientEnv;
            int32_t left = envDelayLeft;
            bool pending = envDelayPending;
            // An envelope idle or sustaining (and not waiting for the delay) keeps its
            // level over the period: only the others are stepped.
            auto steady = [pending](const Envelope& e, bool delayed) noexcept
            { return (e.stage == Envelope::idle || e.stage == Envelope::sustain) && ! (delayed && pending); };
            auto held = [](const Envelope& e) noexcept
            { return e.stage == Envelope::sustain ? e.sustainLevel : e.level; };
            const bool excSteady = steady(exc, true), harmSteady = steady(harm, false);
            const bool transSteady = steady(trans, false), ampSteady = steady(amp, true);
            const float excHeld = held(exc), harmHeld = held(harm), transHeld = held(trans), ampHeld = held(amp);

            if (excSteady && harmSteady && transSteady && ampSteady)
            {
                if (amp.stage == Envelope::idle)
                {
                    n = 1;
                    ended = true;
                }
                for (int k = 0; k < n; ++k)
                {
                    ea[k] = excHeld;
                    eh[k] = harmHeld;
                    ev[k] = ampHeld;
                }
            }
            else
            {
                for (int k = 0; k < n; ++k)
                {
                    bool delayRunning = false;
                    if (pending)
                    {
                        if (left-- <= 1)
                        {
                            pending = false;
                            exc.stage = amp.stage = Envelope::attack;
                        }
                        else
                        {
                            delayRunning = true;
                        }
                    }
                    ea[k] = excSteady ? excHeld : exc.step();
                    eh[k] = harmSteady ? harmHeld : harm.step();
                    if (! transSteady)
                        trans.step();
                    ev[k] = ampSteady ? ampHeld : amp.step();
                    if (amp.stage == Envelope::idle && ! delayRunning)
                    {
                        n = k + 1;
                        ended = true;
                        break;
                    }
                }
            }
            if (excSteady)
                exc.level = excHeld;
            if (harmSteady)
                harm.level = harmHeld;
            if (transSteady)
                trans.level = transHeld;
            if (ampSteady)
                amp.level = ampHeld;
            exciterEnv = exc;
            ampEnv = amp;
            harmonicsEnv = harm;
            transientEnv = trans;
            envDelayLeft = left;
            envDelayPending = pending;
        }
        controlCounter = (controlCounter + n) & (controlPeriod - 1);

        // String.
        float y[controlPeriod];
        {
            const float d = delayLength;
            const float level = exciteLevel;
            int w = writeIndex;
            float tap = lastTap;
            if (d >= (float) (n + 1))
            {
                // Every read of the period lies behind its first write: read them all,
                // then the soft clips together, then the writes.
                // The read positions, the reads, then the loop filter and the exciter:
                // the first and last run several samples at a time.
                int32_t j0[controlPeriod], j1[controlPeriod];
                float f[controlPeriod], s[controlPeriod + 1];
                for (int k = 0; k < n; ++k)
                {
                    int32_t wk = w + k;
                    wk = wk >= size ? wk - size : wk;
                    float q = (float) wk - d;
                    q = q < 0.0f ? q + (float) size : q;
                    int32_t j = (int32_t) q;
                    f[k] = q - (float) j;
                    j = j >= size ? j - size : j;
                    j0[k] = j;
                    j1[k] = j + 1 < size ? j + 1 : 0;
                }
                s[0] = tap;
                for (int k = 0; k < n; ++k)
                    s[k + 1] = line[j0[k]] + (line[j1[k]] - line[j0[k]]) * f[k];
                tap = s[n];
                const float* const e = exciter != nullptr ? exciter + i : silence;
                float arg[controlPeriod] {};
                for (int k = 0; k < n; ++k)
                {
                    const float averaged = 0.5f * (s[k] + s[k + 1]);
                    const float excitation = e[k] * level;
                    arg[k] = 0.1f * (0.999f * averaged + 0.1f * excitation * ea[k]);
                }
                Ops::tanhTimesTen(arg, y, n);
                for (int k = 0; k < n; ++k)
                {
                    line[w] = y[k];
                    if (++w >= size)
                        w = 0;
                }
            }
            else
            {
                for (int k = 0; k < n; ++k)
                {
                    const float s = readBehind(line, size, w, d);
                    const float averaged = 0.5f * (tap + s);
                    tap = s;
                    const float excitation = (exciter != nullptr ? exciter[i + k] : 0.0f) * level;
                    y[k] = 10.0f * stringTanh(0.1f * (0.999f * averaged + 0.1f * excitation * ea[k]));
                    line[w] = y[k];
                    if (++w >= size)
                        w = 0;
                }
            }
            writeIndex = w;
            lastTap = tap;
        }

        if (preFilterOn)
        {
            Svf f = preFilter;
            float ic1 = f.ic1eq, ic2 = f.ic2eq, t1 = 0.0f, t2 = 0.0f, x = 0.0f;
            for (int k = 0; k < n; ++k)
            {
                x = y[k];
                const float t3 = x - ic2;
                t1 = f.a1 * ic1 + f.a2 * t3;
                t2 = ic2 + f.a2 * ic1 + f.a3 * t3;
                ic1 = 2.0f * t1 - ic1;
                ic2 = 2.0f * t2 - ic2;
                y[k] = f.k * t1;
            }
            preFilter.ic1eq = ic1;
            preFilter.ic2eq = ic2;
            preFilter.low = t2;
            preFilter.band = t1;
            preFilter.high = x - f.k * t1 - t2;
        }

        // Oscillator phases, then the phase-modulated table reads.
        float phase[controlPeriod];
        {
            float ph = oscPhase;
            const float inc = oscIncrement;
            for (int k = 0; k < n; ++k)
            {
                phase[k] = ph;
                ph += inc;
                ph -= std::trunc(ph);
            }
            oscPhase = ph;
        }

        // Each loop below is plain arithmetic over the period but for the table reads,
        // so the compiler can take several samples at a time.
        float z[controlPeriod];
        {
            const float* const h = harmonicsLfo != nullptr ? harmonicsLfo + i : silence;
            const float depth = harmonicsDepth;
            const float vel = velocity;
            float x[controlPeriod];
            int32_t j[controlPeriod];
            for (int k = 0; k < n; ++k)
            {
                const float m = h[k] * eh[k] * depth * 0.1f;
                float q = (m + y[k]) * vel * 0.1f + phase[k];
                q -= std::floor(q);
                x[k] = (q >= 0.0f && q < 1.0f) ? 2048.0f * q : 0.0f;
                const int32_t whole = (int32_t) x[k];
                j[k] = whole < 0 ? 0 : (whole > 2047 ? 2047 : whole);
            }

            const float* const t0 = table;
            const float* const t1 = nextTable;
            float o[controlPeriod];
            if (blend > 0.0f)
            {
                const float b = blend;
                for (int k = 0; k < n; ++k)
                {
                    const float fr = x[k] - (float) j[k];
                    const float v = t0[j[k]] + (t0[j[k] + 1] - t0[j[k]]) * fr;
                    const float w = t1[j[k]] + (t1[j[k] + 1] - t1[j[k]]) * fr;
                    o[k] = v + (w - v) * b;
                }
            }
            else
            {
                for (int k = 0; k < n; ++k)
                {
                    const float fr = x[k] - (float) j[k];
                    o[k] = t0[j[k]] + (t0[j[k] + 1] - t0[j[k]]) * fr;
                }
            }

            const float vol = volume;
            for (int k = 0; k < n; ++k)
                z[k] = o[k] * polarity * ev[k] * vol * 0.1f;
        }

        {
            const Svf f = postFilter;
            float ic1 = f.ic1eq, ic2 = f.ic2eq, t1 = 0.0f, t2 = 0.0f, x = 0.0f;
            for (int k = 0; k < n; ++k)
            {
                x = z[k];
                const float t3 = x - ic2;
                t1 = f.a1 * ic1 + f.a2 * t3;
                t2 = ic2 + f.a2 * ic1 + f.a3 * t3;
                ic1 = 2.0f * t1 - ic1;
                ic2 = 2.0f * t2 - ic2;
                out[i + k] += t2 * 0.8f;
            }
            postFilter.ic1eq = ic1;
            postFilter.ic2eq = ic2;
            postFilter.low = t2;
            postFilter.band = t1;
            postFilter.high = x - f.k * t1 - t2;
        }

        if (ended)
        {
            active = false;
            return;
        }
        i += n;
    }
}

void PluckVoice::renderWith(Path path, float* out, int first, int count, const PluckState& state) noexcept
{
    if (preFilterStale && state.preFilterActive)
        setPreFilter();
    if (path == Path::perSample)
    {
        if (count < 1 || (int) delayLine.size() < 8)
            return;
        for (int i = first; i < first + count; ++i)
            if (! renderSample(out, i, state))
                return;
        return;
    }
    if (path == Path::wide)
    {
        HWY_DYNAMIC_DISPATCH(RenderStagedWide)(*this, out, first, count, state);
        return;
    }
    PluckPaths::staged<ScalarOps>(*this, out, first, count, state);
}

void PluckVoice::render(float* out, int first, int count, const PluckState& state) noexcept
{
    renderWith(Path::wide, out, first, count, state);
}
} // namespace Vesk
#endif // HWY_ONCE
