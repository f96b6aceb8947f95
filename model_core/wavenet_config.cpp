/*
 * Turns a WaveNet JSON config into the parameters the model is built from, checking each value as
 * it is read so that a broken file fails with a message naming where the fault is.
 * read_wavenet_config loads the optional condition model first, reads each entry of "layers"
 * through LayerArrayReader, then reads the head scale, the input channels and the optional
 * post-stack head. parse_config sends slimmable and a2-fast shapes to their own parsers and
 * everything else to read_wavenet_config. WaveNetConfig::create passes the parsed shape, a weight
 * list and the condition model to the WaveNet constructor.
 */
#include "model_core/wavenet_config.h"

#include "model_core/a2_fast_model.h"
#include "model_core/slimmable_wavenet.h"
#include "model_core/wavenet.h"

#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace zef::wavenet
{
namespace
{
using json = nlohmann::json;

// Returns a reference to one static null value when the key is missing or the value is not an
// object. Callers can then test is_null, or let read_int raise the library's type error for a
// required member.
const json& member_or_null(const json& object, const char* key)
{
    static const json null_value;
    if (object.is_object())
    {
        const auto found = object.find(key);
        if (found != object.end())
            return *found;
    }
    return null_value;
}

// Sizes are read wide and must fit an int before anything else looks at them; a value of the
// wrong JSON type fails with the library's own error.
int read_int(const json& value, const std::string& what)
{
    // A float passes when it lies strictly between INT_MIN - 1 and INT_MAX + 1, and is then
    // truncated toward zero; for example, 3.9 reads as 3 and -0.5 as 0. NaN fails because every
    // comparison with it is false.
    std::int64_t wide = 0;
    if (value.is_number_float())
    {
        const double d = value.get<double>();
        if (!(d > static_cast<double>(std::numeric_limits<int>::min()) - 1.0 &&
              d < static_cast<double>(std::numeric_limits<int>::max()) + 1.0))
            throw std::invalid_argument(what + " is out of range");
        wide = static_cast<std::int64_t>(d);
    }
    else
        wide = value.get<std::int64_t>();
    // Integers are range-checked after being read as 64 bits, so 3000000000, for example, is
    // rejected here.
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max())
        throw std::invalid_argument(what + " is out of range (" + std::to_string(wide) + ")");
    return static_cast<int>(wide);
}

int read_int_or(const json& object, const char* key, int fallback, const std::string& prefix)
{
    // Only a missing key, or a value that is not an object, gives the fallback. A key that is
    // present but holds null goes on to read_int and fails.
    if (!object.is_object() || !object.contains(key))
        return fallback;
    return read_int(object.at(key), prefix + key);
}

std::vector<int> read_int_list(const json& value, const std::string& what)
{
    if (!value.is_array())
        (void)value.get<std::vector<std::int64_t>>(); // the library's "type must be array" error
    std::vector<int> result;
    result.reserve(value.size());
    // Every element is read with read_int under the same name, so a float element truncates just
    // as a scalar does.
    for (const auto& element : value)
        result.push_back(read_int(element, what));
    return result;
}

std::string format_rate(double rate)
{
    // Uses default stream formatting with six significant digits; for example, 48000 prints as
    // 48000 and 44100.5 as 44100.5.
    std::ostringstream text;
    text << rate;
    return text.str();
}

activations::ActivationConfig sigmoid()
{
    // The gate activation used wherever gating is on and no secondary activation is given.
    return activations::ActivationConfig(activations::ActivationType::Sigmoid);
}

// One layer array's members, read in a fixed order so that a broken file always reports the same
// first fault; every message names the array.
class LayerArrayReader
{
public:
    // Holds a reference to the JSON, so the reader must not outlive it. Messages start with "Layer
    // array 0: " for the first entry.
    LayerArrayReader(const json& layer_to_read, std::size_t index)
        : layer(layer_to_read)
        , name("Layer array " + std::to_string(index))
        , key_prefix(name + ": ")
    {
    }

    LayerArrayParams read() const
    {
        // Groups, channels and bottleneck come first, with bottleneck defaulting to channels. A
        // missing channels, input_size or condition_size reaches read_int as null and fails with
        // the library's type error.
        const int groups_input = read_int_or(layer, "groups_input", 1, key_prefix);
        const int groups_input_mixin = read_int_or(layer, "groups_input_mixin", 1, key_prefix);

        const int channels = read_int(member_or_null(layer, "channels"), key_prefix + "channels");
        const int bottleneck = read_int_or(layer, "bottleneck", channels, key_prefix);
        const Layer1x1Params layer1x1 = read_layer1x1();

        const int input_size = read_int(member_or_null(layer, "input_size"), key_prefix + "input_size");
        const int condition_size =
            read_int(member_or_null(layer, "condition_size"), key_prefix + "condition_size");
        const Head head = read_head();

        // Every per-layer list has one entry per dilation.
        const json& dilations_value = member_or_null(layer, "dilations");
        // The layer count comes from dilations before the list itself is read: [1, 2, 4] gives 3,
        // a scalar gives 1 and a missing key gives 0. The list is read at the end, so a scalar or
        // missing dilations fails there with the library's type error, after the other members
        // have been checked.
        const std::size_t layer_count =
            layer.contains("dilations")
                ? (dilations_value.is_array() ? dilations_value.size() : std::size_t{1})
                : std::size_t{0};
        std::vector<int> kernel_sizes = read_kernel_sizes(layer_count);
        std::vector<activations::ActivationConfig> activation_configs = read_activations(layer_count);
        Gating gating = read_gating(layer_count);
        // head1x1 defaults to this array's channels as its out_channels.
        const Head1x1Params head1x1 = read_head1x1(channels);

        const FiLMParams conv_pre_film = parse_film_params(layer, "conv_pre_film");
        const FiLMParams conv_post_film = parse_film_params(layer, "conv_post_film");
        const FiLMParams input_mixin_pre_film = parse_film_params(layer, "input_mixin_pre_film");
        const FiLMParams input_mixin_post_film = parse_film_params(layer, "input_mixin_post_film");
        const FiLMParams activation_pre_film = parse_film_params(layer, "activation_pre_film");
        const FiLMParams activation_post_film = parse_film_params(layer, "activation_post_film");
        const FiLMParams layer1x1_post_film = parse_film_params(layer, "layer1x1_post_film");
        const FiLMParams head1x1_post_film = parse_film_params(layer, "head1x1_post_film");

        if (layer1x1_post_film.active && !layer1x1.active)
            fail("layer1x1_post_film cannot be active when layer1x1.active is false");

        std::vector<int> dilations = read_int_list(dilations_value, key_prefix + "dilations");

        // The constructor repeats the count checks, so arrays built outside this reader are held
        // to the same rules.
        return LayerArrayParams(input_size, condition_size, head.size, head.dilation, head.kernel_size,
                                channels, bottleneck, std::move(kernel_sizes), std::move(dilations),
                                std::move(activation_configs), std::move(gating.modes), head.bias,
                                groups_input, groups_input_mixin, layer1x1, head1x1,
                                std::move(gating.secondary), conv_pre_film, conv_post_film,
                                input_mixin_pre_film, input_mixin_post_film, activation_pre_film,
                                activation_post_film, layer1x1_post_film, head1x1_post_film);
    }

private:
    // The legacy form keeps dilation and kernel size at their defaults of 1.
    struct Head
    {
        int size = 0;
        int dilation = 1;
        int kernel_size = 1;
        bool bias = false;
    };

    struct Gating
    {
        std::vector<GatingMode> modes;
        std::vector<activations::ActivationConfig> secondary; // one per layer, empty where ungated
    };

    // Every fault raised through this helper is a runtime_error prefixed with the array's name.
    [[noreturn]] void fail(const std::string& rest) const { throw std::runtime_error(name + ": " + rest); }

    void check_count(const char* what, std::size_t size, std::size_t layer_count) const
    {
        if (size != layer_count)
            fail(std::string(what) + " array size (" + std::to_string(size) +
                 ") must match dilations size (" + std::to_string(layer_count) + ")");
    }

    Layer1x1Params read_layer1x1() const
    {
        Layer1x1Params layer1x1;
        // When layer1x1 is present, both active and groups are required, and at() throws if either
        // is missing.
        if (layer.contains("layer1x1"))
        {
            const json& value = layer.at("layer1x1");
            layer1x1.active = value.at("active").get<bool>();
            layer1x1.groups = read_int(value.at("groups"), key_prefix + "layer1x1.groups");
        }
        return layer1x1;
    }

    // The "head" object, or the older pair of "head_size" and "head_bias".
    Head read_head() const
    {
        Head head;
        const json& value = member_or_null(layer, "head");
        // A head member holding null counts as absent and falls back to the legacy pair. In the
        // object form, head_dilation is optional and defaults to 1.
        if (!value.is_null())
        {
            if (!value.is_object())
                fail("'head' must be a JSON object");
            head.size = read_int(value.at("out_channels"), key_prefix + "head.out_channels");
            head.dilation = read_int_or(value, "head_dilation", 1, key_prefix + "head.");
            head.kernel_size = read_int(value.at("kernel_size"), key_prefix + "head.kernel_size");
            if (head.kernel_size < 1)
                fail("head.kernel_size must be >= 1");
            head.bias = value.at("bias").get<bool>();
            return head;
        }
        if (!layer.contains("head_size"))
            fail("expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and "
                 "'head_bias'");
        // The legacy form requires head_bias whenever head_size is present.
        head.size = read_int(layer.at("head_size"), key_prefix + "head_size");
        head.bias = layer.at("head_bias").get<bool>();
        return head;
    }

    // One kernel size for every layer, or a list of them.
    std::vector<int> read_kernel_sizes(std::size_t layer_count) const
    {
        const bool has_kernel_size = layer.contains("kernel_size");
        const bool has_kernel_sizes = layer.contains("kernel_sizes");
        if (has_kernel_size && has_kernel_sizes)
            fail("only one of kernel_size (int) or kernel_sizes (array) may be provided");
        if (!has_kernel_size && !has_kernel_sizes)
            fail("either kernel_size (int) or kernel_sizes (array) must be provided");
        // A scalar is copied once per layer; for example, kernel_size 3 with dilations [1, 2, 4,
        // 8] gives [3, 3, 3, 3]. Zero layers give an empty list, which LayerArrayParams rejects.
        if (has_kernel_size)
            return std::vector<int>(layer_count,
                                    read_int(layer.at("kernel_size"), key_prefix + "kernel_size"));
        const json& value = layer.at("kernel_sizes");
        if (!value.is_array())
            fail("kernel_sizes must be an array");
        std::vector<int> kernel_sizes = read_int_list(value, key_prefix + "kernel_sizes");
        check_count("kernel_sizes", kernel_sizes.size(), layer_count);
        return kernel_sizes;
    }

    // One activation for every layer, or a list of them.
    std::vector<activations::ActivationConfig> read_activations(std::size_t layer_count) const
    {
        const json& activation = member_or_null(layer, "activation");
        // Any non-array value, including a missing member seen as null, is parsed once and shared
        // by every layer. A list must have one entry per layer.
        if (!activation.is_array())
            return std::vector<activations::ActivationConfig>(
                layer_count, activations::parse_activation_config(activation));
        std::vector<activations::ActivationConfig> configs;
        for (const auto& element : activation)
            configs.push_back(activations::parse_activation_config(element));
        check_count("activation", configs.size(), layer_count);
        return configs;
    }

    // "gating_mode" (one or a list, each gated layer with its secondary activation, sigmoid unless
    // given), or the older "gated" switch, or no gating.
    Gating read_gating(std::size_t layer_count) const
    {
        Gating gating;
        const bool has_secondary = layer.contains("secondary_activation");
        const json& secondary = member_or_null(layer, "secondary_activation");
        if (layer.contains("gating_mode"))
        {
            const json& modes = layer.at("gating_mode");
            // A single mode string applies to every layer, and all layers share one gate
            // activation, which stays default when the mode is none.
            if (!modes.is_array())
            {
                const GatingMode mode = parse_gating_mode(modes.get<std::string>());
                activations::ActivationConfig gate;
                if (mode != GatingMode::none)
                    gate = has_secondary ? activations::parse_activation_config(secondary) : sigmoid();
                gating.modes.assign(layer_count, mode);
                gating.secondary.assign(layer_count, gate);
                return gating;
            }
            // In list form, each gated or blended layer k takes secondary_activation[k] when that
            // is a list, otherwise the single secondary activation, otherwise sigmoid. For
            // example, modes ["gated", "none"] with no secondary give [sigmoid, default]. A
            // secondary list that is too short fails inside the loop, before the count checks that
            // follow.
            for (std::size_t k = 0; k < modes.size(); ++k)
            {
                const GatingMode mode = parse_gating_mode(modes[k].get<std::string>());
                gating.modes.push_back(mode);
                if (mode == GatingMode::none)
                    gating.secondary.emplace_back();
                else if (has_secondary && secondary.is_array())
                {
                    if (secondary.size() < k + 1)
                        fail("secondary_activation array size must be at least " + std::to_string(k + 1));
                    gating.secondary.push_back(activations::parse_activation_config(secondary[k]));
                }
                else if (has_secondary)
                    gating.secondary.push_back(activations::parse_activation_config(secondary));
                else
                    gating.secondary.push_back(sigmoid());
            }
            // Both lists must match the layer count, so extra secondary entries are rejected as
            // well.
            check_count("gating_mode", gating.modes.size(), layer_count);
            if (has_secondary && secondary.is_array())
                check_count("secondary_activation", secondary.size(), layer_count);
            return gating;
        }
        // Legacy form: gated set to true gives every layer gated mode with a sigmoid gate; an
        // absent or false value gives no gating.
        const bool gated = layer.contains("gated") && layer.at("gated").get<bool>();
        gating.modes.assign(layer_count, gated ? GatingMode::gated : GatingMode::none);
        gating.secondary.assign(layer_count, gated ? sigmoid() : activations::ActivationConfig());
        return gating;
    }

    Head1x1Params read_head1x1(int channels) const
    {
        // Defaults are inactive, out_channels equal to the array's channels, and one group. When
        // head1x1 is present, all three members are required.
        Head1x1Params head1x1{false, channels, 1};
        if (layer.contains("head1x1"))
        {
            const json& value = layer.at("head1x1");
            head1x1.active = value.at("active").get<bool>();
            head1x1.out_channels = read_int(value.at("out_channels"), key_prefix + "head1x1.out_channels");
            head1x1.groups = read_int(value.at("groups"), key_prefix + "head1x1.groups");
        }
        return head1x1;
    }

    const json& layer;
    const std::string name;
    const std::string key_prefix;
};
} // namespace

