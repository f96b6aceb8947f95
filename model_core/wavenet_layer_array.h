#pragma once

// A WaveNet layer array: a rechannel into the residual stream, a run of layers whose head outputs
// are summed, and a head convolution of that sum.

#include "model_core/conv.h"
#include "model_core/wavenet_config.h"
#include "model_core/wavenet_layer.h"

#include <cstdint>
#include <vector>

namespace zef::wavenet
{
class LayerArray
{
public:
    // Loader thread.
    explicit LayerArray(const LayerArrayParams& params);

    // Loader thread: the checks construction makes, and the size limits for untrusted files,
    // without allocating.
    static void validate(const LayerArrayParams& params);
    [[nodiscard]] static std::int64_t count_weights(const LayerArrayParams& params);
    // Samples of history the array's convolutions look back over.
    [[nodiscard]] static std::int64_t lookback(const LayerArrayParams& params);
    // Rows of the summed head signal.
    [[nodiscard]] static int head_rows(const LayerArrayParams& params);

    void set_weights(WeightsIterator& weights);
    void set_max_buffer_size(int max_buffer_size);

    // Audio thread. input: input_size rows. head_input: the preceding array's head output
    // (head_rows rows), or null for the first array.
    void process(const ConstMatrixRef& input, const ConstMatrixRef& condition, const Matrix* head_input,
                 int num_frames) noexcept;

    // After process: the last layer's residual output, and the head convolution's output.
    [[nodiscard]] const Matrix& get_layer_output() const { return layers_.back().get_output(); }
    [[nodiscard]] const Matrix& get_head_output() const { return head_.get_output(); }
    [[nodiscard]] int get_channels() const { return channels_; }

private:
    PointwiseConv rechannel_;
    std::vector<WaveNetLayer> layers_;
    Matrix head_accumulator_;
    DilatedConv head_;
    int head_rows_;
    int channels_;
};
} // namespace zef::wavenet
