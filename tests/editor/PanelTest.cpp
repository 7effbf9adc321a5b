/*
 * Drives the panel's buttons, menus, dialogs and clock switch and checks what they do to the
 * processor. Mouse events are synthetic and choices are handed straight to the handlers
 * (patchChosen, bankChosen, renameChosen, fileChosen), so nothing waits for a user. Changes made
 * on the processor side reach the panel when timerCallback runs, which the tests call by hand.
 * HOME is redirected before the tests start, so the patch folder is a private one. Menus, choosers
 * and modal windows left open by a test are closed in the fixture's destructor.
 */
#include "EditorFixture.h"

#include "files/PatchFile.h"

#include <cstdlib>

using namespace EditorTest;

namespace
{
// Indexes into the panel's buttonRects, also compared with its pressed field, where -1 means no
// button is down.
constexpr int loadPatchButton = 0;
constexpr int savePatchButton = 1;
constexpr int previousButton = 2;
constexpr int displayButton = 3;
constexpr int nextButton = 4;

// The patch folder lives in the documents folder of a home made for this test binary, so
// the tests never touch the user's own.
struct PrivateHome
{
    // Runs while the program's static objects are built, so HOME points at the new folder before a
    // test asks for the documents folder.
    PrivateHome()
    {
        home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getChildFile("vesk-editor-home-" + juce::String(juce::Time::currentTimeMillis()) + "-"
                                 + juce::String(juce::Random::getSystemRandom().nextInt()));
        home.createDirectory();
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    }
    ~PrivateHome() { home.deleteRecursively(); }
    juce::File home;
};
const PrivateHome privateHome;

// Only makes a name; nothing is created on disk. The file would lie beside the private home, not
// inside it, so the test that writes it has to delete it.
juce::File tempFile(const juce::String& name)
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory)
        .getChildFile("vesk-editor-" + juce::String(juce::Random::getSystemRandom().nextInt64()) + "-" + name);
}

class PanelTest : public EditorFixture
{
protected:
    juce::Point<float> centreOf(int button) { return panel().buttonRects[(size_t) button].getCentre().toFloat(); }
    void pressButton(int button)
    {
        Mouse mouse(panel());
        mouse.press(centreOf(button));
        mouse.release(centreOf(button));
    }
    // Closes whatever dialog or alert the step under test opened.
    static void closeModals()
    {
        // Deleting a modal component also takes it off the manager's list, so topModal moves on to
        // the next and the loop ends at null.
        while (auto* modal = topModal())
            delete modal;
    }
    // Runs while the base fixture's editor still exists, so panel() is valid here. Whatever the
    // test opened has to go before the editor does.
    ~PanelTest() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        panel().chooser.reset();
        closeModals();
    }
};

TEST_F(PanelTest, StepButtonsWrapAroundTheProgramList)
{
    const int n = processor.getNumPrograms();
    ASSERT_EQ(n, 128);

    processor.setCurrentProgram(0);
    pressButton(previousButton);
    EXPECT_EQ(processor.getCurrentProgram(), n - 1);
    // Already current without a timer tick, because the button press itself updates the name.
    EXPECT_EQ(panel().lastName, processor.getProgramName(n - 1));
    // The shown number is the index plus one, so index 127 reads 128.
    EXPECT_EQ(panel().programText(), "128  " + processor.getProgramName(n - 1));

    pressButton(nextButton);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    pressButton(nextButton);
    EXPECT_EQ(processor.getCurrentProgram(), 1);
    EXPECT_EQ(panel().pressed, -1);
}

TEST_F(PanelTest, StepActsOnPressEvenWhenReleasedOutside)
{
    processor.setCurrentProgram(5);
    Mouse mouse(panel());
    mouse.press(centreOf(nextButton));
    EXPECT_EQ(panel().pressed, nextButton);
    EXPECT_EQ(processor.getCurrentProgram(), 6);
    // A release elsewhere neither undoes the step nor repeats it; it just clears the pressed
    // state.
    mouse.release({ 300, 300 });
    EXPECT_EQ(processor.getCurrentProgram(), 6);
    EXPECT_EQ(panel().pressed, -1);
}

TEST_F(PanelTest, ProgramNumberHasAtLeastThreeDigits)
{
    struct Case
    {
        int program;
        const char* number;
    };
    // A separate copy, so that the list isn't read from while it grows.
    auto factory = processor.patches;
    for (int i = 0; i < 1200 - 128; ++i)
        processor.patches.add(factory[i % 128]);
    const Case cases[] = { { 0, "001" }, { 7, "008" }, { 99, "100" }, { 1199, "1200" } };
    for (const auto& c : cases)
    {
        processor.setCurrentProgram(c.program);
        panel().timerCallback();
        EXPECT_EQ(panel().programText(), juce::String(c.number) + "  " + processor.getProgramName(c.program));
    }
}

