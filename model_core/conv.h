#pragma once

// Building blocks shared by the convolutional architectures.

#include "model_core/dsp.h"
#include "model_core/small_product.h"

#include <cstdint>
#include <vector>

namespace zef
{
// Throws the convolutions' messages when the group count does not fit the channel counts.
void check_conv_groups(std::int64_t in_channels, std::int64_t out_channels, std::int64_t num_groups);

// Per-layer input history with two look-backs of slack, so it rewinds with one short copy.
class RingBuffer
{
public:
    void reset(int channels, int max_buffer_size);
    void write(const ConstMatrixRef& input, int num_frames);
    // View of num_frames columns starting lookback columns before the write position.
    [[nodiscard]] Eigen::Block<const Matrix> read(int num_frames, int lookback) const;
    void advance(int num_frames) { write_pos_ += num_frames; }

    void set_max_lookback(int max_lookback) { max_lookback_ = max_lookback; }
    [[nodiscard]] int get_max_lookback() const { return max_lookback_; }
    [[nodiscard]] int get_write_pos() const { return write_pos_; }
    [[nodiscard]] int get_capacity() const { return static_cast<int>(storage_.cols()); }

private:
    Matrix storage_;
    int write_pos_ = 0;
    int max_lookback_ = 0;
    int max_buffer_size_ = 0;
};

// Grouped 1x1 convolution (a per-frame matrix product) with optional bias.
class PointwiseConv
{
public:
    PointwiseConv() = default;
    PointwiseConv(int in_channels, int out_channels, bool bias, int num_groups = 1);

    // Weights a layer of this shape reads, counted before anything is allocated.
    [[nodiscard]] static std::int64_t count_weights(std::int64_t in_channels, std::int64_t out_channels,
                                                    bool bias, std::int64_t num_groups);

    void set_weights(WeightsIterator& weights);
    void set_max_buffer_size(int max_buffer_size);
    // Reads the first num_frames columns of input (in_channels rows); writes the first num_frames of output.
    void process(const ConstMatrixRef& input, int num_frames);
    [[nodiscard]] const Matrix& get_output() const { return output_; }
    [[nodiscard]] Matrix& get_output() { return output_; }
    [[nodiscard]] int get_in_channels() const;
    [[nodiscard]] int get_out_channels() const;
    [[nodiscard]] bool is_depthwise() const { return is_depthwise_; }
    [[nodiscard]] const Matrix& get_weight() const { return weight_; }

private:
    Matrix weight_;
    // Chosen from the shape at construction; empty means the general product. packed_ holds the
    // weights and bias in the kernel's order.
    small_product::Kernels product_;
    std::vector<float> packed_;
    Eigen::VectorXf depthwise_weight_;
    bool is_depthwise_ = false;
    int channels_ = 0;
    Eigen::VectorXf bias_;
    int num_groups_ = 1;
    Matrix output_;
    bool do_bias_ = false;
    int in_channels_ = 0;
    int out_channels_ = 0;
};

// Grouped dilated causal 1-D convolution with its own input history.
class DilatedConv
{
public:
    DilatedConv() = default;
    DilatedConv(int in_channels, int out_channels, int kernel_size, int dilation, bool bias,
                int num_groups = 1);

    [[nodiscard]] static std::int64_t count_weights(std::int64_t in_channels, std::int64_t out_channels,
                                                    std::int64_t kernel_size, bool bias,
                                                    std::int64_t num_groups);

    void set_weights(WeightsIterator& weights);
    // Sizes history and output and clears the history.
    void set_max_buffer_size(int max_buffer_size);
    void process(const ConstMatrixRef& input, int num_frames);
    [[nodiscard]] const Matrix& get_output() const { return output_; }
    [[nodiscard]] Matrix& get_output() { return output_; }
    [[nodiscard]] int get_in_channels() const;
    [[nodiscard]] int get_out_channels() const;
    [[nodiscard]] int get_kernel_size() const;
    [[nodiscard]] int get_dilation() const { return dilation_; }
    [[nodiscard]] bool is_depthwise() const { return is_depthwise_; }
    [[nodiscard]] const RingBuffer& get_history() const { return history_; }

private:
    std::vector<Matrix> weights_;
    // Chosen from the shape at construction; empty means the general product. packed_ holds each
    // tap's weights in the kernel's order, the bias with the first.
    small_product::Kernels products_;
    std::vector<float> packed_;
    std::vector<Eigen::VectorXf> depthwise_weights_;
    bool is_depthwise_ = false;
    int channels_ = 0;
    Eigen::VectorXf bias_;
    int dilation_ = 1;
    int num_groups_ = 1;
    RingBuffer history_;
    Matrix output_;
    int max_buffer_size_ = 0;
    int in_channels_ = 0;
    int out_channels_ = 0;
    int kernel_size_ = 0;
};
} // namespace zef
