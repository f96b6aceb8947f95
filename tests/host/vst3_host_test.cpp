// The built VST3 bundle as a host meets it: scanned and loaded through JUCE's VST3 hosting, checked
// for its identity, buses and parameters, played, and its state, with a capture as amplifier A,
// carried to a second instance.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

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

enum class Signal
{
    chord,       // a chord of three sines that decays from the first sample played
    steadyChord, // the same chord at a steady level
    silence
};

// Fills `buffer` with the test signal on the mono input, from sample `first` of the signal.
void fillInput(juce::AudioBuffer<float>& buffer, juce::int64 first, Signal signal)
{
    buffer.clear();
    if (signal == Signal::silence)
        return;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = static_cast<double>(first + i) / sampleRate;
        const double envelope = signal == Signal::chord ? std::exp(-3.0 * t) : 0.5;
        const double twoPi = 2.0 * juce::MathConstants<double>::pi;
        buffer.setSample(0, i,
                         static_cast<float>(0.3 * envelope *
                                            (std::sin(twoPi * 110.0 * t) + 0.5 * std::sin(twoPi * 165.0 * t) +
                                             0.25 * std::sin(twoPi * 220.0 * t))));
    }
}

// Plays the test signal and returns the stereo output of every block, one after the other.
[[nodiscard]] juce::AudioBuffer<float> play(juce::AudioPluginInstance& instance, int blocks,
                                            Signal signal = Signal::chord)
{
    juce::AudioBuffer<float> output(2, blocks * blockSize);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        fillInput(buffer, static_cast<juce::int64>(b) * blockSize, signal);
        instance.processBlock(buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            output.copyFrom(channel, b * blockSize, buffer, channel, 0, blockSize);
    }
    return output;
}

[[nodiscard]] float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                                      int channels)
{
    float largest = 0.0f;
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max(largest, std::abs(a.getSample(channel, i) - b.getSample(channel, i)));
    return largest;
}

void startPlaying(juce::AudioPluginInstance& instance)
{
    instance.setRateAndBufferSizeDetails(sampleRate, blockSize);
    instance.prepareToPlay(sampleRate, blockSize);
}

// A Linear capture (a short filter with gain) written by the test into its private home.
[[nodiscard]] juce::File writeCapture()
{
    const auto file = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                          .getChildFile("host-models")
                          .getChildFile("Filter Amp.zef");
    (void)file.getParentDirectory().createDirectory();
    (void)file.replaceWithText(R"({"version":"0.7.0","architecture":"Linear",)"
                               R"("config":{"receptive_field":4,"bias":false},)"
                               R"("weights":[0.9,-0.6,0.3,1.5],"sample_rate":48000,"metadata":{}})");
    return file;
}

// What the host saves: its own document whose "IComponent" element holds, in Base64, the
// plug-in's state followed by the VST3 wrapper's private data (which starts with a zero byte). The
// plug-in's state is an XML document whose root element carries the rig, "model_path" among it.
struct HostState
{
    std::unique_ptr<juce::XmlElement> host;
    std::unique_ptr<juce::XmlElement> plugin;
    juce::MemoryBlock wrapperData;
};

[[nodiscard]] HostState parseState(const juce::MemoryBlock& state)
{
    HostState parsed;
    parsed.host = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    auto* component = parsed.host != nullptr ? parsed.host->getChildByName("IComponent") : nullptr;
    juce::MemoryBlock bytes;
    if (component == nullptr || !bytes.fromBase64Encoding(component->getAllSubText()))
        return parsed;
    const auto* data = static_cast<const char*>(bytes.getData());
    const auto end = std::find(data, data + bytes.getSize(), '\0');
    const auto pluginSize = static_cast<std::size_t>(end - data);
    parsed.plugin = juce::parseXML(juce::String::fromUTF8(data, static_cast<int>(pluginSize)));
    parsed.wrapperData.append(data + pluginSize, bytes.getSize() - pluginSize);
    return parsed;
}

