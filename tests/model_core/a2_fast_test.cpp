// The A2 fast path: which files take it, its weight count and errors, and that it computes what the
// general WaveNet computes from the same file, across block sizes, in place, without allocating.
#include "model_core/a2_fast_model.h"
#include "model_core/wavenet.h"

#include "block_runner.h"
#include "support/alloc_counter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using nlohmann::json;
using zef_test::Signal;

// Twenty-three layers, index for index with the dilations below; only layers 14 and 15 use a
// kernel of 15, and every other layer uses 6.
const std::vector<int> a2_kernel_sizes = {6, 6, 6,  6,  6, 6, 6, 6, 6, 6, 6, 6,
                                          6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
// Three runs of 1, 3, 7, 17, 41, 101, 239, with the pair 1, 13 (the two kernel-15 layers) between
// the second and third.
const std::vector<int> a2_dilations = {1,   3,   7, 17, 41, 101, 239, 1,  3,  7,   17, 41,
                                       101, 239, 1, 13, 1,  3,   7,   17, 41, 101, 239};

// One layer array of 23 ungated LeakyReLU layers with slope 0.01 and bottleneck equal to channels,
// a 16-tap head with bias, and head scale 0.75; the shape cases below each change one field of
// this.
json a2_config(int channels)
{
    const json activation = {{"type", "LeakyReLU"}, {"negative_slope", 0.01}};
    const json layer_array = {{"input_size", 1},
                              {"condition_size", 1},
                              {"channels", channels},
                              {"bottleneck", channels},
                              {"kernel_sizes", a2_kernel_sizes},
                              {"dilations", a2_dilations},
                              {"activation", json::array_t(23, activation)},
                              {"gating_mode", json::array_t(23, "none")},
                              {"layer1x1", {{"active", true}, {"groups", 1}}},
                              {"head", {{"out_channels", 1}, {"kernel_size", 16}, {"bias", true}}}};
    return {{"layers", {layer_array}}, {"head_scale", 0.75}};
}

// Weights the config needs: channels + 16 * channels + 2 outside the layers, plus k * c * c + 3c +
// c * c per layer; for 3 channels, 53 + 21 * 72 + 2 * 153 = 1871.
std::size_t a2_weight_count(int channels)
{
    std::size_t count = static_cast<std::size_t>(channels) + 16 * channels + 2;
    for (const int kernel_size : a2_kernel_sizes)
        count +=
            static_cast<std::size_t>(kernel_size * channels * channels + 3 * channels + channels * channels);
    return count;
}

// Small random weights, so the 23 residual layers stay in range; the last one is the head scale.
std::vector<float> a2_weights(int channels, unsigned seed, std::size_t count = 0)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-0.35f, 0.35f);
    // A count of 0 means the exact count for `channels`; tests pass other counts to provoke the
    // size errors or to fit a longer config.
    std::vector<float> weights(count == 0 ? a2_weight_count(channels) : count);
    for (auto& w : weights)
        w = uniform(generator) / std::sqrt(static_cast<float>(channels));
    // Set to 0.75 to match the config's head_scale.
    weights.back() = 0.75f;
    return weights;
}

// Goes through the general model-file loader, which picks the fast path when the config has the A2
// shape.
std::unique_ptr<zef::DSP> load(const json& config, const std::vector<float>& weights)
{
    return zef::load_model_json(zef_test::model_document("WaveNet", config, weights));
}

// Builds the WaveNet straight from its config, bypassing the fast-path choice, so it is the
// reference.
std::unique_ptr<zef::DSP> load_general(const json& config, const std::vector<float>& weights)
{
    auto parsed = zef::wavenet::read_wavenet_config(config, -1.0);
    return parsed.create(weights, -1.0);
}

bool is_general(const zef::DSP& model)
{
    return dynamic_cast<const zef::wavenet::WaveNet*>(&model) != nullptr;
}

