#pragma once

#include "engine/dsp_helpers.h"

#include <juce_audio_basics/juce_audio_basics.h>

// Boost pedal: a first-order treble booster on channel 0. Audio thread only; the parameter sync writes the
// fields directly.
struct BoostBlock
{
    double sampleRate = 48000.0;
    float boostDb = 6.0f;
    float rangeHz = 1200.0f;
    float lowPassState = 0.0f;
    LinearRamp boostGainRamp;   // 30 ms, target 10^(dB/20) - 1
    LinearRamp coefficientRamp; // 30 ms, target 1 - exp(-2 pi range / fs)
    LinearRamp engageRamp;
    bool off = true;

    void prepare(double fs, int blockSize);
    void reset() noexcept;
    void process(juce::AudioBuffer<float>& buffer) noexcept;
};
