// The LSTM against PyTorch's nn.LSTM (tools/make_torch_fixtures_convnet_lstm.py), across block sizes
// and in place, plus its weight count, the layer-free pass-through, prewarm length, state carry-over
// and allocation rules.
#include "model_core/lstm.h"
#include "model_core/lstm_activations.h"

#include "block_runner.h"
#include "support/alloc_counter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using nlohmann::json;
using zef_test::Signal;

// Only the three shape keys are set; the configuration-error test adds in_channels or out_channels
// itself when it needs them.
json lstm_config(int num_layers, int input_size, int hidden_size)
{
    return json{{"num_layers", num_layers}, {"input_size", input_size}, {"hidden_size", hidden_size}};
}

std::vector<float> small_weights(std::size_t count)
{
    // The weights cycle through nine values. (i % 9) - 4 runs from -4 to 4, so i = 0 gives -0.37,
    // i = 4 gives 0.03, i = 8 gives 0.43, and i = 9 gives -0.37 again. No weight is zero, and none
    // goes past 0.43 in size.
    std::vector<float> weights(count);
    for (std::size_t i = 0; i < count; ++i)
        weights[i] = 0.1f * static_cast<float>(static_cast<int>(i % 9) - 4) + 0.03f;
    return weights;
}

std::unique_ptr<zef::DSP> load(const json& config, const std::vector<float>& weights, double sample_rate = -1)
{
    json document = zef_test::model_document("LSTM", config, weights);
    // The rate is written only when it is positive, so the default of -1 leaves the key out of the
    // document.
    if (sample_rate > 0)
        document["sample_rate"] = sample_rate;
    return zef::load_model_json(document);
}

TEST(LSTMTorchReference, MatchesPyTorchAtEveryBlockSizeInPlace)
{
    const json fixture = zef_test::read_fixture("torch_lstm.json");
    for (const auto& c : fixture.at("cases"))
    {
        const auto name = c.at("name").get<std::string>();
        const Signal input = zef_test::signal_of(c.at("input"));
        const Signal expected = zef_test::signal_of(c.at("output"));
        for (const int block : {1, 7, 37, 64})
        {
            // Each block size gets a freshly loaded model, so the states reached in one run never
            // reach the next.
            auto model = load(c.at("config"), c.at("weights").get<std::vector<float>>());
            // Start from the file's states, as PyTorch does.
            model->set_prewarm_on_reset(false);
            // The maximum block of 64 covers the largest block size tried.
            model->reset(48000.0, 64);
            const Signal output = zef_test::run_in_blocks(*model, input, {block});
            // This is a relative bound over the whole output, so one case that is off in a single
            // sample can still pass if the rest match.
            EXPECT_LT(zef_test::relative_difference(output, expected), 2e-6)
                << name << ", blocks of " << block;
        }
    }
}

TEST(LSTM, ReadsExactlyTheWeightsItsShapeNeeds)
{
    // One layer, one input, two hidden units: 4 x 2 x (1 + 2) + 6 x 2 + 1 x 2 + 1.
    EXPECT_EQ(zef::lstm::parse_config(lstm_config(1, 1, 2), -1)->count_weights(), 39);
    EXPECT_NO_THROW((void)load(lstm_config(1, 1, 2), small_weights(39)));
    EXPECT_NO_THROW((void)load(lstm_config(1, 1, 2), small_weights(45))); // the rest is ignored
    // Thirty-eight is one short of the count above, and the message names the number needed.
    EXPECT_THAT([] { (void)load(lstm_config(1, 1, 2), small_weights(38)); },
                testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr("needs 39")));
}

TEST(LSTM, WithoutLayersTheInputPassesStraightThrough)
{
    // Only the head's weights are read (1 x 3 + 1), and not used.
    auto model = load(lstm_config(0, 1, 3), small_weights(4));
    model->reset(48000.0, 32);
    const Signal input = zef_test::noise_signal(1, 50, 3);
    // The comparison is exact, sample for sample, not within a tolerance.
    EXPECT_EQ(zef_test::run_in_blocks(*model, input, {32}), input);
}

