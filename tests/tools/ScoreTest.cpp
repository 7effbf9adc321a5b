// The renderer's score: tempo map, MIDI file reading, built-in phrases, host transport.

#include <gtest/gtest.h>

#include "MidiScore.h"
#include "Phrases.h"
#include "Render.h"

#include <map>
#include <unistd.h>

namespace
{
using namespace VeskRender;

// Checks the map in both directions and on both sides of one change. Quarter 2 lies one quarter
// past the change, so it falls at 0.5 + 1.0 = 1.5 s, and 1.5 s must lead back to quarter 2.
TEST(TempoMap, FollowsTempoChangesBothWays)
{
    TempoMap map(120.0);
    map.addChange(1.0, 60.0); // one quarter at 120 (0.5 s), then 1 s per quarter

    EXPECT_DOUBLE_EQ(map.secondsAtPpq(0.5), 0.25);
    EXPECT_DOUBLE_EQ(map.secondsAtPpq(2.0), 1.5);
    EXPECT_DOUBLE_EQ(map.ppqAt(1.5), 2.0);
    // The change falls at 0.5 s, so these two times lie just before and just after it.
    EXPECT_DOUBLE_EQ(map.bpmAt(0.4), 120.0);
    EXPECT_DOUBLE_EQ(map.bpmAt(0.6), 60.0);
}

// A change at quarter 0 must not leave an empty first segment behind. With 90 BPM from the start,
// three quarters take 3 * 60 / 90 = 2 s.
TEST(TempoMap, ChangeAtTheStartReplacesTheInitialTempo)
{
    TempoMap map(120.0);
    map.addChange(0.0, 90.0);

    EXPECT_EQ(map.segments.size(), 1u);
    EXPECT_DOUBLE_EQ(map.secondsAtPpq(3.0), 2.0);
}

// Gives a test a MIDI file of its own on disk, because the loader under test takes a file and not
// a stream.
class MidiScoreTest : public ::testing::Test
{
protected:
    // Named after the test and the process, so parallel test processes never share it.
    juce::File file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getChildFile(juce::String("vesk-score-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()
                                        + "-" + juce::String((int) ::getpid()) + ".mid");

    void TearDown() override { file.deleteFile(); }

    // Writes the MIDI file to disk in the given format type, replacing what was there.
    void write(juce::MidiFile& midi, int type)
    {
        // The stream opens an existing file at its end, so it is moved to the start and the old
        // content cut off before writing.
        juce::FileOutputStream out(file);
        out.setPosition(0);
        out.truncate();
        ASSERT_TRUE(midi.writeTo(out, type));
    }
};

TEST_F(MidiScoreTest, TypeOneTempoTrackTimesTheNotesOfAnotherTrack)
{
    juce::MidiMessageSequence tempoTrack, notes;
    tempoTrack.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0);    // 120 BPM
    tempoTrack.addEvent(juce::MidiMessage::tempoMetaEvent(1000000), 480); // 60 BPM from quarter 1
    notes.addEvent(juce::MidiMessage::noteOn(3, 64, (juce::uint8) 80), 960);
    notes.addEvent(juce::MidiMessage::noteOff(3, 64), 1440);
    notes.addEvent(juce::MidiMessage::pitchWheel(3, 0), 1440);
    notes.addEvent(juce::MidiMessage::textMetaEvent(1, "meta events are dropped"), 1440);

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(480);
    midi.addTrack(tempoTrack);
    midi.addTrack(notes);
    write(midi, 1);

    Score score;
    juce::String error;
    ASSERT_TRUE(loadMidiScore(file, 120.0, score, error)) << error;

    // The note-on, the note-off and the pitch wheel remain. The tempo events go into the tempo map
    // and the text event is dropped.
    ASSERT_EQ(score.events.getNumEvents(), 3);
    EXPECT_TRUE(score.events.getEventPointer(0)->message.isNoteOn());
    EXPECT_DOUBLE_EQ(score.events.getEventPointer(0)->message.getTimeStamp(), 1.5);
    EXPECT_DOUBLE_EQ(score.events.getEventPointer(1)->message.getTimeStamp(), 2.5);
    EXPECT_DOUBLE_EQ(score.endSeconds(), 2.5);
    EXPECT_DOUBLE_EQ(score.tempo.bpmAt(2.0), 60.0);
    // The tempo map must lead from the end time back to quarter 3, that is tick 1440.
    EXPECT_DOUBLE_EQ(score.tempo.ppqAt(2.5), 3.0);
}

// The tempo passed to the loader is only a fallback for files that carry none. One quarter at 100
// BPM lasts 60 / 100 = 0.6 s.
TEST_F(MidiScoreTest, WithoutTempoEventsTheGivenTempoHolds)
{
    juce::MidiMessageSequence notes;
    notes.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 80), 480);
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(480);
    midi.addTrack(notes);
    write(midi, 0);

    Score score;
    juce::String error;
    ASSERT_TRUE(loadMidiScore(file, 100.0, score, error)) << error;
    ASSERT_EQ(score.events.getNumEvents(), 1);
    EXPECT_DOUBLE_EQ(score.events.getEventPointer(0)->message.getTimeStamp(), 0.6);
}

