#pragma once

#include "engine/iir_helpers.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

// Eight peak bands with a high-pass and a low-pass, on one channel. Audio thread only.
struct ParametricEq
{
    static constexpr int numBands = 8;
    static constexpr std::array<float, numBands> defaultFrequenciesHz{80.0f,   250.0f, 800.0f,  2500.0f,
                                                                      6000.0f, 120.0f, 1500.0f, 4000.0f};

    struct Band
    {
        bool on = false;
        float frequencyHz = 1000.0f;
        float gainDb = 0.0f;
        float q = 1.0f;
        juce::dsp::IIR::Filter<double> filter; // coefficients only
        bool needsRecalc = true;
        IirHelpers::PreciseBiquadState state{};
        IirHelpers::PreciseCoefficientGlide glide; // switched off, it glides to a flat response
    };

    struct Pass
    {
        bool on = false;
        float frequencyHz = 0.0f;
        juce::dsp::IIR::Filter<double> filter; // coefficients only
        bool needsRecalc = true;
        IirHelpers::PreciseBiquadState state{};
        IirHelpers::PreciseCoefficientGlide glide; // switched off, it glides to a flat response
    };

    double sampleRate = 44100.0;
    bool off = true;
    EngageFade engageFade; // the switch cross-fades; fully off, the filters rest cleared
    // Samples a band or pass takes to glide to new values, or in and out when switched, once the
    // equaliser has played: 20 ms from prepare; 0 steps it at the next block.
    int glideLength = 0;
    std::array<Band, numBands> bands;
    Pass highPass{false, 80.0f, {}, true, {}, {}};
    Pass lowPass{false, 12000.0f, {}, true, {}, {}};

    static_assert(numBands + 2 <= IirHelpers::maxCascadeStages);

    ParametricEq();

    // Thread that prepares the engine: coefficients built for every band and both passes, then
    // the filters cleared.
    void prepare(double fs, int blockSize);
    // Audio thread: clears the filter states only.
    void reset() noexcept;
    // Audio thread: takes the filter state, glides and fade of the instance on the other channel, for a
    // channel that starts playing where that one is (the signal turning stereo).
    void copyStateFrom(const ParametricEq& other) noexcept;
    // Audio thread: high-pass, bands 0 to 7 and low-pass (each when on or gliding out) on `channel`,
    // cross-faded with the dry signal while switching; nothing once faded out or when the channel
    // does not exist.
    void process(juce::AudioBuffer<float>& buffer, int channel) noexcept;
    // Audio thread: store the values and mark the filter, only when something changed.
    void setBand(int band, bool on, float frequencyHz, float gainDb, float q) noexcept;
    void setHighPass(bool on, float frequencyHz) noexcept;
    void setLowPass(bool on, float frequencyHz) noexcept;
    // Audio thread: coefficients from the stored values (flat when switched off).
    void updateBand(int band) noexcept;
    void updateHighPass() noexcept;
    void updateLowPass() noexcept;

private:
    bool played = false; // a sample went through since the states were cleared

    [[nodiscard]] float clampFrequency(float hz) const noexcept;
    [[nodiscard]] int glideFor() const noexcept { return played ? glideLength : 0; }
    static void setPass(Pass& pass, bool on, float frequencyHz) noexcept;
};
