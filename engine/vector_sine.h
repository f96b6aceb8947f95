#pragma once

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

// The LFOs' stretch ahead: their phases move by a step that does not depend on the signal, so a block
// works out a stretch of them first and takes their sines together.
constexpr int lfoStretch = 64;
using LfoStretch = std::array<float, lfoStretch>;
constexpr float lfoTwoPi = 6.28318530717958647692f;

// Moves an LFO's angle on by `step` radians (less than a turn), kept below one turn; returns it.
inline float advanceAngle(float& angle, float step) noexcept
{
    angle += step;
    if (angle >= lfoTwoPi)
        angle -= lfoTwoPi;
    return angle;
}

// Replaces the first `length` values with their sines through Eigen's vector sine, a whole register at
// a time (within about an ulp of the library's sine). A short last register goes through the same
// sine, padded with zeros, so the values do not depend on where a block happens to end.
inline void takeSines(LfoStretch& values, int length) noexcept
{
    using Packet = Eigen::internal::packet_traits<float>::type;
    constexpr int width = Eigen::internal::packet_traits<float>::size;
    static_assert(lfoStretch % width == 0);
    for (int i = length; i % width != 0; ++i)
        values[static_cast<size_t>(i)] = 0.0f;
    for (int i = 0; i < length; i += width)
    {
        float* at = values.data() + i;
        Eigen::internal::pstoreu(at, Eigen::internal::psin(Eigen::internal::ploadu<Packet>(at)));
    }
}

// Plays numSamples samples with `Count` LFOs: `nextAngles()` moves the LFOs on by a sample and returns
// their angles, a stretch ahead; `play(i, sines)` then runs sample i with the sines of those angles.
template <std::size_t Count, typename NextAngles, typename Play>
inline void playWithSines(int numSamples, NextAngles&& nextAngles, Play&& play) noexcept
{
    std::array<LfoStretch, Count> stretches;
    for (int start = 0; start < numSamples; start += lfoStretch)
    {
        const int length = std::min(lfoStretch, numSamples - start);
        for (int j = 0; j < length; ++j)
        {
            const std::array<float, Count> angles = nextAngles();
            for (std::size_t c = 0; c < Count; ++c)
                stretches[c][static_cast<std::size_t>(j)] = angles[c];
        }
        for (auto& stretch : stretches)
            takeSines(stretch, length);
        for (int j = 0; j < length; ++j)
        {
            std::array<float, Count> sines;
            for (std::size_t c = 0; c < Count; ++c)
                sines[c] = stretches[c][static_cast<std::size_t>(j)];
            play(start + j, sines);
        }
    }
}

// One LFO whose phase counts cycles from 0 to 1: each sample moves it on by `increment`, then
// `play(i, sine)` runs sample i with the sine of the new phase.
template <typename Play>
inline void playWithCycleSine(int numSamples, float& phase, float increment, Play&& play) noexcept
{
    playWithSines<1>(
        numSamples,
        [&]() noexcept
        {
            phase += increment;
            phase -= std::floor(phase);
            return std::array{lfoTwoPi * phase};
        },
        [&](int i, const std::array<float, 1>& sine) noexcept { play(i, sine[0]); });
}
