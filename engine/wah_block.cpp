#include "engine/wah_block.h"

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cmath>

void WahBlock::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    envelopeAttackCoeff = onePoleTimeCoeff(0.005, fs);
    envelopeReleaseCoeff = onePoleTimeCoeff(0.12, fs);
    positionRamp.reset(fs, 0.018);
    resonanceRamp.reset(fs, glideSeconds);
    engageFade.prepare(fs, off);
    reset();
}

void WahBlock::reset() noexcept
{
    envelope = 0.0f;
    filterStateA = 0.0f;
    filterStateB = 0.0f;
    positionRamp.setCurrentAndTargetValue(pedalMode ? pedalPosition : 0.0f);
    resonanceRamp.setCurrentAndTargetValue(resonance);
}

void WahBlock::process(juce::AudioBuffer<float>& buffer) noexcept
{
    engageFade.setOff(off);
    if (off && engageFade.fadedOut())
        return;

    constexpr float pi = juce::MathConstants<float>::pi;
    constexpr float sweepRatio = 44.0f / 7.0f; // 350 Hz to 2200 Hz
    const float fs = static_cast<float>(sampleRate);
    const float maxHz = 0.45f * fs;
    const auto dampingOf = [](float r) noexcept { return 1.0f / (r * 5.3f + 0.7f); }; // Q from 0.7 to 6.0
    resonanceRamp.setTargetValue(resonance);
    float damping = dampingOf(resonanceRamp.getCurrentValue());
    const float envelopeScale = sensitivity * 3.7f + 0.3f;
    float* samples = buffer.getWritePointer(0);
    const int n = buffer.getNumSamples();
    // The sweep's coefficients first, a stretch at a time: they depend on the input alone, so they run
    // a register of samples at a time instead of waiting on the filter.
    constexpr int stretch = 64;
    std::array<float, stretch> coefficients;
    std::array<float, stretch> scratch;
    for (int start = 0; start < n; start += stretch)
    {
        const int length = std::min(stretch, n - start);
        for (int j = 0; j < length; ++j)
        {
            float position = pedalPosition;
            if (!pedalMode)
            {
                const float level = std::abs(samples[start + j]);
                envelope = followPeak(envelope, level, envelopeAttackCoeff, envelopeReleaseCoeff);
                position = std::clamp(envelopeScale * envelope, 0.0f, 1.0f);
            }
            // Every new target restarts the glide, which keeps the sweep free of zipper noise.
            positionRamp.setTargetValue(position);
            coefficients[static_cast<size_t>(j)] = positionRamp.getNextValue();
        }
        // g = tan(pi hz / fs) through Eigen's vector exp, sin and cos, a whole register at a time.
        auto tangents = Eigen::Map<Eigen::ArrayXf>(coefficients.data(), length);
        auto cosines = Eigen::Map<Eigen::ArrayXf>(scratch.data(), length);
        tangents = (pi / fs) * (350.0f * (tangents * std::log(sweepRatio)).exp()).max(30.0f).min(maxHz);
        cosines = tangents.cos();
        tangents = tangents.sin() / cosines;
        // Local copies, which the compiler can keep in registers: the samples might alias the members.
        float stateA = filterStateA;
        float stateB = filterStateB;
        for (int j = 0; j < length; ++j)
        {
            const float g = coefficients[static_cast<size_t>(j)];
            const int i = start + j;
            if (resonanceRamp.isSmoothing())
                damping = dampingOf(resonanceRamp.getNextValue());
            const float x = samples[i];

            // Trapezoidal state-variable filter.
            const float h = 1.0f / (1.0f + g * (g + damping));
            const float bandPass = h * (g * (x - stateB) + stateA);
            const float lowPass = stateB + g * bandPass;
            stateA = 2.0f * bandPass - stateA;
            stateB = 2.0f * lowPass - stateB;

            // Unity-peak band-pass with a little dry signal, as a real wah leaks.
            const float wet = bandPass * damping * 1.02f + 0.15f * x;
            samples[i] = engageFade.mix(x, wet);
        }
        filterStateA = stateA;
        filterStateB = stateB;
    }
}
