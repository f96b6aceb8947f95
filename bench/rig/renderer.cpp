// The offline rig renderer, as a multiple of real time: a 10 s sweep rendered through the default
// rig (the default parameters, amplifier A and its cabinet) into a 24-bit WAV, counting everything a
// render does (model load, 2 s of warm-up, reading and writing the files). The captures are WaveNets
// of the A2 shape at 3 or 8 channels, written by this benchmark.

#include "bench_util.h"
#include "capture/rig_renderer.h"
#include "processor/parameter_mapping.h"
#include "processor/parameter_state.h"
#include "rig_files.h"
#include "tests/support/silent_processor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <random>

namespace
{
constexpr double sampleRate = Capture::RigRenderer::sampleRate;
constexpr int sweepSeconds = 10;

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
    const auto file = zef_bench::bench_file("render-sweep.wav");
    return zef_bench::write_mono_wav(file, samples) ? file : juce::File();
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
    request.output = zef_bench::bench_file("render-out.wav").getFullPathName();
    request.amp = zef_bench::a2_capture(channels, 11).getFullPathName();
    request.cabA = zef_bench::cabinet_response(1).getFullPathName();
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
