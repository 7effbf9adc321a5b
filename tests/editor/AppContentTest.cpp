// The desktop app's window content: computer keys and the on-screen keyboard reach the
// processor as MIDI, through the same collector the app feeds from MIDI devices.

#include "app/AppContent.h"
#include "EditorFixture.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace
{
struct Event
{
    bool on;
    int note;
    int velocity; // 0..127; 0 for note-offs
    bool operator==(const Event& o) const { return on == o.on && note == o.note && velocity == o.velocity; }
};

// GoogleTest prints both sides of a failed EXPECT_EQ through this operator. It is found by
// argument-dependent lookup, so it has to stay in the same namespace as Event.
std::ostream& operator<<(std::ostream& os, const Event& e)
{
    return os << (e.on ? "on " : "off ") << e.note << " v" << e.velocity;
}

struct Recorder : juce::MidiKeyboardState::Listener
{
    void handleNoteOn(juce::MidiKeyboardState*, int, int note, float v) override
    {
        // The state reports velocity as a float from 0 to 1. Rounding undoes the division by 127:
        // 100 / 127 = 0.7874 comes back as 100, where truncation could give 99.
        events.push_back({ true, note, juce::roundToInt(v * 127.0f) });
    }
    void handleNoteOff(juce::MidiKeyboardState*, int, int note, float) override { events.push_back({ false, note, 0 }); }
    std::vector<Event> events;
};

TEST(ComputerKeys, PressesPlayTheChosenOctaveAndVelocity)
{
    // Each case is a line of key actions: a character goes down, "^c" lets it up.
    struct Case
    {
        const char* what;
        std::vector<const char*> actions;
        std::vector<Event> expected;
    };
    // The notes count semitones from the A key at 60, velocity 100. Six X presses stop after four,
    // at C8 = 108, so the quote key, 17 semitones up, gives 125; another octave would give 137,
    // past MIDI's 127. Seven Z presses stop after five, at 0. Two V presses give 115, then 127,
    // and a third changes nothing. Seven C presses end at 1, not 0, because a note-on with
    // velocity 0 means note-off.
    const Case cases[] = {
        { "home row from middle C", { "a", "^a", "k", "^k" }, { { true, 60, 100 }, { false, 60, 0 }, { true, 72, 100 }, { false, 72, 0 } } },
        { "black keys on the row above", { "w", "e", "t", "o", "p" },
          { { true, 61, 100 }, { true, 63, 100 }, { true, 66, 100 }, { true, 73, 100 }, { true, 75, 100 } } },
        { "the top key is F an octave and a half up", { "'" }, { { true, 77, 100 } } },
        { "capitals play the same keys", { "A", "^a" }, { { true, 60, 100 }, { false, 60, 0 } } },
        { "X raises an octave", { "x", "a" }, { { true, 72, 100 } } },
        { "Z lowers one per press", { "z", "z", "k" }, { { true, 48, 100 } } },
        { "octave ends at C-1", { "z", "z", "z", "z", "z", "z", "z", "a" }, { { true, 0, 100 } } },
        { "octave ends at C8, top key F9", { "x", "x", "x", "x", "x", "x", "'" }, { { true, 125, 100 } } },
        { "V louder", { "v", "a", "v", "s", "v", "d" }, { { true, 60, 115 }, { true, 62, 127 }, { true, 64, 127 } } },
        { "C softer down to 1", { "c", "a", "c", "c", "c", "c", "c", "c", "s" }, { { true, 60, 80 }, { true, 62, 1 } } },
        { "a held key plays once however often it repeats", { "a", "a", "a", "^a" }, { { true, 60, 100 }, { false, 60, 0 } } },
        { "a held note ends at its own pitch after an octave change", { "a", "x", "^a", "a" },
          { { true, 60, 100 }, { false, 60, 0 }, { true, 72, 100 } } },
        { "other keys play nothing", { "q", "b", "1", "^q" }, {} },
    };
    for (const auto& c : cases)
    {
        juce::MidiKeyboardState state;
        Recorder recorder;
        state.addListener(&recorder);
        ComputerKeys keys(state);
        for (const char* a : c.actions)
        {
            // The capitals case goes down as 'A' and comes up as 'a', so the release must find the
            // note that the other form of the letter started.
            if (a[0] == '^')
                keys.keyUp(a[1]);
            else
                keys.keyDown(a[0]);
        }
        EXPECT_EQ(recorder.events, c.expected) << c.what;
        // The comparison has to come first: cases such as the black keys end with keys still down,
        // and releaseAll would add their note-offs to the recorder.
        keys.releaseAll();
        EXPECT_TRUE(keys.held().empty()) << c.what;
        for (int n = 0; n < 128; ++n)
            EXPECT_FALSE(state.isNoteOn(1, n)) << c.what << ": note " << n << " left on";
        state.removeListener(&recorder);
    }
}

// The processor as the app plays it: MIDI from the content's keyboard state goes through
// a MidiMessageCollector into processBlock.
class AppContentTest : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int block = 512;

    AppContentTest()
    {
        processor.prepareToPlay(rate, block);
        // MidiMessageCollector needs its sample rate before it takes messages or hands out a
        // block, so it is reset before it starts to listen.
        collector.reset(rate);
        state.addListener(&collector);
        content = std::make_unique<AppContent>(processor, state, true);
        // keyStateChanged does not say which key changed, so the content asks this function. The
        // answer comes from the set that press and letGo maintain, which keeps the real keyboard
        // out of the test.
        content->keyIsDown = [this](int k) { return down.count(k) != 0; };
        // On screen as in the app's window: the keyboard asks the window for the key under the mouse.
        content->addToDesktop(0);
        content->setVisible(true);

    }
    ~AppContentTest() override
    {
        // The content goes first, while the set that keyIsDown reads still exists; by member order
        // alone the set would be destroyed before it. The collector then leaves the state, which
        // outlives it.
        content = nullptr;
        state.removeListener(&collector);
    }

    void press(char c)
    {
        // The set changes before the callbacks run, so keyIsDown already gives the new answer when
        // the content asks. letGo needs the same order, or the key would still look held and its
        // note would not end.
        down.insert(c);
        content->keyPressed(juce::KeyPress(c));
        content->keyStateChanged(true);
    }
    void letGo(char c)
    {
        down.erase(c);
        content->keyStateChanged(false);
    }

    // The MIDI the processor would get in its next block.
    juce::MidiBuffer nextMidi()
    {
        juce::MidiBuffer midi;
        // This takes the messages out of the collector, so a second call returns just what arrived
        // since the first. The tests use that to look at one step at a time.
        collector.removeNextBlockOfMessages(midi, block);
        return midi;
    }

    static std::vector<Event> eventsIn(const juce::MidiBuffer& midi)
    {
        std::vector<Event> events;
        for (const auto m : midi)
        {
            const auto msg = m.getMessage();
            // By JUCE's defaults a note-on with velocity 0 fails isNoteOn and passes isNoteOff, so
            // it counts as an off. Other kinds of message are skipped.
            if (msg.isNoteOn())
                events.push_back({ true, msg.getNoteNumber(), msg.getVelocity() });
            else if (msg.isNoteOff())
                events.push_back({ false, msg.getNoteNumber(), 0 });
        }
        return events;
    }

    // RMS of the processor's output over a few blocks, starting with this MIDI.
    double play(juce::MidiBuffer midi, int blocks = 8)
    {
        juce::AudioBuffer<float> audio(2, block);
        double sum = 0.0;
        for (int b = 0; b < blocks; ++b)
        {
            audio.clear();
            processor.processBlock(audio, midi);
            // The notes belong to the first block; left in, they would start again in each later
            // one. The buffer is a copy, so the caller's stays as it was. Eight blocks of 512
            // samples last about 85 ms at 48 kHz.
            midi.clear();
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    sum += (double) audio.getSample(ch, i) * audio.getSample(ch, i);
        }
        return std::sqrt(sum / (2.0 * blocks * block));
    }

    VeskProcessor processor;
    juce::MidiKeyboardState state;
    juce::MidiMessageCollector collector;
    std::unique_ptr<AppContent> content;
    std::set<int> down;
};

