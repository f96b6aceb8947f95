#include "engine/plate_reverb.h"

void PlateReverb::prepare(double fs)
{
    sampleRate = fs;
}

void PlateReverb::reset() noexcept
{
}

void PlateReverb::setParameters(float newSize, float newDamping) noexcept
{
    size = newSize;
    damping = newDamping;
    dirty = true;
}

void PlateReverb::updateParameters() noexcept
{
    dirty = false;
}

void PlateReverb::processMono(float* /*samples*/, int /*numSamples*/) noexcept
{
}

void PlateReverb::processStereo(float* /*left*/, float* /*right*/, int /*numSamples*/) noexcept
{
}
