// The standalone window on a real AudioDeviceManager whose only device type is our fake: the
// start-up input mute, the player's first device change, the mono-input fix, the first-run preset,
// the Options menu and the audio settings panel. Needs a display (the test runner gives one).
#include "fake_audio_device.h"

#include "editor/plugin_editor.h"
#include "processor/plugin_processor.h"
#include "standalone/mono_input_audio_settings_component.h"
#include "standalone/mono_input_standalone_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace
{
// Windows open as in the standalone program, where the framework sets up X for threads and handles
// X errors itself (a bare X server without a window manager lacks atoms it asks about).
[[maybe_unused]] const bool runsAsStandalone = []
{
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}();

const juce::String firstRunPresetTitle = "Brit 800 Gainstaged Breakup";

// A device set-up as the framework writes it under "audioSetup".
juce::String savedSetup(const juce::String& output, const juce::String& input, const juce::String& extra = {})
{
    return "<DEVICESETUP deviceType=\"Fake\" audioOutputDeviceName=\"" + output +
           "\" audioInputDeviceName=\"" + input +
           "\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"512\" " + extra + "/>";
}

class StandaloneWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The window goes on the desktop, which the framework cannot do without a display.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "no display";
        ZefPluginEditor::pageViewMode = ZefPluginEditor::PageViewMode::bridgeOnly;
        MonoInputStandaloneWindow::replacementDeviceType = [this]
        {
            auto type = std::make_unique<FakeAudioDeviceType>(deviceNames);
            fakeType = type.get();
            return type;
        };
    }

    void TearDown() override
    {
        closeWindow();
        MonoInputStandaloneWindow::replacementDeviceType = nullptr;
        ZefPluginEditor::pageViewMode = ZefPluginEditor::PageViewMode::webView;
    }

    void openWindow()
    {
        window = std::make_unique<MonoInputStandaloneWindow>("Zefrig", juce::Colours::darkgrey, &settings);
        window->setVisible(true);
    }

    // As the program ends: the state saved, then the window gone.
    void closeWindow()
    {
        if (window == nullptr)
            return;
        window->pluginHolder->savePluginState();
        window.reset();
        runPendingMessages();
    }

    // Runs every message posted so far, and what they post in turn up to a few rounds.
    static void runPendingMessages()
    {
        for (int round = 0; round < 3; ++round)
        {
            bool done = false;
            juce::MessageManager::callAsync([&done] { done = true; });
            while (!done)
                juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        }
    }

    [[nodiscard]] juce::AudioDeviceManager& devices() const { return window->getDeviceManager(); }
    [[nodiscard]] ZefPluginProcessor& processor() const
    {
        return *dynamic_cast<ZefPluginProcessor*>(window->getAudioProcessor());
    }
    [[nodiscard]] bool inputMuted() const { return window->pluginHolder->getMuteInputValue().getValue(); }
    [[nodiscard]] ZefPluginEditor* pageEditor() const
    {
        return dynamic_cast<ZefPluginEditor*>(processor().getActiveEditor());
    }
    [[nodiscard]] juce::BigInteger deviceInputs() const
    {
        return devices().getCurrentAudioDevice()->getActiveInputChannels();
    }

    // The player's pick in the settings, made on the set-up the device has now.
    void pick(const juce::String& device, int bufferSize, double sampleRate)
    {
        auto setup = devices().getAudioDeviceSetup();
        setup.outputDeviceName = setup.inputDeviceName = device;
        setup.bufferSize = bufferSize;
        setup.sampleRate = sampleRate;
        ASSERT_EQ(devices().setAudioDeviceSetup(setup, true), "");
        runPendingMessages();
    }

    [[nodiscard]] static juce::DialogWindow* findSettingsDialog()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
        {
            if (auto* dialog = dynamic_cast<juce::DialogWindow*>(desktop.getComponent(i));
                dialog != nullptr && dialog->getName() == "Audio/MIDI Settings")
                return dialog;
        }
        return nullptr;
    }

    [[nodiscard]] static MonoInputAudioSettingsComponent* findSettingsPanel()
    {
        auto* dialog = findSettingsDialog();
        return dialog != nullptr
                   ? dynamic_cast<MonoInputAudioSettingsComponent*>(dialog->getContentComponent())
                   : nullptr;
    }

    // The player picks another buffer size or sample rate in the settings.
    void changeSetup(int bufferSize, double sampleRate = 48000.0)
    {
        auto setup = devices().getAudioDeviceSetup();
        setup.bufferSize = bufferSize;
        setup.sampleRate = sampleRate;
        ASSERT_TRUE(devices().setAudioDeviceSetup(setup, true).isEmpty());
        runPendingMessages();
    }

    [[nodiscard]] float realValue(const char* id) const
    {
        auto* parameter = processor().parameterState.apvts.getParameter(id);
        return parameter->convertFrom0to1(parameter->getValue());
    }
    void setRealValue(const char* id, float value) const
    {
        auto* parameter = processor().parameterState.apvts.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    juce::ScopedJuceInitialiser_GUI gui;
    juce::StringArray deviceNames{"Interface A", "Interface B"};
    FakeAudioDeviceType* fakeType = nullptr; // owned by the window's device manager
    juce::PropertySet settings;
    std::unique_ptr<MonoInputStandaloneWindow> window;
};

