#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

// Small pieces shared by the engine's biquad blocks (tone stack, presence, equalisers).
namespace IirHelpers
{
using Biquad = std::array<float, 6>; // b0, b1, b2, a0, a1, a2

// A second-order pass-through. Keeping the order at two means the filter never resizes its state.
inline constexpr Biquad identity{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};

// Writes new coefficients into the filter's existing coefficient object: no allocation once the filter
// has held second-order coefficients (prepare sets them before the first reset).
inline void assign(juce::dsp::IIR::Filter<float>& filter, const Biquad& values) noexcept
{
    *filter.coefficients = values;
}

// Runs `numSamples` samples of one channel through the filter in place.
inline void filterInPlace(juce::dsp::IIR::Filter<float>& filter, float* samples, int numSamples) noexcept
{
    float* channels[] = {samples};
    juce::dsp::AudioBlock<float> block(channels, 1, static_cast<size_t>(numSamples));
    filter.process(juce::dsp::ProcessContextReplacing<float>(block));
}
} // namespace IirHelpers
