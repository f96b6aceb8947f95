/*
 * Wraps a model fixed at modelRate. prepare builds two Lanczos resamplers, host to model and back,
 * sizes model-rate scratch and pre-fills both resamplers with silence. process pushes channel 0
 * into the upsampler and pulls model-rate chunks while one is ready. It runs the callback on each
 * chunk, pushes the result into the downsampler, then pulls exactly n host samples.
 */
#include "engine/resampling_wrapper.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

ResamplingWrapper::ResamplingWrapper(double rate)
    : modelRate(rate)
{
}

void ResamplingWrapper::prepare(double newHostRate, int newBlockSize)
{
    // Same rate and block size with resamplers already built: only the scratch and histories are
    // zeroed, and nothing is reallocated.
    if (upSampler != nullptr && newHostRate == hostRate && newBlockSize == blockSize)
    {
        clear();
        return;
    }

    hostRate = newHostRate;
    blockSize = newBlockSize;
    upRatio = hostRate / modelRate;
    downRatio = modelRate / hostRate;
    // Model frames per host block, rounded up: a 96 kHz host with a 48 kHz model gives upRatio 2,
    // so 512 becomes 256; at 44.1 kHz, upRatio 0.91875, so 512 becomes ceil(557.28) = 558.
    modelBlockSize = static_cast<int>(std::ceil(blockSize / upRatio));

    encapsulatedInput.resize(static_cast<std::size_t>(modelBlockSize));
    encapsulatedOutput.resize(static_cast<std::size_t>(modelBlockSize));
    encapsulatedInputList[0] = encapsulatedInput.data();
    encapsulatedOutputList[0] = encapsulatedOutput.data();

    upSampler =
        std::make_unique<LanczosResampler>(static_cast<float>(hostRate), static_cast<float>(modelRate));
    downSampler =
        std::make_unique<LanczosResampler>(static_cast<float>(modelRate), static_cast<float>(hostRate));
    clear();

    // Prime both directions with silence so the first block already yields a full output.
    const int modelSamples = downSampler->inputsRequired(1);
    // latency is the number of host samples the upsampler needs to yield enough model samples for
    // the downsampler to give one host sample.
    latency = upSampler->inputsRequired(modelSamples);
    const std::vector<float> zeros(static_cast<std::size_t>(std::max(latency, modelSamples)), 0.0f);
    // The upsampler's pre-fill output is pulled and discarded. The downsampler then gets its own
    // modelSamples of silence, so it can emit from the first block on.
    upSampler->push(zeros.data(), latency);
    std::vector<float> primed(static_cast<std::size_t>(modelSamples));
    if (upSampler->pull(primed.data(), modelSamples) < modelSamples)
        throw std::runtime_error("Didn't get enough samples required for pre-population!");
    downSampler->push(zeros.data(), modelSamples);
}

void ResamplingWrapper::process(float** input, float** output, int n, const Callback& callback) noexcept
{
    upSampler->push(input[0], n);

    // Each pull is capped at both the model count expected for n and the scratch size; n 512 at
    // upRatio 2 allows 256.
    const int chunkLimit = std::min(static_cast<int>(std::ceil(n / upRatio)), modelBlockSize);
    // Loops while the upsampler can give a sample without more input; a pull of zero also ends it.
    while (upSampler->inputsRequired(1) == 0)
    {
        const int count = upSampler->pull(encapsulatedInputList[0], chunkLimit);
        if (count == 0)
            break;
        callback(encapsulatedInputList, encapsulatedOutputList, count);
        downSampler->push(encapsulatedOutputList[0], count);
    }

    float* out = output[0];
    const int produced = downSampler->pull(out, n);
    // A shortfall repeats the last produced sample, or 0 when none was produced.
    if (produced < n)
    {
        // Cannot happen after a successful pre-fill; hold the last sample rather than leave garbage.
        // Nothing is logged here: this is the audio thread.
        const float last = produced > 0 ? out[produced - 1] : 0.0f;
        std::fill(out + produced, out + n, last);
    }

    upSampler->renormalisePhase();
    downSampler->renormalisePhase();
}

void ResamplingWrapper::clear() noexcept
{
    std::fill(encapsulatedInput.begin(), encapsulatedInput.end(), 0.0f);
    std::fill(encapsulatedOutput.begin(), encapsulatedOutput.end(), 0.0f);
    if (upSampler != nullptr)
        upSampler->clearRing();
    if (downSampler != nullptr)
        downSampler->clearRing();
}

double ResamplingWrapper::getSignalDelay() const noexcept
{
    // Pre-fill plus one host sample plus one model sample, which is upRatio host samples: latency
    // 10 at upRatio 2 gives 13.0.
    return latency + 1.0 + upRatio;
}

int ResamplingWrapper::getLatencySamples() const noexcept
{
    // Rounded to nearest: latency 10 at upRatio 0.91875 gives 11.92, reported as 12.
    return static_cast<int>(std::lround(getSignalDelay()));
}
