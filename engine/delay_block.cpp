#include "engine/delay_block.h"

void DelayBlock::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
}

void DelayBlock::reset() noexcept
{
}

void DelayBlock::process(juce::AudioBuffer<float>& /*buffer*/, bool /*stereo*/) noexcept
{
    stereoOutput = false;
}

void DelayBlock::updateFilters() noexcept
{
    filtersDirty = false;
}
