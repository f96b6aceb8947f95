// Pointwise and dilated convolutions against a plain double-precision reference computed from the
// flat weight order, plus grouping, depthwise forms, errors and the ring buffer's rewinds.
#include "model_core/conv.h"

#include "block_runner.h"
#include "error_messages.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using zef::DilatedConv;
using zef::Matrix;
using zef::PointwiseConv;

// Channels are split into groups, and both in_channels and out_channels must be multiples of
// groups. Pointwise shapes use kernel size 1 and dilation 0.
struct Shape
{
    int in_channels;
    int out_channels;
    int kernel_size;
    int dilation;
    bool bias;
    int groups;
};

using zef_test::random_values;

// y[o](t) = sum over taps k and the group's inputs i of w * x[i](t - (K - 1 - k) * dilation) + bias[o],
// reading the weights in the file order: group, output, input, tap; then the bias.
std::vector<std::vector<double>> reference_convolution(const Shape& shape, const std::vector<float>& weights,
                                                       const std::vector<std::vector<double>>& input)
{
    // Takes the frame count from the first input channel, so the input must have at least one
    // channel.
    const int frames = static_cast<int>(input.front().size());
    const int in_per_group = shape.in_channels / shape.groups;
    const int out_per_group = shape.out_channels / shape.groups;
    std::vector<std::vector<double>> output(static_cast<std::size_t>(shape.out_channels),
                                            std::vector<double>(static_cast<std::size_t>(frames), 0.0));
    std::size_t cursor = 0;
    for (int group = 0; group < shape.groups; ++group)
        for (int out = 0; out < out_per_group; ++out)
            for (int in = 0; in < in_per_group; ++in)
                for (int tap = 0; tap < shape.kernel_size; ++tap)
                {
                    const double weight = weights[cursor++];
                    // Maps a group-local index to a global channel. With 2 groups, 4 inputs and 6
                    // outputs, group 1's output 0 is channel 3 and its input 0 is channel 2.
                    const int o = group * out_per_group + out;
                    const int i = group * in_per_group + in;
                    // Tap K - 1 reads the current frame and tap 0 the oldest. For K = 3 and
                    // dilation 4, the delays for taps 0, 1 and 2 are 8, 4 and 0.
                    const int delay = (shape.kernel_size - 1 - tap) * shape.dilation;
                    // Frames before the signal starts contribute nothing, as if the history were
                    // zero. A freshly built layer must match this behavior.
                    for (int t = delay; t < frames; ++t)
                        output[o][t] += weight * input[i][t - delay];
                }
    // The biases come after every weight in the flat order, one per output channel.
    if (shape.bias)
        for (int o = 0; o < shape.out_channels; ++o)
        {
            const double bias = weights[cursor++];
            for (auto& value : output[o])
                value += bias;
        }
    return output;
}

// Runs a DilatedConv (or, for kernel size 1 and dilation 0, a PointwiseConv) over the signal in
// blocks of the given size and compares every output with the reference.
template <typename Layer>
void expect_matches_reference(Layer& layer, const Shape& shape, const std::vector<float>& weights,
                              int max_buffer_size, int block_size, int frames)
{
    // A single random array, stored channel by channel, so channel c occupies entries c * frames
    // to (c + 1) * frames - 1.
    const auto signal = random_values(static_cast<std::size_t>(shape.in_channels * frames), 99);
    std::vector<std::vector<double>> input(static_cast<std::size_t>(shape.in_channels));
    for (int c = 0; c < shape.in_channels; ++c)
        for (int t = 0; t < frames; ++t)
            input[c].push_back(signal[static_cast<std::size_t>(c * frames + t)]);
    const auto expected = reference_convolution(shape, weights, input);

    // The layer must be sized before process is called. The block matrix is also max_buffer_size
    // wide, and a short final block fills only its first n columns.
    layer.set_max_buffer_size(max_buffer_size);
    Matrix block(shape.in_channels, max_buffer_size);
    for (int start = 0; start < frames; start += block_size)
    {
        const int n = std::min(block_size, frames - start);
        for (int c = 0; c < shape.in_channels; ++c)
            for (int t = 0; t < n; ++t)
                block(c, t) = static_cast<float>(input[c][start + t]);
        layer.process(block, n);
        for (int o = 0; o < shape.out_channels; ++o)
            for (int t = 0; t < n; ++t)
                ASSERT_NEAR(layer.get_output()(o, t), expected[o][start + t], 1e-4)
                    << "channel " << o << " frame " << start + t << " block " << block_size;
    }
}

using zef_test::expect_runtime_error;

