#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

// Ten-band graphic equaliser on one channel. Audio thread only.
struct GraphicEq
{
    static constexpr int numBands = 10;
    static constexpr std::array<float, numBands> centresHz{31.0f,   62.0f,   125.0f,  250.0f,  500.0f,
                                                           1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f};

    double sampleRate = 44100.0;
    bool off = true;
    std::array<juce::dsp::IIR::Filter<float>, numBands> filters;
    std::array<float, numBands> bandGainsDb{};
    std::array<bool, numBands> needsRecalc{};

    void prepare(double fs, int blockSize);
    void reset() noexcept;
    void process(juce::AudioBuffer<float>& buffer, int channel) noexcept;
    void setBandGain(int band, float dB) noexcept;
    void updateBand(int band) noexcept;
};
