// The desktop app: the framework's standalone plug-in holder (audio and MIDI devices, the
// settings file, saving and loading the state) in a window of its own, which adds the
// computer-key and on-screen keyboards under the editor. Built into the standalone app
// only; the plug-in formats never see it.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "app/AppContent.h"

namespace
{
// Keeps the editor square between its limits and the bar and keyboard below it, however
// the window's frame is dragged.
struct ContentConstrainer : juce::ComponentBoundsConstrainer
{
    // Total border around the content, asked afresh on each check. It must be set before the
    // constrainer is attached to the window, as checkBounds calls it without testing for an empty
    // function.
    std::function<juce::BorderSize<int>()> border;
    // Null while the window has no content; bounds then pass through unchanged.
    AppContent* content = nullptr;

    // Does not call the base version, so the base class's own size and on-screen limits play no
    // part. With the keyboard shown the extra height is 24 + 72 = 96: a right-edge drag to a
    // content width of 600 gives 600 x 696, and one to 300 stops at 345 x 441.
    void checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous, const juce::Rectangle<int>&,
                     bool top, bool left, bool bottom, bool right) override
    {
        if (content != nullptr)
            bounds = content->fitWindow(bounds, previous, border(), top, left, bottom, right);
    }
};

// Owns the plug-in holder and the content built on the holder's processor. The content can be
// replaced while the window lives, but has to go before the processor it refers to.
class VeskAppWindow : public juce::DocumentWindow
{
public:
    VeskAppWindow(const juce::String& title, juce::PropertySet* settings)
        : juce::DocumentWindow(title, juce::Colour(0xff141618), juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
          optionsButton("Options")
    {
        // False puts the title bar buttons on the right, leaving the left end for the Options
        // button.
        setTitleBarButtonsRequired(juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);
        // Named through Component because ResizableWindow hides this call to keep children inside
        // the content. The button belongs to the window itself, so it survives a change of
        // content.
        juce::Component::addAndMakeVisible(optionsButton);
        optionsButton.setTriggeredOnMouseDown(true);
        optionsButton.setWantsKeyboardFocus(false); // the keys are the keyboard's
        optionsButton.onClick = [this] { showOptions(); };

        // MIDI devices that appear are opened at once, so a keyboard plugged in plays.
        holder = std::make_unique<juce::StandalonePluginHolder>(settings, false, juce::String(), nullptr,
                                                                juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), true);
        // Needs the holder's processor, and gives the window the size that the placement below
        // relies on.
        makeContent();

        // The native frame, if the peer reports one, plus the window's own border with its title
        // bar. Without a peer the native part is zero.
        constrainer.border = [this]
        {
            juce::BorderSize<int> frame;
            if (auto* peer = getPeer())
                if (const auto size = peer->getFrameSizeIfPresent())
                    frame = *size;
            return frame.addedTo(getContentComponentBorder());
        };
        setConstrainer(&constrainer);
        setResizable(true, false);

        const auto display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        auto area = display != nullptr ? display->userArea : juce::Rectangle<int>(0, 0, 1024, 768);
        const int x = settings != nullptr ? settings->getIntValue("windowX", -100) : -100;
        const int y = settings != nullptr ? settings->getIntValue("windowY", -100) : -100;
        // -100 stands for no saved position. A saved one is pulled into the primary display: with
        // an area 1920 wide and a window 700 wide, x = 1500 becomes 1220. The jmax keeps the range
        // valid when the window is larger than the area, which pins it to the top left.
        if (x != -100 && y != -100)
            setTopLeftPosition(juce::jlimit(area.getX(), juce::jmax(area.getX(), area.getRight() - getWidth()), x),
                               juce::jlimit(area.getY(), juce::jmax(area.getY(), area.getBottom() - getHeight()), y));
        else
            centreWithSize(getWidth(), getHeight());
    }

    // The position is stored while the settings are still reachable through the holder. Audio
    // stops before the editor goes, and the content goes before the holder, whose processor and
    // MIDI collector it is tied to.
    ~VeskAppWindow() override
    {
        if (auto* props = holder->settings.get())
        {
            props->setValue("windowX", getX());
            props->setValue("windowY", getY());
        }
        holder->stopPlaying();
        dropContent();
        holder = nullptr;
    }

    void closeButtonPressed() override
    {
        holder->savePluginState();
        juce::JUCEApplicationBase::quit();
    }

    void activeWindowStatusChanged() override
    {
        // Keys released while another window has the keyboard never reach this one.
        if (! isActiveWindow() && content != nullptr)
            content->releaseComputerKeys();
    }

    void resized() override
    {
        juce::DocumentWindow::resized();
        optionsButton.setBounds(8, 6, 60, getTitleBarHeight() - 8);
    }

