// Gain sweeps: which captures play at a position and how they are weighted, the level across the
// cross-fade, the alignment of captures that are offset in time, the builders' sources, and the two
// capture pedal slots of the pedal chain.

#include "engine/audio_engine.h"
#include "engine/dyn_gain_set.h"
#include "engine/sweep_analysis.h"
#include "engine/zef_model_processor.h"
#include "engine_test_models.h"
#include "hosting_test_models.h"
#include "library/content_fetch.h"
#include "library/library_folders.h"
#include "library/library_index.h"
#include "processor/factory_content.h"
#include "processor/plugin_processor.h"
#include "processor/sweep_builders.h"
#include "support/alloc_counter.h"
#include "support/scoped_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double fs = 48000.0;
// Every helper below uses 256-sample blocks unless a test sets its own size.
constexpr int blockSize = 256;

using DynGainSet = AudioEngine::DynGainSet;

// A Linear capture y(t) = sum of gain x x(t - delay) over the taps, at 48 kHz.
juce::File writeFirModel(const juce::String& name, const std::vector<std::pair<int, float>>& taps)
{
    // The receptive field is the longest delay plus one, so the last tap fits. Delays that are not
    // listed stay zero, and repeated delays add up: taps (2, 0.5) and (2, 0.3) give a weight of
    // 0.8 at index 2. Delays must not be negative.
    int longest = 0;
    for (const auto& tap : taps)
        longest = std::max(longest, tap.first);
    hosting_test::ModelShape description;
    description.config = {{"receptive_field", longest + 1}, {"bias", false}};
    description.weights.assign(static_cast<size_t>(longest) + 1, 0.0f);
    for (const auto& [delay, gain] : taps)
        description.weights[static_cast<size_t>(delay)] += gain;
    description.sampleRate = fs;
    return hosting_test::writeModel(name, description);
}

// The fixed seed gives the same noise on every run, so two players can be fed identical input.
std::vector<float> whiteNoise(int length, unsigned seed, float amplitude = 0.1f)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> x(static_cast<size_t>(length));
    for (auto& sample : x)
        sample = uniform(generator);
    return x;
}

// Root mean square over the samples from start up to, but not including, end, summed in double.
// end must be greater than start.
double rms(const std::vector<float>& x, int start, int end)
{
    double sum = 0.0;
    for (int i = start; i < end; ++i)
        sum += static_cast<double>(x[static_cast<size_t>(i)]) * x[static_cast<size_t>(i)];
    return std::sqrt(sum / (end - start));
}

// A sweep of stand-in captures y = gain x x; the fakes stay owned by the sweep.
std::unique_ptr<DynGainSet> fakeSweep(const std::vector<float>& modelGains,
                                      const std::vector<float>& positions, std::vector<FakeGainModel*>& fakes)
{
    // positions must hold at least as many entries as modelGains. fakes receives each model's raw
    // pointer in order, so tests can read process counts while the sweep owns the models.
    auto sweep = std::make_unique<DynGainSet>();
    for (size_t i = 0; i < modelGains.size(); ++i)
    {
        auto model = std::make_unique<FakeGainModel>(modelGains[i]);
        fakes.push_back(model.get());
        sweep->models.push_back(std::move(model));
        sweep->gains.push_back(positions[i]);
    }
    return sweep;
}

// Plays a sweep directly through the engine's sweep player, block by block, with the position
// given per block.
class SweepPlayer
{
public:
    // The engine and the playback state share one rate and block size. The state's position ramp
    // starts at startPosition, so playing at that position involves no ramp.
    explicit SweepPlayer(float startPosition, int block = blockSize, double rate = fs)
        : blockLength(block)
    {
        engine.prepare(rate, block, 1);
        state.prepare(rate, block, startPosition);
    }

    // Processes the signal in place, in blocks of blockLength with a possibly shorter last block.
    // positionAt gets each block's first sample index and returns the target position, which the
    // state's ramp moves toward.
    std::vector<float> play(DynGainSet& sweep, std::vector<float> signal,
                            const std::function<float(int)>& positionAt)
    {
        const int length = static_cast<int>(signal.size());
        for (int start = 0; start < length; start += blockLength)
        {
            const int n = std::min(blockLength, length - start);
            float* channels[] = {signal.data() + start};
            juce::AudioBuffer<float> block(channels, 1, n);
            // The scratch buffer wraps the state's own memory, so no block allocates.
            auto scratch = juce::AudioBuffer<float>(state.scratch.getArrayOfWritePointers(), 1, n);
            engine.processDynGainSet(sweep, positionAt(start), state.positionRamp, state.lowPassA,
                                     state.lowPassB, scratch, block, n);
        }
        return signal;
    }

    std::vector<float> playAt(DynGainSet& sweep, std::vector<float> signal, float position)
    {
        return play(sweep, std::move(signal), [position](int) { return position; });
    }

    AudioEngine engine;
    SweepPlaybackState state;
    // Public, so a test can change the block size after construction.
    int blockLength;
};

using zef_test::ScopedEnvironment;

// ---------------------------------------------------------------- position, pair and weight

struct PairCase
{
    float position;
    float expectedGain; // u x gain(lower) + w x gain(upper), the plain linear fade
    // The fakes expected to process exactly once in the single block; every other fake must not
    // run at all.
    std::vector<int> modelsThatRun;

    friend void PrintTo(const PairCase& c, std::ostream* os) { *os << "position " << c.position; }
};

class SweepPairChoice : public ::testing::TestWithParam<PairCase>
{
};

TEST_P(SweepPairChoice, PositionPicksThePairAndTheWeight)
{
    const auto& c = GetParam();
    // Captures at 0, 30, 60 and 100 with gains 1, 2, 4 and 8; no analysis, so the fade is linear.
    std::vector<FakeGainModel*> fakes;
    // Captures at 0, 0.3, 0.6 and 1 with gains 1, 2, 4 and 8.
    auto sweep = fakeSweep({1.0f, 2.0f, 4.0f, 8.0f}, {0.0f, 0.3f, 0.6f, 1.0f}, fakes);
    SweepPlayer player(c.position);

    // A single block of ones, so each output sample is the mixed gain itself.
    const auto out = player.playAt(*sweep, std::vector<float>(blockSize, 1.0f), c.position);
    for (int i = 0; i < blockSize; ++i)
        ASSERT_NEAR(out[static_cast<size_t>(i)], c.expectedGain, 1e-5f) << "sample " << i;

    for (int m = 0; m < 4; ++m)
    {
        const bool expectedToRun =
            std::find(c.modelsThatRun.begin(), c.modelsThatRun.end(), m) != c.modelsThatRun.end();
        EXPECT_EQ(fakes[static_cast<size_t>(m)]->processCount, expectedToRun ? 1 : 0) << "model " << m;
    }
}

// For 0.62, the segment from 0.6 to 1 gives w = (0.62 - 0.6) / 0.4 = 0.05, so the output is 0.95 x
// 4 + 0.05 x 8 = 4.2. For 0.3002, f = 0.0002 / 0.3 is about 0.00067, under 0.001, so only capture
// 1 runs.
INSTANTIATE_TEST_SUITE_P(
    Sweeps, SweepPairChoice,
    ::testing::Values(PairCase{0.15f, 1.5f, {0, 1}},  // halfway between the first two
                      PairCase{0.45f, 3.0f, {1, 2}},  // halfway between the middle two
                      PairCase{0.62f, 4.2f, {2, 3}},  // just past 60: w = 0.05 towards 100
                      PairCase{0.0f, 1.0f, {0}},      // at rest on the first capture
                      PairCase{0.3f, 2.0f, {1}},      // at rest exactly on a capture's gain
                      PairCase{0.6f, 4.0f, {2}},      // the same one segment further
                      PairCase{1.0f, 8.0f, {3}},      // at rest on the last capture
                      PairCase{0.3002f, 2.0f, {1}})); // f below 0.001 still counts as at rest

