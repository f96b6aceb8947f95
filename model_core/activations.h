#pragma once

// The nonlinearities of the convolutional architectures, chosen by name in a model's "config".
// Parameter-free activations are process-wide singletons; parametrised ones are made per use.

#include "model_core/dsp.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zef::activations
{
enum class ActivationType
{
    Tanh = 0,
    Hardtanh = 1,
    Fasttanh = 2,
    ReLU = 3,
    LeakyReLU = 4,
    PReLU = 5,
    Sigmoid = 6,
    SiLU = 7,
    Hardswish = 8,
    LeakyHardtanh = 9,
    Softsign = 10
};

// A parsed activation setting. Only the parameters the file gave are set.
struct ActivationConfig
{
    ActivationConfig() = default;
    explicit ActivationConfig(ActivationType activation_type)
        : type(activation_type)
    {
    }

    ActivationType type = ActivationType::Tanh;
    std::optional<float> negative_slope;
    std::optional<std::vector<float>> negative_slopes;
    std::optional<float> min_val;
    std::optional<float> max_val;
    std::optional<float> min_slope;
    std::optional<float> max_slope;
};

// Stateless apart from its parameters, so one instance may serve many models on many threads.
// Every apply works in place, allocates nothing and may run on the audio thread.
class Activation
{
public:
    virtual ~Activation() = default;

    // Replaces each of the count values by f(value).
    virtual void apply(float* data, std::int64_t count) const noexcept = 0;
    // The whole of a contiguous matrix.
    virtual void apply(Matrix& matrix) const noexcept;
    // A block of a matrix; a block of whole columns is contiguous and handled as one run.
    virtual void apply(Eigen::Block<Matrix> block) const noexcept;
    // Channel-aware form used by the layers: one row per channel, any column stride.
    virtual void apply(MatrixRef matrix) const noexcept;

protected:
    // Runs the flat form over every column of a strided matrix, or once when it is contiguous.
    void apply_by_columns(float* data, Eigen::Index rows, Eigen::Index cols,
                          Eigen::Index stride) const noexcept;
};

class ActivationTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, std::int64_t count) const noexcept override;
};

class ActivationHardTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, std::int64_t count) const noexcept override;
};

// A rational approximation of tanh, cheaper than the library function.
class ActivationFastTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, std::int64_t count) const noexcept override;
};

class ActivationReLU : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, std::int64_t count) const noexcept override;
};

class ActivationLeakyReLU : public Activation
{
public:
    explicit ActivationLeakyReLU(float negative_slope = 0.01f)
        : negative_slope_(negative_slope)
    {
    }
    using Activation::apply;
    void apply(float* data, std::int64_t count) const noexcept override;
    [[nodiscard]] float negative_slope() const { return negative_slope_; }

private:
    float negative_slope_;
};

// One slope for every channel, or one slope per channel. The flat form uses slope (i mod slopes)
// at position i; the channel-aware form uses slope r for row r, and the single slope for all rows.
class ActivationPReLU : public Activation
{
public:
    explicit ActivationPReLU(std::vector<float> negative_slopes);
    using Activation::apply;
    void apply(float* data, std::int64_t count) const noexcept override;
    void apply(MatrixRef matrix) const noexcept override;
    [[nodiscard]] const std::vector<float>& negative_slopes() const { return negative_slopes_; }

private:
    std::vector<float> negative_slopes_;
};

class ActivationSigmoid : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, std::int64_t count) const noexcept override;
};

class ActivationSwish : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, std::int64_t count) const noexcept override;
};

class ActivationHardSwish : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, std::int64_t count) const noexcept override;
};

class ActivationLeakyHardTanh : public Activation
{
public:
    ActivationLeakyHardTanh(float min_val = -1.0f, float max_val = 1.0f, float min_slope = 0.01f,
                            float max_slope = 0.01f)
        : min_val_(min_val)
        , max_val_(max_val)
        , min_slope_(min_slope)
        , max_slope_(max_slope)
    {
    }
    using Activation::apply;
    void apply(float* data, std::int64_t count) const noexcept override;

private:
    float min_val_;
    float max_val_;
    float min_slope_;
    float max_slope_;
};

class ActivationSoftsign : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, std::int64_t count) const noexcept override;
};

using ActivationPtr = std::shared_ptr<Activation>;

// Wraps a static instance in a shared pointer that never deletes it.
[[nodiscard]] ActivationPtr make_singleton_ptr(Activation& instance);

// The eleven shared instances by name, complete before main runs and only read afterwards.
[[nodiscard]] const std::unordered_map<std::string, ActivationPtr>& activation_registry();

// Loader thread. Throws std::runtime_error for unknown names and settings of the wrong kind; the
// JSON library's errors pass through.
[[nodiscard]] ActivationConfig parse_activation_config(const nlohmann::json& value);

// Loader thread. A shared singleton for the parameter-free kinds, a new instance otherwise.
[[nodiscard]] ActivationPtr make_activation(const ActivationConfig& config);

// A per-channel slope list must have one slope for each row it is applied to; throws
// std::invalid_argument otherwise. Called when a layer is built.
void check_rows(const ActivationConfig& config, std::int64_t rows, const std::string& where);
} // namespace zef::activations