    void savePluginState() { holder->savePluginState(); }

    // Once on screen: the content takes the keyboard focus, so the keys play at once.
    void focusKeys()
    {
        if (content != nullptr)
            content->grabKeyboardFocus();
    }

private:
    void makeContent()
    {
        auto* props = holder->settings.get();
        // Shown when there are no settings or no choice has been stored yet.
        const bool show = props == nullptr || props->getBoolValue("showKeyboard", true);
        content = new AppContent(*holder->processor, keyboardState, show);
        content->onKeyboardShownChanged = [this](bool shown)
        {
            if (auto* p = holder->settings.get())
                p->setValue("showKeyboard", shown);
        };
        // The collector queues the state's note events for the player's audio callback.
        // dropContent removes it again.
        keyboardState.addListener(&holder->player.getMidiMessageCollector());
        constrainer.content = content;
        // Passes ownership to the window. True makes the window follow later changes of the
        // content's size, which is how showing or hiding the keyboard resizes it.
        setContentOwned(content, true);
        addKeyListener(content);
        // False during construction, when focusKeys does this later; true after a reset, when the
        // new content has to take the focus itself.
        if (isShowing())
            content->grabKeyboardFocus();
    }

    // Undoes makeContent while the holder still exists. The raw pointers and the key listener are
    // cleared before clearContentComponent deletes the content, so no window callback can reach it
    // half destroyed.
    void dropContent()
    {
        keyboardState.removeListener(&holder->player.getMidiMessageCollector());
        if (content != nullptr)
            removeKeyListener(content);
        constrainer.content = nullptr;
        content = nullptr;
        clearContentComponent();
    }

    // The editor has to be gone before its processor is deleted, and the new processor has to
    // exist before makeContent refers to it. The holder and its devices stay; removing
    // "filterState" discards the stored plug-in state too.
    void resetToDefaultState()
    {
        holder->stopPlaying();
        dropContent();
        holder->deletePlugin();
        if (auto* props = holder->settings.get())
            props->removeValue("filterState");
        holder->createPlugin();
        makeContent();
        holder->startPlaying();
    }

    void showOptions()
    {
        juce::PopupMenu m;
        m.addItem(1, TRANS("Audio/MIDI Settings..."));
        m.addSeparator();
        m.addItem(2, TRANS("Save current state..."));
        m.addItem(3, TRANS("Load a saved state..."));
        m.addSeparator();
        m.addItem(4, TRANS("Reset to default state"));
        // The menu returns at once and the choice arrives later, when the window may already be
        // gone; the SafePointer is then null. Dismissing the menu gives 0, which does nothing.
        m.showMenuAsync(juce::PopupMenu::Options(), [safe = juce::Component::SafePointer<VeskAppWindow>(this)](int result)
        {
            if (safe == nullptr)
                return;
            switch (result)
            {
                case 1: safe->holder->showAudioSettingsDialog(); break;
                case 2: safe->holder->askUserToSaveState(); break;
                case 3: safe->holder->askUserToLoadState(); break;
                case 4: safe->resetToDefaultState(); break;
                default: break;
            }
        });
    }

    juce::TextButton optionsButton;
    std::unique_ptr<juce::StandalonePluginHolder> holder;
    // Outlives each content, so a reset hands the same state to the new one.
    juce::MidiKeyboardState keyboardState;
    ContentConstrainer constrainer;
    AppContent* content = nullptr; // owned by the window as its content
};

// As the framework's own standalone application, with the same settings file
// (~/.config/VESk.settings), so devices and state chosen before are kept.
class VeskApp : public juce::JUCEApplication
{
public:
    VeskApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";
        properties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    // The window has to be visible before focusKeys, since a component that is not showing cannot
    // take the focus.
    void initialise(const juce::String&) override
    {
        window = std::make_unique<VeskAppWindow>(getApplicationName(), properties.getUserSettings());
        window->setVisible(true);
        window->focusKeys();
    }

    // The window's destructor writes its position into the settings, so they are saved after it.
    void shutdown() override
    {
        window = nullptr;
        properties.saveIfNeeded();
    }

    // Saves first, then closes any open modal components. If there were some, it tries again after
    // 100 ms to let them finish, and quits only once none is left. The instance is looked up again
    // in the timer because the application may have ended meanwhile.
    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->savePluginState();
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay(100, []
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        else
            quit();
    }

private:
    juce::ApplicationProperties properties;
    // Declared after the properties, whose settings it uses through a plain pointer, so it is also
    // destroyed before them.
    std::unique_ptr<VeskAppWindow> window;
};
} // namespace

// JUCE's startup code calls this to obtain the application object and takes ownership of it.
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new VeskApp();
}
