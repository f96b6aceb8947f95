#pragma once

#include <cstdint>
#include <vector>

// A windowed-sinc (Lanczos, a = 12) interpolator between two sample rates with an exact integer
// ratio, so no drift builds up however long it runs. One object converts one direction of one
// channel. Construction allocates about 1 MiB; push and pull allocate nothing.
class LanczosResampler
{
public:
    static constexpr int ringSize = 131072;
    static constexpr int halfWidth = 12;
    static constexpr int taps = 2 * halfWidth;
    static constexpr int tableResolution = 8192;

    // Any thread but the audio thread. A rate with a fraction is taken as the nearest whole rate.
    LanczosResampler(float inputRate, float outputRate);

    // Audio thread: appends n input samples.
    void push(const float* samples, int n) noexcept;
    // Audio thread: writes up to `max` output samples and returns how many it wrote.
    [[nodiscard]] int pull(float* destination, int max) noexcept;
    // How many more inputs must be pushed before `k` more outputs can be pulled.
    [[nodiscard]] int inputsRequired(int k) const noexcept;

    // Zeroes the history; positions and phases stay.
    void clearRing() noexcept;
    // Drops the common part of both phases so the counters stay small.
    void renormalisePhase() noexcept;

    [[nodiscard]] float inputRate() const noexcept { return inRate; }
    [[nodiscard]] float outputRate() const noexcept { return outRate; }

private:
    // Each sample is stored twice, ringSize apart, so that a window never wraps.
    std::vector<float> ring;
    int writePos = 0;
    float inRate = 0.0f;
    float outRate = 0.0f;
    // Phases count in units of 1/den input samples. 64-bit so long blocks at coprime rates
    // cannot overflow between two renormalisations.
    std::int64_t phaseIn = 0;
    std::int64_t phaseOut = 0;
    std::int64_t stepIn = 1;
    std::int64_t stepOut = 1;
    std::int64_t den = 1;
};
