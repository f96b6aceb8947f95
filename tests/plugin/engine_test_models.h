#pragma once

#include "engine/model_processor.h"

#include <juce_audio_basics/juce_audio_basics.h>

// A stand-in amplifier for engine tests: y = gain x (x + memory x previous x), on channel 0. Counts its
// calls so tests can see when the engine runs it.
class FakeGainModel final : public Model::IModelProcessor
{
public:
    explicit FakeGainModel(float gainToUse, float memoryToUse = 0.0f)
        : gain(gainToUse)
        , memory(memoryToUse)
    {
    }

    void prepare(double, int) override { ++prepareCount; }

    void process(juce::AudioBuffer<float>& buffer) noexcept override
    {
        ++processCount;
        auto* samples = buffer.getWritePointer(0);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float x = samples[i];
            samples[i] = gain * (x + memory * previous);
            previous = x;
        }
    }

    [[nodiscard]] int getLatencySamples() const noexcept override { return latency; }
    [[nodiscard]] bool isLoaded() const noexcept override { return true; }
    void setFullQuality(bool full) override { fullQuality = full; }
    [[nodiscard]] float getOutputGain() const noexcept override { return 1.0f; }

    int prepareCount = 0;
    int processCount = 0;
    bool fullQuality = true;
    int latency = 0;

private:
    float gain;
    float memory;
    float previous = 0.0f;
};
