// The A2 shape at 3 and 8 channels through the fast path and through the general WaveNet, side by
// side: each iteration runs the same blocks through both models in turn, so both see the same
// machine load. Reported per path as a multiple of real time and as a fraction of the machine's
// single-core multiply-add peak (the peak loop runs in the same iterations, for as many
// multiply-adds as the blocks), and the fast path's speed-up over the general one. The fast path runs its
// 256-bit kernels unless the name says "wide": those figures count against the peak, which the peak loop
// measures with 256-bit multiply-adds.
#include "bench_models.h"
#include "bench_util.h"
#include "fma_peak.h"

#include "model_core/a2_fast_model.h"
#include "model_core/wavenet.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace
{
using json = nlohmann::json;

// Scaled down by the channel count, so the 23 residual layers stay in range.
std::vector<float> weights_for(int channels)
{
    auto weights = zef_bench::random_weights(zef_bench::a2_weight_count(channels), 7, 0.2f);
    for (auto& w : weights)
        w /= std::sqrt(static_cast<float>(channels));
    return weights;
}

void BM_A2FastVsGeneral(benchmark::State& state, int channels, bool wide)
{
    const int block = static_cast<int>(state.range(0));
    // The A2 shape as its files write it: one activation and one gating mode per layer.
    const json config = zef_bench::a2_config(channels, zef_bench::A2Settings::per_layer);
    const auto weights = weights_for(channels);
    zef::register_builtin_config_parsers();
    if (wide && !zef::wavenet::a2_fast::wide_vectors_available())
    {
        state.SkipWithError("this processor has no 512-bit vectors");
        return;
    }
    zef::wavenet::a2_fast::allow_wide_vectors(wide);
    const auto fast = zef::load_model_json(zef_bench::model_document("WaveNet", config, weights));
    zef::wavenet::a2_fast::allow_wide_vectors(true);
    if (dynamic_cast<zef::wavenet::WaveNet*>(fast.get()) != nullptr)
        throw std::logic_error("the A2 file did not take the fast path");
    auto general_config = zef::wavenet::read_wavenet_config(config, 48000.0);
    const auto general = general_config.create(weights, 48000.0);
    fast->reset(zef_bench::benchmark_sample_rate, block);
    general->reset(zef_bench::benchmark_sample_rate, block);

    const double multiply_adds_per_block =
        static_cast<double>(block) * static_cast<double>(zef_bench::a2_multiply_adds_per_sample(channels));
    zef_bench::SameRunPeak peak(multiply_adds_per_block);
    const auto input = zef_bench::block_input(block);
    std::vector<float> buffer(static_cast<std::size_t>(block));
    zef_bench::Stopwatch fast_time;
    zef_bench::Stopwatch general_time;
    // Each model plays a run of blocks per turn, timed as one interval: reading the thread's clock
    // enters the kernel, which costs about a microsecond here and leaves the caches colder, a
    // large share of one 64-sample block.
    constexpr int blocks_per_turn = 16;
    std::size_t offsets[2]{};
    for (auto _ : state)
    {
        for (int m = 0; m < 2; ++m)
        {
            auto* model = m == 0 ? fast.get() : general.get();
            auto& stopwatch = m == 0 ? fast_time : general_time;
            auto& offset = offsets[m];
            stopwatch.start();
            for (int b = 0; b < blocks_per_turn; ++b)
            {
                std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(offset), block, buffer.begin());
                float* channel = buffer.data();
                model->process(&channel, &channel, block);
                benchmark::DoNotOptimize(buffer.data());
                offset = (offset + static_cast<std::size_t>(block)) % input.size();
            }
            stopwatch.stop();
        }
        peak.run_after(blocks_per_turn);
    }
    const auto blocks = static_cast<std::int64_t>(state.iterations()) * blocks_per_turn;
    const double frames = static_cast<double>(block) * static_cast<double>(blocks);
    const double fast_seconds = fast_time.seconds();
    const double general_seconds = general_time.seconds();
    const double audio_seconds = frames / zef_bench::benchmark_sample_rate;
    state.counters["fast_x_realtime"] = audio_seconds / fast_seconds;
    state.counters["general_x_realtime"] = audio_seconds / general_seconds;
    state.counters["fast_fraction_of_peak"] = peak.fraction(fast_seconds, blocks);
    state.counters["general_fraction_of_peak"] = peak.fraction(general_seconds, blocks);
    state.counters["speedup"] = general_seconds / fast_seconds;
}

BENCHMARK_CAPTURE(BM_A2FastVsGeneral, channels_3, 3, false)->Apply(zef_bench::audio_block_sizes);
BENCHMARK_CAPTURE(BM_A2FastVsGeneral, channels_8, 8, false)->Apply(zef_bench::audio_block_sizes);
BENCHMARK_CAPTURE(BM_A2FastVsGeneral, channels_8_wide, 8, true)->Apply(zef_bench::audio_block_sizes);
} // namespace
