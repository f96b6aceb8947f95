#pragma once

#include <array>
#include <cstddef>
#include <vector>

// Plate reverb algorithm of the reverb block: input diffusion into a figure-eight tank of two
// modulated halves, read out through fixed taps. Wet output only. prepare allocates; everything else
// is audio thread, no allocation.
class PlateReverb
{
public:
    void prepare(double fs);
    void reset() noexcept;
    // Stores size and damping (0..1) and marks the targets for recalculation.
    void setParameters(float size, float damping) noexcept;
    void updateParameters() noexcept;
    // In place: the input is replaced by the wet signal.
    void processMono(float* samples, int numSamples) noexcept;
    // Reads `left`, writes the wet signal to `left` and `right`.
    void processStereo(float* left, float* right, int numSamples) noexcept;

private:
    // A fixed delay: exchange() returns its oldest sample and stores the new one.
    struct Line
    {
        std::vector<float> data;
        int position = 0;

        void allocate(int length) { data.assign(static_cast<std::size_t>(length), 0.0f); }
        void clear() noexcept;
        [[nodiscard]] float exchange(float input) noexcept;
        // The sample stored `samplesBack` + 1 exchanges ago.
        [[nodiscard]] float tap(int samplesBack) const noexcept;
    };

    struct TankHalf
    {
        Line modulatedAllpass;
        float modulationBase = 8.0f;  // samples
        float modulationDepth = 1.0f; // samples
        Line firstDelay;
        float lowPass = 0.0f;
        Line allpass;
        Line secondDelay;
    };

    // Tap delays (samples) of one output side; "own" is the tank half on that side.
    struct OutputTaps
    {
        int ownSecond = 0, ownFirst = 0, otherFirstNegative = 0, otherSecond = 0, otherFirst = 0,
            ownSecondNegative = 0;
    };

    [[nodiscard]] float processTankHalf(TankHalf& half, float input, float lfo, float dampingCoeff,
                                        float decayGain) noexcept;
    // One sample through the input filter, the diffusers and the tank; `lfoA` and `lfoB` are the sines
    // of the two halves' LFOs (their phases do not depend on the signal, so they are worked out a stretch
    // ahead).
    void runTank(float x, float lfoA, float lfoB) noexcept;
    // The block through the tank: `left` in and out, and `right` out when there is one.
    void play(float* left, float* right, int numSamples) noexcept;
    [[nodiscard]] static float output(const TankHalf& own, const TankHalf& other,
                                      const OutputTaps& taps) noexcept;

    double sampleRate = 48000.0;
    float size = 0.5f;
    float damping = 0.5f;
    bool dirty = true;
    float decay = 0.0f, decayTarget = 0.0f;
    float bandwidth = 0.0f, bandwidthTarget = 0.0f;
    float tankDamping = 0.0f, tankDampingTarget = 0.0f;
    float smoothingCoeff = 0.0f; // 60 ms
    float inputLowPass = 0.0f;
    std::array<Line, 4> diffusers;
    std::array<float, 4> diffuserGains{0.75f, 0.75f, 0.625f, 0.625f};
    TankHalf halfA;
    TankHalf halfB;
    float lfoPhaseA = 0.0f;
    float lfoPhaseB = 0.0f;
    float lfoStepA = 0.0f;
    float lfoStepB = 0.0f;
    float lastB = 0.0f;
    OutputTaps leftTaps;
    OutputTaps rightTaps;
    bool prepared = false;
};
