// The element-wise parts of a WaveNet layer at a handful of channels: the activations over a
// block, and a sum of two blocks done as one flat run versus column by column.
#include "model_core/activations.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace
{
constexpr int channels = 3;
constexpr int frames = 512;

void BM_Activation(benchmark::State& state, const char* setting)
{
    const auto activation = zef::activations::make_activation(
        zef::activations::parse_activation_config(nlohmann::json::parse(setting)));
    // Mixed signs, as a layer's pre-activation has, so a branching loop would mispredict.
    const zef::Matrix source = zef::Matrix::Random(channels, frames);
    zef::Matrix values = source;
    for (auto _ : state)
    {
        values = source;
        activation->apply(zef::MatrixRef(values));
        benchmark::DoNotOptimize(values.data());
    }
    state.counters["values_per_second"] = benchmark::Counter(static_cast<double>(channels * frames),
                                                             benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(BM_Activation, leaky_relu, R"({"type": "LeakyReLU", "negative_slope": 0.01})");
BENCHMARK_CAPTURE(BM_Activation, relu, R"("ReLU")");
BENCHMARK_CAPTURE(BM_Activation, fasttanh, R"("Fasttanh")");
BENCHMARK_CAPTURE(BM_Activation, tanh, R"("Tanh")");
BENCHMARK_CAPTURE(BM_Activation, sigmoid, R"("Sigmoid")");

// A block seen through a reference whose column stride is only known at run time, as the layers
// see their inputs: Eigen loops over columns of 3 values, which it cannot vectorise.
void BM_BlockSumByColumns(benchmark::State& state)
{
    const zef::Matrix a = zef::Matrix::Random(channels, frames), b = zef::Matrix::Random(channels, frames);
    zef::Matrix out(channels, frames);
    const zef::ConstMatrixRef a_ref(a);
    for (auto _ : state)
    {
        out.leftCols(frames) = a_ref.leftCols(frames) + b.leftCols(frames);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_BlockSumByColumns);

// The same sum as one flat run of rows x frames values, as the layers do when columns are packed.
void BM_BlockSumFlat(benchmark::State& state)
{
    const zef::Matrix a = zef::Matrix::Random(channels, frames), b = zef::Matrix::Random(channels, frames);
    zef::Matrix out(channels, frames);
    const zef::ConstMatrixRef a_ref(a);
    for (auto _ : state)
    {
        const Eigen::Index size = channels * frames;
        Eigen::Map<Eigen::VectorXf>(out.data(), size) =
            Eigen::Map<const Eigen::VectorXf>(a_ref.data(), size) +
            Eigen::Map<const Eigen::VectorXf>(b.data(), size);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_BlockSumFlat);
} // namespace
