#pragma once

#include "engine/lanczos_resampler.h"

#include <functional>
#include <memory>
#include <vector>

// Runs a model that works at its own fixed rate inside a host running at another rate: each host
// block is converted to the model rate, processed in model-rate chunks and converted back. The
// conversion adds a fixed delay, pre-filled with silence, so every output block is complete from
// the first block on.
class ResamplingWrapper
{
public:
    // Processes one model-rate chunk: (input channels, output channels, frame count).
    using Callback = std::function<void(float**, float**, int)>;

    explicit ResamplingWrapper(double modelRate);

    // Not the audio thread (allocates about 2 MiB). Throws std::runtime_error when the pre-fill
    // cannot be produced.
    void prepare(double hostRate, int blockSize);

    // Audio thread, no allocation. n must not exceed the prepared block size. Input and output may
    // be the same channel.
    void process(float** input, float** output, int n, const Callback& callback) noexcept;

    // Zeroes the scratch and both histories; positions and phases stay.
    void clear() noexcept;

    // The added delay in host samples as the pre-fill formula counts it.
    [[nodiscard]] int getPrefillLatency() const noexcept { return latency; }
    // The delay a signal really has through both conversions, in host samples. Each interpolator
    // lags its input by one input sample, so the round trip is the pre-fill plus one host sample
    // plus one model sample.
    [[nodiscard]] double getSignalDelay() const noexcept;
    [[nodiscard]] int getLatencySamples() const noexcept;

    [[nodiscard]] int getModelBlockSize() const noexcept { return modelBlockSize; }
    [[nodiscard]] double getHostRate() const noexcept { return hostRate; }
    [[nodiscard]] double getModelRate() const noexcept { return modelRate; }

private:
    std::vector<float> encapsulatedInput;
    std::vector<float> encapsulatedOutput;
    float* encapsulatedInputList[1] = {nullptr};
    float* encapsulatedOutputList[1] = {nullptr};
    double upRatio = 1.0;
    double downRatio = 1.0;
    double hostRate = 0.0;
    int blockSize = 0;
    int modelBlockSize = 0;
    int latency = 0;
    double modelRate;
    std::unique_ptr<LanczosResampler> upSampler;
    std::unique_ptr<LanczosResampler> downSampler;
};
