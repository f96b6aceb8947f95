#pragma once

#include "engine/dsp_helpers.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Pitch shifter pedal: a two-tap delay-line shifter on channel 0. Audio thread only; the parameter sync
// writes the fields directly.
struct PitchShifterBlock
{
    static constexpr int ringSize = 8192;

    std::vector<float> ring; // ringSize floats, allocated in prepare
    int writeIndex = 0;
    float tapPhase = 0.0f; // 0..window
    int spliceOffsetA = 0; // samples
    int spliceOffsetB = 0;
    float windowSamples = 0.0f; // 0.024 x fs
    double sampleRate = 48000.0;
    float semitones = 0.0f;
    float mix = 1.0f;
    LinearRamp mixRamp;   // 20 ms
    LinearRamp ratioRamp; // 50 ms, target 2^(semitones/12)
    LinearRamp engageRamp;
    bool off = true;

    void prepare(double fs, int blockSize);
    void reset() noexcept;
    void process(juce::AudioBuffer<float>& buffer) noexcept;
    // Offset (samples) that best continues the reference read at delay b when a tap restarts at delay a.
    [[nodiscard]] int findSpliceOffset(float baseDelay, float referenceDelay) const noexcept;
};
