#pragma once

#include "engine/iir_helpers.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

// Ten-band graphic equaliser on one channel. Audio thread only.
struct GraphicEq
{
    static constexpr int numBands = 10;
    static constexpr std::array<float, numBands> centresHz{31.0f,   62.0f,   125.0f,  250.0f,  500.0f,
                                                           1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f};
    static constexpr float bandQ = 1.4f;

    double sampleRate = 44100.0;
    bool off = true;
    EngageFade engageFade; // the switch cross-fades; fully off, the filters rest cleared
    std::array<juce::dsp::IIR::Filter<double>, numBands> filters; // coefficients; states below
    std::array<IirHelpers::PreciseBiquadState, numBands> states{};

    static_assert(numBands <= IirHelpers::maxCascadeStages);

    GraphicEq();
    std::array<float, numBands> bandGainsDb{};
    std::array<bool, numBands> needsRecalc{};
    // Samples a band takes to glide to a new gain once the equaliser has played: 20 ms from
    // prepare; 0 steps it at the next block.
    int glideLength = 0;

    // Thread that prepares the engine: every band flat, coefficients built, filters cleared.
    void prepare(double fs, int blockSize);
    // Audio thread: clears the filter states only.
    void reset() noexcept;
    // Audio thread: takes the filter state, glides and fade of the instance on the other channel, for a
    // channel that starts playing where that one is (the signal turning stereo).
    void copyStateFrom(const GraphicEq& other) noexcept;
    // Audio thread: the ten bands on `channel`, cross-faded with the dry signal while switching;
    // nothing once faded out or when the channel does not exist.
    void process(juce::AudioBuffer<float>& buffer, int channel) noexcept;
    // Audio thread: bands outside 0..9 are ignored.
    void setBandGain(int band, float dB) noexcept;
    // Audio thread: sends one band to new coefficients when its gain or the sample rate changed.
    void updateBand(int band) noexcept;

private:
    struct BuiltBand
    {
        double sampleRate = 0.0; // 0: nothing built yet
        float gainDb = 0.0f;
    };
    std::array<BuiltBand, numBands> builtFrom{};
    std::array<IirHelpers::PreciseCoefficientGlide, numBands> glides;
    bool played = false; // a sample went through since the states were cleared
};
