#pragma once

#include "engine/dsp_helpers.h"
#include "engine/iir_helpers.h"
#include "engine/linear_delay_line.h"
#include "engine/plate_reverb.h"
#include "engine/spring_reverb.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

// The last effect: a wet-only reverb (Room, Spring or Plate) with pre-delay and wet filters, added to
// the dry signal. Its switch gates only the input, so tails ring out.
struct ReverbBlock
{
    juce::Reverb room;
    SpringReverb spring;
    PlateReverb plate;
    int requestedAlgorithm = 0; // 0 Room, 1 Spring, 2 Plate
    int activeAlgorithm = 0;
    float fadeGain = 1.0f;
    float fadeFallCoeff = 0.0f; // 6 ms
    float fadeRiseCoeff = 0.0f; // 30 ms
    float sizeTarget = 0.5f;
    float dampingTarget = 0.5f;
    float size = 0.5f;
    float damping = 0.5f;
    juce::AudioBuffer<float> wetBuffer;    // two channels
    juce::AudioBuffer<float> engageBuffer; // one channel
    LinearDelayLine preDelayLine;
    double smoothedPreDelay = 0.0; // samples; double, so the glide lands on the target
    float preDelayGlideCoeff = 0.0f;
    // The cut filters hold the coefficients; their states, in this order, are run inline (see processChunk).
    juce::dsp::IIR::Filter<float> loCutLeft, hiCutLeft, loCutRight, hiCutRight;
    std::array<IirHelpers::BiquadState, 4> cutStates{};
    bool filtersDirty = true;
    double sampleRate = 44100.0;
    float mix = 0.15f;
    LinearRamp mixRamp;
    float preDelayMs = 0.0f;
    float loCutHz = 20.0f;
    float hiCutHz = 20000.0f;
    bool off = true;
    EngageFade engageFade;
    bool stereoOutput = false; // the last block wrote channel 1

    // Thread that prepares the engine (may allocate).
    void prepare(double fs, int blockSize);
    // Audio thread.
    void reset() noexcept;
    // Audio thread, no allocation: adds the wet signal to channel 0 and, with two or more channels,
    // writes channel 1 (from its own dry signal when `stereoInput`, else from channel 0's).
    void process(juce::AudioBuffer<float>& buffer, bool stereoInput) noexcept;
    // Audio thread: the smoothed size and damping into the three algorithms.
    void applyParameters() noexcept;
    // Audio thread: lo-cut and hi-cut coefficients, in place.
    void updateFilters() noexcept;

    // Any thread: about how long a sound takes to fall 60 dB in an algorithm (0 Room, 1 Spring,
    // 2 Plate) at a size (0..1), from its longest loop and that loop's gain; damping only shortens it.
    [[nodiscard]] static double ringSeconds(int algorithm, float roomSize) noexcept;

private:
    void processChunk(float* left, float* right, int numSamples, bool stereoInput) noexcept;
    void resetActiveAlgorithm() noexcept;

    int preparedBlockSize = 0; // work buffers hold this many samples
};
