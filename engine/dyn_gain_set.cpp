#include "engine/dyn_gain_set.h"

#include "engine/sweep_analysis.h"

#include <algorithm>
#include <cmath>

namespace
{
// Both ends of a segment count as "at rest on one capture" this close to them.
constexpr float restMargin = 0.001f;

// A one-channel view of `numSamples` samples; refers, never allocates.
[[nodiscard]] juce::AudioBuffer<float> monoView(float* samples, int numSamples) noexcept
{
    float* channels[] = {samples};
    return juce::AudioBuffer<float>(channels, 1, numSamples);
}

void playCapture(AudioEngine::DynGainSet& set, int index, float* samples, int numSamples) noexcept
{
    auto& model = set.models[static_cast<size_t>(index)];
    if (model == nullptr)
        return;
    auto view = monoView(samples, numSamples);
    model->process(view);
    set.applyAlignmentDelay(index, samples, numSamples);
}

[[nodiscard]] float pairCorrelation(const std::vector<float>& values, int pair) noexcept
{
    return pair >= 0 && pair < static_cast<int>(values.size()) ? values[static_cast<size_t>(pair)] : 1.0f;
}

// One stretch of a sweep no longer than the scratch buffer.
void playSweepChunk(AudioEngine::DynGainSet& set, int count, LinearRamp& positionRamp, float& lowPassA,
                    float& lowPassB, float* scratch, float* samples, int n, float splitCoeff) noexcept
{
    // The pair is chosen once from the position at the start; within the chunk only the weight moves.
    const float start = positionRamp.getCurrentValue();
    int upper = count - 1;
    for (int i = 1; i <= count - 2; ++i)
    {
        if (set.gains[static_cast<size_t>(i)] >= start)
        {
            upper = i;
            break;
        }
    }
    const int lower = upper - 1;
    const float low = set.gains[static_cast<size_t>(lower)];
    const float width = std::max(0.000001f, set.gains[static_cast<size_t>(upper)] - low);
    const float fraction = std::clamp((start - low) / width, 0.0f, 1.0f);

    if (!positionRamp.isSmoothing() && (fraction <= restMargin || fraction >= 1.0f - restMargin))
    {
        positionRamp.skip(n);
        playCapture(set, fraction >= 1.0f - restMargin ? upper : lower, samples, n);
        return;
    }

    std::copy(samples, samples + n, scratch);
    playCapture(set, lower, samples, n);
    playCapture(set, upper, scratch, n);

    const float corrLow = pairCorrelation(set.lowCorr, lower);
    const float corrHigh = pairCorrelation(set.highCorr, lower);
    for (int k = 0; k < n; ++k)
    {
        const float w = std::clamp((positionRamp.getNextValue() - low) / width, 0.0f, 1.0f);
        const float u = 1.0f - w;
        const float xLow = samples[k];
        const float xHigh = scratch[k];
        lowPassA += (xLow - lowPassA) * splitCoeff;
        lowPassB += (xHigh - lowPassB) * splitCoeff;
        // Dividing by the power of the partly correlated sum keeps the level steady across the fade,
        // for the bass and for the rest separately.
        const float cross = 2.0f * w * u;
        const float own = w * w + u * u;
        const float high = ((xLow - lowPassA) * u + (xHigh - lowPassB) * w) /
                           std::sqrt(std::max(0.1f, cross * corrHigh + own));
        const float bass = (lowPassA * u + lowPassB * w) / std::sqrt(std::max(0.1f, cross * corrLow + own));
        samples[k] = high + bass;
    }
}

// The pedal capture slot and the built-in drive slot: a sweep or a single capture, faded in and out
// against the dry signal, with an optional tone control above 723 Hz.
void playCaptureSlot(AudioEngine& engine, AudioEngine::DynGainSet* sweep, float position,
                     SweepPlaybackState& sweepState, Model::IModelProcessor* model, PedalSlotState& slot,
                     bool shapesTone, juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    slot.engageFade.setOff(slot.off);

    const bool sweepPlays = sweep != nullptr && !sweep->models.empty();
    const bool canPlay = sweepPlays || (model != nullptr && model->isLoaded());
    const int capacity = slot.dryBuffer.getNumSamples();
    const int n = std::min(numSamples, buffer.getNumSamples());
    if (!canPlay || (slot.off && slot.engageFade.fadedOut()) || capacity <= 0 || n <= 0 ||
        buffer.getNumChannels() < 1)
    {
        slot.engageFade.skip(numSamples);
        slot.levelRamp.skip(numSamples);
        if (shapesTone)
            slot.toneRamp.skip(numSamples);
        return;
    }

    float* const samples = buffer.getWritePointer(0);
    float* const dry = slot.dryBuffer.getWritePointer(0);
    // The dry buffer holds one prepared block; a longer stretch is played in pieces of that size.
    for (int start = 0; start < n; start += capacity)
    {
        const int length = std::min(capacity, n - start);
        float* const wet = samples + start;
        std::copy(wet, wet + length, dry);

        auto view = monoView(wet, length);
        if (sweepPlays)
        {
            auto scratch = juce::AudioBuffer<float>(sweepState.scratch.getArrayOfWritePointers(), 1,
                                                    std::min(length, sweepState.scratch.getNumSamples()));
            engine.processDynGainSet(*sweep, position, sweepState.positionRamp, sweepState.lowPassA,
                                     sweepState.lowPassB, scratch, view, length);
        }
        else
        {
            model->process(view);
        }

        if (shapesTone)
        {
            for (int k = 0; k < length; ++k)
            {
                const float level = slot.levelRamp.getNextValue();
                slot.toneLowPass += (wet[k] - slot.toneLowPass) * slot.toneCoeff;
                const float tone = slot.toneRamp.getNextValue();
                const float shaped = (wet[k] - slot.toneLowPass) * tone + slot.toneLowPass;
                wet[k] = slot.engageFade.mix(dry[k], level * shaped);
            }
        }
        else
        {
            for (int k = 0; k < length; ++k)
            {
                const float level = slot.levelRamp.getNextValue();
                wet[k] = slot.engageFade.mix(dry[k], level * wet[k]);
            }
        }
    }
}
} // namespace