TEST(PointwiseConv, GroupedWeightsFillOnlyTheDiagonalBlocksInRowMajorOrder)
{
    // Each group maps 2 inputs to 3 outputs, giving 6 weights per group. Two groups give 12
    // weights, and 6 biases bring the total to 18.
    PointwiseConv conv(4, 6, true, 2);
    std::vector<float> weights(18);
    for (std::size_t i = 0; i < weights.size(); ++i)
        weights[i] = static_cast<float>(i + 1);
    auto cursor = weights.cbegin();
    conv.set_weights(cursor);
    // set_weights advances the cursor past exactly the weights it consumed, which lets the layers
    // of a model read one flat list in sequence.
    EXPECT_EQ(cursor - weights.cbegin(), 18);
    EXPECT_EQ(PointwiseConv::count_weights(4, 6, true, 2), 18);

    const Matrix& w = conv.get_weight();
    ASSERT_EQ(w.rows(), 6);
    ASSERT_EQ(w.cols(), 4);
    // Group 0: rows 0-2 x columns 0-1 from weights 1..6; group 1: rows 3-5 x columns 2-3 from 7..12.
    float expected = 1.0f;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 2; ++col)
            EXPECT_EQ(w(row, col), expected++);
    for (int row = 3; row < 6; ++row)
        for (int col = 2; col < 4; ++col)
            EXPECT_EQ(w(row, col), expected++);
    EXPECT_TRUE(w.block(0, 2, 3, 2).isZero());
    EXPECT_TRUE(w.block(3, 0, 3, 2).isZero());
    EXPECT_EQ(conv.get_in_channels(), 4);
    EXPECT_EQ(conv.get_out_channels(), 6);

    expect_matches_reference(conv, {4, 6, 1, 0, true, 2}, weights, 32, 32, 32);
}

TEST(PointwiseConv, MatchesTheReferenceInEveryForm)
{
    const Shape shapes[] = {
        {3, 5, 1, 0, false, 1},
        {8, 8, 1, 0, true, 8},
        {8, 8, 1, 0, false, 8},
        {6, 4, 1, 0, true, 2},
    };
    for (const auto& shape : shapes)
    {
        PointwiseConv conv(shape.in_channels, shape.out_channels, shape.bias, shape.groups);
        const auto count =
            PointwiseConv::count_weights(shape.in_channels, shape.out_channels, shape.bias, shape.groups);
        // Every shape reads the same seed, but the count differs, so each one sees different
        // weights.
        const auto weights = random_values(static_cast<std::size_t>(count), 7);
        auto cursor = weights.cbegin();
        conv.set_weights(cursor);
        EXPECT_EQ(cursor, weights.cend());
        EXPECT_EQ(conv.is_depthwise(),
                  shape.in_channels == shape.groups && shape.out_channels == shape.groups);
        // 200 frames in blocks of 19 make ten full blocks followed by a 10-frame tail.
        expect_matches_reference(conv, shape, weights, 64, 19, 200);
    }
}

TEST(DilatedConv, MatchesTheReferenceAcrossBlockSizesAndRewinds)
{
    const Shape shapes[] = {
        {1, 1, 3, 4, true, 1},  // the textbook case: w2 x(t) + w1 x(t-4) + w0 x(t-8) + b
        {3, 2, 2, 1, false, 1}, // full matrices
        {4, 6, 3, 2, true, 2},  // grouped
        {8, 8, 3, 5, true, 8},  // depthwise
        {2, 2, 1, 7, true, 1},  // kernel size 1: no look-back, rewinds to column 0
        {2, 4, 5, 16, false, 2},
    };
    // Running 1500 frames through a 64-frame buffer makes the history wrap and rewind many times
    // at each block size, including blocks of one frame.
    for (const auto& shape : shapes)
        for (const int block_size : {1, 7, 37, 64})
        {
            DilatedConv conv(shape.in_channels, shape.out_channels, shape.kernel_size, shape.dilation,
                             shape.bias, shape.groups);
            const auto count = DilatedConv::count_weights(shape.in_channels, shape.out_channels,
                                                          shape.kernel_size, shape.bias, shape.groups);
            const auto weights = random_values(static_cast<std::size_t>(count), 11);
            auto cursor = weights.cbegin();
            conv.set_weights(cursor);
            ASSERT_EQ(cursor, weights.cend());
            expect_matches_reference(conv, shape, weights, 64, block_size, 1500);
            // The look-back is (K - 1) * dilation. For the last shape that is 4 * 16 = 64.
            EXPECT_EQ(conv.get_history().get_max_lookback(), (shape.kernel_size - 1) * shape.dilation);
        }
}

