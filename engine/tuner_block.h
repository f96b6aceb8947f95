#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

// Chromatic tuner on the input, ahead of every pedal. The audio thread analyses and publishes the
// frequency; the message thread switches it and reads the result.
//
// Above 48 kHz the input is averaged down by a whole factor first, so the analysis always sees about
// 48 kHz or less and its longest lag reaches below the lowest guitar strings at every rate.
struct TunerBlock
{
    static constexpr int bufferSize = 2048;
    static constexpr int windowSize = 1024;
    static constexpr float lowestHz = 50.0f;
    static constexpr float highestHz = 2000.0f;

    double sampleRate = 48000.0;
    std::atomic<float> detectedHz{0.0f}; // 0 = no pitch
    std::atomic<bool> enabled{false};
    std::vector<float> buffer; // bufferSize floats at the analysis rate, allocated in prepare
    int fillCount = 0;

    // Thread that prepares the engine (may allocate).
    void prepare(double fs);
    // Audio thread, no allocation: collects channel 0 while enabled and analyses every full buffer.
    void process(const juce::AudioBuffer<float>& audio) noexcept;
    // Message thread (allocates): the note of the published frequency, name and octave ("A4"); "---"
    // without one.
    [[nodiscard]] juce::String noteName() const;
    // Any thread: cents from the nearest note, -50..50; 0 without a frequency.
    [[nodiscard]] float centsOffset() const noexcept;

    // Samples of the input averaged into one analysis sample.
    [[nodiscard]] int decimationFactor() const noexcept { return decimation; }

private:
    // Pitch of the full buffer in Hz at the analysis rate, 0 when none is found.
    [[nodiscard]] float analyse() noexcept;

    int decimation = 1;
    float decimationSum = 0.0f;
    int decimationCount = 0;
    std::vector<float> normalised; // the cumulative-mean-normalised difference, one value per lag
};
