// The model interface and the history-keeping base: construction checks, loudness, reset and
// prewarm, the pass-through process, splitting of oversized blocks and the input history.
#include "model_core/dsp.h"

#include "error_messages.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using zef::Buffer;
using zef::DSP;

// Records how the base drives the virtual operations.
class RecordingModel : public DSP
{
public:
    // Each override records its argument and then calls the base, so the base behaviour runs
    // unchanged while the test sees the order and sizes of calls.
    RecordingModel(int in_channels, int out_channels, int samples_to_prewarm)
        : DSP(in_channels, out_channels, 48000.0)
        , samples_to_prewarm_(samples_to_prewarm)
    {
    }

    int prewarm_samples() override { return samples_to_prewarm_; }
    void set_max_buffer_size(int size) override
    {
        buffer_sizes.push_back(size);
        DSP::set_max_buffer_size(size);
    }
    void process(float** input, float** output, int num_frames) override
    {
        blocks.push_back(num_frames);
        DSP::process(input, output, num_frames);
    }

    std::vector<int> buffer_sizes;
    std::vector<int> blocks;

private:
    int samples_to_prewarm_;
};

// Doubles its input; splits oversized blocks and records the chunk sizes it really processed.
class ChunkedGain : public DSP
{
public:
    // Reserving 64 entries means the four push_backs of the chunk test never grow the vector
    // inside the counted region.
    explicit ChunkedGain(int channels)
        : DSP(channels, channels, 48000.0)
    {
        chunks.reserve(64);
    }

    void process(float** input, float** output, int num_frames) override
    {
        // When the block exceeds the prepared size, the helper has already processed it as chunks
        // through this same method. Each chunk then records its own size below, so the oversized
        // call itself records nothing.
        if (split_oversized_block(input, output, num_frames))
            return;
        chunks.push_back(num_frames);
        // One loop serves both input and output, since the constructor gives the same count to
        // each.
        for (int channel = 0; channel < num_input_channels(); ++channel)
            for (int frame = 0; frame < num_frames; ++frame)
                output[channel][frame] = 2.0f * input[channel][frame];
    }

    std::vector<int> chunks;
};

// Exposes the history for inspection.
class InspectableBuffer : public Buffer
{
public:
    // One output channel; the receptive field sets how many past input samples the history keeps
    // ahead of each block.
    InspectableBuffer(int in_channels, int receptive_field)
        : Buffer(in_channels, 1, receptive_field, 48000.0)
    {
    }

    // These accessors read the base's protected history, write offset and output storage, so tests
    // can check the layout directly.
    [[nodiscard]] const std::vector<float>& history(int channel) const { return input_buffers_[channel]; }
    [[nodiscard]] int offset() const { return input_buffer_offset_; }
    [[nodiscard]] const std::vector<float>& output_buffer() const { return output_buffers_[0]; }
};

using zef_test::expect_runtime_error;

// Zero and negative counts are refused by both DSP and Buffer with one exact message.
TEST(Dsp, RefusesNonPositiveChannelCounts)
{
    const std::string message = "Channel counts must be positive";
    expect_runtime_error([] { DSP(0, 1, 48000.0); }, message);
    expect_runtime_error([] { DSP(1, 0, 48000.0); }, message);
    expect_runtime_error([] { DSP(-3, 1, 48000.0); }, message);
    expect_runtime_error([] { Buffer(0, 1, 8, 48000.0); }, message);
    expect_runtime_error([] { Buffer(1, 0, 8, 48000.0); }, message);
}

TEST(Dsp, LoudnessIsUnknownUntilSet)
{
    // -1.0 is passed as the rate; loudness stays unknown and throws until set_loudness is called.
    DSP model(1, 1, -1.0);
    EXPECT_FALSE(model.has_loudness());
    expect_runtime_error([&] { (void)model.loudness(); },
                         "Asked for loudness of a model that doesn't know how loud it is!");
    model.set_loudness(-12.5);
    EXPECT_TRUE(model.has_loudness());
    EXPECT_DOUBLE_EQ(model.loudness(), -12.5);

    EXPECT_FALSE(model.has_input_level());
    model.set_input_level(4.25);
    model.set_output_level(-3.5);
    EXPECT_TRUE(model.has_input_level());
    EXPECT_TRUE(model.has_output_level());
    EXPECT_FLOAT_EQ(model.input_level(), 4.25f);
    EXPECT_FLOAT_EQ(model.output_level(), -3.5f);
}

