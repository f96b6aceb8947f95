// The ConvNet at typical shapes (ten stages with dilations 1 to 512, batch normalisation, Tanh; 8 or
// 16 channels), mono, in place, as a multiple of real time and as a fraction of the machine's
// single-core multiply-add peak.
#include "bench_util.h"
#include "fma_peak.h"

#include "model_core/convnet.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <random>
#include <vector>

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

std::unique_ptr<zef::DSP> load_convnet(int channels)
{
    const json config = convnet_config(channels);
    const auto count = zef::convnet::parse_config(config, 48000.0)->count_weights();
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
    std::vector<float> weights(static_cast<std::size_t>(count));
    for (auto& w : weights)
        w = uniform(random);
    return zef::load_model_json(json{{"version", "0.7.0"},
                                     {"architecture", "ConvNet"},
                                     {"config", config},
                                     {"weights", weights},
                                     {"sample_rate", 48000}});
}

void BM_ConvNet(benchmark::State& state, int channels)
{
    const int block = static_cast<int>(state.range(0));
    const auto model = load_convnet(channels);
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
    const double per_block = static_cast<double>(multiply_adds_per_sample(channels, 10) * block);
    state.counters["fraction_of_peak"] =
        benchmark::Counter(per_block / zef_bench::fma_peak_multiply_adds_per_second(),
                           benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(BM_ConvNet, channels_8, 8)->Apply(zef_bench::audio_block_sizes);
BENCHMARK_CAPTURE(BM_ConvNet, channels_16, 16)->Apply(zef_bench::audio_block_sizes);
} // namespace
