// The Linear model against a plain double-precision FIR reference: both forms, the three FFT block
// sizes, block independence, in-place processing, channels, configuration and allocation.
#include "model_core/linear.h"

#include "block_runner.h"
#include "support/alloc_counter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using nlohmann::json;
using zef::Linear;
using zef::LinearImplementation;

// The bias, when present, is appended after the taps, so the expected weight count is the tap
// count plus one. receptive_field is set to the tap count.
json linear_document(const std::vector<float>& taps, std::optional<float> bias,
                     const std::string& implementation, int in_channels = 1, int out_channels = 1)
{
    std::vector<float> weights = taps;
    if (bias)
        weights.push_back(*bias);
    return json{{"version", "0.6.0"},
                {"architecture", "Linear"},
                {"config",
                 {{"receptive_field", taps.size()},
                  {"bias", bias.has_value()},
                  {"in_channels", in_channels},
                  {"out_channels", out_channels},
                  {"implementation", implementation}}},
                {"weights", weights}};
}

// The pointer is released only after the cast has succeeded, so a wrong model type throws while
// the original unique_ptr still owns the object and frees it.
std::unique_ptr<Linear> load_linear(const json& document)
{
    auto model = zef::load_model_json(document);
    auto* linear = dynamic_cast<Linear*>(model.get());
    if (linear == nullptr)
        throw std::logic_error("not a Linear model");
    model.release();
    return std::unique_ptr<Linear>(linear);
}

// A decaying random response, like a cabinet's.
std::vector<float> decaying_response(int taps, unsigned seed)
{
    // A fixed seed makes every run identical. The envelope falls by e^-4, about 0.018, from the
    // first tap to the last.
    std::mt19937 generator(seed);
    std::normal_distribution<float> distribution(0.0f, 1.0f);
    std::vector<float> response(static_cast<std::size_t>(taps));
    for (int d = 0; d < taps; ++d)
        response[static_cast<std::size_t>(d)] =
            distribution(generator) * std::exp(-4.0f * static_cast<float>(d) / static_cast<float>(taps));
    return response;
}

std::vector<float> noise(int frames, unsigned seed)
{
    return zef_test::random_values(static_cast<std::size_t>(frames), seed);
}

struct Reference
{
    std::vector<double> output;
    std::vector<double> scale; // sum of |w| |x| per sample: what rounding errors are relative to
};

// y(t) = sum_d w[d] x(t - d) + bias, with x before the first sample taken as zero.
Reference reference_fir(const std::vector<float>& taps, double bias, const std::vector<float>& input)
{
    // Accumulating in double with zero history before t = 0 gives the reference. scale collects
    // the magnitudes that single-precision rounding errors grow with.
    Reference reference;
    for (std::size_t t = 0; t < input.size(); ++t)
    {
        double sum = bias;
        double scale = std::abs(bias);
        for (std::size_t d = 0; d < taps.size() && d <= t; ++d)
        {
            sum += static_cast<double>(taps[d]) * input[t - d];
            scale += std::abs(static_cast<double>(taps[d]) * input[t - d]);
        }
        reference.output.push_back(sum);
        reference.scale.push_back(scale);
    }
    return reference;
}

// Processes the signal in place, in consecutive blocks of block_size frames.
std::vector<float> run_in_place(zef::DSP& model, const std::vector<float>& input, int block_size)
{
    // The input is copied so the caller's vector stays intact. The last block is shorter when the
    // length is not a multiple: 5 frames in blocks of 2 run as 2, 2 and 1.
    std::vector<float> samples = input;
    for (std::size_t start = 0; start < samples.size(); start += static_cast<std::size_t>(block_size))
    {
        const int frames = static_cast<int>(
            std::min<std::size_t>(static_cast<std::size_t>(block_size), samples.size() - start));
        float* channel[] = {samples.data() + start};
        model.process(channel, channel, frames);
    }
    return samples;
}

