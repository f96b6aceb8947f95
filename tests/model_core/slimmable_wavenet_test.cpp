// The slimmable WaveNet: a reduced size plays what a reference WaveNet with the leading blocks of
// every weight matrix computes; which channels a size selects; how requests are staged and taken;
// its refusals; and size changes while another thread processes.
#include "model_core/slimmable_wavenet.h"

#include "block_runner.h"
#include "error_messages.h"
#include "support/alloc_counter.h"
#include "wavenet_reference.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace ref = wavenet_reference;
using nlohmann::json;
using zef::slimmable_wavenet::SlimmableWavenet;
using zef_test::Signal;

// Builds one array's "slimmable" setting. An empty list leaves out "kwargs", and the model then
// allows every count from 1 up to the array's channels.
json slimmable(const std::vector<int>& allowed)
{
    json setting = {{"method", "slice_channels_uniform"}};
    if (!allowed.empty())
        setting["kwargs"] = {{"allowed_channels", allowed}};
    return setting;
}

// Fails with logic_error if the document loads as some other model; the owning pointer still frees
// that model on the way out. The pointer is released only after the cast succeeds, so exactly one
// owner deletes the model.
std::unique_ptr<SlimmableWavenet> load(const json& document)
{
    auto model = zef::load_model_json(document);
    auto* slim = dynamic_cast<SlimmableWavenet*>(model.get());
    if (slim == nullptr)
        throw std::logic_error("not a slimmable WaveNet");
    model.release();
    return std::unique_ptr<SlimmableWavenet>(slim);
}

using zef_test::message_of;

// The reduced reference, written from the slicing table on the reference's own matrices: every
// convolution keeps its leading rows and columns (for every tap) and the leading bias entries.
void keep(ref::Conv& conv, int rows, int columns)
{
    // `.eval()` copies the block into a new matrix before it is assigned back, so each tap shrinks
    // to its leading `rows` x `columns` corner.
    for (auto& tap : conv.taps)
        tap = tap.topLeftCorner(rows, columns).eval();
    conv.bias = conv.bias.head(rows).eval();
}

// Takes the reference by value and returns a trimmed copy, so the full reference stays usable.
// `channels` holds one count per array.
ref::ModelRef slice(ref::ModelRef model, const std::vector<int>& channels)
{
    const std::size_t last = model.arrays.size() - 1;
    for (std::size_t a = 0; a < model.arrays.size(); ++a)
    {
        ref::ArrayShape& shape = model.array_shapes[a];
        ref::ArrayRef& array = model.arrays[a];
        const int c = channels[a];
        // With a layer 1x1, the bottleneck shrinks in proportion to the channels, using integer
        // division and a floor of 1. In the gated case, 6 channels with bottleneck 4 cut to 3 give
        // 3*4/6 = 2. Without one, the bottleneck equals the channels.
        const int b = shape.layer1x1 ? std::max(1, c * shape.bottleneck / shape.channels) : c;
        // Each array after the first takes the previous array's reduced count as input. Each head
        // except the last writes the next array's reduced count instead of its own head size.
        const int input = a > 0 ? channels[a - 1] : shape.input_size;
        const int head = a < last ? channels[a + 1] : shape.head_size;
        const int s = shape.condition_size;
        keep(array.rechannel, c, input);
        for (std::size_t k = 0; k < array.layers.size(); ++k)
        {
            ref::LayerRef& layer = array.layers[k];
            // A gated or blended layer's convolution outputs two bottleneck-wide halves. A "none"
            // layer outputs one.
            const int g = shape.gating[k] == "none" ? b : 2 * b;
            keep(layer.conv, g, c);
            keep(layer.mixin, g, s);
            if (layer.layer1x1)
                keep(*layer.layer1x1, c, b);
            if (layer.head1x1)
                keep(*layer.head1x1, shape.head1x1_out, b);
            // One output row count per modulation slot, indexed by `f`.
            const int rows[ref::film_count] = {c, g, s, g, g, b, c, shape.head1x1_out};
            for (int f = 0; f < ref::film_count; ++f)
                if (auto& film = layer.films[static_cast<std::size_t>(f)])
                {
                    film->rows = rows[f];
                    // A shifting modulation produces both a scale and a shift per row, so its
                    // convolution keeps twice the rows.
                    keep(film->conv, film->shift ? 2 * rows[f] : rows[f], s);
                }
            layer.bottleneck = b;
        }
        // The head reads the head 1x1 output when there is one, and otherwise the bottleneck.
        keep(array.head, head, shape.head1x1 ? shape.head1x1_out : b);
        // Writing the reduced sizes back into the shape makes `run` use them.
        shape.channels = c;
        shape.bottleneck = b;
    }
    return model;
}

