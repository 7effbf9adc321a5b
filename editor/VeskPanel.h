#pragma once

#include "ArpClockButton.h"
#include "ArtControl.h"
#include "ValueBubble.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

class VeskProcessor;

// The 690 x 690 design surface: the background picture, the 145 art controls, the row of
// text buttons for patches, programs and banks, and the arpeggiator clock button. A 100 ms
// timer keeps the program display and the clock button in step with the host.
class VeskPanel : public juce::Component, private juce::Timer
{
public:
    static constexpr int designSize = 690;
    static constexpr int numButtons = 8;
    static const char* const labels[numButtons];

    explicit VeskPanel(VeskProcessor& processor);
    ~VeskPanel() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void timerCallback() override;

    void patchMenu();   // the program menu under the display
    void bankMenu();    // factory bank or a bank file
    void renamePatch(); // the rename dialog for the current program

    // Warning box titled "VESk" with the message and an OK button, shown asynchronously.
    static void showError(const juce::String& message);

    // The menus as shown, and what their results do.
    juce::PopupMenu buildPatchMenu();
    void patchChosen(int result);
    juce::PopupMenu buildBankMenu() const;
    void bankChosen(int result);

    // What the rename dialog's result does: 1 renames the current program to text.
    void renameChosen(int result, const juce::String& text);

    // What a file dialog's result does: the file goes to its handler, whose message (if
    // any) is shown in the warning box.
    using FileHandler = juce::String (*)(VeskProcessor&, const juce::File&);
    void fileChosen(FileHandler handler, const juce::File& file);

    // What the panel asks of a file dialog: its title, the folder or file it starts at, the
    // file pattern and the framework's FileBrowserComponent flags.
    struct FileRequest
    {
        juce::String title;
        juce::File start;
        juce::String pattern;
        int flags = 0;
    };
    using FileDone = std::function<void(const juce::File&)>;

    // Opens the dialog for a request and later calls done with the chosen file (an empty
    // File when cancelled). By default the framework's chooser, kept in `chooser`, which is
    // the desktop's own dialog where zenity or kdialog is installed and the framework's
    // file browser elsewhere; whoever needs to see the requests (a test) puts in its own.
    std::function<void(const FileRequest&, FileDone)> openDialog;
    void launchChooser(const FileRequest& request, FileDone done);

    // The program display: number (at least three digits), two spaces, name.
    juce::String programText();

    // "VESk" in the user's documents folder: where patches and banks are opened and saved.
    static juce::File patchFolder();

    juce::OwnedArray<ArtControl> controls;
    VeskProcessor& processor;
    juce::Image background;
    juce::Image sharpBackground; // the background drawn at twice the size
    std::array<juce::Rectangle<int>, numButtons> buttonRects {};
    int pressed = -1;
    juce::String lastName;
    ArpClockButton arpButton;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::TooltipWindow tooltipWindow;
    ValueBubble valueBubble; // the dragged control's value, beside it

private:
    void stepProgram(int delta);
    void showProgramName();
    void openChooser(const juce::String& title, const juce::File& start, const juce::String& pattern, bool save,
                     FileHandler handler);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VeskPanel)
};
