// The convolutions at every small shape they run through a fixed-size kernel (and a few beside the
// table), against a plain double-precision reference: block sizes around the three-channel
// kernel's groups of eight frames, inputs whose columns are not packed, and no allocation.
#include "model_core/conv.h"

#include "block_runner.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
using zef::DilatedConv;
using zef::Matrix;
using zef::PointwiseConv;

// Channel counts of the kernel table, plus 5 and 24, which have none.
constexpr int channel_counts[] = {1, 2, 3, 4, 5, 6, 8, 12, 16, 24};

using zef_test::random_values;

// y[o](t) = sum over taps k and inputs i of w[o][i][k] * x[i](t - (K - 1 - k) * dilation) + b[o], with
// the weights in file order (output, input, tap) and then the bias. Input is channels x frames.
Matrix reference(int in_channels, int out_channels, int kernel_size, int dilation, bool bias,
                 const std::vector<float>& weights, const Matrix& input)
{
    const auto frames = input.cols();
    Eigen::MatrixXd output = Eigen::MatrixXd::Zero(out_channels, frames);
    std::size_t cursor = 0;
    for (int out = 0; out < out_channels; ++out)
        for (int in = 0; in < in_channels; ++in)
            for (int tap = 0; tap < kernel_size; ++tap)
            {
                const double weight = weights[cursor++];
                const int delay = (kernel_size - 1 - tap) * dilation;
                for (Eigen::Index t = delay; t < frames; ++t)
                    output(out, t) += weight * static_cast<double>(input(in, t - delay));
            }
    if (bias)
        for (int out = 0; out < out_channels; ++out)
            output.row(out).array() += static_cast<double>(weights[cursor++]);
    return output.cast<float>();
}

TEST(SmallShapes, DilatedConvMatchesTheReferenceAtEveryShapeAndBlockSize)
{
    constexpr int frames = 160;
    constexpr int max_buffer_size = 64;
    for (const int rows : channel_counts)
        for (const int cols : channel_counts)
        {
            const bool bias = (rows + cols) % 2 == 0;
            const int kernel_size = 3, dilation = 2;
            const auto weights = random_values(
                static_cast<std::size_t>(DilatedConv::count_weights(cols, rows, kernel_size, bias, 1)), 5);
            const Matrix input = Eigen::Map<const Matrix>(
                random_values(static_cast<std::size_t>(cols * frames), 6).data(), cols, frames);
            const Matrix expected = reference(cols, rows, kernel_size, dilation, bias, weights, input);

            // 9, 10 and 17 straddle the three-channel kernel's first frame plus groups of eight.
            for (const int block : {1, 9, 10, 17, 64})
            {
                DilatedConv conv(cols, rows, kernel_size, dilation, bias);
                auto cursor = weights.cbegin();
                conv.set_weights(cursor);
                conv.set_max_buffer_size(max_buffer_size);
                for (int start = 0; start < frames; start += block)
                {
                    const int n = std::min(block, frames - start);
                    const Matrix chunk = input.middleCols(start, n);
                    conv.process(chunk, n);
                    const float error =
                        (conv.get_output().leftCols(n) - expected.middleCols(start, n)).cwiseAbs().maxCoeff();
                    ASSERT_LT(error, 1e-4f)
                        << rows << " x " << cols << ", block " << block << " at " << start;
                }
            }
        }
}

TEST(SmallShapes, PointwiseConvMatchesTheReferenceWithPackedAndSpacedColumns)
{
    constexpr int frames = 64;
    for (const int rows : channel_counts)
        for (const int cols : channel_counts)
        {
            const bool bias = (rows + cols) % 2 == 1;
            const auto weights =
                random_values(static_cast<std::size_t>(PointwiseConv::count_weights(cols, rows, bias, 1)), 8);
            // Two spare rows below the input: read through its top rows, columns lie cols + 2 apart.
            const Matrix tall = Eigen::Map<const Matrix>(
                random_values(static_cast<std::size_t>((cols + 2) * frames), 9).data(), cols + 2, frames);
            const Matrix packed = tall.topRows(cols);
            const Matrix expected = reference(cols, rows, 1, 0, bias, weights, packed);

            PointwiseConv conv(cols, rows, bias);
            auto cursor = weights.cbegin();
            conv.set_weights(cursor);
            conv.set_max_buffer_size(frames);
            for (const int n : {1, 9, 10, 17, 64})
            {
                conv.process(packed, n);
                EXPECT_LT((conv.get_output().leftCols(n) - expected.leftCols(n)).cwiseAbs().maxCoeff(), 1e-4f)
                    << rows << " x " << cols << ", packed, " << n << " frames";
                conv.process(zef::ConstMatrixRef(tall.topRows(cols)), n);
                EXPECT_LT((conv.get_output().leftCols(n) - expected.leftCols(n)).cwiseAbs().maxCoeff(), 1e-4f)
                    << rows << " x " << cols << ", spaced, " << n << " frames";
            }
        }
}

TEST(SmallShapes, ProcessAllocatesNothingOnceSized)
{
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocation counting unavailable in this build";
    DilatedConv conv3(3, 3, 6, 7, true);
    DilatedConv head3(3, 1, 16, 1, true);
    PointwiseConv mixin3(1, 3, false);
    PointwiseConv one_by_one3(3, 3, true);
    DilatedConv conv8(8, 8, 6, 7, true);
    PointwiseConv one_by_one8(8, 8, true);
    for (auto* conv : {&conv3, &head3, &conv8})
        conv->set_max_buffer_size(512);
    for (auto* conv : {&mixin3, &one_by_one3, &one_by_one8})
        conv->set_max_buffer_size(512);
    const Matrix input = Matrix::Random(8, 512);
    const Matrix input3 = input.topRows(3);
    const Matrix input1 = input.topRows(1);

    zef_test::AllocationCounter counter;
    for (int i = 0; i < 50; ++i)
    {
        const int frames = i % 3 == 0 ? 512 : 37;
        conv3.process(input3, frames);
        head3.process(input3, frames);
        mixin3.process(input1, frames);
        one_by_one3.process(input3, frames);
        conv8.process(input, frames);
        one_by_one8.process(input, frames);
    }
    EXPECT_EQ(counter.count(), 0u);
}
} // namespace
