#include "engine/pitch_shifter_block.h"

void PitchShifterBlock::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    engageRamp.reset(fs, 0.02);
    engageRamp.setCurrentAndTargetValue(off ? 0.0f : 1.0f);
    reset();
}

void PitchShifterBlock::reset() noexcept
{
}

void PitchShifterBlock::process(juce::AudioBuffer<float>& /*buffer*/) noexcept
{
}

int PitchShifterBlock::findSpliceOffset(float /*baseDelay*/, float /*referenceDelay*/) const noexcept
{
    return 0;
}
