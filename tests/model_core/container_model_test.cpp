// The slimmable container: which sub-model a size selects, its configuration errors, and switching
// sizes while another thread processes.
#include "model_core/container_model.h"

#include "block_runner.h"
#include "error_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using nlohmann::json;
using zef_test::Signal;

// A Linear model whose output is gain times the input (its other taps are zero).
json gain_model(float gain, std::optional<double> sample_rate = 48000.0, int taps = 8)
{
    // One weight per tap, all zero except the first. Because there is no bias, the model's weight
    // count equals taps.
    std::vector<float> weights(static_cast<std::size_t>(taps), 0.0f);
    weights[0] = gain;
    json document = zef_test::model_document("Linear", {{"receptive_field", taps}, {"bias", false}}, weights);
    if (sample_rate)
        document["sample_rate"] = *sample_rate;
    return document;
}

json container_document(const std::vector<std::pair<double, json>>& submodels, double sample_rate = 48000.0)
{
    json list = json::array();
    for (const auto& [max_value, model] : submodels)
        list.push_back({{"max_value", max_value}, {"model", model}});
    json document = zef_test::model_document("SlimmableContainer", {{"submodels", list}}, {});
    document["sample_rate"] = sample_rate;
    return document;
}

// Loads through the generic loader and then downcasts. If the downcast fails, the exception leaves
// the object with its original owner. On success that owner releases it and the new pointer takes
// sole ownership.
std::unique_ptr<zef::container::ContainerModel> load_container(const json& document)
{
    auto model = zef::load_model_json(document);
    auto* container = dynamic_cast<zef::container::ContainerModel*>(model.get());
    if (container == nullptr)
        throw std::logic_error("not a container");
    model.release();
    return std::unique_ptr<zef::container::ContainerModel>(container);
}

using zef_test::message_of;

TEST(ContainerModel, SizeSelectsTheFirstSubmodelAboveIt)
{
    auto container = load_container(container_document({{0.5, gain_model(0.5f)}, {1.0, gain_model(2.0f)}}));
    EXPECT_EQ(container->active_index(), 1u) << "the largest starts active";
    // The breakpoints are every max_value except the last. Two sub-models therefore give only 0.5.
    EXPECT_THAT(container->size_breakpoints(), testing::ElementsAre(0.5));
    struct Case
    {
        double size;
        std::size_t index;
    };
    // A size exactly at a breakpoint goes to the next sub-model (0.5 selects 1). Sizes above the
    // last max_value stay on the last sub-model, and negative sizes select the first.
    for (const Case c :
         {Case{0.0, 0}, Case{0.49, 0}, Case{0.5, 1}, Case{1.0, 1}, Case{2.0, 1}, Case{-3.0, 0}})
    {
        container->set_slimmable_size(c.size);
        EXPECT_EQ(container->active_index(), c.index) << c.size;
    }
    // The slimmable interface is what the host finds on the model.
    const zef::DSP& as_dsp = *container;
    EXPECT_NE(dynamic_cast<const zef::SlimmableModel*>(&as_dsp), nullptr);
}

TEST(ContainerModel, ProcessesWithTheActiveSubmodelAndResetsOnlyWhatItSwitchesTo)
{
    auto container = load_container(container_document({{0.5, gain_model(0.5f)}, {1.0, gain_model(2.0f)}}));
    // Only the active sub-model, index 1, receives the rate and buffer size. The container keeps
    // both for later switches.
    container->reset(44100.0, 32);
    const auto& submodels = container->submodels();
    EXPECT_TRUE(submodels[1].model->has_external_sample_rate());
    EXPECT_FALSE(submodels[0].model->has_external_sample_rate()) << "inactive sub-models wait for a switch";

    const Signal input = zef_test::noise_signal(1, 32, 3);
    EXPECT_FLOAT_EQ(zef_test::run_in_blocks(*container, input, {32})[0][5], 2.0f * input[0][5]);

    container->set_slimmable_size(1.0); // already active: nothing is reset
    EXPECT_FALSE(submodels[0].model->has_external_sample_rate());
    container->set_slimmable_size(0.0);
    EXPECT_EQ(submodels[0].model->external_sample_rate(), 44100.0);
    EXPECT_EQ(submodels[0].model->max_buffer_size(), 32);
    EXPECT_FLOAT_EQ(zef_test::run_in_blocks(*container, input, {32})[0][5], 0.5f * input[0][5]);
}

