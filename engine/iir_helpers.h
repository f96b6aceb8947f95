#pragma once

#include "engine/dsp_helpers.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

// Small pieces shared by the engine's biquad blocks (tone stack, presence, equalisers).
namespace IirHelpers
{
using Biquad = std::array<float, 6>; // b0, b1, b2, a0, a1, a2
// The equalisers' coefficients. A narrow band a few tens of hertz up at 96 or 192 kHz has its poles
// within about 1e-6 of z = 1, finer than float resolves: its peak would move and its gain be wrong
// by several dB.
using PreciseBiquad = std::array<double, 6>;

// A second-order pass-through. Keeping the order at two means the filter never resizes its state.
inline constexpr Biquad identity{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
inline constexpr PreciseBiquad preciseIdentity{1.0, 0.0, 0.0, 1.0, 0.0, 0.0};

// Writes new coefficients into the filter's existing coefficient object: no allocation once the filter
// has held second-order coefficients (prepare sets them before the first reset).
template <typename T>
inline void assign(juce::dsp::IIR::Filter<T>& filter, const std::array<T, 6>& values) noexcept
{
    *filter.coefficients = values;
}

// The state of one second-order stage run by SampleStage.
using BiquadState = std::array<float, 2>;
// The state of one second-order stage run by runCascade: double, as its coefficients are.
using PreciseBiquadState = std::array<double, 2>;

struct CascadeStage
{
    const juce::dsp::IIR::Filter<double>* filter; // holds the stage's coefficients, always second order
    PreciseBiquadState* state;
};

// Audio thread. Runs up to maxCascadeStages second-order stages one after another over `samples`
// in place, in double. It computes what running each stage's filter over the block in turn computes
// (the same operations, the states snapped to zero at the end of the block), but takes each sample through
// every stage, so the stages' recurrences overlap instead of waiting on one another. A pass-through
// stage (a flat band) whose state is zero is skipped: it returns its input exactly.
inline constexpr int maxCascadeStages = 10;
void runCascade(const CascadeStage* stages, int count, float* samples, int numSamples) noexcept;

// A second-order filter taken one sample at a time, inline: the operations of JUCE's
// Filter::processSample, on the coefficients of a filter copied once a block and a state the caller
// keeps. Feedback loops that must filter sample by sample then pay no call or order check per sample.
struct SampleStage
{
    float b0, b1, b2, a1, a2;

    explicit SampleStage(const juce::dsp::IIR::Filter<float>& filter) noexcept
    {
        jassert(filter.coefficients->getFilterOrder() == 2);
        const float* c = filter.coefficients->getRawCoefficients();
        b0 = c[0];
        b1 = c[1];
        b2 = c[2];
        a1 = c[3];
        a2 = c[4];
    }

    [[nodiscard]] float process(float x, BiquadState& state) const noexcept
    {
        const float y = (b0 * x) + state[0];
        state[0] = (b1 * x) - (a1 * y) + state[1];
        state[1] = (b2 * x) - (a2 * y);
        return y;
    }
};

// Moves a second-order filter to new coefficients over a glide, a sample at a time: a step in a
// recursive filter's coefficients meets a state built under the old ones, and clicks. The
// normalised coefficients move on a straight line, and every filter on it is stable, since the
// stable second-order filters form a convex set.
template <typename T> class BasicCoefficientGlide
{
public:
    using Filter = juce::dsp::IIR::Filter<T>;

    // The filter takes `values` at once when `samples` <= 0 (nothing played since it was cleared),
    // else glides there from where it is over `samples` samples; a glide already bound there goes on.
    void set(Filter& filter, const std::array<T, 6>& values, int samples) noexcept;
    [[nodiscard]] bool moving() const noexcept { return remaining > 0; }
    // One sample further: the filter takes the coefficients of its next sample.
    void step(Filter& filter) noexcept;
    // The filter takes this glide's present coefficients, for a glide copied from another instance.
    void apply(Filter& filter) const noexcept;

private:
    using Normalised = std::array<T, 5>; // b0, b1, b2, a1, a2, as the filter holds them
    Normalised from{}, to{}, now{};
    int length = 0;
    int remaining = 0;
};

using CoefficientGlide = BasicCoefficientGlide<float>;
using PreciseCoefficientGlide = BasicCoefficientGlide<double>;

// A cascade stage whose coefficients may be gliding.
struct GlidingStage
{
    juce::dsp::IIR::Filter<double>* filter; // holds the stage's coefficients, always second order
    PreciseBiquadState* state;
    PreciseCoefficientGlide* glide;
};

// Audio thread. runCascade over the stages; while any of their glides moves, a sample at a time,
// each stage first taking that sample's coefficients.
void runGlidingCascade(const GlidingStage* stages, int count, float* samples, int numSamples) noexcept;

// Audio thread. runGlidingCascade, its output cross-faded from its input by `fade` sample by sample
// while the fade moves (a dry copy of a stretch at a time on the stack); once fully in, the cascade alone.
void runFadedGlidingCascade(const GlidingStage* stages, int count, float* samples, int numSamples,
                            EngageFade& fade) noexcept;

// Audio thread. Runs the filters (each holding its own state) in turn over the samples; while any
// of their glides moves, a sample at a time through all of them, each first taking that sample's
// coefficients. glides[k] belongs to filters[k].
void runGlidingFilters(juce::dsp::IIR::Filter<float>* const* filters, CoefficientGlide* glides, int count,
                       float* samples, int numSamples) noexcept;

// The length of every switch, level and mix ramp, in samples.
[[nodiscard]] inline int glideSamples(double sampleRate) noexcept
{
    return static_cast<int>(glideSeconds * sampleRate);
}

// Runs `numSamples` samples of one channel through the filter in place.
inline void filterInPlace(juce::dsp::IIR::Filter<float>& filter, float* samples, int numSamples) noexcept
{
    float* channels[] = {samples};
    juce::dsp::AudioBlock<float> block(channels, 1, static_cast<size_t>(numSamples));
    filter.process(juce::dsp::ProcessContextReplacing<float>(block));
}
} // namespace IirHelpers