// Captures at 0, 0.5 and 1. Position 0.25 lies halfway along the first segment, so the third
// capture is never run.
TEST(Sweeps, ThreeCapturesAtAQuarterMixTheFirstTwoEqually)
{
    std::vector<FakeGainModel*> fakes;
    auto sweep = fakeSweep({1.0f, 3.0f, 9.0f}, {0.0f, 0.5f, 1.0f}, fakes);
    SweepPlayer player(0.25f);
    const auto out = player.playAt(*sweep, std::vector<float>(blockSize, 1.0f), 0.25f);
    EXPECT_NEAR(out.back(), 0.5f * 1.0f + 0.5f * 3.0f, 1e-5f);
    EXPECT_EQ(fakes[2]->processCount, 0);
}

TEST(Sweeps, PositionMovesAlongA50MillisecondRamp)
{
    std::vector<FakeGainModel*> fakes;
    auto sweep = fakeSweep({1.0f, 3.0f}, {0.0f, 1.0f}, fakes);
    SweepPlayer player(0.0f);
    // 80 ms are 3840 samples, 15 blocks of 256; the last 1440 samples sit at position 1.
    const int length = static_cast<int>(0.08 * fs);
    const auto out = player.playAt(*sweep, std::vector<float>(static_cast<size_t>(length), 1.0f), 1.0f);

    // The position reaches 1 after 50 ms (2400 steps) along a straight line: gain 1 + 2 x position.
    const int steps = static_cast<int>(0.05 * fs);
    for (const int i : {0, 600, 1200, 1800, 2399})
        EXPECT_NEAR(out[static_cast<size_t>(i)], 1.0f + 2.0f * (i + 1.0f) / steps, 1e-3f) << "sample " << i;
    EXPECT_NEAR(out.back(), 3.0f, 1e-5f);
}

// ---------------------------------------------------------------- level across the fade

struct LevelCase
{
    const char* name;
    std::vector<std::pair<int, float>> tapsA;
    std::vector<std::pair<int, float>> tapsB;

    friend void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }
};

class SweepLevel : public ::testing::TestWithParam<LevelCase>
{
};

TEST_P(SweepLevel, CrossFadeKeepsTheLevelWithinHalfADecibel)
{
    const auto& c = GetParam();
    const auto fileA = writeFirModel(juce::String(c.name) + "_a.zef", c.tapsA);
    const auto fileB = writeFirModel(juce::String(c.name) + "_b.zef", c.tapsB);
    // Built with the pair analysis, so the fade uses each pair's measured correlation.
    auto sweep =
        loadGainSweep({{0, fileA.getFullPathName()}, {100, fileB.getFullPathName()}}, fs, blockSize, true);
    ASSERT_NE(sweep, nullptr);

    const int length = static_cast<int>(0.5 * fs);
    // The first 100 ms (4800 samples) are left out of every measurement.
    const int settled = static_cast<int>(0.1 * fs);
    const auto input = whiteNoise(length, 7);

    SweepPlayer reference(0.0f);
    // Position 0 plays capture A alone, the level that every other position is compared with.
    const double referenceLevel = rms(reference.playAt(*sweep, input, 0.0f), settled, length);
    ASSERT_GT(referenceLevel, 0.01);

    for (const float position : {0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 1.0f})
    {
        SweepPlayer player(position);
        const double level = rms(player.playAt(*sweep, input, position), settled, length);
        EXPECT_NEAR(20.0 * std::log10(level / referenceLevel), 0.0, 0.5) << "position " << position;
    }

    // A position moving from one end to the other in one second, measured in 4096-sample windows.
    SweepPlayer moving(0.0f);
    const int travel = static_cast<int>(fs);
    const auto out = moving.play(*sweep, whiteNoise(travel, 11),
                                 [travel](int start) { return static_cast<float>(start) / travel; });
    SweepPlayer steady(0.0f);
    // The same noise, seed 11, through capture A alone, so each window is compared with A's level
    // on identical input.
    const auto plainA = steady.playAt(*sweep, whiteNoise(travel, 11), 0.0f);
    // Windows start at 4096 and stop at the last whole window inside one second: 10 windows, the
    // last ending at 45056.
    for (int start = 4096; start + 4096 <= travel; start += 4096)
        EXPECT_NEAR(20.0 * std::log10(rms(out, start, start + 4096) / rms(plainA, start, start + 4096)), 0.0,
                    0.5)
            << "window at " << start;
}

