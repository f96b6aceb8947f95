#include "engine/compressor_block.h"

void CompressorBlock::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    updateTimeConstants();
    engageRamp.reset(fs, 0.02);
    engageRamp.setCurrentAndTargetValue(off ? 0.0f : 1.0f);
    reset();
}

void CompressorBlock::reset() noexcept
{
    envelope = 0.0f;
    gainDb = makeupDb;
    limiterGain = 1.0f;
}

void CompressorBlock::updateTimeConstants() noexcept
{
}

void CompressorBlock::process(juce::AudioBuffer<float>& /*buffer*/) noexcept
{
}
