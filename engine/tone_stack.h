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

    // Thread that prepares the engine: builds the coefficients, then clears the filters.
    void prepare(double fs, int blockSize);
    // Audio thread.
    void reset() noexcept;
    // Audio thread: rebuilds the four filters when a value changed since they were last built.
    void updateFilters() noexcept;
    // Audio thread: bass, mid, treble and high cut on channel 0; skipped when neutral.
    void process(juce::AudioBuffer<float>& buffer) noexcept;

private:
    struct Inputs
    {
        double sampleRate = 0.0;
        float bassDb = 0.0f, midDb = 0.0f, trebleDb = 0.0f, highCutHz = 0.0f;
        bool operator==(const Inputs&) const = default;
    };
    Inputs builtFrom;     // sample rate 0: nothing built yet
    bool skipped = false; // the last block passed by neutral
    static constexpr int resumeFadeSamples = 64;

    [[nodiscard]] bool isNeutral() const noexcept;
};
