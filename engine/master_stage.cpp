#include "engine/master_stage.h"

void MasterStage::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
}

void MasterStage::process(juce::AudioBuffer<float>& /*buffer*/) noexcept
{
}
