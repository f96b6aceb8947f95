#include "engine/tone_stack.h"

void ToneStack::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
}

void ToneStack::reset() noexcept
{
}

void ToneStack::updateFilters() noexcept
{
    needsRecalc = false;
}

void ToneStack::process(juce::AudioBuffer<float>& /*buffer*/) noexcept
{
}
