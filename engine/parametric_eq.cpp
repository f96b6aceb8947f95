#include "engine/parametric_eq.h"

#include "engine/dsp_helpers.h"
#include "engine/iir_helpers.h"

#include <algorithm>

namespace
{
using Coeffs = juce::dsp::IIR::ArrayCoefficients<float>;
} // namespace

ParametricEq::ParametricEq()
{
    // Second order from the start, as the cascade runs every filter.
    for (auto& band : bands)
        IirHelpers::assign(band.filter, IirHelpers::identity);
    IirHelpers::assign(highPass.filter, IirHelpers::identity);
    IirHelpers::assign(lowPass.filter, IirHelpers::identity);
}

void ParametricEq::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    for (int b = 0; b < numBands; ++b)
    {
        auto& band = bands[static_cast<size_t>(b)];
        if (band.frequencyHz <= 0.0f)
            band.frequencyHz = defaultFrequenciesHz[static_cast<size_t>(b)];
        updateBand(b);
    }
    updateHighPass();
    updateLowPass();
    reset();
}

void ParametricEq::reset() noexcept
{
    for (auto& band : bands)
        band.state = {};
    highPass.state = {};
    lowPass.state = {};
}

void ParametricEq::copyStateFrom(const ParametricEq& other) noexcept
{
    for (size_t b = 0; b < bands.size(); ++b)
        bands[b].state = other.bands[b].state;
    highPass.state = other.highPass.state;
    lowPass.state = other.lowPass.state;
}

void ParametricEq::setBand(int b, bool on, float frequencyHz, float gainDb, float q) noexcept
{
    if (b < 0 || b >= numBands)
        return;
    auto& band = bands[static_cast<size_t>(b)];
    if (band.on == on && band.frequencyHz == frequencyHz && band.gainDb == gainDb && band.q == q)
        return;
    const bool turnsOn = on && !band.on;
    band.on = on;
    band.frequencyHz = frequencyHz;
    band.gainDb = gainDb;
    band.q = q;
    band.needsRecalc = true;
    if (turnsOn)
        band.state = {};
}

void ParametricEq::setPass(Pass& pass, bool on, float frequencyHz) noexcept
{
    if (pass.on == on && pass.frequencyHz == frequencyHz)
        return;
    const bool turnsOn = on && !pass.on;
    pass.on = on;
    pass.frequencyHz = frequencyHz;
    pass.needsRecalc = true;
    if (turnsOn)
        pass.state = {};
}

void ParametricEq::setHighPass(bool on, float frequencyHz) noexcept
{
    setPass(highPass, on, frequencyHz);
}

void ParametricEq::setLowPass(bool on, float frequencyHz) noexcept
{
    setPass(lowPass, on, frequencyHz);
}

float ParametricEq::clampFrequency(float hz) const noexcept
{
    return std::clamp(hz, 20.0f, static_cast<float>(0.45 * sampleRate));
}

void ParametricEq::updateBand(int b) noexcept
{
    if (b < 0 || b >= numBands)
        return;
    auto& band = bands[static_cast<size_t>(b)];
    band.needsRecalc = false;
    const float frequency =
        band.frequencyHz < 20.0f ? 20.0f : std::min(band.frequencyHz, static_cast<float>(0.45 * sampleRate));
    const float q = std::clamp(band.q, 0.3f, 10.0f);
    IirHelpers::assign(band.filter,
                       Coeffs::makePeakFilter(sampleRate, frequency, q, decibelsToGainOrZero(band.gainDb)));
}

void ParametricEq::updateHighPass() noexcept
{
    highPass.needsRecalc = false;
    IirHelpers::assign(highPass.filter,
                       Coeffs::makeHighPass(sampleRate, clampFrequency(highPass.frequencyHz)));
}

void ParametricEq::updateLowPass() noexcept
{
    lowPass.needsRecalc = false;
    IirHelpers::assign(lowPass.filter, Coeffs::makeLowPass(sampleRate, clampFrequency(lowPass.frequencyHz)));
}

void ParametricEq::process(juce::AudioBuffer<float>& buffer, int channel) noexcept
{
    if (off || channel < 0 || channel >= buffer.getNumChannels())
        return;
    for (int b = 0; b < numBands; ++b)
        if (bands[static_cast<size_t>(b)].needsRecalc)
            updateBand(b);
    if (highPass.needsRecalc)
        updateHighPass();
    if (lowPass.needsRecalc)
        updateLowPass();

    auto* samples = buffer.getWritePointer(channel);
    const int n = buffer.getNumSamples();
    std::array<IirHelpers::CascadeStage, numBands + 2> stages{};
    int count = 0;
    if (highPass.on)
        stages[static_cast<size_t>(count++)] = {&highPass.filter, &highPass.state};
    for (auto& band : bands)
        if (band.on)
            stages[static_cast<size_t>(count++)] = {&band.filter, &band.state};
    if (lowPass.on)
        stages[static_cast<size_t>(count++)] = {&lowPass.filter, &lowPass.state};
    IirHelpers::runCascade(stages.data(), count, samples, n);
}
