#include "engine/compressor_block.h"

#include "engine/decibel_packets.h"

#include <Eigen/Core>

#include <algorithm>
#include <array>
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
    // A stretch at a time, in passes: the recursions (envelope, smoothed gain, limiter) run sample by
    // sample, and between them the conversions to and from decibels run a vector register of samples
    // at a time, skipped for stretches that stay under the threshold or whose gain rests.
    using Packet = Eigen::internal::packet_traits<float>::type;
    using namespace Eigen::internal;
    constexpr int width = Eigen::internal::packet_traits<float>::size;
    constexpr int stretch = 64;
    alignas(64) std::array<float, stretch> levels; // the envelope, then the target gain in dB
    alignas(64) std::array<float, stretch> gains;  // the smoothed gain in dB, then linear
    for (int start = 0; start < n; start += stretch)
    {
        const int length = std::min(stretch, n - start);
        const int padded = (length + width - 1) / width * width;
        float* block = samples + start;

        bool loud = false;
        for (int i = 0; i < length; ++i)
        {
            envelope = followPeak(envelope, std::abs(block[i]), attackCoeff, releaseCoeff);
            levels[static_cast<size_t>(i)] = envelope;
            loud = loud || !(envelope < quietEnvelope);
        }
        std::fill(levels.begin() + length, levels.begin() + padded, 0.0f);
        if (loud)
        {
            // Above the threshold each dB of envelope takes 0.8 dB of gain away (a 5:1 slope).
            const Packet threshold = pset1<Packet>(thresholdDb);
            const Packet makeup = pset1<Packet>(makeupDb);
            for (int i = 0; i < padded; i += width)
            {
                const Packet envelopes = pload<Packet>(levels.data() + i);
                const Packet levelDb = DecibelPackets::levelToDbFloored(envelopes);
                const Packet over =
                    pandnot(pcmp_lt(threshold, levelDb), pcmp_lt(envelopes, pset1<Packet>(quietEnvelope)));
                pstore(levels.data() + i,
                       pselect(over, pmadd(psub(threshold, levelDb), pset1<Packet>(0.8f), makeup), makeup));
            }
        }
        else
            std::fill(levels.begin(), levels.begin() + length, makeupDb);

        bool resting = true;
        for (int i = 0; i < length; ++i)
        {
            gainDb += (levels[static_cast<size_t>(i)] - gainDb) * smoothingCoeff;
            gains[static_cast<size_t>(i)] = gainDb;
            resting = resting && gainDb == appliedGainDb;
        }
        if (resting)
            std::fill(gains.begin(), gains.begin() + length, appliedGain);
        else
        {
            std::fill(gains.begin() + length, gains.begin() + padded, 0.0f);
            for (int i = 0; i < padded; i += width)
                pstore(gains.data() + i,
                       DecibelPackets::decibelsToGainOrZero(pload<Packet>(gains.data() + i)));
            appliedGainDb = gainDb;
            appliedGain = gains[static_cast<size_t>(length - 1)];
        }

        for (int i = 0; i < length; ++i)
        {
            const float x = block[i];
            const float y = gains[static_cast<size_t>(i)] * x * level;

            // Safety limiter: catches at once, recovers over 40 ms.
            const float peak = std::abs(y);
            const float ceiling = peak > 1.0f ? 1.0f / peak : 1.0f;
            float limit = ceiling;
            // Recovery never lets a sample past full scale: a peak that grows while the gain recovers
            // would otherwise slip over it.
            if (limit >= limiterGain)
                limit = std::min(ceiling, limiterGain + (1.0f - limiterGain) * limiterCoeff);
            limiterGain = limit;

            block[i] = engageFade.mix(x, y * limit);
        }
    }
}
