#pragma once

// The common part of our test audio interfaces: a device that opens at once, keeps what it was
// opened with and runs no audio thread. Starting it only prepares the callback; a test that wants
// audio pumps blocks through `callback` itself, so everything plays out on one thread.
#include <juce_audio_devices/juce_audio_devices.h>

#include <utility>

class PumpedAudioDevice : public juce::AudioIODevice
{
public:
    PumpedAudioDevice(const juce::String& deviceName, const juce::String& deviceType,
                      juce::StringArray inputNames, juce::StringArray outputNames,
                      juce::Array<int> bufferSizes)
        : AudioIODevice(deviceName, deviceType)
        , inputChannelNames(std::move(inputNames))
        , outputChannelNames(std::move(outputNames))
        , sizes(std::move(bufferSizes))
    {
    }
    // Derived destructors call close() themselves, while their own parts still exist.
    ~PumpedAudioDevice() override = default;

    juce::StringArray getOutputChannelNames() override { return outputChannelNames; }
    juce::StringArray getInputChannelNames() override { return inputChannelNames; }
    juce::Array<double> getAvailableSampleRates() override { return {44100.0, 48000.0}; }
    juce::Array<int> getAvailableBufferSizes() override { return sizes; }
    int getDefaultBufferSize() override { return 512; }

    juce::String open(const juce::BigInteger& wantedInputs, const juce::BigInteger& wantedOutputs,
                      double rate, int bufferSize) override
    {
        if (const auto refusal = refusalFor(wantedInputs); refusal.isNotEmpty())
            return refusal;
        activeInputs = wantedInputs;
        activeInputs.setRange(getInputChannelNames().size(), 64, false);
        activeOutputs = wantedOutputs;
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
            newCallback->audioDeviceAboutToStart(this);
            callback = newCallback;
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

protected:
    // Why the device will not open with these inputs; empty when it will.
    virtual juce::String refusalFor(const juce::BigInteger& /*wantedInputs*/) const { return {}; }

    juce::StringArray inputChannelNames;
    juce::StringArray outputChannelNames;
    juce::Array<int> sizes;
    bool opened = false;
    juce::BigInteger activeInputs;
    juce::BigInteger activeOutputs;
    double sampleRate = 48000.0;
    int blockSize = 512;
    juce::AudioIODeviceCallback* callback = nullptr;
};
