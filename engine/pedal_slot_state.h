#pragma once

#include "engine/dsp_helpers.h"

#include <juce_audio_basics/juce_audio_basics.h>

// Playback state the engine keeps for each gain sweep: the smoothed position, the band-split
// low-pass states of the two captures being mixed and a scratch buffer for the second capture.
struct SweepPlaybackState
{
    LinearRamp positionRamp; // 50 ms
    float lowPassA = 0.0f;
    float lowPassB = 0.0f;
    juce::AudioBuffer<float> scratch; // one channel

    // Thread that prepares the engine: sizes the scratch buffer and jumps the position.
    void prepare(double fs, int blockSize, float position);
};

// State of a capture pedal slot (pedal capture or built-in drive) in the pedal chain.
struct PedalSlotState
{
    bool off = true;
    EngageFade engageFade;
    LinearRamp levelRamp{1.0f};         // 20 ms, linear gain
    juce::AudioBuffer<float> dryBuffer; // one channel
    // Built-in drive slot only: tone above 723 Hz.
    LinearRamp toneRamp{1.0f}; // 20 ms
    float toneLowPass = 0.0f;
    float toneCoeff = 0.0f;

    // Thread that prepares the engine.
    void prepare(double fs, int blockSize);
};
