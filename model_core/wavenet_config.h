#pragma once

// What a "WaveNet" model file's "config" describes, and the parser the registry calls for it.

#include "model_core/activations.h"
#include "model_core/dsp.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zef::wavenet
{
enum class GatingMode
{
    none = 0,
    gated = 1,
    blended = 2
};

// One feature-wise modulation point, driven by the condition signal.
struct FiLMParams
{
    bool active = false;
    bool shift = false;
    int groups = 1;
};

struct Layer1x1Params
{
    bool active = true;
    int groups = 1;
};

struct Head1x1Params
{
    bool active = false;
    int out_channels = 0;
    int groups = 1;
};

// One layer array; every list holds one entry per layer.
struct LayerArrayParams
{
    // Throws std::invalid_argument when the lists disagree in length or a size is impossible.
    LayerArrayParams(int input_size, int condition_size, int head_size, int head_dilation,
                     int head_kernel_size, int channels, int bottleneck, std::vector<int> kernel_sizes,
                     std::vector<int> dilations,
                     std::vector<activations::ActivationConfig> activation_configs,
                     std::vector<GatingMode> gating_modes, bool head_bias, int groups_input,
                     int groups_input_mixin, Layer1x1Params layer1x1, Head1x1Params head1x1,
                     std::vector<activations::ActivationConfig> secondary_activation_configs,
                     FiLMParams conv_pre_film = {}, FiLMParams conv_post_film = {},
                     FiLMParams input_mixin_pre_film = {}, FiLMParams input_mixin_post_film = {},
                     FiLMParams activation_pre_film = {}, FiLMParams activation_post_film = {},
                     FiLMParams layer1x1_post_film = {}, FiLMParams head1x1_post_film = {});

    int input_size;
    int condition_size;
    int head_size;
    int head_dilation;
    int head_kernel_size;
    int channels;
    int bottleneck;
    std::vector<int> kernel_sizes;
    std::vector<int> dilations;
    std::vector<activations::ActivationConfig> activation_configs;
    std::vector<GatingMode> gating_modes;
    bool head_bias;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    std::vector<activations::ActivationConfig> secondary_activation_configs;
    FiLMParams conv_pre_film;
    FiLMParams conv_post_film;
    FiLMParams input_mixin_pre_film;
    FiLMParams input_mixin_post_film;
    FiLMParams activation_pre_film;
    FiLMParams activation_post_film;
    FiLMParams layer1x1_post_film;
    FiLMParams head1x1_post_film;
};

// The optional head after the last layer array.
struct HeadParams
{
    int in_channels = 0;
    int channels = 0;
    int out_channels = 0;
    std::vector<int> kernel_sizes;
    activations::ActivationConfig activation;
};

class WaveNetConfig : public ModelConfig
{
public:
    // Loader thread. Builds the model; moves the head and the condition model out, so it runs once.
    [[nodiscard]] std::unique_ptr<DSP> create(std::vector<float> weights,
                                              double expected_sample_rate) override;

    int in_channels = 1;
    std::vector<LayerArrayParams> layer_arrays;
    float head_scale = 1.0f;
    bool with_head = false;
    std::optional<HeadParams> head;
    std::unique_ptr<DSP> condition_dsp;
};

// The parser registered under "WaveNet". Loader thread.
[[nodiscard]] std::unique_ptr<ModelConfig> parse_config(const nlohmann::json& config,
                                                        double expected_sample_rate);

// Reads every key of a WaveNet config with its defaults, legacy forms and checks. Loader thread;
// loads the condition model, if any, through the model loader.
[[nodiscard]] WaveNetConfig read_wavenet_config(const nlohmann::json& config, double expected_sample_rate);

// Exactly "none", "gated" or "blended"; anything else throws std::runtime_error.
[[nodiscard]] GatingMode parse_gating_mode(const std::string& mode);

// A modulation key of a layer array: absent or false is inactive; otherwise an object.
[[nodiscard]] FiLMParams parse_film_params(const nlohmann::json& layer_array, const std::string& key);
} // namespace zef::wavenet

namespace zef::slimmable_wavenet
{
// True when a layer array asks to be slimmed by uniform channel slicing; throws std::runtime_error
// for any other named slimming method.
[[nodiscard]] bool is_slimmable_config(const nlohmann::json& config);
} // namespace zef::slimmable_wavenet