TEST_F(AppContentTest, ComputerKeysReachTheProcessorAsNotes)
{
    EXPECT_LT(play(nextMidi()), 1.0e-6) << "silent before any key";

    press('x'); // octave up: A plays C5
    press('v'); // velocity 115
    press('a');
    const auto on = nextMidi();
    EXPECT_EQ(eventsIn(on), (std::vector<Event> { { true, 72, 115 } }));
    EXPECT_GT(play(on), 1.0e-3) << "the note sounds";

    letGo('x');
    letGo('v');
    EXPECT_TRUE(eventsIn(nextMidi()).empty()) << "octave and velocity keys send nothing";
    letGo('a');
    EXPECT_EQ(eventsIn(nextMidi()), (std::vector<Event> { { false, 72, 0 } }));

    // Shortcuts are left to the app.
    EXPECT_FALSE(content->keyPressed(juce::KeyPress('a', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_TRUE(eventsIn(nextMidi()).empty());

    // The hint says where the keys are now.
    EXPECT_TRUE(content->hint.getText().contains("C5 to F6")) << content->hint.getText();
    // The keys span 17 semitones, so one X puts them at 72 (C5) to 89 (F6), and one V made the
    // velocity 115. Letting X and V go undoes neither.
    EXPECT_TRUE(content->hint.getText().contains("115")) << content->hint.getText();
}

TEST_F(AppContentTest, LosingTheWindowEndsHeldNotes)
{
    press('a');
    press('g');
    // Throws away the two note-ons, so the next read holds just what releaseComputerKeys sends.
    // Both keys still count as down in the set at that point.
    nextMidi();
    content->releaseComputerKeys();
    const auto events = eventsIn(nextMidi());
    EXPECT_EQ(events.size(), 2u);
    for (const auto& e : events)
        EXPECT_FALSE(e.on);
}

TEST_F(AppContentTest, OnScreenKeyboardNotesSound)
{
    auto& keyboard = content->keyboard;
    ASSERT_TRUE(keyboard.isVisible());
    ASSERT_GT(keyboard.getWidth(), 0);
    const int note = 64;
    const auto key = keyboard.getRectangleForKey(note);
    ASSERT_FALSE(key.isEmpty());
    // Low on the white key, clear of the black keys.
    const juce::Point<float> spot(key.getCentreX(), key.getBottom() - 4.0f);

    EditorTest::Mouse mouse(keyboard);
    mouse.press(spot);
    const auto on = nextMidi();
    const auto events = eventsIn(on);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].on);
    EXPECT_EQ(events[0].note, note);
    // The exact velocity is left open, because JUCE's on-screen keyboard takes it from where on
    // the key the mouse is.
    EXPECT_GT(events[0].velocity, 0);
    EXPECT_GT(play(on), 1.0e-3) << "the clicked note sounds";

    mouse.release(spot);
    EXPECT_EQ(eventsIn(nextMidi()), (std::vector<Event> { { false, note, 0 } }));
}

TEST_F(AppContentTest, KeyboardHidesAndTheContentFollowsTheEditor)
{
    ASSERT_NE(content->editor, nullptr);
    const int side = content->editor->getWidth();
    EXPECT_EQ(side, 690);
    EXPECT_EQ(content->getHeight(), side + AppContent::barHeight + AppContent::keyboardHeight);
    EXPECT_EQ(content->keyboardButton.getButtonText(), "Hide keyboard");

    // Starts as true, so the false checked below can only come from the callback.
    bool reported = true;
    content->onKeyboardShownChanged = [&](bool shown) { reported = shown; };
    content->keyboardButton.onClick(); // what a click on the button does
    EXPECT_FALSE(content->isKeyboardShown());
    EXPECT_FALSE(reported);
    EXPECT_EQ(content->getHeight(), side + AppContent::barHeight);
    EXPECT_EQ(content->keyboardButton.getButtonText(), "Show keyboard");

    // The editor's own resize corner makes the whole content follow.
    content->editor->setSize(345, 345);
    EXPECT_EQ(content->getWidth(), 345);
    EXPECT_EQ(content->getHeight(), 345 + AppContent::barHeight);

    // And a wider window gives the editor its width, within the editor's limits.
    content->setKeyboardShown(true);
    // This is more than the editor accepts, so it stops at maxSide in both directions and stays
    // square.
    content->setSize(2000, 2000);
    EXPECT_EQ(content->editor->getWidth(), AppContent::maxSide);
    EXPECT_EQ(content->editor->getHeight(), AppContent::maxSide);
}
TEST_F(AppContentTest, WindowFrameDragsKeepTheEditorSquare)
{
    // A window at (100, 50) around the content with a 30-pixel title bar and 2-pixel edges.
    const juce::BorderSize<int> frame(30, 2, 2, 2);
    // The window is larger than the editor by a fixed amount: 2 + 2 = 4 across, and 30 + 2 = 32
    // plus this extra down. fitWindow has to allow for both when it makes the editor square.
    const int extra = AppContent::barHeight + AppContent::keyboardHeight;
    const juce::Rectangle<int> before(100, 50, 690 + 4, 690 + extra + 32);
    struct Case
    {
        const char* what;
        juce::Rectangle<int> wanted;
        // The edges being dragged. A side edge sets the size from the width (804 - 4 = 800), the
        // top or bottom edge alone from the height (690 - 200 = 490), and the corner case from the
        // width again.
        bool top, left, bottom, right;
        int side;           // the editor's side that results
        juce::Point<int> at; // the window's new top-left
    };
    const Case cases[] = {
        { "right edge out", before.withWidth(804), false, false, false, true, 800, { 100, 50 } },
        { "bottom edge up", before.withHeight(before.getHeight() - 200), false, false, true, false, 490, { 100, 50 } },
        { "corner, width decides", before.withSize(904, 300), false, false, true, true, 900, { 100, 50 } },
        { "left edge in: the right edge stays", before.withLeft(300), false, true, false, false, 490, { 300, 50 } },
        { "top edge down: the bottom stays", before.withTop(150), true, false, false, false, 590, { 100, 150 } },
        { "not below half size", before.withWidth(100), false, false, false, true, AppContent::minSide, { 100, 50 } },
        { "not above double size", before.withWidth(3000), false, false, false, true, AppContent::maxSide, { 100, 50 } },
    };
    for (const auto& c : cases)
    {
        const auto r = content->fitWindow(c.wanted, before, frame, c.top, c.left, c.bottom, c.right);
        EXPECT_EQ(r.getWidth(), c.side + 4) << c.what;
        EXPECT_EQ(r.getHeight(), c.side + extra + 32) << c.what;
        // Dragging the left or top edge moves the window's origin, so the opposite edge is what
        // must hold still. With the left edge at 300, the right stays at 100 + 694 = 794 and the
        // width becomes 494.
        if (c.left)
            EXPECT_EQ(r.getRight(), before.getRight()) << c.what;
        else if (c.top)
            EXPECT_EQ(r.getBottom(), before.getBottom()) << c.what;
        else
            EXPECT_EQ(r.getPosition(), c.at) << c.what;
    }
}
} // namespace
