#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

// Chromatic tuner on the input, ahead of every pedal. The audio thread analyses and publishes the
// frequency; the message thread switches it and reads the result.
struct TunerBlock
{
    static constexpr int bufferSize = 2048;

    double sampleRate = 48000.0;
    std::atomic<float> detectedHz{0.0f}; // 0 = no pitch
    std::atomic<bool> enabled{false};
    std::vector<float> buffer; // bufferSize floats, allocated in prepare
    int fillCount = 0;

    // Thread that prepares the engine.
    void prepare(double fs);
    // Audio thread.
    void process(const juce::AudioBuffer<float>& audio) noexcept;
    // Any thread.
    [[nodiscard]] juce::String noteName() const;
    [[nodiscard]] float centsOffset() const noexcept;
};
