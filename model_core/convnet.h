#pragma once

// The "ConvNet" architecture: a stack of two-tap dilated convolution stages, each with an optional
// folded batch normalisation and an activation, followed by a 1x1 head.

#include "model_core/activations.h"
#include "model_core/conv.h"
#include "model_core/dsp.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace zef::convnet
{
class ConvNetConfig : public ModelConfig
{
public:
    // Loader thread.
    [[nodiscard]] std::unique_ptr<DSP> create(std::vector<float> weights,
                                              double expected_sample_rate) override;

    // The weights a file with this configuration holds; computed before anything is allocated.
    [[nodiscard]] std::int64_t count_weights() const;

    int channels = 0;
    std::vector<int> dilations;
    bool batchnorm = false;
    activations::ActivationConfig activation;
    int groups = 1;
    int in_channels = 1;
    int out_channels = 1;
};

// Loader thread. Reads and checks the "config" object; sizes are checked before anything is built.
[[nodiscard]] std::unique_ptr<ConvNetConfig> parse_config(const nlohmann::json& config,
                                                          double expected_sample_rate);

// A batch normalisation folded into a per-channel scale and offset.
class BatchNormLayer
{
public:
    BatchNormLayer() = default;
    // Reads running means, running variances, weights and biases (channels values each), then epsilon.
    BatchNormLayer(int channels, WeightsIterator& weights);

    // x -> x * scale + loc, per row. Audio thread.
    void process(MatrixRef block) const noexcept;

    [[nodiscard]] const Eigen::VectorXf& scale() const { return scale_; }
    [[nodiscard]] const Eigen::VectorXf& loc() const { return loc_; }

private:
    Eigen::VectorXf scale_;
    Eigen::VectorXf loc_;
};

class ConvNetStage
{
public:
    ConvNetStage(int in_channels, int channels, int dilation, bool batchnorm, int groups,
                 const activations::ActivationConfig& activation, WeightsIterator& weights);

    void set_max_buffer_size(int max_buffer_size) { conv_.set_max_buffer_size(max_buffer_size); }
    // Runs the stage over the first num_frames columns of input. Audio thread.
    void process(const ConstMatrixRef& input, int num_frames) noexcept;
    // The stage's result; the first num_frames columns are valid after process.
    [[nodiscard]] const Matrix& get_output() const { return conv_.get_output(); }

private:
    DilatedConv conv_;
    BatchNormLayer batchnorm_;
    bool do_batchnorm_ = false;
    activations::ActivationPtr activation_;
};

class ConvNetHead
{
public:
    ConvNetHead() = default;
    // Reads the out_channels x channels weight matrix row by row, then out_channels biases.
    ConvNetHead(int channels, int out_channels, WeightsIterator& weights);

    void set_max_buffer_size(int max_buffer_size);
    void process(const ConstMatrixRef& input, int num_frames) noexcept;
    [[nodiscard]] const Matrix& get_output() const { return output_; }

private:
    Matrix weight_;
    Eigen::VectorXf bias_;
    Matrix output_;
};

class ConvNet : public Buffer
{
public:
    // Loader thread. Fails before allocating when the weight count does not fit the configuration.
    ConvNet(const ConvNetConfig& config, const std::vector<float>& weights, double expected_sample_rate);

    // Audio thread; allocates nothing after reset. Input and output may be the same arrays.
    void process(float** input, float** output, int num_frames) override;
    [[nodiscard]] int prewarm_samples() override { return prewarm_samples_; }
    // Loader thread: sizes every buffer and clears the stage histories.
    void set_max_buffer_size(int max_buffer_size) override;

    [[nodiscard]] int receptive_field() const { return receptive_field_; }
    [[nodiscard]] std::size_t num_stages() const { return stages_.size(); }

private:
    void process_block(float** output, int num_frames) noexcept;

    std::vector<ConvNetStage> stages_;
    ConvNetHead head_;
    // The current block of input, one row per input channel.
    Matrix block_input_;
    int prewarm_samples_ = 0;
};
} // namespace zef::convnet