// The tolerance grows with the sum of term magnitudes at each frame. The 1e-7 floor keeps frames
// whose terms all round to zero from needing an exact match.
void expect_matches(const std::vector<float>& output, const Reference& reference, const std::string& label)
{
    ASSERT_EQ(output.size(), reference.output.size());
    for (std::size_t t = 0; t < output.size(); ++t)
        ASSERT_NEAR(output[t], reference.output[t], 1e-5 * reference.scale[t] + 1e-7)
            << label << " frame " << t;
}

// Worked through: t = 0 gives 0.5 + 0.1; t = 1 gives 1 + 0.25 + 0.1; t = 2 gives -0.5 + 0.5 +
// 0.125 + 0.1; t = 3 gives 0 - 0.25 + 0.25 + 0.1; t = 4 gives 2 + 0 - 0.125 + 0.1.
TEST(Linear, ThreeTapExampleWithBias)
{
    auto model = load_linear(linear_document({0.5f, 0.25f, 0.125f}, 0.1f, "auto"));
    model->reset(48000.0, 8);
    std::vector<float> samples{1.0f, 2.0f, -1.0f, 0.0f, 4.0f};
    float* channel[] = {samples.data()};
    model->process(channel, channel, 5);
    // y(t) = 0.5 x(t) + 0.25 x(t-1) + 0.125 x(t-2) + 0.1
    const std::vector<float> expected{0.6f, 1.35f, 0.225f, 0.1f, 1.975f};
    for (std::size_t t = 0; t < expected.size(); ++t)
        EXPECT_NEAR(samples[t], expected[t], 1e-6f) << t;
}

// Three taps plus a bias need exactly 4 weights, so 3 and 5 both fail. Without a bias, 3 taps need
// 3 weights, so the added fourth fails too.
TEST(Linear, WeightCountMustMatchExactly)
{
    const std::string message = "Params vector does not match expected size based on architecture parameters";
    for (const std::size_t count : {3u, 5u})
    {
        auto document = linear_document({0.5f, 0.25f, 0.125f}, 0.1f, "auto");
        document["weights"] = std::vector<float>(count, 0.1f);
        try
        {
            (void)zef::load_model_json(document);
            ADD_FAILURE() << count;
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_EQ(error.what(), message) << count;
        }
    }
    auto without_bias = linear_document({0.5f, 0.25f, 0.125f}, std::nullopt, "auto");
    without_bias["weights"].push_back(0.1f);
    EXPECT_THROW((void)zef::load_model_json(without_bias), std::runtime_error);
}

TEST(Linear, ImplementationNames)
{
    const std::pair<std::string, LinearImplementation> cases[] = {
        {"auto", LinearImplementation::automatic},
        {"AUTO", LinearImplementation::automatic},
        {"direct", LinearImplementation::direct},
        {"Legacy", LinearImplementation::direct},
        {"old", LinearImplementation::direct},
        {"FFT", LinearImplementation::partitioned_fft},
        {"Partitioned_FFT", LinearImplementation::partitioned_fft},
        {"partitioned-fft", LinearImplementation::partitioned_fft},
    };
    // Names match regardless of case, and several aliases lead to each form.
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(zef::linear::parse_implementation(name), expected) << name;

    // A space instead of a separator, an unknown word and the empty string all fail. The message
    // repeats the name exactly as it was given.
    for (const std::string bad : {"fast", "FaSt", "partitioned fft", ""})
    {
        try
        {
            (void)zef::load_model_json(linear_document({1.0f}, std::nullopt, bad));
            ADD_FAILURE() << bad;
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_EQ(error.what(), "Unsupported Linear implementation: " + bad);
        }
    }

    auto numeric_bias = linear_document({1.0f}, std::nullopt, "auto");
    numeric_bias["config"]["bias"] = 1;
    // A bias given as a number rather than a boolean is rejected by the json library's type check.
    try
    {
        (void)zef::load_model_json(numeric_bias);
        ADD_FAILURE();
    }
    catch (const json::type_error& error)
    {
        EXPECT_THAT(error.what(), testing::HasSubstr("type must be boolean, but is number"));
    }
}

