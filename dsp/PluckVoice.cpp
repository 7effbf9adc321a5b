#include "PluckVoice.h"

#include "DelayRead.h"
#include "FastMath.h"
#include "WaveBank.h"

#include <algorithm>
#include <cmath>

namespace Vesk
{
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

// Per-sample factor of an exponential with time constant `seconds` (at least 0.5 ms).
inline float coefFor(float seconds, float sr) noexcept
{
    return std::exp(-1.0f / (std::max(0.0005f, seconds) * sr));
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
    const float w = fc < 10.0f ? 10.0f * pi : pi * std::min(0.45f * sr, fc);
    return std::tan(w / sr);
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
    exciterEnv.decayCoef = std::exp(-1.0f / (0.009645f * sr));
    exciterEnv.releaseCoef = std::exp(-1.0f / (0.005f * sr));
    exciterEnv.sustainLevel = 0.0f;

    ampEnv.attackStep = attackStepFor(controlTime(state.attack), sr);
    ampEnv.decayCoef = coefFor(0.4f * controlTime(state.decay) + 0.03f, sr);
    ampEnv.releaseCoef = coefFor(0.4f * controlTime(state.release) + 0.01f, sr);
    ampEnv.sustainLevel = std::clamp(0.1f * state.sustain, 0.0f, 1.0f);

    // Harmonics: 2 ms rise, decay shortened by the harmonics length.
    harmonicsEnv.attackStep = attackStepFor(0.002f, sr);
    harmonicsEnv.decayCoef = coefFor(0.4f * controlTime(state.decay / std::max(state.harmonicsLength, 1.0f)) + 0.01f, sr);
    harmonicsEnv.releaseCoef = std::exp(-1.0f / (0.005f * sr));
    harmonicsEnv.sustainLevel = 0.0f;

    transientEnv.attackStep = 1.0f / std::max(1.0f, sr * controlTime(state.transientsAttack));
    transientEnv.decayCoef = coefFor(0.4f * controlTime(state.transientsDecay) + 0.01f, sr);
    transientEnv.releaseCoef = std::exp(-1.0f / (0.005f * sr));
    transientEnv.sustainLevel = 0.0f;

    exciterEnv.level = ampEnv.level = harmonicsEnv.level = transientEnv.level = 0.0f;
    harmonicsEnv.stage = transientEnv.stage = Envelope::attack;
    envDelayLeft = state.envelopeDelaySamples;
    envDelayPending = envDelayLeft > 0;
    exciterEnv.stage = ampEnv.stage = envDelayPending ? Envelope::idle : Envelope::attack;

    vibratoDelayLeft = (int32_t) (state.vibratoDelay * 0.1f * sr);

    preFilter.clearState();
    postFilter.clearState();
    std::fill(delayLine.begin(), delayLine.end(), 0.0f);
    writeIndex = 0;
    lastTap = 0.0f;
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

void PluckVoice::controlUpdate(int i, const PluckState& state) noexcept
{
    const float sr = (float) state.sampleRate;

    if (state.portamento > 0.0f)
    {
        const float t = std::max(0.001f, 0.01f * state.portamento * state.portamento);
        pitch = targetPitch + std::exp(-16.0f / (t * sr)) * (pitch - targetPitch);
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
    const float length = sr / hz(stringPitch) - 0.5f;
    delayLength = length < 2.0f ? 2.0f : std::min(length, (float) delayLine.size() - 4.0f);

    const float fp = hz(state.preFilterCutoff + ampEnv.level * volume * state.preFilterEnvAmount * 0.1f);
    preFilter.setGain(filterGain(fp, sr), dampingFor(state.preFilterResonance));

    const float fo = hz(played + state.basePitch);
    oscIncrement = fo / sr;
    const auto band = WaveBank::selectLevel(fo, sr);
    const auto& bank = WaveBank::get();
    const int t = tableFor(state.waveType);
    table = bank.level(t, band.level);
    nextTable = bank.level(t, band.next);
    blend = band.blend;

    float x = std::clamp(state.harmonicsKeyTrackInverted ? p : 10.0f - p, 0.0f, 10.0f);
    x = trackShape(x, state.harmonicsKeyTrackShape);
    harmonicsDepth = x * state.harmonicsKeyFollow * 0.1f
                     + std::clamp(state.harmonicsAmount - state.harmonicsKeyFollow, 0.0f, 6.0f);

    float track = std::clamp(p * (10.0f - state.postFilterCutoff) * 0.1f + state.postFilterCutoff, 0.0f, 10.0f);
    track = trackShape(track, state.postFilterTrackShape);
    postFilter.setGain(filterGain(hz(track), sr), dampingFor(state.postFilterResonance));
}

void PluckVoice::render(float* out, int first, int count, const PluckState& state) noexcept
{
    const int size = (int) delayLine.size();
    if (count < 1 || size < 8)
        return;

    const float polarity = state.waveType == 2 ? -5.0f : 5.0f;
    const bool preFilterOn = state.preFilterActive;

    for (int i = first; i < first + count; ++i)
    {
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

        float y = 10.0f * tanhOf(0.1f * (0.999f * averaged + 0.1f * excitation * ea));
        delayLine[(size_t) writeIndex] = y;
        if (++writeIndex >= size)
            writeIndex = 0;

        if (preFilterOn)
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
            return;
        }
    }
}
} // namespace Vesk
