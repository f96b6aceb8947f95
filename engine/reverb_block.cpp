#include "engine/reverb_block.h"

void ReverbBlock::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
}

void ReverbBlock::reset() noexcept
{
}

// Stand-in until the reverb is built: a dry pass that still makes the output stereo like the real one.
void ReverbBlock::process(juce::AudioBuffer<float>& buffer, bool stereoInput) noexcept
{
    stereoOutput = buffer.getNumChannels() >= 2;
    if (stereoOutput && !stereoInput)
        buffer.copyFrom(1, 0, buffer, 0, 0, buffer.getNumSamples());
}

void ReverbBlock::applyParameters() noexcept
{
}

void ReverbBlock::updateFilters() noexcept
{
    filtersDirty = false;
}