TEST(DilatedConv, ShapeAccessorsAndDepthwiseWeightCount)
{
    DilatedConv depthwise(8, 8, 3, 2, true, 8);
    EXPECT_TRUE(depthwise.is_depthwise());
    // Depthwise weights are one tap vector per channel, 8 * 3 = 24, plus 8 biases.
    EXPECT_EQ(DilatedConv::count_weights(8, 8, 3, true, 8), 8 * 3 + 8);
    EXPECT_EQ(depthwise.get_in_channels(), 8);
    EXPECT_EQ(depthwise.get_out_channels(), 8);
    EXPECT_EQ(depthwise.get_kernel_size(), 3);
    EXPECT_EQ(depthwise.get_dilation(), 2);

    DilatedConv full(2, 3, 4, 1, false, 1);
    EXPECT_FALSE(full.is_depthwise());
    EXPECT_EQ(full.get_in_channels(), 2);
    EXPECT_EQ(full.get_out_channels(), 3);
    EXPECT_EQ(full.get_kernel_size(), 4);

    // A kernel size of 0 also reports zero channels in both directions.
    DilatedConv empty(2, 3, 0, 1, false, 1);
    EXPECT_EQ(empty.get_in_channels(), 0);
    EXPECT_EQ(empty.get_out_channels(), 0);
    EXPECT_EQ(empty.get_kernel_size(), 0);

    DilatedConv lookback(1, 1, 3, 4, false, 1);
    lookback.set_max_buffer_size(32);
    EXPECT_EQ(lookback.get_history().get_max_lookback(), 8);
    // The look-back is (3 - 1) * 4 = 8. The capacity is the buffer size plus twice the look-back:
    // 32 + 16 = 48.
    EXPECT_EQ(lookback.get_history().get_capacity(), 32 + 16);
}

TEST(Convolutions, RefuseChannelCountsTheGroupsDoNotDivide)
{
    expect_runtime_error([] { PointwiseConv(3, 4, false, 2); },
                         "in_channels (3) must be divisible by numGroups (2)");
    expect_runtime_error([] { PointwiseConv(4, 3, false, 2); },
                         "out_channels (3) must be divisible by numGroups (2)");
    expect_runtime_error([] { DilatedConv(6, 4, 3, 1, false, 4); },
                         "in_channels (6) must be divisible by numGroups (4)");
    expect_runtime_error([] { DilatedConv(4, 6, 3, 1, false, 4); },
                         "out_channels (6) must be divisible by numGroups (4)");
    // Sizes that would divide by zero or allocate negatively are refused outright.
    EXPECT_THROW(PointwiseConv(4, 4, false, 0), std::invalid_argument);
    EXPECT_THROW(DilatedConv(4, 4, 3, 1, false, -2), std::invalid_argument);
    EXPECT_THROW(DilatedConv(-4, 4, 3, 1, false, 1), std::invalid_argument);
    EXPECT_THROW(DilatedConv(4, 4, 3, -1, false, 1), std::invalid_argument);
    EXPECT_THROW(DilatedConv(4, 4, -3, 1, false, 1), std::invalid_argument);
    EXPECT_THROW((void)PointwiseConv::count_weights(4, 4, false, 0), std::invalid_argument);
}

TEST(Convolutions, ProcessAllocatesNothingOnceSized)
{
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocation counting unavailable in this build";
    PointwiseConv pointwise(8, 16, true, 1);
    PointwiseConv depthwise(8, 8, true, 8);
    DilatedConv dilated(8, 16, 3, 8, true, 1);
    DilatedConv dilated_depthwise(8, 8, 3, 8, true, 8);
    pointwise.set_max_buffer_size(512);
    depthwise.set_max_buffer_size(512);
    dilated.set_max_buffer_size(512);
    dilated_depthwise.set_max_buffer_size(512);
    const Matrix input = Matrix::Random(8, 512);

    // The counter is created after all sizing and input setup, so only the process calls below are
    // counted.
    zef_test::AllocationCounter counter;
    for (int i = 0; i < 50; ++i)
    {
        // Alternates full 512-frame blocks with short 37-frame blocks, so both the full path and
        // the partial path are counted.
        const int frames = i % 3 == 0 ? 512 : 37;
        pointwise.process(input, frames);
        depthwise.process(input, frames);
        dilated.process(input, frames);
        // Passes a block expression, not a whole matrix, and it must still process without
        // allocating.
        dilated_depthwise.process(input.leftCols(frames), frames);
    }
    EXPECT_EQ(counter.count(), 0u);
}
} // namespace
