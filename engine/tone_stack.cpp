/*
 * Filters channel 0 through four biquads: a bass low shelf at 250 Hz, a mid peak at 800 Hz, a
 * treble high shelf at 3500 Hz and a low-pass at the high cut. When a parameter write sets
 * needsRecalc, process calls updateFilters. updateFilters builds new targets only if the rate or a
 * setting differs from the last build, and hands them to one glide per filter. The glide jumps at
 * once before the stack has played and moves gradually after that. While all settings are neutral
 * and no glide moves, blocks pass untouched, and the first processed block afterwards starts from
 * rest with a short fade-in.
 */
#include "engine/tone_stack.h"

#include "engine/dsp_helpers.h"
#include "engine/iir_helpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace
{
using Coeffs = juce::dsp::IIR::ArrayCoefficients<float>;

constexpr float bassHz = 250.0f, bassQ = 0.7f;
constexpr float midHz = 800.0f, midQ = 0.8f;
constexpr float trebleHz = 3500.0f, trebleQ = 0.7f;
constexpr float highCutQ = 0.707f;
constexpr float neutralDb = 0.05f;
} // namespace

void ToneStack::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    // Clearing builtFrom makes the next comparison fail, so coefficients are rebuilt for the new
    // rate even when the settings match.
    builtFrom = {};
    played = false; // a new rate: the filters take their values at once
    updateFilters();
    // This runs after updateFilters, so the filters start from cleared state with the coefficients
    // already in place.
    reset();
}

void ToneStack::reset() noexcept
{
    for (auto* filter : filters())
        filter->reset();
    played = false;
}

std::array<juce::dsp::IIR::Filter<float>*, 4> ToneStack::filters() noexcept
{
    return {&lowShelf, &peak, &highShelf, &lowPass};
}

bool ToneStack::gliding() const noexcept
{
    return std::any_of(glides.begin(), glides.end(), [](const auto& glide) { return glide.moving(); });
}

void ToneStack::updateFilters() noexcept
{
    // This is cleared before the early return, so a call that finds nothing changed still counts
    // as handled.
    needsRecalc = false;
    const Inputs inputs{sampleRate, bassDb, midDb, trebleDb, highCutHz};
    if (inputs == builtFrom)
        return;
    builtFrom = inputs;

    const auto fs = sampleRate;
    // The cutoff stays below Nyquist: at 32 kHz a 20000 Hz setting becomes 15680 Hz, while at 44.1
    // kHz 20000 Hz passes unchanged.
    const auto cutoff = std::min(highCutHz, static_cast<float>(0.49 * fs));
    const std::array<IirHelpers::Biquad, 4> targets{
        Coeffs::makeLowShelf(fs, bassHz, bassQ, decibelsToGainOrZero(bassDb)),
        Coeffs::makePeakFilter(fs, midHz, midQ, decibelsToGainOrZero(midDb)),
        Coeffs::makeHighShelf(fs, trebleHz, trebleQ, decibelsToGainOrZero(trebleDb)),
        Coeffs::makeLowPass(fs, cutoff, highCutQ)};
    const int samples = played ? IirHelpers::glideSamples(fs) : 0;
    const auto all = filters();
    for (size_t k = 0; k < all.size(); ++k)
        glides[k].set(*all[k], targets[k], samples);
}

bool ToneStack::isNeutral() const noexcept
{
    // This is the highest useful cut less a 1 Hz margin: at 48 kHz it is 19999 Hz, so the default
    // 20000 Hz counts as open, and at 32 kHz it is 15679 Hz.
    const auto openCut = std::min(static_cast<float>(0.49 * sampleRate), 20000.0f) - 1.0f;
    return std::abs(bassDb) < neutralDb && std::abs(midDb) < neutralDb && std::abs(trebleDb) < neutralDb &&
           highCutHz >= openCut;
}

void ToneStack::process(juce::AudioBuffer<float>& buffer) noexcept
{
    if (needsRecalc)
        updateFilters();
    const int n = buffer.getNumSamples();
    // Neutral settings still run the filters while a glide is moving, so a move back to neutral
    // finishes its glide before the bypass starts.
    if (isNeutral() && !gliding())
    {
        skipped = true;
        return;
    }
    if (n == 0 || buffer.getNumChannels() == 0)
        return;
    auto* samples = buffer.getWritePointer(0);
    // Coming back from neutral, the state the filters held belongs to a signal long gone: they start
    // from rest, and their output fades in over the untouched signal, as neutral passed it.
    std::array<float, resumeFadeSamples> dry{};
    const int fade = std::min(n, resumeFadeSamples);
    // This reads and clears the flag in one step, so only the first block after a bypass fades in.
    const bool resuming = std::exchange(skipped, false);
    if (resuming)
    {
        reset();
        std::copy_n(samples, fade, dry.begin());
    }

    const auto all = filters();
    IirHelpers::runGlidingFilters(all.data(), glides.data(), static_cast<int>(all.size()), samples, n);
    played = true;

    if (resuming)
        for (int i = 0; i < fade; ++i)
        {
            // The wet share ramps linearly, reaching full on the last fade sample: with 64 samples
            // it goes 1/64, 2/64 … 1; a 16-sample block fades over 16.
            const float wet = static_cast<float>(i + 1) / static_cast<float>(fade);
            samples[i] = dry[static_cast<size_t>(i)] + wet * (samples[i] - dry[static_cast<size_t>(i)]);
        }
}