TEST(LSTM, PrewarmsHalfASecondOfTheTrainingRate)
{
    struct Case
    {
        double sample_rate;
        int expected;
    };
    // The prewarm is half the file's rate: 44100 gives 22050 and 48000 gives 24000. An unknown
    // rate (-1) still gives one sample, not zero or a negative count.
    for (const Case c : {Case{44100.0, 22050}, Case{48000.0, 24000}, Case{-1.0, 1}})
        EXPECT_EQ(load(lstm_config(1, 1, 2), small_weights(39), c.sample_rate)->prewarm_samples(), c.expected)
            << c.sample_rate;

    // Files cannot give such rates; built directly, the count still stays a positive int.
    for (const Case c : {Case{1.0, 1}, Case{1e300, INT_MAX}})
    {
        // A rate of 1 Hz halves to 0.5 yet still yields one sample. A rate of 1e300 saturates at
        // INT_MAX instead of overflowing the int.
        const auto config = zef::lstm::parse_config(lstm_config(1, 1, 2), c.sample_rate);
        EXPECT_EQ(config->create(small_weights(39), c.sample_rate)->prewarm_samples(), c.expected)
            << c.sample_rate;
    }
}

TEST(LSTM, ResetKeepsTheStatesItReached)
{
    auto model = load(lstm_config(2, 1, 8), small_weights(2000));
    model->set_prewarm_on_reset(false);
    model->reset(48000.0, 64);
    const Signal input = zef_test::noise_signal(1, 64, 5);
    const Signal first = zef_test::run_in_blocks(*model, input, {64});
    // Prewarm is off, so this reset keeps the states the first run reached, and the same input
    // then gives a different output.
    model->reset(48000.0, 64);
    const Signal second = zef_test::run_in_blocks(*model, input, {64});
    EXPECT_NE(first, second);
}

TEST(LSTM, ConfigurationErrors)
{
    json config = lstm_config(1, 1, 4);
    // A missing required key surfaces as the JSON library's out_of_range, not as the loader's own
    // invalid_argument.
    config.erase("hidden_size");
    EXPECT_THROW((void)load(config, small_weights(200)), json::out_of_range);
    config = lstm_config(1, 1, 4);
    // An in_channels larger than input_size is refused, with the exact message below.
    config["in_channels"] = 2;
    EXPECT_THAT(
        [&] { (void)load(config, small_weights(200)); },
        testing::ThrowsMessage<std::invalid_argument>("LSTM in_channels (2) must not exceed input_size (1)"));
    // A hidden size of zero is refused, unlike zero layers, which loads as a pass-through.
    config = lstm_config(1, 1, 0);
    EXPECT_THROW((void)load(config, small_weights(200)), std::invalid_argument);
    config = lstm_config(1, 1, 4);
    config["out_channels"] = 0;
    EXPECT_THROW((void)load(config, small_weights(200)), std::invalid_argument);
}

