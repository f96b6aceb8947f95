#include "engine/wah_block.h"

void WahBlock::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    engageRamp.reset(fs, 0.02);
    engageRamp.setCurrentAndTargetValue(off ? 0.0f : 1.0f);
    reset();
}

void WahBlock::reset() noexcept
{
}

void WahBlock::process(juce::AudioBuffer<float>& /*buffer*/) noexcept
{
}
