#pragma once

// The optional head after the last layer array: activation then convolution, repeated.

#include "model_core/activations.h"
#include "model_core/conv.h"
#include "model_core/wavenet_config.h"

#include <cstdint>
#include <vector>

namespace zef::wavenet
{
class WaveNetHead
{
public:
    // Loader thread. Throws std::runtime_error for kernel sizes or an activation it cannot build.
    explicit WaveNetHead(const HeadParams& params);

    // Loader thread: the checks construction makes, and the size limits, without allocating.
    static void validate(const HeadParams& params);
    [[nodiscard]] static std::int64_t count_weights(const HeadParams& params);
    [[nodiscard]] static std::int64_t lookback(const HeadParams& params);

    void set_weights(WeightsIterator& weights);
    void set_max_buffer_size(int max_buffer_size);

    // Audio thread. Works in place on the input (in_channels rows), which it overwrites.
    void process(Matrix& input, int num_frames) noexcept;
    [[nodiscard]] const Matrix& get_output() const { return convs_.back().get_output(); }

private:
    std::vector<DilatedConv> convs_;
    std::vector<activations::ActivationPtr> activations_;
};
} // namespace zef::wavenet
