/*
 * Builds the main window on the framework's standalone window and keeps its audio devices and
 * start-up input mute in step with the player. The constructor puts its own Options button in
 * place of the framework's, decides the start-up mute from the saved set-up, switches on the first
 * input channel, posts the first-run preset and, when muted, the settings dialog, and only then
 * starts listening to the device manager and the mute value. changeListenerCallback tells the
 * player's device changes from the capture routing's by the routing's change count; only the
 * player's end the start-up mute and are saved.
 */
#include "standalone/mono_input_standalone_window.h"

#include "capture/capture_routing.h"
#include "library/library_folders.h"
#include "processor/plugin_processor.h"
#include "standalone/mono_input_audio_settings_component.h"

#include <utility>

namespace
{
// The notice starts 8 pixels right of the button, at x 76 (8 + 60 + 8).
constexpr int optionsButtonX = 8;
constexpr int optionsButtonY = 6;
constexpr int optionsButtonWidth = 60;
} // namespace

MonoInputStandaloneWindow::MonoInputStandaloneWindow(const juce::String& title, juce::Colour backgroundColour,
                                                     juce::PropertySet* settings)
    : juce::StandaloneFilterWindow(title, backgroundColour, settings, false, {}, nullptr, {}, false)
{
    // The replacement type goes in before anything reads the device manager, so the mute decision,
    // the first channel and the noted device all see its devices.
    if (replacementDeviceType)
        useReplacementDeviceType();

    // Runs before the own button is added, so the search by the text "Options" meets only the
    // framework's button.
    hideFrameworkOptionsButton();

    Component::addAndMakeVisible(ownOptionsButton);
    ownOptionsButton.setTriggeredOnMouseDown(true);
    ownOptionsButton.onClick = [this] { showOptionsMenu(); };

    noDeviceNotice.setColour(juce::Label::textColourId, juce::Colours::orange);
    noDeviceNotice.setFont(juce::Font(14.0f, juce::Font::bold));
    // The notice lies over the title bar, so clicks pass through it to what lies beneath.
    noDeviceNotice.setInterceptsMouseClicks(false, false);
    // Added hidden; updateNoDeviceNotice shows it.
    Component::addChildComponent(noDeviceNotice);

    if (pluginHolder != nullptr)
    {
        auto& holder = *pluginHolder;

        // Overrides the stored "shouldMuteInput" for this run.
        autoMutedInput = shouldMuteInputAtStart();
        // valueChanged acts only on a false value, so this true one never ends the mute it starts.
        holder.getMuteInputValue().setValue(autoMutedInput);
        holder.getMuteInputValue().addListener(this);

        // Runs before the device is noted, so the noted name is the device this start opened.
        openFirstInputChannelIfNoneActive();
        playersDevice = openDeviceName();

        auto* settingsFile = holder.settings.get();
        // A settings file without "filterState" has never held processor state. The preset loads
        // in a later message, and the SafePointer lets it do nothing if the window is gone by
        // then.
        if (settingsFile == nullptr || !settingsFile->containsKey("filterState"))
            juce::MessageManager::callAsync([window = SafePointer(this)] { loadFirstRunPreset(window); });

        // The change the window itself made above must not count as the player's: it is delivered
        // to any other listener now, before the window starts listening.
        holder.deviceManager.dispatchPendingMessages();
        holder.deviceManager.addChangeListener(this);

        // The dialog opens after the constructor returns, so on a muted start the player is
        // offered the devices at once.
        if (autoMutedInput)
        {
            juce::MessageManager::callAsync(
                [window = SafePointer(this)]
                {
                    if (window != nullptr)
                        window->showAudioSettingsDialog();
                });
        }
    }

    // With no holder or no open device the notice shows from the start.
    updateNoDeviceNotice();
    resized();
}

MonoInputStandaloneWindow::~MonoInputStandaloneWindow()
{
    // Deleting a null pointer does nothing, so this holds whether or not a dialog is open.
    delete settingsDialog.getComponent();
    if (pluginHolder != nullptr)
    {
        // Both sources are left so neither calls into a destroyed window.
        pluginHolder->getMuteInputValue().removeListener(this);
        pluginHolder->deviceManager.removeChangeListener(this);
    }
}

