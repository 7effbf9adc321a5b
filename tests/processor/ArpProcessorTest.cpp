#include "PlayRig.h"

#include <cmath>

namespace
{
// An arpeggio note started by the block loop: the block it came in and its note (the
// voices hold it as note + 128).
struct Started
{
    long block;
    int note;
    bool operator==(const Started& o) const { return block == o.block && note == o.note; }
};

std::ostream& operator<<(std::ostream& os, const Started& s)
{
    return os << s.note << " in block " << s.block;
}
} // namespace

// S3 only, poly, with its arpeggiator playing forward at divide 16 in 32-sample blocks,
// so the block number of every arpeggio note is the sub-block it took effect in.
class ArpPlayTest : public PlayTest
{
protected:
    TestPlayHead head;
    long blocks = 0;
    std::vector<Started> started;

    void SetUp() override
    {
        PlayTest::SetUp();
        proc->setPlayHead(&head);
        plainS3();
        range(0, 0.0f, 10.0f);
        engineOff(1);
        arp(Vesk::Role::arpDirection, 1.0f);     // Forward
        arp(Vesk::Role::arpClockDivide, 3.0f);   // "16": four steps per quarter note
        arp(Vesk::Role::arpGateOnOff, 0.0f);     // Clock
        arp(Vesk::Role::arpLatch, 0.0f);
        arp(Vesk::Role::arpOctave, 0.0f);
        clockMode(1.0f);                         // Sync
    }

    void arp(int offset, float value) { role(Vesk::Role::arp1 + offset, value); }
    void clockMode(float value)
    {
        auto* p = proc->state.getParameter(Vesk::arpClockId);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }

    // 32-sample blocks; the song position follows while the transport plays.
    void run(long numBlocks, const std::vector<std::pair<int, juce::MidiMessage>>& firstEvents = {})
    {
        for (long b = 0; b < numBlocks; ++b)
        {
            const uint32_t before = proc->s3Part.counter;
            play(32, b == 0 ? firstEvents : std::vector<std::pair<int, juce::MidiMessage>> {});
            for (const auto& v : proc->s3Part.voices)
                if (v.active && v.note >= 128 && (uint32_t) v.age > before)
                    started.push_back({ blocks, v.note - 128 });
            if (head.playing)
                head.ppq += 32.0 * head.bpm / 60.0 / rate;
            ++blocks;
        }
    }

    int arpNotesGated() const
    {
        int count = 0;
        for (const auto& v : proc->s3Part.voices)
            count += v.active && v.gate && v.note >= 128 ? 1 : 0;
        return count;
    }

    // Block in which a step falls when the clock started at sample `origin`.
    static long stepBlock(int k, long origin) { return (origin + (long) std::ceil(k * 5512.5)) / 32; }
};

TEST_F(ArpPlayTest, aStepEvery5512AndAHalfSamplesInBothClocks)
{
    struct Case
    {
        const char* what;
        bool hasPosition;
        bool playing;
        float clock;
        long keyBlock; // block of the key press; the clock starts there when free
    };
    const Case cases[] {
        { "sync", true, true, 1.0f, 0 },
        { "free, no position", false, false, 1.0f, 3 },
        { "free, transport stopped", true, false, 0.0f, 3 },
    };
    for (const auto& c : cases)
    {
        proc = std::make_unique<VeskProcessor>();
        blocks = 0;
        started.clear();
        head.ppq = 0.0;
        SetUp();
        head.hasPosition = c.hasPosition;
        head.playing = c.playing;
        clockMode(c.clock);

        run(c.keyBlock);
        run(1, { { 7, on(60) }, { 7, on(64) } });
        run(stepBlock(7, 0) + 2 - blocks + c.keyBlock);

        const long origin = c.keyBlock * 32; // sync: song position 0 is block 0
        std::vector<Started> expected;
        for (int k = 0; k < 8; ++k)
            expected.push_back({ stepBlock(k, origin), k % 2 == 0 ? 60 : 64 });
        EXPECT_EQ(started, expected) << c.what;
        EXPECT_EQ(gated(proc->s3Part, 60) + gated(proc->s3Part, 64), 2) << c.what; // the keys sound too
        EXPECT_EQ(arpNotesGated(), 1) << c.what; // each step released the previous arpeggio note
    }
}

