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

// The wavefront's steps must be inlined for its registers to stay in registers.
#if defined(__GNUC__) || defined(__clang__)
#define ZEF_SPRING_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define ZEF_SPRING_INLINE __forceinline
#else
#define ZEF_SPRING_INLINE inline
#endif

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
        spring.glide = {spring.delayTarget, spring.feedbackTarget, spring.dampingTarget};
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

// The multiply-adds here are fused by hand: the group path fuses them in its registers, and compilers
// differ in whether they fuse a plain product and sum.
float SpringReverb::readSpring(Spring& spring, float input, float& chain) const noexcept
{
    auto& glide = spring.glide;
    glide.delay = std::fma(spring.delayTarget - glide.delay, smoothingCoeff, glide.delay);
    glide.feedbackGain =
        std::fma(spring.feedbackTarget - glide.feedbackGain, smoothingCoeff, glide.feedbackGain);
    glide.dampingCoeff =
        std::fma(spring.dampingTarget - glide.dampingCoeff, smoothingCoeff, glide.dampingCoeff);
    // readFractionalDelay, its interpolation fused.
    const auto taps =
        fractionalDelayTaps(static_cast<int>(spring.buffer.size()), spring.writeIndex, glide.delay);
    const float newerValue = spring.buffer[static_cast<size_t>(taps.newer)];
    const float read =
        std::fma(taps.fraction, spring.buffer[static_cast<size_t>(taps.older)] - newerValue, newerValue);
    chain = std::fma(read, glide.feedbackGain, input);
    return read;
}

void SpringReverb::writeSpring(Spring& spring, float chain) noexcept
{
    spring.lowPass = std::fma(chain - spring.lowPass, spring.glide.dampingCoeff, spring.lowPass);
    pushSpring(spring, spring.lowPass);
}

void SpringReverb::pushSpring(Spring& spring, float value) noexcept
{
    spring.buffer[static_cast<size_t>(spring.writeIndex)] = value;
    if (++spring.writeIndex >= static_cast<int>(spring.buffer.size()))
        spring.writeIndex = 0;
}

