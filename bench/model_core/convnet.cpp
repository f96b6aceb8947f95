// The ConvNet at typical shapes (ten stages with dilations 1 to 512, batch normalisation, Tanh; 8 or
// 16 channels), mono, in place, as a multiple of real time and as a fraction of the machine's
// single-core multiply-add peak.
#include "bench_models.h"
#include "bench_util.h"
#include "fma_peak.h"

#include "model_core/convnet.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>

namespace
{
using json = nlohmann::json;

json convnet_config(int channels)
{
    json dilations = json::array();
    for (int d = 1; d <= 512; d *= 2)
        dilations.push_back(d);
    return {{"channels", channels}, {"dilations", dilations}, {"batchnorm", true}, {"activation", "Tanh"}};
}

// Multiply-adds per sample: two taps per stage (the first stage has one input channel) and the head.
std::int64_t multiply_adds_per_sample(int channels, int stages)
{
    const std::int64_t c = channels;
    return 2 * c + (stages - 1) * 2 * c * c + c;
}

void BM_ConvNet(benchmark::State& state, int channels)
{
    const json config = convnet_config(channels);
    const auto count = zef::convnet::parse_config(config, 48000.0)->count_weights();
    const auto weights = zef_bench::random_weights(count, 5, 0.3f);
    const auto model = zef::load_model_json(zef_bench::model_document("ConvNet", config, weights));
    zef_bench::run_mono_blocks(state, *model);
    zef_bench::report_fraction_of_peak(
        state, static_cast<double>(multiply_adds_per_sample(channels, 10) * state.range(0)));
}

BENCHMARK_CAPTURE(BM_ConvNet, channels_8, 8)->Apply(zef_bench::audio_block_sizes);
BENCHMARK_CAPTURE(BM_ConvNet, channels_16, 16)->Apply(zef_bench::audio_block_sizes);
} // namespace
