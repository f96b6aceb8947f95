#pragma once

#include "standalone/standalone_framework.h"

#include <functional>
#include <memory>

// The standalone program's main window: the framework's window around the editor, with the
// program's own Options menu, the input muted at start-up when the audio devices are new or have
// changed (until the player's first device change, unless he sets the mute himself first), the
// first input channel switched on for the mono input when none is active (at start-up and when the
// player picks another device), the factory preset on the very first run, and the device set-up
// saved on every device change. A line in the title bar says so when no audio device is open.
//
// Message thread only.
class MonoInputStandaloneWindow final : public juce::StandaloneFilterWindow,
                                        private juce::ChangeListener,
                                        private juce::Value::Listener
{
public:
    // The factory preset applied on the first run, in the factory folder's "Presets".
    static constexpr const char* firstRunPresetName = "Brit 800 Gainstaged Breakup.presetx";

    // The framework's window creates the holder with `settings` (not owned, may be null), which
    // creates the processor, restores the saved device set-up and processor state and starts audio.
    MonoInputStandaloneWindow(const juce::String& title, juce::Colour backgroundColour,
                              juce::PropertySet* settings);
    ~MonoInputStandaloneWindow() override;

    // The Options menu: 1 "Audio/MIDI Settings", 2 "Save state...", 3 "Load state...", a separator,
    // 4 "Reset to default state".
    [[nodiscard]] static juce::PopupMenu createOptionsMenu();
    // Shows the Options menu below the Options button, asynchronously.
    void showOptionsMenu();
    // Carries out a chosen menu item; 0 (dismissed) does nothing.
    void handleOptionsMenuResult(int result);
    // Opens the audio settings panel in a dialog of its own, asynchronously.
    void showAudioSettingsDialog();

    void resized() override;
    // Asks the application to quit, as any other way of ending does (the application saves the
    // state and closes this window first).
    void closeButtonPressed() override;

    // The window muted the input at start-up and the player has neither changed the devices nor
    // unmuted the input since.
    [[nodiscard]] bool isInputAutoMuted() const noexcept { return autoMutedInput; }
    [[nodiscard]] bool isShowingNoDeviceNotice() const noexcept { return noDeviceNotice.isVisible(); }
    [[nodiscard]] juce::Button& getOptionsButton() noexcept { return ownOptionsButton; }

    // Tests only: when set, this device type takes the place of the system's before the window
    // reads the device set-up, and the holder opens the saved set-up again among its devices.
    static inline std::function<std::unique_ptr<juce::AudioIODeviceType>()> replacementDeviceType;

private:
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    // The input-mute switch.
    void valueChanged(juce::Value& muteInput) override;

    void useReplacementDeviceType();
    void hideFrameworkOptionsButton();
    [[nodiscard]] bool shouldMuteInputAtStart() const;
    void openFirstInputChannelIfNoneActive();
    [[nodiscard]] juce::String openDeviceName() const;
    void updateNoDeviceNotice();
    static void loadFirstRunPreset(juce::Component::SafePointer<MonoInputStandaloneWindow> window);

    juce::TextButton ownOptionsButton{"Options"};
    juce::Label noDeviceNotice{{}, "No audio device - choose one under Options"};
    bool autoMutedInput = false;
    int routingChangesSeen = 0; // the capture routing's device changes already heard of
    juce::String playersDevice; // the device open after the player's last change
    // The settings dialog refers to this window's devices, so it closes with the window.
    juce::Component::SafePointer<juce::DialogWindow> settingsDialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MonoInputStandaloneWindow)
};
