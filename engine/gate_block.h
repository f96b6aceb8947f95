#pragma once

#include "engine/dsp_helpers.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>

// Noise gate before the amplifiers, the optional hysteresis post gate keyed by the clean signal,
// and the noise-floor learn. Audio thread, except startLearn and takeLearnResult (message thread).
struct GateBlock
{
    juce::dsp::NoiseGate<float> noiseGate;
    double sampleRate = 48000.0;
    int learnSamplesLeft = 0;
    int learnWindow = 2400;
    double windowSum = 0.0;
    int windowCount = 0;
    float largestRms = 0.0f;
    bool postMode = false;
    bool postOpen = false;
    float postThreshold = 0.0001f; // linear
    float releaseMs = 100.0f;
    float postEnvelope = 0.0f;
    float postGain = 1.0f;
    float keyRiseCoeff = 0.0f;          // 0.5 ms
    float keyFallCoeff = 0.0f;          // 50 ms
    float gainOpenCoeff = 0.0f;         // 1 ms
    float gainCloseCoeff = 0.0f;        // release
    juce::AudioBuffer<float> keyBuffer; // one channel, sized by the engine

    // Thread that prepares the engine: allocates the noise gate's state, computes the coefficients
    // and clears the state.
    void prepare(double fs, int blockSize, int numChannels);
    // Audio thread.
    void reset() noexcept;
    // Audio thread (parameter sync).
    void setThresholdDb(float dB) noexcept;
    void setReleaseMs(float ms) noexcept;
    void setPostMode(bool on) noexcept;
    // Audio thread: learn step, then the noise gate, on channel 0 only (the engine has cleared the
    // other channels at this point).
    void process(juce::AudioBuffer<float>& buffer) noexcept;
    // Audio thread: the hysteresis gate keyed by `key`; channel 1 too when `channels` is 2.
    void processPost(juce::AudioBuffer<float>& buffer, const float* key, int numSamples,
                     int channels) noexcept;
    // Message thread, never blocks: asks for a 1.5 s noise-floor measurement; the audio thread starts
    // it with its next block.
    void startLearn() noexcept;
    // Message thread, never blocks: takes a finished measurement; false while none waits.
    [[nodiscard]] bool takeLearnResult(float& outDb) noexcept;
    // Any thread, never blocks: a measurement was asked for and its result is not ready yet. Kept
    // here rather than by whoever asked, so that any editor opened later sees the same state.
    [[nodiscard]] bool isLearning() const noexcept
    {
        const auto number = learnRequest.load(std::memory_order_acquire);
        return number != 0 &&
               number != static_cast<std::uint32_t>(learnResult.load(std::memory_order_acquire) >> 32);
    }
    // The noise gate's threshold as last set, dB (the gate glides there).
    [[nodiscard]] float getThresholdDb() const noexcept { return thresholdDb; }

private:
    // A learn request is one number the audio thread takes whole: a restart replaces the running
    // measurement. The result carries the number it answers (high half) and the level's bits, so a
    // result of an earlier request is never reported for a newer one.
    std::atomic<std::uint32_t> learnRequest{0};
    std::atomic<std::uint64_t> learnResult{0};
    std::uint32_t learnTaken = 0;   // message thread
    std::uint32_t learnRunning = 0; // audio thread
    float thresholdDb = -80.0f;     // the noise gate's threshold as last set
    // The framework's gate turns its smoothed level into gain against the threshold at once, so
    // a threshold stepped at a block edge steps the gain; it moves over 20 ms instead, in dB.
    LinearRamp thresholdRamp{-80.0f};
    float appliedThresholdDb = -80.0f; // what the framework's gate holds
    float requestedReleaseMs = 100.0f; // the noise gate's release as last set

    void beginLearn() noexcept;
    void learnStep(const float* samples, int numSamples) noexcept;
};