TEST_F(PanelTest, ReleaseOutsideAButtonOpensNothing)
{
    Mouse mouse(panel());
    mouse.press(centreOf(savePatchButton));
    EXPECT_EQ(panel().pressed, savePatchButton);
    // Thirty pixels above the centre is off the button. Unlike the step buttons, this one acts at
    // release, so moving away cancels it.
    mouse.release(centreOf(savePatchButton).translated(0.0f, -30.0f));
    EXPECT_EQ(panel().pressed, -1);
    EXPECT_EQ(panel().chooser, nullptr);
    EXPECT_EQ(topModal(), nullptr);
}

TEST_F(PanelTest, ReleaseInsideOpensTheDialogInThePatchFolder)
{
    // What the panel asks of the framework's file dialog, seen through its seam, so the
    // check holds whether the desktop's own dialog (zenity, kdialog) or the framework's
    // file browser would answer it.
    std::vector<VeskPanel::FileRequest> requests;
    std::vector<VeskPanel::FileDone> answers;
    panel().openDialog = [&](const VeskPanel::FileRequest& r, VeskPanel::FileDone done)
    {
        requests.push_back(r);
        answers.push_back(std::move(done));
    };

    constexpr int open = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    constexpr int save = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting;
    // The colon isn't legal in a file name, so the suggested file becomes "My bank.fxb".
    processor.bankName = "My: bank";
    const auto folder = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile("VESk");
    // Must stop the test before the loop, which deletes this folder with everything in it; without
    // the redirected HOME it would be the user's own.
    ASSERT_TRUE(folder.isAChildOf(privateHome.home));
    struct Case
    {
        int button;
        const char* title;
        juce::File start;
        const char* pattern;
        int flags;
    };
    const Case cases[] = {
        { loadPatchButton, "Load patch", folder, "*.veskpatch", open },
        { savePatchButton, "Save patch", folder.getChildFile(juce::File::createLegalFileName(panel().lastName) + ".veskpatch"),
          "*.veskpatch", save },
        { 7, "Save bank", folder.getChildFile(juce::File::createLegalFileName("My: bank") + ".fxb"), "*.fxb", save },
    };
    for (const auto& c : cases)
    {
        // Removed each time so that the check at the end of the pass proves that this press made
        // the folder.
        folder.deleteRecursively();
        requests.clear();
        pressButton(c.button);
        ASSERT_EQ(requests.size(), 1u) << c.title;
        EXPECT_EQ(requests[0].title, juce::String(c.title));
        EXPECT_EQ(requests[0].start, c.start) << c.title;
        EXPECT_EQ(requests[0].pattern, juce::String(c.pattern)) << c.title;
        EXPECT_EQ(requests[0].flags, c.flags) << c.title;
        EXPECT_TRUE(folder.isDirectory()) << c.title;
    }

    // The answer goes to the dialog's handler: the save-patch answer writes the patch.
    folder.createDirectory();
    const auto target = folder.getChildFile("answered.veskpatch");
    // Unlike requests, answers is never cleared, so index 1 is the callback of the second case,
    // Save patch.
    answers[1](target);
    EXPECT_TRUE(target.existsAsFile());
    answers[1](juce::File()); // cancelled: nothing happens, no warning
    EXPECT_EQ(topModal(), nullptr);
}

TEST_F(PanelTest, DefaultDialogIsTheFrameworksChooserKeptByThePanel)
{
    // With or without a desktop dialog tool the chooser object exists until it is replaced;
    // dropping it closes the dialog (or ends the tool) without an answer.
    bool answered = false;
    panel().launchChooser({ "Load patch", VeskPanel::patchFolder(), "*.veskpatch",
                            juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles },
                          [&](const juce::File&) { answered = true; });
    ASSERT_NE(panel().chooser, nullptr);
    // The callback refers to the local flag, so the chooser must be gone before the test returns.
    panel().chooser.reset();
    closeModals();
    EXPECT_FALSE(answered);
}

TEST_F(PanelTest, PressOnAnEmptySpotDoesNothing)
{
    Mouse mouse(panel());
    mouse.press({ 170, 667 }); // between SAVE PATCH and "<"
    EXPECT_EQ(panel().pressed, -1);
    mouse.release({ 170, 667 });
    EXPECT_EQ(panel().chooser, nullptr);
}

