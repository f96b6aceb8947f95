// Reading WaveNet configurations: keys, defaults, legacy forms, and every refusal with its text.
#include "model_core/slimmable_wavenet.h"
#include "model_core/wavenet.h"

#include "error_messages.h"
#include "wavenet_reference.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace
{
using json = nlohmann::json;
using zef::activations::ActivationType;
using zef::wavenet::GatingMode;
using zef::wavenet::read_wavenet_config;

using zef_test::message_of;

// A minimal valid array. One kernel size covers three layers, one per dilation, and there is a
// head object.
json layer_array()
{
    return json{{"input_size", 1},     {"condition_size", 1},
                {"channels", 4},       {"head", {{"out_channels", 1}, {"kernel_size", 1}, {"bias", true}}},
                {"kernel_size", 3},    {"dilations", {1, 2, 4}},
                {"activation", "Tanh"}};
}

// `head_scale` is required; without it the read throws out_of_range.
json config_with(const json& layer)
{
    return json{{"layers", {layer}}, {"head_scale", 0.5}};
}

zef::wavenet::LayerArrayParams read_array(const json& layer)
{
    return read_wavenet_config(config_with(layer), 48000.0).layer_arrays.at(0);
}

// Changes a copy of the base array and returns the text of the exception thrown while reading it.
std::string array_error(const std::function<void(json&)>& change)
{
    json layer = layer_array();
    change(layer);
    return message_of([&] { (void)read_wavenet_config(config_with(layer), 48000.0); });
}

TEST(WaveNetConfig, DefaultsOfAPlainLayerArray)
{
    const auto config = read_wavenet_config(config_with(layer_array()), 48000.0);
    EXPECT_EQ(config.in_channels, 1);
    EXPECT_FALSE(config.with_head);
    EXPECT_FALSE(config.head.has_value());
    EXPECT_FALSE(config.condition_dsp);
    EXPECT_FLOAT_EQ(config.head_scale, 0.5f);
    const auto& a = config.layer_arrays.at(0);
    // A single kernel size is repeated once per dilation.
    EXPECT_EQ(a.kernel_sizes, (std::vector<int>{3, 3, 3}));
    EXPECT_EQ(a.dilations, (std::vector<int>{1, 2, 4}));
    // With no "bottleneck" key, it equals the channels.
    EXPECT_EQ(a.bottleneck, 4);
    EXPECT_EQ(a.head_size, 1);
    EXPECT_EQ(a.head_dilation, 1);
    EXPECT_EQ(a.head_kernel_size, 1);
    EXPECT_TRUE(a.head_bias);
    EXPECT_TRUE(a.layer1x1.active);
    EXPECT_EQ(a.layer1x1.groups, 1);
    EXPECT_FALSE(a.head1x1.active);
    // The head 1x1 output count also defaults to the channels, even while the head 1x1 is
    // inactive.
    EXPECT_EQ(a.head1x1.out_channels, 4);
    EXPECT_EQ(a.groups_input, 1);
    EXPECT_EQ(a.groups_input_mixin, 1);
    EXPECT_EQ(a.gating_modes, std::vector<GatingMode>(3, GatingMode::none));
    EXPECT_EQ(a.activation_configs.size(), 3u);
    EXPECT_EQ(a.activation_configs[2].type, ActivationType::Tanh);
    for (const auto* film :
         {&a.conv_pre_film, &a.conv_post_film, &a.input_mixin_pre_film, &a.input_mixin_post_film,
          &a.activation_pre_film, &a.activation_post_film, &a.layer1x1_post_film, &a.head1x1_post_film})
        EXPECT_FALSE(film->active);
}

TEST(WaveNetConfig, HeadForms)
{
    // The head object with its dilation; the legacy keys give a 1-tap head.
    json layer = layer_array();
    // The object form can set any kernel size, dilation and bias.
    layer["head"] = {{"out_channels", 2}, {"kernel_size", 4}, {"head_dilation", 3}, {"bias", false}};
    auto a = read_array(layer);
    EXPECT_EQ(a.head_size, 2);
    EXPECT_EQ(a.head_kernel_size, 4);
    EXPECT_EQ(a.head_dilation, 3);
    EXPECT_FALSE(a.head_bias);

    layer.erase("head");
    layer["head_size"] = 3;
    layer["head_bias"] = true;
    a = read_array(layer);
    EXPECT_EQ(a.head_size, 3);
    // The legacy keys always give a one-tap head.
    EXPECT_EQ(a.head_kernel_size, 1);
    EXPECT_TRUE(a.head_bias);

    // A null head falls back to the legacy keys, just as a missing one does.
    layer["head"] = nullptr; // a null head is the legacy form too
    EXPECT_EQ(read_array(layer).head_size, 3);
    layer.erase("head_bias");
    // The legacy form needs "head_bias" too. Without it the library throws out_of_range instead of
    // a message.
    EXPECT_THROW((void)read_array(layer), json::out_of_range);

    EXPECT_EQ(array_error([](json& l) { l["head"] = 5; }), "Layer array 0: 'head' must be a JSON object");
    EXPECT_EQ(array_error([](json& l) { l["head"]["kernel_size"] = 0; }),
              "Layer array 0: head.kernel_size must be >= 1");
    // Neither form is present, so the message lists both.
    EXPECT_EQ(array_error([](json& l) { l.erase("head"); }),
              "Layer array 0: expected 'head' object with out_channels, kernel_size, and bias, or legacy "
              "'head_size' and 'head_bias'");
    layer = layer_array();
    // A head object without "out_channels" fails in the library, not with a message.
    layer["head"] = {{"bias", true}, {"kernel_size", 1}};
    EXPECT_THROW((void)read_array(layer), json::out_of_range);
}

TEST(WaveNetConfig, KernelSizesAndActivationLists)
{
    json layer = layer_array();
    layer.erase("kernel_size");
    layer["kernel_sizes"] = {2, 5, 3};
    // An activation list can mix plain names with objects carrying parameters.
    layer["activation"] = {"ReLU", {{"type", "LeakyReLU"}, {"negative_slope", 0.2}}, "Softsign"};
    const auto a = read_array(layer);
    EXPECT_EQ(a.kernel_sizes, (std::vector<int>{2, 5, 3}));
    EXPECT_EQ(a.activation_configs[1].type, ActivationType::LeakyReLU);
    EXPECT_FLOAT_EQ(a.activation_configs[1].negative_slope.value(), 0.2f);

    EXPECT_EQ(array_error(
                  [](json& l) {
                      // "kernel_size" is still present, so both keys are given.
                      l["kernel_sizes"] = {3, 3, 3};
                  }),
              "Layer array 0: only one of kernel_size (int) or kernel_sizes (array) may be provided");
    // Both keys set to null still count as both given. The comma operator makes the two
    // assignments one statement.
    EXPECT_EQ(array_error([](json& l) { l["kernel_size"] = nullptr, l["kernel_sizes"] = nullptr; }),
              "Layer array 0: only one of kernel_size (int) or kernel_sizes (array) may be provided");
    EXPECT_EQ(array_error([](json& l) { l.erase("kernel_size"); }),
              "Layer array 0: either kernel_size (int) or kernel_sizes (array) must be provided");
    // A single number under "kernel_sizes" is refused.
    EXPECT_EQ(array_error([](json& l) { l.erase("kernel_size"), l["kernel_sizes"] = 3; }),
              "Layer array 0: kernel_sizes must be an array");
    EXPECT_EQ(array_error(
                  [](json& l) {
                      l.erase("kernel_size"), l["kernel_sizes"] = {3, 3};
                  }),
              "Layer array 0: kernel_sizes array size (2) must match dilations size (3)");
    EXPECT_EQ(array_error([](json& l) { l["activation"] = {"Tanh"}; }),
              "Layer array 0: activation array size (1) must match dilations size (3)");
    // Activation names are case-sensitive.
    EXPECT_EQ(array_error([](json& l) { l["activation"] = "tanh"; }), "Unknown activation type: tanh");
}

TEST(WaveNetConfig, GatingForms)
{
    json layer = layer_array();
    // One string sets every layer's mode, and the secondary activation defaults to Sigmoid.
    layer["gating_mode"] = "gated";
    auto a = read_array(layer);
    EXPECT_EQ(a.gating_modes, std::vector<GatingMode>(3, GatingMode::gated));
    EXPECT_EQ(a.secondary_activation_configs[2].type, ActivationType::Sigmoid);

    layer["gating_mode"] = "blended";
    layer["secondary_activation"] = "Hardtanh";
    a = read_array(layer);
    EXPECT_EQ(a.gating_modes[0], GatingMode::blended);
    EXPECT_EQ(a.secondary_activation_configs[0].type, ActivationType::Hardtanh);

    layer["gating_mode"] = {"gated", "none", "blended"};
    // The null entry sits at the position of the "none" layer.
    layer["secondary_activation"] = {"Softsign", nullptr, "ReLU"};
    a = read_array(layer);
    EXPECT_EQ(a.gating_modes,
              (std::vector<GatingMode>{GatingMode::gated, GatingMode::none, GatingMode::blended}));
    EXPECT_EQ(a.secondary_activation_configs[0].type, ActivationType::Softsign);
    EXPECT_EQ(a.secondary_activation_configs[2].type, ActivationType::ReLU);

    // A single name applies to every gated layer of a mode list.
    layer["secondary_activation"] = "Tanh"; // one setting for every gated layer of the list
    EXPECT_EQ(read_array(layer).secondary_activation_configs[2].type, ActivationType::Tanh);
    layer.erase("secondary_activation");
    EXPECT_EQ(read_array(layer).secondary_activation_configs[0].type, ActivationType::Sigmoid);

    layer.erase("gating_mode");
    // The legacy boolean "gated" maps to gated or none for every layer.
    layer["gated"] = true;
    a = read_array(layer);
    EXPECT_EQ(a.gating_modes, std::vector<GatingMode>(3, GatingMode::gated));
    EXPECT_EQ(a.secondary_activation_configs[1].type, ActivationType::Sigmoid);
    layer["gated"] = false;
    EXPECT_EQ(read_array(layer).gating_modes, std::vector<GatingMode>(3, GatingMode::none));

    EXPECT_EQ(array_error(
                  [](json& l)
                  {
                      // A secondary list shorter than the layers gets the "at least" text. A
                      // longer one, as in the 4-for-3 case below, gets the "must match" text.
                      l["dilations"] = {1, 2};
                      l["gating_mode"] = {"none", "blended"};
                      l["secondary_activation"] = {"Tanh"};
                  }),
              "Layer array 0: secondary_activation array size must be at least 2");
    EXPECT_EQ(array_error(
                  [](json& l) {
                      l["gating_mode"] = {"none", "gated"};
                  }),
              "Layer array 0: gating_mode array size (2) must match dilations size (3)");
    EXPECT_EQ(array_error(
                  [](json& l)
                  {
                      l["gating_mode"] = {"gated", "gated", "gated"};
                      l["secondary_activation"] = {"Tanh", "Tanh", "Tanh", "Tanh"};
                  }),
              "Layer array 0: secondary_activation array size (4) must match dilations size (3)");
    // Mode names are case-sensitive.
    EXPECT_EQ(array_error([](json& l) { l["gating_mode"] = "Gated"; }), "Invalid gating_mode: Gated");
    EXPECT_EQ(message_of([] { (void)zef::wavenet::parse_gating_mode("blend"); }),
              "Invalid gating_mode: blend");
}

TEST(WaveNetConfig, OneByOneConvolutionsAndModulations)
{
    json layer = layer_array();
    layer["bottleneck"] = 2;
    layer["layer1x1"] = {{"active", true}, {"groups", 2}};
    layer["head1x1"] = {{"active", true}, {"out_channels", 3}, {"groups", 1}};
    // An empty object turns a modulation on with shift on and one group.
    layer["conv_pre_film"] = json::object();
    // `false` turns it off, and so does an object with `active` false.
    layer["conv_post_film"] = false;
    layer["activation_post_film"] = {{"shift", false}, {"groups", 2}};
    layer["head1x1_post_film"] = {{"active", false}};
    const auto a = read_array(layer);
    EXPECT_EQ(a.bottleneck, 2);
    EXPECT_EQ(a.layer1x1.groups, 2);
    EXPECT_TRUE(a.head1x1.active);
    EXPECT_EQ(a.head1x1.out_channels, 3);
    EXPECT_TRUE(a.conv_pre_film.active);
    EXPECT_TRUE(a.conv_pre_film.shift);
    EXPECT_EQ(a.conv_pre_film.groups, 1);
    EXPECT_FALSE(a.conv_post_film.active);
    EXPECT_TRUE(a.activation_post_film.active);
    EXPECT_FALSE(a.activation_post_film.shift);
    EXPECT_EQ(a.activation_post_film.groups, 2);
    EXPECT_FALSE(a.head1x1_post_film.active);

    // `parse_film_params` takes the key name and reads it from the given object. `true` and null
    // both throw type_error there.
    EXPECT_THROW((void)zef::wavenet::parse_film_params(json{{"conv_pre_film", true}}, "conv_pre_film"),
                 json::type_error);
    EXPECT_THROW((void)zef::wavenet::parse_film_params(json{{"conv_pre_film", nullptr}}, "conv_pre_film"),
                 json::type_error);
    EXPECT_EQ(array_error(
                  [](json& l)
                  {
                      // A modulation after the layer 1x1 needs an active layer 1x1.
                      l["layer1x1"] = {{"active", false}, {"groups", 1}};
                      l["layer1x1_post_film"] = json::object();
                  }),
              "Layer array 0: layer1x1_post_film cannot be active when layer1x1.active is false");
    // Present 1x1 objects need all their keys.
    layer = layer_array();
    // "groups" is missing here, and "out_channels" is missing in the head 1x1 below.
    layer["layer1x1"] = {{"active", true}};
    EXPECT_THROW((void)read_array(layer), json::out_of_range);
    layer = layer_array();
    layer["head1x1"] = {{"active", true}, {"groups", 1}};
    EXPECT_THROW((void)read_array(layer), json::out_of_range);
}

TEST(WaveNetConfig, TopLevelKeysAndPostStackHead)
{
    json config = config_with(layer_array());
    config["in_channels"] = 1;
    // A null head means no post-stack head.
    config["head"] = nullptr;
    EXPECT_FALSE(read_wavenet_config(config, 48000.0).with_head);

    config["head_scale"] = true; // a boolean counts as a number
    EXPECT_FLOAT_EQ(read_wavenet_config(config, 48000.0).head_scale, 1.0f);

    // "in_channels" is left out, so it takes the last array's head size, which is 1.
    config["head"] = {{"channels", 8}, {"out_channels", 2}, {"kernel_sizes", {3, 1}}, {"activation", "ReLU"}};
    auto read = read_wavenet_config(config, 48000.0);
    ASSERT_TRUE(read.with_head);
    ASSERT_TRUE(read.head.has_value());
    EXPECT_EQ(read.head->in_channels, 1);
    EXPECT_EQ(read.head->channels, 8);
    EXPECT_EQ(read.head->out_channels, 2);
    EXPECT_EQ(read.head->kernel_sizes, (std::vector<int>{3, 1}));
    EXPECT_EQ(read.head->activation.type, ActivationType::ReLU);
    config["head"]["in_channels"] = 1;
    EXPECT_NO_THROW((void)read_wavenet_config(config, 48000.0));

    // 4 differs from the last array's head size of 1.
    config["head"]["in_channels"] = 4;
    EXPECT_EQ(message_of([&] { (void)read_wavenet_config(config, 48000.0); }),
              "WaveNet config: head.in_channels (4) must equal last layer's head_size (1)");
    config["head"].erase("in_channels");
    config["head"]["kernel_sizes"] = json::array();
    EXPECT_EQ(message_of([&] { (void)read_wavenet_config(config, 48000.0); }),
              "WaveNet config: head.kernel_sizes must be non-empty");
    config["head"].erase("kernel_sizes");
    // A missing "kernel_sizes" fails in the library, while an empty list gets a message.
    EXPECT_THROW((void)read_wavenet_config(config, 48000.0), json::out_of_range);

    // An empty "layers" list and a missing one get the same message.
    EXPECT_EQ(message_of(
                  [] {
                      (void)read_wavenet_config(json{{"layers", json::array()}, {"head_scale", 1}}, 48000);
                  }),
              "WaveNet config requires at least one layer array");
    EXPECT_EQ(message_of(
                  [] {
                      (void)read_wavenet_config(json{{"head_scale", 1}}, 48000);
                  }),
              "WaveNet config requires at least one layer array");
    // "head_scale" is missing.
    EXPECT_THROW((void)read_wavenet_config(json{{"layers", {layer_array()}}}, 48000), json::out_of_range);
}

TEST(WaveNetConfig, MissingOrMistypedKeysFailWithTheLibrarysErrors)
{
    // A missing required array key throws type_error, unlike the head keys above, which throw
    // out_of_range.
    for (const char* key : {"channels", "input_size", "condition_size", "dilations"})
    {
        json layer = layer_array();
        layer.erase(key);
        EXPECT_THROW((void)read_array(layer), json::type_error) << key;
    }
    json layer = layer_array();
    layer["channels"] = "four";
    EXPECT_THROW((void)read_array(layer), json::type_error);
}

TEST(WaveNetConfig, SizesTooLargeForAnIntAreRefused)
{
    // 5000000000 exceeds the int maximum of 2147483647, and -5000000000 is below the minimum. 1e30
    // is a float beyond both. All are refused, both as the channel count and inside the dilation
    // list.
    for (const json& value : {json(5000000000LL), json(-5000000000LL), json(1e30)})
    {
        json layer = layer_array();
        layer["channels"] = value;
        EXPECT_THROW((void)read_array(layer), std::invalid_argument) << value;
        layer = layer_array();
        layer["dilations"] = {1, value, 4};
        EXPECT_THROW((void)read_array(layer), std::invalid_argument) << value;
    }
}

TEST(WaveNetConfig, LayerArrayParamsChecksItsLists)
{
    using zef::activations::ActivationConfig;
    // Each call changes one argument of an otherwise valid set (head kernel 1, kernels {3, 3}, two
    // activations, two gatings, two secondaries), matching the two dilations {1, 2}. The order of
    // the expectations follows the order of the checks.
    auto make = [](int head_kernel, std::vector<int> kernels, std::size_t activations, std::size_t gatings,
                   std::size_t secondaries)
    {
        return message_of(
            [&]
            {
                zef::wavenet::LayerArrayParams(1, 1, 1, 1, head_kernel, 2, 2, kernels, {1, 2},
                                               std::vector<ActivationConfig>(activations),
                                               std::vector<GatingMode>(gatings), true, 1, 1, {}, {},
                                               std::vector<ActivationConfig>(secondaries));
            });
    };
    EXPECT_EQ(make(0, {3, 3}, 2, 2, 2), "LayerArrayParams: head_kernel_size must be >= 1");
    EXPECT_EQ(make(1, {}, 2, 2, 2), "LayerArrayParams: kernel_sizes must not be empty");
    EXPECT_EQ(make(1, {3}, 2, 2, 2), "LayerArrayParams: dilations size (2) must match kernel_sizes size (1)");
    EXPECT_EQ(make(1, {3, 3}, 3, 2, 2),
              "LayerArrayParams: dilations size (2) must match activation_configs size (3)");
    EXPECT_EQ(make(1, {3, 3}, 2, 1, 2),
              "LayerArrayParams: dilations size (2) must match gating_modes size (1)");
    EXPECT_EQ(make(1, {3, 3}, 2, 2, 0),
              "LayerArrayParams: dilations size (2) must match secondary_activation_configs size (0)");
}

TEST(WaveNetConfig, ConditionModelMustExpectTheSameSampleRate)
{
    // The nested condition document is read through the registered parsers.
    zef::register_builtin_config_parsers();
    wavenet_reference::ModelShape inner;
    inner.arrays.push_back(wavenet_reference::ArrayShape{});
    // The inner model expects 44100 while the outer reads at 48000.
    inner.sample_rate = 44100.0;
    const auto weights = wavenet_reference::generate(inner, 1).weights;

    json config = config_with(layer_array());
    config["condition_dsp"] = wavenet_reference::document_of(inner, weights);
    EXPECT_EQ(
        message_of([&] { (void)read_wavenet_config(config, 48000.0); }),
        "Condition DSP expected sample rate (44100) doesn't match WaveNet expected sample rate (48000!\n");

    config["condition_dsp"]["sample_rate"] = 48000;
    const auto read = read_wavenet_config(config, 48000.0);
    ASSERT_TRUE(read.condition_dsp);
    EXPECT_EQ(read.condition_dsp->expected_sample_rate(), 48000.0);

    // An unknown rate is not a match either.
    config["condition_dsp"].erase("sample_rate");
    EXPECT_EQ(message_of([&] { (void)read_wavenet_config(config, 48000.0); }),
              "Condition DSP expected sample rate (-1) doesn't match WaveNet expected sample rate (48000!\n");
}

TEST(WaveNetConfig, SlimmableDetectionAndDispatch)
{
    using zef::slimmable_wavenet::is_slimmable_config;
    json config = config_with(layer_array());
    EXPECT_FALSE(is_slimmable_config(config));
    // A non-list "layers" value counts as not slimmable and does not throw.
    EXPECT_FALSE(is_slimmable_config(json{{"layers", 3}}));

    config["layers"].push_back(layer_array());
    // An empty method does not make an array slimmable, and a setting that is not an object is
    // skipped. One array with "slice_channels_uniform" is enough.
    config["layers"][0]["slimmable"] = {{"method", ""}};
    config["layers"][1]["slimmable"] = "slice_channels_uniform"; // not an object: skipped
    EXPECT_FALSE(is_slimmable_config(config));
    config["layers"][1]["slimmable"] = {{"method", "slice_channels_uniform"}};
    EXPECT_TRUE(is_slimmable_config(config));
    // An unknown method throws rather than being skipped.
    config["layers"][0]["slimmable"] = {{"method", "prune"}};
    EXPECT_EQ(message_of([&] { (void)is_slimmable_config(config); }),
              "SlimmableWavenet: unsupported slimmable method 'prune'");

    config["layers"][0].erase("slimmable");
    // The second array is still slimmable, so the slimmable configuration is returned.
    EXPECT_NE(dynamic_cast<zef::slimmable_wavenet::SlimmableWavenetConfig*>(
                  zef::wavenet::parse_config(config, 48000.0).get()),
              nullptr);
    config["layers"][1].erase("slimmable");
    // With no slimmable array left, the plain WaveNet configuration is returned.
    const auto parsed = zef::wavenet::parse_config(config, 48000.0);
    EXPECT_NE(dynamic_cast<zef::wavenet::WaveNetConfig*>(parsed.get()), nullptr);
}

// Files of the fixed fast shape take the fast model, not the general one.
TEST(WaveNetConfig, FastShapeFilesTakeTheFastModel)
{
    json layer = {{"input_size", 1},
                  {"condition_size", 1},
                  {"channels", 3},
                  {"bottleneck", 3},
                  {"head", {{"out_channels", 1}, {"kernel_size", 16}, {"bias", true}}},
                  {"layer1x1", {{"active", true}, {"groups", 1}}},
                  {"head1x1", {{"active", false}, {"out_channels", 3}, {"groups", 1}}},
                  {"gating_mode", std::vector<std::string>(23, "none")},
                  {"activation", std::vector<json>(23, {{"type", "LeakyReLU"}, {"negative_slope", 0.01}})}};
    // Blocks 0, 1 and 3 hold seven six-tap layers each, and block 2 holds two 15-tap layers. That
    // makes 23 layers, matching the gating and activation lists.
    std::vector<int> kernels, dilations;
    for (int block = 0; block < 4; ++block)
    {
        const std::vector<int> d =
            block == 2 ? std::vector<int>{1, 13} : std::vector<int>{1, 3, 7, 17, 41, 101, 239};
        for (const int dilation : d)
        {
            kernels.push_back(block == 2 ? 15 : 6);
            dilations.push_back(dilation);
        }
    }
    layer["kernel_sizes"] = kernels;
    layer["dilations"] = dilations;
    const json config = {{"layers", {layer}}, {"head_scale", 1.0}};
    zef::register_builtin_config_parsers();
    const json document = {{"version", "0.7.0"},
                           {"architecture", "WaveNet"},
                           {"config", config},
                           {"weights", std::vector<float>(1871, 0.01f)},
                           {"sample_rate", 48000}};
    const auto model = zef::load_model_json(document);
    EXPECT_EQ(dynamic_cast<zef::wavenet::WaveNet*>(model.get()), nullptr);
    // 6346 is the sum of (kernel - 1) * dilation over the layers, plus the 16-tap head's 15. The
    // six-tap blocks give 3 * 5 * (1+3+7+17+41+101+239) = 6135, block 2 gives 14 * (1+13) = 196,
    // and 6135 + 196 + 15 = 6346.
    EXPECT_EQ(model->prewarm_samples(), 1 + 6346);
}
} // namespace
