#pragma once

#include "engine/dsp_helpers.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

// Four-band compressor after the equalisers; one instance per output channel. Audio thread, except
// the band reductions, which the editor reads.
struct MultibandCompressor
{
    struct Band
    {
        bool on = true;
        float thresholdDb = 0.0f;
        float ratio = 2.0f;
        float kneeDb = 0.0f;
        float makeupDb = 0.0f;
        float attackCoeff = 0.0f;
        float releaseCoeff = 0.0f;
        float envelope = 0.0f;
        float gainDb = 0.0f;
        // Envelopes below this are clearly under the knee, where the band reduces nothing: their
        // level in dB need not be computed (a margin of 0.009 dB keeps rounding out of it).
        float quietEnvelope = 0.0f;
        // The gain last applied and the dB value it was computed from: the smoothed gain settles
        // on one value, and then needs no new conversion.
        float appliedGainDb = 0.0f;
        float appliedGain = 1.0f;
    };

    double sampleRate = 48000.0;
    bool off = true;
    int solo = -1; // -1 none, 0..3 the band heard alone
    std::array<float, 3> crossovers{200.0f, 1000.0f, 5000.0f};
    float smoothingCoeff = 0.0f; // 2.5 ms
    std::array<Band, 4> bands{};
    std::array<std::atomic<float>, 4> bandReductionsDb{}; // largest reduction of the last block, dB
    EngageFade engageFade;
    // Fourth-order Linkwitz-Riley crossovers, each two second-order state-variable stages (JUCE's
    // LinkwitzRileyFilter written out): a crossover's low and high outputs share their first stage,
    // which takes the same input with the same coefficients.
    struct Tuning
    {
        float g = 0.0f, r2 = 0.0f, h = 0.0f;
        void set(float cutoff, double fs) noexcept;
    };
    struct Stage
    {
        float s1 = 0.0f, s2 = 0.0f;
    };
    struct Split
    {
        Stage first, low, high;
    };
    std::array<Tuning, 3> tunings{};
    std::array<Split, 3> splits{};
    Stage allPass1, allPass2Low, allPass2Mid; // the low band through crossovers 1 and 2, the mid through 2

    // Thread that prepares the engine: filters for one channel, crossovers for the new rate, state
    // cleared.
    void prepare(double fs, int blockSize);
    // Audio thread.
    void reset() noexcept;
    // Audio thread: takes the filter, follower and fade state of the instance on the other channel, for a
    // channel that starts playing where that one is (the signal turning stereo).
    void copyStateFrom(const MultibandCompressor& other) noexcept;
    // Audio thread: the channel in place; nothing when the channel does not exist.
    void process(juce::AudioBuffer<float>& buffer, int channel) noexcept;
    // Audio thread (parameter sync): bands outside 0..3 are ignored; values are clamped.
    void setBand(int band, bool on, float thresholdDb, float ratio, float attackMs, float releaseMs,
                 float kneeDb, float makeupDb) noexcept;
    // Audio thread (parameter sync): clamps and spaces the three crossovers; retunes the filters only
    // when a crossover moved.
    void setCrossovers(float f0, float f1, float f2) noexcept;
    // Audio thread: tunes the crossovers to the stored frequencies.
    void applyCrossovers() noexcept;

private:
    std::array<float, 3> requestedCrossovers{200.0f, 1000.0f, 5000.0f}; // as last set, before clamping
    bool crossoversApplied = false;
    // How much of each band is heard (the solo) and how much of it compressed (its switch), 0 to 1:
    // both move to their switches over 20 ms, so neither steps the output.
    alignas(16) std::array<float, 4> heardWeights{1.0f, 1.0f, 1.0f, 1.0f};
    alignas(16) std::array<float, 4> onWeights{1.0f, 1.0f, 1.0f, 1.0f};
    float weightStep = 1.0f; // per sample

    void settleWeights() noexcept;
};
