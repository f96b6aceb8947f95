#include "engine/multiband_compressor.h"

void MultibandCompressor::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    engageRamp.reset(fs, 0.02);
    engageRamp.setCurrentAndTargetValue(off ? 0.0f : 1.0f);
    reset();
}

void MultibandCompressor::reset() noexcept
{
    for (auto& r : bandReductionsDb)
        r.store(0.0f, std::memory_order_relaxed);
}

void MultibandCompressor::process(juce::AudioBuffer<float>& /*buffer*/, int /*channel*/) noexcept
{
}

void MultibandCompressor::setBand(int /*band*/, bool /*on*/, float /*thresholdDb*/, float /*ratio*/,
                                  float /*attackMs*/, float /*releaseMs*/, float /*kneeDb*/,
                                  float /*makeupDb*/) noexcept
{
}

void MultibandCompressor::setCrossovers(float /*f0*/, float /*f1*/, float /*f2*/) noexcept
{
}

void MultibandCompressor::applyCrossovers() noexcept
{
}
