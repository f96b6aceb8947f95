#include "engine/dyn_gain_set.h"

void AudioEngine::DynGainSet::applyAlignmentDelay(int /*modelIndex*/, float* /*samples*/,
                                                  int /*numSamples*/) noexcept
{
}

void AudioEngine::processDynGainSet(DynGainSet& /*set*/, float /*position*/, LinearRamp& /*positionRamp*/,
                                    float& /*lowPassA*/, float& /*lowPassB*/,
                                    juce::AudioBuffer<float>& /*scratch*/,
                                    juce::AudioBuffer<float>& /*buffer*/, int /*numSamples*/) noexcept
{
}

// Stand-ins until the sweeps are built: a slot plays its single capture when switched on.
void AudioEngine::processZefPedalSlot(juce::AudioBuffer<float>& buffer, int /*numSamples*/) noexcept
{
    if (!pedalSlot.off && pedalModel != nullptr && pedalModel->isLoaded())
        pedalModel->process(buffer);
}

void AudioEngine::processTs9Slot(juce::AudioBuffer<float>& buffer, int /*numSamples*/) noexcept
{
    if (!driveSlot.off && driveModel != nullptr && driveModel->isLoaded())
        driveModel->process(buffer);
}
