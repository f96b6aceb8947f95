#pragma once

#include "engine/dsp_helpers.h"

#include <juce_audio_basics/juce_audio_basics.h>

// Tremolo pedal: sine amplitude modulation on channel 0. Processed on the audio thread; the parameter sync
// writes the fields directly.
struct TremoloBlock
{
    double sampleRate = 48000.0;
    float rate = 5.0f;  // Hz
    float depth = 0.6f; // 0..1
    float lfoPhase = 0.0f;
    EngageFade engageFade;
    bool off = true;

    // Thread that prepares the engine (may allocate).
    void prepare(double fs, int blockSize);
    // Audio thread, no allocation.
    void reset() noexcept;
    void process(juce::AudioBuffer<float>& buffer) noexcept;
};
