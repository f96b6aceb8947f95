#pragma once

// A processor that only hosts parameters, for tests and benchmarks that need a parameter state but
// not the whole plug-in; it makes no sound and keeps no state of its own.

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>

namespace zef_test
{
class SilentProcessor : public juce::AudioProcessor
{
public:
    // The plug-in's buses: mono in, stereo out.
    explicit SilentProcessor(juce::String processorName)
        : AudioProcessor(BusesProperties()
                             .withInput("Input", juce::AudioChannelSet::mono(), true)
                             .withOutput("Output", juce::AudioChannelSet::stereo(), true))
        , name(std::move(processorName))
    {
    }

    const juce::String getName() const override { return name; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

private:
    const juce::String name;
};
} // namespace zef_test
