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

// What a change of setting does to a sine passing a block: a step in the output (a click) shows as a
// second difference far beyond what the settled sine has on either side of the change.
struct ChangeFigures
{
    float duringChange = 0.0f;  // largest |y[i] - 2 y[i-1] + y[i-2]| over the 50 ms from the change
    float settled = 0.0f;       // the same, largest of the 50 ms before and the stretch after
    double levelChangeDb = 0.0; // the sine's level in the last 100 ms against the 100 ms before
};

// Plays 40 blocks of 256 of a sine of amplitude 0.25 through `process`, calls `change`, plays 40
// more, and measures the change.
[[nodiscard]] inline ChangeFigures
playAcrossAChange(const BlockProcess& process, const std::function<void()>& change, double fs, double hz)
{
    constexpr int block = 256, blocksEachSide = 40;
    std::vector<float> out;
    long long t = 0;
    for (int b = 0; b < 2 * blocksEachSide; ++b)
    {
        if (b == blocksEachSide)
            change();
        juce::AudioBuffer<float> buffer(1, block);
        for (int i = 0; i < block; ++i, ++t)
            buffer.setSample(
                0, i, static_cast<float>(0.25 * std::sin(2.0 * pi * hz * static_cast<double>(t) / fs)));
        process(buffer);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
    }
    const auto secondDifference = [&](std::size_t from, std::size_t to)
    {
        float largest = 0.0f;
        for (std::size_t i = from; i < to; ++i)
            largest = std::max(largest, std::abs(out[i] - 2.0f * out[i - 1] + out[i - 2]));
        return largest;
    };
    const auto changed = static_cast<std::size_t>(blocksEachSide * block);
    const auto fiftyMs = static_cast<std::size_t>(0.05 * fs);
    const auto span = static_cast<int>(0.1 * fs);
    ChangeFigures figures;
    figures.duringChange = secondDifference(changed, changed + fiftyMs);
    figures.settled = std::max(secondDifference(changed - fiftyMs, changed),
                               secondDifference(changed + fiftyMs, out.size()));
    figures.levelChangeDb =
        20.0 *
        std::log10(toneAmplitude(out.data() + out.size() - static_cast<std::size_t>(span), span, hz, fs) /
                   toneAmplitude(out.data() + changed - static_cast<std::size_t>(span), span, hz, fs));
    return figures;
}
} // namespace block_response
