#pragma once

#include "engine/dsp_helpers.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

// Chorus pedal: the framework chorus on a copy of channel 0, cross-faded by the engage ramp.
// Audio thread only; the parameter sync writes the fields and calls applyParameters.
struct ChorusBlock
{
    juce::dsp::Chorus<float> chorus;
    juce::AudioBuffer<float> wetBuffer; // one channel
    double sampleRate = 48000.0;
    float rate = 1.5f;  // Hz
    float depth = 0.5f; // 0..1
    float mix = 0.2f;   // 0..1
    EngageFade engageFade;
    bool off = true;

    // Thread that prepares the engine (may allocate).
    void prepare(double fs, int blockSize);
    // Audio thread.
    void reset() noexcept;
    void process(juce::AudioBuffer<float>& buffer) noexcept;
    // Audio thread: pushes rate, depth and mix into the framework chorus.
    void applyParameters() noexcept;

private:
    int preparedBlockSize = 0; // the framework chorus takes no longer blocks
};
