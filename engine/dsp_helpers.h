#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>

// Small shared pieces of the engine's blocks.

// Every switch, level and mix of the engine moves along a linear ramp, over glideSeconds.
using LinearRamp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
inline constexpr double glideSeconds = 0.02;

// dB to linear gain, exactly 0 at -100 dB or below.
[[nodiscard]] inline float decibelsToGainOrZero(float dB) noexcept
{
    return dB > -100.0f ? std::pow(10.0f, dB / 20.0f) : 0.0f;
}

// One step of a peak follower: `attack` while the level is above the envelope, `release` otherwise.
// The coefficient comes by an indexed load, not a branch: the signal decides it afresh every sample.
[[nodiscard]] inline float followPeak(float envelope, float level, float attack, float release) noexcept
{
    const std::array<float, 2> coeffs{release, attack};
    return envelope + (level - envelope) * coeffs[level > envelope ? 1u : 0u];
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

// The 20 ms cross-fade between the dry and the processed signal when an effect is switched on or off.
class EngageFade
{
public:
    // Thread that prepares the engine: the fade stands where the switch is.
    void prepare(double sampleRate, bool off) noexcept
    {
        ramp.reset(sampleRate, glideSeconds);
        jumpTo(off);
    }

    // Jumps to the switch without fading (preparation, tests).
    void jumpTo(bool off) noexcept { ramp.setCurrentAndTargetValue(off ? 0.0f : 1.0f); }

    // Audio thread, at the start of each block: follows the switch.
    void setOff(bool off) noexcept { ramp.setTargetValue(off ? 0.0f : 1.0f); }

    // Audio thread: true when the effect is off and fully faded out, so the block may pass the signal by.
    [[nodiscard]] bool fadedOut() const noexcept
    {
        return !ramp.isSmoothing() && ramp.getCurrentValue() <= 0.0001f;
    }

    // Audio thread: true when the effect is on and fully faded in, so its output needs no dry part.
    [[nodiscard]] bool fullyIn() const noexcept
    {
        return !ramp.isSmoothing() && ramp.getCurrentValue() >= 1.0f;
    }

    // Audio thread, per sample: the next engage amount, 0 (dry) to 1 (processed).
    [[nodiscard]] float next() noexcept { return ramp.getNextValue(); }

    // Audio thread, per sample: the dry and processed samples mixed by the next engage amount.
    [[nodiscard]] float mix(float dry, float processed) noexcept
    {
        const float engage = ramp.getNextValue();
        return (1.0f - engage) * dry + engage * processed;
    }

    // Audio thread: moves the fade on by a block it did not process.
    void skip(int numSamples) noexcept { ramp.skip(numSamples); }

private:
    LinearRamp ramp;
};
