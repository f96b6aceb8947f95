#pragma once

// The "LSTM" architecture: stacked long short-term memory layers run one sample at a time, then a
// linear head. The states start at the values stored in the model file.

#include "model_core/dsp.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace zef::lstm
{
class LSTMConfig : public ModelConfig
{
public:
    // Loader thread.
    [[nodiscard]] std::unique_ptr<DSP> create(std::vector<float> weights,
                                              double expected_sample_rate) override;

    // The weights this configuration reads; computed before anything is allocated.
    [[nodiscard]] std::int64_t count_weights() const;

    int num_layers = 0;
    int input_size = 0;
    int hidden_size = 0;
    int in_channels = 1;
    int out_channels = 1;
};

// Loader thread. Reads and checks the "config" object.
[[nodiscard]] std::unique_ptr<LSTMConfig> parse_config(const nlohmann::json& config,
                                                       double expected_sample_rate);

// One layer. Gate rows are input gate, forget gate, cell candidate, output gate, H rows each.
struct LSTMLayer
{
    // Reads the gate weights row by row, the gate biases, the initial hidden and cell states.
    LSTMLayer(int input_size, int hidden_size, WeightsIterator& weights);

    int input_size = 0;
    int hidden_size = 0;
    Matrix w;              // 4H x (input_size + H), column-major
    Eigen::VectorXf b;     // 4H
    Eigen::VectorXf xh;    // the current layer input, then the hidden state
    Eigen::VectorXf gates; // 4H pre-activations of the current sample
    Eigen::VectorXf c;     // H cell state

    [[nodiscard]] auto hidden() const { return xh.tail(hidden_size); }
};

class LSTM : public DSP
{
public:
    // Loader thread. Fails before allocating when the weight list is shorter than the
    // configuration reads; values after the head are ignored.
    LSTM(const LSTMConfig& config, const std::vector<float>& weights, double expected_sample_rate);

    // Audio thread; allocates nothing, never blocks. Input and output may be the same arrays.
    void process(float** input, float** output, int num_frames) override;
    // Half a second of the expected sample rate (at least 1).
    [[nodiscard]] int prewarm_samples() override;

    [[nodiscard]] const std::vector<LSTMLayer>& layers() const { return layers_; }

private:
    using LayerStep = void (*)(LSTMLayer&) noexcept;

    void step() noexcept;

    std::vector<LSTMLayer> layers_;
    // Chosen once for the hidden size: a kernel with every size fixed, or the general one.
    LayerStep layer_step_ = nullptr;
    // Row-major, so each output's weights are contiguous for its dot product.
    Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> head_weight_; // out_channels x H
    Eigen::VectorXf head_bias_;                                                         // out_channels
    Eigen::VectorXf input_;  // the first layer's inputs; entries past in_channels stay zero
    Eigen::VectorXf output_; // out_channels values
};
} // namespace zef::lstm
