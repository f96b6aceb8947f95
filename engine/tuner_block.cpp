#include "engine/tuner_block.h"

void TunerBlock::prepare(double fs)
{
    sampleRate = fs;
}

void TunerBlock::process(const juce::AudioBuffer<float>& /*audio*/) noexcept
{
}

juce::String TunerBlock::noteName() const
{
    return "---";
}

float TunerBlock::centsOffset() const noexcept
{
    return 0.0f;
}
