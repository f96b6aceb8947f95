#include "engine/cab_ir_loader.h"

void CabIrLoader::load(const juce::File& file)
{
    impulseResponseFile = file;
    readImpulseResponse(rateVariantFile(file));
}

void CabIrLoader::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
}

void CabIrLoader::reset() noexcept
{
}

void CabIrLoader::process(juce::AudioBuffer<float>& /*buffer*/, bool /*stereo*/) noexcept
{
}

void CabIrLoader::setBypass(bool shouldBypass) noexcept
{
    bypassed = shouldBypass;
}

juce::File CabIrLoader::rateVariantFile(const juce::File& file) const
{
    return file;
}

void CabIrLoader::readImpulseResponse(const juce::File& /*file*/)
{
}
