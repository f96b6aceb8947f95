#pragma once

// Measured responses of engine blocks and double-precision reference filters written from the
// textbook (Audio EQ Cookbook) formulas, shared by the block tests.

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <vector>

namespace block_response
{
constexpr double pi = 3.14159265358979323846;

struct Biquad
{
    double b0, b1, b2, a0, a1, a2;

    [[nodiscard]] double magnitudeAt(double hz, double fs) const
    {
        const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * hz / fs);
        const auto z2 = z1 * z1;
        return std::abs((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2));
    }
};

struct Cookbook
{
    double fs, hz, q;

    [[nodiscard]] double w0() const { return 2.0 * pi * hz / fs; }
    [[nodiscard]] double alpha() const { return std::sin(w0()) / (2.0 * q); }

    [[nodiscard]] Biquad peak(double dB) const
    {
        const double a = std::pow(10.0, dB / 40.0), c = std::cos(w0()), al = alpha();
        return {1 + al * a, -2 * c, 1 - al * a, 1 + al / a, -2 * c, 1 - al / a};
    }
    [[nodiscard]] Biquad lowShelf(double dB) const
    {
        const double a = std::pow(10.0, dB / 40.0), c = std::cos(w0()), s = 2 * std::sqrt(a) * alpha();
        return {a * ((a + 1) - (a - 1) * c + s), 2 * a * ((a - 1) - (a + 1) * c),
                a * ((a + 1) - (a - 1) * c - s), (a + 1) + (a - 1) * c + s,
                -2 * ((a - 1) + (a + 1) * c),    (a + 1) + (a - 1) * c - s};
    }
    [[nodiscard]] Biquad highShelf(double dB) const
    {
        const double a = std::pow(10.0, dB / 40.0), c = std::cos(w0()), s = 2 * std::sqrt(a) * alpha();
        return {a * ((a + 1) + (a - 1) * c + s), -2 * a * ((a - 1) + (a + 1) * c),
                a * ((a + 1) + (a - 1) * c - s), (a + 1) - (a - 1) * c + s,
                2 * ((a - 1) - (a + 1) * c),     (a + 1) - (a - 1) * c - s};
    }
    [[nodiscard]] Biquad lowPass() const
    {
        const double c = std::cos(w0()), al = alpha();
        return {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + al, -2 * c, 1 - al};
    }
    [[nodiscard]] Biquad highPass() const
    {
        const double c = std::cos(w0()), al = alpha();
        return {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + al, -2 * c, 1 - al};
    }
};

[[nodiscard]] inline double toDb(double gain)
{
    return 20.0 * std::log10(gain);
}

[[nodiscard]] inline double cascadeDb(const std::vector<Biquad>& filters, double hz, double fs)
{
    double gain = 1.0;
    for (const auto& f : filters)
        gain *= f.magnitudeAt(hz, fs);
    return toDb(gain);
}

// Amplitude of the `hz` component of `samples` (Hann-weighted single-bin correlation).
[[nodiscard]] inline double toneAmplitude(const float* samples, int n, double hz, double fs)
{
    std::complex<double> acc{};
    double weights = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * i / (n - 1));
        acc += w * static_cast<double>(samples[i]) * std::polar(1.0, -2.0 * pi * hz * i / fs);
        weights += w;
    }
    return 2.0 * std::abs(acc) / weights;
}

using BlockProcess = std::function<void(juce::AudioBuffer<float>&)>;

// Steady-state gain in dB of a block at `hz`: one second of sine settles the filters, the next half
// second is measured against the same stretch of input.
[[nodiscard]] inline double measureGainDb(const BlockProcess& process, double fs, double hz,
                                          double amplitude = 0.25, int blockSize = 512)
{
    const int settle = static_cast<int>(fs);
    const int measured = static_cast<int>(fs / 2);
    const int total = settle + measured;
    std::vector<float> input(static_cast<size_t>(total)), output(static_cast<size_t>(total));
    for (int i = 0; i < total; ++i)
        input[static_cast<size_t>(i)] = static_cast<float>(amplitude * std::sin(2.0 * pi * hz * i / fs));

    juce::AudioBuffer<float> block(1, blockSize);
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min(blockSize, total - start);
        block.setSize(1, n, false, false, true);
        block.copyFrom(0, 0, input.data() + start, n);
        process(block);
        std::copy(block.getReadPointer(0), block.getReadPointer(0) + n, output.begin() + start);
    }
    return toDb(toneAmplitude(output.data() + settle, measured, hz, fs) /
                toneAmplitude(input.data() + settle, measured, hz, fs));
}
} // namespace block_response