// Largest difference relative to the expected signal's peak.
double difference_to_peak(const Signal& actual, const ref::MatD& expected)
{
    // `.at` throws if the played signal has fewer channels or samples than the expected one,
    // instead of reading past the end.
    double difference = 0.0;
    for (Eigen::Index r = 0; r < expected.rows(); ++r)
        for (Eigen::Index t = 0; t < expected.cols(); ++t)
            difference = std::max(
                difference, std::abs(actual.at(static_cast<std::size_t>(r)).at(static_cast<std::size_t>(t)) -
                                     expected(r, t)));
    return difference / expected.cwiseAbs().maxCoeff();
}

// `allowed` holds one list per slimmable array. `smallest` is the count each array must play at
// size 0.0, which is the first entry of each list.
struct SlimCase
{
    std::string name;
    ref::ModelShape shape;
    std::vector<std::vector<int>> allowed;
    std::vector<int> smallest;
};

std::vector<SlimCase> slim_cases()
{
    std::vector<SlimCase> cases;
    {
        // Two arrays: the first's head feeds the second, and the second reads the first's output.
        ref::ModelShape shape;
        ref::ArrayShape first;
        first.channels = 4;
        first.bottleneck = 4;
        first.head_size = 4;
        ref::ArrayShape second;
        second.input_size = 4;
        second.channels = 4;
        second.bottleneck = 4;
        second.kernel_sizes = {2};
        second.dilations = {3};
        second.activations = {"Tanh"};
        second.gating = {"none"};
        second.secondary = {"Sigmoid"};
        shape.arrays = {first, second};
        // Size 0.0 picks 2 of {2, 4} for the first array and 1 of {1, 2, 4} for the second.
        cases.push_back({"two arrays", shape, {{2, 4}, {1, 2, 4}}, {2, 1}});
    }
    {
        // Gating, blending, a bottleneck below the channels, a head 1x1 and five modulations.
        ref::ModelShape shape;
        ref::ArrayShape array;
        array.channels = 6;
        array.bottleneck = 4;
        array.gating = {"gated", "blended"};
        array.activations = {"Tanh", "ReLU"};
        array.head1x1 = true;
        array.head1x1_out = 3;
        for (const ref::Film f : {ref::conv_pre, ref::input_mixin_pre, ref::activation_post,
                                  ref::layer1x1_post, ref::head1x1_post})
            array.films[f].active = true;
        // These two modulations scale only, so `slice` keeps `rows` outputs for them, not twice
        // that.
        array.films[ref::input_mixin_pre].shift = false;
        array.films[ref::layer1x1_post].shift = false;
        shape.arrays = {array};
        // Cutting 6 channels to 3 also cuts the bottleneck to 2 if the layer 1x1 is kept.
        cases.push_back({"gated with modulations", shape, {{3, 6}}, {3}});
    }
    return cases;
}

// Adds a setting to the first `c.allowed.size()` arrays only.
json slimmable_document(const SlimCase& c, const std::vector<float>& weights)
{
    json document = ref::document_of(c.shape, weights);
    for (std::size_t a = 0; a < c.allowed.size(); ++a)
        document["config"]["layers"][a]["slimmable"] = slimmable(c.allowed[a]);
    return document;
}

TEST(SlimmableWavenet, ReducedSizePlaysTheLeadingBlocksOfTheFullWeights)
{
    for (auto c : slim_cases())
    {
        const auto generated = ref::generate(c.shape, 17);
        auto model = load(slimmable_document(c, generated.weights));
        // Start from silent histories, as the reference does.
        model->set_prewarm_on_reset(false);
        // The reset comes after disabling prewarm so that the histories it clears stay silent.
        model->reset(48000.0, 64);
        const Signal input = zef_test::noise_signal(1, 300, 8, 0.8f);
        // Copying the float input into a double matrix gives the reference exactly the samples the
        // model plays.
        ref::MatD exact_input(1, 300);
        for (Eigen::Index t = 0; t < 300; ++t)
            exact_input(0, t) = input[0][static_cast<std::size_t>(t)];
        const Signal full = zef_test::run_in_blocks(*model, input, {64});
        EXPECT_LT(difference_to_peak(full, generated.reference.run(exact_input)), 1e-5)
            << c.name << ", full size";

        // The request is staged and taken at the next processed block, so the channel check comes
        // only after the run.
        model->set_slimmable_size(0.0);
        const Signal reduced = zef_test::run_in_blocks(*model, input, {64});
        EXPECT_EQ(model->active_channels(), c.smallest) << c.name;
        const ref::MatD expected = slice(generated.reference, c.smallest).run(exact_input);
        EXPECT_LT(difference_to_peak(reduced, expected), 1e-5) << c.name << ", reduced";
        // Ensures the full and reduced outputs really differ, so the reduced comparison cannot
        // pass merely because both sizes sound the same.
        EXPECT_GT(difference_to_peak(full, expected), 0.05) << c.name << ": the sizes should differ";
    }
}

