#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

// Signals and measurements shared by the effect block tests.
namespace effect_test
{
inline std::vector<float> sine(double fs, double hz, int count, float amplitude = 1.0f)
{
    std::vector<float> samples(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[static_cast<size_t>(i)] =
            amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / fs));
    return samples;
}

// A sine under a Hann window: a short tone burst whose echoes can be told apart.
inline std::vector<float> burst(double fs, double hz, int count, float amplitude = 1.0f)
{
    auto samples = sine(fs, hz, count, amplitude);
    for (int i = 0; i < count; ++i)
        samples[static_cast<size_t>(i)] *=
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (count - 1)));
    return samples;
}

// Hann-weighted projection of samples[start, start + count) onto a complex tone at `hz`; returns the
// magnitude of the sum and, through the last two arguments, the sums of the weights and their squares.
inline double projection(const std::vector<float>& samples, int start, int count, double fs, double hz,
                         double& weightSum, double& weightEnergy)
{
    std::complex<double> sum;
    std::complex<double> carrier(1.0, 0.0);
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * hz / fs);
    weightSum = 0.0;
    weightEnergy = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (count - 1));
        sum += w * static_cast<double>(samples[static_cast<size_t>(start + i)]) * carrier;
        carrier *= step;
        weightSum += w;
        weightEnergy += w * w;
    }
    return std::abs(sum);
}

// Amplitude of a steady component at `hz` in samples[start, start + count).
inline double amplitudeAt(const std::vector<float>& samples, int start, int count, double fs, double hz)
{
    double weightSum = 0.0, weightEnergy = 0.0;
    const double magnitude = projection(samples, start, count, fs, hz, weightSum, weightEnergy);
    return 2.0 * magnitude / weightSum;
}

// Peak amplitude of a tone burst (as made by burst()) that starts at `start` and lasts `count` samples.
inline double burstAmplitudeAt(const std::vector<float>& samples, int start, int count, double fs, double hz)
{
    double weightSum = 0.0, weightEnergy = 0.0;
    const double magnitude = projection(samples, start, count, fs, hz, weightSum, weightEnergy);
    return 2.0 * magnitude / weightEnergy;
}

// The strongest frequency between lowHz and highHz (2 Hz steps, then 0.05 Hz around the best).
inline double dominantFrequency(const std::vector<float>& samples, int start, int count, double fs,
                                double lowHz, double highHz)
{
    double best = lowHz;
    double bestAmplitude = -1.0;
    const auto scan = [&](double from, double to, double step)
    {
        for (double hz = from; hz <= to; hz += step)
            if (const double a = amplitudeAt(samples, start, count, fs, hz); a > bestAmplitude)
            {
                bestAmplitude = a;
                best = hz;
            }
    };
    scan(lowHz, highHz, 2.0);
    scan(best - 2.0, best + 2.0, 0.05);
    return best;
}

// Runs `process` over `samples` (channel 0 of a one-channel buffer) in blocks of `blockSize`.
template <typename Process>
void processInBlocks(std::vector<float>& samples, int blockSize, Process&& process)
{
    const int total = static_cast<int>(samples.size());
    for (int start = 0; start < total; start += blockSize)
    {
        float* channels[] = {samples.data() + start};
        juce::AudioBuffer<float> block(channels, 1, std::min(blockSize, total - start));
        process(block);
    }
}
} // namespace effect_test
