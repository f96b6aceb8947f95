// The general WaveNet on the A2 shape (one array of 23 layers, 3 or 8 channels, LeakyReLU, no
// gating) at the audio block sizes, as a multiple of real time and as a fraction of the machine's
// single-core multiply-add peak.
#include "bench_util.h"
#include "fma_peak.h"

#include "model_core/dsp.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <random>
#include <vector>

namespace
{
using json = nlohmann::json;

struct Layer
{
    int kernel_size;
    int dilation;
};

std::vector<Layer> a2_layers()
{
    std::vector<Layer> layers;
    for (int block = 0; block < 4; ++block)
    {
        if (block == 2)
            for (const int dilation : {1, 13})
                layers.push_back({15, dilation});
        else
            for (const int dilation : {1, 3, 7, 17, 41, 101, 239})
                layers.push_back({6, dilation});
    }
    return layers;
}

json a2_config(int channels)
{
    json kernel_sizes = json::array(), dilations = json::array();
    for (const auto& layer : a2_layers())
    {
        kernel_sizes.push_back(layer.kernel_size);
        dilations.push_back(layer.dilation);
    }
    const json array = {{"input_size", 1},
                        {"condition_size", 1},
                        {"channels", channels},
                        {"bottleneck", channels},
                        {"kernel_sizes", kernel_sizes},
                        {"dilations", dilations},
                        {"activation", {{"type", "LeakyReLU"}, {"negative_slope", 0.01}}},
                        {"gating_mode", "none"},
                        {"layer1x1", {{"active", true}, {"groups", 1}}},
                        {"head", {{"out_channels", 1}, {"kernel_size", 16}, {"bias", true}}}};
    return {{"layers", {array}}, {"head_scale", 1.0}};
}

// Multiply-adds of the matrix products per sample: rechannel, per layer the dilated conv, the
// mix-in and the output 1x1, and the head.
std::int64_t a2_multiply_adds_per_sample(int channels)
{
    const std::int64_t c = channels;
    std::int64_t total = c + 16 * c;
    for (const auto& layer : a2_layers())
        total += layer.kernel_size * c * c + c + c * c;
    return total;
}

std::int64_t a2_weight_count(int channels)
{
    const std::int64_t c = channels;
    std::int64_t total = c + 16 * c + 1 + 1;
    for (const auto& layer : a2_layers())
        total += layer.kernel_size * c * c + c + c + c * c + c;
    return total;
}

std::unique_ptr<zef::DSP> load_a2(int channels)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-0.2f, 0.2f);
    std::vector<float> weights(static_cast<std::size_t>(a2_weight_count(channels)));
    for (auto& w : weights)
        w = uniform(random);
    zef::register_builtin_config_parsers();
    return zef::load_model_json(json{{"version", "0.7.0"},
                                     {"architecture", "WaveNet"},
                                     {"config", a2_config(channels)},
                                     {"weights", weights},
                                     {"sample_rate", 48000}});
}

void BM_WaveNetA2(benchmark::State& state, int channels)
{
    const int block = static_cast<int>(state.range(0));
    const auto model = load_a2(channels);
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
    const double per_block = static_cast<double>(a2_multiply_adds_per_sample(channels) * block);
    state.counters["fraction_of_peak"] =
        benchmark::Counter(per_block / zef_bench::fma_peak_multiply_adds_per_second(),
                           benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(BM_WaveNetA2, channels_3, 3)->Apply(zef_bench::audio_block_sizes);
BENCHMARK_CAPTURE(BM_WaveNetA2, channels_8, 8)->Apply(zef_bench::audio_block_sizes);
} // namespace
