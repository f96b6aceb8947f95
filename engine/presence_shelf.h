#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/iir_helpers.h"

// An amplifier's presence: a high shelf on channel 0. Audio thread only.
struct PresenceShelf
{
    double sampleRate = 44100.0;
    float gainDb = 0.0f;
    bool needsRecalc = true;
    juce::dsp::IIR::Filter<float> filter;

    // Thread that prepares the engine: builds the coefficients, then clears the filter.
    void prepare(double fs, int blockSize);
    // Audio thread.
    void reset() noexcept;
    // Audio thread: skipped when neutral, still and nothing is marked; a new gain glides in over
    // 20 ms once the shelf has played.
    void process(juce::AudioBuffer<float>& buffer) noexcept;

private:
    double builtSampleRate = 0.0; // 0: nothing built yet
    float builtGainDb = 0.0f;
    bool played = false; // a sample went through since the filter was cleared
    IirHelpers::CoefficientGlide glide;

    void updateFilter() noexcept;
};
