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

// Whether models made from now on may run 512-bit kernels where the processor has them (they do
// by default; both kernels compute the same results bit for bit). Any thread; for comparing the
// kernels in tests and benchmarks.
void allow_wide_vectors(bool allowed) noexcept;
// Whether this processor and system run the 512-bit kernels. Any thread.
[[nodiscard]] bool wide_vectors_available() noexcept;

// Loader thread. Throws std::runtime_error when the config does not have the A2 shape.
[[nodiscard]] std::unique_ptr<ModelConfig> create_a2_fast_config(const nlohmann::json& config,
                                                                 double expected_sample_rate);
} // namespace zef::wavenet::a2_fast