// In the partial case B = 0.6 x(t) + 0.8 x(t - 100) has a power of 0.36 + 0.64 = 1, as A does, and
// its correlation with A is 0.6.
INSTANTIATE_TEST_SUITE_P(
    Sweeps, SweepLevel,
    ::testing::Values(
        // The same capture twice: a plain sum would be right, the correlation is 1.
        LevelCase{"identical", {{0, 0.5f}, {1, 0.3f}, {3, -0.2f}}, {{0, 0.5f}, {1, 0.3f}, {3, -0.2f}}},
        // Outputs that share nothing within the alignment range: powers add, a plain sum would dip 3 dB.
        LevelCase{"unrelated", {{0, 1.0f}}, {{100, 1.0f}}},
        // Partly alike (correlation 0.6).
        LevelCase{"partial", {{0, 1.0f}}, {{0, 0.6f}, {100, 0.8f}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(Sweeps, IdenticalCapturesFadeIntoEachOtherWithoutAnyChange)
{
    const auto file = writeFirModel("same.zef", {{0, 0.7f}, {2, 0.2f}});
    auto sweep =
        loadGainSweep({{0, file.getFullPathName()}, {100, file.getFullPathName()}}, fs, blockSize, true);
    ASSERT_NE(sweep, nullptr);
    const int length = static_cast<int>(0.3 * fs);
    const auto input = whiteNoise(length, 3);

    SweepPlayer player(0.0f);
    const auto out =
        player.play(*sweep, input, [length](int start) { return static_cast<float>(start) / length; });
    // The check starts at sample 2 because the taps reach two samples back.
    for (int i = 2; i < length; ++i)
    {
        const double expected = 0.7 * input[static_cast<size_t>(i)] + 0.2 * input[static_cast<size_t>(i - 2)];
        ASSERT_NEAR(out[static_cast<size_t>(i)], expected, 1e-4) << "sample " << i;
    }
}

// ---------------------------------------------------------------- pair analysis and alignment

struct AlignmentCase
{
    std::vector<int> captureDelays;
    std::vector<int> expectedAlignDelays;

    friend void PrintTo(const AlignmentCase& c, std::ostream* os)
    {
        for (const int delay : c.captureDelays)
            *os << delay << " ";
    }
};

class SweepAlignment : public ::testing::TestWithParam<AlignmentCase>
{
};

TEST_P(SweepAlignment, EveryCaptureIsDelayedToLineUpWithTheLatest)
{
    const auto& c = GetParam();
    GainFileList files;
    for (size_t i = 0; i < c.captureDelays.size(); ++i)
    {
        const auto file =
            writeFirModel("delay_" + juce::String(c.captureDelays[i]) + ".zef", {{c.captureDelays[i], 1.0f}});
        // Captures are spread evenly over 0 to 100 with integer division: three captures sit at 0,
        // 50 and 100.
        files.emplace_back(static_cast<int>(100 * i / (c.captureDelays.size() - 1)), file.getFullPathName());
    }
    auto sweep = loadGainSweep(files, fs, blockSize, true);
    ASSERT_NE(sweep, nullptr);
    EXPECT_EQ(sweep->alignDelay, c.expectedAlignDelays);
    ASSERT_EQ(sweep->rings.size(), files.size());
    // Every ring starts at position zero.
    EXPECT_EQ(sweep->ringPos, std::vector<int>(files.size(), 0));
    for (size_t pair = 0; pair + 1 < files.size(); ++pair)
    {
        // Shifted by the lag, the neighbours are the same signal.
        EXPECT_NEAR(sweep->lowCorr[pair], 1.0f, 1e-3f);
        EXPECT_NEAR(sweep->highCorr[pair], 1.0f, 1e-3f);
    }
}

// For 0, 40 and 80 the latest capture is at 80. The first capture would have to wait 80 samples
// but is held at 64; the middle one waits its full 40.
INSTANTIATE_TEST_SUITE_P(Sweeps, SweepAlignment,
                         ::testing::Values(AlignmentCase{{5, 15}, {10, 0}},         // B later: A waits
                                           AlignmentCase{{15, 5}, {0, 10}},         // A later: B waits
                                           AlignmentCase{{0, 40, 80}, {64, 40, 0}}, // 80 held at 64
                                           AlignmentCase{{7, 7}, {0, 0}}));

TEST(Sweeps, PairAnalysisFindsAKnownOffset)
{
    const auto early = writeFirModel("early.zef", {{5, 1.0f}});
    const auto late = writeFirModel("late.zef", {{15, 0.5f}});
    Model::ZefModelProcessor a;
    Model::ZefModelProcessor b;
    ASSERT_TRUE(a.loadModelFile(early.getFullPathName()).isEmpty());
    ASSERT_TRUE(b.loadModelFile(late.getFullPathName()).isEmpty());
    a.prepare(fs, blockSize);
    b.prepare(fs, blockSize);

    // The lag is the second capture's delay minus the first's, 15 - 5 = 10. Its half gain leaves
    // the correlation at 1.
    const auto forward = analyseSweepPair(a, b, fs, blockSize);
    EXPECT_EQ(forward.lag, 10);
    EXPECT_NEAR(forward.lowCorr, 1.0f, 1e-3f);
    EXPECT_NEAR(forward.highCorr, 1.0f, 1e-3f);

    a.prepare(fs, 100); // clears the state the first analysis left
    b.prepare(fs, 100);
    // With the order swapped, the sign of the lag flips.
    EXPECT_EQ(analyseSweepPair(b, a, fs, 100).lag, -10);
}

TEST(Sweeps, AnOppositeCaptureIsHeldAtTheLowestCorrelation)
{
    const auto plain = writeFirModel("plain.zef", {{0, 1.0f}});
    const auto inverted = writeFirModel("inverted.zef", {{0, -1.0f}});
    Model::ZefModelProcessor a;
    Model::ZefModelProcessor b;
    ASSERT_TRUE(a.loadModelFile(plain.getFullPathName()).isEmpty());
    ASSERT_TRUE(b.loadModelFile(inverted.getFullPathName()).isEmpty());
    a.prepare(fs, 64);
    b.prepare(fs, 64);
    // The true correlation is -1. Both bands report -0.3 instead, the lowest value the analysis
    // gives.
    const auto result = analyseSweepPair(a, b, fs, 64);
    EXPECT_EQ(result.lag, 0);
    EXPECT_FLOAT_EQ(result.lowCorr, -0.3f);
    EXPECT_FLOAT_EQ(result.highCorr, -0.3f);
}

// The delays 5 and 15 give alignment delays of 10 and 0. Both paths then become the input delayed
// by 15, so the mix equals input(i - 15) whatever the weights.
TEST(Sweeps, AlignedCapturesCrossFadeWithoutCombFiltering)
{
    const auto early = writeFirModel("comb_early.zef", {{5, 1.0f}});
    const auto late = writeFirModel("comb_late.zef", {{15, 1.0f}});
    auto sweep =
        loadGainSweep({{0, early.getFullPathName()}, {100, late.getFullPathName()}}, fs, blockSize, true);
    ASSERT_NE(sweep, nullptr);

    const int length = 8 * blockSize;
    const auto input = whiteNoise(length, 5);
    SweepPlayer player(0.5f);
    // Blocks of another size than the ring, so the ring wraps in the middle of blocks.
    player.blockLength = 100;
    const auto out = player.playAt(*sweep, input, 0.5f);
    for (int i = 15; i < length; ++i)
        ASSERT_NEAR(out[static_cast<size_t>(i)], input[static_cast<size_t>(i - 15)], 1e-4f) << "sample " << i;
}

TEST(Sweeps, SweepBuiltWithoutARateIsMeasuredWhenFirstPrepared)
{
    const auto a = writeFirModel("norate_a.zef", {{0, 1.0f}});
    const auto b = writeFirModel("norate_b.zef", {{30, 1.0f}});
    // A rate of 0 and a block size of 0 load the captures but leave every analysis result empty
    // until the first prepare.
    auto sweep = loadGainSweep({{0, a.getFullPathName()}, {100, b.getFullPathName()}}, 0.0, 0, true);
    ASSERT_NE(sweep, nullptr);
    EXPECT_EQ(sweep->models.size(), 2u);
    EXPECT_EQ(sweep->gains, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_TRUE(sweep->lowCorr.empty());
    EXPECT_TRUE(sweep->highCorr.empty());
    EXPECT_TRUE(sweep->alignDelay.empty());
    EXPECT_TRUE(sweep->rings.empty());
    EXPECT_TRUE(sweep->ringPos.empty());

    // Played unaligned, the fade would comb; the first rate it is prepared for is enough to measure.
    sweep->prepare(fs, blockSize);
    // The lag is 30 - 0, so the first capture waits 30 samples.
    EXPECT_EQ(sweep->alignDelay, (std::vector<int>{30, 0}));
    ASSERT_EQ(sweep->lowCorr.size(), 1u);
    EXPECT_NEAR(sweep->lowCorr[0], 1.0f, 1e-3f);
    EXPECT_NEAR(sweep->highCorr[0], 1.0f, 1e-3f);
    const int length = 4 * blockSize;
    const auto input = whiteNoise(length, 9);
    SweepPlayer player(0.25f);
    const auto out = player.playAt(*sweep, input, 0.25f);
    for (int i = 30; i < length; ++i)
        ASSERT_NEAR(out[static_cast<size_t>(i)], input[static_cast<size_t>(i - 30)], 1e-4f) << "sample " << i;
}

// Two captures a few of their samples apart must line up wherever the sweep plays, or the fade
// between them combs: the lag is measured in samples of one rate and has to hold at the rate the
// sweep plays at, whether it waited for its first preparation or was playing when the rate changed,
// and also for a capture made at another rate, whose resampling adds a delay of its own. Each
// capture is heard alone at its end of the sweep, and the delay between the two is measured on a
// tone.
TEST(Sweeps, AlignmentFollowsTheSampleRate)
{
    const auto early = writeFirModel("rates_early.zef", {{0, 1.0f}});
    const auto late = writeFirModel("rates_late.zef", {{6, 1.0f}});
    const auto late44 =
        hosting_test::writeModel("rates_late44.zef", hosting_test::delayModel(6, 1.0f, 44100.0));
    struct Case
    {
        double builtAt;
        double playedAt;
        bool playingWhenChanged;
        juce::File second;
    };
    const Case cases[] = {
        {48000.0, 96000.0, false, late},   {0.0, 96000.0, false, late},      {96000.0, 44100.0, true, late},
        {48000.0, 192000.0, true, late},   {0.0, 44100.0, true, late},       {44100.0, 96000.0, false, late},
        {48000.0, 96000.0, false, late44}, {44100.0, 48000.0, true, late44}, {96000.0, 44100.0, true, late44},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("built at " + std::to_string(c.builtAt) + ", played at " + std::to_string(c.playedAt) +
                     ", second capture " + c.second.getFileName().toStdString());
        auto sweep = loadGainSweep({{0, early.getFullPathName()}, {100, c.second.getFullPathName()}},
                                   c.builtAt, blockSize, true);
        ASSERT_NE(sweep, nullptr);
        // The sweep is lent to an engine only while that engine is prepared, as happens to a sweep
        // that is already playing when the rate changes. It is taken back before the engine is
        // destroyed.
        if (c.playingWhenChanged)
        {
            AudioEngine engine;
            engine.ampSweep.store(sweep.get());
            engine.prepare(c.playedAt, blockSize, 1);
            engine.ampSweep.store(nullptr);
        }
        else
        {
            sweep->prepare(c.playedAt, blockSize);
        }

        const double frequency = 300.0;
        const int length = static_cast<int>(0.3 * c.playedAt);
        const auto input = hosting_test::sine(frequency, c.playedAt, length, 0.1f);
        SweepPlayer lowEnd(0.0f, blockSize, c.playedAt);
        const auto first = lowEnd.playAt(*sweep, input, 0.0f);
        SweepPlayer highEnd(1.0f, blockSize, c.playedAt);
        const auto second = highEnd.playAt(*sweep, input, 1.0f);
        // Measured on the second halves. A tone's delay is only known to within one period, so a
        // value over half a period is read as the negative one; at 96 kHz the period of 300 Hz is
        // 320 samples.
        double apart = hosting_test::delayAt(first, second, length / 2, length / 2, frequency, c.playedAt);
        if (apart > c.playedAt / frequency / 2.0)
            apart -= c.playedAt / frequency;
        // The lag is known to the nearest sample of the rate it was measured at, and the delays are
        // whole samples of the rate played.
        const double measuredAt = c.builtAt > 0.0 ? c.builtAt : c.playedAt;
        // Built at 48 kHz and played at 96 kHz, the limit is 0.5 x 2 + 0.5 = 1.5 samples. When the
        // lag was measured at the playing rate, the limit is 1.
        EXPECT_LE(std::abs(apart), 0.5 * std::max(1.0, c.playedAt / measuredAt) + 0.5);
    }
}

TEST(Sweeps, LoadingNeedsTwoCapturesThatAllLoad)
{
    const auto good = writeFirModel("good.zef", {{0, 1.0f}});
    const auto broken = hosting_test::modelFolder().getChildFile("broken.zef");
    ASSERT_TRUE(broken.replaceWithText("{ not a model"));

    // No captures, a single capture, a capture that fails to parse, and a file that does not
    // exist. The last check shows that the files are opened even when the analysis waits for a
    // rate.
    EXPECT_EQ(loadGainSweep({}, fs, blockSize, true), nullptr);
    EXPECT_EQ(loadGainSweep({{50, good.getFullPathName()}}, fs, blockSize, true), nullptr);
    EXPECT_EQ(
        loadGainSweep({{0, good.getFullPathName()}, {100, broken.getFullPathName()}}, fs, blockSize, true),
        nullptr);
    EXPECT_EQ(loadGainSweep({{0, good.getFullPathName()}, {100, good.getFullPathName() + ".missing"}}, 0.0, 0,
                            true),
              nullptr);
}

TEST(Sweeps, AlignmentDelayIsAPlainDelayLine)
{
    DynGainSet sweep;
    sweep.models.push_back(std::make_unique<FakeGainModel>(1.0f));
    sweep.models.push_back(std::make_unique<FakeGainModel>(1.0f));
    sweep.alignDelay = {3, 0};
    sweep.rings.assign(2, {});
    sweep.ringPos.assign(2, 0);

    std::vector<float> x(10);
    for (int i = 0; i < 10; ++i)
        x[static_cast<size_t>(i)] = static_cast<float>(i + 1);
    auto delayed = x;
    sweep.applyAlignmentDelay(0, delayed.data(), 4);
    sweep.applyAlignmentDelay(0, delayed.data() + 4, 6);
    // The input comes out shifted by three samples behind leading zeros. The ring carries its
    // state from the call with 4 samples into the call with 6.
    EXPECT_EQ(delayed, (std::vector<float>{0, 0, 0, 1, 2, 3, 4, 5, 6, 7}));

    auto untouched = x;
    sweep.applyAlignmentDelay(1, untouched.data(), 10); // no delay
    sweep.applyAlignmentDelay(2, untouched.data(), 10); // no such capture
    sweep.rings.clear();                                // built without a rate
    sweep.applyAlignmentDelay(0, untouched.data(), 10);
    EXPECT_EQ(untouched, x);
}

// ---------------------------------------------------------------- capture pedal slots

class PedalSlots : public ::testing::Test
{
protected:
    void SetUp() override { engine.prepare(fs, blockSize, 1); }

    // slot is a member function of the engine. Each block of the signal is processed in place.
    std::vector<float> run(void (AudioEngine::*slot)(juce::AudioBuffer<float>&, int) noexcept,
                           std::vector<float> signal)
    {
        const int length = static_cast<int>(signal.size());
        for (int start = 0; start < length; start += blockSize)
        {
            const int n = std::min(blockSize, length - start);
            float* channels[] = {signal.data() + start};
            juce::AudioBuffer<float> block(channels, 1, n);
            (engine.*slot)(block, n);
        }
        return signal;
    }

    AudioEngine engine;
};

TEST_F(PedalSlots, AnOffOrEmptySlotPassesTheSignalUnchanged)
{
    const auto input = whiteNoise(2 * blockSize, 1);
    engine.pedalSlot.off = false;
    // Engaged but with nothing loaded, the slot passes the signal unchanged.
    EXPECT_EQ(run(&AudioEngine::processZefPedalSlot, input), input); // nothing loaded

    (void)engine.swapZefPedalModel(std::make_unique<FakeGainModel>(2.0f));
    engine.pedalSlot.off = true;
    engine.pedalSlot.engageFade.jumpTo(true);
    EXPECT_EQ(run(&AudioEngine::processZefPedalSlot, input), input);
}

TEST_F(PedalSlots, CaptureSlotFadesInOver20MillisecondsAtItsLevel)
{
    (void)engine.swapZefPedalModel(std::make_unique<FakeGainModel>(2.0f));
    engine.pedalSlot.off = true;
    engine.pedalSlot.engageFade.jumpTo(true);
    // The slot's output level is 0.25.
    engine.pedalSlot.levelRamp.setCurrentAndTargetValue(0.25f);
    engine.pedalSlot.off = false;

    const int length = static_cast<int>(0.03 * fs);
    const auto input = whiteNoise(length, 2);
    const auto out = run(&AudioEngine::processZefPedalSlot, input);
    const int steps = static_cast<int>(0.02 * fs);
    for (int i = 0; i < length; ++i)
    {
        // The engage fade rises in a straight line over 960 samples (20 ms) and reaches 1 at
        // sample 959. The dry signal fades out as the level-scaled wet signal fades in. At sample
        // 479, e = 0.5 and the output is 0.5x + 0.25 x 2x x 0.5 = 0.75x.
        const double e = std::min(1.0, (i + 1.0) / steps);
        const double x = input[static_cast<size_t>(i)];
        ASSERT_NEAR(out[static_cast<size_t>(i)], (1.0 - e) * x + 0.25 * (2.0 * x) * e, 1e-5)
            << "sample " << i;
    }
}

TEST_F(PedalSlots, CaptureSlotPlaysItsSweepRatherThanItsSingleCapture)
{
    auto single = std::make_unique<FakeGainModel>(100.0f);
    auto* singleRaw = single.get();
    (void)engine.swapZefPedalModel(std::move(single));
    std::vector<FakeGainModel*> fakes;
    auto sweep = fakeSweep({1.0f, 3.0f}, {0.0f, 1.0f}, fakes);
    engine.pedalSweep.store(sweep.get());
    engine.pedalSweepPosition = 0.5f;
    // The ramp is set too, so the position does not first travel from 0 over 50 ms.
    engine.pedalSweepState.positionRamp.setCurrentAndTargetValue(0.5f);
    engine.pedalSlot.off = false;
    engine.pedalSlot.engageFade.jumpTo(false);

    const auto out = run(&AudioEngine::processZefPedalSlot, std::vector<float>(blockSize, 1.0f));
    // Halfway between gains 1 and 3 the output is 2; the single capture, at 100, never runs.
    EXPECT_NEAR(out.back(), 2.0f, 1e-5f);
    EXPECT_EQ(singleRaw->processCount, 0);
    engine.pedalSweep.store(nullptr);
}

TEST_F(PedalSlots, DriveToneShapesOnlyTheWetSignalAbove723Hz)
{
    for (const float tone : {0.12f, 1.0f, 1.9f})
    {
        // Preparing again for each tone clears the state that the previous tone left behind.
        engine.prepare(fs, blockSize, 1);
        (void)engine.swapDriveModel(std::make_unique<FakeGainModel>(1.5f));
        engine.driveSlot.off = false;
        engine.driveSlot.engageFade.jumpTo(false);
        engine.driveSlot.levelRamp.setCurrentAndTargetValue(0.8f);
        engine.driveSlot.toneRamp.setCurrentAndTargetValue(tone);
        // The slot's low pass starts from 0, as the reference's does.
        engine.driveSlot.toneLowPass = 0.0f;

        const auto input = whiteNoise(3 * blockSize, 4);
        const auto out = run(&AudioEngine::processDriveSlot, input);
        // One-pole coefficient for 723 Hz: 1 - exp(-2 x pi x 723 / 48000), about 0.0903.
        const double c = 1.0 - std::exp(-2.0 * juce::MathConstants<double>::pi * 723.0 / fs);
        double lowPass = 0.0;
        for (size_t i = 0; i < input.size(); ++i)
        {
            const double wet = 1.5 * input[i];
            lowPass += (wet - lowPass) * c;
            // Only the part of the wet signal above the low pass is scaled by the tone, and the
            // level scales the sum. A tone of 1 gives 0.8 x wet.
            const double expected = 0.8 * ((wet - lowPass) * tone + lowPass);
            ASSERT_NEAR(out[i], expected, 1e-5) << "tone " << tone << ", sample " << i;
        }
    }
}

TEST_F(PedalSlots, DriveSlotPlaysItsSweepAtTheDrivePosition)
{
    std::vector<FakeGainModel*> fakes;
    auto sweep = fakeSweep({1.0f, 2.0f, 4.0f}, {0.0f, 0.5f, 1.0f}, fakes);
    engine.driveSweep.store(sweep.get());
    engine.driveSweepPosition = 0.75f;
    engine.driveSweepState.positionRamp.setCurrentAndTargetValue(0.75f);
    engine.driveSlot.off = false;
    engine.driveSlot.engageFade.jumpTo(false);
    engine.driveSlot.toneRamp.setCurrentAndTargetValue(1.0f);

    const auto out = run(&AudioEngine::processDriveSlot, std::vector<float>(blockSize, 1.0f));
    // 0.75 lies halfway between the captures at 0.5 and 1, so the output is 0.5 x 2 + 0.5 x 4 = 3,
    // and the first capture never runs.
    EXPECT_NEAR(out.back(), 3.0f, 1e-4f);
    EXPECT_EQ(fakes[0]->processCount, 0);
    engine.driveSweep.store(nullptr);
}

TEST(Sweeps, AnAmplifierPlayingFromASweepKeepsItsPlaceInTheDualMixer)
{
    std::vector<FakeGainModel*> fakes;
    auto sweep = fakeSweep({1.0f, 1.0f}, {0.0f, 100.0f}, fakes);
    AudioEngine engine;
    engine.prepare(fs, blockSize, 2);
    engine.ampSweep.store(sweep.get());
    (void)engine.swapAmpBModel(std::make_unique<FakeGainModel>(1.0f));

    // Both amplifiers centred at full volume: the 1.15 cap gives every gain 0.575.
    engine.setAmpMix(100, 0, 100, 0);
    EXPECT_NEAR(engine.ampMixALeft.getTargetValue(), 0.575f, 1e-4f);
    EXPECT_NEAR(engine.ampMixARight.getTargetValue(), 0.575f, 1e-4f);
    EXPECT_NEAR(engine.ampMixBLeft.getTargetValue(), 0.575f, 1e-4f);
    engine.ampSweep.store(nullptr);
}

TEST(Sweeps, PlayingASweepAllocatesNothing)
{
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocation hooks are not available in this build";

    const auto a = writeFirModel("alloc_a.zef", {{0, 1.0f}, {4, 0.3f}});
    const auto b = writeFirModel("alloc_b.zef", {{9, 0.8f}});
    const auto c = writeFirModel("alloc_c.zef", {{20, 0.5f}});
    auto sweep =
        loadGainSweep({{0, a.getFullPathName()}, {50, b.getFullPathName()}, {100, c.getFullPathName()}}, fs,
                      blockSize, true);
    ASSERT_NE(sweep, nullptr);

    AudioEngine engine;
    engine.prepare(fs, blockSize, 1);
    engine.driveSweep.store(sweep.get());
    engine.driveSlot.off = false;
    juce::AudioBuffer<float> block(1, blockSize);
    const auto input = whiteNoise(blockSize, 6);

    const auto playBlocks = [&](int count)
    {
        for (int i = 0; i < count; ++i)
        {
            block.copyFrom(0, 0, input.data(), blockSize);
            // The drive position cycles from 0 to 1 every 40 blocks, so it crosses both pairs of
            // captures. The amp state plays the same sweep at the mirrored position.
            engine.driveSweepPosition = static_cast<float>(i % 40) / 39.0f;
            auto scratch = juce::AudioBuffer<float>(engine.ampSweepState.scratch.getArrayOfWritePointers(), 1,
                                                    blockSize);
            engine.processDynGainSet(*sweep, 1.0f - engine.driveSweepPosition,
                                     engine.ampSweepState.positionRamp, engine.ampSweepState.lowPassA,
                                     engine.ampSweepState.lowPassB, scratch, block, blockSize);
            engine.processDriveSlot(block, blockSize);
        }
    };
    // These blocks are played before the counter exists and are not counted.
    playBlocks(10); // warm-up
    std::size_t allocations = 0;
    {
        const zef_test::AllocationCounter counter;
        playBlocks(200);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    // The engine only borrows the sweep, so the pointer is cleared before the test ends.
    engine.driveSweep.store(nullptr);
}

// ---------------------------------------------------------------- builders

class SweepBuilders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test starts from an empty application data folder, fetched again after the delete.
        root = Library::appDataFolder();
        (void)root.deleteRecursively();
        root = Library::appDataFolder();
    }

    void TearDown() override { (void)root.deleteRecursively(); }

    static Library::LibraryEntry ampEntry(const juce::String& path, const juce::String& group, int gainPct)
    {
        Library::LibraryEntry entry;
        entry.name = juce::File(path).getFileNameWithoutExtension();
        entry.filePath = path;
        entry.type = Library::LibraryEntry::amp;
        entry.gainGroup = group;
        entry.gainPct = gainPct;
        return entry;
    }

    // The parent folders are created first, so a capture can be written at any depth.
    static juce::File writeCapture(const juce::File& file, int delay)
    {
        (void)file.getParentDirectory().createDirectory();
        hosting_test::ModelShape description = hosting_test::delayModel(delay);
        EXPECT_TRUE(file.replaceWithText(hosting_test::modelDocument(description)));
        return file;
    }

    juce::File root;
};

TEST_F(SweepBuilders, LibraryGroupTakesTheFirstEntryOfEachGainInGainOrder)
{
    const auto low = writeCapture(root.getChildFile("User/Amps/low.zef"), 1);
    const auto high = writeCapture(root.getChildFile("User/Amps/high.zef"), 2);
    const auto missing = root.getChildFile("User/Amps/missing.zef").getFullPathName();
    const auto other = writeCapture(root.getChildFile("User/Amps/other.zef"), 3);

    Library::LibraryIndex library;
    library.entries = {ampEntry(high.getFullPathName(), "Plexi", 80), ampEntry(missing, "Plexi", 80),
                       ampEntry(low.getFullPathName(), "Plexi", 20),
                       ampEntry(other.getFullPathName(), "Other", 50),
                       ampEntry(other.getFullPathName(), "Plexi", -1)};

    // Gain -1 leaves an entry out, and the "Other" entry is not in the group. Of the two entries
    // at 80, the first listed is taken; gains are divided by 100 and sorted.
    auto sweep = buildSweepFromLibraryGroup(library, "Plexi", true, 0.0, 0);
    ASSERT_NE(sweep, nullptr);
    EXPECT_EQ(sweep->gains, (std::vector<float>{0.2f, 0.8f}));

    // The same gain with the missing file listed first: that file is the one taken, and it fails.
    std::swap(library.entries[0], library.entries[1]);
    // With the missing file listed first at 80, the whole sweep fails rather than falling back to
    // the other entry.
    EXPECT_EQ(buildSweepFromLibraryGroup(library, "Plexi", true, 0.0, 0), nullptr);

    // A group of one capture is no sweep.
    EXPECT_EQ(buildSweepFromLibraryGroup(library, "Other", true, 0.0, 0), nullptr);
    EXPECT_EQ(buildSweepFromLibraryGroup(library, "", true, 0.0, 0), nullptr);
}

TEST_F(SweepBuilders, GainFilesCompareByGainThenPath)
{
    // Ordered by gain first, then by path. Equal pairs compare false, as a strict ordering
    // requires.
    EXPECT_TRUE(compareGainFiles({10, "b"}, {20, "a"}));
    EXPECT_TRUE(compareGainFiles({10, "a"}, {10, "b"}));
    EXPECT_FALSE(compareGainFiles({10, "b"}, {10, "a"}));
    EXPECT_FALSE(compareGainFiles({10, "a"}, {10, "a"}));
}

TEST_F(SweepBuilders, DownloadedPedalFilesAreListedByGain)
{
    const auto folder = Library::ContentFetch::pedalFolder("Moss Fuzz");
    EXPECT_EQ(folder, root.getChildFile("Content/Pedals/Moss Fuzz"));
    EXPECT_TRUE(Library::ContentFetch::listPedalGainFiles("Moss Fuzz").empty()); // no folder yet

    ASSERT_TRUE(folder.getChildFile("Sub").createDirectory());
    // Only ".zefx" files directly in the folder are listed. The gain comes from " - G" followed by
    // a number or from a bare number as the name; notes.txt and the file in Sub are skipped.
    for (const char* name : {"Moss Fuzz - G100.zefx", "Moss Fuzz - G0.zefx", "Moss Fuzz - G50.zefx",
                             "35.zefx", "notes.txt", "Sub/Moss Fuzz - G70.zefx"})
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText("x")) << name;

    const auto files = Library::ContentFetch::listPedalGainFiles("Moss Fuzz");
    std::vector<int> gains;
    for (const auto& [gain, path] : files)
    {
        gains.push_back(gain);
        EXPECT_EQ(juce::File(path).getParentDirectory(), folder);
    }
    EXPECT_EQ(gains, (std::vector<int>{0, 35, 50, 100}));
}

TEST_F(SweepBuilders, DriveGroupNamesCannotLeaveThePedalFolder)
{
    // A folder that a name from a preset would reach by climbing out of Pedals.
    const auto outside = root.getChildFile("Content/Evil");
    writeCapture(outside.getChildFile("Evil - G0.zefx"), 0);
    writeCapture(outside.getChildFile("Evil - G100.zefx"), 1);

    for (const char* group : {"../Evil", "..", "a/../../Evil", "..\\Evil", ""})
    {
        // Names that climb with "..", use a backslash or are empty give an empty File and list
        // nothing.
        EXPECT_EQ(Library::ContentFetch::pedalFolder(group), juce::File()) << group;
        EXPECT_TRUE(Library::ContentFetch::listPedalGainFiles(group).empty()) << group;
    }
    // Embedded pedals are switched off, so only the library and the download folder can supply a
    // sweep.
    const ScopedEnvironment noEmbedded("ZEF_NO_EMBEDDED_PEDALS", "1");
    Library::LibraryIndex library;
    library.entries.clear();
    EXPECT_EQ(buildDriveSweep(library, "../Evil", true, 0.0, 0), nullptr);
}

TEST_F(SweepBuilders, DriveSweepPrefersTheLibraryThenTheDownload)
{
    const ScopedEnvironment noEmbedded("ZEF_NO_EMBEDDED_PEDALS", "1");
    const auto pedal = Library::ContentFetch::pedalFolder("Klone");
    writeCapture(pedal.getChildFile("Klone - G0.zef"), 0); // not a ".zefx": not listed
    Library::LibraryIndex library;
    library.entries.clear();
    EXPECT_EQ(buildDriveSweep(library, "Klone", true, 0.0, 0), nullptr);

    // Downloaded captures are opened through the content reader like every ".zefx".
    struct PlainReader final : ContentReader
    {
        // Returns the file's text unchanged, so the plain model documents written here load as
        // they are.
        std::string readPlainText(const juce::File& file) const override
        {
            return file.loadFileAsString().toStdString();
        }
    };
    const hosting_test::ScopedContentReader reader(std::make_shared<PlainReader>());
    writeCapture(pedal.getChildFile("Klone - G10.zefx"), 0);
    writeCapture(pedal.getChildFile("Klone - G90.zefx"), 1);
    auto downloaded = buildDriveSweep(library, "Klone", true, 0.0, 0);
    ASSERT_NE(downloaded, nullptr);
    EXPECT_EQ(downloaded->gains, (std::vector<float>{0.1f, 0.9f}));

    const auto a = writeCapture(root.getChildFile("User/Amps/k1.zef"), 0);
    const auto b = writeCapture(root.getChildFile("User/Amps/k2.zef"), 0);
    const auto c = writeCapture(root.getChildFile("User/Amps/k3.zef"), 0);
    library.entries = {ampEntry(a.getFullPathName(), "Klone", 0), ampEntry(b.getFullPathName(), "Klone", 40),
                       ampEntry(c.getFullPathName(), "Klone", 100)};
    // Library entries take precedence: three captures rather than the two downloaded ones.
    auto fromLibrary = buildDriveSweep(library, "Klone", true, 0.0, 0);
    ASSERT_NE(fromLibrary, nullptr);
    EXPECT_EQ(fromLibrary->models.size(), 3u);
}

// The embedded drive pedals, as the build embeds them: "PDL_" + name + " - G" + gain + ".zefx".
juce::String firstEmbeddedPedal()
{
    // Keeps the text between "PDL_" and the last " - G": "PDL_Name - G050.zefx" gives "Name".
    // Returns an empty string when no pedal is embedded.
    for (const auto& payload : FactoryContent::embeddedPayloads())
        if (payload.fileName.startsWith("PDL_") && payload.fileName.endsWith(".zefx"))
            return payload.fileName.fromFirstOccurrenceOf("PDL_", false, false)
                .upToLastOccurrenceOf(" - G", false, false);
    return {};
}

TEST_F(SweepBuilders, EmbeddedPedalsServeUnlessSwitchedOffByTheEnvironment)
{
    const auto pedal = firstEmbeddedPedal();
    ASSERT_TRUE(pedal.isNotEmpty());
    const Library::LibraryIndex library;

    struct EnvironmentCase
    {
        const char* value; // null: not set
        bool expectSweep;
    };
    // Any non-empty value switches embedded pedals off. An unset or empty variable leaves them on.
    for (const auto& c : {EnvironmentCase{"1", false}, EnvironmentCase{"yes", false},
                          EnvironmentCase{nullptr, true}, EnvironmentCase{"", true}})
    {
        const ScopedEnvironment environment("ZEF_NO_EMBEDDED_PEDALS", c.value);
        const auto sweep = buildDriveSweep(library, pedal, true, 0.0, 0);
        EXPECT_EQ(sweep != nullptr, c.expectSweep) << (c.value != nullptr ? c.value : "(not set)");
    }

    const ScopedEnvironment environment("ZEF_NO_EMBEDDED_PEDALS", nullptr);
    auto sweep = buildSweepFromEmbeddedPedal(pedal, true, fs, blockSize);
    ASSERT_NE(sweep, nullptr);
    // Nine captures make eight pairs. The gains run in order from 0 to 1, and the pedal's files
    // are written to the factory folder with three-digit gains.
    ASSERT_EQ(sweep->models.size(), 9u);
    EXPECT_TRUE(std::is_sorted(sweep->gains.begin(), sweep->gains.end()));
    EXPECT_FLOAT_EQ(sweep->gains.front(), 0.0f);
    EXPECT_FLOAT_EQ(sweep->gains.back(), 1.0f);
    EXPECT_EQ(sweep->lowCorr.size(), 8u);
    EXPECT_EQ(sweep->alignDelay.size(), 9u);
    EXPECT_TRUE(Library::factoryFolder().getChildFile("PDL_" + pedal + " - G000.zefx").existsAsFile());

    EXPECT_EQ(buildSweepFromEmbeddedPedal("No Such Pedal", true, 0.0, 0), nullptr);
}

TEST_F(SweepBuilders, BuiltInDriveSweepPlaysTheNineCapturesAtTheirKnobPositions)
{
    auto sweep = buildBuiltInDriveSweep(false, fs, blockSize);
    ASSERT_NE(sweep, nullptr);
    ASSERT_EQ(sweep->models.size(), driveSweepFactoryCaptures.size());
    for (size_t i = 0; i < driveSweepFactoryCaptures.size(); ++i)
    {
        // Each gain is the capture's knob position divided by 100.
        EXPECT_FLOAT_EQ(sweep->gains[i], driveSweepFactoryCaptures[i].knobPosition / 100.0f);
        EXPECT_TRUE(
            Library::factoryFolder().getChildFile(driveSweepFactoryCaptures[i].fileName).existsAsFile());
        const auto* model = dynamic_cast<const Model::ZefModelProcessor*>(sweep->models[i].get());
        ASSERT_NE(model, nullptr);
        EXPECT_FALSE(model->isFullQuality());
        EXPECT_EQ(model->getHostRate(), fs);
    }

    // A capture that cannot be written leaves no sweep.
    const auto blocked = Library::factoryFolder().getChildFile(driveSweepFactoryCaptures[4].fileName);
    // A folder that is not empty now sits where a capture file must be written, so writing fails
    // and no sweep is built.
    ASSERT_TRUE(blocked.deleteFile());
    ASSERT_TRUE(blocked.createDirectory());
    ASSERT_TRUE(blocked.getChildFile("keep").replaceWithText("x")); // a folder that is not empty stays
    EXPECT_EQ(buildBuiltInDriveSweep(true, 0.0, 0), nullptr);
}

// ---------------------------------------------------------------- in the processor

class ProcessorSweeps : public ::testing::Test
{
protected:
    void SetUp() override { (void)Library::appDataFolder().deleteRecursively(); }

    // A 330 Hz tone at 0.3 on channel 0 whose phase continues across calls through clock.
    static void playSine(ZefPluginProcessor& processor, juce::AudioBuffer<float>& buffer, long long& clock)
    {
        juce::MidiBuffer midi;
        buffer.clear();
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(0, i,
                             0.3f *
                                 static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 330.0 *
                                                             static_cast<double>(clock + i) / fs)));
        clock += buffer.getNumSamples();
        processor.processBlock(buffer, midi);
    }

    static void setRaw(ZefPluginProcessor& processor, const char* id, float value)
    {
        // Stores straight into the parameter's raw value, with no host notification.
        processor.parameterState.apvts.getRawParameterValue(id)->store(value);
    }

    // The first capture waits `expected` samples, give or take `slack`, for the second.
    static void expectAlignment(const AudioEngine::DynGainSet& sweep, int expected, int slack)
    {
        ASSERT_EQ(sweep.alignDelay.size(), 2u);
        EXPECT_LE(std::abs(sweep.alignDelay[0] - expected), slack);
        EXPECT_EQ(sweep.alignDelay[1], 0);
    }

    juce::ScopedJuceInitialiser_GUI messageThread;
};

TEST_F(ProcessorSweeps, SweepsWaitingForTheFirstPreparationPlayAtTheDeviceFormat)
{
    const auto a = writeFirModel("early_a.zef", {{0, 1.0f}});
    const auto b = writeFirModel("early_b.zef", {{3, 1.0f}});
    const GainFileList files{{0, a.getFullPathName()}, {100, b.getFullPathName()}};
    using SweepSlot = ZefPluginProcessor::SweepSlot;

    for (const double builtAt : {0.0, 44100.0}) // before any preparation, or for another device
    {
        ZefPluginProcessor processor;
        // Sweeps built without a rate or at 44.1 kHz are handed to the processor before the device
        // format is known.
        processor.publishSweep(SweepSlot::amp, loadGainSweep(files, builtAt, 512, true));
        processor.publishSweep(SweepSlot::pedal, loadGainSweep(files, builtAt, 512, true));
        processor.prepareToPlay(96000.0, 128);
        juce::AudioBuffer<float> buffer(2, 128);
        long long clock = 0;
        playSine(processor, buffer, clock);

        for (const auto* sweep : {processor.engine.ampSweep.load(), processor.engine.pedalSweep.load()})
        {
            ASSERT_NE(sweep, nullptr);
            for (const auto& model : sweep->models)
            {
                const auto* capture = dynamic_cast<const Model::ZefModelProcessor*>(model.get());
                ASSERT_NE(capture, nullptr);
                EXPECT_EQ(capture->getHostRate(), 96000.0) << "built at " << builtAt;
                EXPECT_EQ(capture->getBlockSize(), 128) << "built at " << builtAt;
            }
            // Three samples at the captures' 48 kHz are six at 96 kHz. Measured at 44.1 kHz, the lag
            // is known to half a sample there: about one at 96 kHz, two at 192 kHz.
            SCOPED_TRACE("built at " + std::to_string(builtAt));
            expectAlignment(*sweep, 6, builtAt > 0.0 ? 1 : 0);
        }

        // And twelve at 192 kHz, for the sweeps already playing when the device changes.
        processor.prepareToPlay(192000.0, 128);
        playSine(processor, buffer, clock);
        for (const auto* sweep : {processor.engine.ampSweep.load(), processor.engine.pedalSweep.load()})
        {
            ASSERT_NE(sweep, nullptr);
            SCOPED_TRACE("built at " + std::to_string(builtAt));
            expectAlignment(*sweep, 12, builtAt > 0.0 ? 2 : 0);
        }
    }
}

// A quality change builds every sweep in use again at the new quality and hands it over as usual;
// the knobs stay where they are.
TEST_F(ProcessorSweeps, AQualityChangeRebuildsTheSweepsInUse)
{
    const auto low = writeFirModel("quality_low.zef", {{0, 1.0f}});
    const auto high = writeFirModel("quality_high.zef", {{2, 0.5f}});
    ZefPluginProcessor processor;
    for (const auto& [file, gain] : {std::pair{low, 10}, std::pair{high, 90}})
    {
        Library::LibraryEntry entry;
        entry.name = file.getFileNameWithoutExtension();
        entry.filePath = file.getFullPathName();
        entry.type = Library::LibraryEntry::amp;
        entry.gainGroup = "Quality";
        entry.gainPct = gain;
        processor.libraryIndex.entries.push_back(entry);
    }
    processor.prepareToPlay(fs, blockSize);
    processor.loadAmp(low.getFullPathName());
    // Each of the three slots then plays a sweep, and the first preparation has already installed
    // the drive sweep.
    processor.loadPedal(high.getFullPathName(), ZefPluginProcessor::PedalEngage::no);
    juce::AudioBuffer<float> buffer(2, blockSize);
    long long clock = 0;
    playSine(processor, buffer, clock);

    auto& engine = processor.engine;
    const std::array<std::atomic<AudioEngine::DynGainSet*>*, 3> slots{&engine.ampSweep, &engine.pedalSweep,
                                                                      &engine.driveSweep};
    std::array<const AudioEngine::DynGainSet*, 3> before{};
    for (size_t s = 0; s < slots.size(); ++s)
    {
        before[s] = slots[s]->load();
        ASSERT_NE(before[s], nullptr) << s;
    }
    auto* gain = processor.parameterState.apvts.getParameter("dyn_gain");
    // The gain is moved before the quality change, so the check at the end shows that the knob
    // keeps its place.
    gain->setValueNotifyingHost(gain->convertTo0to1(33.0f));

    auto* quality = processor.parameterState.apvts.getParameter("model_quality");
    quality->setValueNotifyingHost(0.0f);
    playSine(processor, buffer, clock);
    for (size_t s = 0; s < slots.size(); ++s)
    {
        const auto* sweep = slots[s]->load();
        ASSERT_NE(sweep, nullptr) << s;
        // Every slot holds a newly built sweep, not the old one changed in place.
        EXPECT_NE(sweep, before[s]) << s;
        for (const auto& model : sweep->models)
        {
            const auto* capture = dynamic_cast<const Model::ZefModelProcessor*>(model.get());
            ASSERT_NE(capture, nullptr);
            EXPECT_FALSE(capture->isFullQuality()) << s;
            EXPECT_EQ(capture->getHostRate(), fs) << s;
        }
    }
    EXPECT_FLOAT_EQ(processor.parameterState.apvts.getRawParameterValue("dyn_gain")->load(), 33.0f);
    EXPECT_TRUE(processor.hasSweep(ZefPluginProcessor::SweepSlot::amp));
}

TEST_F(ProcessorSweeps, DriveSlotMorphsWithTheDriveKnobWithoutAllocating)
{
    ZefPluginProcessor processor;
    processor.prepareToPlay(fs, blockSize);
    setRaw(processor, "ts9_bypass", 1.0f);
    juce::AudioBuffer<float> buffer(2, blockSize);
    long long clock = 0;
    playSine(processor, buffer, clock);
    const auto* sweep = processor.engine.driveSweep.load();
    ASSERT_NE(sweep, nullptr) << "the first preparation installs the built-in drive sweep";
    EXPECT_EQ(sweep->models.size(), driveSweepFactoryCaptures.size());

    const auto levelAt = [&](float drive)
    {
        setRaw(processor, "ts9_drive", drive);
        for (int b = 0; b < 20; ++b) // the 50 ms position ramp and the captures settle
            playSine(processor, buffer, clock);
        double sum = 0.0;
        for (int b = 0; b < 20; ++b)
        {
            playSine(processor, buffer, clock);
            for (int i = 0; i < blockSize; ++i)
                sum += static_cast<double>(buffer.getSample(0, i)) * buffer.getSample(0, i);
        }
        // Mean power of channel 0 over 20 blocks, in dB.
        return 10.0 * std::log10(sum / (20.0 * blockSize));
    };
    EXPECT_GT(std::abs(levelAt(100.0f) - levelAt(0.0f)), 1.0) << "the drive knob moves through the captures";

    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocation hooks are not available in this build";
    std::size_t allocations = 0;
    {
        const zef_test::AllocationCounter counter;
        for (int b = 0; b < 400; ++b)
        {
            // The drive moves every block across 0 to 99, so the sweep changes pair and weight
            // while allocations are counted.
            setRaw(processor, "ts9_drive", static_cast<float>(b % 100));
            playSine(processor, buffer, clock);
        }
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
}
} // namespace

// A restored state (or the A/B swap) naming another drive group puts that group's sweep in the drive
// slot; a group that cannot be built is cleared and the built-in sweep plays.
TEST_F(ProcessorSweeps, ARestoredStateBringsItsDriveGroup)
{
    const auto pedal = firstEmbeddedPedal();
    ASSERT_TRUE(pedal.isNotEmpty());
    int pedalCaptures = 0;
    // Counts the embedded files of this one pedal, which its sweep should load as models.
    for (const auto& payload : FactoryContent::embeddedPayloads())
        pedalCaptures += payload.fileName.startsWith("PDL_" + pedal + " - G") ? 1 : 0;

    ZefPluginProcessor processor;
    processor.prepareToPlay(fs, blockSize);
    juce::AudioBuffer<float> buffer(2, blockSize);
    long long clock = 0;
    // Sets the group, saves the state and restores it, then plays a block. The drive sweep must be
    // a new object, and the lambda returns its model count.
    const auto driveModelsAfterRestoring = [&](const juce::String& group)
    {
        processor.parameterState.setDriveSweepGroup(group);
        juce::MemoryBlock saved;
        processor.getStateInformation(saved);
        const auto* before = processor.engine.driveSweep.load();
        processor.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        playSine(processor, buffer, clock);
        const auto* sweep = processor.engine.driveSweep.load();
        EXPECT_NE(sweep, before) << group;
        return sweep != nullptr ? sweep->models.size() : 0u;
    };

    EXPECT_EQ(driveModelsAfterRestoring(pedal), static_cast<size_t>(pedalCaptures));
    EXPECT_EQ(processor.parameterState.getDriveSweepGroup(), pedal);
    // A group that cannot be built is cleared to empty, and the drive slot then plays a sweep with
    // as many models as driveVariantFactoryCaptures lists.
    EXPECT_EQ(driveModelsAfterRestoring("No Such Pedal"), driveVariantFactoryCaptures.size());
    EXPECT_EQ(processor.parameterState.getDriveSweepGroup(), "");
}
