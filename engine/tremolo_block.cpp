#include "engine/tremolo_block.h"

void TremoloBlock::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    engageRamp.reset(fs, 0.02);
    engageRamp.setCurrentAndTargetValue(off ? 0.0f : 1.0f);
    reset();
}

void TremoloBlock::reset() noexcept
{
}

void TremoloBlock::process(juce::AudioBuffer<float>& /*buffer*/) noexcept
{
}