SpringReverb::Reads SpringReverb::runSprings(float input) noexcept
{
    Reads reads{};
    std::array<float, 3> chain{};
    for (size_t k = 0; k < springs.size(); ++k)
        reads[k] = readSpring(springs[k], input, chain[k]);

    // The all-pass chains dominate the cost. Each is one long dependency, so the three springs step
    // through their stages side by side (each spring has at least as many stages as the one before).
    const auto stage = [](float& state, float& v, float a) noexcept
    {
        const float y = std::fma(-a, v, state);
        state = std::fma(y, a, v);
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
        shortest = std::min({shortest, spring.glide.delay, spring.delayTarget});
    const int length = std::min(remaining, static_cast<int>(shortest) - 1);
    return length >= minGroupSize ? length : 0;
}

namespace
{
// A chain runs up to 16 consecutive all-pass stages of one spring over a group of samples, as a
// wavefront in two registers: lane l of register j holds stage 2l + j, which takes sample t - 2l - j at
// step t. A value leaving register 0 enters register 1 in the same lane at the next step, so only the
// value leaving register 1 moves a lane: one permute per sixteen stages.
constexpr int chainRegisters = 2;
constexpr int chainStages = 8 * chainRegisters;
// Room around a group's stream for the reads and writes of chain positions that hold no sample yet.
constexpr int streamMargin = chainStages;
// A group keeps each sample's values of the three springs side by side (and an unused fourth lane).
constexpr int springLanes = 4;

struct StageChain
{
    __m256 a;      // read from memory at each use: the registers are needed for the wavefront
    float* states; // the chain's stored states
    int stages;    // 1..chainStages; positions beyond them compute nothing that is kept
    float* stream; // the group's samples, every springLanes floats, entering these stages and replaced by
                   // what leaves them
    // Where the value leaving a shorter chain comes from: register 1 (all bits set) or 0, and its lane.
    __m256 lastInOdd;
    __m256i lastLane;
};

// Which chains of a pass may have fewer than chainStages stages: a shorter chain must pick the value
// leaving it out of its registers, while a full one finds it in lane 0 of the moved output.
enum class Shorter
{
    none,
    first, // the first chain only, which picks it without a branch
    any,
};

// Lane l of register j holds stage 2l + j; `out` holds each register's output of the last step (the
// next register's input), for register 1 moved up a lane, with the value leaving the chain in lane 0.
template <int Count> struct Wavefront
{
    __m256 state[Count][chainRegisters];
    __m256 out[Count][chainRegisters];
};

// States as the registers hold them, one set per chain.
template <int Count> using ChainStates = float[Count][chainRegisters][8];

// Step t of the wavefront. Position p takes sample t - p at step t. Before and after the group it
// computes on whatever reaches it, which goes on only to positions above it, idle as well; its state
// is put back where it starts and saved where it ends, so no step needs a mask. `starting`
// (1..chainStages - 1) is the position that takes its first sample at this step; its starting state
// comes back from `initial`.
template <int Count, Shorter shorter, int starting = 0>
ZEF_SPRING_INLINE void step(const StageChain* chains, Wavefront<Count>& wavefront,
                            const ChainStates<Count>& initial, int t) noexcept
{
    const __m256i upOneLane = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    // Hidden from the optimiser, so the coefficients are read from memory rather than held in three of
    // the sixteen registers, which the states and outputs fill.
    const StageChain* coefficients = chains;
#if defined(__GNUC__) || defined(__clang__)
    asm("" : "+r"(coefficients));
#endif
    auto& state = wavefront.state;
    auto& out = wavefront.out;
#pragma GCC unroll 4
    for (int k = 0; k < Count; ++k)
    {
        if constexpr (starting > 0)
        {
            constexpr int j = starting % chainRegisters;
            state[k][j] = _mm256_blend_ps(state[k][j], _mm256_load_ps(initial[k][j]), 1 << (starting / 2));
        }
        float* const stream = chains[k].stream;
        const __m256 a = _mm256_load_ps(reinterpret_cast<const float*>(&coefficients[k].a));
        const __m256 value = _mm256_blend_ps(out[k][1], _mm256_broadcast_ss(stream + springLanes * t), 1);
        const __m256 y0 = _mm256_fnmadd_ps(a, value, state[k][0]);
        const __m256 y1 = _mm256_fnmadd_ps(a, out[k][0], state[k][1]);
        state[k][0] = _mm256_fmadd_ps(y0, a, value);
        state[k][1] = _mm256_fmadd_ps(y1, a, out[k][0]);
        out[k][0] = y0;
        out[k][1] = _mm256_permutevar8x32_ps(y1, upOneLane);
        // The value leaving the chain, sample t - last.
        if (shorter == Shorter::none || (shorter == Shorter::first && k > 0))
            _mm_store_ss(stream + springLanes * (t - (chainStages - 1)), _mm256_castps256_ps128(out[k][1]));
        else if (shorter == Shorter::first)
        {
            const __m256 last = _mm256_blendv_ps(y0, y1, chains[k].lastInOdd);
            _mm_store_ss(stream + springLanes * (t - (chains[k].stages - 1)),
                         _mm256_castps256_ps128(_mm256_permutevar8x32_ps(last, chains[k].lastLane)));
        }
        else
        {
            const int last = chains[k].stages - 1;
            if (last == chainStages - 1)
                _mm_store_ss(stream + springLanes * (t - last), _mm256_castps256_ps128(out[k][1]));
            else
                _mm_store_ss(stream + springLanes * (t - last),
                             _mm256_castps256_ps128(_mm256_permutevar8x32_ps(last % 2 == 0 ? y0 : y1,
                                                                             _mm256_set1_epi32(last / 2))));
        }
    }
}

// After step t, saves the states of the step if a position took its last sample in it: position p
// does at step numSamples - 1 + p, so `ends[p]` holds its final state.
template <int Count>
ZEF_SPRING_INLINE void saveEnds(const Wavefront<Count>& wavefront, ChainStates<Count>* ends, int t,
                                int numSamples) noexcept
{
    if (t < numSamples - 1)
        return;
    for (int k = 0; k < Count; ++k)
        for (int j = 0; j < chainRegisters; ++j)
            _mm256_store_ps(ends[t - (numSamples - 1)][k][j], wavefront.state[k][j]);
}

// The steps in which the positions take their first samples, one after another.
template <int Count, Shorter shorter, int t = 0>
ZEF_SPRING_INLINE void startSteps(const StageChain* chains, Wavefront<Count>& wavefront,
                                  const ChainStates<Count>& initial, ChainStates<Count>* ends,
                                  int numSamples) noexcept
{
    if constexpr (t < chainStages)
    {
        step<Count, shorter, t>(chains, wavefront, initial, t);
        saveEnds(wavefront, ends, t, numSamples);
        startSteps<Count, shorter, t + 1>(chains, wavefront, initial, ends, numSamples);
    }
}

// Sixteen stored states split into the even and the odd stages, the layout of the two registers.
inline void splitStates(const float* states, float (&registers)[chainRegisters][8]) noexcept
{
    const __m256 low = _mm256_loadu_ps(states);
    const __m256 high = _mm256_loadu_ps(states + 8);
    // Within each half (0 2 8 10 | 4 6 12 14), then the middle pairs swapped.
    const auto gather = [](__m256 halves) noexcept
    { return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(halves), _MM_SHUFFLE(3, 1, 2, 0))); };
    _mm256_store_ps(registers[0], gather(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))));
    _mm256_store_ps(registers[1], gather(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))));
}

