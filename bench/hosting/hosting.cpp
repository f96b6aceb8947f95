// Model hosting: a hosted model played through the sample-rate conversion, as a multiple of real
// time, and the time from a load request to a processor ready for the audio thread.

#include "bench_util.h"
#include "engine/model_loader.h"
#include "engine/zef_model_processor.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
// A Linear model written for the benchmark: `taps` taps of a decaying response, trained at 48 kHz.
juce::File linearModel(int taps)
{
    const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getChildFile("zef-bench-hosting-linear-" + juce::String(taps) + ".zef");
    std::vector<float> weights(static_cast<std::size_t>(taps));
    for (int d = 0; d < taps; ++d)
        weights[static_cast<std::size_t>(d)] =
            static_cast<float>(std::exp(-d / 16.0) * (d % 2 == 0 ? 0.5 : -0.3));
    const nlohmann::json document = {{"version", "0.7.0"},
                                     {"architecture", "Linear"},
                                     {"config", {{"receptive_field", taps}, {"bias", false}}},
                                     {"weights", weights},
                                     {"sample_rate", 48000},
                                     {"metadata", {{"loudness", -20.0}}}};
    (void)file.replaceWithText(document.dump());
    return file;
}

// Args: host rate in Hz, block size, taps.
void BM_HostedModel(benchmark::State& state)
{
    const auto hostRate = static_cast<double>(state.range(0));
    const auto blockSize = static_cast<int>(state.range(1));
    const auto taps = static_cast<int>(state.range(2));

    Model::ZefModelProcessor processor;
    processor.prepare(hostRate, blockSize);
    if (const auto error = processor.loadModelFile(linearModel(taps).getFullPathName()); error.isNotEmpty())
    {
        state.SkipWithError(error.toRawUTF8());
        return;
    }

    // Fresh input every block: played in place over and over, the signal would grow or decay into
    // values that are not audio.
    std::vector<float> input(static_cast<std::size_t>(blockSize));
    for (int t = 0; t < blockSize; ++t)
        input[static_cast<std::size_t>(t)] = 0.3f * static_cast<float>(std::sin(0.05 * t));
    juce::AudioBuffer<float> buffer(1, blockSize);
    for (auto _ : state)
    {
        buffer.copyFrom(0, 0, input.data(), blockSize);
        processor.process(buffer);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    // The helper counts seconds at 48 kHz; this host runs at its own rate.
    zef_bench::report_realtime(state, blockSize);
    state.counters["x_realtime"].value *= zef_bench::benchmark_sample_rate / hostRate;
    state.counters["resampling"] = processor.isResampling() ? 1.0 : 0.0;
}

void hostedModelArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"host_hz", "block", "taps"});
    for (const int hostRate : {44100, 48000, 96000})
        for (const int block : {32, 64, 128, 512})
            for (const int taps : {1, 128})
                b->Args({hostRate, block, taps});
}

// Request on one thread, poll the ready slot as the audio thread does.
void BM_LoadRequestToReady(benchmark::State& state)
{
    const auto taps = static_cast<int>(state.range(0));
    const auto path = linearModel(taps).getFullPathName();
    Model::ModelLoader loader;
    loader.setEngineFormat(44100.0, 512);

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        loader.requestLoad(path);
        std::unique_ptr<Model::IModelProcessor> ready;
        while ((ready = loader.takeReady()) == nullptr)
            std::this_thread::yield();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        benchmark::DoNotOptimize(ready.get());
        state.PauseTiming();
        loader.retire(ready);
        state.ResumeTiming();
    }
}
} // namespace

BENCHMARK(BM_HostedModel)->Apply(hostedModelArgs);
BENCHMARK(BM_LoadRequestToReady)
    ->ArgName("taps")
    ->Arg(1)
    ->Arg(1024)
    ->Arg(8192)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
