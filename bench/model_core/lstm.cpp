// The LSTM at its typical shapes (one or two layers of 16 or 32 units, one input), run sample by
// sample as the model host runs it, as a multiple of real time and as a fraction of the machine's
// single-core multiply-add peak (the peak loop runs right after, for as many multiply-adds).
#include "bench_models.h"
#include "bench_util.h"
#include "fma_peak.h"

#include "model_core/lstm.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>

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

void BM_LSTM(benchmark::State& state, int layers, int hidden)
{
    const json config{{"num_layers", layers}, {"input_size", 1}, {"hidden_size", hidden}};
    const auto count = zef::lstm::parse_config(config, 48000.0)->count_weights();
    const auto weights = zef_bench::random_weights(count, 3, 0.3f);
    const auto model = zef::load_model_json(zef_bench::model_document("LSTM", config, weights));
    zef_bench::SameRunPeak peak(
        static_cast<double>(multiply_adds_per_sample(layers, hidden) * state.range(0)));
    const double seconds = zef_bench::run_mono_blocks(state, *model);
    peak.run_after(state.iterations());
    state.counters["fraction_of_peak"] = peak.fraction(seconds, state.iterations());
}

BENCHMARK_CAPTURE(BM_LSTM, hidden_16, 1, 16)->Apply(zef_bench::audio_block_sizes);
BENCHMARK_CAPTURE(BM_LSTM, hidden_32, 1, 32)->Apply(zef_bench::audio_block_sizes);
BENCHMARK_CAPTURE(BM_LSTM, two_layers_hidden_16, 2, 16)->Apply(zef_bench::audio_block_sizes);
// A size that is not a whole number of vector registers runs padded (to 24 here).
BENCHMARK_CAPTURE(BM_LSTM, hidden_20_padded, 1, 20)->Apply(zef_bench::audio_block_sizes);
} // namespace
