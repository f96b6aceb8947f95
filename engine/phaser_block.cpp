#include "engine/phaser_block.h"

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cmath>

void PhaserBlock::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    feedbackRamp.reset(fs, glideSeconds);
    engageFade.prepare(fs, off);
    reset();
}

void PhaserBlock::reset() noexcept
{
    allpassStates.fill(0.0f);
    lastOutput = 0.0f;
    lfoPhase = 0.0f;
    feedbackRamp.setCurrentAndTargetValue(feedback);
}

void PhaserBlock::process(juce::AudioBuffer<float>& buffer) noexcept
{
    engageFade.setOff(off);
    if (off && engageFade.fadedOut())
        return;

    constexpr float pi = juce::MathConstants<float>::pi;
    const float fs = static_cast<float>(sampleRate);
    const float increment = static_cast<float>(rate / sampleRate);
    const float maxHz = 0.45f * fs;
    feedbackRamp.setTargetValue(feedback);
    float* samples = buffer.getWritePointer(0);
    const int n = buffer.getNumSamples();
    // The sweep's coefficients first, a stretch at a time: they depend on the LFO alone, so they run
    // a register of samples at a time instead of waiting on the all-pass chain.
    constexpr int stretch = 64;
    std::array<float, stretch> coefficients;
    std::array<float, stretch> scratch;
    for (int start = 0; start < n; start += stretch)
    {
        const int length = std::min(stretch, n - start);
        for (int j = 0; j < length; ++j)
        {
            lfoPhase += increment;
            lfoPhase -= std::floor(lfoPhase);
            coefficients[static_cast<size_t>(j)] = lfoPhase;
        }
        // Eigen's vector sin, cos and exp, a whole register at a time. The notches sweep from 200 Hz
        // up to 200 x 10^depth Hz; with g = tan w, (g - 1) / (g + 1) is (sin w - cos w) / (sin w + cos w).
        auto allpass = Eigen::Map<Eigen::ArrayXf>(coefficients.data(), length);
        auto cosines = Eigen::Map<Eigen::ArrayXf>(scratch.data(), length);
        const auto sweep = ((2.0f * pi * allpass).sin() * 0.5f + 0.5f) * depth;
        allpass = (pi / fs) * (200.0f * (sweep * std::log(10.0f)).exp()).max(30.0f).min(maxHz);
        cosines = allpass.cos();
        allpass = allpass.sin();
        allpass = (allpass - cosines) / (allpass + cosines);
        // Local copies, which the compiler can keep in registers: the samples might alias the members.
        auto states = allpassStates;
        float last = lastOutput;
        for (int j = 0; j < length; ++j)
        {
            const float a = coefficients[static_cast<size_t>(j)];
            const int i = start + j;
            const float x = samples[i];
            float h = x + feedbackRamp.getNextValue() * last;
            for (auto& state : states)
            {
                const float y = a * h + state;
                state = h - a * y;
                h = y;
            }
            last = h;
            const float wet = (h + x) * 0.5f;
            samples[i] = engageFade.mix(x, wet);
        }
        allpassStates = states;
        lastOutput = last;
    }
}
