#include "engine/graphic_eq.h"

void GraphicEq::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
}

void GraphicEq::reset() noexcept
{
}

void GraphicEq::process(juce::AudioBuffer<float>& /*buffer*/, int /*channel*/) noexcept
{
}

void GraphicEq::setBandGain(int band, float dB) noexcept
{
    if (band < 0 || band >= numBands)
        return;
    bandGainsDb[static_cast<size_t>(band)] = dB;
    needsRecalc[static_cast<size_t>(band)] = true;
}

void GraphicEq::updateBand(int /*band*/) noexcept
{
}
