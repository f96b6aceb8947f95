#include "engine/pitch_shifter_block.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace
{
constexpr int ringMask = PitchShifterBlock::ringSize - 1;
static_assert((PitchShifterBlock::ringSize & ringMask) == 0);

// Taps never read closer than this to the write position, so the interpolator has its four points.
constexpr float minimumTapDelay = 3.0f;

// Tap A plays alone while the tap phase is between these fractions of the window.
constexpr float tapASoloFrom = 0.3f;
constexpr float tapASoloTo = 0.5f;

[[nodiscard]] float ratioTarget(float semitones) noexcept
{
    return std::exp2(semitones / 12.0f);
}

// A product rounded to float before it is added: the barrier keeps GCC and Clang from fusing it
// into a multiply-add, which would round differently from the plain sum (MSVC fuses none unasked).
[[nodiscard]] inline __m256 roundedProduct(__m256 a, __m256 b) noexcept
{
    __m256 product = _mm256_mul_ps(a, b);
#if defined(__GNUC__) || defined(__clang__)
    asm("" : "+x"(product));
#endif
    return product;
}

// The lane sums of Count candidates side by side: each lane j of dots[c] and energies[c] takes the
// samples k + j in order, one rounded product and one rounded add each. The candidates' chains are
// independent, so their adds overlap.
template <int Count>
void laneSums(const float* reference, const float* const* candidates, int length, __m256* dots,
              __m256* energies) noexcept
{
    for (int c = 0; c < Count; ++c)
        dots[c] = energies[c] = _mm256_setzero_ps();
    for (int k = 0; k < length; k += 8)
    {
        const __m256 r = _mm256_loadu_ps(reference + k);
        for (int c = 0; c < Count; ++c)
        {
            const __m256 x = _mm256_loadu_ps(candidates[c] + k);
            dots[c] = _mm256_add_ps(dots[c], roundedProduct(r, x));
            energies[c] = _mm256_add_ps(energies[c], roundedProduct(x, x));
        }
    }
}

[[nodiscard]] float fractionalPart(float value) noexcept
{
    return value - std::floor(value);
}

// Weight of tap A over the window: it fades in over the first 30 %, holds, and fades out before its
// restart; tap B, half a window away, covers the gaps.
[[nodiscard]] float tapAWeight(float position) noexcept
{
    if (position < tapASoloFrom)
        return position / tapASoloFrom;
    if (position <= tapASoloTo)
        return 1.0f;
    if (position <= 0.8f)
        return 1.0f - (position - 0.5f) / 0.3f;
    return 0.0f;
}
} // namespace

void PitchShifterBlock::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    // A tap reads up to a window and a splice offset (0.65 window) back, plus the interpolator's
    // reach; above about 330 kHz a 24 ms window would overrun the ring, so it is held shorter there.
    constexpr float longestWindow = (static_cast<float>(ringSize) - minimumTapDelay - 4.0f) / 1.65f;
    windowSamples = std::min(static_cast<float>(0.024 * fs), longestWindow);
    ring.assign(static_cast<size_t>(ringSize), 0.0f);
    history.assign(static_cast<size_t>(ringSize), 0.0f);
    mixRamp.reset(fs, glideSeconds);
    mixRamp.setCurrentAndTargetValue(mix);
    ratioRamp.reset(fs, 0.05);
    ratioRamp.setCurrentAndTargetValue(ratioTarget(semitones));
    engageFade.prepare(fs, off);
    reset();
}

void PitchShifterBlock::reset() noexcept
{
    std::fill(ring.begin(), ring.end(), 0.0f);
    writeIndex = 0;
    // Where tap A plays alone, which is where an unshifted pedal rests: unshifted, it then plays one
    // clean copy from the start, instead of two taps combing while the phase creeps there.
    tapPhase = tapASoloFrom * windowSamples;
    if (windowSamples > 0.0f && tapPhase / windowSamples < tapASoloFrom)
        tapPhase = std::nextafter(tapPhase, windowSamples);
    spliceOffsetA = 0;
    spliceOffsetB = 0;
    ratioRamp.setCurrentAndTargetValue(ratioRamp.getTargetValue());
}

float PitchShifterBlock::readTap(float delay) const noexcept
{
    // 4-point Catmull-Rom between the samples around (write - delay).
    const float position = static_cast<float>(writeIndex) - delay;
    const float base = std::floor(position);
    const float t = position - base;
    const int index = static_cast<int>(base);
    const float before = ring[static_cast<size_t>((index - 1) & ringMask)];
    const float y0 = ring[static_cast<size_t>(index & ringMask)];
    const float y1 = ring[static_cast<size_t>((index + 1) & ringMask)];
    const float y2 = ring[static_cast<size_t>((index + 2) & ringMask)];
    return y0 + t * ((y1 - before) * 0.5f + t * ((before - 2.5f * y0 + 2.0f * y1 - 0.5f * y2) +
                                                 t * (1.5f * (y0 - y1) + 0.5f * (y2 - before))));
}

