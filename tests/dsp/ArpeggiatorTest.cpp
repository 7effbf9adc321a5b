/*
 * Checks the arpeggiator at two levels. Timing tests go through Rig, which plays host: it cuts
 * time into blocks and sub-blocks, calls run() for each and records the events at absolute sample
 * positions. Sequence and latch tests mostly call step() directly through playSteps, where only
 * the order of notes matters. Unless a test changes it, the tempo is 120 BPM at 44100 Hz with four
 * steps per beat, so a beat lasts 22050 samples and a step 5512.5.
 */
#include "dsp/Arpeggiator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace
{
using Vesk::Arpeggiator;

// Rig::block turns this into two clock flags: none clears hasPosition, stopped sets hasPosition
// alone, and playing sets both.
enum class Transport
{
    none,    // the host reports no position: free clock
    stopped, // position known, transport standing
    playing  // position known, transport running
};

// An arpeggiator event with its sub-block offset replaced by a position counted from the start of
// the test.
struct Timed
{
    long sample; // absolute sample of the event
    int note;
    float velocity;
    bool on;

    // Velocity is left out, so the velocities in the expected lists do not affect a comparison.
    // Tests that care about velocity check it separately.
    bool operator==(const Timed& o) const { return sample == o.sample && note == o.note && on == o.on; }
};

// GoogleTest uses this to print events when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Timed& t)
{
    return os << (t.on ? "on " : "off ") << t.note << " @" << t.sample;
}

// Drives one arpeggiator the way the block loop does: blocks cut into 32-sample
// sub-blocks, the clock state kept outside the arpeggiator, the song position advancing
// with the transport.
struct Rig
{
    Arpeggiator arp;
    Arpeggiator::Settings settings;
    Arpeggiator::Clock clock;
    // -1 stands for "no step fired yet", which lets step 0 fire. These three values belong to the
    // caller and are handed to run() with each sub-block.
    int64_t lastStep = -1;
    double freeBeat = 0.0;
    bool freeRunning = false;

    double tempo = 120.0;
    Transport transport = Transport::none;
    bool advancePosition = true; // false: a host that reports playing but no song position
    // Song position in beats at the start of the next block.
    double ppq = 0.0;
    long sample = 0;
    std::vector<Timed> events;
    std::function<void(Rig&)> beforeSubBlock; // MIDI of a sub-block, when a test needs it

    Rig()
    {
        // Any test that wants notes needs a direction other than 0, which means off.
        settings.direction = 1;
        clock.sampleRate = 44100.0;
        clock.stepsPerBeat = 4.0; // divide 16
    }

    // The last block is cut short when needed: play(1000) gives blocks of 512 and 488, and the 488
    // ends in a sub-block of 8 samples.
    void play(int numSamples, int blockSize = 512)
    {
        while (numSamples > 0)
        {
            const int n = std::min(numSamples, blockSize);
            block(n);
            numSamples -= n;
        }
    }

    // Tempo, position and transport flags are set once and hold for the whole block. Only start
    // and length change from one sub-block to the next, so the arpeggiator has to work out its
    // place in the song from ppq and start together.
    void block(int n)
    {
        // Beats per sample: 120 / 60 / 44100 is 1 / 22050.
        const double bps = tempo / 60.0 / clock.sampleRate;
        clock.beatsPerSample = bps;
        clock.ppq = ppq;
        clock.hasPosition = transport != Transport::none;
        clock.playing = transport == Transport::playing;
        std::vector<Arpeggiator::Event> sub;
        // Kept apart because sample itself moves forward inside the loop.
        const long blockStart = sample;
        for (int start = 0; start < n; start += 32)
        {
            // Runs before the arpeggiator, so a key pressed here can sound in this same sub-block.
            // At this point sample is the sub-block's first sample.
            if (beforeSubBlock)
                beforeSubBlock(*this);
            clock.start = start;
            clock.length = std::min(32, n - start);
            sub.clear();
            arp.run(clock, settings, lastStep, freeBeat, freeRunning, sub);
            // Offsets count from the sub-block. Step 1 at sample 5513, for example, is blockStart
            // 5120 plus start 384 plus offset 9.
            for (const auto& e : sub)
                events.push_back({ blockStart + start + e.offset, e.note, e.velocity, e.on });
            sample = blockStart + start + clock.length;
        }
        // The position moves once per block, as a host would report it, and stands still unless
        // the transport plays.
        if (transport == Transport::playing && advancePosition)
            ppq += n * bps;
    }

    std::vector<long> onSamples() const
    {
        std::vector<long> result;
        for (const auto& e : events)
            if (e.on)
                result.push_back(e.sample);
        return result;
    }

    std::vector<int> onNotes() const
    {
        std::vector<int> result;
        for (const auto& e : events)
            if (e.on)
                result.push_back(e.note);
        return result;
    }
};

// First sample of step k when a step lasts `period` samples.
long stepStart(int k, double period)
{
    // A step fires on the first whole sample at or after its exact time: step 1 at 5512.5 gives
    // 5513, step 2 at 11025 gives 11025. Subtracting 1e-6 stops a tiny rounding excess from
    // pushing an exact result to the next sample.
    return (long) std::ceil(k * period - 1e-6);
}

// ---- clock ----

TEST(ArpClock, StepEvery5512AndAHalfSamplesAt120Bpm)
{
    // The song position starts at 0, so the free clock and the synced one must give the same
    // samples.
    for (const auto transport : { Transport::none, Transport::playing })
    {
        Rig rig;
        rig.transport = transport;
        rig.arp.noteOn(60, 1.0f, rig.settings);
        rig.play(33075); // step 6 would fall on sample 33075

        // The gaps alternate between 5513 and 5512 because each step is rounded from its exact
        // time, not from the step before.
        const std::vector<long> expected { 0, 5513, 11025, 16538, 22050, 27563 };
        EXPECT_EQ(rig.onSamples(), expected) << (transport == Transport::none ? "free" : "sync");
    }
}

TEST(ArpClock, StepBoundaryJustBelowByRoundingCountsAsThatStep)
{
    // 11025 samples are exactly two steps; computed in doubles the position can land a
    // hair below 2.0. Several block sizes change the way (start * bps + base) the sum
    // is formed; step 2 must fire on sample 11025 in each.
    for (const int blockSize : { 32, 100, 441, 512 })
    {
        Rig rig;
        rig.arp.noteOn(60, 1.0f, rig.settings);
        // Sample 11025 is the last one played, so a step that came even one sample late would be
        // missing.
        rig.play(11026, blockSize);
        ASSERT_EQ(rig.onSamples().size(), 3u) << blockSize;
        EXPECT_EQ(rig.onSamples()[2], 11025) << blockSize;
    }
}

TEST(ArpClock, ClockDivides)
{
    struct Case
    {
        double stepsPerBeat;
        double period; // samples per step at 120 BPM, 44100 Hz
    };
    // The period is 22050 / stepsPerBeat: 22050 / 0.25 is 88200 and 22050 / 16 is 1378.125.
    for (const auto& c : { Case { 0.25, 88200.0 }, Case { 16.0, 1378.125 }, Case { 6.0, 3675.0 }, Case { 0.75, 29400.0 } })
    {
        Rig rig;
        rig.clock.stepsPerBeat = c.stepsPerBeat;
        rig.arp.noteOn(60, 1.0f, rig.settings);
        // The extra sample brings the first sample of step 3 into the run.
        rig.play((int) stepStart(3, c.period) + 1);
        const std::vector<long> expected { 0, stepStart(1, c.period), stepStart(2, c.period), stepStart(3, c.period) };
        EXPECT_EQ(rig.onSamples(), expected) << c.stepsPerBeat;
    }
}

TEST(ArpClock, SeveralStepsInOneSubBlockComeInOffsetOrder)
{
    Rig rig;
    rig.clock.stepsPerBeat = 16.0;
    // This tempo makes a beat 128 samples long, and 16 steps per beat leave 8 samples for each.
    rig.tempo = 60.0 * 44100.0 / 128.0; // a step every 8 samples
    rig.arp.noteOn(60, 1.0f, rig.settings);
    rig.arp.noteOn(64, 1.0f, rig.settings);
    rig.play(32);

    // All 32 samples form a single sub-block with steps at 0, 8, 16 and 24. Where a release and a
    // new note share a sample, the release has to come first.
    const std::vector<Timed> expected {
        { 0, 60, 1.0f, true },  { 8, 60, 0.0f, false },  { 8, 64, 1.0f, true },  { 16, 64, 0.0f, false },
        { 16, 60, 1.0f, true }, { 24, 60, 0.0f, false }, { 24, 64, 1.0f, true },
    };
    EXPECT_EQ(rig.events, expected);
}

TEST(ArpClock, EachStepReleasesThePreviousNoteBeforeItsOwn)
{
    Rig rig;
    rig.arp.noteOn(60, 0.5f, rig.settings);
    rig.arp.noteOn(67, 0.75f, rig.settings);
    // Just past step 1 at 5513 and well short of step 2 at 11025.
    rig.play(5600);

    const std::vector<Timed> expected { { 0, 60, 0.5f, true }, { 5513, 60, 0.0f, false }, { 5513, 67, 0.75f, true } };
    EXPECT_EQ(rig.events, expected);
    // Checked here because the comparison of events ignores velocity.
    EXPECT_FLOAT_EQ(rig.events[0].velocity, 0.5f);
    EXPECT_FLOAT_EQ(rig.events[2].velocity, 0.75f);
}

// A quarter second is 44100 / 4 = 11025 samples. The next step is 88200 samples away, so only the
// note's own countdown can release it.
TEST(ArpClock, NoteLastsAQuarterSecondWhenNoStepFollows)
{
    Rig rig;
    rig.clock.stepsPerBeat = 0.25; // a step every 88200 samples
    rig.arp.noteOn(60, 1.0f, rig.settings);
    rig.play(20000);
    const std::vector<Timed> expected { { 0, 60, 1.0f, true }, { 11025, 60, 0.0f, false } };
    EXPECT_EQ(rig.events, expected);
}

// The first key at 1000 starts the clock, giving steps at 1000 and 6513. The key goes up at 8000,
// so the step due at 12025 never comes, and the note from 6513 ends by countdown at 17538. The
// next key at 28000 begins again at step 0 instead of continuing the old beat count.
TEST(ArpClock, FreeClockRunsOnlyWhileKeysAreHeldAndRestartsAtBeatZero)
{
    Rig rig;
    rig.play(1000); // nothing held: nothing happens, the clock stands
    EXPECT_TRUE(rig.events.empty());
    EXPECT_FALSE(rig.freeRunning);

    rig.arp.noteOn(60, 1.0f, rig.settings);
    rig.play(7000);
    rig.arp.noteOff(60);
    rig.play(20000); // the last note is released by its countdown, no further steps
    rig.arp.noteOn(62, 1.0f, rig.settings);
    const long restart = rig.sample;
    rig.play(6000);

    const std::vector<Timed> expected {
        { 1000, 60, 1.0f, true },          { 1000 + 5513, 60, 0.0f, false }, { 1000 + 5513, 60, 1.0f, true },
        { 1000 + 5513 + 11025, 60, 0.0f, false }, { restart, 62, 1.0f, true }, { restart + 5513, 62, 0.0f, false },
        { restart + 5513, 62, 1.0f, true },
    };
    EXPECT_EQ(rig.events, expected);
}

TEST(ArpClock, FreeClockStartsInTheSubBlockOfTheFirstKey)
{
    // The key arrives mid-block: the first step falls on the first sample of that
    // sub-block, the following ones 5512.5 samples apart from there.
    Rig rig;
    rig.play(512);
    rig.beforeSubBlock = [](Rig& r) {
        // 96 is three sub-blocks of 32, so sample takes exactly this value once. An offset that is
        // not a multiple of 32 would never match.
        if (r.sample == 512 + 96)
            r.arp.noteOn(60, 1.0f, r.settings);
    };
    rig.play(6000);
    ASSERT_GE(rig.onSamples().size(), 2u);
    EXPECT_EQ(rig.onSamples()[0], 512 + 96);
    EXPECT_EQ(rig.onSamples()[1], 512 + 96 + 5513);
}

TEST(ArpClock, SyncFollowsTheSongPosition)
{
    Rig rig;
    rig.transport = Transport::playing;
    rig.ppq = 0.1; // step 0 began before the block; step 1 at beat 0.25
    rig.arp.noteOn(60, 1.0f, rig.settings);
    // Ends near beat 0.33, before step 2 at beat 0.5.
    rig.play(5000);
    // Step 0 still fires at sample 0 (lastStep -1), then step 1 at beat 0.25.
    const double samplesPerBeat = 22050.0;
    const std::vector<long> expected { 0, (long) std::ceil((0.25 - 0.1) * samplesPerBeat) }; // 0, 3308
    EXPECT_EQ(rig.onSamples(), expected);
}

TEST(ArpClock, StoppedTransportInSyncModeDoesNotStep)
{
    Rig rig;
    rig.transport = Transport::stopped;
    rig.clock.syncWhenStopped = true;
    rig.arp.noteOn(60, 1.0f, rig.settings);
    rig.play(30000);
    EXPECT_TRUE(rig.events.empty());

    // The key has been held all along, yet the free clock starts with the first sample played
    // after the switch and does not catch up on the 30000 silent ones.
    rig.clock.syncWhenStopped = false; // "Free": runs from the held key
    rig.play(100);
    EXPECT_EQ(rig.onSamples(), std::vector<long> { 30000 });
}

// The clock is halted at sample 8000, while the note is still sounding, and the release must still
// come at 11025. The run then continues to 48000, past the step times 22050 and 44100, so a step
// that fired despite the change would show up as an extra event.
TEST(ArpClock, NoteOffCountdownRunsOnWhenTheClockStops)
{
    struct Case
    {
        const char* what;
        Transport transport;
        void (*change)(Rig&);
    };
    const Case cases[] {
        { "transport stops", Transport::playing, [](Rig& r) { r.transport = Transport::stopped; } },
        { "direction OFF", Transport::playing, [](Rig& r) { r.settings.direction = 0; } },
        { "keys released in free mode", Transport::none, [](Rig& r) { r.arp.noteOff(60); } },
    };
    for (const auto& c : cases)
    {
        Rig rig;
        // Without this, a stopped transport would fall back to the free clock and keep stepping.
        rig.clock.syncWhenStopped = true;
        rig.transport = c.transport;
        rig.clock.stepsPerBeat = 1.0; // a step every 22050 samples, after the note's 11025
        rig.arp.noteOn(60, 1.0f, rig.settings);
        rig.play(8000);
        c.change(rig);
        rig.play(40000);
        const std::vector<Timed> expected { { 0, 60, 1.0f, true }, { 11025, 60, 0.0f, false } };
        EXPECT_EQ(rig.events, expected) << c.what;
        // -1 means that no note is sounding.
        EXPECT_EQ(rig.arp.sounding, -1) << c.what;
    }
}

// With ppq stuck at 0, each block covers the same 512 samples of song, about 0.023 beats, and so
// meets step 0 again. The remembered last step is what keeps it from firing a second time.
TEST(ArpClock, HostWithoutSongPositionFiresStepZeroOnce)
{
    Rig rig;
    rig.transport = Transport::playing;
    rig.advancePosition = false; // ppq stays 0 in every block
    rig.arp.noteOn(60, 1.0f, rig.settings);
    rig.play(40000, 512);
    EXPECT_EQ(rig.onSamples(), std::vector<long> { 0 });
}

// ---- gate pattern ----

TEST(ArpGate, EveryFourthStepInBothClocks)
{
    const double period = 5512.5;
    for (const auto transport : { Transport::none, Transport::playing })
    {
        Rig rig;
        rig.transport = transport;
        rig.clock.gated = true;
        // gateOn counts from 0 while gate positions count from 1.
        for (const int position : { 0, 4, 8, 12 }) // gate positions 1, 5, 9 and 13
            rig.clock.gateOn[(size_t) position] = true;
        // Beat 0.5 is step 2, whose gate is off, so nothing sounds at sample 0. Song step 4 comes
        // two steps later at 11025 and song step 8 at 33075.
        if (transport == Transport::playing)
            rig.ppq = 0.5; // song position at step 2: the pattern keeps to the song
        rig.arp.noteOn(60, 1.0f, rig.settings);
        rig.play(9 * 5513);

        std::vector<long> expected;
        // The free clock counts from the held key, so its first step is gate position 1.
        if (transport == Transport::none)
            expected = { 0, stepStart(4, period), stepStart(8, period) };
        else
            expected = { stepStart(2, period), stepStart(6, period) }; // song steps 4 and 8
        EXPECT_EQ(rig.onSamples(), expected) << (transport == Transport::none ? "free" : "sync");
    }
}

TEST(ArpGate, GatedOffStepLeavesTheNoteSounding)
{
    Rig rig;
    rig.clock.gated = true;
    rig.clock.gateOn[0] = true;
    rig.arp.noteOn(60, 1.0f, rig.settings);
    // The pattern is 16 steps long, so its only open gate returns at step 16, sample 88200. The
    // closed step at 5513 must not cut the first note, which runs its full 11025 samples.
    rig.play(17 * 5513);
    const std::vector<Timed> expected { { 0, 60, 1.0f, true }, { 11025, 60, 0.0f, false }, { 88200, 60, 1.0f, true } };
    EXPECT_EQ(rig.events, expected);
}

TEST(ArpGate, NegativeSongPositionsWrapIntoThePattern)
{
    Rig rig;
    rig.transport = Transport::playing;
    // Step -4 has to wrap to index 12. The C++ remainder -4 % 16 is -4, so a plain remainder would
    // point before the array.
    rig.ppq = -1.0; // pre-roll: steps -4, -3, ... ; -4 is gate position 13
    rig.clock.gated = true;
    rig.clock.gateOn[12] = true;
    rig.clock.gateOn[0] = true;
    rig.arp.noteOn(60, 1.0f, rig.settings);
    // Four steps after -4 comes step 0 at sample 22050, just inside the run.
    rig.play(22100);
    EXPECT_EQ(rig.onSamples(), (std::vector<long> { 0, 22050 }));
}

// ---- sequences ----

std::vector<int> playSteps(Arpeggiator& arp, const Arpeggiator::Settings& settings, int steps)
{
    // Calls step() with no clock and a fixed offset of 0. Only note-ons are returned, so a step
    // that plays nothing leaves no trace in the result.
    std::vector<Arpeggiator::Event> events;
    for (int i = 0; i < steps; ++i)
        arp.step(0, settings, 44100.0, events);
    std::vector<int> notes;
    for (const auto& e : events)
        if (e.on)
            notes.push_back(e.note);
    return notes;
}

TEST(ArpSequence, EveryDirection)
{
    struct Case
    {
        int direction;
        int octaveSpan;
        std::vector<int> cycle;
    };
    // Direction 1 follows the order of pressing and 2 reverses it. 3 and 4 go there and back
    // without repeating the end notes, so six notes give a cycle of 10; 5 and 6 repeat both ends,
    // so three notes give 6. octaveSpan is in semitones: 12 adds the whole chord once more an
    // octave up, before any reversing.
    const std::vector<Case> cases {
        { 1, 0, { 60, 64, 67 } },
        { 2, 0, { 67, 64, 60 } },
        { 3, 0, { 60, 64, 67, 64 } },
        { 4, 0, { 67, 64, 60, 64 } },
        { 5, 0, { 60, 64, 67, 67, 64, 60 } },
        { 6, 0, { 67, 64, 60, 60, 64, 67 } },
        { 1, 12, { 60, 64, 67, 72, 76, 79 } },
        { 3, 12, { 60, 64, 67, 72, 76, 79, 76, 72, 67, 64 } },
        { 2, 24, { 91, 88, 84, 79, 76, 72, 67, 64, 60 } },
    };
    for (const auto& c : cases)
    {
        Arpeggiator arp;
        Arpeggiator::Settings settings;
        settings.direction = c.direction;
        settings.octaveSpan = c.octaveSpan;
        for (const int note : { 60, 64, 67 })
            arp.noteOn(note, 1.0f, settings);

        // Two full cycles: the position wraps back to the start.
        std::vector<int> expected = c.cycle;
        expected.insert(expected.end(), c.cycle.begin(), c.cycle.end());
        EXPECT_EQ(playSteps(arp, settings, (int) expected.size()), expected) << "direction " << c.direction << " span " << c.octaveSpan;
    }
}

// Going back and forth without repeating the ends takes 2n - 2 steps, which is 0 for one note.
// That case must still yield the note and not an empty cycle.
TEST(ArpSequence, BackAndForthOfASingleNoteIsTheNote)
{
    for (const int direction : { 3, 4, 5, 6 })
    {
        Arpeggiator arp;
        Arpeggiator::Settings settings;
        settings.direction = direction;
        arp.noteOn(62, 1.0f, settings);
        EXPECT_EQ(playSteps(arp, settings, 3), (std::vector<int> { 62, 62, 62 })) << direction;
    }
}

TEST(ArpSequence, PressOrderNotPitchOrder)
{
    Arpeggiator arp;
    Arpeggiator::Settings settings;
    settings.direction = 1;
    // Pressed out of pitch order, so sorting by pitch would give 60 64 67 and fail.
    for (const int note : { 67, 60, 64 })
        arp.noteOn(note, 1.0f, settings);
    EXPECT_EQ(playSteps(arp, settings, 3), (std::vector<int> { 67, 60, 64 }));
}

TEST(ArpSequence, OctaveSpans)
{
    for (const int span : { 0, 12, 24, 36 })
    {
        Arpeggiator arp;
        Arpeggiator::Settings settings;
        settings.direction = 1;
        settings.octaveSpan = span;
        arp.noteOn(48, 1.0f, settings);
        std::vector<int> expected;
        // A span of 36 gives four notes: 48, 60, 72 and 84.
        for (int o = 0; o <= span / 12; ++o)
            expected.push_back(48 + 12 * o);
        EXPECT_EQ(playSteps(arp, settings, (int) expected.size()), expected) << span;
    }
}

TEST(ArpSequence, NotesAbove127AreSkippedButStillAdvance)
{
    Arpeggiator arp;
    Arpeggiator::Settings settings;
    settings.direction = 1;
    settings.octaveSpan = 36;
    arp.noteOn(100, 1.0f, settings);
    arp.noteOn(110, 1.0f, settings);
    // Sequence 100 110 112 122 124 134 136 146: three silent steps, then 100 again.
    std::vector<Arpeggiator::Event> events;
    // The step number doubles as the offset, so an event shows which step produced it.
    for (int i = 0; i < 9; ++i)
        arp.step(i, settings, 44100.0, events);

    std::vector<std::pair<int, bool>> seen;
    for (const auto& e : events)
        seen.emplace_back(e.note, e.on);
    const std::vector<std::pair<int, bool>> expected {
        { 100, true },  { 100, false }, { 110, true },  { 110, false }, { 112, true },
        { 112, false }, { 122, true },  { 122, false }, { 124, true },  { 124, false }, // step 5 releases 124, plays nothing
        { 100, true },
    };
    EXPECT_EQ(seen, expected);
    // The last event is the 100 of step 8. Steps 6 and 7 add nothing, as no note is left to
    // release.
    EXPECT_EQ(events.back().offset, 8);
}

TEST(ArpSequence, SameKeyTwiceIsPlayedTwiceAndOneNoteOffRemovesBoth)
{
    Arpeggiator arp;
    Arpeggiator::Settings settings;
    settings.direction = 1;
    arp.noteOn(60, 1.0f, settings);
    arp.noteOn(64, 1.0f, settings);
    arp.noteOn(60, 0.5f, settings);
    // held keeps one entry per press, duplicates included, and a single note-off removes every
    // entry of that key. Here that leaves only 64.
    ASSERT_EQ(arp.held.size(), 3u);
    EXPECT_EQ(playSteps(arp, settings, 3), (std::vector<int> { 60, 64, 60 }));

    arp.noteOff(60);
    EXPECT_EQ(arp.held.size(), 1u);
    arp.noteOff(61); // not held: nothing changes
    EXPECT_EQ(arp.held.size(), 1u);
}

TEST(ArpSequence, DirectionOffAddsNothingAndHoldsThePositionAtZero)
{
    Arpeggiator arp;
    Arpeggiator::Settings settings;
    settings.direction = 1;
    arp.noteOn(60, 1.0f, settings);
    arp.noteOn(64, 1.0f, settings);
    // Leaves 60 sounding and the position at 1, so both effects of switching off can be seen
    // below.
    playSteps(arp, settings, 1);
    EXPECT_EQ(arp.position, 1);

    settings.direction = 0;
    std::vector<Arpeggiator::Event> events;
    arp.step(3, settings, 44100.0, events);
    ASSERT_EQ(events.size(), 1u); // only the release of the sounding note
    EXPECT_FALSE(events[0].on);
    EXPECT_EQ(events[0].offset, 3);
    EXPECT_EQ(arp.position, 0);

    events.clear();
    // The note was already released by the step before, so a second step has nothing to send.
    arp.step(0, settings, 44100.0, events);
    EXPECT_TRUE(events.empty());
}

// With no key pressed, a step sends no events and does not move the position.
TEST(ArpSequence, EmptyPatternStepAppendsNothing)
{
    Arpeggiator arp;
    Arpeggiator::Settings settings;
    settings.direction = 1;
    std::vector<Arpeggiator::Event> events;
    arp.step(0, settings, 44100.0, events);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(arp.position, 0);
}

// ---- latch ----

TEST(ArpLatch, NewChordReplacesTheLatchedOneAndAddsWhileHeld)
{
    Arpeggiator arp;
    Arpeggiator::Settings settings;
    settings.direction = 1;
    settings.latch = true;

    arp.noteOn(60, 1.0f, settings);
    arp.noteOn(64, 1.0f, settings);
    arp.noteOff(60);
    arp.noteOff(64);
    // The third note shows the cycle wrapping although no key is down.
    EXPECT_EQ(playSteps(arp, settings, 3), (std::vector<int> { 60, 64, 60 })); // keeps cycling

    // The first press after all keys were up drops the latched chord. 64 disappears, and 60 is in
    // the new pattern only because it was pressed again.
    arp.noteOn(60, 1.0f, settings);
    arp.noteOn(67, 1.0f, settings); // 60 still held: added
    ASSERT_EQ(arp.pattern.size(), 2u);
    EXPECT_EQ(arp.pattern[0].first, 60);
    EXPECT_EQ(arp.pattern[1].first, 67);

    arp.noteOff(60);
    arp.noteOff(67);
    arp.noteOn(72, 1.0f, settings); // all keys were up: a new chord
    ASSERT_EQ(arp.pattern.size(), 1u);
    EXPECT_EQ(arp.pattern[0].first, 72);
}

TEST(ArpLatch, PressingWhileLatchedKeysAreDownExtendsThePattern)
{
    Arpeggiator arp;
    Arpeggiator::Settings settings;
    settings.direction = 1;
    settings.latch = true;
    arp.noteOn(60, 1.0f, settings);
    arp.noteOn(64, 1.0f, settings);
    // 64 stays in the pattern after its release because latch is on. The next press adds to the
    // pattern, since 60 is still down.
    arp.noteOff(64);
    arp.noteOn(67, 1.0f, settings); // 60 still held
    EXPECT_EQ(playSteps(arp, settings, 3), (std::vector<int> { 60, 64, 67 }));
}

TEST(ArpLatch, RepressedKeyMovesToTheEnd)
{
    Arpeggiator arp;
    Arpeggiator::Settings settings;
    settings.direction = 1;
    settings.latch = true;
    arp.noteOn(60, 1.0f, settings);
    arp.noteOn(64, 1.0f, settings);
    // With latch on, the pattern keeps one entry per key: pressing 60 again removes its old entry
    // and appends a new one with the new velocity. Without latch the same key would be played
    // twice.
    arp.noteOn(60, 0.5f, settings);
    ASSERT_EQ(arp.pattern.size(), 2u);
    EXPECT_EQ(arp.pattern[0].first, 64);
    EXPECT_EQ(arp.pattern[1].first, 60);
    EXPECT_FLOAT_EQ(arp.pattern[1].second, 0.5f);
}

TEST(ArpLatch, SyncKeepsPlayingAfterReleaseFreeStops)
{
    for (const auto transport : { Transport::playing, Transport::none })
    {
        Rig rig;
        rig.transport = transport;
        rig.settings.latch = true;
        rig.arp.noteOn(60, 1.0f, rig.settings);
        rig.play(100);
        rig.arp.noteOff(60);
        rig.play(4 * 5513);
        // The free clock stops once no key is down, latched pattern or not, so only the first step
        // sounds. The synced clock goes on with the transport.
        const size_t expected = transport == Transport::playing ? 5u : 1u; // steps at 0, 5513, ... 22050
        EXPECT_EQ(rig.onSamples().size(), expected);
    }
}

TEST(ArpLatch, WithoutLatchReleasedKeysLeaveThePatternAtTheNextStep)
{
    Rig rig;
    rig.transport = Transport::playing;
    rig.arp.noteOn(60, 1.0f, rig.settings);
    rig.play(100);
    rig.arp.noteOff(60);
    EXPECT_EQ(rig.arp.pattern.size(), 1u); // untouched until a step
    // The step at 5513 takes the released key out of the pattern and therefore plays nothing.
    rig.play(2 * 5513);
    EXPECT_TRUE(rig.arp.pattern.empty());
    EXPECT_EQ(rig.onSamples().size(), 1u);
}

// ---- housekeeping ----

TEST(Arpeggiator, ResetEqualsAFreshInstance)
{
    Arpeggiator arp;
    Arpeggiator::Settings settings;
    settings.direction = 3;
    arp.noteOn(60, 1.0f, settings);
    arp.noteOn(64, 1.0f, settings);
    // Two steps move the position and leave a note sounding, so reset has something to undo.
    playSteps(arp, settings, 2);
    arp.reset();

    const Arpeggiator fresh;
    EXPECT_EQ(arp.held, fresh.held);
    EXPECT_EQ(arp.pattern, fresh.pattern);
    EXPECT_EQ(arp.position, fresh.position);
    EXPECT_EQ(arp.sounding, fresh.sounding);
    EXPECT_EQ(arp.offCountdown, fresh.offCountdown);
}

TEST(Arpeggiator, SortIsStableByOffset)
{
    // The note numbers serve as labels for the original order. Events 2 and 5 share offset 2, and
    // 1 and 3 share offset 5; each pair must keep its order, or a note-on could overtake the
    // release due on the same sample.
    std::vector<Arpeggiator::Event> events {
        { 5, 1, 0.0f, false }, { 2, 2, 0.0f, false }, { 5, 3, 1.0f, true }, { 0, 4, 0.0f, false }, { 2, 5, 1.0f, true },
    };
    Arpeggiator::sortEvents(events);
    std::vector<int> order;
    for (const auto& e : events)
        order.push_back(e.note);
    EXPECT_EQ(order, (std::vector<int> { 4, 2, 5, 1, 3 }));
}

TEST(Arpeggiator, SteadyStateKeepsItsReservedStorage)
{
    Arpeggiator arp;
    Arpeggiator::Settings settings;
    settings.direction = 5;
    settings.octaveSpan = 36;
    // 32 keys over four octaves make 128 notes, and direction 5 plays them there and back for a
    // cycle of 256. The highest note is 71 + 36 = 107, so none is skipped.
    for (int note = 40; note < 72; ++note)
        arp.noteOn(note, 1.0f, settings);
    // Taken before the first step. A vector that had to grow during playing would move its storage
    // and change its pointer, and allocating memory can stall an audio thread.
    const auto* heldData = arp.held.data();
    const auto* patternData = arp.pattern.data();
    const auto* sequenceData = arp.sequence.data();
    // 300 steps exceed the cycle of 256, so the wrap to the start is covered as well.
    playSteps(arp, settings, 300);
    EXPECT_EQ(arp.held.data(), heldData);
    EXPECT_EQ(arp.pattern.data(), patternData);
    EXPECT_EQ(arp.sequence.data(), sequenceData);
}
} // namespace
