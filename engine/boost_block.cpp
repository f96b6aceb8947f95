#include "engine/boost_block.h"

void BoostBlock::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    engageRamp.reset(fs, 0.02);
    engageRamp.setCurrentAndTargetValue(off ? 0.0f : 1.0f);
    reset();
}

void BoostBlock::reset() noexcept
{
}

void BoostBlock::process(juce::AudioBuffer<float>& /*buffer*/) noexcept
{
}
