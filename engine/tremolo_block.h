#pragma once

#include "engine/dsp_helpers.h"

#include <juce_audio_basics/juce_audio_basics.h>

// Tremolo pedal: sine amplitude modulation on channel 0. Audio thread only; the parameter sync writes the
// fields directly.
struct TremoloBlock
{
    double sampleRate = 48000.0;
    float rate = 5.0f;  // Hz
    float depth = 0.6f; // 0..1
    float lfoPhase = 0.0f;
    LinearRamp engageRamp;
    bool off = true;

    void prepare(double fs, int blockSize);
    void reset() noexcept;
    void process(juce::AudioBuffer<float>& buffer) noexcept;
};