// A single array with one two-tap layer and no gating. The fixed seed 5 makes every call produce
// the same weights.
json plain_slimmable_document(int channels, const std::vector<int>& allowed)
{
    ref::ModelShape shape;
    ref::ArrayShape array;
    array.channels = channels;
    array.bottleneck = channels;
    array.kernel_sizes = {2};
    array.dilations = {1};
    array.activations = {"Tanh"};
    array.gating = {"none"};
    array.secondary = {"Sigmoid"};
    shape.arrays = {array};
    const auto generated = ref::generate(shape, 5, 0.3);
    json document = ref::document_of(shape, generated.weights);
    document["config"]["layers"][0]["slimmable"] = slimmable(allowed);
    return document;
}

TEST(SlimmableWavenet, SizeSelectsFromTheAllowedChannels)
{
    auto model = load(plain_slimmable_document(16, {4, 8, 16}));
    struct Case
    {
        double size;
        int channels;
    };
    // The three allowed counts split [0, 1] at 1/3 and 2/3. 0.34 lies just above 1/3, so it gets
    // 8. Sizes outside the range clamp: 2.0 gives 16 and -1.0 gives 4.
    for (const Case c :
         {Case{0.0, 4}, Case{0.5, 8}, Case{1.0, 16}, Case{2.0, 16}, Case{-1.0, 4}, Case{0.34, 8}})
        EXPECT_THAT(model->channels_for_size(c.size), testing::ElementsAre(c.channels)) << c.size;
    EXPECT_THAT(model->size_breakpoints(),
                testing::ElementsAre(testing::DoubleEq(1.0 / 3), testing::DoubleEq(2.0 / 3)));

    // Without a list, every count from 1 up to the channels is allowed.
    auto every = load(plain_slimmable_document(3, {}));
    // With 3 channels and no list, the allowed counts are {1, 2, 3}. That gives the same two
    // breakpoints as three listed counts.
    EXPECT_THAT(every->channels_for_size(0.0), testing::ElementsAre(1));
    EXPECT_THAT(every->size_breakpoints(),
                testing::ElementsAre(testing::DoubleEq(1.0 / 3), testing::DoubleEq(2.0 / 3)));
}

TEST(SlimmableWavenet, RequestsAreStagedAndTakenAtTheNextBlock)
{
    auto model = load(plain_slimmable_document(4, {2, 4}));
    model->reset(48000.0, 32);
    // A reset alone stages nothing.
    EXPECT_EQ(model->staged_model(), nullptr);

    model->set_slimmable_size(0.0);
    const zef::DSP* staged = model->staged_model();
    ASSERT_NE(staged, nullptr);
    // The staged model already has the buffer size from the last reset, so taking it needs no
    // setup on the processing side.
    EXPECT_EQ(staged->max_buffer_size(), 32) << "sized before the audio thread sees it";
    model->set_slimmable_size(0.0);
    EXPECT_EQ(model->staged_model(), staged) << "asking again builds nothing new";
    model->set_slimmable_size(1.0);
    // Asking for the playing size only discards the waiting model. The active one is untouched.
    EXPECT_EQ(model->staged_model(), nullptr) << "asking for what plays drops the waiting model";
    EXPECT_THAT(model->active_channels(), testing::ElementsAre(4));

    model->set_slimmable_size(0.0);
    staged = model->staged_model();
    const Signal input = zef_test::noise_signal(1, 32, 2);
    (void)zef_test::run_in_blocks(*model, input, {32});
    EXPECT_EQ(model->staged_model(), nullptr);
    // The very object that was staged becomes the active model.
    EXPECT_EQ(&model->active_model(), staged);
    EXPECT_THAT(model->active_channels(), testing::ElementsAre(2));
    // Back to full size: a new full model waits, and a reset sizes it too.
    model->set_slimmable_size(1.0);
    ASSERT_NE(model->staged_model(), nullptr);
    // A reset resizes both the staged model and the active one.
    model->reset(44100.0, 16);
    EXPECT_EQ(model->staged_model()->max_buffer_size(), 16);
    EXPECT_EQ(model->active_model().max_buffer_size(), 16);
}

