#pragma once

#include <juce_core/juce_core.h>

#include <array>

// What the editor shows of the running rig, copied from the audio thread's atomics in one call so
// that the editor needs no engine field. Message thread.
struct EditorSnapshot
{
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    float outputPeakLeft = 0.0f;
    float outputPeakRight = 0.0f;
    bool clipped = false;
    // Per band, the larger gain reduction of the two multiband compressors, in dB.
    std::array<float, 4> bandReductionsDb{};
    juce::String tunerNote;
    float tunerCents = 0.0f;
    // How far apart the two amplifiers' latencies are, in samples; 0 unless both are loaded.
    int ampLatencyGap = 0;
    bool gateLearning = false;
    bool outputLearning = false;
    bool ampSweepPlays = false;
    bool pedalSweepPlays = false;
    bool driveSweepPlays = false;
};
