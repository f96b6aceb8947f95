#include "engine/tremolo_block.h"

#include <algorithm>
#include <cmath>

void TremoloBlock::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    engageFade.prepare(fs, off);
    reset();
}

void TremoloBlock::reset() noexcept
{
    lfoPhase = 0.0f;
}

void TremoloBlock::process(juce::AudioBuffer<float>& buffer) noexcept
{
    engageFade.setOff(off);
    if (off && engageFade.fadedOut())
        return;

    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    const float increment = static_cast<float>(rate / sampleRate);
    // The gain lifts with depth so that a deep tremolo does not sound quieter than the dry signal.
    const float makeUp = 1.0f + 0.35f * depth;
    float* samples = buffer.getWritePointer(0);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        lfoPhase += increment;
        lfoPhase -= std::floor(lfoPhase);
        const float lfo = std::sin(twoPi * lfoPhase);
        const float gain = std::clamp(((0.5f * lfo + 0.5f) * depth + (1.0f - depth)) * makeUp, 0.0f, 1.5f);
        const float x = samples[i];
        samples[i] = engageFade.mix(x, gain * x);
    }
}