// The inverse of splitStates.
inline void joinStates(__m256 even, __m256 odd, float* states) noexcept
{
    const __m256 first = _mm256_unpacklo_ps(even, odd);  // 0 1 2 3 | 8 9 10 11
    const __m256 second = _mm256_unpackhi_ps(even, odd); // 4 5 6 7 | 12 13 14 15
    _mm256_storeu_ps(states, _mm256_permute2f128_ps(first, second, 0x20));
    _mm256_storeu_ps(states + 8, _mm256_permute2f128_ps(first, second, 0x31));
}

// Register j of a chain's final states: position 2l + j ended at the step saved in ends[2l + j].
template <int Count, int j, int l = 1>
ZEF_SPRING_INLINE __m256 finalStates(const ChainStates<Count>* ends, int k, __m256 gathered) noexcept
{
    if constexpr (l == 8)
        return gathered;
    else
        return finalStates<Count, j, l + 1>(
            ends, k, _mm256_blend_ps(gathered, _mm256_load_ps(ends[2 * l + j][k][j]), 1 << l));
}

template <int Count, Shorter shorter> void runStageChains(const StageChain* chains, int numSamples) noexcept
{
    alignas(32) ChainStates<Count> initial;
    alignas(32) ChainStates<Count> ends[chainStages];
    Wavefront<Count> wavefront;
    for (int k = 0; k < Count; ++k)
    {
        if (chains[k].stages == chainStages)
            splitStates(chains[k].states, initial[k]);
        else
        {
            std::fill_n(&initial[k][0][0], chainRegisters * 8, 0.0f);
            for (int s = 0; s < chains[k].stages; ++s)
                initial[k][s % chainRegisters][s / chainRegisters] = chains[k].states[s];
        }
        for (int j = 0; j < chainRegisters; ++j)
        {
            wavefront.state[k][j] = _mm256_load_ps(initial[k][j]);
            wavefront.out[k][j] = _mm256_setzero_ps();
        }
    }
    // Position p starts at step p and takes its last sample at step numSamples - 1 + p.
    startSteps<Count, shorter>(chains, wavefront, initial, ends, numSamples);
    int t = chainStages;
    for (; t < numSamples - 1; ++t)
        step<Count, shorter>(chains, wavefront, initial, t);
    for (; t < numSamples + chainStages - 1; ++t)
    {
        step<Count, shorter>(chains, wavefront, initial, t);
        saveEnds(wavefront, ends, t, numSamples);
    }
    for (int k = 0; k < Count; ++k)
    {
        const __m256 even = finalStates<Count, 0>(ends, k, _mm256_load_ps(ends[0][k][0]));
        const __m256 odd = finalStates<Count, 1>(ends, k, _mm256_load_ps(ends[1][k][1]));
        if (chains[k].stages == chainStages)
            joinStates(even, odd, chains[k].states);
        else
        {
            float joined[chainStages];
            joinStates(even, odd, joined);
            std::copy_n(joined, chains[k].stages, chains[k].states);
        }
    }
}
} // namespace

