/*
 * Implements the in-place elementwise activation functions over float buffers and Eigen matrices,
 * blocks and refs, reads activation settings from JSON, and builds activation objects from them.
 * Each matrix overload goes through apply_by_columns and ends in the per-buffer apply of the
 * concrete class. Activations without their own settings are static singletons, which a registry
 * hands out through shared pointers that never delete them. make_activation returns those
 * singletons for plain configs and builds new objects when LeakyReLU, PReLU or LeakyHardtanh carry
 * settings. check_rows makes sure a PReLU slope list has one slope per channel.
 */
#include "model_core/activations.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zef::activations
{
namespace
{
// The loops below run over runs of 8 values with a scalar tail, so the compiler vectorises them.
constexpr std::int64_t lane = 8;

// Applies f in place to each value. With count 19, two runs of 8 cover indices 0 to 15 and the
// tail loop covers 16 to 18; a count of zero or less touches nothing.
template <typename F> inline void for_each_value(float* data, std::int64_t count, F f) noexcept
{
    std::int64_t i = 0;
    for (; i + lane <= count; i += lane)
        for (std::int64_t j = 0; j < lane; ++j)
            data[i + j] = f(data[i + j]);
    for (; i < count; ++i)
        data[i] = f(data[i]);
}

// x for positive x, else x * slope. Written without a branch so that it vectorises; the result is
// the same to the bit (the other term is an exact zero).
inline float leaky(float x, float slope) noexcept
{
    // With slope 0.01, x = -2 gives 0 + 0.01 * -2 = -0.02, and x = 3 gives 3 + 0.01 * 0 = 3.
    return std::max(x, 0.0f) + slope * std::min(x, 0.0f);
}

inline void leaky(float* data, std::int64_t count, float slope) noexcept
{
    for_each_value(data, count, [slope](float x) { return leaky(x, slope); });
}

constexpr const char* type_names[] = {"Tanh",      "Hardtanh",      "Fasttanh", "ReLU",
                                      "LeakyReLU", "PReLU",         "Sigmoid",  "SiLU",
                                      "Hardswish", "LeakyHardtanh", "Softsign"};

// Lookup is case sensitive. The table holds two spellings for LeakyHardtanh, so both parse to the
// same type.
const std::unordered_map<std::string, ActivationType>& name_table()
{
    static const std::unordered_map<std::string, ActivationType> table = {
        {"Tanh", ActivationType::Tanh},
        {"Hardtanh", ActivationType::Hardtanh},
        {"Fasttanh", ActivationType::Fasttanh},
        {"ReLU", ActivationType::ReLU},
        {"LeakyReLU", ActivationType::LeakyReLU},
        {"PReLU", ActivationType::PReLU},
        {"Sigmoid", ActivationType::Sigmoid},
        {"SiLU", ActivationType::SiLU},
        {"Hardswish", ActivationType::Hardswish},
        {"LeakyHardtanh", ActivationType::LeakyHardtanh},
        {"LeakyHardTanh", ActivationType::LeakyHardtanh},
        {"Softsign", ActivationType::Softsign},
    };
    return table;
}

ActivationType lookup_type(const std::string& name)
{
    const auto& table = name_table();
    const auto found = table.find(name);
    if (found == table.end())
        throw std::runtime_error("Unknown activation type: " + name);
    return found->second;
}

// Casts the enum to an int and uses it as an index into type_names, so that array must list the
// names in the enumeration's order. All 11 names there have a registry entry, so at() finds each
// of them.
const ActivationPtr& registered(ActivationType type)
{
    return activation_registry().at(type_names[static_cast<int>(type)]);
}

// Builds the registry during static initialisation, before any model is loaded.
[[maybe_unused]] const bool registry_ready = !activation_registry().empty();
} // namespace

void Activation::apply_by_columns(float* data, Eigen::Index rows, Eigen::Index cols,
                                  Eigen::Index stride) const noexcept
{
    // When the outer stride equals the row count the columns are contiguous, and one flat call
    // covers every value. A block of 4 rows by 3 columns inside a matrix of 10 rows has stride 10,
    // so it takes three calls of 4 values each, at offsets 0, 10 and 20.
    if (stride == rows || cols == 1)
    {
        apply(data, static_cast<std::int64_t>(rows * cols));
        return;
    }
    for (Eigen::Index c = 0; c < cols; ++c)
        apply(data + c * stride, static_cast<std::int64_t>(rows));
}

void Activation::apply(Matrix& matrix) const noexcept
{
    apply(matrix.data(), static_cast<std::int64_t>(matrix.size()));
}

void Activation::apply(Eigen::Block<Matrix> block) const noexcept
{
    apply_by_columns(block.data(), block.rows(), block.cols(), block.outerStride());
}

void Activation::apply(MatrixRef matrix) const noexcept
{
    apply_by_columns(matrix.data(), matrix.rows(), matrix.cols(), matrix.outerStride());
}

void ActivationTanh::apply(float* data, std::int64_t count) const noexcept
{
    for_each_value(data, count, [](float x) { return std::tanh(x); });
}

void ActivationHardTanh::apply(float* data, std::int64_t count) const noexcept
{
    for_each_value(data, count, [](float x) { return std::min(std::max(x, -1.0f), 1.0f); });
}

void ActivationFastTanh::apply(float* data, std::int64_t count) const noexcept
{
    for_each_value(data, count,
                   [](float x)
                   {
                       const float a = std::fabs(x);
                       const float x2 = x * x;
                       // A rational approximation of tanh. a and x2 are even in x and the
                       // denominator takes an absolute value, so the result is odd: f(-x) = -f(x).
                       return x * (2.4555075f + 2.4555075f * a + (0.89322984f + 0.82122666f * a) * x2) /
                              (2.4450665f + (2.4450665f + x2) * std::fabs(x + 0.8146427f * x * a));
                   });
}

void ActivationReLU::apply(float* data, std::int64_t count) const noexcept
{
    // max(0, x) keeps NaN at 0 like the comparison, and compiles to a vector instruction.
    for_each_value(data, count, [](float x) { return std::max(0.0f, x); });
}

void ActivationLeakyReLU::apply(float* data, std::int64_t count) const noexcept
{
    leaky(data, count, negative_slope_);
}

ActivationPReLU::ActivationPReLU(std::vector<float> negative_slopes)
    : negative_slopes_(std::move(negative_slopes))
{
    // A slope list without slopes has no meaning, and its modulo would divide by zero.
    if (negative_slopes_.empty())
        throw std::invalid_argument("PReLU needs at least one negative slope");
}

void ActivationPReLU::apply(float* data, std::int64_t count) const noexcept
{
    const auto slopes = static_cast<std::int64_t>(negative_slopes_.size());
    // A single slope takes the same vectorised path as LeakyReLU.
    if (slopes == 1)
    {
        leaky(data, count, negative_slopes_[0]);
        return;
    }
    // The slopes repeat every `slopes` values. With 4 slopes and count 10, values 0 to 3 and 4 to
    // 7 take slopes 0 to 3, and values 8 and 9 take slopes 0 and 1. In a contiguous column-major
    // buffer with that many rows, each row therefore gets its own slope.
    for (std::int64_t start = 0; start < count; start += slopes)
    {
        const std::int64_t run = std::min(slopes, count - start);
        for (std::int64_t j = 0; j < run; ++j)
        {
            data[start + j] = leaky(data[start + j], negative_slopes_[static_cast<std::size_t>(j)]);
        }
    }
}

void ActivationPReLU::apply(MatrixRef matrix) const noexcept
{
    // Row r takes slope r. A single slope serves every row; a list is checked against the row
    // count when the layer is built, and the modulo keeps a mismatched call inside the list.
    const auto slopes = static_cast<Eigen::Index>(negative_slopes_.size());
    for (Eigen::Index c = 0; c < matrix.cols(); ++c)
    {
        // Moves through columns by the outer stride, which skips any padding between the columns
        // of a block or ref.
        float* column = matrix.data() + c * matrix.outerStride();
        for (Eigen::Index r = 0; r < matrix.rows(); ++r)
        {
            column[r] =
                leaky(column[r], negative_slopes_[static_cast<std::size_t>(slopes == 1 ? 0 : r % slopes)]);
        }
    }
}

void ActivationSigmoid::apply(float* data, std::int64_t count) const noexcept
{
    for_each_value(data, count, [](float x) { return 1.0f / (1.0f + std::exp(-x)); });
}

void ActivationSwish::apply(float* data, std::int64_t count) const noexcept
{
    // SiLU, which is x times the sigmoid of x.
    for_each_value(data, count, [](float x) { return x * (1.0f / (1.0f + std::exp(-x))); });
}

void ActivationHardSwish::apply(float* data, std::int64_t count) const noexcept
{
    // Computes x * clamp(x + 3, 0, 6) / 6 and multiplies by a sixth instead of dividing. x = -4
    // gives 0, x = 1 gives 4/6, and x = 4 gives 4 * 6/6 = 4.
    for_each_value(data, count,
                   [](float x) { return x * std::min(std::max(x + 3.0f, 0.0f), 6.0f) * 0.16666667f; });
}

void ActivationLeakyHardTanh::apply(float* data, std::int64_t count) const noexcept
{
    // The limits are copied into locals so the lambda captures plain floats rather than this.
    const float lo = min_val_;
    const float hi = max_val_;
    const float lo_slope = min_slope_;
    const float hi_slope = max_slope_;
    for_each_value(data, count,
                   [=](float x)
                   {
                       // Outside [lo, hi] the line continues from the edge with the edge's slope.
                       // With hi = 1 and slope 0.01, x = 3 gives (3 - 1) * 0.01 + 1 = 1.02.
                       if (x < lo)
                           return (x - lo) * lo_slope + lo;
                       if (x > hi)
                           return (x - hi) * hi_slope + hi;
                       return x;
                   });
}

void ActivationSoftsign::apply(float* data, std::int64_t count) const noexcept
{
    for_each_value(data, count, [](float x) { return x / (std::fabs(x) + 1.0f); });
}

ActivationPtr make_singleton_ptr(Activation& instance)
{
    // The empty deleter means the pointer does not own the static instance, so releasing the last
    // copy leaves the instance alive.
    return ActivationPtr(&instance, [](Activation*) {});
}

// Function-local statics are built on the first call, and C++ makes that first call thread safe.
// The registry has no entry for the LeakyHardTanh spelling, which reaches it only by way of the
// enum.
const std::unordered_map<std::string, ActivationPtr>& activation_registry()
{
    static ActivationTanh tanh_instance;
    static ActivationHardTanh hardtanh_instance;
    static ActivationFastTanh fasttanh_instance;
    static ActivationReLU relu_instance;
    static ActivationLeakyReLU leaky_relu_instance(0.01f);
    static ActivationSigmoid sigmoid_instance;
    static ActivationSwish swish_instance;
    static ActivationHardSwish hardswish_instance;
    static ActivationLeakyHardTanh leaky_hardtanh_instance(-1.0f, 1.0f, 0.01f, 0.01f);
    static ActivationPReLU prelu_instance(std::vector<float>{0.01f});
    static ActivationSoftsign softsign_instance;
    static const std::unordered_map<std::string, ActivationPtr> registry = {
        {"Tanh", make_singleton_ptr(tanh_instance)},
        {"Hardtanh", make_singleton_ptr(hardtanh_instance)},
        {"Fasttanh", make_singleton_ptr(fasttanh_instance)},
        {"ReLU", make_singleton_ptr(relu_instance)},
        {"LeakyReLU", make_singleton_ptr(leaky_relu_instance)},
        {"Sigmoid", make_singleton_ptr(sigmoid_instance)},
        {"SiLU", make_singleton_ptr(swish_instance)},
        {"Hardswish", make_singleton_ptr(hardswish_instance)},
        {"LeakyHardtanh", make_singleton_ptr(leaky_hardtanh_instance)},
        {"PReLU", make_singleton_ptr(prelu_instance)},
        {"Softsign", make_singleton_ptr(softsign_instance)},
    };
    return registry;
}

ActivationConfig parse_activation_config(const nlohmann::json& value)
{
    // A bare string sets only the type, so make_activation uses the default settings or the shared
    // singleton.
    if (value.is_string())
        return ActivationConfig(lookup_type(value.get<std::string>()));
    if (!value.is_object())
        throw std::runtime_error("Invalid activation config: expected string or object");

    // at() throws when the object has no "type" key.
    ActivationConfig config(lookup_type(value.at("type").get<std::string>()));
    switch (config.type)
    {
    case ActivationType::PReLU:
        // negative_slope wins when both keys are present. When neither is present, no slope is set
        // and make_activation falls back to a single slope of 0.01.
        if (value.contains("negative_slope"))
            config.negative_slope = value.at("negative_slope").get<float>();
        else if (value.contains("negative_slopes"))
        {
            auto slopes = value.at("negative_slopes").get<std::vector<float>>();
            if (slopes.empty())
                throw std::invalid_argument("PReLU negative_slopes must not be empty");
            config.negative_slopes = std::move(slopes);
        }
        break;
    case ActivationType::LeakyReLU:
        // The object form always sets negative_slope, even to the default, so make_activation
        // builds a new object for it. The string form shares the registry's singleton.
        config.negative_slope = value.value("negative_slope", 0.01f);
        break;
    case ActivationType::LeakyHardtanh:
        config.min_val = value.value("min_val", -1.0f);
        config.max_val = value.value("max_val", 1.0f);
        config.min_slope = value.value("min_slope", 0.01f);
        config.max_slope = value.value("max_slope", 0.01f);
        break;
    default:
        break;
    }
    return config;
}

// The returned pointer may be a registry singleton shared by every caller, so callers must not
// assume it is a separate object.
ActivationPtr make_activation(const ActivationConfig& config)
{
    switch (config.type)
    {
    case ActivationType::LeakyReLU:
        if (config.negative_slope)
            return std::make_shared<ActivationLeakyReLU>(*config.negative_slope);
        return registered(config.type);
    case ActivationType::PReLU:
        if (config.negative_slopes)
            return std::make_shared<ActivationPReLU>(*config.negative_slopes);
        // A single given slope or the 0.01 default is wrapped in a list of one, which then serves
        // every row.
        return std::make_shared<ActivationPReLU>(std::vector<float>{config.negative_slope.value_or(0.01f)});
    case ActivationType::LeakyHardtanh:
        return std::make_shared<ActivationLeakyHardTanh>(
            config.min_val.value_or(-1.0f), config.max_val.value_or(1.0f), config.min_slope.value_or(0.01f),
            config.max_slope.value_or(0.01f));
    default:
        return registered(config.type);
    }
}

// Only PReLU lists with more than one slope are checked, since a single slope fits any channel
// count. Three slopes against 8 channels throw, with the message prefixed by `where`.
void check_rows(const ActivationConfig& config, std::int64_t rows, const std::string& where)
{
    if (config.type != ActivationType::PReLU || !config.negative_slopes ||
        config.negative_slopes->size() <= 1)
        return;
    const auto slopes = static_cast<std::int64_t>(config.negative_slopes->size());
    if (slopes != rows)
        throw std::invalid_argument(where + ": PReLU has " + std::to_string(slopes) +
                                    " negative slopes but " + std::to_string(rows) + " channels");
}
} // namespace zef::activations
