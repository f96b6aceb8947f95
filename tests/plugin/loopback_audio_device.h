#pragma once

// An audio interface of our own for a real AudioDeviceManager: named input and output channels, and
// a routing matrix that feeds outputs back into inputs after a fixed delay, beside a signal of its
// own on each input (the guitar). It runs no audio thread: the test pumps blocks through the
// device's callback, so everything is played out on one thread in a known order.
#include "support/pumped_audio_device.h"

#include <functional>
#include <map>
#include <vector>

namespace capture_test
{
// What the wires do, shared by every device the type makes (the manager recreates devices).
struct LoopbackWorld
{
    juce::StringArray inputNames{"Guitar", "Return", "Mic", "Line"};
    juce::StringArray outputNames{"Main L", "Main R", "Send", "Phones"};
    int delay = 512;
    // gains[{input, output}]: the input hears that output `delay` samples later.
    std::map<std::pair<int, int>, float> gains;
    // A signal of the input's own, by sample time.
    std::map<int, std::function<float(long long)>> sources;
    // Inputs the device refuses to open, with the reason.
    std::map<int, juce::String> refusedInputs;

    std::vector<std::vector<float>> outputs = std::vector<std::vector<float>>(4); // by device channel
    long long time = 0;

    [[nodiscard]] float inputAt(int input, long long t) const
    {
        float value = 0.0f;
        if (const auto source = sources.find(input); source != sources.end())
            value += source->second(t);
        for (const auto& [wire, gain] : gains)
        {
            const long long from = t - delay;
            if (wire.first == input && from >= 0 &&
                from < static_cast<long long>(outputs[wire.second].size()))
                value += gain * outputs[static_cast<size_t>(wire.second)][static_cast<size_t>(from)];
        }
        return value;
    }
};

class LoopbackDevice final : public PumpedAudioDevice
{
public:
    LoopbackDevice(const juce::String& deviceName, LoopbackWorld& worldToUse)
        : PumpedAudioDevice(deviceName, "Loopback", worldToUse.inputNames, worldToUse.outputNames,
                            {256, 512, 4096, 6144, 8192})
        , world(worldToUse)
    {
    }
    ~LoopbackDevice() override { close(); }

    // The world's names as they are now: a test may rename channels between device openings.
    juce::StringArray getOutputChannelNames() override { return world.outputNames; }
    juce::StringArray getInputChannelNames() override { return world.inputNames; }

    // Plays `blocks` blocks: the active inputs (in ascending channel order, as real devices pass
    // them) from the world, the outputs back into it; inactive outputs are silent.
    void pump(int blocks)
    {
        const int ins = activeInputs.countNumberOfSetBits();
        const int outs = activeOutputs.countNumberOfSetBits();
        juce::AudioBuffer<float> inputs(std::max(ins, 1), blockSize);
        juce::AudioBuffer<float> outputs(std::max(outs, 1), blockSize);
        for (int block = 0; block < blocks; ++block)
        {
            for (int slot = 0, channel = activeInputs.findNextSetBit(0); channel >= 0;
                 channel = activeInputs.findNextSetBit(channel + 1), ++slot)
                for (int i = 0; i < blockSize; ++i)
                    inputs.setSample(slot, i, world.inputAt(channel, world.time + i));
            outputs.clear();
            if (callback != nullptr)
                callback->audioDeviceIOCallbackWithContext(inputs.getArrayOfReadPointers(), ins,
                                                           outputs.getArrayOfWritePointers(), outs, blockSize,
                                                           {});
            for (int channel = 0, slot = 0; channel < world.outputNames.size(); ++channel)
            {
                auto& history = world.outputs[static_cast<size_t>(channel)];
                const bool active = activeOutputs[channel];
                for (int i = 0; i < blockSize; ++i)
                    history.push_back(active ? outputs.getSample(slot, i) : 0.0f);
                if (active)
                    ++slot;
            }
            world.time += blockSize;
        }
    }

private:
    juce::String refusalFor(const juce::BigInteger& wantedInputs) const override
    {
        for (const auto& [input, reason] : world.refusedInputs)
            if (wantedInputs[input])
                return reason;
        return {};
    }

    LoopbackWorld& world;
};

class LoopbackDeviceType final : public juce::AudioIODeviceType
{
public:
    explicit LoopbackDeviceType(LoopbackWorld& worldToUse)
        : AudioIODeviceType("Loopback")
        , world(worldToUse)
    {
    }
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override { return {"Interface"}; }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool) const override
    {
        return device != nullptr ? 0 : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& outputName, const juce::String& inputName) override
    {
        return new LoopbackDevice(outputName.isNotEmpty() ? outputName : inputName, world);
    }

private:
    LoopbackWorld& world;
};
} // namespace capture_test
