#pragma once

#include "engine/dsp_helpers.h"

#include <juce_audio_basics/juce_audio_basics.h>

// Compressor pedal: a fixed-slope sustainer with make-up gain and a safety limiter, on channel 0.
// Audio thread only; the parameter sync writes the fields directly.
struct CompressorBlock
{
    double sampleRate = 48000.0;
    float sustain = 50.0f; // 0..100
    float attackMs = 20.0f;
    float thresholdDb = -32.0f; // -12 - 0.4 x sustain
    float makeupDb = 19.2f;     // (12 + 0.4 x sustain) x 0.8 x 0.75
    float level = 1.0f;         // linear output level
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;   // 150 ms
    float smoothingCoeff = 0.0f; // 2.5 ms
    float limiterCoeff = 0.0f;   // 40 ms
    float envelope = 0.0f;
    float gainDb = 19.2f;
    float limiterGain = 1.0f;
    // Envelopes below quietEnvelope are clearly under thresholdQuietFor, where the gain is the makeup
    // alone: their level in dB need not be computed. The gain last applied keeps its dB value, as
    // the smoothed gain settles on one value and then needs no new conversion.
    float thresholdQuietFor = 1.0f; // no threshold above 0 dB: computed at the first block
    float quietEnvelope = 0.0f;
    float appliedGainDb = 0.0f;
    float appliedGain = 1.0f;
    EngageFade engageFade;
    bool off = true;

    // Thread that prepares the engine: coefficients, engage ramp (jumps to the switch), state cleared.
    void prepare(double fs, int blockSize);
    // Audio thread.
    void reset() noexcept;
    // Audio thread: recomputes the four coefficients from attackMs and the sample rate.
    void updateTimeConstants() noexcept;
    // Audio thread: channel 0; skipped once switched off and faded out.
    void process(juce::AudioBuffer<float>& buffer) noexcept;
};
