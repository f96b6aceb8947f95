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

// The state of one second-order stage run by runCascade.
using BiquadState = std::array<float, 2>;

struct CascadeStage
{
    const juce::dsp::IIR::Filter<float>* filter; // holds the stage's coefficients, always second order
    BiquadState* state;
};

// Audio thread. Runs up to maxCascadeStages second-order stages one after another over `samples`
// in place. It computes what running each stage's filter over the block in turn computes (the same
// operations, the states snapped to zero at the end of the block), but takes each sample through
// every stage, so the stages' recurrences overlap instead of waiting on one another. A pass-through
// stage (a flat band) whose state is zero is skipped: it returns its input exactly.
inline constexpr int maxCascadeStages = 10;
void runCascade(const CascadeStage* stages, int count, float* samples, int numSamples) noexcept;

// Runs `numSamples` samples of one channel through the filter in place.
inline void filterInPlace(juce::dsp::IIR::Filter<float>& filter, float* samples, int numSamples) noexcept
{
    float* channels[] = {samples};
    juce::dsp::AudioBlock<float> block(channels, 1, static_cast<size_t>(numSamples));
    filter.process(juce::dsp::ProcessContextReplacing<float>(block));
}
} // namespace IirHelpers