void MonoInputStandaloneWindow::closeButtonPressed()
{
    // With no application instance the close button does nothing.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

void MonoInputStandaloneWindow::useReplacementDeviceType()
{
    if (pluginHolder == nullptr)
        return;
    auto& devices = pluginHolder->deviceManager;
    devices.closeAudioDevice();
    // The list is read again on each pass because every removal changes it; the loop ends with no
    // device type left.
    while (!devices.getAvailableDeviceTypes().isEmpty())
        devices.removeAudioDeviceType(devices.getAvailableDeviceTypes().getFirst());
    devices.addAudioDeviceType(replacementDeviceType());
    // The saved set-up is reopened among the replacement's devices, asking for inputs only when
    // the processor has input channels.
    pluginHolder->reloadAudioDeviceState(pluginHolder->getNumInputChannels() > 0, {}, nullptr);
}

void MonoInputStandaloneWindow::hideFrameworkOptionsButton()
{
    for (auto* child : getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*>(child);
            button != nullptr && button->getButtonText() == "Options")
        {
            button->setVisible(false);
            button->setEnabled(false);
        }
    }
}

// Example: the processor may feed back, the saved output is "A" and the open output "B", so this
// returns true; a saved input of "" on the same call counts as no change.
bool MonoInputStandaloneWindow::shouldMuteInputAtStart() const
{
    auto& holder = *pluginHolder;
    auto* settingsFile = holder.settings.get();
    if (settingsFile == nullptr || !settingsFile->containsKey("audioSetup"))
        return true; // first run

    // The framework saves an empty set-up when a run ends before any device was chosen: that is
    // still a first run.
    const auto saved = settingsFile->getXmlValue("audioSetup");
    if (saved == nullptr)
        return true;
    // Without a possible feedback loop a new device carries no risk, so the input is never muted
    // for it.
    if (!holder.getProcessorHasPotentialFeedbackLoop())
        return false;
    const auto open = holder.deviceManager.getAudioDeviceSetup();
    const auto savedOutput = saved->getStringAttribute("audioOutputDeviceName");
    const auto savedInput = saved->getStringAttribute("audioInputDeviceName");
    return (savedOutput.isNotEmpty() && savedOutput != open.outputDeviceName) ||
           (savedInput.isNotEmpty() && savedInput != open.inputDeviceName);
}

void MonoInputStandaloneWindow::openFirstInputChannelIfNoneActive()
{
    auto* processor = getAudioProcessor();
    const auto* inputBus = processor != nullptr ? processor->getBus(true, 0) : nullptr;
    // A stereo or absent first input bus leaves the device's channels as they are.
    if (inputBus == nullptr || inputBus->getNumberOfChannels() != 1)
        return;

    auto& devices = pluginHolder->deviceManager;
    auto* device = devices.getCurrentAudioDevice();
    // A device with no inputs, or with any input already on, is left alone, so a channel choice
    // already made is never overridden.
    if (device == nullptr || device->getInputChannelNames().isEmpty() ||
        !device->getActiveInputChannels().isZero())
        return;

    auto setup = devices.getAudioDeviceSetup();
    setup.inputChannels.clear();
    setup.inputChannels.setBit(0);
    // Keeps the manager from replacing this single channel with its default inputs.
    setup.useDefaultInputChannels = false;
    // Passing true makes the manager take these settings as chosen, so its saved state carries
    // them; it also broadcasts a change.
    devices.setAudioDeviceSetup(setup, true);
}

juce::String MonoInputStandaloneWindow::openDeviceName() const
{
    const auto* device = pluginHolder->deviceManager.getCurrentAudioDevice();
    // An empty name when no device is open means a closed and reopened device counts as new in
    // changeListenerCallback.
    return device != nullptr ? device->getName() : juce::String();
}

void MonoInputStandaloneWindow::loadFirstRunPreset(SafePointer<MonoInputStandaloneWindow> window)
{
    // Posted from the constructor, so the window or its holder may be gone by the time this runs.
    if (window == nullptr || window->pluginHolder == nullptr)
        return;
    // Only the program's own processor has loadPreset; any other keeps the state as restored.
    auto* processor = dynamic_cast<ZefPluginProcessor*>(window->getAudioProcessor());
    if (processor == nullptr)
        return;
    const auto preset = Library::factoryFolder().getChildFile("Presets").getChildFile(firstRunPresetName);
    if (preset.existsAsFile())
        processor->loadPreset(preset);
}

juce::PopupMenu MonoInputStandaloneWindow::createOptionsMenu()
{
    juce::PopupMenu menu;
    // Numbering starts at 1 because a dismissed menu reports 0; handleOptionsMenuResult switches
    // on these numbers, so both must change together.
    menu.addItem(1, "Audio/MIDI Settings");
    menu.addItem(2, "Save state...");
    menu.addItem(3, "Load state...");
    menu.addSeparator();
    menu.addItem(4, "Reset to default state");
    return menu;
}