// Without a prepared size, prewarm first sets the default 4096. It runs whole blocks of the
// prepared size until the requested samples are covered, rounding up: 5000 needs two blocks of
// 4096 and 100 needs two of 64. 128 is exactly two blocks of 64. When the size was already set,
// prewarm calls set_max_buffer_size no more, so only the test's own call is recorded. A count of 0
// still sets the size but runs nothing.
TEST(Dsp, PrewarmSetsDefaultSizeAndRunsWholeBlocks)
{
    struct Case
    {
        int prewarm_samples;
        int max_buffer_size; // 0 = never set
        std::vector<int> expected_sizes;
        std::vector<int> expected_blocks;
    };
    const Case cases[] = {
        {5000, 0, {4096}, {4096, 4096}}, {0, 0, {4096}, {}},        {5000, 4096, {4096}, {4096, 4096}},
        {100, 64, {64}, {64, 64}},       {128, 64, {64}, {64, 64}},
    };
    for (const auto& c : cases)
    {
        RecordingModel model(1, 1, c.prewarm_samples);
        if (c.max_buffer_size > 0)
            model.set_max_buffer_size(c.max_buffer_size);
        model.prewarm();
        EXPECT_EQ(model.buffer_sizes, c.expected_sizes) << c.prewarm_samples << " " << c.max_buffer_size;
        EXPECT_EQ(model.blocks, c.expected_blocks) << c.prewarm_samples << " " << c.max_buffer_size;
    }
}

// A model may ask for a prewarm count up to the int limit; the last block must not wrap the count.
TEST(Dsp, PrewarmOfTheLargestCountEnds)
{
    // With a 32-bit int, INT_MAX = 2^31 - 1 and blocks of 2^20 need 2048 blocks. Their 2^31 frames
    // exceed INT_MAX, so the counters are 64-bit and the loop must stop instead of letting its
    // remaining count wrap.
    class CountingModel : public DSP
    {
    public:
        CountingModel()
            : DSP(1, 1, 48000.0)
        {
        }
        int prewarm_samples() override { return INT_MAX; }
        void process(float**, float**, int num_frames) override
        {
            ++blocks;
            frames += num_frames;
        }
        std::int64_t blocks = 0;
        std::int64_t frames = 0;
    };
    CountingModel model;
    const int block = 1 << 20;
    model.set_max_buffer_size(block);
    model.prewarm();
    const std::int64_t expected_blocks = (std::int64_t{INT_MAX} + block - 1) / block;
    EXPECT_EQ(model.blocks, expected_blocks);
    EXPECT_EQ(model.frames, expected_blocks * block);
}

// Before reset the external rate reads -1 and prewarm on reset is on by default. reset(48000, 512)
// records the rate, sets the size once and prewarms 1000 samples as two blocks of 512.
TEST(Dsp, ResetRecordsRateSizesAndPrewarms)
{
    RecordingModel model(1, 1, 1000);
    EXPECT_FALSE(model.has_external_sample_rate());
    EXPECT_DOUBLE_EQ(model.external_sample_rate(), -1.0);
    EXPECT_TRUE(model.prewarm_on_reset());
    model.reset(48000.0, 512);
    EXPECT_TRUE(model.has_external_sample_rate());
    EXPECT_DOUBLE_EQ(model.external_sample_rate(), 48000.0);
    EXPECT_EQ(model.max_buffer_size(), 512);
    EXPECT_EQ(model.buffer_sizes, std::vector<int>{512});
    EXPECT_EQ(model.blocks, (std::vector<int>{512, 512}));

    RecordingModel quiet(1, 1, 1000);
    // With prewarm on reset turned off, reset still prepares the size but runs no blocks.
    quiet.set_prewarm_on_reset(false);
    quiet.reset(44100.0, 128);
    EXPECT_EQ(quiet.buffer_sizes, std::vector<int>{128});
    EXPECT_TRUE(quiet.blocks.empty());
}