// The host hands the container one channel each way, so a wider sub-model would read and write
// past its arrays.
TEST(ContainerModel, OneChannelInAndOutAndRefusesWiderSubmodels)
{
    auto container = load_container(container_document({{0.5, gain_model(0.5f)}, {1.0, gain_model(2.0f)}}));
    EXPECT_EQ(container->num_input_channels(), 1);
    EXPECT_EQ(container->num_output_channels(), 1);

    struct Case
    {
        int in_channels;
        int out_channels;
    };
    // Each case widens only sub-model 1, so the message names index 1 together with both channel
    // counts.
    for (const Case c : {Case{2, 1}, Case{1, 2}, Case{2, 2}})
    {
        json wide = gain_model(1.0f);
        wide["config"]["in_channels"] = c.in_channels;
        wide["config"]["out_channels"] = c.out_channels;
        const json document = container_document({{0.5, gain_model(1.0f)}, {1.0, wide}});
        EXPECT_THROW((void)zef::load_model_json(document), std::invalid_argument);
        EXPECT_EQ(message_of([&] { (void)zef::load_model_json(document); }),
                  "ContainerModel: submodel 1 must have one input and one output channel (got " +
                      std::to_string(c.in_channels) + " in, " + std::to_string(c.out_channels) + " out)");
    }
}

TEST(ContainerModel, ConfigurationErrors)
{
    const auto fails = [](const json& document)
    { return message_of([&] { (void)zef::load_model_json(document); }); };
    // Equal max_values are refused, so the values must rise strictly.
    EXPECT_EQ(fails(container_document({{0.5, gain_model(1.0f)}, {0.5, gain_model(1.0f)}})),
              "ContainerModel: submodels must be sorted by ascending max_value");
    EXPECT_EQ(fails(container_document({{0.3, gain_model(1.0f)}, {0.8, gain_model(1.0f)}})),
              "ContainerModel: last submodel max_value must be >= 1.0");
    EXPECT_EQ(fails(container_document({{1.0, gain_model(1.0f, 44100.0)}})),
              "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)");
    EXPECT_NO_THROW((void)zef::load_model_json(container_document({{1.0, gain_model(1.0f, std::nullopt)}})));

    const std::string non_empty = "SlimmableContainer: 'submodels' must be a non-empty array";
    // A missing key, an empty array and a non-array all produce the same message.
    for (const json& config : {json::object(), json{{"submodels", json::array()}}, json{{"submodels", 3}}})
        EXPECT_EQ(fails(zef_test::model_document("SlimmableContainer", config, {})), non_empty)
            << config.dump();
    // An entry that is a number, not an object, fails inside the json library, so only its wording
    // is matched.
    EXPECT_THAT(fails(zef_test::model_document("SlimmableContainer", {{"submodels", {3}}}, {})),
                testing::HasSubstr("cannot use at() with number"));
    EXPECT_THAT(fails(zef_test::model_document("SlimmableContainer",
                                               {{"submodels", {{{"model", gain_model(1.0f)}}}}}, {})),
                testing::HasSubstr("key 'max_value' not found"));
    // A sub-model's own failure passes through.
    json broken = gain_model(1.0f);
    // The sub-model's own version error comes through with the container adding no prefix.
    broken["version"] = "0.4.0";
    EXPECT_EQ(fails(container_document({{1.0, broken}})), "Model config is an unsupported version 0.4.0.");
}

// Runs under ThreadSanitizer too (tests/tsan_tests.txt): switching sizes back and forth while
// another thread processes never resets a sub-model in use.
TEST(ContainerModelConcurrency, SwitchingWhileProcessing)
{
    auto container = load_container(
        container_document({{0.3, gain_model(0.5f)}, {0.7, gain_model(1.0f)}, {1.0, gain_model(2.0f)}}));
    container->reset(48000.0, 64);
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::atomic<int> wrong_blocks{0};
    std::thread audio(
        [&]
        {
            std::vector<float> samples(64);
            float* channel[] = {samples.data()};
            while (!done.load())
            {
                // The buffer is refilled with 1.0 before each block, so a block run by one
                // sub-model holds its gain in every sample. Any other value, or a mix of values,
                // counts as a wrong block.
                std::fill(samples.begin(), samples.end(), 1.0f);
                container->process(channel, channel, 64);
                // Each sub-model passes a constant signal at its own gain, whole blocks at a time.
                const float gain = samples[0];
                const bool known = gain == 0.5f || gain == 1.0f || gain == 2.0f;
                if (!known ||
                    std::any_of(samples.begin(), samples.end(), [gain](float s) { return s != gain; }))
                    wrong_blocks.fetch_add(1);
                blocks.fetch_add(1);
            }
        });
    // Makes at least 600 switches and keeps going until the audio thread has finished 3000 blocks.
    // The sizes cycle through all three ranges: i = 1, 2 and 3 give 0.37, 0.74 and 0.11, which
    // select sub-models 1, 2 and 0.
    for (int i = 0; i < 600 || blocks.load() < 3000; ++i)
        container->set_slimmable_size(std::fmod(i * 0.37, 1.0));
    done.store(true);
    // Joining before the read guarantees that every increment from the audio thread is counted.
    audio.join();
    EXPECT_EQ(wrong_blocks.load(), 0);
}
} // namespace
