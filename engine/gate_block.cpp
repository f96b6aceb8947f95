/*
 * Runs a noise gate on channel 0, a second gate keyed by another signal with open/close
 * hysteresis, and a noise-floor measurement passed between threads through two atomics. prepare
 * configures the framework gate and the one-pole coefficients, then calls reset. The setters only
 * change targets, which process reads sample by sample through the threshold ramp. startLearn
 * raises a request number; process sees the new number at the start of a block and restarts the
 * measurement. learnStep publishes the level tagged with that number, and takeLearnResult accepts
 * it only for the latest request, once.
 */
#include "engine/gate_block.h"

#include "engine/dsp_helpers.h"

#include <algorithm>
#include <bit>
#include <cmath>

void GateBlock::prepare(double fs, int blockSize, int numChannels)
{
    sampleRate = fs;
    noiseGate.prepare({fs, static_cast<juce::uint32>(std::max(1, blockSize)),
                       static_cast<juce::uint32>(std::max(1, numChannels))});
    noiseGate.setRatio(10.0f);
    noiseGate.setAttack(1.0f);
    noiseGate.setThreshold(thresholdDb);
    noiseGate.setRelease(requestedReleaseMs);
    thresholdRamp.reset(fs, glideSeconds);

    keyRiseCoeff = onePoleTimeCoeff(0.0005, fs);
    keyFallCoeff = onePoleTimeCoeff(0.05, fs);
    gainOpenCoeff = onePoleTimeCoeff(0.001, fs);
    // releaseMs is at least 1 ms (see setReleaseMs), so the close coefficient is never built from
    // a zero time.
    gainCloseCoeff = onePoleTimeCoeff(releaseMs * 0.001, fs);
    reset();
}

void GateBlock::reset() noexcept
{
    noiseGate.reset();
    // The ramp jumps rather than glides, so a reset never sweeps from an old threshold.
    thresholdRamp.setCurrentAndTargetValue(thresholdDb);
    noiseGate.setThreshold(thresholdDb);
    appliedThresholdDb = thresholdDb;
    postEnvelope = 0.0f;
    postGain = 1.0f;
    postOpen = false;
}

void GateBlock::setThresholdDb(float dB) noexcept
{
    if (dB != thresholdDb)
    {
        thresholdDb = dB;
        thresholdRamp.setTargetValue(dB);
    }
    // Recomputed on every call, even when dB is unchanged; the post gate compares its linear key
    // envelope against this.
    postThreshold = decibelsToGainOrZero(dB);
}

void GateBlock::setReleaseMs(float ms) noexcept
{
    if (ms == requestedReleaseMs)
        return;
    requestedReleaseMs = ms;
    noiseGate.setRelease(ms);
    // The framework gate takes the value as requested; only the post gate's close time uses the 1
    // ms floor, so 0 ms closes over 1 ms there.
    releaseMs = std::max(1.0f, ms);
    gainCloseCoeff = onePoleTimeCoeff(releaseMs * 0.001, sampleRate);
}

void GateBlock::setPostMode(bool on) noexcept
{
    if (on == postMode)
        return;
    postMode = on;
    postEnvelope = 0.0f;
    postGain = 1.0f;
    // Starting open with unity gain, the first samples pass at full level; with an empty envelope
    // below half the threshold, the gain then falls over the release.
    postOpen = true;
}

void GateBlock::startLearn() noexcept
{
    auto number = learnRequest.load(std::memory_order_relaxed) + 1;
    // After the largest uint32 the increment wraps to 0, so it moves on to 1.
    if (number == 0)
        number = 1; // 0 means "never asked"
    learnRequest.store(number, std::memory_order_release);
}

bool GateBlock::takeLearnResult(float& outDb) noexcept
{
    const auto result = learnResult.load(std::memory_order_acquire);
    const auto number = static_cast<std::uint32_t>(result >> 32);
    // Drops an empty result, one already taken, and one answering an older request; the newer run
    // publishes its own result later.
    if (number == 0 || number == learnTaken || number != learnRequest.load(std::memory_order_acquire))
        return false;
    learnTaken = number;
    outDb = std::bit_cast<float>(static_cast<std::uint32_t>(result));
    return true;
}

