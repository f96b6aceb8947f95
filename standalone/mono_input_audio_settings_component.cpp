/*
 * A settings panel that places an optional mute switch above a device selector. The switch is
 * shown only when the holder reports a possible feedback loop, and its toggle state is bound to
 * the holder's mute-input value. resized lays out the children. When the selector changes its own
 * size, childBoundsChanged resizes the panel through setToRecommendedSize, and the resizing flag
 * blocks that reaction while resized itself is setting bounds.
 */
#include "standalone/mono_input_audio_settings_component.h"

#include "standalone/mono_input_standalone_window.h"

MonoInputAudioSettingsComponent::MonoInputAudioSettingsComponent(MonoInputStandaloneWindow& ownerWindow,
                                                                 int maxInputChannels, int maxOutputChannels)
    : owner(ownerWindow)
    , deviceSelector(ownerWindow.getDeviceManager(), 0, maxInputChannels, 0, maxOutputChannels,
                     true, // MIDI inputs
                     ownerWindow.getAudioProcessor() != nullptr &&
                         ownerWindow.getAudioProcessor()->producesMidi(),
                     false, // channels singly, not as stereo pairs
                     false) // advanced options in view
{
    setOpaque(true);

    muteSwitch.setClickingTogglesState(true);
    muteSwitch.getToggleStateValue().referTo(owner.pluginHolder->getMuteInputValue());

    addAndMakeVisible(deviceSelector);
    if (showsMuteSwitch())
    {
        addAndMakeVisible(muteSwitch);
        addAndMakeVisible(muteLabel);
        muteLabel.attachToComponent(&muteSwitch, true);
    }
}

bool MonoInputAudioSettingsComponent::showsMuteSwitch() const
{
    return owner.pluginHolder->getProcessorHasPotentialFeedbackLoop();
}

void MonoInputAudioSettingsComponent::paint(juce::Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
}

void MonoInputAudioSettingsComponent::resized()
{
    const juce::ScopedValueSetter<bool> inResized(resizing, true);

    auto bounds = getLocalBounds();
    if (showsMuteSwitch())
    {
        const int itemHeight = deviceSelector.getItemHeight();
        const auto top = bounds.removeFromTop(itemHeight);
        // The switch spans from 35 % to 95 % of the width and starts half an item below the top.
        // For example, item height 24 and width 400 give x 140, y 12, width 240 and height 24.
        muteSwitch.setBounds(top.proportionOfWidth(0.35f), itemHeight / 2, top.proportionOfWidth(0.60f),
                             itemHeight);
        bounds.removeFromTop(itemHeight / 2);
    }
    deviceSelector.setBounds(bounds);
}

void MonoInputAudioSettingsComponent::childBoundsChanged(juce::Component* child)
{
    if (!resizing && child == &deviceSelector)
        setToRecommendedSize();
}

void MonoInputAudioSettingsComponent::setToRecommendedSize()
{
    int extra = 0;
    if (showsMuteSwitch())
    {
        const int itemHeight = deviceSelector.getItemHeight();
        // With item height 24 this adds 36: the row taken off in resized plus the half-row gap
        // below it.
        extra = itemHeight + itemHeight / 2;
    }
    setSize(getWidth(), deviceSelector.getHeight() + extra);
}
