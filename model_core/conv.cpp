/*
 * Implements a column history for causal convolutions and the grouped pointwise and dilated
 * convolutions built on it. Each convolution is constructed from its shape, then set_weights reads
 * its weights and bias in a fixed order, set_max_buffer_size sizes the output (and the history),
 * and process handles one block. When small_product::find returns kernels for the shape,
 * set_weights packs weights and bias once and process calls those kernels; otherwise Eigen
 * products are used. Layers whose input, output and group counts are equal take a per-channel
 * depthwise path; other grouped layers store a full block-diagonal matrix whose entries outside
 * the groups stay zero.
 */
#include "model_core/conv.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <string>

namespace zef
{
namespace
{

// Each group links in/groups inputs to out/groups outputs per tap. With 4 in, 6 out, 2 groups, 3
// taps and bias: (2 x 3) x 2 x 3 + 6 = 42.
std::int64_t count_grouped(std::int64_t in_channels, std::int64_t out_channels, std::int64_t taps, bool bias,
                           std::int64_t num_groups)
{
    if (num_groups < 1)
        throw std::invalid_argument("numGroups must be at least 1, got " + std::to_string(num_groups));
    // The depthwise form (in = out = groups) reads channels x taps, which this formula also gives.
    const std::int64_t per_group = (in_channels / num_groups) * (out_channels / num_groups);
    return per_group * num_groups * taps + (bias ? out_channels : 0);
}

// Reads bias.size() values, so an empty bias reads none; DilatedConv relies on this by calling it
// unconditionally.
void read_bias(Eigen::VectorXf& bias, WeightsIterator& weights)
{
    for (Eigen::Index row = 0; row < bias.size(); ++row)
        bias(row) = *weights++;
}
} // namespace

// ---------------------------------------------------------------- RingBuffer

void RingBuffer::reset(int channels, int max_buffer_size)
{
    max_buffer_size_ = max_buffer_size;
    // Zeroed so that the first blocks' look-backs read silence. With max_lookback 4 and 64 frames:
    // 72 columns, writing starting at column 4.
    storage_.setZero(channels, max_buffer_size + 2 * max_lookback_);
    write_pos_ = max_lookback_;
}

void RingBuffer::write(const ConstMatrixRef& input, int num_frames)
{
    // Rewinds when the block would run past the end, keeping the last max_lookback columns.
    // Capacity 72, max_lookback 4, write_pos 68, 64 frames: 132 > 72, so columns 64 to 67 move to
    // 0 to 3 and writing restarts at 4.
    if (write_pos_ + num_frames > get_capacity())
    {
        if (max_lookback_ > 0)
        {
            // The source starts past max_lookback (write_pos > 2 x max_lookback here), so no overlap.
            const Eigen::Index rows = storage_.rows();
            std::copy_n(storage_.data() + (write_pos_ - max_lookback_) * rows, max_lookback_ * rows,
                        storage_.data());
            write_pos_ = max_lookback_;
        }
        else
        {
            // With no look-back there is no history to keep.
            write_pos_ = 0;
        }
    }
    // Packed columns copy as one run: column by column, a few channels would not vectorise.
    if (input.outerStride() == input.rows() && input.rows() == storage_.rows())
        std::copy_n(input.data(), input.rows() * num_frames, storage_.data() + write_pos_ * storage_.rows());
    else
        storage_.middleCols(write_pos_, num_frames) = input.leftCols(num_frames);
}

Eigen::Block<const Matrix> RingBuffer::read(int num_frames, int lookback) const
{
    // Lookback 0 gives the block just written; write does not advance, so callers read before
    // calling advance. lookback must not exceed max_lookback, which keeps the start at or after
    // column 0.
    return Eigen::Block<const Matrix>(storage_, 0, write_pos_ - lookback, storage_.rows(), num_frames);
}

// ---------------------------------------------------------------- PointwiseConv

PointwiseConv::PointwiseConv(int in_channels, int out_channels, bool bias, int num_groups)
{
    check_conv_groups(in_channels, out_channels, num_groups);
    num_groups_ = num_groups;
    do_bias_ = bias;
    in_channels_ = in_channels;
    out_channels_ = out_channels;
    // Depthwise: one weight per channel, and no small-product kernels are looked up.
    if (in_channels == num_groups && out_channels == num_groups)
    {
        is_depthwise_ = true;
        channels_ = in_channels;
        depthwise_weight_.setZero(in_channels);
        weight_.resize(0, 0);
    }
    else
    {
        weight_.setZero(out_channels, in_channels);
        product_ = small_product::find(out_channels, in_channels);
        packed_.assign(static_cast<std::size_t>(product_.packed_size), 0.0f);
    }
    if (bias)
        bias_.setZero(out_channels);
}

std::int64_t PointwiseConv::count_weights(std::int64_t in_channels, std::int64_t out_channels, bool bias,
                                          std::int64_t num_groups)
{
    return count_grouped(in_channels, out_channels, 1, bias, num_groups);
}

void PointwiseConv::set_weights(WeightsIterator& weights)
{
    if (is_depthwise_)
    {
        for (int channel = 0; channel < channels_; ++channel)
            depthwise_weight_(channel) = *weights++;
    }
    else
    {
        // Read group by group, then output row, then input column, into the block-diagonal
        // positions. With 4 in, 4 out and 2 groups, the second group fills rows 2 and 3, columns 2
        // and 3.
        const int in_per_group = in_channels_ / num_groups_;
        const int out_per_group = out_channels_ / num_groups_;
        for (int group = 0; group < num_groups_; ++group)
            for (int out = 0; out < out_per_group; ++out)
                for (int in = 0; in < in_per_group; ++in)
                    weight_(group * out_per_group + out, group * in_per_group + in) = *weights++;
    }
    // Bias follows all weights in the stream, and packing comes last so the packed copy holds
    // both.
    if (do_bias_)
        read_bias(bias_, weights);
    if (product_)
        product_.pack(weight_.data(), do_bias_ ? bias_.data() : nullptr, packed_.data());
}

void PointwiseConv::set_max_buffer_size(int max_buffer_size)
{
    // Sized for the largest block; process writes only the first num_frames columns.
    output_.resize(get_out_channels(), max_buffer_size);
}

void PointwiseConv::process(const ConstMatrixRef& input, int num_frames)
{
    assert(num_frames <= output_.cols());
    auto result = output_.leftCols(num_frames);
    if (product_)
    {
        assert(input.rows() == weight_.cols());
        // The kernel writes the bias itself, so this path returns before the bias add below; the
        // outer stride lets input be a column block of a wider matrix.
        product_.assign(packed_.data(), input.data(), input.outerStride(), result.data(), num_frames);
        return;
    }
    if (is_depthwise_)
        result.array() = input.leftCols(num_frames).array().colwise() * depthwise_weight_.array();
    else
        result.noalias() = weight_ * input.leftCols(num_frames);
    if (do_bias_)
        result.colwise() += bias_;
}

int PointwiseConv::get_in_channels() const
{
    return is_depthwise_ ? channels_ : static_cast<int>(weight_.cols());
}

int PointwiseConv::get_out_channels() const
{
    return is_depthwise_ ? channels_ : static_cast<int>(weight_.rows());
}

// ---------------------------------------------------------------- DilatedConv

DilatedConv::DilatedConv(int in_channels, int out_channels, int kernel_size, int dilation, bool bias,
                         int num_groups)
{
    check_conv_groups(in_channels, out_channels, num_groups);
    // A negative look-back would read ahead of the history's write position.
    if (kernel_size < 0 || dilation < 0)
        throw std::invalid_argument("Kernel size and dilation must not be negative");
    num_groups_ = num_groups;
    dilation_ = dilation;
    kernel_size_ = kernel_size;
    in_channels_ = in_channels;
    out_channels_ = out_channels;
    if (in_channels == num_groups && out_channels == num_groups)
    {
        is_depthwise_ = true;
        channels_ = in_channels;
        // One vector per tap, each with one weight per channel.
        depthwise_weights_.assign(static_cast<std::size_t>(kernel_size), Eigen::VectorXf::Zero(in_channels));
    }
    else
    {
        weights_.assign(static_cast<std::size_t>(kernel_size), Matrix::Zero(out_channels, in_channels));
        // A zero-tap layer gets no kernels, and packed_ is then sized to zero taps.
        if (kernel_size > 0)
            products_ = small_product::find(out_channels, in_channels);
        packed_.assign(
            static_cast<std::size_t>(products_.packed_size) * static_cast<std::size_t>(kernel_size), 0.0f);
    }
    if (bias)
        bias_.setZero(out_channels);
    else
        bias_.resize(0);
}

std::int64_t DilatedConv::count_weights(std::int64_t in_channels, std::int64_t out_channels,
                                        std::int64_t kernel_size, bool bias, std::int64_t num_groups)
{
    return count_grouped(in_channels, out_channels, kernel_size, bias, num_groups);
}

void DilatedConv::set_weights(WeightsIterator& weights)
{
    if (is_depthwise_)
    {
        // Depthwise order: every tap of channel 0, then every tap of channel 1, and so on.
        for (int channel = 0; channel < channels_; ++channel)
            for (auto& tap : depthwise_weights_)
                tap(channel) = *weights++;
    }
    else
    {
        const int in_per_group = in_channels_ / num_groups_;
        const int out_per_group = out_channels_ / num_groups_;
        // The tap is the innermost index: with 3 taps, entry (0, 0) reads taps 0, 1 and 2, then
        // entry (0, 1) follows.
        for (int group = 0; group < num_groups_; ++group)
            for (int out = 0; out < out_per_group; ++out)
                for (int in = 0; in < in_per_group; ++in)
                    for (auto& tap : weights_)
                        tap(group * out_per_group + out, group * in_per_group + in) = *weights++;
    }
    read_bias(bias_, weights);
    // The bias is packed with tap 0 only, so assign adds it once and the accumulating taps do not
    // repeat it.
    if (products_)
        for (std::size_t tap = 0; tap < weights_.size(); ++tap)
            products_.pack(weights_[tap].data(), tap == 0 && bias_.size() > 0 ? bias_.data() : nullptr,
                           packed_.data() + tap * static_cast<std::size_t>(products_.packed_size));
}

void DilatedConv::set_max_buffer_size(int max_buffer_size)
{
    max_buffer_size_ = max_buffer_size;
    // Must come before reset, which sizes the storage from max_lookback. Kernel 3 with dilation 2
    // looks back (3 - 1) x 2 = 4 columns.
    history_.set_max_lookback(kernel_size_ > 0 ? (kernel_size_ - 1) * dilation_ : 0);
    history_.reset(get_in_channels(), max_buffer_size);
    output_.setZero(get_out_channels(), max_buffer_size);
}

void DilatedConv::process(const ConstMatrixRef& input, int num_frames)
{
    assert(num_frames <= output_.cols());
    // Written first so the last tap, whose look-back is 0, reads the current input. With kernel 3
    // and dilation 2, taps 0, 1 and 2 look back 4, 2 and 0 columns.
    history_.write(input, num_frames);
    auto result = output_.leftCols(num_frames);
    const int kernel_size = get_kernel_size();
    if (products_)
    {
        // The first tap sets the output and adds the bias; the others add to it.
        for (int tap = 0; tap < kernel_size; ++tap)
        {
            const auto view = history_.read(num_frames, (kernel_size - 1 - tap) * dilation_);
            const auto product = tap == 0 ? products_.assign : products_.accumulate;
            product(packed_.data() + static_cast<std::ptrdiff_t>(tap) * products_.packed_size, view.data(),
                    view.outerStride(), result.data(), num_frames);
        }
        // Advanced once after all taps, so every tap reads relative to the same write position.
        history_.advance(num_frames);
        return;
    }
    // Cleared because every tap adds to the output; with zero taps only the bias, if any, remains.
    result.setZero();
    for (int tap = 0; tap < kernel_size; ++tap)
    {
        const auto view = history_.read(num_frames, (kernel_size - 1 - tap) * dilation_);
        if (is_depthwise_)
            result.array() +=
                view.array().colwise() * depthwise_weights_[static_cast<std::size_t>(tap)].array();
        else
            result.noalias() += weights_[static_cast<std::size_t>(tap)] * view;
    }
    if (bias_.size() > 0)
        result.colwise() += bias_;
    history_.advance(num_frames);
}

int DilatedConv::get_in_channels() const
{
    // A zero-tap layer has no weight matrix to take sizes from and reports 0 channels.
    if (kernel_size_ == 0)
        return 0;
    return is_depthwise_ ? channels_ : static_cast<int>(weights_.front().cols());
}

int DilatedConv::get_out_channels() const
{
    if (kernel_size_ == 0)
        return 0;
    return is_depthwise_ ? channels_ : static_cast<int>(weights_.front().rows());
}

int DilatedConv::get_kernel_size() const
{
    return is_depthwise_ ? static_cast<int>(depthwise_weights_.size()) : static_cast<int>(weights_.size());
}
// A bad group count or negative size throws std::invalid_argument; channel counts not divisible by
// the group count throw std::runtime_error, for example 6 inputs with 4 groups.
void check_conv_groups(std::int64_t in_channels, std::int64_t out_channels, std::int64_t num_groups)
{
    // A group count below 1 would divide by zero; sizes below 0 cannot be allocated.
    if (num_groups < 1)
        throw std::invalid_argument("numGroups must be at least 1, got " + std::to_string(num_groups));
    if (in_channels < 0 || out_channels < 0)
        throw std::invalid_argument("Channel counts of a convolution must not be negative");
    if (in_channels % num_groups != 0)
        throw std::runtime_error("in_channels (" + std::to_string(in_channels) +
                                 ") must be divisible by numGroups (" + std::to_string(num_groups) + ")");
    if (out_channels % num_groups != 0)
        throw std::runtime_error("out_channels (" + std::to_string(out_channels) +
                                 ") must be divisible by numGroups (" + std::to_string(num_groups) + ")");
}
} // namespace zef