LayerArrayParams::LayerArrayParams(int input_size_, int condition_size_, int head_size_, int head_dilation_,
                                   int head_kernel_size_, int channels_, int bottleneck_,
                                   std::vector<int> kernel_sizes_, std::vector<int> dilations_,
                                   std::vector<activations::ActivationConfig> activation_configs_,
                                   std::vector<GatingMode> gating_modes_, bool head_bias_, int groups_input_,
                                   int groups_input_mixin_, Layer1x1Params layer1x1_, Head1x1Params head1x1_,
                                   std::vector<activations::ActivationConfig> secondary_activation_configs_,
                                   FiLMParams conv_pre_film_, FiLMParams conv_post_film_,
                                   FiLMParams input_mixin_pre_film_, FiLMParams input_mixin_post_film_,
                                   FiLMParams activation_pre_film_, FiLMParams activation_post_film_,
                                   FiLMParams layer1x1_post_film_, FiLMParams head1x1_post_film_)
    : input_size(input_size_)
    , condition_size(condition_size_)
    , head_size(head_size_)
    , head_dilation(head_dilation_)
    , head_kernel_size(head_kernel_size_)
    , channels(channels_)
    , bottleneck(bottleneck_)
    , kernel_sizes(std::move(kernel_sizes_))
    , dilations(std::move(dilations_))
    , activation_configs(std::move(activation_configs_))
    , gating_modes(std::move(gating_modes_))
    , head_bias(head_bias_)
    , groups_input(groups_input_)
    , groups_input_mixin(groups_input_mixin_)
    , layer1x1(layer1x1_)
    , head1x1(head1x1_)
    , secondary_activation_configs(std::move(secondary_activation_configs_))
    , conv_pre_film(conv_pre_film_)
    , conv_post_film(conv_post_film_)
    , input_mixin_pre_film(input_mixin_pre_film_)
    , input_mixin_post_film(input_mixin_post_film_)
    , activation_pre_film(activation_pre_film_)
    , activation_post_film(activation_post_film_)
    , layer1x1_post_film(layer1x1_post_film_)
    , head1x1_post_film(head1x1_post_film_)
{
    // With zero dilations, a scalar kernel size yields an empty kernel_sizes list, so that case
    // fails here before the count checks. After that, every per-layer list must have exactly one
    // entry per dilation.
    if (head_kernel_size < 1)
        throw std::invalid_argument("LayerArrayParams: head_kernel_size must be >= 1");
    if (kernel_sizes.empty())
        throw std::invalid_argument("LayerArrayParams: kernel_sizes must not be empty");
    const std::string count = std::to_string(dilations.size());
    auto check = [&count, this](std::size_t size, const char* what)
    {
        if (size != dilations.size())
            throw std::invalid_argument("LayerArrayParams: dilations size (" + count + ") must match " +
                                        what + " size (" + std::to_string(size) + ")");
    };
    check(kernel_sizes.size(), "kernel_sizes");
    check(activation_configs.size(), "activation_configs");
    check(gating_modes.size(), "gating_modes");
    check(secondary_activation_configs.size(), "secondary_activation_configs");
}

