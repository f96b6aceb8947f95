#pragma once

// The fast path of one fixed WaveNet shape (the A2 shape): one layer array of 23 layers with the
// kernel sizes and dilations of a fixed table, one input and one output channel, 3 or 8 channels,
// LeakyReLU, no gating, no modulation, no condition model and no post-stack head. It reads the
// same weights and computes the same function as the general WaveNet, with every size fixed at
// build time.

#include "model_core/dsp.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace zef::wavenet::a2_fast
{
// The channel count when the "config" has the A2 shape, else nothing. Never throws except the JSON
// library's errors on malformed values. Any thread.
[[nodiscard]] std::optional<int> has_a2_shape(const nlohmann::json& config);

// Loader thread. Throws std::runtime_error when the config does not have the A2 shape.
[[nodiscard]] std::unique_ptr<ModelConfig> create_a2_fast_config(const nlohmann::json& config,
                                                                 double expected_sample_rate);
} // namespace zef::wavenet::a2_fast
