#pragma once

#include "engine/dsp_helpers.h"

#include <juce_audio_basics/juce_audio_basics.h>

// An amplifier's master volume, driving into a soft clip above the middle position. Audio thread only.
struct MasterStage
{
    double sampleRate = 44100.0;
    float master = 5.0f; // 0..10, 5 is unity

    // Thread that prepares the engine.
    void prepare(double fs, int blockSize);
    // Audio thread: channel 0.
    void process(juce::AudioBuffer<float>& buffer) noexcept;

private:
    // The knob glides to each new position over 20 ms, so turning it does not step the level.
    LinearRamp position{5.0f};
};
