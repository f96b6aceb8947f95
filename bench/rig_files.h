#pragma once

// Files the rig benchmarks write for themselves in the temporary folder: captures of the A2 shape and a
// cabinet-like response.
#include "bench_models.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <random>

namespace zef_bench
{
inline juce::File bench_file(const juce::String& name)
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("zef-bench-" + name);
}

// A mono 24-bit WAV at 48 kHz.
inline bool write_mono_wav(const juce::File& file, const juce::AudioBuffer<float>& samples)
{
    (void)file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), benchmark_sample_rate, 1, 24, {}, 0));
    if (writer == nullptr)
        return false;
    (void)stream.release();
    return writer->writeFromAudioSampleBuffer(samples, 0, samples.getNumSamples());
}

// A WaveNet capture of the A2 shape: one array of 23 layers, LeakyReLU, no gating, random weights,
// written per layer as real captures are, so it plays through the fast path as they do.
inline juce::File a2_capture(int channels, unsigned seed)
{
    const auto weights = random_weights(a2_weight_count(channels), seed, 0.2f);
    auto document = model_document("WaveNet", a2_config(channels, A2Settings::per_layer), weights);
    document["metadata"] = {{"loudness", -18.0}};
    const auto file = bench_file("a2-" + juce::String(channels) + "-" + juce::String(seed) + ".zef");
    (void)file.replaceWithText(document.dump());
    return file;
}

// A 200 ms cabinet-like response: a decaying, darkened noise burst.
inline juce::File cabinet_response(unsigned seed)
{
    juce::AudioBuffer<float> response(1, 9600);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    float smoothed = 0.0f;
    for (int i = 0; i < response.getNumSamples(); ++i)
    {
        smoothed += (uniform(random) - smoothed) * 0.3f;
        response.setSample(0, i, smoothed * std::exp(-static_cast<float>(i) / 1200.0f));
    }
    const auto file = bench_file("cab-" + juce::String(seed) + ".wav");
    return write_mono_wav(file, response) ? file : juce::File();
}
} // namespace zef_bench
