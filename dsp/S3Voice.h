#pragma once

#include "Envelope.h"
#include "S3NoiseLanes.h"
#include "S3Oscillators.h"
#include "Svf.h"
#include "VoiceStates.h"
#include "WaveBank.h"

#include <array>
#include <cstdint>

namespace Vesk
{
// One voice of the S3 engine: eight wavetable oscillators on one table, spread by a
// static detune and six slow shared LFOs, from random start phases; wave type 2 sends the
// sum through a bank of three fixed resonators (formants) instead. A noise band a few
// octaves above the note can be added. Exponential envelope and velocity gain; the output
// is added (mono) to the engine mix. Pitch, band limits and filter coefficients follow
// every 16 samples.
//
// The allocator works on the fields directly: note-off clears gate and puts env into its
// release; a hard reset clears active and env.stage / env.level.
struct S3Voice
{
    static constexpr int numOscillators = 8;

    bool active = false;         // rendered while true
    bool gate = false;           // the key is held
    int32_t note = -1;           // current note, kept whole (arpeggio notes are note + 128)
    int32_t age = 0;             // allocation stamp
    float pitch = 5.0f;          // current (gliding) pitch, octaves, 5 = A4
    uint64_t seed = 0;           // 48-bit generator for the start phases
    std::array<float, numOscillators> phase {};     // cycles in [0, 1)
    std::array<float, numOscillators> increment {}; // cycles per sample
    const float* table = nullptr;     // current band-limit level of the wave table
    const float* nextTable = nullptr; // next band-limit level
    const float* levelPair = nullptr; // both interleaved for the wide kernel
    float blend = 0.0f;          // crossfade from table to nextTable
    int32_t controlCounter = 0;  // 0..15, control update at 0
    float targetPitch = 5.0f;    // pitch of the current note, octaves
    float gain = 1.0f;           // current velocity gain
    float gainTarget = 1.0f;     // velocity gain of the current note
    float gainStep = 0.0f;       // per-sample slew of gain, 0 when settled
    int32_t vibratoDelayLeft = 0; // samples until the vibrato fades in
    float vibratoFade = 0.0f;    // 0..1 vibrato depth factor
    Envelope env;                // amplitude envelope
    std::array<Svf, 2> noiseFilter; // two band-pass stages on the pink noise
    std::array<Svf, 3> formant;     // three fixed resonators of wave type 2

    // Seeds the phase generator from a randomly seeded generator.
    S3Voice();

    // Begins a note, or re-targets a sounding one. velocity 0..1; glideFrom is the pitch to
    // glide from (below -50: none). legato only changes the pitch of a sounding voice.
    void start(int newNote, float velocity, const S3State& state, float glideFrom, bool legato) noexcept;

    // Adds the voice's output to out[first] .. out[first + count - 1], reading the state's
    // buffers at the same indices. Frees the voice (active = false) when the envelope ends.
    void render(float* out, int first, int count, const S3State& state) noexcept;

    // Renders every active voice of voices[0 .. count - 1] into out[first .. first + length
    // - 1] as render() would for each in turn, to the same bits, with the voices' noise
    // bands side by side in vector lanes.
    static void renderAll(S3Voice* voices, int count, float* out, int first, int length, const S3State& state) noexcept;

    // Key up: gate off, envelope into its release.
    void release() noexcept
    {
        gate = false;
        env.noteOff();
    }

    static float pitchOf(int noteNumber) noexcept
    {
        return (float) (((noteNumber % 128) + 128) % 128 - 69) / 12.0f + 5.0f;
    }

private:
    // The oscillator bank's run over count samples from the voice's phases, table and blend.
    S3Oscillators::Run oscillatorRun(int count, float* sums) noexcept;
    // The glide and vibrato of a control update at sample i; returns the pitch in octaves.
    float controlPitch(int i, const S3State& state, float sr) noexcept;
    // The control updates of count voices (up to S3NoiseLanes::maxLanes), voices[v]'s at
    // sample at[v]: pitch, increments, band-limit level, filter coefficients.
    static void controlUpdates(S3Voice* const* voices, const int* at, int count, const S3State& state,
                               float sr) noexcept;

    // What a control update leaves for the runs after it, kept so that the shared render
    // can make every voice's updates of a chunk together, before the oscillators.
    struct Control
    {
        std::array<float, numOscillators> increment;
        const float* table;
        const float* nextTable;
        const float* levelPair;
        float blend;
        std::array<float, 9> formant; // a1, a2, a3 of each resonator (wave type 2 only)
    };
    void saveControl(Control& control, bool formants) const noexcept;

    // render() after the envelope and gain (which ended the voice on sample done when
    // ended), the control updates and without the noise band, over the chunk's count samples
    // (up to S3NoiseLanes::maxCount): controls[0] holds at its start, controls[1] from the
    // first sample where the control counter comes round, controls[2] from 16 samples on.
    // Writes the first done samples to row[0 ..]: the formants' output, or without formants
    // the oscillators' sums (the signal is 0.16 times them).
    void renderRuns(int count, int done, bool ended, const Control* controls, bool formants, float* row) noexcept;
    // renderRuns() of two voices that both last the whole chunk, their oscillator banks run
    // in pairs (S3Oscillators::widePair) over the stretches where neither voice's controls
    // change: the same bits as each voice's renderRuns().
    static void renderRunsPair(S3Voice* const* pair, int count, const Control* const* controls, bool formants,
                               float* const* rows) noexcept;
    // The formants over the run's take samples of sums into row, with the run's coefficients.
    void filterFormants(const Control& control, const float* sums, int take, float* row) noexcept;

    // The costly control work (exp2, the band choice, tan) and its exact inputs, reused
    // while those inputs repeat bit for bit, as they do on a held note without vibrato.
    struct ControlMemo
    {
        bool pitchValid = false;
        uint32_t pitchBits = 0, rateBits = 0; // d and sr
        float frequency = 0.0f;
        WaveBank::BandLimit band;

        bool noiseValid = false;
        uint32_t noisePitchBits = 0, noiseToneBits = 0, noiseRateBits = 0;
        float noiseGain = 0.0f;
        float noiseA1 = 1.0f, noiseA2 = 0.0f, noiseA3 = 0.0f; // Svf::setGain's of noiseGain

        bool glideValid = false;
        uint32_t glideBits = 0, glideRateBits = 0; // portamento and sr
        float glideCoef = 0.0f;

        bool formantValid = false;
        double formantRate = 0.0;
        std::array<float, 3> formantGain {};
    };
    ControlMemo memo;
};
} // namespace Vesk