TEST_F(PanelTest, ProgramMenuHasAColumnPer32Programs)
{
    struct Case
    {
        int programs;
        int columns;
    };
    const auto factory = processor.patches;
    // A column holds 32 programs and the last may be part full: 200 programs need 7 columns with 6
    // breaks, while exactly 32 give one column and no break after the last item.
    for (const auto c : { Case { 128, 4 }, Case { 40, 2 }, Case { 200, 7 }, Case { 32, 1 } })
    {
        processor.patches.clear();
        for (int i = 0; i < c.programs; ++i)
            processor.patches.add(factory[i % 128]);
        processor.setCurrentProgram(c.programs - 1);

        const auto menu = panel().buildPatchMenu();
        int items = 0, breaks = 0, headers = 0, ticked = -1;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        {
            const auto& item = it.getItem();
            // The header isn't a program, so it must not advance items, which is the program index
            // for the checks below.
            if (item.isSectionHeader)
            {
                ++headers;
                EXPECT_EQ(item.text, processor.bankName);
                continue;
            }
            // IDs start at 1 because a popup menu reports 0 when it is dismissed without a choice.
            EXPECT_EQ(item.itemID, items + 1);
            EXPECT_EQ(item.text, processor.getProgramName(items));
            if (item.isTicked)
                ticked = items;
            if (item.shouldBreakAfter)
            {
                ++breaks;
                EXPECT_EQ((items + 1) % 32, 0);
            }
            ++items;
        }
        EXPECT_EQ(headers, 1);
        EXPECT_EQ(items, c.programs);
        EXPECT_EQ(breaks + 1, c.columns) << c.programs << " programs";
        EXPECT_EQ(ticked, c.programs - 1);
    }
}

TEST_F(PanelTest, ProgramMenuChoiceSelectsAndShowsTheProgram)
{
    // Item ID 6 stands for index 5; the 0 below is a menu closed without a choice and changes
    // nothing.
    panel().patchChosen(6);
    EXPECT_EQ(processor.getCurrentProgram(), 5);
    EXPECT_EQ(panel().lastName, processor.getProgramName(5));
    panel().patchChosen(0);
    EXPECT_EQ(processor.getCurrentProgram(), 5);

    // The display button opens the menu at mouse-down.
    Mouse mouse(panel());
    mouse.press(centreOf(displayButton));
    // Returns true only if a menu was open, which proves that the press opened it before the
    // release.
    EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus());
    mouse.release(centreOf(displayButton));
}

TEST_F(PanelTest, BankMenuTicksTheFactoryBankUntilModified)
{
    auto tickedIds = [this]
    {
        juce::Array<int> ids;
        const auto menu = panel().buildBankMenu();
        juce::StringArray texts;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        {
            texts.add(it.getItem().text);
            if (it.getItem().isTicked)
                ids.add(it.getItem().itemID);
        }
        EXPECT_EQ(texts, juce::StringArray({ "Factory bank (128 patches)", "Load bank file (.fxb)..." }));
        return ids;
    };
    EXPECT_EQ(tickedIds(), juce::Array<int>({ 1 }));
    processor.changeProgramName(0, "Renamed");
    // A single renamed patch is enough for the bank to lose its tick.
    EXPECT_TRUE(tickedIds().isEmpty());
}

TEST_F(PanelTest, FactoryBankChoiceRestoresTheFactoryList)
{
    const auto factoryName = processor.getProgramName(0);
    // Leaves 40 of the 128 patches, with program 12 current below, so that the list, the names and
    // the selection all have to be reset.
    processor.patches.removeRange(40, 88);
    processor.bankName = "Imported";
    processor.bankModified = true;
    processor.setCurrentProgram(12);
    processor.changeProgramName(0, "Renamed");

    panel().bankChosen(1);
    EXPECT_EQ(processor.getNumPrograms(), 128);
    EXPECT_EQ(processor.bankName, "VESk factory");
    EXPECT_FALSE(processor.bankModified);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), factoryName);
    panel().timerCallback();
    EXPECT_EQ(panel().lastName, factoryName);
}

TEST_F(PanelTest, LoadBankChoiceOpensTheBankDialog)
{
    std::vector<VeskPanel::FileRequest> requests;
    panel().openDialog = [&](const VeskPanel::FileRequest& r, VeskPanel::FileDone) { requests.push_back(r); };
    const auto folder = VeskPanel::patchFolder();
    // Has to be gone first, or the last check would see a folder left by an earlier test.
    folder.deleteRecursively();
    panel().bankChosen(2);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Load bank");
    EXPECT_EQ(requests[0].start, folder);
    EXPECT_EQ(requests[0].pattern, "*.fxb");
    EXPECT_EQ(requests[0].flags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);
    EXPECT_FALSE(folder.exists()) << "the bank dialog does not make the folder";
}

