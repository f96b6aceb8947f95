#pragma once

#include "engine/dsp_helpers.h"

#include <juce_audio_basics/juce_audio_basics.h>

// Boost pedal: a first-order treble booster on channel 0. Processed on the audio thread; the parameter sync
// writes the fields directly.
struct BoostBlock
{
    double sampleRate = 48000.0;
    float boostDb = 6.0f;
    float rangeHz = 1200.0f;
    float lowPassState = 0.0f;
    LinearRamp boostGainRamp;   // 30 ms, target 10^(dB/20) - 1
    LinearRamp coefficientRamp; // 30 ms, target 1 - exp(-2 pi range / fs)
    EngageFade engageFade;
    bool off = true;

    // Thread that prepares the engine (may allocate).
    void prepare(double fs, int blockSize);
    // Audio thread, no allocation.
    void reset() noexcept;
    void process(juce::AudioBuffer<float>& buffer) noexcept;
};
