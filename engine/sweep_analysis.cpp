/*
 * Compares two model captures: the same seeded noise burst is rendered through each model in
 * engine-sized chunks, and the lag with the largest absolute cross-correlation is found. At that
 * lag, a one-pole low-pass splits both outputs at 450 Hz, and the normalised correlation of each
 * band is reported. alignmentDelays turns the per-capture offsets into delays that line every
 * capture up with the latest one, capped by the gain set's maximum.
 */
#include "engine/sweep_analysis.h"

#include "engine/dyn_gain_set.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int maxLag = 64;
constexpr int noiseSeed = 424242;
constexpr float noiseAmplitude = 0.1f;
constexpr double splitHz = 450.0;

// The fixed seed gives both models, and every call, an identical burst.
[[nodiscard]] std::vector<float> noiseBurst(int length)
{
    juce::Random random(noiseSeed);
    std::vector<float> burst(static_cast<size_t>(length));
    for (auto& sample : burst)
        sample = (2.0f * random.nextFloat() - 1.0f) * noiseAmplitude;
    return burst;
}

// Plays the signal through the model in consecutive chunks, as the engine would.
[[nodiscard]] std::vector<float> renderSignalThroughModel(Model::IModelProcessor& model,
                                                          const std::vector<float>& signal, int chunkSize)
{
    // The copy is processed in place, chunk by chunk, so the output starts out as the input.
    std::vector<float> output(signal);
    const int length = static_cast<int>(output.size());
    for (int start = 0; start < length; start += chunkSize)
    {
        float* channels[] = {output.data() + start};
        // The last chunk may be shorter: a length of 1000 with chunks of 256 runs 256, 256, 256,
        // 232.
        juce::AudioBuffer<float> chunk(channels, 1, std::min(chunkSize, length - start));
        model.process(chunk);
    }
    return output;
}

[[nodiscard]] float clampedCorrelation(double cross, double energyA, double energyB) noexcept
{
    // The 1e-18 floor avoids dividing by zero when a band is silent; the correlation is then 0.
    const double correlation = cross / std::sqrt(std::max(1e-18, energyA * energyB));
    return static_cast<float>(std::clamp(correlation, -0.3, 1.0));
}
} // namespace

SweepPairResult analyseSweepPair(Model::IModelProcessor& modelA, Model::IModelProcessor& modelB,
                                 double sampleRate, int chunkSize)
{
    const int chunk = std::max(1, chunkSize);
    // At least four chunks and 0.35 s: at 48 kHz this is floor(16800) = 16800 samples.
    const int length = std::max(4 * chunk, static_cast<int>(std::floor(0.35 * sampleRate)));
    const auto burst = noiseBurst(length);
    const auto a = renderSignalThroughModel(modelA, burst, chunk);
    const auto b = renderSignalThroughModel(modelB, burst, chunk);

    // Sums run over k = 64 .. length - 65, so every lag stays inside b.
    const int first = maxLag;
    const int last = length - maxLag - 1;

    SweepPairResult result;
    double best = -1.0;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int k = first; k <= last; ++k)
            sum += static_cast<double>(a[static_cast<size_t>(k)]) * b[static_cast<size_t>(k + lag)];
        // The strict > keeps the first of equal maxima, the most negative lag. The sign is
        // ignored, so an inverted output still aligns.
        if (std::abs(sum) > best)
        {
            best = std::abs(sum);
            result.lag = lag;
        }
    }

    // A one-pole low-pass coefficient for 450 Hz; the high band is the input minus the low. The
    // filter state starts from zero at k = 64.
    const double coeff = 1.0 - std::exp(-2.0 * juce::MathConstants<double>::pi * splitHz / sampleRate);
    double lowA = 0.0, lowB = 0.0;
    double lowCross = 0.0, lowEnergyA = 0.0, lowEnergyB = 0.0;
    double highCross = 0.0, highEnergyA = 0.0, highEnergyB = 0.0;
    for (int k = first; k <= last; ++k)
    {
        const double xa = a[static_cast<size_t>(k)];
        const double xb = b[static_cast<size_t>(k + result.lag)];
        lowA += (xa - lowA) * coeff;
        lowB += (xb - lowB) * coeff;
        const double highA = xa - lowA;
        const double highB = xb - lowB;
        lowCross += lowA * lowB;
        lowEnergyA += lowA * lowA;
        lowEnergyB += lowB * lowB;
        highCross += highA * highB;
        highEnergyA += highA * highA;
        highEnergyB += highB * highB;
    }
    result.lowCorr = clampedCorrelation(lowCross, lowEnergyA, lowEnergyB);
    result.highCorr = clampedCorrelation(highCross, highEnergyA, highEnergyB);
    return result;
}

std::vector<int> alignmentDelays(const std::vector<int>& offsets)
{
    if (offsets.empty())
        return {};
    // Offsets {0, 3, -2} give latest = 3 and delays {3, 0, 5}.
    const int latest = *std::max_element(offsets.begin(), offsets.end());
    std::vector<int> delays;
    delays.reserve(offsets.size());
    for (const int offset : offsets)
        delays.push_back(std::clamp(latest - offset, 0, AudioEngine::DynGainSet::maxAlignDelay));
    return delays;
}
