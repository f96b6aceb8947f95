#pragma once

// An audio device type of our own for the real AudioDeviceManager: named interfaces with four
// inputs (or as many as a test gives one) and two outputs that open at once and run no audio thread
// (starting one only prepares the callback), so device changes are played out on the message thread
// alone.
#include "support/pumped_audio_device.h"

#include <map>

class FakeAudioDevice final : public PumpedAudioDevice
{
public:
    FakeAudioDevice(const juce::String& outputName, const juce::String& inputName, int numInputs)
        : PumpedAudioDevice(
              outputName.isNotEmpty() ? outputName : inputName, "Fake",
              inputName.isNotEmpty() ? inputNames(numInputs) : juce::StringArray{},
              outputName.isNotEmpty() ? juce::StringArray{"Out 1", "Out 2"} : juce::StringArray{}, {256, 512})
    {
    }
    ~FakeAudioDevice() override { close(); }

private:
    static juce::StringArray inputNames(int count)
    {
        juce::StringArray names;
        for (int i = 1; i <= count; ++i)
            names.add("In " + juce::String(i));
        return names;
    }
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

    // A device plugged in or out: the manager hears of the new list as it would from the system.
    void plugIn(const juce::String& name)
    {
        names.add(name);
        callDeviceChangeListeners();
    }
    void unplug(const juce::String& name)
    {
        names.removeString(name);
        callDeviceChangeListeners();
    }
    // A device with other than four inputs.
    void setInputCount(const juce::String& name, int count) { inputCounts[name] = count; }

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
        if (!known)
            return nullptr;
        const auto counted = inputCounts.find(inputName);
        return new FakeAudioDevice(outputName, inputName, counted != inputCounts.end() ? counted->second : 4);
    }

private:
    juce::StringArray names;
    std::map<juce::String, int> inputCounts;
};