// The gate activations against their formulas in double precision, over every 61st float up to 30
// of either sign (past the fitted range too), in units of the reference's last place. They take
// their arguments times input_scale, so the references are taken at the argument each was given.
// The hidden state's gate times tanh is held to the same bound.
TEST(LSTMActivations, TanhAndSigmoidStayWithinAFewUnitsInTheLastPlace)
{
    namespace act = zef::lstm::activations;
    // frexp gives |x| = m * 2^e with m in [0.5, 1). A float keeps 24 significant bits, so its last
    // place is 2^(e - 24), floored at 2^-149, the smallest subnormal. For example, 1.0 is 0.5 *
    // 2^1, so its last place is 2^-23.
    const auto ulp = [](double reference)
    {
        int exponent = 0;
        std::frexp(static_cast<float>(std::fabs(reference)), &exponent);
        return std::ldexp(1.0, std::max(exponent - 24, -149));
    };
    const double scale = act::input_scale;
    std::uint32_t last = 0;
    const float top = 30.0f;
    // Positive floats sort the same way as their bit patterns. Counting bits from 0 up to the
    // pattern of 30.0f therefore visits every positive float up to 30 in order.
    std::memcpy(&last, &top, sizeof last);
    double worst_tanh_ulp = 0.0;
    double worst_sigmoid = 0.0;
    std::array<float, act::packet_size> tanh_in{};
    std::array<float, act::packet_size> sigmoid_in{};
    std::array<float, act::packet_size> tanh_out{};
    std::array<float, act::packet_size> sigmoid_out{};
    std::array<float, act::packet_size> gated_out{};
    const float gate = 0.8125f;
    double worst_gated_ulp = 0.0;
    // Each pass fills one packet with lanes 61 patterns apart, so the next pass starts 61 *
    // packet_size further on.
    for (std::uint32_t bits = 0; bits <= last; bits += 61 * act::packet_size)
    {
        for (int k = 0; k < act::packet_size; ++k)
        {
            // The min keeps the last packet from running past 30. Odd lanes get the sign bit set,
            // so half the samples are negative.
            const std::uint32_t b =
                std::min<std::uint32_t>(bits + 61u * static_cast<std::uint32_t>(k), last) |
                (k % 2 == 0 ? 0u : 0x80000000u);
            float x = 0.0f;
            std::memcpy(&x, &b, sizeof b);
            tanh_in[static_cast<std::size_t>(k)] = x * act::input_scale;
            // The sigmoid input is given half its argument, pre-scaled; the reference below
            // recovers the argument as 2 * s / scale.
            sigmoid_in[static_cast<std::size_t>(k)] = x * (0.5f * act::input_scale);
        }
        const auto in = Eigen::internal::ploadu<act::Packet>(tanh_in.data());
        Eigen::internal::pstoreu(tanh_out.data(), act::scaled_tanh(in));
        Eigen::internal::pstoreu(
            sigmoid_out.data(),
            act::sigmoid_of_scaled_half(Eigen::internal::ploadu<act::Packet>(sigmoid_in.data())));
        Eigen::internal::pstoreu(gated_out.data(),
                                 act::gate_times_tanh(Eigen::internal::pset1<act::Packet>(gate), in));
        for (std::size_t k = 0; k < tanh_in.size(); ++k)
        {
            const double reference = std::tanh(tanh_in[k] / scale);
            worst_tanh_ulp =
                std::max(worst_tanh_ulp, std::fabs(tanh_out[k] / scale - reference) / ulp(reference));
            const double sigmoid = 1.0 / (1.0 + std::exp(-2.0 * sigmoid_in[k] / scale));
            // The sigmoid is held to an absolute error rather than a count of last places, since
            // its results lie between 0 and 1.
            worst_sigmoid = std::max(worst_sigmoid, std::fabs(sigmoid_out[k] - sigmoid));
            const double gated = gate * reference;
            // The gated result is compared unscaled, in last places of gate * tanh.
            worst_gated_ulp = std::max(worst_gated_ulp, std::fabs(gated_out[k] - gated) / ulp(gated));
        }
    }
    EXPECT_LT(worst_tanh_ulp, 5.5);
    EXPECT_LT(worst_sigmoid, 2e-7);
    EXPECT_LT(worst_gated_ulp, 5.5);
}

TEST(LSTM, ProcessAllocatesNothing)
{
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";
    for (const int hidden : {16, 5})
    {
        auto model = load(lstm_config(2, 1, hidden), small_weights(20000));
        model->reset(48000.0, 64);
        std::vector<float> samples(64, 0.25f);
        // The same buffer serves as both input and output, so the in-place path is the one
        // counted.
        float* channels[] = {samples.data()};
        // The counter starts after the load and the reset, so only allocations made by process()
        // count.
        const zef_test::AllocationCounter counter;
        for (int block = 0; block < 20; ++block)
            model->process(channels, channels, 64);
        EXPECT_EQ(counter.count(), 0u) << "hidden " << hidden;
    }
}
} // namespace
