#include "engine/spring_reverb.h"

#include "engine/dsp_helpers.h"
#include "engine/fractional_delay_read.h"

#include <immintrin.h>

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

float SpringReverb::readSpring(Spring& spring, int ahead, float input, float& chain) noexcept
{
    spring.delay += (spring.delayTarget - spring.delay) * smoothingCoeff;
    spring.feedbackGain += (spring.feedbackTarget - spring.feedbackGain) * smoothingCoeff;
    spring.dampingCoeff += (spring.dampingTarget - spring.dampingCoeff) * smoothingCoeff;
    const int length = static_cast<int>(spring.buffer.size());
    int writeIndex = spring.writeIndex + ahead;
    if (writeIndex >= length)
        writeIndex -= length;
    const float read = readFractionalDelay(spring.buffer.data(), length, writeIndex, spring.delay);
    chain = read * spring.feedbackGain + input;
    return read;
}

void SpringReverb::writeSpring(Spring& spring, float chain) noexcept
{
    spring.lowPass += (chain - spring.lowPass) * spring.dampingCoeff;
    spring.buffer[static_cast<size_t>(spring.writeIndex)] = spring.lowPass;
    if (++spring.writeIndex >= static_cast<int>(spring.buffer.size()))
        spring.writeIndex = 0;
}

std::array<float, 3> SpringReverb::runSprings(float input) noexcept
{
    std::array<float, 3> reads{};
    std::array<float, 3> chain{};
    for (size_t k = 0; k < springs.size(); ++k)
        reads[k] = readSpring(springs[k], 0, input, chain[k]);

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
        writeSpring(springs[k], chain[k]);
    return reads;
}

int SpringReverb::groupLength(int remaining) const noexcept
{
    // The smoothed delay moves from its value towards its target: a margin of a sample keeps every
    // delay of the group longer than it.
    float shortest = static_cast<float>(maxGroupSize + 1);
    for (const auto& spring : springs)
        shortest = std::min({shortest, spring.delay, spring.delayTarget});
    const int length = std::min(remaining, static_cast<int>(shortest) - 1);
    return length >= minGroupSize ? length : 0;
}

namespace
{
// Eight consecutive all-pass stages of one spring, run over a group of samples (see runSpringGroup).
struct StageBlock
{
    float* states; // the block's stored states
    int stages;    // 1..8; lanes beyond them compute nothing that is kept
    float* stream; // the group's samples, entering these stages and replaced by what leaves them
    __m256 a;
    __m256i lastLane;
};

template <int Count> void runStageBlocks(const StageBlock* blocks, int numSamples) noexcept
{
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i upOneLane = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    __m256 state[Count];
    __m256 value[Count];
    __m256 a[Count];
    __m256i lastLane[Count];
    float* stream[Count];
    int leaving[Count];
    for (int k = 0; k < Count; ++k)
    {
        alignas(32) float stored[8] = {};
        std::copy_n(blocks[k].states, blocks[k].stages, stored);
        state[k] = _mm256_load_ps(stored);
        value[k] = _mm256_setr_ps(blocks[k].stream[0], 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        a[k] = blocks[k].a;
        lastLane[k] = blocks[k].lastLane;
        stream[k] = blocks[k].stream;
        leaving[k] = 1 - blocks[k].stages; // the sample leaving the last stage at step 0
    }
    const int steps = numSamples + 7;
    for (int t = 0; t < steps; ++t)
    {
        // Lane j takes sample t - j through its stage: all lanes once the group has filled them.
        const bool full = t >= 7 && t < numSamples;
        __m256 on{};
        if (!full)
            on = _mm256_castsi256_ps(
                _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(t + 1), lanes),
                                 _mm256_cmpgt_epi32(lanes, _mm256_set1_epi32(t - numSamples))));
#pragma GCC unroll 4
        for (int k = 0; k < Count; ++k)
        {
            const __m256 y = _mm256_fnmadd_ps(a[k], value[k], state[k]);
            const __m256 next = _mm256_fmadd_ps(y, a[k], value[k]);
            state[k] = full ? next : _mm256_blendv_ps(state[k], next, on);
            if (leaving[k] >= 0 && leaving[k] < numSamples)
                _mm_store_ss(stream[k] + leaving[k],
                             _mm256_castps256_ps128(_mm256_permutevar8x32_ps(y, lastLane[k])));
            ++leaving[k];
            const float incoming = t + 1 < numSamples ? stream[k][t + 1] : 0.0f;
            value[k] = _mm256_blend_ps(_mm256_permutevar8x32_ps(y, upOneLane), _mm256_set1_ps(incoming), 1);
        }
    }
    for (int k = 0; k < Count; ++k)
    {
        alignas(32) float stored[8];
        _mm256_store_ps(stored, state[k]);
        std::copy_n(stored, blocks[k].stages, blocks[k].states);
    }
}
} // namespace

