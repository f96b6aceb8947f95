#pragma once

// An audio device type of our own for the real AudioDeviceManager: named interfaces with four
// inputs and two outputs that open at once and run no audio thread (starting one only prepares
// the callback), so device changes are played out on the message thread alone.
#include "support/pumped_audio_device.h"

class FakeAudioDevice final : public PumpedAudioDevice
{
public:
    FakeAudioDevice(const juce::String& outputName, const juce::String& inputName)
        : PumpedAudioDevice(
              outputName.isNotEmpty() ? outputName : inputName, "Fake",
              inputName.isNotEmpty() ? juce::StringArray{"In 1", "In 2", "In 3", "In 4"}
                                     : juce::StringArray{},
              outputName.isNotEmpty() ? juce::StringArray{"Out 1", "Out 2"} : juce::StringArray{}, {256, 512})
    {
    }
    ~FakeAudioDevice() override { close(); }
};

class FakeAudioDeviceType final : public juce::AudioIODeviceType
{
public:
    // The first name is the default device; no names is a machine without a sound card.
    explicit FakeAudioDeviceType(juce::StringArray deviceNames)
        : AudioIODeviceType("Fake")
        , names(std::move(deviceNames))
    {
    }

    // A device plugged in: the manager hears of the new list as it would from the system.
    void plugIn(const juce::String& name)
    {
        names.add(name);
        callDeviceChangeListeners();
    }

    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override { return names; }
    int getDefaultDeviceIndex(bool) const override { return names.isEmpty() ? -1 : 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool) const override
    {
        return device != nullptr ? names.indexOf(device->getName()) : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& outputName, const juce::String& inputName) override
    {
        const bool known = (outputName.isEmpty() || names.contains(outputName)) &&
                           (inputName.isEmpty() || names.contains(inputName));
        return known ? new FakeAudioDevice(outputName, inputName) : nullptr;
    }

private:
    juce::StringArray names;
};