void GateBlock::beginLearn() noexcept
{
    // At 48 kHz, 72000 samples measured in windows of 2400, which makes 30 full windows.
    learnSamplesLeft = std::max(1, static_cast<int>(std::floor(1.5 * sampleRate)));
    learnWindow = std::max(1, static_cast<int>(std::floor(0.05 * sampleRate)));
    windowSum = 0.0;
    windowCount = 0;
    largestRms = 0.0f;
}

void GateBlock::learnStep(const float* samples, int numSamples) noexcept
{
    const int count = std::min(numSamples, learnSamplesLeft);
    for (int i = 0; i < count; ++i)
    {
        windowSum += static_cast<double>(samples[i]) * samples[i];
        if (++windowCount >= learnWindow)
        {
            // The loudest window is kept, not the average over the whole measurement.
            largestRms = std::max(largestRms, static_cast<float>(std::sqrt(windowSum / windowCount)));
            windowSum = 0.0;
            windowCount = 0;
        }
    }
    learnSamplesLeft -= count;
    if (learnSamplesLeft > 0)
        return;

    // A partial last window counts too, when the length is not a whole number of windows.
    if (windowCount > 0)
        largestRms = std::max(largestRms, static_cast<float>(std::sqrt(windowSum / windowCount)));
    // Floored at -120 dB; silence gives -120 dB instead of log10(0).
    const float levelDb = largestRms > 0.0f ? std::max(-120.0f, 20.0f * std::log10(largestRms)) : -120.0f;
    learnResult.store((std::uint64_t{learnRunning} << 32) | std::bit_cast<std::uint32_t>(levelDb),
                      std::memory_order_release);
}

void GateBlock::process(juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.getNumChannels() == 0)
        return;
    auto* samples = buffer.getWritePointer(0);
    const int n = buffer.getNumSamples();

    // Any new number restarts the measurement, even mid-run; the running one is abandoned and
    // never published.
    if (const auto number = learnRequest.load(std::memory_order_acquire); number != learnRunning)
    {
        learnRunning = number;
        beginLearn();
    }
    // The measurement reads the input before it is gated.
    if (learnSamplesLeft > 0)
        learnStep(samples, n);

    for (int i = 0; i < n; ++i)
    {
        // The framework gate is updated only when the ramp's value changes, not on every sample of
        // a settled block.
        if (const float threshold = thresholdRamp.getNextValue(); threshold != appliedThresholdDb)
        {
            noiseGate.setThreshold(threshold);
            appliedThresholdDb = threshold;
        }
        samples[i] = noiseGate.processSample(0, samples[i]);
    }
}

void GateBlock::processPost(juce::AudioBuffer<float>& buffer, const float* key, int numSamples,
                            int channels) noexcept
{
    if (!postMode || key == nullptr || buffer.getNumChannels() == 0)
        return;
    const int n = std::min(numSamples, buffer.getNumSamples());
    auto* left = buffer.getWritePointer(0);
    auto* right = channels == 2 && buffer.getNumChannels() >= 2 ? buffer.getWritePointer(1) : nullptr;

    for (int i = 0; i < n; ++i)
    {
        const float k = std::abs(key[i]);
        // One-pole follower of the key's magnitude: it rises in 0.5 ms and falls in 50 ms.
        postEnvelope += (k - postEnvelope) * (k > postEnvelope ? keyRiseCoeff : keyFallCoeff);
        // Opens at the threshold, closes at half of it: 6 dB of hysteresis.
        const float threshold = postOpen ? postThreshold * 0.5f : postThreshold;
        // With postThreshold 0.01, the gate opens when the envelope rises above 0.01 and stays
        // open until it falls to 0.005.
        postOpen = postEnvelope > threshold;
        const float target = postOpen ? 1.0f : 0.0f;
        // The gain opens in 1 ms and closes over the release time.
        postGain += (target - postGain) * (target > postGain ? gainOpenCoeff : gainCloseCoeff);
        left[i] *= postGain;
        if (right != nullptr)
            right[i] *= postGain;
    }
}
