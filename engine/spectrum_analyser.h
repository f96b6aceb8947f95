#pragma once

#include "engine/fast_fft.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

class AudioEngine;

// The editor's spectrum: 64 levels in dB (20 Hz to 20 kHz, logarithmic) of the newest 4096 samples
// of the engine's analysis ring at 48 kHz and below. Above, the length doubles with the rate (8192
// at 96 kHz, 16384 at 192 kHz), so the bins stay as narrow and the bass bands see the bass they
// name. Message thread.
class SpectrumAnalyser
{
public:
    SpectrumAnalyser();

    // Fills `bands` from the ring at the given sample rate (none: 48 kHz); -100 for silence. May
    // allocate when `bands` has to grow or the rate changes.
    void analyse(const AudioEngine& engine, double sampleRate, std::vector<float>& bands);

private:
    static constexpr int baseOrder = 12; // 4096 points
    static constexpr int maxOrder = 14;
    bool fastFftRegistered = FastFft::registerWithJuce(); // before an fft is made
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> buffer;
};
