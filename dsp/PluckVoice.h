#pragma once

#include "Envelope.h"
#include "Svf.h"
#include "VoiceStates.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace Vesk
{
// One voice of the Pluck engine: a Karplus-Strong string (fractional delay line, two-point
// averaging loop filter, loop gain 0.999, tanh soft clip) excited by the shared exciter
// signal; the string output, optionally band-passed, plus a harmonics sine phase-modulates
// a band-limited wavetable oscillator, which is shaped by the amplitude envelope and
// low-passed by a key-tracked filter. A transients envelope bends the string pitch up at
// the start of a note. Pitch, band limits and filter coefficients follow every 16 samples.
//
// The allocator and the processor work on the fields directly: a steal writes the
// pending fields and starts a fade-out (fadeLeft = fadeLength = 4 ms); a legato change
// writes note, targetPitch and pitch; a hard reset clears active, fadeLeft and ampEnv.
struct PluckVoice
{
    bool active = false;          // rendered while true
    bool gate = false;            // the key is held
    int32_t note = -1;            // current note, kept whole (arpeggio notes are note + 128)
    int32_t age = 0;              // allocation stamp
    float pitch = 5.0f;           // current (gliding) pitch, octaves, 5 = A4

    int32_t pendingNote = 0;      // note to begin when the fade-out ends
    float pendingVelocity = 0.0f; // 0..1
    float pendingGlideFrom = -100.0f;
    bool pendingRelease = false;  // a note-off arrived during the fade-out
    int32_t fadeLeft = 0;         // samples left in the fade-out, 0 when none
    int32_t fadeLength = 1;

    std::vector<float> delayLine; // the string: truncate(sr / 5) + 8 samples, sized by prepare()
    int32_t writeIndex = 0;
    // A new note starts on a silent string, but the line is zeroed only as far as its reads
    // reach before its writes do: a period's length (more as the pitch falls) at each
    // control update, so that voices starting together do not each clear a fifth of a
    // second of line in one block. Old samples lie between writeIndex and zeroFrom while
    // staleLine is set; from zeroFrom to the end the line is zeroed.
    int32_t zeroFrom = 0;
    int32_t lastWriteIndex = 0;   // writeIndex at the previous control update
    bool staleLine = false;
    float delayLength = 2.0f;     // string delay in samples
    float lastTap = 0.0f;         // previous string tap, for the averaging filter

    float targetPitch = 5.0f;     // pitch of the current note, octaves
    float oscPhase = 0.0f;        // cycles in [0, 1)
    float oscIncrement = 0.0f;    // cycles per sample
    const float* table = nullptr; // current band-limit level of the oscillator table
    const float* nextTable = nullptr;
    const float* tablePairs = nullptr; // table and nextTable interleaved (WaveBank::levelPair)
    float blend = 0.0f;           // crossfade from table to nextTable
    int32_t controlCounter = 0;   // 0..15, control update at 0

    int32_t envDelayLeft = 0;     // samples until the exciter and amplitude envelopes start
    int32_t vibratoDelayLeft = 0; // samples until the vibrato starts
    bool envDelayPending = false;

    float exciteLevel = 0.0f;     // exciter gain of this note
    float volume = 0.0f;          // output gain of this note, 0..10
    float harmonicsDepth = 0.0f;  // from key tracking
    float velocity = 0.0f;        // 0..1

    Envelope exciterEnv;          // attack from the note swell control
    Envelope ampEnv;
    Envelope harmonicsEnv;
    Envelope transientEnv;        // bends the string pitch up
    Svf preFilter;                // band-pass on the string output
    Svf postFilter;               // low-pass on the voice output

    // Sizes and zeroes the string for a sample rate and stops the voice at once (no
    // release). Allocates: call only while audio is stopped.
    void prepare(double sampleRate);

    // Starts a note at once (pitch from note mod 128; glideFrom below -50 means none).
    void begin(int newNote, float newVelocity, const PluckState& state, float glideFrom) noexcept;

    // Note-off of a note that is not waiting behind a fade-out: every envelope except the
    // exciter goes to its release and a running envelope delay is cancelled.
    void release() noexcept;

    // Adds the voice to out[first] .. out[first + count - 1], reading the state's buffers
    // at the same indices. Frees the voice (active = false) when its note has ended.
    // (The processor renders its voices all together through renderPluckVoices in
    // PluckLanes.h, which gives the same samples as this, voice after voice.)
    void render(float* out, int first, int count, const PluckState& state) noexcept;

    // The loops render() can take; all give the same samples bit for bit. perSample is the
    // plain one-sample-at-a-time form; staged works a control period at a time, one stage
    // after another over short arrays; wide is staged built for every Highway target (the
    // soft clip a vector at a time), the best one the processor runs chosen at run time
    // (or the one a test forces), which render() takes.
    enum class Path { perSample, staged, wide };
    void renderWith(Path path, float* out, int first, int count, const PluckState& state) noexcept;

    static int delayLineSize(double sampleRate) noexcept { return (int) (sampleRate / 5.0) + 8; }

    // An exponential begin() worked out, kept with its argument (NaN never matches).
    struct Kept
    {
        float in = std::numeric_limits<float>::quiet_NaN();
        float out = 0.0f;
    };

private:
    friend struct PluckPaths;
    friend struct PluckLanes;

    // A control-rate result kept with the two inputs it came from.
    struct Memo
    {
        float in = std::numeric_limits<float>::quiet_NaN();
        float rate = std::numeric_limits<float>::quiet_NaN();
        float out = 0.0f;
        bool holds(float x, float r) const noexcept { return x == in && r == rate; }
        void keep(float x, float r, float result) noexcept
        {
            in = x;
            rate = r;
            out = result;
        }
    };
    Memo glideMemo, stringMemo, oscMemo, preFilterMemo, postFilterMemo;
    // The key tracking's inputs (NaN pitch never matches) and results.
    struct KeyTrack
    {
        float p = std::numeric_limits<float>::quiet_NaN(), sr = 0.0f;
        bool inverted = false;
        int32_t harmonicsShape = 0, filterShape = 0;
        float follow = 0.0f, amount = 0.0f, cutoff = 0.0f, resonance = 0.0f;
        float depth = 0.0f, gain = 0.0f, damping = 0.0f;
    };
    KeyTrack keyTrack;
    int32_t tablesOf = -1, tablesLevel = -1; // table and level the table pointers were set for
    Kept beginKept[6]; // the envelopes' decay and release factors
    int32_t oscLevel = 0, oscNextLevel = 1;
    float oscBlend = 0.0f;
    // The band-pass inputs of the last control update, set when the filter next runs.
    float preFilterPitch = 0.0f, preFilterRate = 0.0f, preFilterResonance = 0.0f;
    bool preFilterStale = false;

    // setsPreFilter false leaves the band-pass stale for the caller, which sets its gain
    // (pluckTuning::preFilterGain of preFilterPitch and preFilterRate) through setPreFilterGain.
    void controlUpdate(int i, const PluckState& state, bool setsPreFilter = true) noexcept;
    void zeroAhead() noexcept;
    void setPreFilter() noexcept;
    void setPreFilterGain(float g) noexcept;
    bool renderSample(float* out, int i, const PluckState& state) noexcept; // false: the voice ended
    template <class Ops>
    void renderStaged(float* out, int first, int count, const PluckState& state) noexcept;
};
} // namespace Vesk