[[nodiscard]] juce::MemoryBlock withModelPath(const juce::MemoryBlock& state, const juce::String& path)
{
    auto parsed = parseState(state);
    if (parsed.plugin == nullptr)
        return {};
    parsed.plugin->setAttribute("model_path", path);
    const auto text = parsed.plugin->toString();
    juce::MemoryBlock bytes(text.toRawUTF8(), text.getNumBytesAsUTF8());
    bytes.append(parsed.wrapperData.getData(), parsed.wrapperData.getSize());
    auto* component = parsed.host->getChildByName("IComponent");
    component->deleteAllChildElements();
    component->addTextElement(bytes.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary(*parsed.host, result);
    return result;
}

[[nodiscard]] juce::String modelPathOf(const juce::MemoryBlock& state)
{
    const auto parsed = parseState(state);
    return parsed.plugin != nullptr ? parsed.plugin->getStringAttribute("model_path") : juce::String();
}

// Plays a steady signal through `withModel` and, block for block, through `withoutModel` (the
// same rig without its capture) until their outputs differ: the capture is loaded on a thread of
// its own and installed by a later block. Both instances are prepared again first. False when the
// capture has not played within a generous time.
[[nodiscard]] bool waitUntilTheCapturePlays(juce::AudioPluginInstance& withModel,
                                            juce::AudioPluginInstance& withoutModel)
{
    startPlaying(withModel);
    startPlaying(withoutModel);
    juce::AudioBuffer<float> a(2, blockSize);
    juce::AudioBuffer<float> b(2, blockSize);
    juce::MidiBuffer midi;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (juce::int64 first = 0; std::chrono::steady_clock::now() < deadline; first += blockSize)
    {
        fillInput(a, first, Signal::steadyChord);
        fillInput(b, first, Signal::steadyChord);
        withModel.processBlock(a, midi);
        withoutModel.processBlock(b, midi);
        if (largestDifference(a, b, 2) > 1.0e-3f)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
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

    // A changed rig with a capture as amplifier A is restored into one instance, the way a host
    // opens a project ...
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
    juce::MemoryBlock withoutCapture;
    edited->getStateInformation(withoutCapture);
    ASSERT_GT(withoutCapture.getSize(), 0u);
    const auto capture = writeCapture();
    const auto withCapture = withModelPath(withoutCapture, capture.getFullPathName());
    ASSERT_GT(withCapture.getSize(), 0u);
    edited->setStateInformation(withCapture.getData(), static_cast<int>(withCapture.getSize()));

    // The same rig without the capture: until the capture is installed both play alike.
    auto withoutModel = host.create(description);
    ASSERT_NE(withoutModel, nullptr);
    withoutModel->setStateInformation(withoutCapture.getData(), static_cast<int>(withoutCapture.getSize()));
    ASSERT_TRUE(waitUntilTheCapturePlays(*edited, *withoutModel)) << "the capture never played";

    // ... the state saved from it names the capture ...
    juce::MemoryBlock state;
    edited->getStateInformation(state);
    EXPECT_EQ(modelPathOf(state), capture.getFullPathName());

    // ... and a new instance restored from that state has the same parameters, loads the capture
    // and plays exactly the same.
    auto restored = host.create(description);
    ASSERT_NE(restored, nullptr);
    restored->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    const auto editedParameters = ownParameters(*edited);
    const auto restoredParameters = ownParameters(*restored);
    ASSERT_EQ(restoredParameters.size(), editedParameters.size());
    for (int i = 0; i < editedParameters.size(); ++i)
        EXPECT_FLOAT_EQ(restoredParameters[i]->getValue(), editedParameters[i]->getValue())
            << editedParameters[i]->getName(100);
    ASSERT_TRUE(waitUntilTheCapturePlays(*restored, *withoutModel)) << "the restored capture never played";

    // From the same starting point: the capture's history is flushed with silence and the rig
    // prepared again. What each instance loads in the background (the restored one started last)
    // may land between two rounds, so rounds repeat until the two agree; a restore that differs
    // never does.
    juce::AudioBuffer<float> editedOutput, restoredOutput, modelLessOutput;
    float difference = 1.0f;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (difference != 0.0f && std::chrono::steady_clock::now() < deadline)
    {
        for (auto* instance : {edited.get(), restored.get(), withoutModel.get()})
        {
            (void)play(*instance, 4, Signal::silence);
            instance->releaseResources();
            startPlaying(*instance);
        }
        editedOutput = play(*edited, 40);
        restoredOutput = play(*restored, 40);
        modelLessOutput = play(*withoutModel, 40);
        difference = largestDifference(editedOutput, restoredOutput, 2);
    }
    EXPECT_EQ(difference, 0.0f);

    // The capture is heard in what was compared, and the changed rig sounds different from the
    // default one, so the comparison above means something.
    EXPECT_GT(largestDifference(editedOutput, modelLessOutput, 2), 0.01f);
    EXPECT_GT(largestDifference(editedOutput, defaultOutput, 1), 0.01f);

    for (auto* instance : {edited.get(), restored.get(), withoutModel.get()})
        instance->releaseResources();
}

// A host's automation at its worst: every parameter moves to a random value before every block.
// The output stays finite and bounded throughout.
TEST(Vst3Host, AnAutomationStormOfEveryParameterEveryBlockPlaysBoundedAudio)
{
    Host host;
    auto instance = host.create(host.describe());
    ASSERT_NE(instance, nullptr);
    startPlaying(*instance);
    const auto parameters = ownParameters(*instance);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    int nonFinite = 0;
    float peak = 0.0f;
    for (int b = 0; b < 300; ++b)
    {
        for (auto* parameter : parameters)
            parameter->setValue(value(random));
        fillInput(buffer, static_cast<juce::int64>(b) * blockSize, Signal::steadyChord);
        instance->processBlock(buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
            {
                const float sample = buffer.getSample(channel, i);
                if (!std::isfinite(sample))
                    ++nonFinite;
                else
                    peak = std::max(peak, std::abs(sample));
            }
    }
    instance->releaseResources();
    EXPECT_EQ(nonFinite, 0);
    // Random knobs can stack their gains to about +60 dB; an unstable filter or a runaway feedback
    // loop would grow far beyond that.
    EXPECT_LT(peak, 1.0e4f);
}
