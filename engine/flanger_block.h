#pragma once

#include "engine/dsp_helpers.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Flanger pedal: a short modulated comb with feedback, on channel 0. Processed on the audio thread; the
// parameter sync writes the fields directly.
struct FlangerBlock
{
    static constexpr int ringSize = 2048;

    std::vector<float> ring; // ringSize floats, allocated in prepare
    int writeIndex = 0;
    double sampleRate = 48000.0;
    float rate = 0.25f;    // Hz
    float depth = 0.7f;    // 0..1
    float feedback = 0.5f; // 0..0.9
    float lfoPhase = 0.0f;
    LinearRamp depthRamp;    // 20 ms: a new depth moves the delay, which must not jump
    LinearRamp feedbackRamp; // 20 ms
    EngageFade engageFade;
    bool off = true;

    // Thread that prepares the engine (may allocate).
    void prepare(double fs, int blockSize);
    // Audio thread, no allocation.
    void reset() noexcept;
    // Switched off and faded out, it still writes the dry signal into its line.
    void process(juce::AudioBuffer<float>& buffer) noexcept;
};
