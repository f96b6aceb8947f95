/*
 * Runs channel 0 through the framework chorus on a copy in a one-channel wet buffer, in pieces no
 * longer than the prepared block size. The engage fade then cross-fades each dry sample with its
 * wet one. prepare must run before process, because it sizes the buffer and the chorus.
 * applyParameters pushes the clamped fields into the chorus.
 */
#include "engine/chorus_block.h"

#include <algorithm>

void ChorusBlock::prepare(double fs, int blockSize)
{
    sampleRate = fs;
    // A block size of zero or less still gives a one-sample piece size.
    preparedBlockSize = juce::jmax(1, blockSize);
    wetBuffer.setSize(1, preparedBlockSize);
    chorus.prepare({fs, static_cast<juce::uint32>(preparedBlockSize), 1});
    applyParameters();
    engageFade.prepare(fs, off);
    reset();
}

void ChorusBlock::reset() noexcept
{
    chorus.reset();
}

void ChorusBlock::process(juce::AudioBuffer<float>& buffer) noexcept
{
    engageFade.setOff(off);
    // A zero piece size means prepare has not run, so the signal passes dry.
    if (preparedBlockSize <= 0 || (off && engageFade.fadedOut()))
        return;

    // The framework chorus holds buffers of the prepared size, so longer blocks go through in pieces.
    float* samples = buffer.getWritePointer(0);
    const int total = buffer.getNumSamples();
    for (int start = 0; start < total; start += preparedBlockSize)
    {
        // Example: 700 samples with 512 prepared run as pieces of 512 and 188.
        const int n = std::min(preparedBlockSize, total - start);
        float* dry = samples + start;
        float* wet = wetBuffer.getWritePointer(0);
        std::copy(dry, dry + n, wet);
        juce::dsp::AudioBlock<float> block(wetBuffer.getArrayOfWritePointers(), 1, static_cast<size_t>(n));
        chorus.process(juce::dsp::ProcessContextReplacing<float>(block));
        for (int i = 0; i < n; ++i)
        {
            dry[i] = engageFade.mix(dry[i], wet[i]);
        }
    }
}

void ChorusBlock::applyParameters() noexcept
{
    chorus.setRate(std::clamp(rate, 0.0f, 20.0f));
    chorus.setDepth(std::clamp(depth, 0.0f, 1.0f));
    // Only rate, depth and mix follow the fields; the centre delay and feedback stay fixed.
    chorus.setCentreDelay(7.0f);
    chorus.setFeedback(0.0f);
    chorus.setMix(std::clamp(mix, 0.0f, 1.0f));
}
