#pragma once

#include "engine/dsp_helpers.h"

#include <juce_audio_basics/juce_audio_basics.h>

// Wah pedal: a swept state-variable band-pass, auto (envelope) or pedal, on channel 0. Processed on the audio
// thread; the parameter sync writes the fields directly.
struct WahBlock
{
    double sampleRate = 48000.0;
    bool pedalMode = false;     // false: auto
    float sensitivity = 0.5f;   // 0..1
    float resonance = 0.6f;     // 0..1
    float pedalPosition = 0.0f; // 0..1
    float filterStateA = 0.0f;
    float filterStateB = 0.0f;
    float envelope = 0.0f;
    float envelopeAttackCoeff = 0.0f;  // 5 ms
    float envelopeReleaseCoeff = 0.0f; // 120 ms
    LinearRamp positionRamp;           // 18 ms
    LinearRamp resonanceRamp;          // 20 ms: the output scales with the damping, which must not jump
    EngageFade engageFade;
    bool off = true;

    // Thread that prepares the engine (may allocate).
    void prepare(double fs, int blockSize);
    // Audio thread, no allocation.
    void reset() noexcept;
    void process(juce::AudioBuffer<float>& buffer) noexcept;
};
