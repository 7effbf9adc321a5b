/*
 * Draws the main panel, creates its controls from the layout table and turns clicks on the painted
 * text buttons into program changes, menus and file dialogs. Those buttons are not components:
 * mouseDown records the hit index in pressed, paint highlights it, and mouseUp clears it and
 * starts the action. File work goes from openChooser through openDialog to fileChosen, which runs
 * a handler and shows its message. Menus and dialogs return at once, and their results arrive
 * later in the methods ending in Chosen. The cached lastName feeds the display, the rename box and
 * the suggested patch file name.
 */
#include "VeskPanel.h"

#include "Assets.h"
#include "ControlDefs.h"
#include "PanelFont.h"

#include "../files/BankFile.h"
#include "../files/PatchFile.h"
#include "../processor/PluginProcessor.h"

namespace
{
constexpr int displayButton = 3; // the program display between "<" and ">"
constexpr int bankButton = 6;
constexpr int programsPerColumn = 32;
const juce::Colour pressedColour { 0xff3a3a3a };
const juce::Colour edgeColour { 0xff6a6a6a };

// The rectangle shrunk by half a pixel on every side, so a one-pixel line lies inside it.
juce::Rectangle<float> innerEdge(juce::Rectangle<float> r)
{
    // A stroke is centred on its path, so the path moves in by half its width. The display box at
    // 204, 656 with size 214 x 22 becomes 204.5, 656.5 with size 213 x 21. The jmax calls stop a
    // box under one pixel from getting a negative size.
    return { r.getX() + 0.5f, r.getY() + 0.5f, juce::jmax(r.getWidth() - 1.0f, 0.0f), juce::jmax(r.getHeight() - 1.0f, 0.0f) };
}
} // namespace

// The order is shared with buttonRects and with the index tests in mouseDown and mouseUp, so all
// of them must change together. Entry 3 is empty because paint writes the program text there.
const char* const VeskPanel::labels[numButtons] = {
    "LOAD PATCH", "SAVE PATCH", "<", "", ">", "RENAME", "LOAD BANK", "SAVE BANK",
};

VeskPanel::VeskPanel(VeskProcessor& p)
    : processor(p), arpButton(p), tooltipWindow(this, 600)
{
    setSize(designSize, designSize);
    background = asset("background_png");
    sharpBackground = sharpAsset("background_png");

    for (const auto& def : Vesk::controlDefs)
    {
        // The controls array owns the new object; addAndMakeVisible only makes it a child of the
        // panel.
        auto* control = controls.add(new ArtControl(processor, def.kind, def.param, def.param2, { def.x, def.y, def.w, def.h }));
        addAndMakeVisible(control);
    }
    // The key-range bars lie over the keyboard picture and take the clicks there.
    for (auto* control : controls)
        if (control->kind == Vesk::Kind::range)
            control->toFront(false);

    buttonRects = { {
        { 16, 656, 72, 22 },
        { 92, 656, 72, 22 },
        { 176, 656, 24, 22 },
        { 204, 656, 214, 22 },
        { 422, 656, 24, 22 },
        { 450, 656, 62, 22 },
        { 524, 656, 72, 22 },
        { 600, 656, 72, 22 },
    } };

    addAndMakeVisible(arpButton);
    arpButton.setBounds(320, 532, 60, 19);
    arpButton.toFront(false);

    // Added without being shown; a drag callback makes it visible and raises it above the
    // controls.
    addChildComponent(valueBubble);
    for (auto* control : controls)
        control->onDrag = [this](ArtControl& c, bool dragging)
        {
            if (dragging)
                valueBubble.showBeside(c.valueText(), c.dragSpot(), getLocalBounds());
            else
                valueBubble.hide();
        };

    openDialog = [this](const FileRequest& request, FileDone done) { launchChooser(request, std::move(done)); };

    // Filled before the timer starts, so the first paint has a name to show and a tick repaints
    // only after a real change.
    lastName = processor.getProgramName(processor.getCurrentProgram());
    startTimer(100);
}

VeskPanel::~VeskPanel()
{
    // Ticks must end before the members they use, such as arpButton, are destroyed.
    stopTimer();
}

juce::File VeskPanel::patchFolder()
{
    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile("VESk");
}

juce::String VeskPanel::programText()
{
    // Programs count from 0 inside and from 1 on screen, so index 4 is shown as 005.
    return juce::String(processor.getCurrentProgram() + 1).paddedLeft('0', 3) + "  " + lastName;
}

