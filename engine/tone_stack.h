#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/iir_helpers.h"

#include <array>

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
    // Audio thread: sends the four filters to new values when a value changed since they were last
    // built; once the stack has played, they glide there over 20 ms.
    void updateFilters() noexcept;
    // Audio thread: bass, mid, treble and high cut on channel 0; skipped when neutral and still.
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
    bool played = false;  // a sample went through since the filters were cleared
    std::array<IirHelpers::CoefficientGlide, 4> glides;
    static constexpr int resumeFadeSamples = 64;

    [[nodiscard]] bool isNeutral() const noexcept;
    [[nodiscard]] bool gliding() const noexcept;
    [[nodiscard]] std::array<juce::dsp::IIR::Filter<float>*, 4> filters() noexcept;
};