GatingMode parse_gating_mode(const std::string& mode)
{
    // Matching is exact and case-sensitive, and any other string throws.
    if (mode == "none")
        return GatingMode::none;
    if (mode == "gated")
        return GatingMode::gated;
    if (mode == "blended")
        return GatingMode::blended;
    throw std::runtime_error("Invalid gating_mode: " + mode);
}

FiLMParams parse_film_params(const nlohmann::json& layer_array, const std::string& key)
{
    // A missing member or a false value gives default parameters. Otherwise active and shift
    // default to true and groups to 1, with groups range-checked by read_int.
    if (!layer_array.is_object() || !layer_array.contains(key))
        return {};
    const json& value = layer_array.at(key);
    if (value.is_boolean() && !value.get<bool>())
        return {};
    FiLMParams params;
    params.active = value.value("active", true);
    params.shift = value.value("shift", true);
    params.groups = value.contains("groups") ? read_int(value.at("groups"), key + ".groups") : 1;
    return params;
}

WaveNetConfig read_wavenet_config(const nlohmann::json& config, double expected_sample_rate)
{
    WaveNetConfig result;

    // The condition model is loaded first and must expect exactly this sample rate; the negated
    // comparison also rejects a NaN rate.
    const json& condition = member_or_null(config, "condition_dsp");
    if (!condition.is_null())
    {
        result.condition_dsp = load_model_json(condition);
        const double condition_rate = result.condition_dsp->expected_sample_rate();
        if (!(condition_rate == expected_sample_rate))
            throw std::runtime_error("Condition DSP expected sample rate (" + format_rate(condition_rate) +
                                     ") doesn't match WaveNet expected sample rate (" +
                                     format_rate(expected_sample_rate) + "!\n");
    }

    const json& layers = member_or_null(config, "layers");
    // A missing or null layers member leaves the list empty. It then fails at the check below,
    // after head_scale and in_channels have been read.
    if (!layers.is_null() && !layers.is_array())
        throw std::runtime_error("WaveNet config: 'layers' must be an array of layer arrays");
    if (layers.is_array())
        for (std::size_t i = 0; i < layers.size(); ++i)
            result.layer_arrays.push_back(LayerArrayReader(layers[i], i).read());

    // Any non-null head member turns the head on. head_scale is required, because at() throws when
    // it is missing, while in_channels defaults to 1.
    result.with_head = !member_or_null(config, "head").is_null();
    result.head_scale = config.at("head_scale").get<float>();
    result.in_channels = read_int_or(config, "in_channels", 1, "WaveNet config: ");

    if (result.layer_arrays.empty())
        throw std::runtime_error("WaveNet config requires at least one layer array");

    if (result.with_head)
    {
        const json& head = config.at("head");
        HeadParams params;
        // The head's input width is taken from the last array's head_size, and an explicit
        // in_channels is only checked against it.
        params.in_channels = result.layer_arrays.back().head_size;
        const json& given = member_or_null(head, "in_channels");
        if (!given.is_null())
        {
            const int in_channels = read_int(given, "WaveNet config: head.in_channels");
            if (in_channels != params.in_channels)
                throw std::runtime_error("WaveNet config: head.in_channels (" + std::to_string(in_channels) +
                                         ") must equal last layer's head_size (" +
                                         std::to_string(params.in_channels) + ")");
        }
        // channels, out_channels, kernel_sizes and activation are required, and at() throws when
        // any of them is missing.
        params.channels = read_int(head.at("channels"), "WaveNet config: head.channels");
        params.out_channels = read_int(head.at("out_channels"), "WaveNet config: head.out_channels");
        params.kernel_sizes = read_int_list(head.at("kernel_sizes"), "WaveNet config: head.kernel_sizes");
        params.activation = activations::parse_activation_config(head.at("activation"));
        if (params.kernel_sizes.empty())
            throw std::runtime_error("WaveNet config: head.kernel_sizes must be non-empty");
        result.head = std::move(params);
    }
    return result;
}

