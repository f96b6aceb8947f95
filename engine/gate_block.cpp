#include "engine/gate_block.h"

void GateBlock::prepare(double fs, int /*blockSize*/, int /*numChannels*/)
{
    sampleRate = fs;
}

void GateBlock::reset() noexcept
{
    postEnvelope = 0.0f;
    postGain = 1.0f;
    postOpen = false;
}

void GateBlock::setThresholdDb(float /*dB*/) noexcept
{
}

void GateBlock::setReleaseMs(float ms) noexcept
{
    releaseMs = ms;
}

void GateBlock::setPostMode(bool on) noexcept
{
    postMode = on;
}

void GateBlock::process(juce::AudioBuffer<float>& /*buffer*/) noexcept
{
}

void GateBlock::processPost(juce::AudioBuffer<float>& /*buffer*/, const float* /*key*/, int /*numSamples*/,
                            int /*channels*/) noexcept
{
}

void GateBlock::startLearn() noexcept
{
}

bool GateBlock::takeLearnResult(float& /*outDb*/) noexcept
{
    return false;
}