TEST_F(StandaloneWindowTest, FirstRunMutesOpensSettingsLoadsPresetAndThePlayersFirstChangeUnmutesAndSaves)
{
    openWindow();
    EXPECT_TRUE(window->isInputAutoMuted());
    EXPECT_TRUE(inputMuted());
    EXPECT_EQ(devices().getAudioDeviceSetup().outputDeviceName, "Interface A");
    EXPECT_FALSE(window->isShowingNoDeviceNotice());

    runPendingMessages();
    EXPECT_NE(findSettingsPanel(), nullptr);
    EXPECT_EQ(processor().parameterState.getPresetName(), firstRunPresetTitle);
    EXPECT_FLOAT_EQ(realValue("reverb_mix"), 12.0f);
    EXPECT_FALSE(settings.containsKey("audioSetup"));
    EXPECT_TRUE(inputMuted()); // opening the panel is not a change

    changeSetup(256);
    EXPECT_FALSE(window->isInputAutoMuted());
    EXPECT_FALSE(inputMuted());
    const auto saved = settings.getXmlValue("audioSetup");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->getStringAttribute("audioOutputDeviceName"), "Interface A");
    EXPECT_EQ(saved->getIntAttribute("audioDeviceBufferSize"), 256);
    EXPECT_FALSE(settings.getBoolValue("shouldMuteInput", true));

    // Every later change is saved too, and the input stays as the player set it.
    window->pluginHolder->getMuteInputValue().setValue(true);
    changeSetup(256, 44100.0);
    EXPECT_EQ(settings.getXmlValue("audioSetup")->getDoubleAttribute("audioDeviceRate"), 44100.0);
    EXPECT_TRUE(inputMuted());
}

TEST_F(StandaloneWindowTest, AMuteThePlayerSetsAgainOnTheFirstRunOutlastsTheFirstDeviceChange)
{
    openWindow();
    runPendingMessages();
    auto* panel = findSettingsPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(inputMuted());
    panel->getMuteSwitch().triggerClick(); // off
    runPendingMessages();
    ASSERT_FALSE(inputMuted());
    panel->getMuteSwitch().triggerClick(); // and on again, by hand
    runPendingMessages();
    ASSERT_TRUE(inputMuted());

    changeSetup(256);
    EXPECT_TRUE(inputMuted());
    EXPECT_FALSE(window->isInputAutoMuted());
    EXPECT_TRUE(settings.getBoolValue("shouldMuteInput", false));
}

