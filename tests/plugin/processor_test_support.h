#pragma once

// Helpers shared by the processor tests: a message thread, small model files written at test time,
// parameter access and block processing.

#include "processor/plugin_processor.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace processor_test
{
inline constexpr double pi = 3.14159265358979323846;

// A linear model file: y(t) = sum_k weights[k] x(t - k), at 48 kHz.
inline juce::File writeLinearModel(const juce::String& name, std::vector<float> weights)
{
    auto folder =
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("processor-models");
    (void)folder.createDirectory();
    juce::String text =
        "{\"version\": \"0.7.0\", \"architecture\": \"Linear\", \"config\": {\"receptive_field\": ";
    text << static_cast<int>(weights.size()) << ", \"bias\": false}, \"weights\": [";
    for (size_t i = 0; i < weights.size(); ++i)
        text << (i > 0 ? ", " : "") << juce::String(weights[i], 8);
    text << "], \"sample_rate\": 48000}";
    const auto file = folder.getChildFile(name);
    (void)file.replaceWithText(text);
    return file;
}

inline void setParameter(ZefPluginProcessor& processor, const char* id, float realValue)
{
    auto* parameter = processor.parameterState.apvts.getParameter(id);
    ASSERT_NE(parameter, nullptr) << id;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(realValue));
}

[[nodiscard]] inline float parameterValue(const ZefPluginProcessor& processor, const char* id)
{
    return processor.parameterState.apvts.getRawParameterValue(id)->load();
}

// What a host does before playing: the rate and block size, then prepareToPlay.
inline void prepare(ZefPluginProcessor& processor, double sampleRate, int blockSize)
{
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);
}

// Plays `blocks` blocks of a sine (amplitude, frequency) on the mono input; `onOutput` sees each
// processed block.
inline void playSine(ZefPluginProcessor& processor, juce::AudioBuffer<float>& buffer, double sampleRate,
                     float amplitude, double frequency, int blocks, long long& sampleClock,
                     const std::function<void(const juce::AudioBuffer<float>&)>& onOutput = {})
{
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(
                0, i,
                amplitude * static_cast<float>(std::sin(2.0 * pi * frequency *
                                                        static_cast<double>(sampleClock + i) / sampleRate)));
        sampleClock += buffer.getNumSamples();
        processor.processBlock(buffer, midi);
        if (onOutput)
            onOutput(buffer);
    }
}

// How long a test waits for background work (a model load, a hand-over) before calling it hung:
// far beyond what it takes, as a busy machine can hold a loader up for seconds.
inline constexpr std::chrono::seconds backgroundWorkLimit{60};

// Polls `done` without running any block until it holds or the limit passes.
inline bool waitFor(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + backgroundWorkLimit;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Processes silent blocks, sleeping between them, until `done` holds or the time runs out.
inline bool processUntil(ZefPluginProcessor& processor, juce::AudioBuffer<float>& buffer,
                         const std::function<bool()>& done,
                         std::chrono::milliseconds limit = backgroundWorkLimit)
{
    juce::MidiBuffer midi;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
    {
        buffer.clear();
        processor.processBlock(buffer, midi);
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Tests run on the message thread.
class ProcessorTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI messageThread;
};
} // namespace processor_test
