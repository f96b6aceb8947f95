#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace Model
{
// How the engine, the sweeps, the capture engine and the renderer play one model. Owned through
// std::unique_ptr<IModelProcessor>.
class IModelProcessor
{
public:
    virtual ~IModelProcessor() = default;
    // Not the audio thread unless the rate or block size changed: may allocate.
    virtual void prepare(double sampleRate, int blockSize) = 0;
    // Audio thread, no allocation: plays the model in place on channel 0.
    virtual void process(juce::AudioBuffer<float>& buffer) noexcept = 0;
    [[nodiscard]] virtual int getLatencySamples() const noexcept = 0;
    [[nodiscard]] virtual bool isLoaded() const noexcept = 0;
    // Any thread; the model guards its own switch.
    virtual void setFullQuality(bool full) = 0;
    [[nodiscard]] virtual float getOutputGain() const noexcept = 0;
};
} // namespace Model
