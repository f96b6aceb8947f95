#pragma once

// Helpers for the capture tests: the chirp and sweep as the tests compute them on their own, a
// simulated loopback between the outputs and input channel 0 (delay, gain, seeded noise, hard
// clipping), and a stand-in amplifier model.

#include "capture/capture_engine.h"
#include "wav_test_files.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>
#include <vector>

namespace capture_test
{
inline constexpr double fs48 = 48000.0;

// The I/O test's layout at `fs`: chirp starts, chirp length and total length in samples.
struct TestLayout
{
    int chirp1Start, chirp2Start, chirpLength, total;
};
inline TestLayout layoutAt(double fs)
{
    const int length = static_cast<int>(fs);
    const int first = static_cast<int>(0.4 * fs + 1e-9);
    return {first, first + length + static_cast<int>(fs / 2), length,
            2 * (length + static_cast<int>(fs / 2)) + first};
}

// One sample of the exponential chirp, 80 Hz to 6 kHz over one second with 5 ms fades.
inline double chirpSample(int i, double fs)
{
    const int length = static_cast<int>(fs);
    const int fade = static_cast<int>(fs / 200);
    const double envelope =
        i < fade ? double(i) / fade : (i > length - fade ? double(length - i) / fade : 1.0);
    const double seconds = i / fs;
    // Instantaneous frequency 80 * 75^t: the phase is its integral.
    const double phase = 2.0 * M_PI * 80.0 / std::log(75.0) * (std::pow(75.0, seconds) - 1.0);
    return 0.5 * envelope * std::sin(phase);
}

// The first chirp index where |gain * chirp| exceeds the onset threshold.
inline int firstLoudChirpIndex(float gain, double fs)
{
    for (int i = 0; i < static_cast<int>(fs); ++i)
        if (std::abs(gain * static_cast<float>(chirpSample(i, fs))) > 0.03f)
            return i;
    return -1;
}

// Input channel 0 hears output channel `fromChannel` `delay` samples later, times `gain`, plus
// seeded Gaussian noise, clipped at +-clipAt. The delay must be at least the block length, as on a
// real interface where a block's input never depends on the same block's output.
class Loopback
{
public:
    Loopback(int delaySamples, float gainToUse, float noiseRms = 0.0f, float clipLevel = 10.0f,
             unsigned seed = 7)
        : delay(delaySamples)
        , gain(gainToUse)
        , noise(0.0f, noiseRms)
        , noiseOn(noiseRms > 0.0f)
        , clipAt(clipLevel)
        , random(seed)
    {
    }

    // Writes the block's input channel 0 (and the same on every other input channel).
    void feed(juce::AudioBuffer<float>& buffer, int inputChannels = 1)
    {
        const int n = buffer.getNumSamples();
        for (int i = 0; i < n; ++i)
        {
            const auto t = static_cast<long long>(heard.size());
            const long long source = t - delay;
            float value = source >= 0 && source < static_cast<long long>(sent.size())
                              ? gain * sent[static_cast<size_t>(source)]
                              : 0.0f;
            if (noiseOn)
                value += noise(random);
            value = std::clamp(value, -clipAt, clipAt);
            heard.push_back(value);
            for (int channel = 0; channel < std::min(inputChannels, buffer.getNumChannels()); ++channel)
                buffer.setSample(channel, i, value);
        }
    }

    // Takes the block's output channel `channel` as what the loop plays.
    void hear(const juce::AudioBuffer<float>& buffer, int channel = 0)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sent.push_back(buffer.getSample(channel, i));
    }

    std::vector<float> sent;  // every output sample so far
    std::vector<float> heard; // every input sample planted so far

private:
    long long delay;
    float gain;
    std::normal_distribution<float> noise;
    bool noiseOn;
    float clipAt;
    std::mt19937 random;
};

// A stand-in amplifier A: multiplies channel 0 by `factor`, reports `outputGain`.
class ScalingModel final : public Model::IModelProcessor
{
public:
    ScalingModel(float factorToUse, float outputGainToUse, bool loaded = true)
        : factor(factorToUse)
        , gain(outputGainToUse)
        , isOn(loaded)
    {
    }
    void prepare(double, int) override {}
    void process(juce::AudioBuffer<float>& buffer) noexcept override
    {
        juce::FloatVectorOperations::multiply(buffer.getWritePointer(0), factor, buffer.getNumSamples());
    }
    [[nodiscard]] int getLatencySamples() const noexcept override { return 0; }
    [[nodiscard]] bool isLoaded() const noexcept override { return isOn; }
    void setFullQuality(bool) override {}
    [[nodiscard]] float getOutputGain() const noexcept override { return gain; }

private:
    float factor;
    float gain;
    bool isOn;
};

// A capture sweep of `seconds` at `rate`: a slow sine with a ramped amplitude, so every sample is
// distinct enough to find shifts by.
inline std::vector<float> sweepSamples(double seconds, double rate = fs48)
{
    std::vector<float> samples(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(0.4 * std::sin(0.013 * double(i) + 1e-6 * double(i) * double(i)));
    return samples;
}

inline juce::File writeSweep(const juce::String& name, const wav_test_files::Channels& channels,
                             double rate = fs48)
{
    const auto file = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                          .getChildFile("capture-sweeps")
                          .getChildFile(name);
    wav_test_files::writeWav(file, channels, rate);
    return file;
}

// Runs the engine's I/O test handler over a loopback in blocks of `blockSize` until it lets go.
inline void runIoTest(Capture::CaptureEngine& engine, Loopback& loop, int blockSize, int channels = 2)
{
    juce::AudioBuffer<float> buffer(channels, blockSize);
    for (int guard = 0; guard < 1'000'000; ++guard)
    {
        buffer.clear();
        loop.feed(buffer);
        if (!engine.processIoTestBlock(buffer))
            return;
        loop.hear(buffer);
    }
}

// Runs the recording handler likewise.
inline void runRecording(Capture::CaptureEngine& engine, Loopback& loop, int blockSize, int channels = 2)
{
    juce::AudioBuffer<float> buffer(channels, blockSize);
    for (int guard = 0; guard < 10'000'000; ++guard)
    {
        buffer.clear();
        loop.feed(buffer);
        if (!engine.processCaptureBlock(buffer))
            return;
        loop.hear(buffer);
    }
}
} // namespace capture_test