void AudioEngine::DynGainSet::applyAlignmentDelay(int modelIndex, float* samples, int numSamples) noexcept
{
    if (modelIndex < 0 || modelIndex >= static_cast<int>(alignDelay.size()))
        return;
    const int delay = std::min(alignDelay[static_cast<size_t>(modelIndex)], maxAlignDelay);
    if (delay <= 0 || rings.size() != models.size() || ringPos.size() != models.size())
        return;

    auto& ring = rings[static_cast<size_t>(modelIndex)];
    int& position = ringPos[static_cast<size_t>(modelIndex)];
    if (position < 0 || position >= delay)
        position = 0;
    for (int k = 0; k < numSamples; ++k)
    {
        std::swap(samples[k], ring[static_cast<size_t>(position)]);
        if (++position >= delay)
            position = 0;
    }
}

void AudioEngine::DynGainSet::analyse(double sampleRate, int blockSize)
{
    const size_t count = models.size();
    if (count < 2)
        return;
    const int block = std::max(1, blockSize);
    const int chunk = std::max(minAnalysisChunk, block);
    lowCorr.clear();
    highCorr.clear();
    std::vector<int> offsets{0};
    for (size_t j = 0; j + 1 < count; ++j)
    {
        auto& first = *models[j];
        auto& second = *models[j + 1];
        first.prepare(sampleRate, chunk);
        second.prepare(sampleRate, chunk);
        const auto pair = analyseSweepPair(first, second, sampleRate, chunk);
        lowCorr.push_back(pair.lowCorr);
        highCorr.push_back(pair.highCorr);
        offsets.push_back(offsets[j] + pair.lag);
    }

    // The analysis left its noise in every model: start them clean at the engine's block size.
    for (auto& model : models)
        model->prepare(sampleRate, block);

    // A capture at another model rate is resampled with another delay, which changes with the host
    // rate; what is kept is the delay of the captures themselves.
    const int firstLatency = models.front()->getLatencySamples();
    captureOffsets.clear();
    for (size_t j = 0; j < count; ++j)
        captureOffsets.push_back((offsets[j] - (models[j]->getLatencySamples() - firstLatency)) / sampleRate);

    alignAt(sampleRate);
    rings.assign(count, {});
    ringPos.assign(count, 0);
}