TEST_F(StandaloneWindowTest, SavedDevicesDecideTheStartUpMute)
{
    struct Case
    {
        const char* what;
        juce::String setup;
        bool muted;
    };
    const std::vector<Case> cases{
        {"the same devices", savedSetup("Interface A", "Interface A"), false},
        {"another input device than the saved one", savedSetup("Interface A", "Interface B"), false},
        {"the saved output device is gone", savedSetup("Old Interface", "Interface A"), true},
        {"the saved input device is gone", savedSetup("Interface A", "Old Interface"), true},
        {"no input device was saved", savedSetup("Interface B", ""), false},
        // The framework writes it so when the first run ends before any device was chosen.
        {"an empty set-up", "", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        settings.clear();
        settings.setValue("audioSetup", c.setup);
        settings.setValue("shouldMuteInput", !c.muted); // the decision overrides the stored switch
        openWindow();
        EXPECT_EQ(window->isInputAutoMuted(), c.muted);
        EXPECT_EQ(inputMuted(), c.muted);
        runPendingMessages();
        EXPECT_EQ(findSettingsPanel() != nullptr, c.muted);
        closeWindow();
    }
}

TEST_F(StandaloneWindowTest, FirstRunPresetIsLoadedOnceNotOnTheNextStart)
{
    openWindow();
    runPendingMessages();
    ASSERT_EQ(processor().parameterState.getPresetName(), firstRunPresetTitle);
    setRealValue("reverb_mix", 40.0f);
    closeWindow();
    ASSERT_TRUE(settings.containsKey("filterState"));

    openWindow();
    runPendingMessages();
    EXPECT_FLOAT_EQ(realValue("reverb_mix"), 40.0f);
    // No device was chosen on the first run: the input stays muted and the settings open again.
    EXPECT_NE(findSettingsPanel(), nullptr);
    EXPECT_TRUE(window->isInputAutoMuted());
}

TEST_F(StandaloneWindowTest, AllInputsOffGetTheFirstInputWithoutCountingAsThePlayersChange)
{
    const auto setup =
        savedSetup("Interface A", "Interface A", "audioDeviceInChans=\"0\" audioDeviceOutChans=\"11\"");
    settings.setValue("audioSetup", setup);
    openWindow();

    auto* device = devices().getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getActiveInputChannels(), juce::BigInteger(1));
    EXPECT_EQ(devices().getAudioDeviceSetup().inputChannels, juce::BigInteger(1));

    runPendingMessages();
    EXPECT_EQ(settings.getValue("audioSetup"), setup); // the program's own change is not saved as a choice

    changeSetup(256);
    EXPECT_EQ(settings.getXmlValue("audioSetup")->getStringAttribute("audioDeviceInChans"), "1");
}

TEST_F(StandaloneWindowTest, APickedDeviceWithoutTheTickedInputGetsItsFirstInput)
{
    deviceNames.add("Mono Interface");
    settings.setValue("audioSetup", savedSetup("Interface A", "Interface A"));
    openWindow();
    runPendingMessages();
    fakeType->setInputCount("Mono Interface", 1);

    // In 3 alone; the selector keeps the ticked channels when another device is picked.
    auto setup = devices().getAudioDeviceSetup();
    setup.useDefaultInputChannels = false;
    setup.inputChannels = juce::BigInteger(4);
    ASSERT_EQ(devices().setAudioDeviceSetup(setup, true), "");
    runPendingMessages();
    ASSERT_EQ(deviceInputs(), juce::BigInteger(4));

    pick("Mono Interface", 512, 48000.0);
    ASSERT_EQ(devices().getCurrentAudioDevice()->getName(), "Mono Interface");
    EXPECT_EQ(deviceInputs(), juce::BigInteger(1));
    EXPECT_EQ(settings.getXmlValue("audioSetup")->getStringAttribute("audioDeviceInChans"), "1");
}

TEST_F(StandaloneWindowTest, NoSoundCardStillOpensTheWindowAndSaysSo)
{
    deviceNames.clear();
    openWindow();
    EXPECT_EQ(devices().getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isShowingNoDeviceNotice());
    runPendingMessages();
    ASSERT_NE(findSettingsPanel(), nullptr); // the first run opens the settings, where a device is chosen

    // A device the player then plugs in and picks clears the notice.
    fakeType->plugIn("Interface C");
    auto setup = devices().getAudioDeviceSetup();
    setup.outputDeviceName = setup.inputDeviceName = "Interface C";
    ASSERT_TRUE(devices().setAudioDeviceSetup(setup, true).isEmpty());
    runPendingMessages();
    ASSERT_NE(devices().getCurrentAudioDevice(), nullptr);
    EXPECT_FALSE(window->isShowingNoDeviceNotice());
}

TEST_F(StandaloneWindowTest, OptionsMenuHasFourItemsAndASeparatorBeforeReset)
{
    std::vector<std::pair<int, juce::String>> items;
    const auto menu = MonoInputStandaloneWindow::createOptionsMenu();
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        items.emplace_back(item.isSeparator ? 0 : item.itemID, item.isSeparator ? "-" : item.text);
    }
    const std::vector<std::pair<int, juce::String>> expected{{1, "Audio/MIDI Settings"},
                                                             {2, "Save state..."},
                                                             {3, "Load state..."},
                                                             {0, "-"},
                                                             {4, "Reset to default state"}};
    EXPECT_EQ(items, expected);
}

