#include "engine/lanczos_resampler.h"

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace
{
using Row = std::array<float, LanczosResampler::taps>;

// The kernel and its row-to-row differences, shared by every resampler and built once.
struct KernelTables
{
    std::vector<Row> table;
    std::vector<Row> delta;

    KernelTables()
        : table(LanczosResampler::tableResolution + 1)
        , delta(LanczosResampler::tableResolution + 1)
    {
        constexpr double a = LanczosResampler::halfWidth;
        constexpr double pi = 3.14159265358979323846;
        const auto kernel = [&](double x)
        {
            if (std::abs(x) < 0.0000001)
                return 1.0;
            return a * std::sin(pi * x) * std::sin(pi * x / a) / (pi * pi * x * x);
        };
        constexpr int resolution = LanczosResampler::tableResolution;
        for (int t = 0; t <= resolution; ++t)
            for (int j = 0; j < LanczosResampler::taps; ++j)
                table[static_cast<std::size_t>(t)][static_cast<std::size_t>(j)] =
                    static_cast<float>(kernel(j + static_cast<double>(t) / resolution - a));
        for (int t = 0; t < resolution; ++t)
            for (int j = 0; j < LanczosResampler::taps; ++j)
                delta[static_cast<std::size_t>(t)][static_cast<std::size_t>(j)] =
                    table[static_cast<std::size_t>(t) + 1][static_cast<std::size_t>(j)] -
                    table[static_cast<std::size_t>(t)][static_cast<std::size_t>(j)];
        delta[resolution] = delta[0];
    }
};

// Thread-safe one-time construction: two loader threads may build their first resampler at once.
// Never destroyed: a loader thread still preparing a model while the program exits would otherwise
// read tables the exit has already taken apart.
const KernelTables& kernelTables()
{
    static const KernelTables& tables = *new KernelTables();
    return tables;
}

// The ratio must be one of whole numbers. A host rate with a fraction (some report 44099.7 or
// 48000.2) is taken as the nearest whole rate: the pitch error is a few parts per million, and
// nothing is written anywhere, since this runs whenever a host prepares the plug-in.
std::int64_t wholeRate(float rate)
{
    return std::isfinite(rate) ? std::max<std::int64_t>(std::llround(static_cast<double>(rate)), 1) : 1;
}
} // namespace

LanczosResampler::LanczosResampler(float inputRate, float outputRate)
    : ring(2 * static_cast<std::size_t>(ringSize), 0.0f)
    , inRate(inputRate)
    , outRate(outputRate)
{
    const auto in = wholeRate(inputRate);
    const auto out = wholeRate(outputRate);
    const auto g = std::gcd(in, out);
    stepIn = out / g;
    stepOut = in / g;
    den = out / g;
    (void)kernelTables();
}

void LanczosResampler::push(const float* samples, int n) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        ring[static_cast<std::size_t>(writePos)] = samples[k];
        ring[static_cast<std::size_t>(writePos + ringSize)] = samples[k];
        writePos = (writePos + 1) % ringSize;
        phaseIn += stepIn;
    }
}

int LanczosResampler::inputsRequired(int k) const noexcept
{
    const double lead = static_cast<double>(phaseIn - k * stepOut - phaseOut) / static_cast<double>(den);
    return static_cast<int>(std::max(0.0, 14.0 - lead));
}

int LanczosResampler::pull(float* destination, int max) noexcept
{
    const auto& tables = kernelTables();
    int produced = 0;
    while (produced < max && phaseIn - phaseOut > 13 * den)
    {
        const double back = static_cast<double>(phaseIn - phaseOut) / static_cast<double>(den);
        const double p = writePos - back;
        const double floorP = std::floor(p);
        const double o = 1.0 - (p - floorP);
        const double scaled = o * tableResolution;
        const int row = static_cast<int>(scaled);
        const auto f = static_cast<float>(scaled - row);

        auto base = static_cast<int>(static_cast<std::int64_t>(floorP) % ringSize);
        if (base < 0)
            base += ringSize;
        if (base <= halfWidth)
            base += ringSize;

        const float* window = ring.data() + base - halfWidth;
        // Fixed-size arrays: the 24 multiply-adds run as three vector steps with a tree sum.
        using Taps = Eigen::Array<float, taps, 1>;
        const Eigen::Map<const Taps> samples(window);
        const Eigen::Map<const Taps> kernel(tables.table[static_cast<std::size_t>(row)].data());
        const Eigen::Map<const Taps> slope(tables.delta[static_cast<std::size_t>(row)].data());
        const float sum = (samples * (kernel + f * slope)).sum();
        destination[produced++] = sum;
        phaseOut += stepOut;
    }
    return produced;
}

void LanczosResampler::clearRing() noexcept
{
    std::fill(ring.begin(), ring.end(), 0.0f);
}

void LanczosResampler::renormalisePhase() noexcept
{
    phaseIn -= phaseOut;
    phaseOut = 0;
}
