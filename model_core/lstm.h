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

// One layer, stored in the form its per-sample kernel reads.
//
// The file's gate rows are input gate i, forget gate f, cell candidate g and output gate o, H rows
// each. Here the hidden units are padded with silent units (all weights zero: their cell and
// hidden states stay exactly zero) to a whole number of unit blocks, and the rows are regrouped so
// that each block's i, f, g and o rows lie together: one block's gates are computed in registers
// and finished without waiting for the other blocks. The activations take their arguments scaled
// by a power of two (see lstm_activations.h): the g rows and the cell hold the file's values times
// that scale, and the sigmoid rows (i, f, o) half of that, because sigma(x) = 0.5 + 0.5 tanh(x / 2).
// These scalings are exact for every value that is not subnormal.
class LSTMLayer
{
public:
    // Loader thread. Reads the gate weights row by row (input_size inputs, then the recurrent ones),
    // the gate biases, the initial hidden state and the initial cell state. input_rows is the row
    // count of the input process will be given (at least input_size; the extra rows are unused).
    LSTMLayer(int input_size, int input_rows, int hidden_size, WeightsIterator& weights);

    // Loader thread: room for blocks of max_buffer_size frames; keeps the states.
    void set_max_buffer_size(int max_buffer_size);

    // Audio thread. Takes the gate inputs of num_frames frames from the layer input (layers after
    // the first read the previous layer's hidden states) and runs the recurrence; the hidden states
    // end up in hidden_states().
    void process(const ConstMatrixRef& input, int num_frames) noexcept;

    // padded_hidden_size rows; column t + 1 is the hidden state after frame t of the last block.
    [[nodiscard]] auto hidden_states(int num_frames) const { return hidden_.middleCols(1, num_frames); }
    [[nodiscard]] int hidden_size() const { return hidden_size_; }
    [[nodiscard]] int padded_hidden_size() const { return padded_hidden_; }

private:
    // Kernel row of the file's gate row (gate, unit).
    [[nodiscard]] Eigen::Index packed_row(int gate, int unit) const;

    int hidden_size_ = 0;
    int padded_hidden_ = 0;
    int block_units_ = 0;
    Matrix input_weights_;     // 4 padded_hidden x input_rows
    Eigen::VectorXf bias_;     // 4 padded_hidden
    Matrix recurrent_weights_; // per block in turn: 4 block_units x padded_hidden, lane-exchanged columns
    Eigen::VectorXf cell_;     // padded_hidden
    Matrix gate_inputs_;       // bias + input weights x layer input, one column per frame
    Matrix hidden_;            // column 0: the state carried in from the previous block
};

class LSTM : public DSP
{
public:
    // Loader thread. Fails before allocating when the weight list is shorter than the
    // configuration reads; values after the head are ignored.
    LSTM(const LSTMConfig& config, const std::vector<float>& weights, double expected_sample_rate);

    // Audio thread; allocates nothing after reset, never blocks. Input and output may be the same
    // arrays. Every layer runs over the block before the next, which gives the same result as
    // running all layers sample by sample.
    void process(float** input, float** output, int num_frames) override;
    // Half a second of the expected sample rate (at least 1).
    [[nodiscard]] int prewarm_samples() override;
    // Loader thread: sizes the per-block storage. The states are kept.
    void set_max_buffer_size(int max_buffer_size) override;

private:
    void process_block(float** input, float** output, int num_frames) noexcept;

    std::vector<LSTMLayer> layers_;
    int input_size_ = 0;
    Matrix head_weight_;        // padded hidden x out_channels: one output's weights per column
    Eigen::VectorXf head_bias_; // out_channels
    Matrix block_input_;        // input_size x block; rows past in_channels stay zero
    Matrix block_output_;       // out_channels x block without layers, empty otherwise
};
} // namespace zef::lstm
