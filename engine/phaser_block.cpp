#include "engine/phaser_block.h"

#include <algorithm>
#include <array>
#include <cmath>

void PhaserBlock::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    engageFade.prepare(fs, off);
    reset();
}

void PhaserBlock::reset() noexcept
{
    allpassStates.fill(0.0f);
    lastOutput = 0.0f;
    lfoPhase = 0.0f;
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
    float* samples = buffer.getWritePointer(0);
    const int n = buffer.getNumSamples();
    // The sweep's coefficients first, a stretch at a time: they depend on the LFO alone, so their
    // library calls overlap instead of waiting on the all-pass chain.
    constexpr int stretch = 64;
    std::array<float, stretch> coefficients;
    for (int start = 0; start < n; start += stretch)
    {
        const int length = std::min(stretch, n - start);
        for (int j = 0; j < length; ++j)
        {
            lfoPhase += increment;
            lfoPhase -= std::floor(lfoPhase);
            // The notches sweep from 200 Hz up to 200 x 10^depth Hz.
            const float sweep = (0.5f * std::sin(2.0f * pi * lfoPhase) + 0.5f) * depth;
            const float hz = std::clamp(200.0f * std::pow(10.0f, sweep), 30.0f, maxHz);
            const float g = std::tan(pi * hz / fs);
            coefficients[static_cast<size_t>(j)] = (g - 1.0f) / (g + 1.0f);
        }
        // Local copies, which the compiler can keep in registers: the samples might alias the members.
        auto states = allpassStates;
        float last = lastOutput;
        for (int j = 0; j < length; ++j)
        {
            const float a = coefficients[static_cast<size_t>(j)];
            const int i = start + j;
            const float x = samples[i];
            float h = x + feedback * last;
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
