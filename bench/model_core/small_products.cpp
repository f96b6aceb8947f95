// How to multiply at a handful of channels: the products of a dilated convolution tap (C x C
// weights times C x frames) in the forms Eigen offers, at 3, 8 and 16 channels. The WaveNet's
// convolutions run these products once per tap per block; this shows which form suits which size.
#include "fma_peak.h"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>

namespace
{
using Matrix = Eigen::MatrixXf;
constexpr int taps = 6;

void report(benchmark::State& state, int channels, int frames)
{
    const double per_iteration = static_cast<double>(taps) * channels * channels * frames;
    state.counters["fraction_of_peak"] =
        benchmark::Counter(per_iteration / zef_bench::fma_peak_multiply_adds_per_second(),
                           benchmark::Counter::kIsIterationInvariantRate);
}

// Sizes known only at run time: the general product (packing plus a blocked kernel).
void BM_TapProductGeneral(benchmark::State& state)
{
    const int c = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const Matrix w = Matrix::Random(c, c), x = Matrix::Random(c, n + 64);
    Matrix y = Matrix::Zero(c, n);
    for (auto _ : state)
    {
        for (int tap = 0; tap < taps; ++tap)
            y.noalias() += w * x.middleCols(tap * 7, n);
        benchmark::DoNotOptimize(y.data());
    }
    report(state, c, n);
}

// Sizes known only at run time: the coefficient-wise lazy product.
void BM_TapProductLazy(benchmark::State& state)
{
    const int c = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const Matrix w = Matrix::Random(c, c), x = Matrix::Random(c, n + 64);
    Matrix y = Matrix::Zero(c, n);
    for (auto _ : state)
    {
        for (int tap = 0; tap < taps; ++tap)
            y.noalias() += w.lazyProduct(x.middleCols(tap * 7, n));
        benchmark::DoNotOptimize(y.data());
    }
    report(state, c, n);
}

// The channel count fixed at compile time, frames at run time.
template <int C> void BM_TapProductFixed(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    using Weights = Eigen::Matrix<float, C, C>;
    using Frames = Eigen::Matrix<float, C, Eigen::Dynamic>;
    const Weights w = Weights::Random();
    const Matrix x = Matrix::Random(C, n + 64);
    Matrix y = Matrix::Zero(C, n);
    for (auto _ : state)
    {
        Eigen::Map<Frames> out(y.data(), C, n);
        for (int tap = 0; tap < taps; ++tap)
            out.noalias() += w.lazyProduct(Eigen::Map<const Frames>(x.data() + tap * 7 * C, C, n));
        benchmark::DoNotOptimize(y.data());
    }
    report(state, C, n);
}

void shapes(benchmark::internal::Benchmark* b)
{
    for (const int channels : {3, 8, 16})
        for (const int frames : {32, 512})
            b->Args({channels, frames});
}

BENCHMARK(BM_TapProductGeneral)->Apply(shapes);
BENCHMARK(BM_TapProductLazy)->Apply(shapes);
BENCHMARK_TEMPLATE(BM_TapProductFixed, 3)->Arg(32)->Arg(512);
BENCHMARK_TEMPLATE(BM_TapProductFixed, 8)->Arg(32)->Arg(512);
BENCHMARK_TEMPLATE(BM_TapProductFixed, 16)->Arg(32)->Arg(512);
} // namespace
