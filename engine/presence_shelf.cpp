#include "engine/presence_shelf.h"

void PresenceShelf::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
}

void PresenceShelf::reset() noexcept
{
}

void PresenceShelf::process(juce::AudioBuffer<float>& /*buffer*/) noexcept
{
}
