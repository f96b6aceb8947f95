/*
 * A one-pole low-pass on channel 0 splits off the treble above rangeHz, and that treble, scaled by
 * the boost gain, is added back onto the dry sample. The engage fade then mixes dry and boosted.
 * prepare sets both 30 ms ramps straight to their targets and must run before process, which
 * retargets them from the fields each block.
 */
#include "engine/boost_block.h"

#include <algorithm>
#include <cmath>

namespace
{
[[nodiscard]] float boostGainTarget(float boostDb) noexcept
{
    // The boost adds the treble above the range back on top of the dry signal: 0 dB adds nothing.
    return decibelsToGainOrZero(boostDb) - 1.0f;
}

[[nodiscard]] float rangeCoefficientTarget(float rangeHz, double sampleRate) noexcept
{
    // Keeps the corner between 20 Hz and 0.45 x fs; at 48 kHz, anything above 21600 Hz is held
    // there.
    const double hz = std::clamp(static_cast<double>(rangeHz), 20.0, 0.45 * sampleRate);
    return onePoleFrequencyCoeff(hz, sampleRate);
}
} // namespace

void BoostBlock::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    boostGainRamp.reset(fs, 0.03);
    boostGainRamp.setCurrentAndTargetValue(boostGainTarget(boostDb));
    coefficientRamp.reset(fs, 0.03);
    coefficientRamp.setCurrentAndTargetValue(rangeCoefficientTarget(rangeHz, fs));
    engageFade.prepare(fs, off);
    reset();
}

void BoostBlock::reset() noexcept
{
    lowPassState = 0.0f;
}

void BoostBlock::process(juce::AudioBuffer<float>& buffer) noexcept
{
    engageFade.setOff(off);
    // Once bypassed and faded out, blocks pass untouched and the filter state freezes.
    if (off && engageFade.fadedOut())
        return;

    boostGainRamp.setTargetValue(boostGainTarget(boostDb));
    coefficientRamp.setTargetValue(rangeCoefficientTarget(rangeHz, sampleRate));
    float* samples = buffer.getWritePointer(0);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float x = samples[i];
        lowPassState += (x - lowPassState) * coefficientRamp.getNextValue();
        // x minus the low-pass is the treble; at 6 dB the ramp targets about 0.995, so the treble
        // roughly doubles.
        const float boosted = (x - lowPassState) * boostGainRamp.getNextValue() + x;
        samples[i] = engageFade.mix(x, boosted);
    }
}
