#pragma once

#include "engine/dsp_helpers.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

// The echo: a modulated line per channel with a band-limited, optionally saturated feedback path.
// Runs every block, also while off, so echoes ring out. Audio thread only.
struct DelayBlock
{
    static constexpr int maxDelaySamples = 192000;
    using Line = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;

    double sampleRate = 44100.0;
    float timeMs = 400.0f;
    float feedback = 0.3f;
    float mix = 0.25f;
    bool off = true;
    float toneHz = 3500.0f;
    float modulation = 0.3f;
    int mode = 2; // 0 Digital, 1 Analog, 2 Tape, 3 Ping-Pong
    bool filtersDirty = false;
    bool stereoOutput = false; // the last block wrote channel 1
    float saturationDrive = 1.5f;
    float saturationGain = 0.667f;
    Line leftLine{maxDelaySamples};
    Line rightLine{maxDelaySamples};
    juce::dsp::IIR::Filter<float> leftLowPass, leftHighPass, rightLowPass, rightHighPass;
    LinearRamp feedbackRamp, mixRamp, engageRamp;
    float smoothedDelay = 0.0f; // samples
    float glideCoeff = 0.0f;    // 80 ms
    float wowPhase = 0.0f;
    float flutterPhase = 0.0f;

    void prepare(double fs, int blockSize);
    void reset() noexcept;
    void process(juce::AudioBuffer<float>& buffer, bool stereo) noexcept;
    void updateFilters() noexcept;
};
