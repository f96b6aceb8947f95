#include "engine/flanger_block.h"

#include "engine/vector_sine.h"

#include <algorithm>
#include <cmath>

void FlangerBlock::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    ring.assign(static_cast<size_t>(ringSize), 0.0f);
    depthRamp.reset(fs, glideSeconds);
    feedbackRamp.reset(fs, glideSeconds);
    engageFade.prepare(fs, off);
    reset();
}

void FlangerBlock::reset() noexcept
{
    std::fill(ring.begin(), ring.end(), 0.0f);
    writeIndex = 0;
    lfoPhase = 0.0f;
    depthRamp.setCurrentAndTargetValue(depth);
    feedbackRamp.setCurrentAndTargetValue(feedback);
}

void FlangerBlock::process(juce::AudioBuffer<float>& buffer) noexcept
{
    engageFade.setOff(off);
    if (ring.empty())
        return;
    constexpr int mask = ringSize - 1;
    static_assert((ringSize & mask) == 0);
    if (off && engageFade.fadedOut())
    {
        // The line keeps the dry signal, so that engaging mid-note reads a continuous history rather
        // than a step from silence, and nothing of what it held when switched off. The feedback
        // starts from 0 when engaged, so the line's content stays continuous where it begins.
        feedbackRamp.setCurrentAndTargetValue(0.0f);
        const float* input = buffer.getReadPointer(0);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            ring[static_cast<size_t>(writeIndex)] = input[i];
            writeIndex = (writeIndex + 1) & mask;
        }
        return;
    }
    const float fs = static_cast<float>(sampleRate);
    const float increment = static_cast<float>(rate / sampleRate);
    const float sweepPerDepth = 0.0075f * fs;
    depthRamp.setTargetValue(depth);
    feedbackRamp.setTargetValue(feedback);
    // The shortest delay (0.5 ms) keeps the comb's first notch above the guitar's range.
    const float minimumSamples = 0.0005f * fs;
    // Held inside the ring at rates where 8 ms no longer fits.
    const float longestSamples = static_cast<float>(ringSize - 2);
    float* samples = buffer.getWritePointer(0);
    const int n = buffer.getNumSamples();
    // The LFO's sines a stretch at a time: its phase does not depend on the signal.
    playWithCycleSine(n, lfoPhase, increment,
                      [&](int i, float sine) noexcept
                      {
                          const float sweepSamples = sweepPerDepth * depthRamp.getNextValue();
                          const float delay =
                              std::min((0.5f * sine + 0.5f) * sweepSamples + minimumSamples, longestSamples);
                          const float readPosition = static_cast<float>(writeIndex) - delay;
                          const float floorPosition = std::floor(readPosition);
                          const float fraction = readPosition - floorPosition;
                          const int index = static_cast<int>(floorPosition);
                          const float older = ring[static_cast<size_t>(index & mask)];
                          const float newer = ring[static_cast<size_t>((index + 1) & mask)];
                          const float delayed = older + fraction * (newer - older);

                          const float x = samples[i];
                          ring[static_cast<size_t>(writeIndex)] = delayed * feedbackRamp.getNextValue() + x;
                          writeIndex = (writeIndex + 1) & mask;
                          const float wet = (delayed + x) * 0.5f;
                          samples[i] = engageFade.mix(x, wet);
                      });
}
