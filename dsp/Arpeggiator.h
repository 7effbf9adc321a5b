#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Vesk
{
// One engine's arpeggiator: collects the keys that reach the engine and, on every step of
// a tempo-derived clock, plays one note of a pattern built from them (press order, up to
// four octaves, forwards, backwards or back and forth, optionally gated by a 16-step
// pattern). Each arpeggio note lasts 0.25 s or until the next step that plays.
class Arpeggiator
{
public:
    // Written once per block from the parameters.
    struct Settings
    {
        int32_t direction = 0;  // 0 OFF, 1 Forward, 2 Back, 3 Fwd+Back, 4 Back+Fwd, 5 Fwd+Back:2, 6 Back+Fwd:2
        int32_t octaveSpan = 0; // semitones: 0, 12, 24 or 36
        bool latch = false;     // keep cycling the last chord after the keys are up
    };

    // A note event of one sub-block. The note carries no 128 offset here.
    struct Event
    {
        int32_t offset = 0;     // sample index within the sub-block
        int32_t note = 0;
        float velocity = 0.0f;  // 0 for note-offs
        bool on = false;
    };

    // What the clock of one sub-block needs to know, read by the processor.
    struct Clock
    {
        int start = 0;               // first sample of the sub-block within the block
        int length = 0;              // samples in the sub-block
        double beatsPerSample = 0.0; // tempo / 60 / sample rate
        double ppq = 0.0;            // host position (quarter notes) at the block's first sample
        double sampleRate = 44100.0;
        bool playing = false;        // host transport running
        bool hasPosition = false;    // the host reported a position at all
        bool syncWhenStopped = false; // clock mode "Sync": no steps while the transport stands
        double stepsPerBeat = 4.0;   // clock divide / 4
        bool gated = false;          // gate mode "Gate"
        std::array<bool, 16> gateOn {}; // gate positions 1..16 at 5 or more
    };

    using Entry = std::pair<int, float>; // (note, velocity)

    std::vector<Entry> held;     // keys held, in press order (a key pressed twice is listed twice)
    std::vector<Entry> pattern;  // notes played from; a copy of held at every step unless latched
    int32_t position = 0;        // step counter into the current sequence
    int32_t sounding = -1;       // arpeggio note now sounding (no 128 offset), -1 none
    double offCountdown = -1.0;  // samples from the start of the sub-block to its note-off, -1 none
    std::vector<Entry> sequence; // working storage of a step, rebuilt from pattern

    Arpeggiator();

    // Back to idle: no keys, no pattern, nothing sounding. The clock is not touched.
    void reset();

    void noteOn(int note, float velocity, const Settings& settings);
    void noteOff(int note);

    // Advances the arpeggiator over one sub-block and appends its events, sorted by offset
    // (stable: a step's note-off of the previous note precedes its note-on). The clock
    // state lives with the caller: lastStep (last step taken, -1 forces the next computed
    // step to fire), freeBeat (free clock: beat at the start of the next sub-block) and
    // freeRunning (free clock running).
    void run(const Clock& clock, const Settings& settings, int64_t& lastStep, double& freeBeat,
             bool& freeRunning, std::vector<Event>& events);

    // One clock step that is not gated off, at offset i of the sub-block.
    void step(int offset, const Settings& settings, double sampleRate, std::vector<Event>& events);

    // The note-off countdown at the end of a sub-block of the given length.
    void countDown(int length, std::vector<Event>& events);

    // Stable insertion sort by offset; events of one sub-block are few, and this needs
    // no scratch memory.
    static void sortEvents(std::vector<Event>& events);

    // Capacities reserved at construction so that steady-state arpeggiation allocates
    // nothing: keys held at once, and the longest sequence (four octaves, back and forth).
    static constexpr std::size_t heldCapacity = 256;
    static constexpr std::size_t sequenceCapacity = heldCapacity * 8;
    // Events of one 32-sample sub-block: at most one step per sample with two events
    // each, plus the countdown's note-off.
    static constexpr std::size_t eventCapacity = 2 * 32 + 1;
};
} // namespace Vesk
