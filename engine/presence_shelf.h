#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

// An amplifier's presence: a high shelf on channel 0. Audio thread only.
struct PresenceShelf
{
    double sampleRate = 44100.0;
    float gainDb = 0.0f;
    bool needsRecalc = true;
    juce::dsp::IIR::Filter<float> filter;

    void prepare(double fs, int blockSize);
    void reset() noexcept;
    void process(juce::AudioBuffer<float>& buffer) noexcept;
};
