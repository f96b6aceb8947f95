#include "engine/spring_reverb.h"

void SpringReverb::prepare(double fs)
{
    sampleRate = fs;
}

void SpringReverb::reset() noexcept
{
}

void SpringReverb::setParameters(float newSize, float newDamping) noexcept
{
    size = newSize;
    damping = newDamping;
    dirty = true;
}

void SpringReverb::updateParameters() noexcept
{
    dirty = false;
}

void SpringReverb::processMono(float* /*samples*/, int /*numSamples*/) noexcept
{
}

void SpringReverb::processStereo(float* /*left*/, float* /*right*/, int /*numSamples*/) noexcept
{
}
