#include "engine/flanger_block.h"

void FlangerBlock::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    engageRamp.reset(fs, 0.02);
    engageRamp.setCurrentAndTargetValue(off ? 0.0f : 1.0f);
    reset();
}

void FlangerBlock::reset() noexcept
{
}

void FlangerBlock::process(juce::AudioBuffer<float>& /*buffer*/) noexcept
{
}
