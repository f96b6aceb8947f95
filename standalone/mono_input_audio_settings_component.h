#pragma once

#include "standalone/standalone_framework.h"

class MonoInputStandaloneWindow;

// The audio settings panel: device, rate, buffer and channel choice, with the input channels listed
// one by one (the processor has a mono input, so a stereo pair is not a choice), and the switch
// that mutes the input against feedback. Message thread.
class MonoInputAudioSettingsComponent final : public juce::Component
{
public:
    // The window must have a holder and outlive the panel.
    MonoInputAudioSettingsComponent(MonoInputStandaloneWindow& ownerWindow, int maxInputChannels,
                                    int maxOutputChannels);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void childBoundsChanged(juce::Component* child) override;

    // Keeps the width; the height fits the device selector and, when shown, the mute switch.
    void setToRecommendedSize();

    [[nodiscard]] juce::AudioDeviceSelectorComponent& getDeviceSelector() noexcept { return deviceSelector; }
    [[nodiscard]] juce::ToggleButton& getMuteSwitch() noexcept { return muteSwitch; }

private:
    [[nodiscard]] bool showsMuteSwitch() const;

    MonoInputStandaloneWindow& owner;
    juce::AudioDeviceSelectorComponent deviceSelector;
    juce::Label muteLabel{{}, "Feedback Loop:"};
    juce::ToggleButton muteSwitch{"Mute audio input"};
    bool resizing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MonoInputAudioSettingsComponent)
};