TEST_F(ArpPlayTest, keyNoteOffNeverEndsAnArpeggioNote)
{
    head.playing = true;
    arp(Vesk::Role::arpClockDivide, 10.0f); // "1": one step per four beats
    run(1, { { 0, on(60) } });
    run(1, { { 0, off(60) } });
    EXPECT_EQ(gated(proc->s3Part, 60), 0);
    EXPECT_EQ(gated(proc->s3Part, 60 + 128), 1);
}

TEST_F(ArpPlayTest, latchKeepsCyclingAndANewChordReplacesIt)
{
    head.playing = true;
    arp(Vesk::Role::arpLatch, 1.0f);
    run(1, { { 0, on(60) }, { 0, on(64) } });
    run(1, { { 0, off(60) }, { 0, off(64) } });
    run(stepBlock(4, 0) + 1 - blocks);
    run(1, { { 0, on(67) } });
    const long replaced = blocks;
    run(stepBlock(7, 0) + 1 - blocks);

    std::vector<int> notes;
    for (const auto& s : started)
        notes.push_back(s.note);
    EXPECT_EQ(notes, (std::vector<int> { 60, 64, 60, 64, 60, 67, 67, 67 }));
    EXPECT_LT(started[4].block, replaced);
}

TEST_F(ArpPlayTest, transportStartRestartsTheStepCounter)
{
    // Stopped and started again inside the same step: the step fires again at once.
    head.playing = true;
    head.ppq = 3.1; // inside step 12
    run(1, { { 0, on(60) } });
    ASSERT_EQ(started.size(), 1u);

    head.playing = false;
    run(4);
    head.playing = true;
    run(1);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1].block, 5);

    // Without a start, the same step does not fire twice.
    run(1);
    EXPECT_EQ(started.size(), 2u);
}

TEST_F(ArpPlayTest, stoppedTransportInSyncDoesNotStepButReleasesAfterAQuarterSecond)
{
    head.playing = true;
    run(2, { { 0, on(60) } });
    ASSERT_EQ(started.size(), 1u);
    head.playing = false;

    const long offBlock = 11025 / 32; // note-on at sample 0, 0.25 s later
    run(offBlock - blocks);
    EXPECT_EQ(arpNotesGated(), 1);
    run(1);
    EXPECT_EQ(arpNotesGated(), 0);
    EXPECT_EQ(gated(proc->s3Part, 60), 1); // the key itself still sounds
    run(2000);
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(ArpPlayTest, arpeggioNotesLeaveTheKeyRangeUntested)
{
    // S3 covers only up to note 64; its arpeggio an octave above still plays.
    head.playing = true;
    range(0, 0.0f, 5.0f);
    arp(Vesk::Role::arpOctave, 1.0f); // two octaves
    run(stepBlock(1, 0) + 1, { { 0, on(60) } });
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1].note, 72);
}

TEST_F(ArpPlayTest, monoArpeggioPlaysLegatoOnVoiceZeroAndReturnsToTheKey)
{
    head.playing = true;
    role(Vesk::Role::Osc1MonoPoly, 0.0f);      // mono
    role(Vesk::Role::Osc1MonoRetrigger, 0.0f); // legato
    arp(Vesk::Role::arpClockDivide, 7.0f);     // "4": a step per beat, longer than a note
    run(1, { { 0, on(60) } });
    EXPECT_EQ(proc->s3Part.voices[0].note, 60 + 128);
    run(11025 / 32);
    EXPECT_EQ(proc->s3Part.voices[0].note, 60); // the step's note ended: back to the key
    EXPECT_TRUE(proc->s3Part.voices[0].gate);
    for (size_t v = 1; v < proc->s3Part.voices.size(); ++v)
        EXPECT_FALSE(proc->s3Part.voices[v].active);
}