void AudioEngine::DynGainSet::alignAt(double sampleRate)
{
    // The offsets were measured at some rate; the delays that line the captures up are counted in
    // samples of this one, through each capture's own resampling delay at it.
    const int firstLatency = models.front()->getLatencySamples();
    std::vector<int> offsets;
    offsets.reserve(models.size());
    for (size_t j = 0; j < models.size(); ++j)
        offsets.push_back(static_cast<int>(std::lround(captureOffsets[j] * sampleRate)) +
                          models[j]->getLatencySamples() - firstLatency);
    alignDelay = alignmentDelays(offsets);
}

void AudioEngine::DynGainSet::prepare(double sampleRate, int blockSize)
{
    const bool hasModels = models.size() >= 2 && std::none_of(models.begin(), models.end(),
                                                              [](const auto& m) { return m == nullptr; });
    if (sampleRate > 0.0 && hasModels && lowCorr.empty() && captureOffsets.empty())
    {
        analyse(sampleRate, blockSize);
        return;
    }

    for (auto& model : models)
        if (model != nullptr)
            model->prepare(sampleRate, blockSize);

    if (sampleRate > 0.0 && hasModels && captureOffsets.size() == models.size())
        alignAt(sampleRate);
    for (auto& ring : rings)
        ring.fill(0.0f);
    std::fill(ringPos.begin(), ringPos.end(), 0);
}

void AudioEngine::processDynGainSet(DynGainSet& set, float position, LinearRamp& positionRamp,
                                    float& lowPassA, float& lowPassB, juce::AudioBuffer<float>& scratch,
                                    juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    positionRamp.setTargetValue(position);

    const int count = static_cast<int>(std::min(set.models.size(), set.gains.size()));
    const int n = std::min(numSamples, buffer.getNumSamples());
    if (count == 0 || n <= 0 || buffer.getNumChannels() < 1)
    {
        positionRamp.skip(numSamples);
        return;
    }

    float* const samples = buffer.getWritePointer(0);
    if (count == 1)
    {
        positionRamp.skip(n);
        playCapture(set, 0, samples, n);
        return;
    }

    // The scratch buffer holds one prepared block; a longer stretch is played in pieces of that size.
    const int capacity = scratch.getNumChannels() > 0 ? scratch.getNumSamples() : 0;
    if (capacity <= 0)
    {
        // Nothing to mix into: the capture nearest the position plays alone.
        positionRamp.skip(n);
        const float at = positionRamp.getCurrentValue();
        int nearest = 0;
        for (int i = 1; i < count; ++i)
            if (std::abs(set.gains[static_cast<size_t>(i)] - at) <
                std::abs(set.gains[static_cast<size_t>(nearest)] - at))
                nearest = i;
        playCapture(set, nearest, samples, n);
        return;
    }
    float* const second = scratch.getWritePointer(0);
    for (int start = 0; start < n; start += capacity)
        playSweepChunk(set, count, positionRamp, lowPassA, lowPassB, second, samples + start,
                       std::min(capacity, n - start), sweepSplitCoeff);
}

void AudioEngine::processZefPedalSlot(juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    playCaptureSlot(*this, pedalSweep.load(std::memory_order_acquire), pedalSweepPosition, pedalSweepState,
                    pedalModel.get(), pedalSlot, false, buffer, numSamples);
}

void AudioEngine::processDriveSlot(juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    playCaptureSlot(*this, driveSweep.load(std::memory_order_acquire), driveSweepPosition, driveSweepState,
                    driveModel.get(), driveSlot, true, buffer, numSamples);
}