std::unique_ptr<ModelConfig> parse_config(const nlohmann::json& config, double expected_sample_rate)
{
    // The slimmable test runs first and can itself throw on an unknown slimmable method, so such a
    // file never reaches the other parsers.
    if (slimmable_wavenet::is_slimmable_config(config))
        return slimmable_wavenet::parse_config(config, expected_sample_rate);
    if (a2_fast::has_a2_shape(config))
        return a2_fast::create_a2_fast_config(config, expected_sample_rate);
    return std::make_unique<WaveNetConfig>(read_wavenet_config(config, expected_sample_rate));
}

std::unique_ptr<DSP> WaveNetConfig::create(std::vector<float> weights, double expected_sample_rate)
{
    // std::exchange moves the head out and leaves nullopt, and the condition model is moved out
    // too, so the config gives up both to the first model it creates. With a head configured, a
    // second call reaches WaveNet's missing-head error.
    return std::make_unique<WaveNet>(in_channels, layer_arrays, head_scale, with_head,
                                     std::exchange(head, std::nullopt), weights, std::move(condition_dsp),
                                     expected_sample_rate);
}
} // namespace zef::wavenet

namespace zef::slimmable_wavenet
{
bool is_slimmable_config(const nlohmann::json& config)
{
    // Scans the layer arrays in order and stops at the first slimmable object that names a method:
    // "slice_channels_uniform" returns true, and any other non-empty method throws. Entries that
    // are not objects, that lack slimmable, or whose method is missing or empty are skipped, so a
    // file with no recognised method is not slimmable.
    if (!config.is_object() || !config.contains("layers") || !config.at("layers").is_array())
        return false;
    for (const auto& layer_array : config.at("layers"))
    {
        if (!layer_array.is_object() || !layer_array.contains("slimmable"))
            continue;
        const auto& slimmable = layer_array.at("slimmable");
        if (!slimmable.is_object())
            continue;
        const std::string method = slimmable.value("method", std::string());
        if (method == "slice_channels_uniform")
            return true;
        if (method.empty())
            continue;
        throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");
    }
    return false;
}
} // namespace zef::slimmable_wavenet