void VeskPanel::paint(juce::Graphics& g)
{
    if (background.isValid())
    {
        const juce::Rectangle<int> shown(0, 0, designSize, designSize); // the top 690 rows
        drawPicture(g, { background, sharpBackground }, shown, shown);
    }

    g.setFont(panelFont(11.0f));
    for (int i = 0; i < numButtons; ++i)
    {
        const auto r = buttonRects[(size_t) i].toFloat();
        g.setColour(i == pressed ? pressedColour : Vesk::boxColour);
        g.fillRoundedRectangle(r, 3.0f);
        g.setColour(edgeColour);
        g.drawRoundedRectangle(innerEdge(r), 3.0f, 1.0f);
        g.setColour(Vesk::textColour);
        g.drawText(labels[i], buttonRects[(size_t) i], juce::Justification::centred, true);
    }

    // The display's own label is empty, so this text goes into a box the loop has already drawn.
    // Six pixels stay free on each side, leaving 202 of 214, and a long name is squeezed to no
    // less than 70 percent of its width.
    g.setFont(panelFont(12.0f));
    const auto& display = buttonRects[displayButton];
    g.drawFittedText(programText(),
                     { display.getX() + 6, display.getY(), juce::jmax(display.getWidth() - 12, 0), display.getHeight() },
                     juce::Justification::centred, 1, 0.7f);
}

void VeskPanel::showProgramName()
{
    // Repaints even if the name is the same as before, because the number beside it may have
    // changed.
    lastName = processor.getProgramName(processor.getCurrentProgram());
    repaint(buttonRects[displayButton]);
}

void VeskPanel::stepProgram(int delta)
{
    const int n = processor.getNumPrograms();
    // Adding n first keeps the left side of % from going negative. With 128 programs, stepping
    // back from 0 gives (0 + 128 - 1) % 128 = 127, and stepping on from 127 gives 0.
    processor.setCurrentProgram((processor.getCurrentProgram() + n + delta) % n);
    showProgramName();
}

void VeskPanel::mouseDown(const juce::MouseEvent& e)
{
    const auto pos = e.getPosition();
    int hit = -1;
    for (int i = 0; i < numButtons && hit < 0; ++i)
        if (buttonRects[(size_t) i].contains(pos))
            hit = i;
    if (hit < 0)
        return;

    pressed = hit;
    repaint(buttonRects[(size_t) hit]);

    if (hit == 2)
        stepProgram(-1);
    else if (hit == 4)
        stepProgram(1);
    else if (hit == displayButton)
        patchMenu();
}

void VeskPanel::mouseUp(const juce::MouseEvent& e)
{
    const int c = pressed;
    // Cleared before the checks below, so a cancelled press also loses its highlight at the
    // repaint.
    pressed = -1;
    if (c < 0)
        return;
    repaint(buttonRects[(size_t) c]);
    if (! buttonRects[(size_t) c].contains(e.getPosition()))
        return; // released outside: the press is cancelled

    const auto folder = patchFolder();
    if (! folder.exists())
        folder.createDirectory();
    // A program name may hold characters that a file name cannot, such as a slash, so they are
    // removed from the suggestion.
    const auto safeName = juce::File::createLegalFileName(lastName);

    switch (c)
    {
        case 0:
            openChooser("Load patch", folder, "*.veskpatch", false, Vesk::loadPatchFile);
            break;
        case 1:
            openChooser("Save patch", folder.getChildFile(safeName + ".veskpatch"), "*.veskpatch", true, Vesk::savePatchFile);
            break;
        case 5:
            renamePatch();
            break;
        case 6:
            bankMenu();
            break;
        case 7:
            openChooser("Save bank", folder.getChildFile(juce::File::createLegalFileName(processor.bankName) + ".fxb"), "*.fxb",
                        true, Vesk::exportBankFile);
            break;
        default:
            break; // "<", the display and ">" acted at mouse-down
    }
}

void VeskPanel::openChooser(const juce::String& title, const juce::File& start, const juce::String& pattern, bool save,
                            FileHandler handler)
{
    // The framework's own file browser needs a selection flag in save mode as well.
    const int chooserFlags = save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                 | juce::FileBrowserComponent::warnAboutOverwriting
                           : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    openDialog({ title, start, pattern, chooserFlags }, [this, handler](const juce::File& file) { fileChosen(handler, file); });
}

void VeskPanel::launchChooser(const FileRequest& request, FileDone done)
{
    // launchAsync returns while the dialog is still open, so the chooser has to live in a member
    // and not in a local variable. A new request replaces the previous chooser.
    chooser = std::make_unique<juce::FileChooser>(request.title, request.start, request.pattern);
    // The chooser belongs to the panel, so its result never outlives it.
    chooser->launchAsync(request.flags, [done = std::move(done)](const juce::FileChooser& fc) { done(fc.getResult()); });
}

