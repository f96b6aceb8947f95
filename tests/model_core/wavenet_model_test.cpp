// The WaveNet model against a plain double-precision reference written from the formulas, over
// many configuration forms and block sizes, in place; its construction errors; its real-time rules.
#include "model_core/wavenet.h"

#include "error_messages.h"
#include "support/alloc_counter.h"
#include "wavenet_reference.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>

namespace
{
namespace ref = wavenet_reference;
using json = nlohmann::json;

using zef_test::message_of;

// Parsers are registered before every load. The model comes from the same JSON document the
// reference describes.
std::unique_ptr<zef::DSP> load(const ref::ModelShape& shape, const std::vector<float>& weights)
{
    zef::register_builtin_config_parsers();
    return zef::load_model_json(ref::document_of(shape, weights));
}

ref::MatD noise(int channels, int frames, unsigned seed)
{
    // A fixed seed makes the noise repeatable. Filling frame by frame, channel within frame, fixes
    // which random value lands where.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    ref::MatD x(channels, frames);
    for (Eigen::Index t = 0; t < frames; ++t)
        for (Eigen::Index c = 0; c < channels; ++c)
            x(c, t) = static_cast<float>(uniform(random)); // exactly what the model sees
    return x;
}

// Runs the model in place over x in blocks of `block` frames (the last block may be shorter).
ref::MatD run(zef::DSP& model, const ref::MatD& x, int block)
{
    const int frames = static_cast<int>(x.cols());
    // Processing is in place, with the same pointer array used as input and output, so each buffer
    // row must exist for both input and output channels.
    const int channels = std::max(model.num_input_channels(), model.num_output_channels());
    std::vector<std::vector<float>> buffers(static_cast<std::size_t>(channels),
                                            std::vector<float>(frames, 0.0f));
    // Only the input rows are filled. Any extra output rows start at zero.
    for (int c = 0; c < model.num_input_channels(); ++c)
        for (int t = 0; t < frames; ++t)
            buffers[static_cast<std::size_t>(c)][static_cast<std::size_t>(t)] = static_cast<float>(x(c, t));
    std::vector<float*> pointers;
    // Each pass offsets every channel pointer by start. For example, 300 frames in blocks of 64
    // give four full blocks and a final block of 44.
    for (int start = 0; start < frames; start += block)
    {
        pointers.clear();
        for (auto& channel : buffers)
            pointers.push_back(channel.data() + start);
        model.process(pointers.data(), pointers.data(), std::min(block, frames - start));
    }
    // Results are read back from the first rows of the same buffers the input was written into.
    ref::MatD y(model.num_output_channels(), frames);
    for (int c = 0; c < model.num_output_channels(); ++c)
        for (int t = 0; t < frames; ++t)
            y(c, t) = buffers[static_cast<std::size_t>(c)][static_cast<std::size_t>(t)];
    return y;
}

void expect_matches(const ref::MatD& actual, const ref::MatD& expected, const std::string& what)
{
    ASSERT_EQ(actual.rows(), expected.rows()) << what;
    ASSERT_EQ(actual.cols(), expected.cols()) << what;
    // Float rounding against the double reference, relative to the output's peak.
    const double scale = expected.cwiseAbs().maxCoeff();
    // A near-silent output would make the relative bound meaningless, so such a comparison stops
    // here.
    ASSERT_GT(scale, 1e-3) << what << ": the output is too quiet to compare";
    const double error = (actual - expected).cwiseAbs().maxCoeff();
    EXPECT_LT(error, 2e-6 * scale) << what << ": largest difference " << error << " at output scale "
                                   << scale;
}

// Every layer gets kernel size 3, the same activation and gating, and a Sigmoid secondary. The
// bottleneck equals the channels, and the dilation count sets the number of layers.
ref::ArrayShape array_of(int channels, std::vector<int> dilations, const std::string& gating = "none",
                         json activation = "Tanh")
{
    ref::ArrayShape a;
    a.channels = channels;
    a.bottleneck = channels;
    a.dilations = std::move(dilations);
    const std::size_t n = a.dilations.size();
    a.kernel_sizes.assign(n, 3);
    a.activations.assign(n, activation);
    a.gating.assign(n, gating);
    a.secondary.assign(n, "Sigmoid");
    return a;
}

// make builds a fresh shape on each call. name labels failure messages.
struct NamedShape
{
    std::string name;
    std::function<ref::ModelShape()> make;
};

// Other tests pick entries by index (2 to 5 and 7), so the order of this list matters.
std::vector<NamedShape> shapes()
{
    std::vector<NamedShape> list;
    list.push_back({"plain", []
                    {
                        ref::ModelShape s;
                        s.arrays.push_back(array_of(4, {1, 2, 4}));
                        return s;
                    }});
    list.push_back({"gated with head1x1 and a dilated head", []
                    {
                        ref::ModelShape s;
                        auto a = array_of(4, {1, 3}, "gated");
                        a.bottleneck = 3;
                        a.kernel_sizes = {2, 4};
                        a.head1x1 = true;
                        a.head1x1_out = 2;
                        a.head_kernel_size = 3;
                        a.head_dilation = 2;
                        a.head_size = 1;
                        s.arrays.push_back(a);
                        return s;
                    }});
    list.push_back(
        {"blended without layer1x1", []
         {
             ref::ModelShape s;
             // The secondary list gives each of the three layers a different blend activation.
             auto a = array_of(3, {1, 2, 5}, "blended", "Fasttanh");
             a.layer1x1 = false;
             a.secondary = {"Sigmoid", "Hardtanh", json{{"type", "LeakyHardtanh"}, {"min_slope", 0.2}}};
             s.arrays.push_back(a);
             return s;
         }});
    list.push_back({"every modulation, with and without shift, grouped", []
                    {
                        ref::ModelShape s;
                        s.in_channels = 2;
                        auto a = array_of(4, {1, 2}, "gated", "Softsign");
                        a.input_size = 2;
                        a.condition_size = 2;
                        a.head1x1 = true;
                        a.head1x1_out = 2;
                        a.groups_input_mixin = 2;
                        a.head_size = 2;
                        // Every FiLM is switched on, with shift on odd indices and 2 groups where
                        // the index is a multiple of 3. For example, f = 0 gives no shift and 2
                        // groups, f = 1 gives shift and 1 group, and f = 3 gives shift and 2
                        // groups.
                        for (int f = 0; f < ref::film_count; ++f)
                            a.films[static_cast<std::size_t>(f)] = {true, f % 2 == 1, f % 3 == 0 ? 2 : 1};
                        s.arrays.push_back(a);
                        return s;
                    }});
    list.push_back({"two layer arrays, mixed modes and activations", []
                    {
                        ref::ModelShape s;
                        auto first = array_of(4, {1, 2}, "none", "ReLU");
                        // Per-layer lists override array_of's uniform ones, so the two layers
                        // differ in gating and activation.
                        first.gating = {"gated", "none"};
                        first.activations = {"Tanh", json{{"type", "LeakyReLU"}, {"negative_slope", 0.1}}};
                        first.head_size = 3;
                        auto second = array_of(3, {1, 4, 2}, "none", "SiLU");
                        second.input_size = 4;
                        second.head_size = 1;
                        second.legacy_head = true;
                        second.kernel_sizes = {2, 2, 3};
                        s.arrays = {first, second};
                        return s;
                    }});
    list.push_back(
        {"post-stack head and grouped convolutions", []
         {
             ref::ModelShape s;
             auto a = array_of(4, {1, 2, 4}, "none", "Hardswish");
             a.groups_input = 2;
             a.layer1x1_groups = 4;
             a.head_size = 2;
             s.arrays.push_back(a);
             s.head = ref::HeadShape{3, 2, {2, 1, 3}, json{{"type", "LeakyReLU"}, {"negative_slope", 0.2}}};
             return s;
         }});
    list.push_back({"depthwise layers with per-channel PReLU", []
                    {
                        ref::ModelShape s;
                        const json prelu = {{"type", "PReLU"}, {"negative_slopes", {0.1, 0.2, 0.3, 0.4}}};
                        auto a = array_of(4, {1, 2, 3}, "none", prelu);
                        a.groups_input = 4;
                        a.kernel_sizes = {3, 2, 4};
                        s.arrays.push_back(a);
                        return s;
                    }});
    list.push_back({"condition model", []
                    {
                        // The condition model's head_size of 2 feeds condition_size 2 of the main
                        // array. A mismatch there is refused in ConditionModelMustFitTheModel.
                        auto condition = std::make_shared<ref::ModelShape>();
                        auto inner = array_of(2, {1, 2});
                        inner.head_size = 2;
                        condition->arrays.push_back(inner);
                        ref::ModelShape s;
                        s.condition = condition;
                        auto a = array_of(3, {1, 2}, "gated", "Tanh");
                        a.condition_size = 2;
                        a.films[ref::conv_post] = {true, true, 1};
                        a.films[ref::input_mixin_pre] = {true, false, 2};
                        s.arrays.push_back(a);
                        return s;
                    }});
    return list;
}

TEST(WaveNetModel, MatchesTheReferenceForEveryShapeAndBlockSize)
{
    constexpr int frames = 300;
    constexpr int max_block = 64;
    // seed++ gives each shape its own weights. The noise then uses the already incremented seed,
    // so weights and input never share one.
    unsigned seed = 1;
    for (const auto& entry : shapes())
    {
        auto shape = entry.make();
        const auto generated = ref::generate(shape, seed++);
        const ref::MatD x = noise(shape.in_channels, frames, seed);
        // The reference runs once per shape, and each block size is compared against that same
        // output.
        const ref::MatD expected = generated.reference.run(x);
        for (const int block : {1, 7, 37, max_block})
        {
            // Each block size gets a fresh model, so no state carries over between runs. Prewarm
            // is off so the model starts from the same empty state as the reference.
            auto model = load(shape, generated.weights);
            model->set_prewarm_on_reset(false);
            model->reset(48000.0, max_block);
            expect_matches(run(*model, x, block), expected,
                           entry.name + ", blocks of " + std::to_string(block));
        }
        // Prepared for 37 frames, then given a block of 300: it runs in chunks.
        auto model = load(shape, generated.weights);
        model->set_prewarm_on_reset(false);
        // The model is prepared for 37 frames and then given all 300 in one call.
        model->reset(48000.0, 37);
        expect_matches(run(*model, x, frames), expected, entry.name + ", one block longer than prepared");
    }
}

TEST(WaveNetModel, PrewarmSettlesTheStateOfAnInfiniteSilence)
{
    // Index 7 is the "condition model" entry of shapes().
    auto shape = shapes()[7].make(); // with a condition model, whose warm-up counts too
    const auto generated = ref::generate(shape, 77);
    auto model = load(shape, generated.weights);
    // Prewarm is left as loaded here, unlike the other test. The reference is fed prewarm zeros
    // before the noise, and only its last 100 frames are compared.
    const int prewarm = model->prewarm_samples();
    model->reset(48000.0, 32);

    constexpr int frames = 100;
    const ref::MatD x = noise(1, frames, 5);
    ref::MatD padded = ref::MatD::Zero(1, prewarm + frames);
    padded.rightCols(frames) = x;
    const ref::MatD expected = generated.reference.run(padded).rightCols(frames);
    expect_matches(run(*model, x, 32), expected, "after prewarm");
}

TEST(WaveNetModel, LastWeightIsTheHeadScale)
{
    ref::ModelShape shape;
    shape.arrays.push_back(array_of(2, {1}));
    // The config says 0.02, but the last weight is set to 1.0 and head_scale reports 1.0, so the
    // weight wins.
    shape.config_head_scale = 0.02f;
    auto generated = ref::generate(shape, 3);
    generated.weights.back() = 1.0f;
    const auto model = load(shape, generated.weights);
    EXPECT_FLOAT_EQ(dynamic_cast<zef::wavenet::WaveNet&>(*model).head_scale(), 1.0f);
}

TEST(WaveNetModel, WeightCountMustMatchExactly)
{
    auto shape = shapes()[3].make();
    auto generated = ref::generate(shape, 11);
    const std::size_t count = generated.weights.size();
    // The second argument, std::nullopt, leaves out a post-stack head. The count must equal what
    // the generator produced.
    EXPECT_EQ(zef::wavenet::WaveNet::count_weights(
                  zef::wavenet::read_wavenet_config(ref::config_of(shape), 48000).layer_arrays, std::nullopt),
              static_cast<std::int64_t>(count));

    // One weight too many and one too few give different messages. The first names the assigned
    // count, and the second only says more are expected.
    auto extra = generated.weights;
    extra.push_back(0.0f);
    EXPECT_EQ(message_of([&] { (void)load(shape, extra); }),
              "Weight mismatch: assigned " + std::to_string(count) + " weights, but " +
                  std::to_string(count + 1) + " were provided.");
    auto short_list = generated.weights;
    short_list.pop_back();
    EXPECT_EQ(message_of([&] { (void)load(shape, short_list); }),
              "Weight mismatch: provided " + std::to_string(count - 1) +
                  " weights, but the model expects more.");
}

TEST(WaveNetModel, HugeShapeWithFewWeightsFailsBeforeAllocating)
{
    // 4096 channels with 2000-tap convolutions would need hundreds of gigabytes of weights.
    ref::ModelShape shape;
    auto a = array_of(4096, {1, 1, 1});
    a.kernel_sizes = {2000, 2000, 2000};
    shape.arrays.push_back(a);
    // The message is the same one a one-short list gives, so the shortfall is reported without
    // building the huge layers.
    EXPECT_EQ(message_of([&] { (void)load(shape, std::vector<float>(10, 0.1f)); }),
              "Weight mismatch: provided 10 weights, but the model expects more.");
}

TEST(WaveNetModel, PrewarmCountAndOutputChannels)
{
    ref::ModelShape shape;
    shape.arrays.push_back(array_of(2, {1, 2, 4, 8}));
    auto model = load(shape, ref::generate(shape, 1).weights);
    // Kernel 3 over dilations 1, 2, 4 and 8 gives (3 - 1) * 15 = 30 frames of look-back, and the
    // reported count is one more.
    EXPECT_EQ(model->prewarm_samples(), 31);
    EXPECT_EQ(model->num_output_channels(), 1);

    // Head kernel 3 with dilation 2 adds 4, a post-stack head of taps 2 and 3 adds 3.
    shape.arrays[0].head_kernel_size = 3;
    shape.arrays[0].head_dilation = 2;
    shape.head = ref::HeadShape{2, 3, {2, 3}, "Tanh"};
    model = load(shape, ref::generate(shape, 1).weights);
    // 31 + 4 from the dilated head kernel + 3 from the post-stack taps gives 38.
    EXPECT_EQ(model->prewarm_samples(), 38);
    EXPECT_EQ(model->num_output_channels(), 3);
}

TEST(WaveNetModel, ProcessAllocatesNothingAfterReset)
{
    // The counter cannot hook allocations under sanitizers, so the test is skipped there rather
    // than failed.
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocation hooks are not available under sanitizers";
    for (const std::size_t index : {2u, 3u, 4u, 5u, 7u})
    {
        auto shape = shapes()[index].make();
        auto model = load(shape, ref::generate(shape, 4).weights);
        model->reset(48000.0, 64);
        // Four channels of 200 frames, all 0.25, are shared as input and output.
        std::vector<std::vector<float>> buffers(4, std::vector<float>(200, 0.25f));
        std::vector<float*> pointers;
        for (auto& b : buffers)
            pointers.push_back(b.data());
        zef_test::AllocationCounter counter;
        // The block of 200 is longer than the 64 given to reset, so the chunked path must also run
        // without allocating.
        for (const int block : {64, 1, 17, 64, 200})
            model->process(pointers.data(), pointers.data(), block);
        EXPECT_EQ(counter.count(), 0u) << shapes()[index].name;
    }
}

// Like one_layer, but with kernel {3}, head1x1 off and a settable head_size.
zef::wavenet::LayerArrayParams array_params(int channels, int bottleneck, int head_size = 1)
{
    using zef::activations::ActivationConfig;
    return zef::wavenet::LayerArrayParams(1, 1, head_size, 1, 1, channels, bottleneck, {3}, {1},
                                          {ActivationConfig()}, {zef::wavenet::GatingMode::none}, true, 1, 1,
                                          {true, 1}, {false, channels, 1}, {ActivationConfig()});
}

// Builds the WaveNet directly, with an empty weight list, and returns the text of what it throws.
std::string construction_error(std::vector<zef::wavenet::LayerArrayParams> arrays, bool with_head,
                               std::optional<zef::wavenet::HeadParams> head, int in_channels = 1,
                               std::unique_ptr<zef::DSP> condition = nullptr)
{
    return message_of(
        [&]
        {
            zef::wavenet::WaveNet model(in_channels, arrays, 1.0f, with_head, std::move(head), {},
                                        std::move(condition), 48000.0);
        });
}

TEST(WaveNetModel, ConstructionErrors)
{
    using zef::wavenet::HeadParams;
    EXPECT_EQ(construction_error({}, false, std::nullopt), "WaveNet requires at least one layer array");
    EXPECT_EQ(construction_error({array_params(2, 2)}, true, std::nullopt),
              "WaveNet: with_head is true but head configuration is missing");
    EXPECT_EQ(construction_error({array_params(2, 2)}, false, HeadParams{1, 2, 1, {1}, {}}),
              "WaveNet: head configuration provided but with_head is false");
    // The head expects 3 inputs, but the single array's head_size is 1.
    EXPECT_EQ(construction_error({array_params(2, 2)}, true, HeadParams{3, 2, 1, {1}, {}}),
              "WaveNet head in_channels (3) must match last layer array head_size (1)");
    EXPECT_EQ(construction_error({array_params(2, 2)}, true, HeadParams{1, 2, 1, {}, {}}),
              "WaveNet Head: kernel_sizes must be non-empty");
    // A kernel size of 0 is refused even when other entries are valid.
    EXPECT_EQ(construction_error({array_params(2, 2)}, true, HeadParams{1, 2, 1, {2, 0}, {}}),
              "WaveNet Head: kernel_sizes entries must be >= 1");

    auto second = array_params(5, 5);
    second.input_size = 2;
    // The second array has 5 channels, while the first array's head_size is 3.
    EXPECT_EQ(construction_error({array_params(2, 2, 3), second}, false, std::nullopt),
              "channels of layer 1 (5) doesn't match head_size of preceding layer (3!\n");
}

TEST(WaveNetModel, ConditionModelMustFitTheModel)
{
    // Builds a condition model whose input count and output count (its head_size) can be set.
    auto make_condition = [](int in_channels, int head_size)
    {
        ref::ModelShape shape;
        shape.in_channels = in_channels;
        auto a = array_of(2, {1});
        a.input_size = in_channels;
        a.condition_size = in_channels;
        a.head_size = head_size;
        shape.arrays.push_back(a);
        return load(shape, ref::generate(shape, 2).weights);
    };
    // The condition model takes 2 inputs, but the WaveNet has only 1.
    EXPECT_EQ(construction_error({array_params(2, 2)}, false, std::nullopt, 1, make_condition(2, 1)),
              "input channels of WaveNet (1) don't match input channels of condition DSP (2!\n");
    // The condition model gives 3 outputs, but the layer's condition_size is 1.
    EXPECT_EQ(construction_error({array_params(2, 2)}, false, std::nullopt, 1, make_condition(1, 3)),
              "condition_size of layer 0 (1) doesn't match output channels of condition DSP (3!\n");
}

TEST(WaveNetModel, UntrustedSizesAreRefusedBeforeBuilding)
{
    struct Case
    {
        std::string name;
        std::function<void(zef::wavenet::LayerArrayParams&)> change;
    };
    // Each case starts from valid parameters and changes one field. Every case must throw
    // std::invalid_argument.
    const std::vector<Case> cases = {
        {"too many channels", [](auto& a) { a.channels = a.bottleneck = 5000; }},
        {"zero channels", [](auto& a) { a.channels = a.bottleneck = 0; }},
        {"zero input size", [](auto& a) { a.input_size = 0; }},
        {"zero kernel size", [](auto& a) { a.kernel_sizes = {0}; }},
        {"zero dilation", [](auto& a) { a.dilations = {0}; }},
        {"negative dilation", [](auto& a) { a.dilations = {-4}; }},
        {"look-back past 2^20", [](auto& a) { a.dilations = {1 << 20}; }},
        {"zero groups", [](auto& a) { a.groups_input = 0; }},
        {"PReLU slopes not matching the rows",
         [](auto& a)
         {
             a.activation_configs[0].type = zef::activations::ActivationType::PReLU;
             // Three slopes are given for a layer of 2 channels.
             a.activation_configs[0].negative_slopes = std::vector<float>{0.1f, 0.2f, 0.3f};
         }},
    };
    for (const auto& c : cases)
    {
        auto params = array_params(2, 2);
        c.change(params);
        EXPECT_THROW(zef::wavenet::WaveNet(1, {params}, 1.0f, false, std::nullopt,
                                           std::vector<float>(100000, 0.0f), nullptr, 48000.0),
                     std::invalid_argument)
            << c.name;
    }
    // A head_size of 0 fails with the generic channel-count message.
    EXPECT_EQ(construction_error({array_params(2, 2, 0)}, false, std::nullopt),
              "Channel counts must be positive");
    // Groups that do not divide keep the convolutions' own message.
    auto params = array_params(2, 2);
    // 3 groups cannot divide 2 channels, so the convolution's own check reports it.
    params.groups_input = 3;
    EXPECT_EQ(construction_error({params}, false, std::nullopt),
              "in_channels (2) must be divisible by numGroups (3)");
}

TEST(WaveNetModel, DataFlowMismatchesAreRefused)
{
    auto wide_input = array_params(2, 2);
    // The array reads 2 input channels, but the model has 1.
    wide_input.input_size = 2;
    EXPECT_THROW(zef::wavenet::WaveNet(1, {wide_input}, 1.0f, false, std::nullopt, {}, nullptr, 48000.0),
                 std::invalid_argument);
    auto wide_condition = array_params(2, 2);
    // condition_size 2 is set, but the model has one input channel and no condition model.
    wide_condition.condition_size = 2;
    EXPECT_THROW(zef::wavenet::WaveNet(1, {wide_condition}, 1.0f, false, std::nullopt, {}, nullptr, 48000.0),
                 std::invalid_argument);
    auto second = array_params(3, 3);
    // Neither the 2 channels of the first array nor its head_size of 3 equals 5.
    second.input_size = 5; // the first array has 2 channels
    EXPECT_THROW(zef::wavenet::WaveNet(1, {array_params(2, 2, 3), second}, 1.0f, false, std::nullopt, {},
                                       nullptr, 48000.0),
                 std::invalid_argument);
    auto narrow_head = array_params(3, 2); // sums 2 head rows, but the first array gives 3
    narrow_head.input_size = 2;
    EXPECT_THROW(zef::wavenet::WaveNet(1, {array_params(2, 2, 3), narrow_head}, 1.0f, false, std::nullopt, {},
                                       nullptr, 48000.0),
                 std::invalid_argument);
}
} // namespace
