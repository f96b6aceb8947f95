#pragma once

#include "engine/lanczos_resampler.h"
#include "engine/model_processor.h"
#include "engine/resampling_wrapper.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace zef
{
class DSP;
}

namespace Model
{
// Plays one model of the model core at the host's rate and a normalised level. Built and loaded on
// one thread (a loader thread, the message thread for sweeps, the render thread), then handed to the
// audio thread.
class ZefModelProcessor final : public IModelProcessor
{
public:
    using ProcessCallback = ResamplingWrapper::Callback;

    static constexpr double defaultModelRate = 48000.0;
    static constexpr float targetLoudnessDb = -18.0f;
    // The most samples one resampled chunk may hold on either side of the conversion: a small part
    // of the resampler's ring.
    static constexpr int longestResampledChunk = LanczosResampler::ringSize / 16;

    ZefModelProcessor() noexcept;
    ~ZefModelProcessor() override;

    // Builds the model from a ".zef" file, or an enciphered ".zefx" through the installed
    // ContentReader, and configures it for the stored rate and block size. Returns an error text,
    // empty on success. Not the audio thread; blocks on file reading.
    [[nodiscard]] juce::String loadModelFile(const juce::String& path);

    // Recomputes everything that depends on the rates: the resampler, the latency, the output gain
    // and the model's reset (which sizes and prewarms it). Allocates; throws when the resampler
    // cannot be primed.
    void configure(double sampleRate, int blockSize);

    // Configures for the given rate and block size. Free when the processor was configured for
    // exactly these and has not played since, so installing a processor that its loader built for
    // the engine's format does no work on the audio thread.
    void prepare(double sampleRate, int blockSize) override;

    // Audio thread, no allocation: plays the model in place on channel 0; other channels are not
    // touched. Blocks longer than the prepared size are played in chunks of that size, and resampled
    // blocks in chunks of at most longestResampledChunk samples.
    void process(juce::AudioBuffer<float>& buffer) noexcept override;

    // Any thread (the editor reads the latency while audio runs).
    [[nodiscard]] int getLatencySamples() const noexcept override
    {
        return latency.load(std::memory_order_relaxed);
    }
    [[nodiscard]] bool isLoaded() const noexcept override { return loaded.load(std::memory_order_relaxed); }
    [[nodiscard]] float getOutputGain() const noexcept override
    {
        return outputGain.load(std::memory_order_relaxed);
    }

    // Stores the flag; a slimmable model switches to its full (1.0) or smallest (0.0) form.
    void setFullQuality(bool full) override;
    [[nodiscard]] bool isFullQuality() const noexcept { return fullQuality.load(std::memory_order_relaxed); }

    [[nodiscard]] bool isResampling() const noexcept { return resampling; }
    [[nodiscard]] double getHostRate() const noexcept { return hostRate; }
    [[nodiscard]] double getModelRate() const noexcept { return modelRate; }
    [[nodiscard]] int getBlockSize() const noexcept { return blockSize; }

private:
    void playChunk(float* samples, int n) noexcept;

    std::unique_ptr<zef::DSP> model;
    std::unique_ptr<ResamplingWrapper> resampler;
    ProcessCallback processCallback;
    double hostRate = 44100.0;
    double modelRate = defaultModelRate;
    int blockSize = 512;
    int chunkSize = 512; // the longest stretch handed on at once
    std::atomic<int> latency{0};
    bool resampling = false;
    std::atomic<bool> loaded{false};
    bool normaliseLoudness = true;
    std::atomic<bool> fullQuality{true};
    std::atomic<float> outputGain{1.0f};
    // Configured and not played since: a prepare with the same format has nothing to do.
    bool freshlyConfigured = false;
};
} // namespace Model
