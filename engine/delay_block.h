#pragma once

#include "engine/dsp_helpers.h"
#include "engine/iir_helpers.h"
#include "engine/linear_delay_line.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

// The echo: a modulated line per channel with a band-limited, optionally saturated feedback path.
// Runs every block, also while off, so echoes ring out.
struct DelayBlock
{
    static constexpr int maxDelaySamples = 192000;
    using Line = LinearDelayLine;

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
    // The feedback filters' coefficients, for both sides; their states (left low-pass, left high-pass,
    // right low-pass, right high-pass) are run inline (see process).
    juce::dsp::IIR::Filter<float> feedbackLowPass, feedbackHighPass;
    std::array<IirHelpers::BiquadState, 4> filterStates{};
    LinearRamp feedbackRamp, mixRamp;
    EngageFade engageFade;
    // Samples. Double, so that the 80 ms glide lands on the time instead of stalling a few samples short.
    double smoothedDelay = 0.0;
    float glideCoeff = 0.0f; // 80 ms
    float wowPhase = 0.0f;
    float flutterPhase = 0.0f;

    // Thread that prepares the engine (may allocate).
    void prepare(double fs, int blockSize);
    // Audio thread, no allocation.
    void reset() noexcept;
    // Audio thread, no allocation. `stereo`: channel 1 already carries its own signal. Writes channel 1
    // (and sets stereoOutput) when the signal is stereo or the Ping-Pong mode makes it so.
    void process(juce::AudioBuffer<float>& buffer, bool stereo) noexcept;
    // Audio thread: feedback-path filters and saturation for the mode and tone, coefficients in place.
    void updateFilters() noexcept;

    // Any thread: about how long the echoes of a sound last until they are 60 dB below the first, for
    // a time, a feedback (0..1) and a mode. The feedback filters only shorten it.
    [[nodiscard]] static double ringSeconds(double timeMs, double feedbackGain, int delayMode) noexcept;

private:
    bool prepared = false; // the lines have no storage before prepare
};