// SMPTE time counts frames and ticks, so the tempo of 120 passed in has no influence: tick 500 at
// 1000 ticks per second is 0.5 s.
TEST_F(MidiScoreTest, SmpteTimedFileUsesFramesAndTicks)
{
    juce::MidiMessageSequence notes;
    notes.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 80), 500);
    juce::MidiFile midi;
    // 25 frames of 40 ticks: 1000 ticks per second. The header word is set directly, since the
    // framework's SMPTE setter shifts a negative number left.
    midi.setTicksPerQuarterNote((-25 * 256) | 40);
    midi.addTrack(notes);
    write(midi, 0);

    Score score;
    juce::String error;
    ASSERT_TRUE(loadMidiScore(file, 120.0, score, error)) << error;
    ASSERT_EQ(score.events.getNumEvents(), 1);
    EXPECT_NEAR(score.events.getEventPointer(0)->message.getTimeStamp(), 0.5, 1e-9);
}

// Notes sounding at once, at most, and whether every note-on is released by the end.
struct Polyphony
{
    int most = 0;
    bool balanced = true;
};

// Walks through the events in order and counts the held notes by note number, whatever their
// channel. Starting a note that is already held, or ending one that is not, makes the score
// unbalanced for good. At equal times the order counts: a repeated note must end before it starts
// again.
Polyphony measure(const Score& score)
{
    Polyphony p;
    // A note number seen for the first time starts at zero, so no setup is needed.
    std::map<int, int> held;
    int sounding = 0;
    for (const auto* e : score.events)
    {
        const auto& m = e->message;
        if (m.isNoteOn())
        {
            p.balanced = p.balanced && held[m.getNoteNumber()] == 0;
            ++held[m.getNoteNumber()];
            // The count is raised before the comparison, so the new note is part of the maximum.
            p.most = std::max(p.most, ++sounding);
        }
        else if (m.isNoteOff())
        {
            p.balanced = p.balanced && held[m.getNoteNumber()] == 1;
            --held[m.getNoteNumber()];
            --sounding;
        }
    }
    // Catches notes that were started and never released.
    p.balanced = p.balanced && sounding == 0;
    return p;
}

// The least and the most polyphony are equal in the rows given, so the number of voices is pinned
// exactly; the two fields leave room for a phrase that needs a range.
TEST(Phrases, HoldTheirNotesForTheirLength)
{
    struct Case { const char* name; int leastPolyphony, mostPolyphony; double length; };
    const Case cases[] {
        { "chord", 3, 3, 2.0 }, { "arp", 3, 3, 4.0 },   { "melody", 2, 2, 3.3 },
        { "poly12", 12, 12, 3.0 }, { "poly18", 18, 18, 3.0 }, { "stress", 24, 24, 20.0 },
        { "held", 1, 1, 4.0 },     { "low", 1, 1, 4.0 },
    };

    // A new phrase has to get a row in the table, or this check fails.
    ASSERT_EQ(phraseNames().size(), (int) std::size(cases));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto score = buildPhrase(c.name, 120.0);
        const auto p = measure(score);
        EXPECT_TRUE(p.balanced);
        EXPECT_GE(p.most, c.leastPolyphony);
        EXPECT_LE(p.most, c.mostPolyphony);
        EXPECT_NEAR(score.endSeconds(), c.length, 1e-9);
    }
}

// Renders of this phrase can be repeated only if its events are, so two builds are compared event
// by event, in content and in time.
TEST(Phrases, StressIsTheSameEveryTime)
{
    const auto a = buildPhrase("stress", 120.0), b = buildPhrase("stress", 120.0);
    ASSERT_EQ(a.events.getNumEvents(), b.events.getNumEvents());
    // Rules out that two empty or very short scores pass as equal.
    EXPECT_GT(a.events.getNumEvents(), 400);
    for (int i = 0; i < a.events.getNumEvents(); ++i)
    {
        const auto& x = a.events.getEventPointer(i)->message;
        const auto& y = b.events.getEventPointer(i)->message;
        ASSERT_EQ(x.getDescription(), y.getDescription());
        ASSERT_EQ(x.getTimeStamp(), y.getTimeStamp());
    }
}

// Both play heads are moved to sample 24000, which is 0.5 s at 48000 Hz and one quarter at 120
// BPM. Only the playing one may report that quarter; the stopped one stays at 0.
TEST(HostPlayHead, PlayingAdvancesStoppedStaysAtTheStart)
{
    TempoMap map(120.0);
    HostPlayHead playing(map, true, 48000.0), stopped(map, false, 48000.0);
    playing.moveTo(24000);
    stopped.moveTo(24000);

    const auto p = playing.getPosition(), s = stopped.getPosition();
    ASSERT_TRUE(p.hasValue() && s.hasValue());
    EXPECT_TRUE(p->getIsPlaying());
    EXPECT_DOUBLE_EQ(*p->getPpqPosition(), 1.0);
    EXPECT_DOUBLE_EQ(*p->getBpm(), 120.0);
    EXPECT_FALSE(s->getIsPlaying());
    EXPECT_DOUBLE_EQ(*s->getPpqPosition(), 0.0);
}
} // namespace