TEST(SlimmableWavenet, Refusals)
{
    // Each case returns the loader's exception text.
    const auto fails = [](const json& document)
    { return message_of([&] { (void)zef::load_model_json(document); }); };
    // The list is out of order.
    EXPECT_EQ(fails(plain_slimmable_document(16, {8, 4, 16})),
              "SlimmableWavenet: allowed_channels must be sorted ascending");
    // The list stops below the full 16 channels.
    EXPECT_EQ(
        fails(plain_slimmable_document(16, {4, 8})),
        "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");
    // A zero count is refused. Only the key name is matched.
    EXPECT_THAT(fails(plain_slimmable_document(16, {0, 16})), testing::HasSubstr("allowed_channels"));
    json with_head = plain_slimmable_document(4, {2, 4});
    // A post-stack head is added, with arbitrary weights.
    with_head["config"]["head"] = {
        {"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {1}}, {"activation", "Tanh"}};
    with_head["weights"] = std::vector<float>(200, 0.1f);
    EXPECT_EQ(fails(with_head), "SlimmableWavenet: post-stack head is not supported");

    // Grouped input convolutions load and play at full size; slimming them is refused.
    ref::ModelShape shape;
    ref::ArrayShape array;
    // Only the input grouping changes, so the array keeps the reference's default size. The later
    // check expects 4 channels.
    array.groups_input = 2;
    shape.arrays = {array};
    const auto generated = ref::generate(shape, 9);
    json grouped = ref::document_of(shape, generated.weights);
    grouped["config"]["layers"][0]["slimmable"] = slimmable({2, 4});
    auto model = load(grouped);
    model->reset(48000.0, 16);
    // Loading and full-size play work. The refusal comes only when a reduced model would be built.
    EXPECT_EQ(message_of([&] { model->set_slimmable_size(0.0); }),
              "SlimmableWavenet: groups_input > 1 not supported");
    // A refused request leaves nothing staged and the active model unchanged.
    EXPECT_EQ(model->staged_model(), nullptr);
    EXPECT_THAT(model->active_channels(), testing::ElementsAre(4));
}

TEST(SlimmableWavenet, ProcessAllocatesNothingEvenWhenItTakesANewModel)
{
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";
    auto model = load(plain_slimmable_document(4, {2, 4}));
    model->reset(48000.0, 64);
    std::vector<float> samples(64, 0.25f);
    float* channel[] = {samples.data()};
    // Each step asks for a size that differs from the one playing, so a model is staged every
    // time.
    for (const double size : {0.0, 1.0, 0.0})
    {
        model->set_slimmable_size(size);
        // The counter starts after `set_slimmable_size`, so building the staged model is excluded.
        // Only processing, including taking the new model, is counted.
        const zef_test::AllocationCounter counter;
        for (int block = 0; block < 10; ++block)
            model->process(channel, channel, 64);
        EXPECT_EQ(counter.count(), 0u) << size;
    }
}

// Runs under ThreadSanitizer too (tests/tsan_tests.txt): size changes on one thread while another
// processes share nothing but the hand-over slots.
TEST(SlimmableWavenetConcurrency, SwitchingWhileProcessing)
{
    auto model = load(plain_slimmable_document(4, {1, 2, 4}));
    model->reset(48000.0, 64);
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::atomic<int> bad_blocks{0};
    std::thread audio(
        [&]
        {
            std::vector<float> samples(64);
            float* channel[] = {samples.data()};
            while (!done.load())
            {
                // Processing in place overwrites the buffer, so it is refilled before each block.
                std::fill(samples.begin(), samples.end(), 0.5f);
                model->process(channel, channel, 64);
                if (!std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); }))
                    bad_blocks.fetch_add(1);
                blocks.fetch_add(1);
            }
        });
    // Sends at least 200 requests, and keeps going until the audio thread has run 2000 blocks.
    // `fmod(i * 0.37, 1.0)` wanders over [0, 1): for example, i = 3 gives 0.11. This crosses the
    // breakpoints at 1/3 and 2/3 of {1, 2, 4} often.
    for (int i = 0; i < 200 || blocks.load() < 2000; ++i)
        model->set_slimmable_size(std::fmod(i * 0.37, 1.0));
    // The processing thread is stopped and joined before its counter is read.
    done.store(true);
    audio.join();
    EXPECT_EQ(bad_blocks.load(), 0);
}
} // namespace
