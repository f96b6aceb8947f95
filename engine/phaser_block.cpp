#include "engine/phaser_block.h"

#include <algorithm>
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
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        lfoPhase += increment;
        lfoPhase -= std::floor(lfoPhase);
        // The notches sweep from 200 Hz up to 200 x 10^depth Hz.
        const float sweep = (0.5f * std::sin(2.0f * pi * lfoPhase) + 0.5f) * depth;
        const float hz = std::clamp(200.0f * std::pow(10.0f, sweep), 30.0f, maxHz);
        const float g = std::tan(pi * hz / fs);
        const float a = (g - 1.0f) / (g + 1.0f);

        const float x = samples[i];
        float h = x + feedback * lastOutput;
        for (auto& state : allpassStates)
        {
            const float y = a * h + state;
            state = h - a * y;
            h = y;
        }
        lastOutput = h;
        const float wet = (h + x) * 0.5f;
        samples[i] = engageFade.mix(x, wet);
    }
}
