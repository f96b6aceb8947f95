#pragma once

#include "engine/dsp_helpers.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Pitch shifter pedal: a two-tap delay-line shifter on channel 0. Each tap's delay sweeps through a
// 24 ms window and restarts where its waveform best matches the other tap, so the cross-fades do not
// cancel. Processed on the audio thread; the parameter sync writes the fields directly.
struct PitchShifterBlock
{
    static constexpr int ringSize = 8192;
    static constexpr int spliceLength = 256; // samples compared when a tap restarts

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
    EngageFade engageFade;
    bool off = true;

    // Thread that prepares the engine (may allocate).
    void prepare(double fs, int blockSize);
    // Audio thread.
    void reset() noexcept;
    void process(juce::AudioBuffer<float>& buffer) noexcept;
    // Audio thread: the offset (samples, even, 0 up to 0.65 x window) that best continues the 256
    // samples read at `referenceDelay` when a tap restarts at `baseDelay`.
    [[nodiscard]] int findSpliceOffset(float baseDelay, float referenceDelay) const noexcept;

private:
    [[nodiscard]] float readTap(float delay) const noexcept;

    // Scratch for the splice search: the ring's history in time order, so the correlations run over
    // contiguous memory.
    mutable std::vector<float> history;
};
