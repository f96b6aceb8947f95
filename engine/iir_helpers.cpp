/*
 * Implements the double-precision biquad cascade and the coefficient glides. runCascade gathers
 * the stages that are not pass-throughs and runs them through a kernel whose size is fixed at
 * compile time and picked by their count. runGlidingCascade and runGlidingFilters go sample by
 * sample only while some glide moves, then send the rest of the block down the block path.
 * runFadedGlidingCascade mixes the cascade with a dry copy in 64-sample stretches until the engage
 * fade is fully in.
 */
#include "engine/iir_helpers.h"

#include <algorithm>

namespace IirHelpers
{
namespace
{
struct Stage
{
    double b0, b1, b2, a1, a2;
    PreciseBiquadState* state;
};

// Every size fixed, so the stages' states stay in registers across the samples.
template <int Count> void runStages(const Stage* stages, float* samples, int numSamples) noexcept
{
    // Local copies, written back once after the block.
    double s1[Count], s2[Count];
    for (int k = 0; k < Count; ++k)
    {
        s1[k] = (*stages[k].state)[0];
        s2[k] = (*stages[k].state)[1];
    }
    for (int i = 0; i < numSamples; ++i)
    {
        double x = samples[i];
        for (int k = 0; k < Count; ++k)
        {
            const Stage& stage = stages[k];
            // JUCE's transposed direct form II, operation for operation.
            const double y = (x * stage.b0) + s1[k];
            s1[k] = (x * stage.b1) - (y * stage.a1) + s2[k];
            s2[k] = (x * stage.b2) - (y * stage.a2);
            x = y;
        }
        samples[i] = static_cast<float>(x);
    }
    for (int k = 0; k < Count; ++k)
    {
        // Very small states are zeroed before being stored, so a decaying tail does not leave
        // denormals behind.
        juce::dsp::util::snapToZero(s1[k]);
        juce::dsp::util::snapToZero(s2[k]);
        *stages[k].state = {s1[k], s2[k]};
    }
}

template <int... Counts>
void runCount(int count, const Stage* stages, float* samples, int numSamples,
              std::integer_sequence<int, Counts...>) noexcept
{
    (void)((count == Counts + 1 ? (runStages<Counts + 1>(stages, samples, numSamples), true) : false) || ...);
}

[[nodiscard]] bool passesThrough(const double* c, const PreciseBiquadState& state) noexcept
{
    // b0 = 1, b = a and no stored signal: the output is the input and the state stays zero.
    return c[0] == 1.0 && c[1] == c[3] && c[2] == c[4] && state[0] == 0.0 && state[1] == 0.0;
}
} // namespace

void runCascade(const CascadeStage* stages, int count, float* samples, int numSamples) noexcept
{
    std::array<Stage, maxCascadeStages> active{};
    int used = 0;
    // Stages beyond maxCascadeStages are ignored.
    for (int k = 0; k < count && k < maxCascadeStages; ++k)
    {
        const auto& coefficients = *stages[k].filter->coefficients;
        jassert(coefficients.getFilterOrder() == 2);
        const double* c = coefficients.getRawCoefficients();
        // Skipping is exact: a zero state under these coefficients stays zero.
        if (passesThrough(c, *stages[k].state))
            continue;
        active[static_cast<size_t>(used++)] = {c[0], c[1], c[2], c[3], c[4], stages[k].state};
    }
    if (used > 0 && numSamples > 0)
        runCount(used, active.data(), samples, numSamples,
                 std::make_integer_sequence<int, maxCascadeStages>{});
}

template <typename T>
void BasicCoefficientGlide<T>::set(Filter& filter, const std::array<T, 6>& values, int samples) noexcept
{
    if (samples <= 0)
    {
        // a0 may be anything here; now is read back after the framework has normalised it.
        assign(filter, values); // the framework normalises; the glide starts from what it holds
        jassert(filter.coefficients->getFilterOrder() == 2);
        std::copy_n(filter.coefficients->getRawCoefficients(), now.size(), now.begin());
        from = to = now;
        remaining = 0;
        return;
    }
    // Normalised as the framework does, so that a finished glide holds what a jump would.
    const T a0 = values[3];
    const T scale = a0 != T(0) ? T(1) / a0 : T(0);
    const Normalised target{values[0] * scale, values[1] * scale, values[2] * scale, values[4] * scale,
                            values[5] * scale};
    if (target == to)
        return;
    // Starting from the present point, a new target in mid-glide does not jump.
    from = now;
    to = target;
    length = remaining = samples;
}

template <typename T> void BasicCoefficientGlide<T>::step(Filter& filter) noexcept
{
    if (remaining <= 0)
        return;
    --remaining;
    if (remaining == 0)
        now = to;
    else
    {
        // With length 960, the first step gives along = 1/960; the last step sets now to exactly
        // to.
        const T along = static_cast<T>(length - remaining) / static_cast<T>(length);
        for (size_t k = 0; k < now.size(); ++k)
            now[k] = from[k] + (to[k] - from[k]) * along;
    }
    apply(filter);
}

void runGlidingCascade(const GlidingStage* stages, int count, float* samples, int numSamples) noexcept
{
    count = std::min(count, maxCascadeStages);
    std::array<CascadeStage, maxCascadeStages> plain{};
    for (int k = 0; k < count; ++k)
        plain[static_cast<size_t>(k)] = {stages[k].filter, stages[k].state};
    const auto moving = [&]() noexcept
    {
        return std::any_of(stages, stages + count,
                           [](const GlidingStage& stage) { return stage.glide->moving(); });
    };
    int done = 0;
    // moving is checked again every sample, so the loop leaves as soon as the last glide ends.
    for (; done < numSamples && moving(); ++done)
    {
        for (int k = 0; k < count; ++k)
            stages[k].glide->step(*stages[k].filter);
        // Each stage has just taken this sample's coefficients, so this sample alone runs through
        // them.
        runCascade(plain.data(), count, samples + done, 1);
    }
    // The rest of the block runs on the final coefficients in one pass; nothing runs when the
    // glides used the whole block.
    runCascade(plain.data(), count, samples + done, numSamples - done);
}

void runFadedGlidingCascade(const GlidingStage* stages, int count, float* samples, int numSamples,
                            EngageFade& fade) noexcept
{
    if (fade.fullyIn())
    {
        runGlidingCascade(stages, count, samples, numSamples);
        return;
    }
    // The dry copy lives on the stack in 64-float stretches, so any block length works without
    // allocation.
    constexpr int stretch = 64;
    std::array<float, stretch> dry{};
    for (int start = 0; start < numSamples; start += stretch)
    {
        const int n = std::min(stretch, numSamples - start);
        float* const wet = samples + start;
        std::copy(wet, wet + n, dry.begin());
        runGlidingCascade(stages, count, wet, n);
        for (int i = 0; i < n; ++i)
            wet[i] = fade.mix(dry[static_cast<size_t>(i)], wet[i]);
    }
}

void runGlidingFilters(juce::dsp::IIR::Filter<float>* const* filters, CoefficientGlide* glides, int count,
                       float* samples, int numSamples) noexcept
{
    const auto moving = [&]() noexcept {
        return std::any_of(glides, glides + count,
                           [](const CoefficientGlide& glide) { return glide.moving(); });
    };
    int done = 0;
    for (; done < numSamples && moving(); ++done)
    {
        float x = samples[done];
        for (int k = 0; k < count; ++k)
        {
            glides[k].step(*filters[k]);
            // Every filter steps its glide before this sample passes through it, so all of them
            // move in step.
            x = filters[k]->processSample(x);
        }
        samples[done] = x;
    }
    // Still filters are linear and time-invariant, so running the rest through each in turn equals
    // running every sample through all of them.
    if (done < numSamples)
        for (int k = 0; k < count; ++k)
            filterInPlace(*filters[k], samples + done, numSamples - done);
}

template <typename T> void BasicCoefficientGlide<T>::apply(Filter& filter) const noexcept
{
    jassert(filter.coefficients->getFilterOrder() == 2);
    std::copy(now.begin(), now.end(), filter.coefficients->getRawCoefficients());
}

// The member templates are defined in this file, so both sample types are instantiated here.
template class BasicCoefficientGlide<float>;
template class BasicCoefficientGlide<double>;
} // namespace IirHelpers
