#include "engine/chorus_block.h"

void ChorusBlock::prepare(double fs, int blockSize)
{
    sampleRate = fs;
    wetBuffer.setSize(1, juce::jmax(1, blockSize));
    engageRamp.reset(fs, 0.02);
    engageRamp.setCurrentAndTargetValue(off ? 0.0f : 1.0f);
    reset();
}

void ChorusBlock::reset() noexcept
{
}

void ChorusBlock::process(juce::AudioBuffer<float>& /*buffer*/) noexcept
{
}

void ChorusBlock::applyParameters() noexcept
{
}
