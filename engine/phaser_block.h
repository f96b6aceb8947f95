#pragma once

#include "engine/dsp_helpers.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

// Phaser pedal: four swept all-passes with feedback, on channel 0. Processed on the audio thread; the
// parameter sync writes the fields directly.
struct PhaserBlock
{
    double sampleRate = 48000.0;
    float rate = 0.5f;     // Hz
    float depth = 0.7f;    // 0..1
    float feedback = 0.3f; // 0..0.9
    float lfoPhase = 0.0f;
    float lastOutput = 0.0f;
    std::array<float, 4> allpassStates{};
    LinearRamp feedbackRamp; // 20 ms
    EngageFade engageFade;
    bool off = true;

    // Thread that prepares the engine (may allocate).
    void prepare(double fs, int blockSize);
    // Audio thread, no allocation.
    void reset() noexcept;
    void process(juce::AudioBuffer<float>& buffer) noexcept;
};