TEST(A2Fast, ComputesWhatTheGeneralWaveNetComputesAtEveryBlockSizeInPlace)
{
    for (const int channels : {3, 8})
    {
        const json config = a2_config(channels);
        // The seed differs per channel count, so the two runs use unrelated weights.
        const auto weights = a2_weights(channels, 11u + static_cast<unsigned>(channels));
        auto general = load_general(config, weights);
        general->reset(48000.0, 64);
        const Signal input = zef_test::noise_signal(1, 2000, 4, 0.8f);
        const Signal expected = zef_test::run_in_blocks(*general, input, {64});
        double peak = 0.0;
        for (const float y : expected[0])
            peak = std::max(peak, std::abs(static_cast<double>(y)));
        // Without a clear output, a near-silent result would pass the comparison while checking
        // nothing.
        ASSERT_GT(peak, 0.05) << "the test signal should reach the output";

        // Patterns include single samples, sizes that do not divide 64, and a mixed sequence, to
        // exercise state carried across block edges.
        for (const auto& blocks : std::vector<std::vector<int>>{{1}, {7}, {37}, {64}, {64, 5, 33, 1}})
        {
            // A fresh model per pattern, so each run starts from the same reset state as the
            // reference.
            auto fast = load(config, weights);
            ASSERT_FALSE(is_general(*fast)) << channels << " channels";
            fast->reset(48000.0, 64);
            EXPECT_LT(zef_test::relative_difference(zef_test::run_in_blocks(*fast, input, blocks), expected),
                      2e-6)
                << channels << " channels, first block " << blocks.front();
        }
    }
}

// Where the processor has 512-bit vectors the 8-channel model runs other kernels (the test above
// checks them against the general WaveNet); both kinds must give the same samples bit for bit, so a
// rig sounds the same on every machine. Without them both models run the same kernels.
TEST(A2Fast, WideAndNarrowKernelsGiveTheSameSamples)
{
    const auto weights = a2_weights(8, 23);
    auto wide = load(a2_config(8), weights);
    // The choice is taken when a model loads: `wide` was loaded before this call and `narrow`
    // after it, and re-enabling restores the setting for later tests.
    zef::wavenet::a2_fast::allow_wide_vectors(false);
    auto narrow = load(a2_config(8), weights);
    zef::wavenet::a2_fast::allow_wide_vectors(true);
    wide->reset(48000.0, 64);
    narrow->reset(48000.0, 64);
    const Signal input = zef_test::noise_signal(1, 3000, 9, 0.9f);
    for (const auto& blocks : std::vector<std::vector<int>>{{64}, {64, 5, 33, 1, 17, 48}})
    {
        const Signal from_wide = zef_test::run_in_blocks(*wide, input, blocks);
        const Signal from_narrow = zef_test::run_in_blocks(*narrow, input, blocks);
        ASSERT_EQ(from_wide[0].size(), from_narrow[0].size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < from_wide[0].size(); ++i)
            differing += std::memcmp(&from_wide[0][i], &from_narrow[0][i], sizeof(float)) != 0 ? 1 : 0;
        EXPECT_EQ(differing, 0u) << "first block " << blocks.front()
                                 << (zef::wavenet::a2_fast::wide_vectors_available()
                                         ? ""
                                         : " (no 512-bit vectors here)");
    }
}

