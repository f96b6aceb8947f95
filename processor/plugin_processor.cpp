#include "processor/plugin_processor.h"

ZefPluginProcessor::ZefPluginProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::mono(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
}

ZefPluginProcessor::~ZefPluginProcessor() = default;

void ZefPluginProcessor::prepareToPlay(double, int) {}

void ZefPluginProcessor::releaseResources() {}

bool ZefPluginProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::mono()
           && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

// Audio thread.
void ZefPluginProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    for (int channel = 1; channel < buffer.getNumChannels(); ++channel)
        buffer.copyFrom(channel, 0, buffer, 0, 0, numSamples);
}

void ZefPluginProcessor::getStateInformation(juce::MemoryBlock&) {}

void ZefPluginProcessor::setStateInformation(const void*, int) {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZefPluginProcessor();
}
