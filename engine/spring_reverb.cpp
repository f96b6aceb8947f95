#include "engine/spring_reverb.h"

#include "engine/dsp_helpers.h"
#include "engine/fractional_delay_read.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr std::array<int, 3> allpassStagesAt48k{88, 100, 112};
constexpr std::array<float, 3> allpassCoefficients{0.6f, 0.63f, 0.66f};
// Each spring is longer than the last with its feedback raised to the same power, so all three decay
// at one rate while their echoes stay apart.
constexpr std::array<float, 3> lengthMultipliers{1.0f, 1.17f, 1.31f};
constexpr float stereoGain = 1.42024f;
} // namespace

void SpringReverb::prepare(double fs)
{
    sampleRate = fs;
    smoothingCoeff = onePoleTimeCoeff(0.06, fs);
    for (size_t k = 0; k < springs.size(); ++k)
    {
        auto& spring = springs[k];
        spring.buffer.assign(static_cast<size_t>(std::floor(0.13 * fs)) + 4, 0.0f);
        const int stages = std::clamp(static_cast<int>(std::floor(allpassStagesAt48k[k] * fs / 48000.0)), 8,
                                      maxAllpassStages);
        spring.allpassStates.assign(static_cast<size_t>(stages), 0.0f);
        spring.allpassCoeff = allpassCoefficients[k];
    }
    dirty = true;
    reset();
}

void SpringReverb::reset() noexcept
{
    if (dirty)
        updateParameters();
    for (auto& spring : springs)
    {
        std::fill(spring.buffer.begin(), spring.buffer.end(), 0.0f);
        std::fill(spring.allpassStates.begin(), spring.allpassStates.end(), 0.0f);
        spring.writeIndex = 0;
        spring.lowPass = 0.0f;
        spring.delay = spring.delayTarget;
        spring.feedbackGain = spring.feedbackTarget;
        spring.dampingCoeff = spring.dampingTarget;
    }
    dcBlockers = {};
}

void SpringReverb::setParameters(float newSize, float newDamping) noexcept
{
    size = newSize;
    damping = newDamping;
    dirty = true;
}

void SpringReverb::updateParameters() noexcept
{
    dirty = false;
    const float baseMs = 54.0f * size + 24.0f;
    const float dampingHz = (1.0f - damping) * 5200.0f + 1400.0f;
    const float dampingTarget = onePoleFrequencyCoeff(dampingHz, sampleRate);
    for (size_t k = 0; k < springs.size(); ++k)
    {
        auto& spring = springs[k];
        if (spring.buffer.empty())
            continue;
        const float longest = static_cast<float>(spring.buffer.size()) - 4.0f;
        spring.delayTarget = std::clamp(
            baseMs * lengthMultipliers[k] * 0.001f * static_cast<float>(sampleRate), 8.0f, longest);
        spring.feedbackTarget = std::pow(0.29f * size + 0.6f, lengthMultipliers[k]);
        spring.dampingTarget = dampingTarget;
    }
}

std::array<float, 3> SpringReverb::runSprings(float input) noexcept
{
    std::array<float, 3> reads{};
    std::array<float, 3> chain{};
    for (size_t k = 0; k < springs.size(); ++k)
    {
        auto& spring = springs[k];
        spring.delay += (spring.delayTarget - spring.delay) * smoothingCoeff;
        spring.feedbackGain += (spring.feedbackTarget - spring.feedbackGain) * smoothingCoeff;
        spring.dampingCoeff += (spring.dampingTarget - spring.dampingCoeff) * smoothingCoeff;
        reads[k] = readFractionalDelay(spring.buffer.data(), static_cast<int>(spring.buffer.size()),
                                       spring.writeIndex, spring.delay);
        chain[k] = reads[k] * spring.feedbackGain + input;
    }

    // The all-pass chains dominate the cost. Each is one long dependency, so the three springs step
    // through their stages side by side (each spring has at least as many stages as the one before).
    const auto stage = [](float& state, float& v, float a) noexcept
    {
        const float y = state - a * v;
        state = y * a + v;
        v = y;
    };
    float* states0 = springs[0].allpassStates.data();
    float* states1 = springs[1].allpassStates.data();
    float* states2 = springs[2].allpassStates.data();
    const float a0 = springs[0].allpassCoeff, a1 = springs[1].allpassCoeff, a2 = springs[2].allpassCoeff;
    const int stages0 = allpassStages(0), stages1 = allpassStages(1), stages2 = allpassStages(2);
    int i = 0;
    for (; i < stages0; ++i)
    {
        stage(states0[i], chain[0], a0);
        stage(states1[i], chain[1], a1);
        stage(states2[i], chain[2], a2);
    }
    for (; i < stages1; ++i)
    {
        stage(states1[i], chain[1], a1);
        stage(states2[i], chain[2], a2);
    }
    for (; i < stages2; ++i)
        stage(states2[i], chain[2], a2);

    for (size_t k = 0; k < springs.size(); ++k)
    {
        auto& spring = springs[k];
        spring.lowPass += (chain[k] - spring.lowPass) * spring.dampingCoeff;
        spring.buffer[static_cast<size_t>(spring.writeIndex)] = spring.lowPass;
        if (++spring.writeIndex >= static_cast<int>(spring.buffer.size()))
            spring.writeIndex = 0;
    }
    return reads;
}

void SpringReverb::processMono(float* samples, int numSamples) noexcept
{
    if (dirty)
        updateParameters();
    if (springs[0].buffer.empty())
        return;
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = samples[i];
        const auto reads = runSprings(x);
        samples[i] = dcBlockers[0].process(0.82f * (reads[0] + reads[1] + reads[2]));
    }
}

void SpringReverb::processStereo(float* left, float* right, int numSamples) noexcept
{
    if (dirty)
        updateParameters();
    if (springs[0].buffer.empty())
        return;
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = left[i];
        const auto [o0, o1, o2] = runSprings(x);
        // The first two springs lean to opposite sides; the third sits in the middle.
        left[i] = dcBlockers[0].process((0.85f * o0 + 0.15f * o1 + 0.5f * o2) * stereoGain);
        right[i] = dcBlockers[1].process((0.15f * o0 + 0.85f * o1 + 0.5f * o2) * stereoGain);
    }
}