TEST_F(StandaloneWindowTest, TheOwnOptionsButtonReplacesTheFrameworksAndItsItemsAct)
{
    settings.setValue("audioSetup", savedSetup("Interface A", "Interface A"));
    openWindow();
    runPendingMessages();
    ASSERT_EQ(findSettingsDialog(), nullptr);

    int visibleOptionsButtons = 0;
    for (auto* child : window->getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*>(child);
            button != nullptr && button->getButtonText() == "Options")
        {
            if (button == &window->getOptionsButton())
            {
                EXPECT_TRUE(button->isVisible());
                EXPECT_EQ(button->getBounds(),
                          juce::Rectangle<int>(8, 6, 60, window->getTitleBarHeight() - 8));
                ++visibleOptionsButtons;
            }
            else
            {
                EXPECT_FALSE(button->isVisible());
                EXPECT_FALSE(button->isEnabled());
            }
        }
    }
    EXPECT_EQ(visibleOptionsButtons, 1);

    // 2 and 3 ask for a file.
    for (const int item : {2, 3})
    {
        window->handleOptionsMenuResult(item);
        EXPECT_NE(window->pluginHolder->stateFileChooser, nullptr);
        window->pluginHolder->stateFileChooser.reset();
    }

    // 4 starts a new processor at its defaults and forgets the saved state.
    setRealValue("reverb_mix", 40.0f);
    window->pluginHolder->savePluginState();
    window->handleOptionsMenuResult(4);
    EXPECT_FALSE(settings.containsKey("filterState"));
    EXPECT_NE(realValue("reverb_mix"), 40.0f);

    // 1 opens the settings panel; the input channels are listed one by one.
    window->handleOptionsMenuResult(1);
    auto* panel = findSettingsPanel();
    ASSERT_NE(panel, nullptr);
    juce::ListBox* inputList = nullptr;
    std::function<void(juce::Component&)> search = [&](juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* label = dynamic_cast<juce::Label*>(child);
                label != nullptr && label->getText() == "Active input channels:")
                inputList = dynamic_cast<juce::ListBox*>(label->getAttachedComponent());
            search(*child);
        }
    };
    search(panel->getDeviceSelector());
    ASSERT_NE(inputList, nullptr);
    EXPECT_EQ(inputList->getModel()->getNumRows(), 4);

    // The mute switch shows the holder's value, with its caption, one and a half rows above the selector.
    EXPECT_TRUE(panel->getMuteSwitch().isVisible());
    EXPECT_EQ(panel->getMuteSwitch().getToggleState(), inputMuted());
    const int itemHeight = panel->getDeviceSelector().getItemHeight();
    // The selector settles its own height as it lays itself out; the panel follows it.
    panel->setToRecommendedSize();
    EXPECT_EQ(panel->getHeight(), panel->getDeviceSelector().getHeight() + itemHeight + itemHeight / 2);
    EXPECT_EQ(panel->getDeviceSelector().getY(), itemHeight + itemHeight / 2);
    const bool mutedBefore = inputMuted();
    panel->getMuteSwitch().triggerClick();
    runPendingMessages();
    EXPECT_EQ(inputMuted(), !mutedBefore);
}
} // namespace

TEST_F(StandaloneWindowTest, TheCaptureRoutingsSwitchesAreNotThePlayersChanges)
{
    openWindow();
    runPendingMessages();
    auto* editor = dynamic_cast<ZefPluginEditor*>(processor().getActiveEditor());
    ASSERT_NE(editor, nullptr);
    auto& routing = editor->getCaptureRouting();
    ASSERT_TRUE(routing.hasDevice()); // the editor found the holder's devices
    routing.setChannels(2, 1);
    const auto activeInputs = [this] { return devices().getCurrentAudioDevice()->getActiveInputChannels(); };
    auto& capture = processor().captureEngine;

    // Before the player's first change: the switch for an I/O test and the editor timer's restore
    // once the test has ended neither save the set-up nor unmute the input.
    ASSERT_EQ(routing.switchToCaptureRouting(), "");
    ASSERT_EQ(capture.startIoTest(), ""); // the fake device plays no audio: the test keeps running
    EXPECT_EQ(activeInputs().findNextSetBit(0), 2);
    runPendingMessages();
    EXPECT_TRUE(routing.isActive());
    EXPECT_FALSE(settings.containsKey("audioSetup"));
    (void)capture.cancel();
    editor->timerCallback();
    EXPECT_FALSE(routing.isActive());
    runPendingMessages();
    EXPECT_EQ(activeInputs().findNextSetBit(0), 0);
    EXPECT_FALSE(settings.containsKey("audioSetup"));
    EXPECT_TRUE(window->isInputAutoMuted());
    EXPECT_TRUE(inputMuted());

    // The saved set-up stays the player's main one through a switch, and closing the program while
    // switched gives the main set-up back before it is saved.
    changeSetup(256);
    const auto saved = settings.getValue("audioSetup");
    ASSERT_TRUE(saved.contains("audioDeviceBufferSize=\"256\""));
    ASSERT_EQ(routing.switchToCaptureRouting(), "");
    ASSERT_EQ(capture.startIoTest(), "");
    runPendingMessages();
    EXPECT_EQ(settings.getValue("audioSetup"), saved);
    closeWindow();
    EXPECT_EQ(settings.getValue("audioSetup"), saved);
}

