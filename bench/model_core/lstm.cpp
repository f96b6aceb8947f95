// The LSTM at its typical shapes (one or two layers of 16 or 32 units, one input), run sample by
// sample as the model host runs it, as a multiple of real time and as a fraction of the machine's
// single-core multiply-add peak.
#include "bench_util.h"
#include "fma_peak.h"

#include "model_core/lstm.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <random>
#include <vector>

namespace
{
using json = nlohmann::json;

// Multiply-adds per sample: each layer's gate product 4H x (inputs + H), and the head's H.
std::int64_t multiply_adds_per_sample(int layers, int hidden)
{
    std::int64_t total = hidden;
    for (int layer = 0; layer < layers; ++layer)
        total += 4 * std::int64_t{hidden} * ((layer == 0 ? 1 : hidden) + hidden);
    return total;
}

std::unique_ptr<zef::DSP> load_lstm(int layers, int hidden)
{
    const json config{{"num_layers", layers}, {"input_size", 1}, {"hidden_size", hidden}};
    const auto count = zef::lstm::parse_config(config, 48000.0)->count_weights();
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
    std::vector<float> weights(static_cast<std::size_t>(count));
    for (auto& w : weights)
        w = uniform(random);
    return zef::load_model_json(json{{"version", "0.7.0"},
                                     {"architecture", "LSTM"},
                                     {"config", config},
                                     {"weights", weights},
                                     {"sample_rate", 48000}});
}

void BM_LSTM(benchmark::State& state, int layers, int hidden)
{
    const int block = static_cast<int>(state.range(0));
    const auto model = load_lstm(layers, hidden);
    model->reset(zef_bench::benchmark_sample_rate, block);

    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> input(static_cast<std::size_t>(block) * 64);
    for (auto& x : input)
        x = uniform(random);
    std::vector<float> buffer(static_cast<std::size_t>(block));
    std::size_t offset = 0;
    for (auto _ : state)
    {
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(offset), block, buffer.begin());
        float* channel = buffer.data();
        model->process(&channel, &channel, block);
        benchmark::DoNotOptimize(buffer.data());
        offset = (offset + static_cast<std::size_t>(block)) % input.size();
    }
    zef_bench::report_realtime(state, block);
    const double per_block = static_cast<double>(multiply_adds_per_sample(layers, hidden) * block);
    state.counters["fraction_of_peak"] =
        benchmark::Counter(per_block / zef_bench::fma_peak_multiply_adds_per_second(),
                           benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(BM_LSTM, hidden_16, 1, 16)->Apply(zef_bench::audio_block_sizes);
BENCHMARK_CAPTURE(BM_LSTM, hidden_32, 1, 32)->Apply(zef_bench::audio_block_sizes);
BENCHMARK_CAPTURE(BM_LSTM, two_layers_hidden_16, 2, 16)->Apply(zef_bench::audio_block_sizes);
// A size that is not a whole number of vector registers runs padded (to 24 here).
BENCHMARK_CAPTURE(BM_LSTM, hidden_20_padded, 1, 20)->Apply(zef_bench::audio_block_sizes);
} // namespace