void SpringReverb::runSpringGroup(const float* input, int numSamples, GroupReads& reads) noexcept
{
    // The three springs side by side in the lanes of a register, with exactly the arithmetic of
    // readSpring and writeSpring.
    alignas(16) float streams[streamMargin + maxGroupSize + streamMargin][springLanes] = {};
    alignas(16) float dampings[maxGroupSize][springLanes];
    const auto lanes = [this](auto field) noexcept
    { return _mm_setr_ps(field(springs[0]), field(springs[1]), field(springs[2]), 0.0f); };
    const __m128 smoothing = _mm_set1_ps(smoothingCoeff);
    const __m128 delayTarget = lanes([](const Spring& s) { return s.delayTarget; });
    const __m128 feedbackTarget = lanes([](const Spring& s) { return s.feedbackTarget; });
    const __m128 dampingTarget = lanes([](const Spring& s) { return s.dampingTarget; });
    __m128 delay = lanes([](const Spring& s) { return s.glide.delay; });
    __m128 feedbackGain = lanes([](const Spring& s) { return s.glide.feedbackGain; });
    __m128 dampingCoeff = lanes([](const Spring& s) { return s.glide.dampingCoeff; });
    const std::array<const float*, 3> buffers{springs[0].buffer.data(), springs[1].buffer.data(),
                                              springs[2].buffer.data()};
    const auto bufferLength = [](const Spring& s) noexcept { return static_cast<int>(s.buffer.size()); };
    const __m128i length =
        _mm_setr_epi32(bufferLength(springs[0]), bufferLength(springs[1]), bufferLength(springs[2]), 1);
    const __m128i lastIndex = _mm_sub_epi32(length, _mm_set1_epi32(1));
    __m128i writeIndex =
        _mm_setr_epi32(springs[0].writeIndex, springs[1].writeIndex, springs[2].writeIndex, 0);
    for (int j = 0; j < numSamples; ++j)
    {
        delay = _mm_fmadd_ps(_mm_sub_ps(delayTarget, delay), smoothing, delay);
        feedbackGain = _mm_fmadd_ps(_mm_sub_ps(feedbackTarget, feedbackGain), smoothing, feedbackGain);
        dampingCoeff = _mm_fmadd_ps(_mm_sub_ps(dampingTarget, dampingCoeff), smoothing, dampingCoeff);
        // readFractionalDelay, lane by lane.
        const __m128i whole = _mm_cvttps_epi32(delay);
        const __m128 fraction = _mm_sub_ps(delay, _mm_cvtepi32_ps(whole));
        __m128i newer = _mm_sub_epi32(writeIndex, whole);
        newer = _mm_add_epi32(newer, _mm_and_si128(_mm_srai_epi32(newer, 31), length));
        const __m128i older = _mm_blendv_epi8(lastIndex, _mm_sub_epi32(newer, _mm_set1_epi32(1)),
                                              _mm_cmpgt_epi32(newer, _mm_setzero_si128()));
        alignas(16) int at[2][springLanes];
        _mm_store_si128(reinterpret_cast<__m128i*>(at[0]), newer);
        _mm_store_si128(reinterpret_cast<__m128i*>(at[1]), older);
        const __m128 newerValue =
            _mm_setr_ps(buffers[0][at[0][0]], buffers[1][at[0][1]], buffers[2][at[0][2]], 0.0f);
        const __m128 olderValue =
            _mm_setr_ps(buffers[0][at[1][0]], buffers[1][at[1][1]], buffers[2][at[1][2]], 0.0f);
        const __m128 read = _mm_fmadd_ps(fraction, _mm_sub_ps(olderValue, newerValue), newerValue);
        _mm_storeu_ps(reads[static_cast<size_t>(j)].data(), read);
        _mm_store_ps(streams[streamMargin + j], _mm_fmadd_ps(read, feedbackGain, _mm_set1_ps(input[j])));
        _mm_store_ps(dampings[j], dampingCoeff);
        // The write index one sample on.
        writeIndex = _mm_sub_epi32(writeIndex, _mm_set1_epi32(-1));
        writeIndex = _mm_andnot_si128(_mm_cmpeq_epi32(writeIndex, length), writeIndex);
    }
    alignas(16) float moved[3][springLanes];
    _mm_store_ps(moved[0], delay);
    _mm_store_ps(moved[1], feedbackGain);
    _mm_store_ps(moved[2], dampingCoeff);
    for (size_t k = 0; k < springs.size(); ++k)
        springs[k].glide = {moved[0][k], moved[1][k], moved[2][k]};

    // The all-pass chains as wavefronts over the group, sixteen stages of each spring at a time. Many
    // stages and the three springs side by side hide the multiply-add latency that holds one sample's
    // chain back, and every operation is the one runSprings performs, so the results are the same to
    // the bit.
    int passes = 0;
    for (size_t k = 0; k < springs.size(); ++k)
        passes = std::max(passes, (allpassStages(static_cast<int>(k)) + chainStages - 1) / chainStages);
    for (int pass = 0; pass < passes; ++pass)
    {
        std::array<StageChain, 3> chains{};
        int count = 0;
        for (size_t k = 0; k < springs.size(); ++k)
        {
            const int first = pass * chainStages;
            const int stages = std::min(chainStages, allpassStages(static_cast<int>(k)) - first);
            if (stages <= 0)
                continue;
            const int last = stages - 1;
            chains[static_cast<size_t>(count++)] = {
                _mm256_set1_ps(springs[k].allpassCoeff),
                springs[k].allpassStates.data() + first,
                stages,
                &streams[streamMargin][k],
                _mm256_castsi256_ps(_mm256_set1_epi32(last % 2 == 1 ? -1 : 0)),
                _mm256_set1_epi32(last / 2)};
        }
        // A shorter chain goes first.
        const auto shorterEnd =
            std::partition(chains.begin(), chains.begin() + count,
                           [](const StageChain& chain) { return chain.stages < chainStages; });
        const auto shorters = shorterEnd - chains.begin();
        const auto run = [&]<int n>() noexcept
        {
            if (shorters == 0)
                runStageChains<n, Shorter::none>(chains.data(), numSamples);
            else if (shorters == 1)
                runStageChains<n, Shorter::first>(chains.data(), numSamples);
            else
                runStageChains<n, Shorter::any>(chains.data(), numSamples);
        };
        if (count == 3)
            run.template operator()<3>();
        else if (count == 2)
            run.template operator()<2>();
        else if (count == 1)
            run.template operator()<1>();
    }

    __m128 lowPass = lanes([](const Spring& s) { return s.lowPass; });
    for (int j = 0; j < numSamples; ++j)
    {
        const __m128 chain = _mm_load_ps(streams[streamMargin + j]);
        lowPass = _mm_fmadd_ps(_mm_sub_ps(chain, lowPass), _mm_load_ps(dampings[j]), lowPass);
        alignas(16) float written[springLanes];
        _mm_store_ps(written, lowPass);
        for (size_t k = 0; k < springs.size(); ++k)
            pushSpring(springs[k], written[k]);
    }
    alignas(16) float lowPasses[springLanes];
    _mm_store_ps(lowPasses, lowPass);
    for (size_t k = 0; k < springs.size(); ++k)
        springs[k].lowPass = lowPasses[k];
}

void SpringReverb::processMono(float* samples, int numSamples) noexcept
{
    if (dirty)
        updateParameters();
    if (springs[0].buffer.empty())
        return;
    runBlock(samples, numSamples,
             [this, samples](int i, const Reads& reads) noexcept
             { samples[i] = dcBlockers[0].process(0.82f * (reads[0] + reads[1] + reads[2])); });
}

void SpringReverb::processStereo(float* left, float* right, int numSamples) noexcept
{
    if (dirty)
        updateParameters();
    if (springs[0].buffer.empty())
        return;
    const auto output = [this, left, right](int i, const Reads& reads) noexcept
    {
        const float o0 = reads[0], o1 = reads[1], o2 = reads[2];
        // The first two springs lean to opposite sides; the third sits in the middle.
        left[i] = dcBlockers[0].process((0.85f * o0 + 0.15f * o1 + 0.5f * o2) * stereoGain);
        right[i] = dcBlockers[1].process((0.15f * o0 + 0.85f * o1 + 0.5f * o2) * stereoGain);
    };
    runBlock(left, numSamples, output);
}
