// The ConvNet against PyTorch (tools/make_torch_fixtures_convnet_lstm.py), across block sizes and in
// place, plus its configuration, weight count, batch-norm folding, reach and allocation rules.
#include "model_core/convnet.h"

#include "block_runner.h"
#include "support/alloc_counter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using nlohmann::json;
using zef_test::Signal;

// Two channels, dilations 1 and 2, no groups and no in_channels key. The tests below rely on this
// giving exactly 19 weights without batch norm and 33 with it, and a single input channel.
json small_config(bool batchnorm)
{
    return json{{"channels", 2}, {"dilations", {1, 2}}, {"batchnorm", batchnorm}, {"activation", "Tanh"}};
}

std::vector<float> ramp_weights(std::size_t count)
{
    std::vector<float> weights(count);
    for (std::size_t i = 0; i < count; ++i)
        weights[i] = 0.05f * static_cast<float>(static_cast<int>(i % 7) - 3) + 0.02f; // never zero
    return weights;
}

// Wraps the config and weights in a full model document and loads it through the generic loader,
// so the result is only a DSP; tests cast it when they need ConvNet accessors.
std::unique_ptr<zef::DSP> load(const json& config, const std::vector<float>& weights)
{
    return zef::load_model_json(zef_test::model_document("ConvNet", config, weights));
}

// Each case is run with blocks of 1, a prime, another prime and the prepared maximum, with input
// and output in the same arrays. A relative error below 1e-6 over the whole signal is accepted,
// and a failure reports which case, block size and length broke.
TEST(ConvNetTorchReference, MatchesPyTorchAtEveryBlockSizeInPlace)
{
    const json fixture = zef_test::read_fixture("torch_convnet.json");
    for (const auto& c : fixture.at("cases"))
    {
        const auto name = c.at("name").get<std::string>();
        const Signal input = zef_test::signal_of(c.at("input"));
        const Signal expected = zef_test::signal_of(c.at("output"));
        const int frames = static_cast<int>(input.front().size());
        for (const int block : {1, 7, 37, 64})
        {
            // A fresh model per block size, so state left by the previous run cannot hide or cause
            // a mismatch.
            auto model = load(c.at("config"), c.at("weights").get<std::vector<float>>());
            // Prepared for 64 frames, so no block size tried here forces the oversized-block
            // split.
            model->reset(48000.0, 64);
            const Signal output = zef_test::run_in_blocks(*model, input, {block});
            EXPECT_LT(zef_test::relative_difference(output, expected), 1e-6)
                << name << ", blocks of " << block << ", " << frames << " frames";
        }
    }
}

// With dilations 1, 2, 4 and 8, the expected prewarm of 16 equals the span 1 + 1 + 2 + 4 + 8 over
// which an impulse changes the output in AnImpulseReachesExactlyTheSumOfTheDilations.
TEST(ConvNet, StagesReceptiveFieldAndPrewarmFollowTheDilations)
{
    json config = small_config(false);
    config["dilations"] = {1, 2, 4, 8};
    // Four stages of 1 x 2 x 2 (first) or 2 x 2 x 2 weights plus 2 biases, and a head of 3.
    auto model = load(config, ramp_weights(6 + 3 * 10 + 3));
    // The loader returns a DSP. ASSERT_NE stops the test before the accessors are called if the
    // document built some other model type.
    auto* convnet = dynamic_cast<zef::convnet::ConvNet*>(model.get());
    ASSERT_NE(convnet, nullptr);
    EXPECT_EQ(convnet->num_stages(), 4u);
    EXPECT_EQ(convnet->receptive_field(), 8);
    EXPECT_EQ(convnet->prewarm_samples(), 16);
}

// Too few, too many and no weights at all must all fail with the same message, with and without
// batch norm.
TEST(ConvNet, WeightCountMustMatchExactly)
{
    struct Case
    {
        bool batchnorm;
        std::size_t needed;
    };
    for (const Case c : {Case{false, 19}, Case{true, 33}})
    {
        EXPECT_NO_THROW((void)load(small_config(c.batchnorm), ramp_weights(c.needed))) << c.needed;
        // The smallest count needed is 19, so needed - 1 cannot wrap around below zero.
        for (const std::size_t wrong : {c.needed - 1, c.needed + 1, std::size_t{0}})
            EXPECT_THAT([&] { (void)load(small_config(c.batchnorm), ramp_weights(wrong)); },
                        testing::ThrowsMessage<std::runtime_error>(
                            "Didn't touch all the weights when initializing ConvNet"))
                << wrong << " weights";
    }
}

