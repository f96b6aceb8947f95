#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

// An amplifier's bass, mid, treble and high cut, on channel 0. Audio thread only.
struct ToneStack
{
    double sampleRate = 44100.0;
    float bassDb = 0.0f;
    float midDb = 0.0f;
    float trebleDb = 0.0f;
    float highCutHz = 20000.0f;
    bool needsRecalc = true; // set by the parameter sync whenever it writes a value
    juce::dsp::IIR::Filter<float> lowShelf, peak, highShelf, lowPass;

    void prepare(double fs, int blockSize);
    void reset() noexcept;
    void updateFilters() noexcept;
    void process(juce::AudioBuffer<float>& buffer) noexcept;
};
