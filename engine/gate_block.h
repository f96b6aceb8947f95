#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>

// Noise gate before the amplifiers, the optional hysteresis post gate keyed by the clean signal,
// and the noise-floor learn. Audio thread, except the learn result (taken on the message thread).
struct GateBlock
{
    juce::dsp::NoiseGate<float> noiseGate;
    double sampleRate = 48000.0;
    int learnSamplesLeft = 0;
    float learnedLevelDb = -120.0f;
    std::atomic<bool> learnDone{false};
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

    void prepare(double fs, int blockSize, int numChannels);
    void reset() noexcept;
    void setThresholdDb(float dB) noexcept;
    void setReleaseMs(float ms) noexcept;
    void setPostMode(bool on) noexcept;
    void process(juce::AudioBuffer<float>& buffer) noexcept;
    void processPost(juce::AudioBuffer<float>& buffer, const float* key, int numSamples,
                     int channels) noexcept;
    // Message thread: starts a 1.5 s noise-floor measurement (the audio thread runs it).
    void startLearn() noexcept;
    // Message thread: takes a finished measurement; false while none waits.
    [[nodiscard]] bool takeLearnResult(float& outDb) noexcept;
};
