#include "engine/phaser_block.h"

void PhaserBlock::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    engageRamp.reset(fs, 0.02);
    engageRamp.setCurrentAndTargetValue(off ? 0.0f : 1.0f);
    reset();
}

void PhaserBlock::reset() noexcept
{
}

void PhaserBlock::process(juce::AudioBuffer<float>& /*buffer*/) noexcept
{
}