TEST(A2Fast, OnlyTheExactShapeTakesTheFastPath)
{
    struct Case
    {
        std::string what;
        std::function<void(json&)> change;
        bool fast;
    };
    // The two slope cases show a tolerance: 0.0100001 still counts as 0.01, while 0.0101 does not.
    const std::vector<Case> cases = {
        {"as built", [](json&) {}, true},
        {"24 dilations", [](json& c) { c["layers"][0]["dilations"].push_back(1); }, false},
        {"slope 0.0100001", [](json& c) { c["layers"][0]["activation"][3]["negative_slope"] = 0.0100001; },
         true},
        {"slope 0.0101", [](json& c) { c["layers"][0]["activation"][3]["negative_slope"] = 0.0101; }, false},
        {"a gated layer", [](json& c) { c["layers"][0]["gating_mode"][5] = "gated"; }, false},
        {"4 channels",
         [](json& c)
         {
             c["layers"][0]["channels"] = 4;
             c["layers"][0]["bottleneck"] = 4;
         },
         false},
        {"bottleneck differs", [](json& c) { c["layers"][0]["bottleneck"] = 4; }, false},
        {"head kernel 8", [](json& c) { c["layers"][0]["head"]["kernel_size"] = 8; }, false},
        {"active modulation",
         [](json& c) {
             c["layers"][0]["conv_pre_film"] = {{"active", true}};
         },
         false},
        {"a post-stack head", [](json& c) { c["head"] = json::object(); }, false},
        {"head scale as text", [](json& c) { c["head_scale"] = "0.75"; }, false},
        {"slimmable",
         [](json& c) {
             c["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};
         },
         false},
    };
    for (const auto& c : cases)
    {
        json config = a2_config(3);
        c.change(config);
        EXPECT_EQ(zef::wavenet::a2_fast::has_a2_shape(config).has_value(), c.fast) << c.what;
    }
    // has_a2_shape returns the channel count when the shape matches and no value otherwise.
    EXPECT_EQ(zef::wavenet::a2_fast::has_a2_shape(a2_config(8)), 8);
    // A file of the A2 shape with 24 dilations loads through the general model.
    json longer = a2_config(3);
    longer["layers"][0]["dilations"].push_back(1);
    longer["layers"][0]["kernel_sizes"].push_back(6);
    longer["layers"][0]["activation"].push_back(longer["layers"][0]["activation"][0]);
    longer["layers"][0]["gating_mode"].push_back("none");
    // One more kernel-6 layer at 3 channels: 6 * 9 + 3 * 3 + 9 = 72 weights, matching the
    // per-layer term of a2_weight_count.
    const std::size_t extra = 6 * 9 + 3 * 3 + 9;
    EXPECT_TRUE(is_general(*load(longer, a2_weights(3, 1, a2_weight_count(3) + extra))));
}

TEST(A2Fast, ModulationObjectsWithoutActiveAreIgnored)
{
    json config = a2_config(3);
    const auto weights = a2_weights(3, 21);
    auto plain = load(config, weights);
    // A conv_pre_film object lacking "active" must keep the fast path and leave the output
    // unchanged.
    config["layers"][0]["conv_pre_film"] = {{"shift", true}};
    auto with_object = load(config, weights);
    ASSERT_FALSE(is_general(*with_object));
    plain->reset(48000.0, 64);
    with_object->reset(48000.0, 64);
    const Signal input = zef_test::noise_signal(1, 256, 9);
    EXPECT_EQ(zef_test::run_in_blocks(*with_object, input, {64}),
              zef_test::run_in_blocks(*plain, input, {64}));
}

TEST(A2Fast, WeightCountAndErrors)
{
    // Worked counts: 53 + 1818 for 3 channels, and 138 + 21 * 472 + 2 * 1048 = 12146 for 8
    // channels.
    EXPECT_EQ(a2_weight_count(3), 1871u);
    EXPECT_EQ(a2_weight_count(8), 12146u);
    EXPECT_NO_THROW((void)load(a2_config(3), a2_weights(3, 1, 1871)));
    EXPECT_NO_THROW((void)load(a2_config(8), a2_weights(8, 1, 12146)));
    // One float too many is reported as 4 trailing bytes, so the weight stream is read in bytes.
    EXPECT_THAT(
        [] { (void)load(a2_config(3), a2_weights(3, 1, 1872)); },
        testing::ThrowsMessage<std::runtime_error>("A2FastModel: weight stream has 4 trailing bytes"));
    // One float too few runs out before the config is filled.
    EXPECT_THAT([] { (void)load(a2_config(3), a2_weights(3, 1, 1870)); },
                testing::ThrowsMessage<std::runtime_error>("A2FastModel: weight stream exhausted"));
    // An empty layers array fails the shape check, and creating the fast config directly throws
    // rather than falling back.
    EXPECT_THAT(
        [] {
            (void)zef::wavenet::a2_fast::create_a2_fast_config(json{{"layers", json::array()}}, -1.0);
        },
        testing::ThrowsMessage<std::runtime_error>("create_a2_fast_config: config does not match A2 shape"));
    auto model = load(a2_config(8), a2_weights(8, 1));
    EXPECT_EQ(model->prewarm_samples(), 6347);
    EXPECT_EQ(model->num_input_channels(), 1);
    EXPECT_EQ(model->num_output_channels(), 1);
}

TEST(A2Fast, OversizedBlocksAndNoAllocationInProcess)
{
    const auto weights = a2_weights(8, 5);
    auto reference = load(a2_config(8), weights);
    auto split = load(a2_config(8), weights);
    reference->reset(48000.0, 128);
    // Prepared for 32 samples but fed 128, so the split model must work through the block in
    // pieces and still match the one prepared for 128.
    split->reset(48000.0, 32);
    const Signal input = zef_test::noise_signal(1, 384, 6);
    // Blocks of 128 exceed the prepared 32 and run in chunks.
    EXPECT_LT(zef_test::relative_difference(zef_test::run_in_blocks(*split, input, {128}),
                                            zef_test::run_in_blocks(*reference, input, {128})),
              1e-6);

    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";
    std::vector<float> samples(128, 0.25f);
    float* channel[] = {samples.data()};
    // Created after the model and buffer exist, so only allocations made inside process are
    // counted.
    const zef_test::AllocationCounter counter;
    for (int block = 0; block < 50; ++block)
        split->process(channel, channel, block % 2 == 0 ? 32 : 128);
    EXPECT_EQ(counter.count(), 0u);
}
} // namespace