void VeskPanel::fileChosen(FileHandler handler, const juce::File& file)
{
    // A cancelled dialog comes through here too, with an empty File, so each handler has to accept
    // one. An empty message means there is nothing to show.
    const auto message = handler(processor, file);
    if (message.isNotEmpty())
        showError(message);
}

juce::PopupMenu VeskPanel::buildPatchMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader(processor.bankName);
    const int n = processor.getNumPrograms();
    const int current = processor.getCurrentProgram();
    for (int i = 0; i < n; ++i)
    {
        // Starts a new column before items 32, 64 and 96 of a 128-program bank, giving four
        // columns; the test on i avoids an empty first one.
        if (i > 0 && i % programsPerColumn == 0)
            menu.addColumnBreak();
        // Ids start at 1 because a popup menu returns 0 when it is dismissed; patchChosen ignores
        // that 0 and takes the 1 off again.
        menu.addItem(i + 1, processor.getProgramName(i), true, i == current);
    }
    return menu;
}

void VeskPanel::patchChosen(int result)
{
    if (result < 1)
        return;
    const int n = processor.getNumPrograms();
    processor.setCurrentProgram((result - 1) % n);
    showProgramName();
}

void VeskPanel::patchMenu()
{
    // The menu stays open after this call returns, and the host may delete the editor meanwhile;
    // the SafePointer then turns null and the result is dropped.
    buildPatchMenu().showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea(localAreaToGlobal(buttonRects[displayButton])),
                                   [safe = juce::Component::SafePointer<VeskPanel>(this)](int r)
                                   {
                                       if (safe != nullptr)
                                           safe->patchChosen(r);
                                   });
}

juce::PopupMenu VeskPanel::buildBankMenu() const
{
    juce::PopupMenu menu;
    // The tick on this item depends only on bankModified, not on the bank's name.
    menu.addItem(1, "Factory bank (128 patches)", true, ! processor.bankModified);
    menu.addItem(2, "Load bank file (.fxb)...", true, false);
    return menu;
}

void VeskPanel::bankChosen(int result)
{
    if (result == 1)
    {
        // The patches are loaded before program 0 is selected, and the host is told last, once the
        // name, flag and program are all in place.
        processor.loadPatches();
        processor.bankName = "VESk factory";
        processor.bankModified = false;
        processor.setCurrentProgram(0);
        processor.updateHostDisplay(juce::AudioProcessorListener::ChangeDetails().withProgramChanged(true));
    }
    else if (result == 2)
    {
        openChooser("Load bank", patchFolder(), "*.fxb", false, Vesk::importBankFile);
    }
}

void VeskPanel::bankMenu()
{
    buildBankMenu().showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea(localAreaToGlobal(buttonRects[bankButton])),
                                  [safe = juce::Component::SafePointer<VeskPanel>(this)](int r)
                                  {
                                      if (safe != nullptr)
                                          safe->bankChosen(r);
                                  });
}

void VeskPanel::renamePatch()
{
    // The final true passed to enterModalState makes the window delete itself once dismissed. That
    // happens after the callback has run, so the callback can still read the text editor.
    auto* window = new juce::AlertWindow("Rename patch", "Name for patch " + juce::String(processor.getCurrentProgram() + 1) + ":",
                                         juce::MessageBoxIconType::NoIcon, this);
    window->addTextEditor("name", lastName);
    window->addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    // The new name reaches the display through the timer.
    window->enterModalState(true,
                            juce::ModalCallbackFunction::create(
                                [safe = juce::Component::SafePointer<VeskPanel>(this), window](int result)
                                {
                                    if (safe != nullptr)
                                        safe->renameChosen(result, window->getTextEditorContents("name"));
                                }),
                            true);
}

void VeskPanel::renameChosen(int result, const juce::String& text)
{
    // Cancel and Escape give 0 and leave the name alone.
    if (result == 1)
        processor.changeProgramName(processor.getCurrentProgram(), text);
}

void VeskPanel::showError(const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "VESk", message, "OK");
}

void VeskPanel::timerCallback()
{
    const auto name = processor.getProgramName(processor.getCurrentProgram());
    // Catches changes made outside the panel, such as a program change by the host, and avoids
    // redrawing the display ten times a second.
    if (name != lastName)
    {
        lastName = name;
        repaint(buttonRects[displayButton]);
    }
    arpButton.refresh();
}