TEST_F(PanelTest, TimerFollowsRenamesAndProgramChanges)
{
    processor.changeProgramName(processor.getCurrentProgram(), "Host name");
    // The panel shows a cached name, so a rename on the processor is unseen until the next tick.
    EXPECT_NE(panel().lastName, "Host name");
    panel().timerCallback();
    EXPECT_EQ(panel().lastName, "Host name");

    processor.setCurrentProgram(9);
    panel().timerCallback();
    EXPECT_EQ(panel().lastName, processor.getProgramName(9));
}

TEST_F(PanelTest, RenameDialogOffersTheCurrentName)
{
    processor.setCurrentProgram(4);
    panel().timerCallback();
    panel().renamePatch();
    auto* window = dynamic_cast<juce::AlertWindow*>(topModal());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getName(), "Rename patch");
    EXPECT_EQ(window->getTextEditorContents("name"), processor.getProgramName(4));
    EXPECT_EQ(window->getNumButtons(), 2);
}

TEST_F(PanelTest, RenameResultRenamesOnlyOnOk)
{
    const auto before = processor.getProgramName(0);
    panel().renameChosen(0, "Cancelled");
    EXPECT_EQ(processor.getProgramName(0), before);
    // 1 is the OK button. The outer spaces are trimmed and the comma turns into a space, which
    // together with the one after it gives the double space in the result.
    panel().renameChosen(1, "  New, name ");
    EXPECT_EQ(processor.getProgramName(0), "New  name");
}

TEST_F(PanelTest, FileResultsGoToTheHandlersAndFailuresAreShown)
{
    const auto patch = tempFile("saved.txt");
    panel().fileChosen(Vesk::savePatchFile, patch);
    const auto written = patch.withFileExtension(".veskpatch");
    EXPECT_TRUE(written.existsAsFile());
    EXPECT_EQ(topModal(), nullptr);

    const auto notPatch = tempFile("not-a-patch.veskpatch");
    ASSERT_TRUE(notPatch.replaceWithText("plain text"));
    const auto nameBefore = processor.getProgramName(processor.getCurrentProgram());
    panel().fileChosen(Vesk::loadPatchFile, notPatch);
    auto* alert = topModal();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->getName(), "VESk");
    EXPECT_EQ(processor.getProgramName(processor.getCurrentProgram()), nameBefore);
    // Closed here so that a modal found after the cancelled dialog could only be a new one.
    closeModals();

    panel().fileChosen(Vesk::loadPatchFile, juce::File()); // cancelled dialog
    EXPECT_EQ(topModal(), nullptr);

    written.deleteFile();
    notPatch.deleteFile();
}

TEST_F(PanelTest, ClockButtonSwitchesTheModeInOneGesture)
{
    auto& button = panel().arpButton;
    auto* clock = processor.state.getParameter(Vesk::arpClockId);
    ASSERT_NE(clock, nullptr);
    // Puts the switch in a known state; refresh takes it over at once, without waiting for a timer
    // tick.
    clock->setValueNotifyingHost(0.0f);
    button.refresh();
    ASSERT_TRUE(button.isFree);
    EXPECT_EQ(button.getTooltip(), "Arpeggiators: FREE. With the transport stopped they run at the DAW's tempo while you "
                                   "hold keys. Click for SYNC.");

    // Attached after the setup change above, so it counts only what the clicks cause.
    GestureLog log(*clock);
    Mouse(button).click({ 30, 9 });
    EXPECT_FLOAT_EQ(clock->getValue(), 1.0f);
    EXPECT_FALSE(button.isFree);
    EXPECT_EQ(button.getTooltip(), "Arpeggiators: SYNC. They play only while the DAW's transport runs. Click for FREE.");
    EXPECT_EQ(log.begins, 1);
    EXPECT_EQ(log.ends, 1);
    EXPECT_EQ(log.changes, 1);

    Mouse(button).click({ 30, 9 });
    EXPECT_FLOAT_EQ(clock->getValue(), 0.0f);
    EXPECT_TRUE(button.isFree);
}

TEST_F(PanelTest, ClockButtonFollowsTheHost)
{
    processor.state.getParameter(Vesk::arpClockId)->setValueNotifyingHost(1.0f);
    // The tick also refreshes the clock button, so a host change shows without a click.
    panel().timerCallback();
    EXPECT_FALSE(panel().arpButton.isFree);
    EXPECT_TRUE(panel().arpButton.getTooltip().startsWith("Arpeggiators: SYNC."));
}
} // namespace
