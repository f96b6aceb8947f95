#include "engine/compressor_block.h"

#include <algorithm>
#include <cmath>

void CompressorBlock::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    updateTimeConstants();
    engageFade.prepare(fs, off);
    reset();
}

void CompressorBlock::reset() noexcept
{
    envelope = 0.0f;
    gainDb = makeupDb;
    limiterGain = 1.0f;
}

void CompressorBlock::updateTimeConstants() noexcept
{
    attackCoeff = onePoleTimeCoeff(attackMs * 0.001, sampleRate);
    releaseCoeff = onePoleTimeCoeff(0.15, sampleRate);
    smoothingCoeff = onePoleTimeCoeff(0.0025, sampleRate);
    limiterCoeff = onePoleTimeCoeff(0.04, sampleRate);
}

void CompressorBlock::process(juce::AudioBuffer<float>& buffer) noexcept
{
    engageFade.setOff(off);
    if (off && engageFade.fadedOut())
        return;
    if (buffer.getNumChannels() == 0)
        return;

    auto* samples = buffer.getWritePointer(0);
    const int n = buffer.getNumSamples();
    for (int i = 0; i < n; ++i)
    {
        const float x = samples[i];
        const float magnitude = std::abs(x);
        envelope += (magnitude - envelope) * (magnitude > envelope ? attackCoeff : releaseCoeff);

        const float envelopeDb = envelope > 0.0f ? std::max(-80.0f, 20.0f * std::log10(envelope)) : -80.0f;
        // Above the threshold each dB of envelope takes 0.8 dB of gain away (a 5:1 slope).
        const float target =
            envelopeDb > thresholdDb ? makeupDb + (thresholdDb - envelopeDb) * 0.8f : makeupDb;
        gainDb += (target - gainDb) * smoothingCoeff;

        const float y = decibelsToGainOrZero(gainDb) * x * level;

        // Safety limiter: catches at once, recovers over 40 ms.
        const float peak = std::abs(y);
        float limit = peak > 1.0f ? 1.0f / peak : 1.0f;
        if (limit >= limiterGain)
            limit = limiterGain + (1.0f - limiterGain) * limiterCoeff;
        limiterGain = limit;

        samples[i] = engageFade.mix(x, y * limit);
    }
}
