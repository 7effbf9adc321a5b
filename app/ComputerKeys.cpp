#include "ComputerKeys.h"

#include <array>

namespace
{
// Semitone by position: the home row carries the white keys, the row above the black ones.
constexpr const char* layout = "awsedftgyhujkolp;'";
constexpr char octaveDown = 'z', octaveUp = 'x', softer = 'c', louder = 'v';

// Velocity steps for C and V; the sixth is where the keys start.
constexpr std::array<int, 8> velocities { 1, 20, 40, 60, 80, 100, 115, 127 };

int lower(int keyCode)
{
    return keyCode >= 0 && keyCode < 128 ? (int) juce::CharacterFunctions::toLowerCase((juce::juce_wchar) keyCode) : keyCode;
}
} // namespace

ComputerKeys::ComputerKeys(juce::MidiKeyboardState& s, int midiChannel) : state(s), channel(midiChannel) {}

int ComputerKeys::semitoneOf(int keyCode)
{
    const int k = lower(keyCode);
    for (int i = 0; layout[i] != 0; ++i)
        if (layout[i] == k)
            return i;
    return -1;
}

bool ComputerKeys::isKeyboardKey(int keyCode)
{
    const int k = lower(keyCode);
    return semitoneOf(k) >= 0 || k == octaveDown || k == octaveUp || k == softer || k == louder;
}

bool ComputerKeys::keyDown(int keyCode)
{
    const int k = lower(keyCode);
    if (heldNotes.count(k) != 0)
        return true; // auto-repeat of a held key

    if (k == octaveDown || k == octaveUp)
    {
        // Notes already held end on their own key's release, at the pitch they started on.
        base = juce::jlimit(lowestBase, highestBase, base + (k == octaveUp ? 12 : -12));
        return true;
    }
    if (k == softer || k == louder)
    {
        // The step at or above the velocity now, then one step either way.
        int i = 0;
        while (i + 1 < (int) velocities.size() && velocities[(size_t) i] < vel)
            ++i;
        i = juce::jlimit(0, (int) velocities.size() - 1, i + (k == louder ? 1 : -1));
        vel = velocities[(size_t) i];
        return true;
    }

    const int semitone = semitoneOf(k);
    if (semitone < 0)
        return false;
    const int note = base + semitone;
    if (note > 127)
        return true;
    heldNotes[k] = note;
    state.noteOn(channel, note, (float) vel / 127.0f);
    return true;
}

bool ComputerKeys::keyUp(int keyCode)
{
    const int k = lower(keyCode);
    const auto found = heldNotes.find(k);
    if (found == heldNotes.end())
        return isKeyboardKey(k);
    state.noteOff(channel, found->second, 0.0f);
    heldNotes.erase(found);
    return true;
}

void ComputerKeys::releaseAll()
{
    for (const auto& [key, note] : heldNotes)
        state.noteOff(channel, note, 0.0f);
    heldNotes.clear();
}

juce::String ComputerKeys::hint() const
{
    return "Computer keys A to ' play " + juce::MidiMessage::getMidiNoteName(base, true, true, 4) + " to "
         + juce::MidiMessage::getMidiNoteName(base + 17, true, true, 4) + "   Z X octave   C V velocity " + juce::String(vel);
}

juce::String ComputerKeys::help()
{
    return "Play from the computer keyboard while this window has the focus: A S D F G H J K L ; ' are the "
           "white keys from C, W E T Y U O P the black keys between them. Z and X move an octave down and up, "
           "C and V the velocity.";
}
