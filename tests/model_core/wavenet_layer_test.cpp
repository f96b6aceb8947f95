// The parts of a WaveNet layer on their own: the two-input nonlinearities and the layer's refusals.
#include "error_messages.h"
#include "model_core/wavenet_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

namespace
{
using zef::activations::ActivationConfig;
using zef::activations::ActivationType;
using zef::wavenet::GatingMode;

using zef_test::message_of;

// Builds an activation from a config that sets only its type, so every other field keeps the
// config's default.
zef::activations::ActivationPtr activation(ActivationType type)
{
    return zef::activations::make_activation(ActivationConfig(type));
}

TEST(WaveNetGating, GatedIsPrimaryOfTopTimesSecondaryOfBottom)
{
    // The final argument is the input channel count, 2 here. The 4-row z splits into 2 top rows
    // for tanh and 2 bottom rows for sigmoid.
    zef::wavenet::GatingActivation gating(activation(ActivationType::Tanh),
                                          activation(ActivationType::Sigmoid), 2);
    zef::Matrix z(4, 3);
    z << 0.5, -1.0, 2.0, //
        -0.3, 0.0, 0.7,  //
        1.0, -2.0, 0.1,  //
        0.2, 3.0, -0.4;
    // A copy is taken first because apply writes its result into z's own top rows, which would
    // overwrite the inputs the expectation needs.
    const zef::Matrix input = z;
    // The output view aliases the top half of the input it reads, and 3 is the frame count.
    gating.apply(z, zef::MatrixRef(z.topRows(2)), 3); // in place, as the layer runs it
    // Row r pairs with row r + 2. For example, (0, 0) expects tanh(0.5) * sigmoid(1.0), with
    // sigmoid written as 1 / (1 + exp(-x)).
    for (int r = 0; r < 2; ++r)
        for (int t = 0; t < 3; ++t)
            EXPECT_NEAR(z(r, t), std::tanh(input(r, t)) / (1.0 + std::exp(-input(r + 2, t))), 1e-6);
}

TEST(WaveNetGating, BlendWeightZeroKeepsTheSignalAndOneGivesItsActivation)
{
    // ReLU as the blend activation: a negative bottom value gives alpha 0; 1 gives alpha 1.
    zef::wavenet::BlendingActivation blending(activation(ActivationType::Tanh),
                                              activation(ActivationType::ReLU), 2);
    // Row 0 (0.5) pairs with bottom value -3.0, which ReLU turns into 0. Row 1 (-0.7) pairs with
    // 1.0, which stays 1.
    zef::Matrix z(4, 1);
    z << 0.5, -0.7, -3.0, 1.0;
    blending.apply(z, zef::MatrixRef(z.topRows(2)), 1);
    EXPECT_FLOAT_EQ(z(0, 0), 0.5f);
    EXPECT_FLOAT_EQ(z(1, 0), std::tanh(-0.7f));

    // A channel count of zero is refused in the constructor, and message_of returns the text of
    // the exception.
    EXPECT_EQ(message_of(
                  []
                  {
                      zef::wavenet::GatingActivation(activation(ActivationType::Tanh),
                                                     activation(ActivationType::Sigmoid), 0);
                  }),
              "GatingActivation: number of input channels must be positive");
}

// Builds one layer array with the given channel and bottleneck counts. layer1x1 and head1x1 switch
// those two 1x1 stages, and every other setting is fixed.
zef::wavenet::LayerArrayParams one_layer(int channels, int bottleneck, bool layer1x1, bool head1x1 = false)
{
    return zef::wavenet::LayerArrayParams(1, 1, 1, 1, 1, channels, bottleneck, {2}, {1}, {ActivationConfig()},
                                          {GatingMode::none}, true, 1, 1, {layer1x1, 1},
                                          {head1x1, channels, 1}, {ActivationConfig()});
}

TEST(WaveNetLayer, RefusesInconsistentOneByOnes)
{
    // Builds layer 0 of the array and returns the message it throws.
    auto build = [](const zef::wavenet::LayerArrayParams& array)
    { return message_of([&] { zef::wavenet::WaveNetLayer layer(zef::wavenet::LayerParams(array, 0)); }); };
    // With layer1x1 off nothing maps the bottleneck back to the channel count, so 8 against 16 is
    // refused.
    EXPECT_EQ(build(one_layer(16, 8, false)),
              "When layer1x1.active is false, bottleneck (8) must equal channels (16)");

    // Equal counts of 4 pass the first check, so only the post-FiLM rule can fail here.
    auto post_film_without_1x1 = one_layer(4, 4, false);
    post_film_without_1x1.layer1x1_post_film = {true, true, 1};
    EXPECT_EQ(build(post_film_without_1x1),
              "layer1x1_post_film cannot be active when layer1x1 is not active");

    // layer1x1 is on so its own rule passes, but the head FiLM is switched on while head1x1 stays
    // off.
    auto head_film_without_head1x1 = one_layer(4, 4, true);
    head_film_without_head1x1.head1x1_post_film = {true, false, 1};
    EXPECT_EQ(build(head_film_without_head1x1), "Do not use post-head 1x1 FiLM if there is no head 1x1");

    // The checks run before anything is built, with the same texts.
    EXPECT_THROW(zef::wavenet::WaveNetLayer::validate(zef::wavenet::LayerParams(one_layer(16, 8, false), 0)),
                 std::invalid_argument);
    EXPECT_THROW(
        zef::wavenet::WaveNetLayer::validate(zef::wavenet::LayerParams(head_film_without_head1x1, 0)),
        std::invalid_argument);
}

TEST(WaveNetLayer, WithoutLayer1x1TheResidualPassesUnchanged)
{
    // Channels and bottleneck are both 3, which the no-layer1x1 rule requires.
    zef::wavenet::WaveNetLayer layer(zef::wavenet::LayerParams(one_layer(3, 3, false), 0));
    // 64 weights is more than this layer takes. The check below shows that set_weights advances
    // the cursor by exactly count_weights.
    std::vector<float> weights(64, 0.3f);
    zef::WeightsIterator cursor = weights.begin();
    layer.set_weights(cursor);
    EXPECT_EQ(cursor - weights.begin(), zef::wavenet::WaveNetLayer::count_weights(
                                            zef::wavenet::LayerParams(one_layer(3, 3, false), 0)));
    // The buffer size is set before process and matches the 8 frames processed.
    layer.set_max_buffer_size(8);
    const zef::Matrix x = zef::Matrix::Random(3, 8);
    const zef::Matrix condition = zef::Matrix::Random(1, 8);
    layer.process(x, condition, 8);
    // Without layer1x1 the residual output is the input itself, bit for bit.
    EXPECT_EQ(layer.get_output(), x);
    // The activation still reaches the head: tanh of conv plus mix-in, all weights 0.3.
    const float first = std::tanh(0.3f * x.col(0).sum() + 0.3f + 0.3f * condition(0, 0));
    // The expected value uses only frame 0's own three samples, a 0.3 bias and the condition
    // sample, so earlier history contributes nothing at frame 0.
    EXPECT_NEAR(layer.get_head_output(8)(0, 0), first, 1e-6);
}
} // namespace
