#pragma once

#include "ComputerKeys.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>
#include <memory>

// What the desktop app's window shows: the processor's editor, under it a bar with the
// computer-key hint and a button that shows or hides the on-screen keyboard, and the
// keyboard itself. Notes from the on-screen keyboard and the computer keys go into one
// MidiKeyboardState, which the app feeds into the processor's MIDI like a MIDI device.
//
// It listens for keys (as a KeyListener of its window too), so the computer keys play
// while the window has the focus, whichever part of it was clicked last.
class AppContent : public juce::Component, public juce::KeyListener, private juce::ComponentListener
{
public:
    static constexpr int barHeight = 24;
    static constexpr int keyboardHeight = 72;
    static constexpr int minSide = 345, maxSide = 1380; // the editor's own limits

    AppContent(juce::AudioProcessor& processor, juce::MidiKeyboardState& state, bool showKeyboard);
    ~AppContent() override;

    // Content height for an editor of this width, with the keyboard as it is now.
    int heightFor(int editorWidth) const noexcept;

    // Window bounds for a drag of the window's frame to `wanted`: the editor stays square
    // within its limits with the bar and keyboard below it, the side follows the width (or
    // the height when only the top or bottom edge moves), and the edges not dragged stay.
    juce::Rectangle<int> fitWindow(juce::Rectangle<int> wanted, juce::Rectangle<int> previous, juce::BorderSize<int> frame,
                                   bool top, bool left, bool bottom, bool right) const;
    void setKeyboardShown(bool shouldShow);
    bool isKeyboardShown() const noexcept { return keyboard.isVisible(); }
    // Called when the user shows or hides the keyboard (the app keeps the choice).
    std::function<void(bool)> onKeyboardShownChanged;

    // Ends the notes the computer keys hold, as when the window loses the keyboard.
    void releaseComputerKeys();

    bool keyPressed(const juce::KeyPress& key) override;
    bool keyStateChanged(bool isKeyDown) override;
    bool keyPressed(const juce::KeyPress& key, juce::Component*) override { return keyPressed(key); }
    bool keyStateChanged(bool isKeyDown, juce::Component*) override { return keyStateChanged(isKeyDown); }
    void resized() override;
    void paint(juce::Graphics& g) override;

    // Whether a key (by key code) is still held; the framework's query by default.
    std::function<bool(int)> keyIsDown = [](int keyCode) { return juce::KeyPress::isKeyCurrentlyDown(keyCode); };

    juce::AudioProcessor& processor;
    juce::MidiKeyboardState& keyboardState;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::MidiKeyboardComponent keyboard;
    juce::Label hint;
    juce::TextButton keyboardButton;
    ComputerKeys keys;

private:
    void componentMovedOrResized(juce::Component& c, bool wasMoved, bool wasResized) override;
    void keysChanged();
    void fitToEditor();

    bool layingOut = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AppContent)
};