// The base copies the channels that input and output share and writes zeros to the extra outputs.
// The 9.0 fill shows the second output really is overwritten.
TEST(Dsp, BaseProcessCopiesSharedChannelsAndSilencesTheRest)
{
    DSP model(1, 2, 48000.0);
    std::vector<float> in{1.0f, -2.0f, 3.0f};
    std::vector<float> left(3, 9.0f);
    std::vector<float> right(3, 9.0f);
    float* inputs[] = {in.data()};
    float* outputs[] = {left.data(), right.data()};
    model.process(inputs, outputs, 3);
    EXPECT_EQ(left, in);
    EXPECT_EQ(right, std::vector<float>(3, 0.0f));

    // In place: the same arrays for input and output.
    DSP stereo(2, 2, 48000.0);
    std::vector<float> a{1.0f, 2.0f};
    std::vector<float> b{3.0f, 4.0f};
    float* same[] = {a.data(), b.data()};
    // In place, copying each channel onto itself must leave the samples unchanged.
    stereo.process(same, same, 2);
    EXPECT_EQ(a, (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(b, (std::vector<float>{3.0f, 4.0f}));
}

// 1000 frames against a prepared 256 become 256 + 256 + 256 + 232. The distinct iota ramps in both
// channels show that each chunk is read and written at the right offset.
TEST(Dsp, OversizedBlocksAreSplitIntoPreparedChunksWithoutAllocation)
{
    ChunkedGain model(2);
    model.set_max_buffer_size(256);
    std::vector<float> left(1000);
    std::vector<float> right(1000);
    std::iota(left.begin(), left.end(), 0.0f);
    std::iota(right.begin(), right.end(), 5000.0f);
    float* channels[] = {left.data(), right.data()};

    std::size_t allocations = 0;
    {
        zef_test::AllocationCounter counter;
        model.process(channels, channels, 1000); // in place, as the host calls it
        allocations = counter.count();
    }
    EXPECT_EQ(model.chunks, (std::vector<int>{256, 256, 256, 232}));
    for (int frame = 0; frame < 1000; ++frame)
    {
        ASSERT_EQ(left[frame], 2.0f * static_cast<float>(frame)) << frame;
        ASSERT_EQ(right[frame], 2.0f * static_cast<float>(5000 + frame)) << frame;
    }
    // The chunk sizes and samples are still checked when allocation counting is unavailable; only
    // the allocation assertion is skipped.
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocation counting unavailable in this build";
    EXPECT_EQ(allocations, 0u);
}

// No prepared size means there is nothing to split against, and a block exactly equal to the
// prepared size is not split either.
TEST(Dsp, BlocksWithinThePreparedSizeAreNotSplit)
{
    ChunkedGain model(1);
    std::vector<float> samples(300, 1.0f);
    float* channels[] = {samples.data()};
    model.process(channels, channels, 300); // no size set yet: nothing to split against
    model.set_max_buffer_size(300);
    model.process(channels, channels, 300);
    EXPECT_EQ(model.chunks, (std::vector<int>{300, 300}));
}

// The initial history is 32 × 10 = 320 samples per channel, and writing starts after the 10-sample
// receptive field. A 512-frame block grows each channel to the next power of two at or above 32 ×
// 512 + 10 = 16394, which is 32768. The output buffer is sized and zeroed at the same time.
TEST(Buffer, HistoryStartsAtThirtyTwoReceptiveFieldsAndGrowsToAPowerOfTwo)
{
    InspectableBuffer model(2, 10);
    EXPECT_EQ(model.history(0).size(), 320u);
    EXPECT_EQ(model.offset(), 10);

    std::vector<float> a(512, 1.0f);
    std::vector<float> b(512, 2.0f);
    float* inputs[] = {a.data(), b.data()};
    model.update_buffers(inputs, 512);
    // Smallest power of two >= 32 x 512 + 10 = 16394.
    ASSERT_EQ(model.history(0).size(), 32768u);
    ASSERT_EQ(model.history(1).size(), 32768u);
    EXPECT_EQ(model.output_buffer(), std::vector<float>(512, 0.0f));
    // Grown history is zero apart from the block just written.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(model.history(0)[static_cast<std::size_t>(i)], 0.0f);
    // The block is written starting at the offset, so index 10 holds channel 1's first new sample.
    EXPECT_EQ(model.history(1)[10], 2.0f);
    model.advance_buffers(512);

    // A second block of the same size fits, and the history keeps its grown size.
    model.update_buffers(inputs, 512);
    EXPECT_EQ(model.history(0).size(), 32768u);
}

TEST(Buffer, RewindKeepsTheReceptiveFieldAtTheFront)
{
    // The test writes three blocks of 16 numbered 1 to 48, moving the offset from 4 to 52.
    // Rewinding copies the last four samples, 45 to 48, to the front and resets the offset to the
    // receptive field.
    InspectableBuffer model(1, 4);
    model.set_max_buffer_size(16); // history 32 x 16 + 4 -> 1024
    ASSERT_EQ(model.history(0).size(), 1024u);
    std::vector<float> block(16);
    float* inputs[] = {block.data()};
    float next = 1.0f;
    for (int i = 0; i < 3; ++i)
    {
        for (auto& sample : block)
            sample = next++;
        model.update_buffers(inputs, 16);
        model.advance_buffers(16);
    }
    ASSERT_EQ(model.offset(), 4 + 48);
    model.rewind_buffers();
    EXPECT_EQ(model.offset(), 4);
    const std::vector<float> front(model.history(0).begin(), model.history(0).begin() + 4);
    EXPECT_EQ(front, (std::vector<float>{45.0f, 46.0f, 47.0f, 48.0f}));
}

// The history is prepared for 64-frame blocks. The 37- and 64-frame runs write 14800 and 25600
// samples, more than the history holds, so they pass through rewinds. After every update, the 50
// samples before the block and the block itself must sit in time order around the offset.
TEST(Buffer, HistoryAlwaysHoldsTheLatestSamplesAcrossRewinds)
{
    constexpr int receptive_field = 50;
    for (const int block_size : {1, 7, 37, 64})
    {
        InspectableBuffer model(1, receptive_field);
        model.set_max_buffer_size(64);
        std::vector<float> block(static_cast<std::size_t>(block_size));
        float* inputs[] = {block.data()};
        int written = 0;
        for (int iteration = 0; iteration < 400; ++iteration)
        {
            for (auto& sample : block)
                sample = static_cast<float>(++written);
            model.update_buffers(inputs, block_size);
            const auto& history = model.history(0);
            // The receptive field before the block plus the block itself, in time order.
            for (int k = -receptive_field; k < block_size; ++k)
            {
                // Samples are numbered from 1. With blocks of 7 on the first iteration, written is
                // 7, so k = -50 gives sample -49, which must read as zero, and k = 0 gives sample
                // 1.
                const int sample_number = written - block_size + 1 + k;
                const float expected = sample_number >= 1 ? static_cast<float>(sample_number) : 0.0f;
                ASSERT_EQ(history[static_cast<std::size_t>(model.offset() + k)], expected)
                    << "block " << block_size << " iteration " << iteration << " k " << k;
            }
            model.advance_buffers(block_size);
        }
    }
}

// reset prepares 512 frames. Alternating full blocks with 17-frame blocks then moves the offset by
// uneven steps through rewinds without ever reallocating.
TEST(Buffer, PreparedHistoryDoesNotAllocateInUpdate)
{
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocation counting unavailable in this build";
    InspectableBuffer model(2, 300);
    model.reset(48000.0, 512);
    std::vector<float> a(512, 0.5f);
    std::vector<float> b(512, 0.25f);
    float* inputs[] = {a.data(), b.data()};
    zef_test::AllocationCounter counter;
    for (int i = 0; i < 100; ++i)
    {
        model.update_buffers(inputs, i % 2 == 0 ? 512 : 17);
        model.advance_buffers(i % 2 == 0 ? 512 : 17);
    }
    EXPECT_EQ(counter.count(), 0u);
}

// These bounds throw invalid_argument, not the runtime_error used for channel counts. A receptive
// field of -1 or of 2^20 + 1 is refused. 2^20 is allowed for one channel but refused for 4096
// channels, so the limit also depends on the total history size.
TEST(Buffer, RefusesHistoriesAFileCouldMakeUnbounded)
{
    EXPECT_THROW(Buffer(1, 1, -1, 48000.0), std::invalid_argument);
    EXPECT_THROW(Buffer(1, 1, (1 << 20) + 1, 48000.0), std::invalid_argument);
    EXPECT_THROW(Buffer(4096, 1, 1 << 20, 48000.0), std::invalid_argument);
    EXPECT_NO_THROW(Buffer(1, 1, 1 << 20, 48000.0));
}
} // namespace
