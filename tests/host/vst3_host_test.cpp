// The built VST3 bundle as a host meets it: scanned and loaded through JUCE's VST3 hosting, checked
// for its identity, buses and parameters, played, and its state carried to a second instance.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct Host
{
    juce::ScopedJuceInitialiser_GUI messageThread;
    juce::VST3PluginFormat format;

    [[nodiscard]] juce::PluginDescription describe()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile(found, ZEF_VST3_BUNDLE);
        if (found.size() != 1)
            return {};
        return *found[0];
    }

    [[nodiscard]] std::unique_ptr<juce::AudioPluginInstance>
    create(const juce::PluginDescription& description)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription(description, sampleRate, blockSize, error);
        EXPECT_NE(instance, nullptr) << error;
        return instance;
    }
};

// The plug-in's own parameters, without the bypass switch that the VST3 wrapper adds.
[[nodiscard]] juce::Array<juce::AudioProcessorParameter*> ownParameters(juce::AudioPluginInstance& instance)
{
    juce::Array<juce::AudioProcessorParameter*> parameters;
    for (auto* parameter : instance.getParameters())
        if (parameter != instance.getBypassParameter())
            parameters.add(parameter);
    return parameters;
}

[[nodiscard]] juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& instance,
                                                            const juce::String& name)
{
    for (auto* parameter : ownParameters(instance))
        if (parameter->getName(100) == name)
            return parameter;
    return nullptr;
}

// Plays a guitar-like test signal (a decaying chord of three sines) on the mono input and returns
// the stereo output of every block, one after the other.
[[nodiscard]] juce::AudioBuffer<float> play(juce::AudioPluginInstance& instance, int blocks)
{
    juce::AudioBuffer<float> output(2, blocks * blockSize);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        for (int i = 0; i < blockSize; ++i)
        {
            const double t = static_cast<double>(b * blockSize + i) / sampleRate;
            const double envelope = std::exp(-3.0 * t);
            buffer.setSample(
                0, i,
                static_cast<float>(0.3 * envelope *
                                   (std::sin(2.0 * juce::MathConstants<double>::pi * 110.0 * t) +
                                    0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 165.0 * t) +
                                    0.25 * std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * t))));
        }
        instance.processBlock(buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            output.copyFrom(channel, b * blockSize, buffer, channel, 0, blockSize);
    }
    return output;
}

void startPlaying(juce::AudioPluginInstance& instance)
{
    instance.setRateAndBufferSizeDetails(sampleRate, blockSize);
    instance.prepareToPlay(sampleRate, blockSize);
}
} // namespace

TEST(Vst3Host, LoadsPlaysAndCarriesItsStateToASecondInstance)
{
    Host host;
    const auto description = host.describe();
    ASSERT_EQ(description.pluginFormatName, "VST3") << "no plug-in found in " << ZEF_VST3_BUNDLE;
    EXPECT_EQ(description.name, "Zefrig");
    EXPECT_EQ(description.version, "1.8.0");
    EXPECT_EQ(description.category, "Fx");
    EXPECT_FALSE(description.isInstrument);

    auto first = host.create(description);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getName(), "Zefrig");
    ASSERT_EQ(first->getBusCount(true), 1);
    ASSERT_EQ(first->getBusCount(false), 1);
    EXPECT_EQ(first->getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::mono());
    EXPECT_EQ(first->getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(first->getLatencySamples(), 0);

    const auto parameters = ownParameters(*first);
    ASSERT_EQ(parameters.size(), 176);
    EXPECT_EQ(parameters.getFirst()->getName(100), "Input");
    EXPECT_EQ(parameters.getLast()->getName(100), "Wah Pedal");

    // The mono guitar reaches both outputs through the default rig.
    startPlaying(*first);
    const auto defaultOutput = play(*first, 40);
    for (int channel = 0; channel < 2; ++channel)
    {
        const float rms = defaultOutput.getRMSLevel(channel, 0, defaultOutput.getNumSamples());
        EXPECT_TRUE(std::isfinite(rms));
        EXPECT_GT(rms, 0.01f) << "output channel " << channel;
    }

    first->releaseResources();

    // A changed rig is saved from one instance ...
    auto edited = host.create(description);
    ASSERT_NE(edited, nullptr);
    for (const auto& [name, value] : {std::pair{"Output", 0.2f},
                                      {"Delay Mix", 0.8f},
                                      {"Amp Mode", 1.0f},
                                      {"Reverb Engine", 1.0f},
                                      {"Tremolo Engage", 1.0f},
                                      {"Delay Bypass", 1.0f},
                                      {"Reverb Bypass", 1.0f}})
    {
        auto* parameter = parameterNamed(*edited, name);
        ASSERT_NE(parameter, nullptr) << name;
        parameter->setValueNotifyingHost(value);
    }
    juce::MemoryBlock state;
    edited->getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);

    // ... and a new instance restored from it has the same parameters and plays exactly the same.
    auto restored = host.create(description);
    ASSERT_NE(restored, nullptr);
    restored->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    const auto editedParameters = ownParameters(*edited);
    const auto restoredParameters = ownParameters(*restored);
    ASSERT_EQ(restoredParameters.size(), editedParameters.size());
    for (int i = 0; i < editedParameters.size(); ++i)
        EXPECT_FLOAT_EQ(restoredParameters[i]->getValue(), editedParameters[i]->getValue())
            << editedParameters[i]->getName(100);

    startPlaying(*edited);
    startPlaying(*restored);
    const auto editedOutput = play(*edited, 40);
    const auto restoredOutput = play(*restored, 40);
    float largestDifference = 0.0f;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < editedOutput.getNumSamples(); ++i)
            largestDifference = std::max(largestDifference, std::abs(editedOutput.getSample(channel, i) -
                                                                     restoredOutput.getSample(channel, i)));
    EXPECT_EQ(largestDifference, 0.0f);

    // The changed rig sounds different from the default one, so the comparison above means something.
    float changed = 0.0f;
    for (int i = 0; i < editedOutput.getNumSamples(); ++i)
        changed = std::max(changed, std::abs(editedOutput.getSample(0, i) - defaultOutput.getSample(0, i)));
    EXPECT_GT(changed, 0.01f);

    edited->releaseResources();
    restored->releaseResources();
}
