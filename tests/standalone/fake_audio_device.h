#pragma once

// An audio device type of our own for the real AudioDeviceManager: named interfaces with four
// inputs and two outputs that open at once and run no audio thread (starting one only prepares
// the callback), so device changes are played out on the message thread alone.
#include <juce_audio_devices/juce_audio_devices.h>

class FakeAudioDevice final : public juce::AudioIODevice
{
public:
    FakeAudioDevice(const juce::String& outputName, const juce::String& inputName)
        : AudioIODevice(outputName.isNotEmpty() ? outputName : inputName, "Fake")
        , hasInputs(inputName.isNotEmpty())
        , hasOutputs(outputName.isNotEmpty())
    {
    }
    ~FakeAudioDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override
    {
        return hasOutputs ? juce::StringArray{"Out 1", "Out 2"} : juce::StringArray{};
    }
    juce::StringArray getInputChannelNames() override
    {
        return hasInputs ? juce::StringArray{"In 1", "In 2", "In 3", "In 4"} : juce::StringArray{};
    }
    juce::Array<double> getAvailableSampleRates() override { return {44100.0, 48000.0}; }
    juce::Array<int> getAvailableBufferSizes() override { return {256, 512}; }
    int getDefaultBufferSize() override { return 512; }

    juce::String open(const juce::BigInteger& inputs, const juce::BigInteger& outputs, double rate,
                      int bufferSize) override
    {
        activeInputs = inputs;
        activeInputs.setRange(getInputChannelNames().size(), 64, false);
        activeOutputs = outputs;
        activeOutputs.setRange(getOutputChannelNames().size(), 64, false);
        sampleRate = rate > 0.0 ? rate : 48000.0;
        blockSize = bufferSize > 0 ? bufferSize : 512;
        opened = true;
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    void start(juce::AudioIODeviceCallback* newCallback) override
    {
        if (newCallback != nullptr && callback == nullptr)
        {
            callback = newCallback;
            callback->audioDeviceAboutToStart(this);
        }
    }
    void stop() override
    {
        if (auto* stopped = std::exchange(callback, nullptr))
            stopped->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 24; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    bool hasInputs;
    bool hasOutputs;
    bool opened = false;
    juce::BigInteger activeInputs;
    juce::BigInteger activeOutputs;
    double sampleRate = 48000.0;
    int blockSize = 512;
    juce::AudioIODeviceCallback* callback = nullptr;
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
