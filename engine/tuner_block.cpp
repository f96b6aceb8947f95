/*
 * Estimates the pitch of channel 0 with a cumulative-mean-normalised difference. process averages
 * groups of input samples into an analysis buffer, and each time it fills, analyse runs on the
 * audio thread and stores the result atomically. The buffer then refills from its start with no
 * overlap. noteName and centsOffset turn the stored frequency into a note and a deviation for
 * other threads. prepare must run first, because process does nothing while the buffer is empty.
 */
#include "engine/tuner_block.h"

#include <array>
#include <cmath>

namespace
{
// The search starts at the first lag whose normalised value falls below this.
constexpr float threshold = 0.15f;
// The highest lag is 1023, so b[i + lag] reaches index 1023 + 1023 = 2046 inside the 2048-sample
// buffer. At a 48 kHz analysis rate this allows periods down to about 46.9 Hz.
constexpr int maxLag = TunerBlock::windowSize - 1;

// 12 log2(f / 440) + 69: the note number with fractions.
[[nodiscard]] double noteNumber(double hz) noexcept
{
    // For example, 440 Hz gives 69 and 880 Hz gives 81.
    return 12.0 * std::log2(hz / 440.0) + 69.0;
}
} // namespace

void TunerBlock::prepare(double fs)
{
    sampleRate = fs;
    // The epsilon keeps exact multiples from rounding up: 48000 gives 1, 96000 gives 2 and 192000
    // gives 4, while 88200 gives 2, an analysis rate of 44100.
    decimation = std::max(1, static_cast<int>(std::ceil(fs / 48000.0 - 1.0e-9)));
    buffer.assign(static_cast<size_t>(bufferSize), 0.0f);
    normalised.assign(static_cast<size_t>(windowSize), 1.0f);
    fillCount = 0;
    decimationSum = 0.0f;
    decimationCount = 0;
}

void TunerBlock::process(const juce::AudioBuffer<float>& audio) noexcept
{
    if (!enabled.load(std::memory_order_relaxed) || buffer.empty() || audio.getNumChannels() <= 0)
        return;

    const float* samples = audio.getReadPointer(0);
    const float scale = 1.0f / static_cast<float>(decimation);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        decimationSum += samples[i];
        // A group left incomplete at the end of a block carries over to the next block.
        if (++decimationCount < decimation)
            continue;
        buffer[static_cast<size_t>(fillCount)] = decimationSum * scale;
        decimationSum = 0.0f;
        decimationCount = 0;
        if (++fillCount < bufferSize)
            continue;
        detectedHz.store(analyse(), std::memory_order_relaxed);
        fillCount = 0;
    }
}

float TunerBlock::analyse() noexcept
{
    const float* b = buffer.data();
    // Difference function and its cumulative-mean normalisation in one pass.
    normalised[0] = 1.0f;
    double runningSum = 0.0;
    for (int lag = 1; lag <= maxLag; ++lag)
    {
        // Eight partial sums let the compiler keep the loop in vector registers.
        std::array<float, 8> parts{};
        for (int i = 0; i < windowSize; i += 8)
            for (int lane = 0; lane < 8; ++lane)
            {
                const float d = b[i + lane] - b[i + lane + lag];
                parts[static_cast<size_t>(lane)] += d * d;
            }
        double difference = 0.0;
        for (const float part : parts)
            difference += part;
        runningSum += difference;
        // This is d(lag) · lag / Σ d(1..lag), which is near 1 for noise and dips toward 0 at the
        // period.
        normalised[static_cast<size_t>(lag)] =
            runningSum > 0.0 ? static_cast<float>(difference * lag / runningSum) : 1.0f;
    }

    const auto value = [this](int lag) noexcept { return normalised[static_cast<size_t>(lag)]; };
    // The search starts at lag 2 so that interpolation always has a left neighbour.
    int lag = 2;
    while (lag <= maxLag && value(lag) >= threshold)
        ++lag;
    if (lag > maxLag)
        return 0.0f;
    // This walks on down the dip to its local minimum.
    while (lag < maxLag && value(lag + 1) < value(lag))
        ++lag;

    double period = lag;
    if (lag < maxLag)
    {
        // A parabola is fitted through three points: for values 0.3, 0.1, 0.2 the curvature is
        // −0.6 and the offset is −0.1 / −0.6 ≈ +0.17, toward the lower neighbour.
        const double curvature = 2.0 * (2.0 * value(lag) - value(lag + 1) - value(lag - 1));
        if (std::abs(curvature) > 1.0e-10)
            period += (value(lag + 1) - value(lag - 1)) / curvature;
    }
    // For example, a 48 kHz analysis rate with a period of 109.09 gives 440 Hz.
    const double hz = sampleRate / decimation / period;
    return hz >= lowestHz && hz <= highestHz ? static_cast<float>(hz) : 0.0f;
}

juce::String TunerBlock::noteName() const
{
    const float hz = detectedHz.load(std::memory_order_relaxed);
    if (hz <= 0.0f)
        return "---";
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // Nearest note, halves to even.
    const long note = std::lrint(noteNumber(hz));
    // Note 69 gives index 9, "A", and octave 69/12 − 1 = 4, so the result is "A4".
    const auto nameIndex = static_cast<size_t>(((note % 12) + 12) % 12);
    return juce::String(names[nameIndex]) + juce::String(note / 12 - 1);
}

float TunerBlock::centsOffset() const noexcept
{
    const float hz = detectedHz.load(std::memory_order_relaxed);
    if (hz <= 0.0f)
        return 0.0f;
    const double x = noteNumber(hz);
    // For example, 445 Hz gives x ≈ 69.196, which is about +19.6 cents above A4.
    return static_cast<float>((x - std::round(x)) * 100.0);
}
