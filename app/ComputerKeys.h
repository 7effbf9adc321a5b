#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <map>

// Plays notes from the computer keyboard into a MidiKeyboardState, in the layout most soft
// synths use: the row A S D F G H J K L ; ' is the white keys from C, the row above
// (W E  T Y U  O P) the black keys between them, an octave and a half in all. Z and X move
// the octave down and up, C and V the velocity.
class ComputerKeys
{
public:
    static constexpr int lowestBase = 0;     // C-1
    static constexpr int highestBase = 108;  // C8: the top key, F9, is still a MIDI note
    static constexpr int startBase = 60;     // C4, middle C
    static constexpr int startVelocity = 100;

    explicit ComputerKeys(juce::MidiKeyboardState& state, int midiChannel = 1);

    // A key went down or (after any auto-repeat) came up; keyCode is the character of the
    // key, either case. Returns true when the key is one of the keyboard's.
    bool keyDown(int keyCode);
    bool keyUp(int keyCode);
    // Ends every note the computer keys hold (the window lost the keyboard).
    void releaseAll();

    // The keys held down now and the notes they play.
    const std::map<int, int>& held() const noexcept { return heldNotes; }

    int baseNote() const noexcept { return base; }
    int velocity() const noexcept { return vel; }

    // Semitone above the base note that a key plays, or -1 for a key that plays none.
    static int semitoneOf(int keyCode);
    static bool isKeyboardKey(int keyCode);

    // A line for the hint above the on-screen keyboard, and the longer text of its tooltip.
    juce::String hint() const;
    static juce::String help();

private:
    juce::MidiKeyboardState& state;
    const int channel;
    int base = startBase;
    int vel = startVelocity;
    std::map<int, int> heldNotes; // key (lower case) -> note
};