int PitchShifterBlock::findSpliceOffset(float baseDelay, float referenceDelay) const noexcept
{
    if (ring.empty() || history.size() < ring.size())
        return 0;

    const int maxOffset = static_cast<int>(std::floor(0.65f * windowSamples));
    const int base = std::max(0, static_cast<int>(std::lround(baseDelay)));
    const int reference = std::max(0, static_cast<int>(std::lround(referenceDelay)));
    // Everything the search reads, oldest sample first: history[span - d] is the sample d samples back.
    const int span = std::min(ringSize - 1, std::max(base + maxOffset, reference) + spliceLength - 1);
    for (int k = 0; k <= span; ++k)
        history[static_cast<size_t>(k)] = ring[static_cast<size_t>((writeIndex - span + k) & ringMask)];

    // A segment "starting d samples back" is the 256 samples from d back to d + 255 back.
    const auto segment = [this, span](int delay) noexcept -> const float*
    { return history.data() + std::max(0, span - delay - (spliceLength - 1)); };

    const float* referenceSamples = segment(reference);
    double referenceEnergy = 1.0e-9;
    for (int k = 0; k < spliceLength; ++k)
        referenceEnergy += static_cast<double>(referenceSamples[k]) * referenceSamples[k];

    // Each offset's lanes go into doubles in order, so its score is exactly that of one offset alone.
    const int lastOffset = std::min(maxOffset, span - (spliceLength - 1) - base);
    const int offsets = lastOffset < 0 ? 0 : lastOffset / 2 + 1;
    int bestOffset = 0;
    double bestScore = -2.0;
    const auto score = [&](int offset, __m256 dotParts, __m256 energyParts) noexcept
    {
        alignas(32) float dots[8];
        alignas(32) float energies[8];
        _mm256_store_ps(dots, dotParts);
        _mm256_store_ps(energies, energyParts);
        double dot = 0.0;
        double candidateEnergy = 1.0e-9;
        for (int lane = 0; lane < 8; ++lane)
        {
            dot += dots[lane];
            candidateEnergy += energies[lane];
        }
        const double value = dot / std::sqrt(referenceEnergy * candidateEnergy);
        if (value > bestScore)
        {
            bestScore = value;
            bestOffset = offset;
        }
    };
    // Offsets four at a time, then the rest one by one.
    const auto scoreOffsets = [&](auto count, int first) noexcept
    {
        constexpr int n = decltype(count)::value;
        const float* candidates[n];
        for (int c = 0; c < n; ++c)
            candidates[c] = segment(base + 2 * (first + c));
        __m256 dots[n];
        __m256 energies[n];
        laneSums<n>(referenceSamples, candidates, spliceLength, dots, energies);
        for (int c = 0; c < n; ++c)
            score(2 * (first + c), dots[c], energies[c]);
    };
    int index = 0;
    for (; index + 4 <= offsets; index += 4)
        scoreOffsets(std::integral_constant<int, 4>{}, index);
    for (; index < offsets; ++index)
        scoreOffsets(std::integral_constant<int, 1>{}, index);
    return bestOffset;
}

void PitchShifterBlock::process(juce::AudioBuffer<float>& buffer) noexcept
{
    if (ring.empty())
        return;
    float* samples = buffer.getWritePointer(0);
    const int numSamples = buffer.getNumSamples();

    engageFade.setOff(off);
    if (off && engageFade.fadedOut())
    {
        // Keep recording, so the history is current when the pedal is engaged again.
        for (int i = 0; i < numSamples; ++i)
        {
            ring[static_cast<size_t>(writeIndex)] = samples[i];
            writeIndex = (writeIndex + 1) & ringMask;
        }
        return;
    }

    ratioRamp.setTargetValue(ratioTarget(semitones));
    mixRamp.setTargetValue(mix);
    const float window = windowSamples;
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = samples[i];
        ring[static_cast<size_t>(writeIndex)] = x;

        const float previousPosition = tapPhase / window;
        float drift = 1.0f - ratioRamp.getNextValue();
        if (std::abs(drift) < 0.0001f)
            // Unshifted: the taps creep into the zone where tap A plays alone, then stand still.
            drift = previousPosition >= tapASoloFrom && previousPosition < tapASoloTo ? 0.0f : 0.002f;

        tapPhase += drift;
        bool wrapped = false;
        if (tapPhase >= window)
        {
            tapPhase -= window;
            wrapped = true;
        }
        else if (tapPhase < 0.0f)
        {
            tapPhase += window;
            wrapped = true;
        }
        const float position = tapPhase / window;
        const float positionB = fractionalPart(position + 0.5f);

        // A tap restarts while its weight is zero, at the delay that best continues the other tap.
        if (wrapped)
            spliceOffsetA =
                findSpliceOffset(window * position + minimumTapDelay,
                                 window * positionB + minimumTapDelay + static_cast<float>(spliceOffsetB));
        else if ((previousPosition < 0.5f) != (position < 0.5f))
            spliceOffsetB = findSpliceOffset(window * positionB + minimumTapDelay,
                                             tapPhase + minimumTapDelay + static_cast<float>(spliceOffsetA));

        const float tapA = readTap(tapPhase + minimumTapDelay + static_cast<float>(spliceOffsetA));
        const float tapB = readTap(window * positionB + minimumTapDelay + static_cast<float>(spliceOffsetB));
        const float weight = tapAWeight(position);
        const float wet = tapA * weight + tapB * (1.0f - weight);

        const float wetMix = mixRamp.getNextValue();
        samples[i] = engageFade.mix(x, (1.0f - wetMix) * x + wetMix * wet);
        writeIndex = (writeIndex + 1) & ringMask;
    }
}
