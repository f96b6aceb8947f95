#include "engine/tremolo_block.h"

#include "engine/vector_sine.h"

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

    const float increment = static_cast<float>(rate / sampleRate);
    // The gain lifts with depth so that a deep tremolo does not sound quieter than the dry signal.
    const float makeUp = 1.0f + 0.35f * depth;
    float* samples = buffer.getWritePointer(0);
    const int n = buffer.getNumSamples();
    // The LFO's sines a stretch at a time: its phase does not depend on the signal.
    playWithCycleSine(n, lfoPhase, increment,
                      [&](int i, float sine) noexcept
                      {
                          const float gain = std::clamp(
                              ((0.5f * sine + 0.5f) * depth + (1.0f - depth)) * makeUp, 0.0f, 1.5f);
                          const float x = samples[i];
                          samples[i] = engageFade.mix(x, gain * x);
                      });
}