// In these cases the partition count is the taps beyond the head divided by the block, rounded up.
// 2048 taps: (2048 - 256) / 256 = 7. 2049 taps switch to blocks of 512: ceil(1537 / 512) = 4. 8193
// switch to 1024: ceil(7169 / 1024) = 8. A forced FFT with 100 taps keeps the block at 256 with a
// 100-tap head and no partitions. A direct form has no FFT state at all.
TEST(Linear, FormAndPartitionSizesFollowTheTapCount)
{
    struct Case
    {
        int taps;
        std::string implementation;
        LinearImplementation form;
        int block, head, partitions;
    };
    const Case cases[] = {
        {256, "auto", LinearImplementation::direct, 0, 0, 0},
        {257, "auto", LinearImplementation::partitioned_fft, 256, 256, 1},
        {2048, "auto", LinearImplementation::partitioned_fft, 256, 256, 7},
        {2049, "auto", LinearImplementation::partitioned_fft, 512, 512, 4},
        {8192, "auto", LinearImplementation::partitioned_fft, 512, 512, 15},
        {8193, "auto", LinearImplementation::partitioned_fft, 1024, 1024, 8},
        {100, "fft", LinearImplementation::partitioned_fft, 256, 100, 0},
        {5000, "direct", LinearImplementation::direct, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        auto model = load_linear(linear_document(std::vector<float>(static_cast<std::size_t>(c.taps), 0.01f),
                                                 std::nullopt, c.implementation));
        model->reset(48000.0, 64);
        EXPECT_EQ(model->active_implementation(), c.form) << c.taps;
        const auto* state = model->fft_state();
        if (c.form == LinearImplementation::direct)
        {
            EXPECT_EQ(state, nullptr) << c.taps;
            continue;
        }
        ASSERT_NE(state, nullptr) << c.taps;
        EXPECT_EQ(state->block_size, c.block) << c.taps;
        EXPECT_EQ(state->fft_size, 2 * c.block) << c.taps;
        EXPECT_EQ(state->head_size, c.head) << c.taps;
        EXPECT_EQ(state->num_partitions, c.partitions) << c.taps;
    }
}

// Both forms, every FFT block size, blocks of 1, 7, 37 and the prepared maximum, in place: each run
// must give the reference output from the first sample on.
TEST(Linear, BothFormsMatchTheReferenceForAnyBlockSize)
{
    struct Case
    {
        int taps;
        std::string implementation;
    };
    const Case cases[] = {
        {1, "direct"},  {64, "auto"},     {100, "fft"},   {257, "auto"},  {700, "fft"},
        {2048, "auto"}, {3000, "direct"}, {3000, "auto"}, {8192, "auto"}, {9000, "auto"},
    };
    constexpr int max_block = 512;
    for (const auto& c : cases)
    {
        // Seeding the response by its tap count gives each case its own fixed response. The input
        // runs 5000 frames past the response length, so full-length convolution is checked as well
        // as the start-up.
        const auto taps = decaying_response(c.taps, static_cast<unsigned>(c.taps));
        const float bias = 0.0625f;
        const int frames = c.taps + 5000;
        const auto input = noise(frames, 3);
        const auto reference = reference_fir(taps, bias, input);
        const json document = linear_document(taps, bias, c.implementation);
        for (const int block : {1, 7, 37, max_block})
        {
            // A fresh model per block size, so each run starts from zero history like the
            // reference.
            auto model = load_linear(document);
            model->reset(48000.0, max_block);
            expect_matches(run_in_place(*model, input, block), reference,
                           std::to_string(c.taps) + " taps " + c.implementation + " block " +
                               std::to_string(block));
        }
        // One long block, longer than the model was prepared for: processed in chunks.
        auto model = load_linear(document);
        model->reset(48000.0, max_block);
        // A single block of the whole signal exceeds the prepared 512 frames and so goes through
        // the chunked path.
        expect_matches(run_in_place(*model, input, frames), reference,
                       std::to_string(c.taps) + " taps " + c.implementation + " one long block");
    }
}

TEST(Linear, SeparateInputAndOutputArraysGiveTheSameResult)
{
    const auto taps = decaying_response(3000, 5);
    auto model = load_linear(linear_document(taps, std::nullopt, "fft"));
    model->reset(48000.0, 128);
    const auto input = noise(4000, 8);
    // Filling with 123 shows that every output frame is written. The last call covers the 32
    // frames left after 31 blocks of 128.
    std::vector<float> output(input.size(), 123.0f);
    for (std::size_t start = 0; start < input.size(); start += 128)
    {
        float* in[] = {const_cast<float*>(input.data()) + start};
        float* out[] = {output.data() + start};
        model->process(in, out, 128 > input.size() - start ? static_cast<int>(input.size() - start) : 128);
    }
    expect_matches(output, reference_fir(taps, 0.0, input), "separate arrays");
}

TEST(Linear, OnlySharedChannelsAreFiltered)
{
    const std::vector<float> taps{0.5f, -0.25f};
    const auto first = noise(64, 1);
    const auto second = noise(64, 2);
    const auto reference = reference_fir(taps, 0.0, first);
    // Only channels that input and output share are filtered, in both forms.
    for (const std::string implementation : {"direct", "fft"})
    {
        // Two inputs, one output: channel 0 only.
        auto downmix = load_linear(linear_document(taps, std::nullopt, implementation, 2, 1));
        downmix->reset(48000.0, 64);
        std::vector<float> a = first;
        std::vector<float> b = second;
        float* inputs[] = {a.data(), b.data()};
        std::vector<float> out(64);
        float* outputs[] = {out.data()};
        downmix->process(inputs, outputs, 64);
        expect_matches(out, reference, implementation + " 2 in 1 out");

        // One input, two outputs: the second output is silent.
        auto upmix = load_linear(linear_document(taps, std::nullopt, implementation, 1, 2));
        // The second output is prefilled with 7.0 to show it is overwritten with zeros rather than
        // left alone.
        upmix->reset(48000.0, 64);
        std::vector<float> mono = first;
        std::vector<float> left(64, 7.0f);
        std::vector<float> right(64, 7.0f);
        float* in[] = {mono.data()};
        float* lr[] = {left.data(), right.data()};
        upmix->process(in, lr, 64);
        expect_matches(left, reference, implementation + " 1 in 2 out");
        EXPECT_EQ(right, std::vector<float>(64, 0.0f));
    }
}

// prewarm needs no samples, yet calling prewarm still sets the default size of 4096.
TEST(Linear, NeverPrewarmed)
{
    auto model = load_linear(linear_document({1.0f, 0.5f}, std::nullopt, "auto"));
    EXPECT_EQ(model->prewarm_samples(), 0);
    model->prewarm();
    EXPECT_EQ(model->max_buffer_size(), 4096);
}

TEST(Linear, ProcessAllocatesNothingAfterReset)
{
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocation counting unavailable in this build";
    for (const std::string implementation : {"direct", "fft"})
        for (const int taps : {200, 3000, 9000})
        {
            // The direct form and the FFT form with 200, 3000 and 9000 taps are each checked on
            // two channels in place. The frame list includes the first block after reset, odd
            // sizes, the maximum, and a 2000-frame block split into chunks.
            auto model = load_linear(linear_document(decaying_response(taps, 1), 0.1f, implementation, 2, 2));
            model->reset(48000.0, 512);
            std::vector<float> left = noise(2000, 4);
            std::vector<float> right = noise(2000, 5);
            float* channels[] = {left.data(), right.data()};
            zef_test::AllocationCounter counter;
            // The first block after reset, odd sizes, the maximum, and an oversized block.
            for (const int frames : {512, 1, 37, 300, 512, 2000, 7, 512})
                model->process(channels, channels, frames);
            EXPECT_EQ(counter.count(), 0u) << implementation << " " << taps;
        }
}
} // namespace
