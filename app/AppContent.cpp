#include "AppContent.h"

#include <vector>

namespace
{
const juce::Colour barColour { 0xff141618 };
const juce::Colour hintColour { 0xff9ca3ab };
const juce::Colour keyDownColour { 0xccff9d2e }; // the panel's lit orange
constexpr float whiteKeysShown = 36.0f; // five octaves and a bit at any width
} // namespace

AppContent::AppContent(juce::AudioProcessor& p, juce::MidiKeyboardState& state, bool showKeyboard)
    : processor(p),
      keyboardState(state),
      editor(p.createEditorIfNeeded()),
      keyboard(state, juce::MidiKeyboardComponent::horizontalKeyboard),
      keys(state)
{
    setOpaque(true);
    setWantsKeyboardFocus(true);

    // The computer keys are this component's; the keyboard's own key mapping would play
    // them a second time when it has the focus.
    keyboard.clearKeyMappings();
    keyboard.setWantsKeyboardFocus(false);
    keyboard.setAvailableRange(0, 127);
    keyboard.setOctaveForMiddleC(4); // C4 is note 60, as on the panel's keyboard
    keyboard.setColour(juce::MidiKeyboardComponent::keyDownOverlayColourId, keyDownColour);
    keyboard.setColour(juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, keyDownColour.withAlpha(0.25f));
    keyboard.setVelocity((float) keys.velocity() / 127.0f, true);
    addChildComponent(keyboard);
    keyboard.setVisible(showKeyboard);

    // The editor's tooltip window shows tips for the whole window, this one's as well.
    hint.setFont(juce::Font(12.0f));
    hint.setMinimumHorizontalScale(0.5f);
    hint.setColour(juce::Label::textColourId, hintColour);
    hint.setTooltip(ComputerKeys::help());
    addAndMakeVisible(hint);

    keyboardButton.setWantsKeyboardFocus(false);
    keyboardButton.onClick = [this]
    {
        setKeyboardShown(! isKeyboardShown());
        if (onKeyboardShownChanged)
            onKeyboardShownChanged(isKeyboardShown());
    };
    addAndMakeVisible(keyboardButton);

    if (editor != nullptr)
    {
        addAndMakeVisible(*editor);
        editor->addComponentListener(this);
    }
    keysChanged();
    fitToEditor();
}

AppContent::~AppContent()
{
    releaseComputerKeys();
    if (editor != nullptr)
    {
        editor->removeComponentListener(this);
        processor.editorBeingDeleted(editor.get());
        editor = nullptr;
    }
}

int AppContent::heightFor(int editorWidth) const noexcept
{
    return editorWidth + barHeight + (isKeyboardShown() ? keyboardHeight : 0);
}

juce::Rectangle<int> AppContent::fitWindow(juce::Rectangle<int> wanted, juce::Rectangle<int> previous,
                                           juce::BorderSize<int> frame, bool top, bool left, bool bottom, bool right) const
{
    auto inner = frame.subtractedFrom(wanted);
    const int extra = heightFor(0);
    const bool heightOnly = (top || bottom) && ! (left || right);
    const int side = juce::jlimit(minSide, maxSide, heightOnly ? inner.getHeight() - extra : inner.getWidth());
    inner.setSize(side, side + extra);
    auto result = frame.addedTo(inner);
    result.setPosition(left ? previous.getRight() - result.getWidth() : wanted.getX(),
                       top ? previous.getBottom() - result.getHeight() : wanted.getY());
    return result;
}

void AppContent::setKeyboardShown(bool shouldShow)
{
    if (shouldShow == isKeyboardShown())
        return;
    keyboard.setVisible(shouldShow);
    keyboardButton.setButtonText(shouldShow ? "Hide keyboard" : "Show keyboard");
    fitToEditor();
}

void AppContent::releaseComputerKeys()
{
    keys.releaseAll();
}

void AppContent::keysChanged()
{
    hint.setText(keys.hint(), juce::dontSendNotification);
    keyboardButton.setButtonText(isKeyboardShown() ? "Hide keyboard" : "Show keyboard");
    keyboard.setVelocity((float) keys.velocity() / 127.0f, true);
    // Keep the computer keys' octave and a half in view, an octave below it as well.
    keyboard.setLowestVisibleKey(juce::jlimit(0, 127, keys.baseNote() - 12));
}

bool AppContent::keyPressed(const juce::KeyPress& key)
{
    // Shortcuts with a modifier are not notes.
    const auto mods = key.getModifiers();
    if (mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return false;
    const int before = keys.baseNote(), velocityBefore = keys.velocity();
    const bool used = keys.keyDown(key.getKeyCode());
    if (keys.baseNote() != before || keys.velocity() != velocityBefore)
        keysChanged();
    return used;
}

bool AppContent::keyStateChanged(bool)
{
    // A key came up: end the notes of every held key that is no longer down.
    std::vector<int> released;
    for (const auto& held : keys.held())
        if (! keyIsDown(held.first))
            released.push_back(held.first);
    for (int k : released)
        keys.keyUp(k);
    return ! released.empty();
}

void AppContent::fitToEditor()
{
    if (editor == nullptr)
        return;
    setSize(editor->getWidth(), heightFor(editor->getWidth()));
    resized();
}

void AppContent::componentMovedOrResized(juce::Component&, bool, bool wasResized)
{
    if (wasResized && ! layingOut)
        fitToEditor();
}

void AppContent::resized()
{
    const juce::ScopedValueSetter<bool> guard(layingOut, true);
    auto area = getLocalBounds();
    if (editor != nullptr)
    {
        // The editor is square; the window gives it the width.
        const int side = juce::jlimit(minSide, maxSide, area.getWidth());
        editor->setBounds(area.removeFromTop(side).withWidth(side));
    }
    auto bar = area.removeFromTop(barHeight);
    keyboardButton.setBounds(bar.removeFromRight(juce::jlimit(80, 110, bar.getWidth() / 6)).reduced(3));
    hint.setBounds(bar.reduced(4, 0));
    if (isKeyboardShown())
    {
        keyboard.setBounds(area.removeFromTop(keyboardHeight));
        keyboard.setKeyWidth((float) keyboard.getWidth() / whiteKeysShown);
        keyboard.setLowestVisibleKey(juce::jlimit(0, 127, keys.baseNote() - 12));
    }
}

void AppContent::paint(juce::Graphics& g)
{
    g.fillAll(barColour);
}