// Every case restarts from small_config, so only the one changed field is wrong. Each error is
// matched by substring, because some come from the json library's type checks rather than from
// ConvNet. The weight count of 19 is never reached as an error, since configuration is rejected
// first.
TEST(ConvNet, ConfigurationErrors)
{
    const auto fails_with = [](json config, const std::string& message)
    {
        EXPECT_THAT([&] { (void)load(config, ramp_weights(19)); },
                    testing::Throws<std::exception>(
                        testing::Property(&std::exception::what, testing::HasSubstr(message))))
            << config.dump();
    };
    json config = small_config(false);
    config["batchnorm"] = 1;
    fails_with(config, "type must be boolean, but is number");
    config = small_config(false);
    config["dilations"] = 2;
    fails_with(config, "type must be array, but is number");
    config = small_config(false);
    config["dilations"] = json::array();
    fails_with(config, "dilations");
    config = small_config(false);
    config["dilations"] = {1, 0};
    // A zero dilation is rejected on its own, before any look-back limit applies.
    fails_with(config, "dilation must be between 1");
    config = small_config(false);
    config["dilations"] = {1, 1 << 20};
    // A dilation of 1 << 20 after the first stage makes the look-back larger than the loader
    // accepts.
    fails_with(config, "ConvNet look-back");
    config = small_config(false);
    config["channels"] = 0;
    fails_with(config, "channels must be between 1 and 4096");
    config = small_config(false);
    // in_channels is absent, so input is one channel; 1 is not divisible by 2 groups, and the
    // message reports that check.
    config["channels"] = 3;
    config["groups"] = 2;
    fails_with(config, "in_channels (1) must be divisible by numGroups (2)");
    config = small_config(false);
    // With two input channels the input check passes, so the output-channel check is the one that
    // fails.
    config["in_channels"] = 2;
    config["channels"] = 3;
    config["groups"] = 2;
    fails_with(config, "out_channels (3) must be divisible by numGroups (2)");
    config = small_config(false);
    config.erase("activation");
    fails_with(config, "activation");
}

// One channel consumes five values in the order mean, variance, weight, bias, epsilon; the cursor
// must end exactly at the end. Folding gives scale = weight / sqrt(variance + epsilon) = 2 / 1 = 2
// and loc = bias - mean * scale = 1 - 0.5 * 2 = 0.
TEST(ConvNet, BatchNormFoldsIntoScaleAndOffset)
{
    // mean 0.5, variance 1, weight 2, bias 1, epsilon 0: x -> 2 (x - 0.5) / 1 + 1 = 2x.
    const std::vector<float> values{0.5f, 1.0f, 2.0f, 1.0f, 0.0f};
    zef::WeightsIterator cursor = values.begin();
    const zef::convnet::BatchNormLayer layer(1, cursor);
    EXPECT_EQ(cursor, values.end());
    EXPECT_FLOAT_EQ(layer.scale()(0), 2.0f);
    EXPECT_FLOAT_EQ(layer.loc()(0), 0.0f);
}

// The impulse output is compared with a run on silence rather than with zero, because biases make
// the silent output nonzero. Frames 0 to 15 must differ, which is 1 + 1 + 2 + 4 + 8. From frame 16
// on the impulse has left every stage's window and both runs must agree exactly.
TEST(ConvNet, AnImpulseReachesExactlyTheSumOfTheDilations)
{
    json config = small_config(false);
    config["dilations"] = {1, 2, 4, 8};
    const auto weights = ramp_weights(39);
    auto silent_model = load(config, weights);
    auto impulse_model = load(config, weights);
    silent_model->reset(48000.0, 32);
    impulse_model->reset(48000.0, 32);
    Signal impulse(1, std::vector<float>(40, 0.0f));
    impulse[0][0] = 1.0f;
    // 40 frames in blocks of 32 gives one block of 32 and one of 8.
    const Signal silent_out = zef_test::run_in_blocks(*silent_model, Signal(1, std::vector<float>(40)), {32});
    const Signal impulse_out = zef_test::run_in_blocks(*impulse_model, impulse, {32});
    for (int t = 0; t < 40; ++t)
    {
        const bool changed = impulse_out[0][t] != silent_out[0][t];
        EXPECT_EQ(changed, t < 16) << "frame " << t;
    }
}

TEST(ConvNet, OversizedBlocksAndNoAllocationInProcess)
{
    const json fixture = zef_test::read_fixture("torch_convnet.json");
    // Case 1 of the PyTorch fixture is used. The tolerance of 2e-6 is looser than the 1e-6 used
    // when blocks are never split.
    const auto& c = fixture.at("cases").at(1);
    const Signal input = zef_test::signal_of(c.at("input"));
    auto model = load(c.at("config"), c.at("weights").get<std::vector<float>>());
    model->reset(48000.0, 16);
    // Blocks of 40 exceed the prepared 16 and are split into chunks.
    const Signal output = zef_test::run_in_blocks(*model, input, {40});
    EXPECT_LT(zef_test::relative_difference(output, zef_test::signal_of(c.at("output"))), 2e-6);

    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";
    std::vector<float> left(40, 0.25f), right(40, -0.5f);
    float* channels[] = {left.data(), right.data()};
    // Counting starts only after the model and buffers exist. It covers 100 in-place calls
    // alternating between the prepared 16 frames and oversized 40-frame blocks that go through the
    // split path.
    const zef_test::AllocationCounter counter;
    for (int block = 0; block < 100; ++block)
        model->process(channels, channels, block % 2 == 0 ? 16 : 40);
    EXPECT_EQ(counter.count(), 0u);
}
} // namespace
