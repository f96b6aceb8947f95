#pragma once

// Feature-wise linear modulation: a signal scaled (and optionally shifted) per frame by a 1x1
// convolution of the condition signal.

#include "model_core/conv.h"
#include "model_core/wavenet_config.h"

#include <cstdint>

namespace zef::wavenet
{
class FiLM
{
public:
    // Modulates a signal of `channels` rows by a condition of `condition_size` rows.
    FiLM(int condition_size, int channels, const FiLMParams& params);

    [[nodiscard]] static std::int64_t count_weights(std::int64_t condition_size, std::int64_t channels,
                                                    const FiLMParams& params);
    // Loader thread: the layer shape checks of the modulation's convolution, without building it.
    static void check_shape(std::int64_t condition_size, std::int64_t channels, const FiLMParams& params);

    void set_weights(WeightsIterator& weights);
    void set_max_buffer_size(int max_buffer_size);

    // Audio thread. The modulated signal goes to the output buffer (first num_frames columns).
    void apply(const ConstMatrixRef& signal, const ConstMatrixRef& condition, int num_frames) noexcept;
    // Audio thread. Modulates the signal where it lies.
    void apply_in_place(MatrixRef signal, const ConstMatrixRef& condition, int num_frames) noexcept;

    [[nodiscard]] const Matrix& get_output() const { return output_; }

private:
    PointwiseConv conv_;
    bool shift_;
    int channels_;
    Matrix output_;
};
} // namespace zef::wavenet
