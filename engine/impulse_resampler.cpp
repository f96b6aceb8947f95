#include "engine/impulse_resampler.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Half the kernel, in samples of the lower rate, and the window's shape: with these the pass band
// reaches 20.7 kHz at 44.1 kHz and the stop band lies about 90 dB down.
constexpr int halfWidthAtLowerRate = 48;
constexpr double kaiserBeta = 9.0;
// Kernel table points per input sample; linear interpolation between them errs by about -100 dB.
constexpr int tableResolution = 512;

constexpr double pi = 3.14159265358979323846;

// The modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 100; ++k)
    {
        const double factor = x / (2.0 * k);
        term *= factor * factor;
        sum += term;
        if (term < 1e-17 * sum)
            break;
    }
    return sum;
}
} // namespace

juce::AudioBuffer<float> resampleImpulse(const float* samples, int numSamples, double fromRate, double toRate)
{
    const int length = std::max(1, static_cast<int>(std::ceil(numSamples * toRate / fromRate)));
    juce::AudioBuffer<float> result(1, length);
    result.clear();
    if (numSamples <= 0)
        return result;

    const double lowerRate = std::min(fromRate, toRate);
    // The cut-off and the kernel's half width, in input samples.
    const double cutoff = lowerRate / fromRate;
    const double halfWidth = halfWidthAtLowerRate * fromRate / lowerRate;

    // sinc(cutoff x u) under a Kaiser window, for u from 0 to halfWidth, scaled so that the response
    // keeps its level at the new rate.
    const int tableSize = static_cast<int>(std::ceil(halfWidth * tableResolution)) + 2;
    std::vector<double> kernel(static_cast<size_t>(tableSize), 0.0);
    const double windowNorm = besselI0(kaiserBeta);
    const double scale = lowerRate / toRate;
    for (int i = 0; i < tableSize; ++i)
    {
        const double u = static_cast<double>(i) / tableResolution;
        if (u >= halfWidth)
            break;
        const double a = pi * cutoff * u;
        const double sinc = a == 0.0 ? 1.0 : std::sin(a) / a;
        const double r = u / halfWidth;
        kernel[static_cast<size_t>(i)] =
            scale * sinc * besselI0(kaiserBeta * std::sqrt(1.0 - r * r)) / windowNorm;
    }

    const double step = fromRate / toRate;
    float* out = result.getWritePointer(0);
    for (int m = 0; m < length; ++m)
    {
        const double x = m * step;
        const int first = std::max(0, static_cast<int>(std::ceil(x - halfWidth)));
        const int last = std::min(numSamples - 1, static_cast<int>(std::floor(x + halfWidth)));
        double sum = 0.0;
        for (int k = first; k <= last; ++k)
        {
            const double position = std::abs(x - k) * tableResolution;
            const auto index = std::min(static_cast<int>(position), tableSize - 2);
            const double fraction = position - index;
            const double weight =
                kernel[static_cast<size_t>(index)] +
                fraction * (kernel[static_cast<size_t>(index) + 1] - kernel[static_cast<size_t>(index)]);
            sum += samples[k] * weight;
        }
        out[m] = static_cast<float>(sum);
    }
    return result;
}