void SpringReverb::runSpringGroup(const float* input, int numSamples, GroupReads& reads) noexcept
{
    // Every read of the group comes from samples written before it, so all reads go first.
    std::array<std::array<float, maxGroupSize>, 3> streams{};
    std::array<std::array<float, maxGroupSize>, 3> dampings{};
    for (int j = 0; j < numSamples; ++j)
        for (size_t k = 0; k < springs.size(); ++k)
        {
            const auto lane = static_cast<size_t>(j);
            reads[lane][k] = readSpring(springs[k], j, input[j], streams[k][lane]);
            dampings[k][lane] = springs[k].dampingCoeff;
        }

    // The all-pass chains as wavefronts over the group: eight stages of a spring at a time, lane j
    // holding stage j, which takes sample t - j at step t. Each stage keeps its state in its lane;
    // the value moves up a lane each step. Eight lanes and the three springs side by side hide the
    // multiply-add latency that holds one sample's chain back, and every operation is the one
    // runSprings performs, so the results are the same to the bit.
    int rounds = 0;
    for (size_t k = 0; k < springs.size(); ++k)
        rounds = std::max(rounds, (allpassStages(static_cast<int>(k)) + 7) / 8);
    for (int round = 0; round < rounds; ++round)
    {
        std::array<StageBlock, 3> blocks{};
        int count = 0;
        for (size_t k = 0; k < springs.size(); ++k)
        {
            const int first = round * 8;
            const int stages = std::min(8, allpassStages(static_cast<int>(k)) - first);
            if (stages <= 0)
                continue;
            blocks[static_cast<size_t>(count++)] = {
                springs[k].allpassStates.data() + first, stages, streams[k].data(),
                _mm256_set1_ps(springs[k].allpassCoeff), _mm256_set1_epi32(stages - 1)};
        }
        if (count == 3)
            runStageBlocks<3>(blocks.data(), numSamples);
        else if (count == 2)
            runStageBlocks<2>(blocks.data(), numSamples);
        else if (count == 1)
            runStageBlocks<1>(blocks.data(), numSamples);
    }

    for (int j = 0; j < numSamples; ++j)
        for (size_t k = 0; k < springs.size(); ++k)
        {
            const auto lane = static_cast<size_t>(j);
            auto& spring = springs[k];
            spring.dampingCoeff = dampings[k][lane];
            writeSpring(spring, streams[k][lane]);
        }
}

void SpringReverb::processMono(float* samples, int numSamples) noexcept
{
    if (dirty)
        updateParameters();
    if (springs[0].buffer.empty())
        return;
    runBlock(samples, numSamples,
             [this, samples](int i, const std::array<float, 3>& reads) noexcept
             { samples[i] = dcBlockers[0].process(0.82f * (reads[0] + reads[1] + reads[2])); });
}

void SpringReverb::processStereo(float* left, float* right, int numSamples) noexcept
{
    if (dirty)
        updateParameters();
    if (springs[0].buffer.empty())
        return;
    const auto output = [this, left, right](int i, const std::array<float, 3>& reads) noexcept
    {
        const auto [o0, o1, o2] = reads;
        // The first two springs lean to opposite sides; the third sits in the middle.
        left[i] = dcBlockers[0].process((0.85f * o0 + 0.15f * o1 + 0.5f * o2) * stereoGain);
        right[i] = dcBlockers[1].process((0.15f * o0 + 0.85f * o1 + 0.5f * o2) * stereoGain);
    };
    runBlock(left, numSamples, output);
}