// The player's pick while the capture routing holds the device outlasts the restore, on the main
// channels; the capture channels are never saved as the device set-up.
TEST_F(StandaloneWindowTest, APickMadeWhileTheCaptureRoutingHoldsTheDeviceOutlastsTheRestore)
{
    struct Case
    {
        const char* what;
        bool liveAB;
        juce::String device;
        int bufferSize;
        double sampleRate;
    };
    const std::vector<Case> cases{
        {"rate and buffer during live A/B", true, "Interface A", 256, 44100.0},
        {"another device during the I/O test", false, "Interface B", 512, 48000.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        settings.clear();
        settings.setValue("audioSetup", savedSetup("Interface A", "Interface A"));
        openWindow();
        runPendingMessages();
        ASSERT_NE(pageEditor(), nullptr);
        auto& routing = pageEditor()->getCaptureRouting();
        auto& capture = processor().captureEngine;
        routing.setChannels(2, 1);
        if (c.liveAB)
        {
            ASSERT_EQ(routing.startLiveAB(), "");
        }
        else
        {
            ASSERT_EQ(routing.switchToCaptureRouting(), "");
            ASSERT_EQ(capture.startIoTest(), "");
        }
        runPendingMessages();

        pick(c.device, c.bufferSize, c.sampleRate);
        ASSERT_TRUE(deviceInputs()[2]); // still the capture routing's channels

        if (c.liveAB)
        {
            routing.stopLiveAB();
        }
        else
        {
            (void)capture.cancel();
            pageEditor()->timerCallback();
        }
        runPendingMessages();
        EXPECT_FALSE(routing.isActive());
        auto* device = devices().getCurrentAudioDevice();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getName(), c.device);
        EXPECT_EQ(device->getCurrentBufferSizeSamples(), c.bufferSize);
        EXPECT_EQ(device->getCurrentSampleRate(), c.sampleRate);
        EXPECT_EQ(device->getActiveInputChannels(), juce::BigInteger(1));
        EXPECT_EQ(device->getActiveOutputChannels(), juce::BigInteger(3));

        // Saved as the player's choice at once, and so again as the program ends.
        const auto expectSaved = [this, &c]
        {
            const auto saved = settings.getXmlValue("audioSetup");
            ASSERT_NE(saved, nullptr);
            EXPECT_EQ(saved->getStringAttribute("audioOutputDeviceName"), c.device);
            EXPECT_EQ(saved->getDoubleAttribute("audioDeviceRate"), c.sampleRate);
            EXPECT_EQ(saved->getIntAttribute("audioDeviceBufferSize", 512), c.bufferSize);
            EXPECT_EQ(saved->getStringAttribute("audioDeviceInChans", "1"), "1");
            EXPECT_EQ(saved->getStringAttribute("audioDeviceOutChans", "11"), "11");
        };
        expectSaved();
        closeWindow();
        expectSaved();
    }
}

// The interface live A/B ran on is unplugged and the framework carries on with another: stopping
// live A/B keeps that one playing, on the main channels.
TEST_F(StandaloneWindowTest, StoppingLiveABAfterItsDeviceVanishedKeepsTheDeviceTheFrameworkFellBackTo)
{
    settings.setValue("audioSetup", savedSetup("Interface A", "Interface A"));
    openWindow();
    runPendingMessages();
    ASSERT_NE(pageEditor(), nullptr);
    auto& routing = pageEditor()->getCaptureRouting();
    routing.setChannels(2, 1);
    ASSERT_EQ(routing.startLiveAB(), "");

    fakeType->unplug("Interface A");
    runPendingMessages();
    ASSERT_NE(devices().getCurrentAudioDevice(), nullptr);
    ASSERT_EQ(devices().getCurrentAudioDevice()->getName(), "Interface B");

    routing.stopLiveAB();
    runPendingMessages();
    EXPECT_FALSE(processor().captureEngine.liveAB.load());
    auto* device = devices().getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getName(), "Interface B");
    EXPECT_EQ(device->getActiveInputChannels(), juce::BigInteger(1));
    EXPECT_EQ(device->getActiveOutputChannels(), juce::BigInteger(3));
    EXPECT_FALSE(window->isShowingNoDeviceNotice());
}
