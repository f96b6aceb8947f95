// The offline rig renderer, as a multiple of real time: a 10 s sweep rendered through the default
// rig (the default parameters, amplifier A and its cabinet) into a 24-bit WAV, counting everything a
// render does (model load, 2 s of warm-up, reading and writing the files). The captures are WaveNets
// of the A2 shape at 3 or 8 channels, written by this benchmark.

#include "bench_models.h"
#include "bench_util.h"
#include "capture/rig_renderer.h"
#include "processor/parameter_mapping.h"
#include "processor/parameter_state.h"
#include "tests/support/silent_processor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <random>

namespace
{
constexpr double sampleRate = Capture::RigRenderer::sampleRate;
constexpr int sweepSeconds = 10;

juce::File benchFile(const juce::String& name)
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("zef-bench-render-" + name);
}

bool writeMono(const juce::File& file, const juce::AudioBuffer<float>& samples)
{
    (void)file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, 1, 24, {}, 0));
    if (writer == nullptr)
        return false;
    (void)stream.release();
    return writer->writeFromAudioSampleBuffer(samples, 0, samples.getNumSamples());
}

juce::File a2Model(int channels)
{
    const auto weights = zef_bench::random_weights(zef_bench::a2_weight_count(channels), 11, 0.2f);
    auto document = zef_bench::model_document(
        "WaveNet", zef_bench::a2_config(channels, zef_bench::A2Settings::per_layer), weights);
    document["metadata"] = {{"loudness", -18.0}};
    const auto file = benchFile("a2-" + juce::String(channels) + ".zef");
    (void)file.replaceWithText(document.dump());
    return file;
}

// A 200 ms cabinet-like response: a decaying, darkened noise burst.
juce::File impulseResponse()
{
    juce::AudioBuffer<float> response(1, 9600);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    float smoothed = 0.0f;
    for (int i = 0; i < response.getNumSamples(); ++i)
    {
        smoothed += (uniform(random) - smoothed) * 0.3f;
        response.setSample(0, i, smoothed * std::exp(-static_cast<float>(i) / 1200.0f));
    }
    const auto file = benchFile("cab.wav");
    return writeMono(file, response) ? file : juce::File();
}

// An exponential sine sweep from 20 Hz to 20 kHz.
juce::File sweep()
{
    const int length = static_cast<int>(sampleRate) * sweepSeconds;
    juce::AudioBuffer<float> samples(1, length);
    const double octaves = std::log(1000.0);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        samples.setSample(
            0, i,
            static_cast<float>(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 20.0 * sweepSeconds /
                                              octaves * (std::exp(t * octaves / sweepSeconds) - 1.0))));
    }
    const auto file = benchFile("sweep.wav");
    return writeMono(file, samples) ? file : juce::File();
}

// Arg: channels of the amplifier capture.
void BM_RenderDefaultRig(benchmark::State& state)
{
    const auto channels = static_cast<int>(state.range(0));
    zef_test::SilentProcessor processor{"RenderBench"};
    ParameterState parameters{processor};
    ParameterMapping mapping{parameters.apvts};

    Capture::RigRenderer::Request request;
    request.input = sweep().getFullPathName();
    request.output = benchFile("out.wav").getFullPathName();
    request.amp = a2Model(channels).getFullPathName();
    request.cabA = impulseResponse().getFullPathName();
    request.setup = [&mapping](AudioEngine& engine) { mapping.syncParametersToEngine(engine, nullptr); };

    for (auto _ : state)
    {
        const auto outcome = Capture::RigRenderer::render(request, [] { return false; });
        if (!outcome.ok)
        {
            state.SkipWithError(outcome.message.toRawUTF8());
            return;
        }
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(sweepSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK(BM_RenderDefaultRig)
    ->ArgName("channels")
    ->Arg(3)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