void MonoInputStandaloneWindow::showOptionsMenu()
{
    // The SafePointer drops the result if the window is deleted while the menu is open.
    createOptionsMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&ownOptionsButton),
                                      [window = SafePointer(this)](int result)
                                      {
                                          if (window != nullptr)
                                              window->handleOptionsMenuResult(result);
                                      });
}

void MonoInputStandaloneWindow::handleOptionsMenuResult(int result)
{
    switch (result)
    {
    case 1:
        showAudioSettingsDialog();
        break;
    case 2:
        if (pluginHolder != nullptr)
            pluginHolder->askUserToSaveState({});
        break;
    case 3:
        if (pluginHolder != nullptr)
            pluginHolder->askUserToLoadState({});
        break;
    case 4:
        resetToDefaultState();
        break;
    default:
        break;
    }
}

void MonoInputStandaloneWindow::showAudioSettingsDialog()
{
    auto* processor = pluginHolder != nullptr ? getAudioProcessor() : nullptr;
    if (processor == nullptr)
        return;

    // Channels of the first bus each way, 0 when a bus is absent: a mono-in, stereo-out processor
    // gives 1 and 2.
    const auto channelsOf = [processor](bool isInput)
    {
        const auto* bus = processor->getBus(isInput, 0);
        return bus != nullptr ? bus->getNumberOfChannels() : 0;
    };
    auto panel =
        std::make_unique<MonoInputAudioSettingsComponent>(*this, channelsOf(true), channelsOf(false));
    panel->setSize(500, 550);
    panel->setToRecommendedSize();

    juce::DialogWindow::LaunchOptions options;
    options.dialogBackgroundColour =
        panel->getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
    // From here the dialog owns the panel.
    options.content.setOwned(panel.release());
    options.dialogTitle = "Audio/MIDI Settings";
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.componentToCentreAround = nullptr; // centred on the screen
    delete settingsDialog.getComponent();      // one at a time
    settingsDialog = options.launchAsync();
}

void MonoInputStandaloneWindow::resized()
{
    juce::StandaloneFilterWindow::resized();
    // With a 30-pixel title bar the button is 22 high and spans y 6 to 28.
    const int buttonHeight = getTitleBarHeight() - 8;
    ownOptionsButton.setBounds(optionsButtonX, optionsButtonY, optionsButtonWidth, buttonHeight);
    // Raised above the base window's children without taking keyboard focus.
    ownOptionsButton.toFront(false);
    const int noticeX = optionsButtonX + optionsButtonWidth + 8;
    // Half the window less the notice's left edge and 40, never negative: width 600 gives 300 - 76
    // - 40 = 184, width 200 gives 0.
    noDeviceNotice.setBounds(noticeX, optionsButtonY, juce::jmax(0, getWidth() / 2 - noticeX - 40),
                             buttonHeight);
}

void MonoInputStandaloneWindow::changeListenerCallback(juce::ChangeBroadcaster*)
{
    if (pluginHolder == nullptr)
        return;
    // The capture routing's own switches and restores are not the player's: they are not saved as
    // the device set-up and do not end the start-up input mute.
    auto& devices = pluginHolder->deviceManager;
    const int routingChanges = Capture::CaptureRouting::changesMade(devices);
    // std::exchange stores the new count and returns the old one, so a changed count marks this
    // broadcast as the routing's.
    const bool routingChanged = std::exchange(routingChangesSeen, routingChanges) != routingChanges;
    if (!routingChanged && !Capture::CaptureRouting::isSwitched(devices))
    {
        if (autoMutedInput)
        {
            autoMutedInput = false;
            pluginHolder->getMuteInputValue().setValue(false);
        }
        // The channels ticked on the last device may not exist on this one. Only a new device gets
        // the first input: the player may leave the inputs of the one he has off.
        if (const auto device = openDeviceName(); device != playersDevice)
        {
            openFirstInputChannelIfNoneActive();
            playersDevice = device;
        }
        // Saved after the first channel is switched on, so the saved set-up includes it.
        pluginHolder->saveAudioDeviceState();
    }
    // Refreshed on every broadcast, the routing's ones too.
    updateNoDeviceNotice();
}

void MonoInputStandaloneWindow::valueChanged(juce::Value& muteInput)
{
    // While the start-up mute holds, only the player unmutes the input: from then on the mute is his,
    // and a device change leaves it as he sets it.
    if (autoMutedInput && !static_cast<bool>(muteInput.getValue()))
        autoMutedInput = false;
}

void MonoInputStandaloneWindow::updateNoDeviceNotice()
{
    // A missing holder counts as no device.
    const bool noDevice =
        pluginHolder == nullptr || pluginHolder->deviceManager.getCurrentAudioDevice() == nullptr;
    noDeviceNotice.setVisible(noDevice);
}
