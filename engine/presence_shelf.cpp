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
    builtSampleRate = 0.0;
    updateFilter();
    needsRecalc = true;
    reset();
}

void PresenceShelf::reset() noexcept
{
    filter.reset();
}

void PresenceShelf::updateFilter() noexcept
{
    if (builtSampleRate == sampleRate && builtGainDb == gainDb)
        return;
    builtSampleRate = sampleRate;
    builtGainDb = gainDb;
    IirHelpers::assign(filter, juce::dsp::IIR::ArrayCoefficients<float>::makeHighShelf(
                                   sampleRate, shelfHz, shelfQ, decibelsToGainOrZero(gainDb)));
}

void PresenceShelf::process(juce::AudioBuffer<float>& buffer) noexcept
{
    if (std::abs(gainDb) < 0.05f && !needsRecalc)
        return;
    if (needsRecalc)
    {
        updateFilter();
        needsRecalc = false;
    }
    if (buffer.getNumChannels() > 0)
        IirHelpers::filterInPlace(filter, buffer.getWritePointer(0), buffer.getNumSamples());
}
