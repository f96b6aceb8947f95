#include "engine/parametric_eq.h"

void ParametricEq::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
}

void ParametricEq::reset() noexcept
{
}

void ParametricEq::process(juce::AudioBuffer<float>& /*buffer*/, int /*channel*/) noexcept
{
}

void ParametricEq::setBand(int /*band*/, bool /*on*/, float /*frequencyHz*/, float /*gainDb*/,
                           float /*q*/) noexcept
{
}

void ParametricEq::setHighPass(bool /*on*/, float /*frequencyHz*/) noexcept
{
}

void ParametricEq::setLowPass(bool /*on*/, float /*frequencyHz*/) noexcept
{
}

void ParametricEq::updateBand(int /*band*/) noexcept
{
}

void ParametricEq::updateHighPass() noexcept
{
}

void ParametricEq::updateLowPass() noexcept
{
}
