#pragma once

// One layer of a WaveNet layer array: dilated conv of the residual stream plus a mix-in of the
// condition, an activation (plain, gated or blended), an optional 1x1 back into the residual
// stream, an optional head 1x1, and up to eight modulations by the condition.

#include "model_core/activations.h"
#include "model_core/conv.h"
#include "model_core/wavenet_config.h"
#include "model_core/wavenet_film.h"
#include "model_core/wavenet_gating.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace zef::wavenet
{
struct LayerParams
{
    // Layer `index` of a layer array.
    LayerParams(const LayerArrayParams& array, std::size_t index);

    int condition_size;
    int channels;
    int bottleneck;
    int kernel_size;
    int dilation;
    activations::ActivationConfig activation;
    GatingMode gating_mode;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    activations::ActivationConfig secondary_activation;
    FiLMParams conv_pre_film;
    FiLMParams conv_post_film;
    FiLMParams input_mixin_pre_film;
    FiLMParams input_mixin_post_film;
    FiLMParams activation_pre_film;
    FiLMParams activation_post_film;
    FiLMParams layer1x1_post_film;
    FiLMParams head1x1_post_film;

    // Rows of the pre-activation: twice the bottleneck when gated or blended.
    [[nodiscard]] int conv_rows() const;
    // Rows of what the layer gives its array's head.
    [[nodiscard]] int head_rows() const { return head1x1.active ? head1x1.out_channels : bottleneck; }
};

class WaveNetLayer
{
public:
    // Loader thread. Throws std::invalid_argument (or the convolutions' own errors) for a layer
    // that cannot be built.
    explicit WaveNetLayer(const LayerParams& params);

    // Loader thread: every check construction makes, in the same order, without allocating.
    static void validate(const LayerParams& params);
    // Weights the layer reads.
    [[nodiscard]] static std::int64_t count_weights(const LayerParams& params);

    void set_weights(WeightsIterator& weights);
    void set_max_buffer_size(int max_buffer_size);

    // Audio thread. input: channels rows; condition: condition_size rows; both num_frames wide.
    void process(const ConstMatrixRef& input, const ConstMatrixRef& condition, int num_frames) noexcept;

    // After process: the residual output (channels rows) and what goes to the head.
    [[nodiscard]] const Matrix& get_output() const { return output_; }
    [[nodiscard]] Eigen::Block<const Matrix> get_head_output(int num_frames) const;

private:
    DilatedConv conv_;
    PointwiseConv input_mixin_;
    std::optional<PointwiseConv> layer1x1_;
    std::optional<PointwiseConv> head1x1_;
    Matrix z_;
    Matrix output_;
    activations::ActivationPtr activation_;
    GatingMode gating_mode_;
    int bottleneck_;
    std::optional<GatingActivation> gating_;
    std::optional<BlendingActivation> blending_;
    std::optional<FiLM> conv_pre_film_;
    std::optional<FiLM> conv_post_film_;
    std::optional<FiLM> input_mixin_pre_film_;
    std::optional<FiLM> input_mixin_post_film_;
    std::optional<FiLM> activation_pre_film_;
    std::optional<FiLM> activation_post_film_;
    std::optional<FiLM> layer1x1_post_film_;
    std::optional<FiLM> head1x1_post_film_;
};
} // namespace zef::wavenet
