#pragma once

#include "engine/fast_fft.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

class AudioEngine;

// The editor's spectrum: 64 levels in dB (20 Hz to 20 kHz, logarithmic) of the newest 4096 samples
// of the engine's analysis ring. Message thread.
class SpectrumAnalyser
{
public:
    SpectrumAnalyser();

    // Fills `bands` from the ring at the given sample rate (none: 48 kHz); -100 for silence. May
    // allocate only when `bands` has to grow.
    void analyse(const AudioEngine& engine, double sampleRate, std::vector<float>& bands);

private:
    static constexpr int order = 12;                      // 4096 points
    bool fastFftRegistered = FastFft::registerWithJuce(); // before fft is made
    juce::dsp::FFT fft{order};
    std::vector<float> buffer;
};
