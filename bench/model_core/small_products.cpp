// How to multiply at a handful of channels: the products of a dilated convolution tap (C x C
// weights times C x frames) in the forms Eigen offers and through the convolutions' fixed-size
// kernels, at 3, 8 and 16 channels; every shape of the kernel table against the general product;
// and one A2 layer's products before and after the convolutions picked fixed-size kernels.
#include "bench_util.h"
#include "fma_peak.h"

#include "model_core/conv.h"
#include "model_core/small_product.h"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace
{
using Matrix = Eigen::MatrixXf;
constexpr int taps = 6;

void report(benchmark::State& state, int channels, int frames)
{
    zef_bench::report_fraction_of_peak(state, static_cast<double>(taps) * channels * channels * frames);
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

// Every instantiation, including the shapes the convolutions leave to the general product.
template <std::size_t Row, std::size_t... Col>
zef::small_product::Kernels any_kernel_in_row(int cols, std::index_sequence<Col...>)
{
    constexpr auto& sizes = zef::small_product::sizes;
    zef::small_product::Kernels found;
    ((cols == sizes[Col] ? (found = zef::small_product::kernels_for<sizes[Row], sizes[Col]>()) : found), ...);
    return found;
}

template <std::size_t... Row>
zef::small_product::Kernels any_kernel(int rows, int cols, std::index_sequence<Row...>)
{
    constexpr auto& sizes = zef::small_product::sizes;
    zef::small_product::Kernels found;
    ((rows == sizes[Row] ? (found = any_kernel_in_row<Row>(cols, std::make_index_sequence<sizes.size()>{}))
                         : found),
     ...);
    return found;
}

// The fixed-size kernel for a C x C weight, through its function pointer as the convolutions call it.
void BM_TapProductKernel(benchmark::State& state)
{
    const int c = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const Matrix w = Matrix::Random(c, c), x = Matrix::Random(c, n + 64);
    Matrix y = Matrix::Zero(c, n);
    const auto kernels = any_kernel(c, c, std::make_index_sequence<zef::small_product::sizes.size()>{});
    std::vector<float> packed(static_cast<std::size_t>(kernels.packed_size));
    kernels.pack(w.data(), nullptr, packed.data());
    for (auto _ : state)
    {
        for (int tap = 0; tap < taps; ++tap)
            kernels.accumulate(packed.data(), x.data() + tap * 7 * c, c, y.data(), n);
        benchmark::DoNotOptimize(y.data());
    }
    report(state, c, n);
}

void shapes(benchmark::internal::Benchmark* b)
{
    for (const int channels : {3, 8, 16})
        for (const int frames : {32, 512})
            b->Args({channels, frames});
}

BENCHMARK(BM_TapProductGeneral)->Apply(shapes);
BENCHMARK(BM_TapProductLazy)->Apply(shapes);
BENCHMARK(BM_TapProductKernel)->Apply(shapes);
BENCHMARK_TEMPLATE(BM_TapProductFixed, 3)->Arg(32)->Arg(512);
BENCHMARK_TEMPLATE(BM_TapProductFixed, 8)->Arg(32)->Arg(512);
BENCHMARK_TEMPLATE(BM_TapProductFixed, 16)->Arg(32)->Arg(512);

// One rows x cols product over a block, for every shape that has a fixed-size kernel: the general
// product against the kernel the convolutions pick. This is what chose the table of sizes.
void report_shape(benchmark::State& state, int rows, int cols, int frames)
{
    zef_bench::report_fraction_of_peak(state, static_cast<double>(rows) * cols * frames);
}

void BM_ShapeGeneral(benchmark::State& state)
{
    const int r = static_cast<int>(state.range(0)), c = static_cast<int>(state.range(1));
    const int n = static_cast<int>(state.range(2));
    const Matrix w = Matrix::Random(r, c), x = Matrix::Random(c, n);
    Matrix y = Matrix::Zero(r, n);
    for (auto _ : state)
    {
        y.leftCols(n).noalias() = w * x.leftCols(n);
        benchmark::DoNotOptimize(y.data());
    }
    report_shape(state, r, c, n);
}

void BM_ShapeFixed(benchmark::State& state)
{
    const int r = static_cast<int>(state.range(0)), c = static_cast<int>(state.range(1));
    const int n = static_cast<int>(state.range(2));
    const Matrix w = Matrix::Random(r, c), x = Matrix::Random(c, n);
    Matrix y = Matrix::Zero(r, n);
    const auto kernels = any_kernel(r, c, std::make_index_sequence<zef::small_product::sizes.size()>{});
    std::vector<float> packed(static_cast<std::size_t>(kernels.packed_size));
    kernels.pack(w.data(), nullptr, packed.data());
    for (auto _ : state)
    {
        kernels.assign(packed.data(), x.data(), x.outerStride(), y.data(), n);
        benchmark::DoNotOptimize(y.data());
    }
    report_shape(state, r, c, n);
}

void kernel_shapes(benchmark::internal::Benchmark* b)
{
    for (const int rows : zef::small_product::sizes)
        for (const int cols : zef::small_product::sizes)
            for (const int frames : {32, 512})
                b->Args({rows, cols, frames});
}

BENCHMARK(BM_ShapeGeneral)->Apply(kernel_shapes);
BENCHMARK(BM_ShapeFixed)->Apply(kernel_shapes);

// The products of one A2 layer (a six-tap dilated convolution with bias, the 1 -> C mix-in and the
// C x C output 1x1 with bias) over a block, before and after the convolutions picked fixed-size
// kernels: first in the general product, as they ran before, then through the convolutions.
constexpr int a2_kernel_size = 6;
constexpr int a2_dilation = 7;

void report_a2_layer(benchmark::State& state, int channels, int frames)
{
    zef_bench::report_realtime(state, frames);
    const double per_frame = static_cast<double>(channels) * channels * (a2_kernel_size + 1) + channels;
    zef_bench::report_fraction_of_peak(state, per_frame * frames);
}

void BM_A2LayerProductsGeneral(benchmark::State& state, int c)
{
    const int n = static_cast<int>(state.range(0));
    const int lookback = (a2_kernel_size - 1) * a2_dilation;
    std::vector<Matrix> conv_weights;
    for (int tap = 0; tap < a2_kernel_size; ++tap)
        conv_weights.push_back(Matrix::Random(c, c));
    const Matrix mixin_weight = Matrix::Random(c, 1), one_by_one_weight = Matrix::Random(c, c);
    const Eigen::VectorXf conv_bias = Eigen::VectorXf::Random(c),
                          one_by_one_bias = Eigen::VectorXf::Random(c);
    const Matrix history = Matrix::Random(c, lookback + n), condition = Matrix::Random(1, n);
    Matrix conv_out(c, n), mixin_out(c, n), one_by_one_out(c, n);
    for (auto _ : state)
    {
        auto result = conv_out.leftCols(n);
        result.setZero();
        for (int tap = 0; tap < a2_kernel_size; ++tap)
            result.noalias() +=
                conv_weights[static_cast<std::size_t>(tap)] * history.middleCols(tap * a2_dilation, n);
        result.colwise() += conv_bias;
        mixin_out.leftCols(n).noalias() = mixin_weight * condition.leftCols(n);
        one_by_one_out.leftCols(n).noalias() = one_by_one_weight * conv_out.leftCols(n);
        one_by_one_out.leftCols(n).colwise() += one_by_one_bias;
        benchmark::DoNotOptimize(one_by_one_out.data());
        benchmark::DoNotOptimize(mixin_out.data());
    }
    report_a2_layer(state, c, n);
}

void BM_A2LayerProducts(benchmark::State& state, int c)
{
    const int n = static_cast<int>(state.range(0));
    zef::DilatedConv conv(c, c, a2_kernel_size, a2_dilation, true);
    zef::PointwiseConv mixin(1, c, false), one_by_one(c, c, true);
    const auto weights = [](std::int64_t count)
    {
        const Eigen::VectorXf values = Eigen::VectorXf::Random(count);
        return std::vector<float>(values.data(), values.data() + values.size());
    };
    const auto conv_weights = weights(zef::DilatedConv::count_weights(c, c, a2_kernel_size, true, 1));
    const auto mixin_weights = weights(zef::PointwiseConv::count_weights(1, c, false, 1));
    const auto one_by_one_weights = weights(zef::PointwiseConv::count_weights(c, c, true, 1));
    auto conv_cursor = conv_weights.cbegin(), mixin_cursor = mixin_weights.cbegin(),
         one_by_one_cursor = one_by_one_weights.cbegin();
    conv.set_weights(conv_cursor);
    mixin.set_weights(mixin_cursor);
    one_by_one.set_weights(one_by_one_cursor);
    conv.set_max_buffer_size(n);
    mixin.set_max_buffer_size(n);
    one_by_one.set_max_buffer_size(n);
    const Matrix input = Matrix::Random(c, n), condition = Matrix::Random(1, n);
    for (auto _ : state)
    {
        conv.process(input, n);
        mixin.process(condition, n);
        one_by_one.process(conv.get_output(), n);
        benchmark::DoNotOptimize(one_by_one.get_output().data());
        benchmark::DoNotOptimize(mixin.get_output().data());
    }
    report_a2_layer(state, c, n);
}

BENCHMARK_CAPTURE(BM_A2LayerProductsGeneral, channels_3, 3)->Apply(zef_bench::audio_block_sizes);
BENCHMARK_CAPTURE(BM_A2LayerProducts, channels_3, 3)->Apply(zef_bench::audio_block_sizes);
BENCHMARK_CAPTURE(BM_A2LayerProductsGeneral, channels_8, 8)->Apply(zef_bench::audio_block_sizes);
BENCHMARK_CAPTURE(BM_A2LayerProducts, channels_8, 8)->Apply(zef_bench::audio_block_sizes);
} // namespace
