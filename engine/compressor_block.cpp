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

    if (thresholdDb != thresholdQuietFor)
    {
        thresholdQuietFor = thresholdDb;
        // 0.009 dB under the threshold, so rounding in the dB level cannot cross it.
        quietEnvelope = 0.999f * std::pow(10.0f, thresholdDb / 20.0f);
    }
    auto* samples = buffer.getWritePointer(0);
    const int n = buffer.getNumSamples();
    for (int i = 0; i < n; ++i)
    {
        const float x = samples[i];
        const float magnitude = std::abs(x);
        envelope = followPeak(envelope, magnitude, attackCoeff, releaseCoeff);

        float target = makeupDb;
        if (!(envelope < quietEnvelope))
        {
            const float envelopeDb =
                envelope > 0.0f ? std::max(-80.0f, 20.0f * std::log10(envelope)) : -80.0f;
            // Above the threshold each dB of envelope takes 0.8 dB of gain away (a 5:1 slope).
            if (envelopeDb > thresholdDb)
                target = makeupDb + (thresholdDb - envelopeDb) * 0.8f;
        }
        gainDb += (target - gainDb) * smoothingCoeff;
        if (gainDb != appliedGainDb)
        {
            appliedGainDb = gainDb;
            appliedGain = decibelsToGainOrZero(gainDb);
        }

        const float y = appliedGain * x * level;

        // Safety limiter: catches at once, recovers over 40 ms.
        const float peak = std::abs(y);
        float limit = peak > 1.0f ? 1.0f / peak : 1.0f;
        if (limit >= limiterGain)
            limit = limiterGain + (1.0f - limiterGain) * limiterCoeff;
        limiterGain = limit;

        samples[i] = engageFade.mix(x, y * limit);
    }
}
