#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

// Eight peak bands with a high-pass and a low-pass, on one channel. Audio thread only.
struct ParametricEq
{
    static constexpr int numBands = 8;

    struct Band
    {
        bool on = false;
        float frequencyHz = 1000.0f;
        float gainDb = 0.0f;
        float q = 1.0f;
        juce::dsp::IIR::Filter<float> filter;
        bool needsRecalc = true;
    };

    struct Pass
    {
        bool on = false;
        float frequencyHz = 0.0f;
        juce::dsp::IIR::Filter<float> filter;
        bool needsRecalc = true;
    };

    double sampleRate = 44100.0;
    bool off = true;
    std::array<Band, numBands> bands;
    Pass highPass{false, 80.0f, {}, true};
    Pass lowPass{false, 12000.0f, {}, true};

    void prepare(double fs, int blockSize);
    void reset() noexcept;
    void process(juce::AudioBuffer<float>& buffer, int channel) noexcept;
    void setBand(int band, bool on, float frequencyHz, float gainDb, float q) noexcept;
    void setHighPass(bool on, float frequencyHz) noexcept;
    void setLowPass(bool on, float frequencyHz) noexcept;
    void updateBand(int band) noexcept;
    void updateHighPass() noexcept;
    void updateLowPass() noexcept;
};
