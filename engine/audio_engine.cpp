#include "engine/audio_engine.h"

#include "engine/dyn_gain_set.h"

AudioEngine::AudioEngine()
    : pedalOrder(0x080302u)
{
}

AudioEngine::~AudioEngine() = default;

void AudioEngine::prepare(double newSampleRate, int newBlockSize, int /*numChannels*/)
{
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
}

void AudioEngine::reset() noexcept
{
}

void AudioEngine::process(juce::AudioBuffer<float>& /*buffer*/) noexcept
{
}

std::unique_ptr<Model::IModelProcessor>
AudioEngine::swapAmpModel(std::unique_ptr<Model::IModelProcessor> model)
{
    ampModel.swap(model);
    return model;
}

std::unique_ptr<Model::IModelProcessor>
AudioEngine::swapAmpBModel(std::unique_ptr<Model::IModelProcessor> model)
{
    ampBModel.swap(model);
    return model;
}

std::unique_ptr<Model::IModelProcessor>
AudioEngine::swapZefPedalModel(std::unique_ptr<Model::IModelProcessor> model)
{
    pedalModel.swap(model);
    return model;
}

std::unique_ptr<Model::IModelProcessor>
AudioEngine::swapTs9Model(std::unique_ptr<Model::IModelProcessor> model)
{
    driveModel.swap(model);
    return model;
}

void AudioEngine::setAmpMix(float, float, float, float) noexcept
{
}
void AudioEngine::setCabMix(float, float, float, float, bool, bool, bool) noexcept
{
}
void AudioEngine::updateAmpBLevel() noexcept
{
}
void AudioEngine::setModelQuality(bool)
{
}
void AudioEngine::pushAnalysisSamples(const float*, int) noexcept
{
}
void AudioEngine::readAnalysisSamples(float*, int) const noexcept
{
}
