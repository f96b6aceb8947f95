#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

// Small shared pieces of the engine's blocks.

// Every switch, level and mix of the engine moves along a linear ramp.
using LinearRamp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

// dB to linear gain, exactly 0 at -100 dB or below.
[[nodiscard]] inline float decibelsToGainOrZero(float dB) noexcept
{
    return dB > -100.0f ? std::pow(10.0f, dB / 20.0f) : 0.0f;
}

// One-pole coefficient for a time constant of `seconds`.
[[nodiscard]] inline float onePoleTimeCoeff(double seconds, double sampleRate) noexcept
{
    return static_cast<float>(1.0 - std::exp(-1.0 / (seconds * sampleRate)));
}

// One-pole coefficient for a cut-off frequency.
[[nodiscard]] inline float onePoleFrequencyCoeff(double hz, double sampleRate) noexcept
{
    return static_cast<float>(1.0 - std::exp(-2.0 * juce::MathConstants<double>::pi * hz / sampleRate));
}

// True when a switched-off block has faded out and may be skipped.
[[nodiscard]] inline bool rampFadedOut(const LinearRamp& ramp) noexcept
{
    return !ramp.isSmoothing() && ramp.getCurrentValue() <= 0.0001f;
}
