/*
 * Applies a high shelf at 3.5 kHz to channel 0, with its gain taken from gainDb. Coefficients are
 * rebuilt only when the rate or gain differs from the last built pair. needsRecalc asks process to
 * make that check on the audio thread. Once a sample has passed through, new coefficients glide in
 * over IirHelpers::glideSamples; otherwise they are set with a glide length of zero.
 */
#include "engine/presence_shelf.h"

#include "engine/dsp_helpers.h"
#include "engine/iir_helpers.h"

#include <cmath>

namespace
{
constexpr float shelfHz = 3500.0f;
constexpr float shelfQ = 0.707f;
} // namespace

void PresenceShelf::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    // Zeroing the built rate makes the next updateFilter rebuild even when rate and gain equal the
    // last build.
    builtSampleRate = 0.0;
    played = false; // a new rate: the shelf takes its gain at once
    updateFilter();
    needsRecalc = true;
    // The filter state is cleared after the coefficients are set, so the new rate starts from
    // silence.
    reset();
}

void PresenceShelf::reset() noexcept
{
    filter.reset();
    played = false;
}

void PresenceShelf::updateFilter() noexcept
{
    if (builtSampleRate == sampleRate && builtGainDb == gainDb)
        return;
    builtSampleRate = sampleRate;
    builtGainDb = gainDb;
    glide.set(filter,
              juce::dsp::IIR::ArrayCoefficients<float>::makeHighShelf(sampleRate, shelfHz, shelfQ,
                                                                      decibelsToGainOrZero(gainDb)),
              played ? IirHelpers::glideSamples(sampleRate) : 0);
}

void PresenceShelf::process(juce::AudioBuffer<float>& buffer) noexcept
{
    // A gain under 0.05 dB counts as flat and is skipped, but only with no rebuild pending and no
    // glide still moving, so a move back to 0 dB finishes its glide first.
    if (std::abs(gainDb) < 0.05f && !needsRecalc && !glide.moving())
        return;
    if (needsRecalc)
    {
        updateFilter();
        needsRecalc = false;
    }
    // With no channels nothing runs, so played stays false and the next gain change is set at
    // once.
    if (buffer.getNumChannels() == 0)
        return;
    juce::dsp::IIR::Filter<float>* const filters[] = {&filter};
    IirHelpers::runGlidingFilters(filters, &glide, 1, buffer.getWritePointer(0), buffer.getNumSamples());
    played = true;
}
