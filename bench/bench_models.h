#pragma once

// Model files the benchmarks write for themselves (the A2-shape WaveNet, random weights, the file
// document) and the mono block loop they run a model in, as the model host runs it.

#include "bench_util.h"

#include "model_core/dsp.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zef_bench
{
struct A2Layer
{
    int kernel_size;
    int dilation;
};

// The A2 shape's 23 layers: three blocks of seven kernel-6 layers around two kernel-15 layers.
inline std::vector<A2Layer> a2_layers()
{
    std::vector<A2Layer> layers;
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

// How an A2 file writes its activation and gating mode: once for the array, or once per layer.
enum class A2Settings
{
    shared,
    per_layer
};

// One array of the A2 layers at the given channels, LeakyReLU, no gating, a 16-tap head.
inline nlohmann::json a2_config(int channels, A2Settings settings = A2Settings::shared)
{
    using json = nlohmann::json;
    json kernel_sizes = json::array(), dilations = json::array();
    for (const auto& layer : a2_layers())
    {
        kernel_sizes.push_back(layer.kernel_size);
        dilations.push_back(layer.dilation);
    }
    const json activation = {{"type", "LeakyReLU"}, {"negative_slope", 0.01}};
    const bool per_layer = settings == A2Settings::per_layer;
    const json array = {
        {"input_size", 1},
        {"condition_size", 1},
        {"channels", channels},
        {"bottleneck", channels},
        {"kernel_sizes", kernel_sizes},
        {"dilations", dilations},
        {"activation", per_layer ? json(json::array_t(kernel_sizes.size(), activation)) : activation},
        {"gating_mode", per_layer ? json(json::array_t(kernel_sizes.size(), "none")) : json("none")},
        {"layer1x1", {{"active", true}, {"groups", 1}}},
        {"head", {{"out_channels", 1}, {"kernel_size", 16}, {"bias", true}}}};
    return {{"layers", {array}}, {"head_scale", 1.0}};
}

// Multiply-adds of the matrix products per sample: rechannel, per layer the dilated conv, the
// mix-in and the output 1x1, and the head. The last layer's output 1x1 has no reader (the head
// reads the layers' activations), so it is not counted.
inline std::int64_t a2_multiply_adds_per_sample(int channels)
{
    const std::int64_t c = channels;
    std::int64_t total = c + 16 * c - c * c;
    for (const auto& layer : a2_layers())
        total += layer.kernel_size * c * c + c + c * c;
    return total;
}

// Rechannel and head weights, the head bias and the head scale, and per layer the dilated conv
// with bias, the mix-in and the output 1x1 with bias.
inline std::int64_t a2_weight_count(int channels)
{
    const std::int64_t c = channels;
    std::int64_t total = c + 16 * c + 1 + 1;
    for (const auto& layer : a2_layers())
        total += layer.kernel_size * c * c + c + c + c * c + c;
    return total;
}

// Weights drawn evenly from [-range, range].
inline std::vector<float> random_weights(std::int64_t count, unsigned seed, float range)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-range, range);
    std::vector<float> weights(static_cast<std::size_t>(count));
    for (auto& w : weights)
        w = uniform(random);
    return weights;
}

// A model file of the given architecture, trained at 48 kHz.
inline nlohmann::json model_document(const std::string& architecture, const nlohmann::json& config,
                                     const std::vector<float>& weights)
{
    return nlohmann::json{{"version", "0.7.0"},
                          {"architecture", architecture},
                          {"config", config},
                          {"weights", weights},
                          {"sample_rate", 48000}};
}

// Noise at half scale, 64 blocks long, that the block loops cycle through.
inline std::vector<float> block_input(int block)
{
    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> input(static_cast<std::size_t>(block) * 64);
    for (auto& x : input)
        x = uniform(random);
    return input;
}

// Runs a mono model in place, a block of state.range(0) frames an iteration, and reports the
// multiple of real time (of the thread's processor time). Returns those processor seconds.
inline double run_mono_blocks(benchmark::State& state, zef::DSP& model)
{
    const int block = static_cast<int>(state.range(0));
    model.reset(benchmark_sample_rate, block);
    const auto input = block_input(block);
    std::vector<float> buffer(static_cast<std::size_t>(block));
    std::size_t offset = 0;
    const double start = thread_seconds();
    for (auto _ : state)
    {
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(offset), block, buffer.begin());
        float* channel = buffer.data();
        model.process(&channel, &channel, block);
        benchmark::DoNotOptimize(buffer.data());
        offset = (offset + static_cast<std::size_t>(block)) % input.size();
    }
    const double seconds = thread_seconds() - start;
    state.counters["x_realtime"] = static_cast<double>(block) * static_cast<double>(state.iterations()) /
                                   benchmark_sample_rate / seconds;
    return seconds;
}
} // namespace zef_bench
