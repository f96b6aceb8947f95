#include "block_response.h"
#include "effect_test_signals.h"
#include "engine/boost_block.h"
#include "engine/chorus_block.h"
#include "engine/flanger_block.h"
#include "engine/phaser_block.h"
#include "engine/pitch_shifter_block.h"
#include "engine/tremolo_block.h"
#include "engine/wah_block.h"
#include "support/alloc_counter.h"
#include "support/signal_measures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

using namespace effect_test;

namespace
{
using Complex = std::complex<double>;

[[nodiscard]] Complex unitDelay(double hz, double fs)
{
    return std::polar(1.0, -2.0 * std::numbers::pi * hz / fs);
}

// Steady-state gain of a block for a sine at `hz`: one second of tone, measured over its second half.
template <typename Block> double measuredGain(Block& block, double fs, double hz)
{
    auto samples = sine(fs, hz, static_cast<int>(fs));
    processInBlocks(samples, 256, [&](auto& b) { block.process(b); });
    const int half = static_cast<int>(fs / 2);
    return amplitudeAt(samples, half, half, fs, hz);
}

std::vector<float> guitarLikeSignal(double fs, int count)
{
    // A plucked-string stand-in: three harmonics and a little noise, so every block has work to do.
    std::vector<float> samples(static_cast<size_t>(count));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
    for (int i = 0; i < count; ++i)
    {
        const double t = i / fs;
        samples[static_cast<size_t>(i)] =
            static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 196.0 * t) +
                               0.15 * std::sin(2.0 * std::numbers::pi * 392.0 * t) +
                               0.08 * std::sin(2.0 * std::numbers::pi * 1176.0 * t)) +
            noise(random);
    }
    return samples;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Behaviour every pedal of the chain shares: the 20 ms engage cross-fade, block-size independence
// and no allocation while processing.

template <typename Block> class PedalBlock : public ::testing::Test
{
protected:
    static constexpr double fs = 48000.0;
    static constexpr int preparedBlock = 512;

    std::unique_ptr<Block> makeBlock(bool off)
    {
        auto block = std::make_unique<Block>();
        block->off = off;
        block->prepare(fs, preparedBlock);
        return block;
    }
};

using PedalBlocks = ::testing::Types<PitchShifterBlock, PhaserBlock, FlangerBlock, TremoloBlock, ChorusBlock,
                                     BoostBlock, WahBlock>;
TYPED_TEST_SUITE(PedalBlock, PedalBlocks);

TYPED_TEST(PedalBlock, SwitchingOffFadesToTheDrySignalWithin20ms)
{
    auto block = this->makeBlock(false);
    const auto input = guitarLikeSignal(this->fs, 48000);
    auto warmUp = std::vector<float>(input.begin(), input.begin() + 24000);
    processInBlocks(warmUp, 256, [&](auto& b) { block->process(b); });

    block->off = true;
    auto output = std::vector<float>(input.begin() + 24000, input.end());
    processInBlocks(output, 256, [&](auto& b) { block->process(b); });

    double earlyDifference = 0.0;
    for (int i = 0; i < 240; ++i)
        earlyDifference =
            std::max(earlyDifference, std::abs(double(output[size_t(i)]) - input[size_t(24000 + i)]));
    EXPECT_GT(earlyDifference, 1.0e-4) << "the wet signal fades out, it does not vanish at once";
    for (int i = 960; i < 24000; ++i)
        ASSERT_EQ(output[size_t(i)], input[size_t(24000 + i)]) << "sample " << i;
}

TYPED_TEST(PedalBlock, SwitchingOnStartsFromTheDrySignal)
{
    auto block = this->makeBlock(true);
    const auto input = guitarLikeSignal(this->fs, 12000);
    auto output = input;
    processInBlocks(output, 256, [&](auto& b) { block->process(b); });
    for (size_t i = 0; i < 4096; ++i)
        ASSERT_EQ(output[i], input[i]) << "an off pedal passes the signal untouched";

    block->off = false;
    // Blocks of 256 from sample 4096: the pedal engages on the first one.
    for (size_t i = 4096; i < 4106; ++i)
        EXPECT_NEAR(output[i], input[i], 0.02) << "no click at sample " << i;
}

TYPED_TEST(PedalBlock, OutputDoesNotDependOnHowTheSignalIsCutIntoBlocks)
{
    const auto input = guitarLikeSignal(this->fs, 30000);
    auto inLongBlocks = input;
    auto inShortBlocks = input;
    auto first = this->makeBlock(false);
    auto second = this->makeBlock(false);
    // 1000 is longer than the prepared 512: such blocks must still be handled.
    processInBlocks(inLongBlocks, 1000, [&](auto& b) { first->process(b); });
    processInBlocks(inShortBlocks, 37, [&](auto& b) { second->process(b); });
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR(inLongBlocks[i], inShortBlocks[i], 1.0e-6) << "sample " << i;
}

TYPED_TEST(PedalBlock, ProcessDoesNotAllocate)
{
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocator hooks are not available in this build";
    auto block = this->makeBlock(false);
    const auto input = guitarLikeSignal(this->fs, 20000);
    auto samples = input;
    zef_test::AllocationCounter counter;
    for (int pass = 0; pass < 4; ++pass)
    {
        block->off = pass == 2;
        processInBlocks(samples, pass == 1 ? 1000 : 64, [&](auto& b) { block->process(b); });
    }
    EXPECT_EQ(counter.count(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Pitch shifter

struct PitchCase
{
    double fs;
    float semitones;
    double inputHz;
};

class PitchShift : public ::testing::TestWithParam<PitchCase>
{
};

TEST_P(PitchShift, MovesTheFundamentalByTheInterval)
{
    const auto [fs, semitones, inputHz] = GetParam();
    PitchShifterBlock block;
    block.semitones = semitones;
    block.off = false;
    block.prepare(fs, 256);

    auto samples = sine(fs, inputHz, static_cast<int>(1.5 * fs), 0.5f);
    processInBlocks(samples, 256, [&](auto& b) { block.process(b); });

    const double expectedHz = inputHz * std::pow(2.0, semitones / 12.0);
    const int start = static_cast<int>(fs);
    const int count = static_cast<int>(0.5 * fs);
    EXPECT_NEAR(dominantFrequency(samples, start, count, fs, 50.0, 1500.0), expectedHz, 0.5);
    EXPECT_GT(amplitudeAt(samples, start, count, fs, expectedHz),
              10.0 * amplitudeAt(samples, start, count, fs, inputHz))
        << "the original pitch is gone";
}

INSTANTIATE_TEST_SUITE_P(Intervals, PitchShift,
                         ::testing::Values(PitchCase{48000.0, 12.0f, 220.0},
                                           PitchCase{48000.0, -12.0f, 220.0},
                                           PitchCase{44100.0, 12.0f, 196.0}, PitchCase{96000.0, 12.0f, 110.0},
                                           PitchCase{48000.0, 7.0f, 220.0}, PitchCase{48000.0, -5.0f, 330.0},
                                           // At rates whose 24 ms window would overrun the ring.
                                           PitchCase{384000.0, 12.0f, 220.0}));

TEST(PitchShifter, UnshiftedOutputIsAContinuousCopyOfTheInput)
{
    constexpr double fs = 48000.0;
    PitchShifterBlock block;
    block.semitones = 0.0f;
    block.off = false;
    block.prepare(fs, 128);

    // 5 s: the output never drops out, and ends as one delayed copy.
    auto samples = sine(fs, 220.0, static_cast<int>(5 * fs), 0.5f);
    processInBlocks(samples, 128, [&](auto& b) { block.process(b); });

    const int period = static_cast<int>(std::ceil(fs / 220.0));
    const int settled = static_cast<int>(3.7 * fs);
    for (int start = 2400; start + period < static_cast<int>(samples.size()); start += period)
    {
        float peak = 0.0f;
        for (int i = start; i < start + period; ++i)
            peak = std::max(peak, std::abs(samples[size_t(i)]));
        ASSERT_GT(peak, 0.1f) << "gap at sample " << start;
        ASSERT_LT(peak, 0.51f) << "overshoot at sample " << start;
        if (start > settled)
        {
            ASSERT_GT(peak, 0.49f) << "a settled shifter plays one delayed copy, sample " << start;
        }
    }
    EXPECT_NEAR(dominantFrequency(samples, settled, static_cast<int>(1.2 * fs), fs, 100, 400), 220.0, 0.1);
}

// Unshifted at full mix, the pedal plays one delayed copy at the input's level from the start: after
// preparing, after a reset and when engaged. Two taps some 576 samples apart would comb instead,
// nearly cancelling a tone for which that distance is an odd number of half periods (208.3 Hz).
class UnshiftedPitch : public ::testing::TestWithParam<double>
{
};

TEST_P(UnshiftedPitch, PlaysAtTheInputLevelFromTheStart)
{
    constexpr double fs = 48000.0;
    const double hz = GetParam();
    const auto levelsDb = [&](PitchShifterBlock& block, int from)
    {
        auto samples = sine(fs, hz, static_cast<int>(4.0 * fs), 0.5f);
        processInBlocks(samples, 256, [&](auto& b) { block.process(b); });
        std::vector<double> levels;
        constexpr int window = 2400;
        for (int start = from; start + window <= static_cast<int>(samples.size()); start += window)
            levels.push_back(20.0 * std::log10(amplitudeAt(samples, start, window, fs, hz) / 0.5));
        return levels;
    };
    const auto expectUnity = [&](const std::vector<double>& levels, const char* when)
    {
        for (size_t k = 0; k < levels.size(); ++k)
            ASSERT_NEAR(levels[k], 0.0, 0.1) << when << ", window " << k;
    };

    PitchShifterBlock block;
    block.semitones = 0.0f;
    block.off = false;
    block.prepare(fs, 256);
    expectUnity(levelsDb(block, 2400), "prepared"); // from 50 ms: past the taps' delay

    block.reset();
    expectUnity(levelsDb(block, 2400), "after a reset");

    PitchShifterBlock engaged;
    engaged.semitones = 0.0f;
    engaged.off = true;
    engaged.prepare(fs, 256);
    auto before = sine(fs, hz, 24000, 0.5f);
    processInBlocks(before, 256, [&](auto& b) { engaged.process(b); });
    engaged.off = false;
    expectUnity(levelsDb(engaged, 2400), "engaged"); // from 50 ms: past the 20 ms fade
}

INSTANTIATE_TEST_SUITE_P(Tones, UnshiftedPitch, ::testing::Values(208.3, 220.0, 110.0, 440.0));

TEST(PitchShifter, KeepsRecordingWhileOffSoEngagingNeedsNoRefill)
{
    constexpr double fs = 48000.0;
    PitchShifterBlock block;
    block.semitones = 12.0f;
    block.off = true;
    block.prepare(fs, 256);
    auto samples = sine(fs, 220.0, 24000, 0.5f);
    processInBlocks(samples, 256, [&](auto& b) { block.process(b); });

    block.off = false;
    auto engaged = sine(fs, 220.0, 4800, 0.5f);
    processInBlocks(engaged, 256, [&](auto& b) { block.process(b); });
    // Right after the fade-in the shifter plays from its history.
    float peak = 0.0f;
    for (size_t i = 960; i < 1200; ++i)
        peak = std::max(peak, std::abs(engaged[i]));
    EXPECT_GT(peak, 0.35f);
}

struct SpliceCase
{
    double periodSamples;
    float baseDelay;
    float referenceDelay;
    int expectedOffset;
};

class PitchShifterSplice : public ::testing::TestWithParam<SpliceCase>
{
};

// On a periodic signal the best continuation is the first even offset that puts the restarted
// tap a whole number of periods away from the reference; the search ends at 0.65 x window.
TEST_P(PitchShifterSplice, FindsTheFirstBestAlignedOffsetWithinTheSearchRange)
{
    const auto [period, base, reference, expected] = GetParam();
    constexpr double fs = 48000.0;
    PitchShifterBlock block;
    block.off = true; // records only
    block.prepare(fs, 512);
    auto samples = sine(fs, fs / period, 8192, 0.5f);
    processInBlocks(samples, 512, [&](auto& b) { block.process(b); });

    EXPECT_EQ(block.findSpliceOffset(base, reference), expected);
}

INSTANTIATE_TEST_SUITE_P(Alignments, PitchShifterSplice,
                         ::testing::Values(SpliceCase{100.0, 600.0f, 50.0f,
                                                      50}, // also aligned at 150, 250, ...
                                           SpliceCase{100.0, 300.0f, 1000.0f, 0}, //
                                           SpliceCase{100.0, 1001.0f, 37.0f, 36}, //
                                           SpliceCase{100.0, 6.0f, 700.0f, 94},   //
                                           SpliceCase{2000.0, 3.0f, 751.0f, 748}, // the last offset searched
                                           SpliceCase{2000.0, 3.0f, 763.0f, 748} // alignment beyond the range
                                           ));

// ---------------------------------------------------------------------------------------------
// Phaser: at depth 0 four fixed first-order all-passes at 200 Hz, fed back and mixed 50/50.

struct PhaserCase
{
    float feedback;
    double hz;
};

class PhaserResponse : public ::testing::TestWithParam<PhaserCase>
{
};

TEST_P(PhaserResponse, MatchesTheAllPassCascadeAtDepthZero)
{
    const auto [feedback, hz] = GetParam();
    constexpr double fs = 48000.0;
    PhaserBlock block;
    block.depth = 0.0f;
    block.feedback = feedback;
    block.off = false;
    block.prepare(fs, 256);

    const double g = std::tan(std::numbers::pi * 200.0 / fs);
    const double a = (g - 1.0) / (g + 1.0);
    const Complex z1 = unitDelay(hz, fs);
    const Complex allPass = (a + z1) / (1.0 + a * z1);
    const Complex chain = std::pow(allPass, 4);
    const double expected =
        std::abs(0.5 * (1.0 + chain / (1.0 - static_cast<double>(feedback) * z1 * chain)));

    EXPECT_NEAR(measuredGain(block, fs, hz), expected, 0.003);
}

INSTANTIATE_TEST_SUITE_P(Frequencies, PhaserResponse,
                         ::testing::Values(PhaserCase{0.0f, 83.0}, PhaserCase{0.0f, 200.0},
                                           PhaserCase{0.0f, 483.0}, PhaserCase{0.0f, 2000.0},
                                           PhaserCase{0.5f, 83.0}, PhaserCase{0.5f, 300.0},
                                           PhaserCase{0.9f, 483.0}));

TEST(Phaser, SweepsTheNotchWithTheLfo)
{
    constexpr double fs = 48000.0;
    PhaserBlock block;
    block.depth = 1.0f;
    block.feedback = 0.0f;
    block.rate = 1.0f;
    block.off = false;
    block.prepare(fs, 256);
    // A 1 Hz sweep over a steady tone: the level rises and falls as the notches pass.
    auto samples = sine(fs, 700.0, 96000, 0.5f);
    processInBlocks(samples, 256, [&](auto& b) { block.process(b); });
    double quietest = 1.0, loudest = 0.0;
    for (int start = 48000; start + 960 <= 96000; start += 480)
    {
        const double level = amplitudeAt(samples, start, 960, fs, 700.0);
        quietest = std::min(quietest, level);
        loudest = std::max(loudest, level);
    }
    EXPECT_LT(quietest, 0.1);
    EXPECT_GT(loudest, 0.45);
}

// ---------------------------------------------------------------------------------------------
// Flanger: at depth 0 a fixed 0.5 ms comb with feedback.

struct FlangerCase
{
    double fs;
    float feedback;
};

class FlangerComb : public ::testing::TestWithParam<FlangerCase>
{
};

TEST_P(FlangerComb, ImpulseRepeatsEveryHalfMillisecondDecayingByTheFeedback)
{
    const auto [fs, feedback] = GetParam();
    FlangerBlock block;
    block.depth = 0.0f;
    block.feedback = feedback;
    block.off = false;
    block.prepare(fs, 256);

    std::vector<float> samples(1024, 0.0f);
    samples[0] = 1.0f;
    processInBlocks(samples, 256, [&](auto& b) { block.process(b); });

    const int delay = static_cast<int>(std::lround(0.0005 * fs));
    for (int i = 0; i < 1024; ++i)
    {
        double expected = 0.0;
        if (i == 0)
            expected = 0.5;
        else if (i % delay == 0)
            expected = 0.5 * std::pow(feedback, i / delay - 1);
        ASSERT_NEAR(samples[size_t(i)], expected, 1.0e-4) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, FlangerComb,
                         ::testing::Values(FlangerCase{48000.0, 0.0f}, FlangerCase{48000.0, 0.5f},
                                           FlangerCase{96000.0, 0.9f}));

// Switched off, the flanger keeps its line fed with the dry signal: engaged mid-note, its delayed copy
// continues the note instead of starting from silence (a tick at the delay), its feedback grows in
// without a seam, and engaged in silence it plays nothing of what it held before.
TEST(Flanger, EngagesMidNoteWithoutATickAndKeepsNoOldSignal)
{
    constexpr double fs = 48000.0;
    constexpr double hz = 125.0;
    constexpr float amplitude = 0.3f;
    constexpr int block = 256;
    for (const float feedback : {0.0f, 0.5f})
    {
        // Held at the longest delay, 8 ms (one period of the note): there the fade is furthest in when
        // the delayed copy, and then its first echo, would begin.
        FlangerBlock flanger;
        flanger.feedback = feedback;
        flanger.depth = 1.0f;
        flanger.rate = 0.01f;
        flanger.off = true;
        flanger.prepare(fs, block);
        flanger.lfoPhase = 0.25f;

        // The note peaks where the pedal engages, after 20 blocks.
        const long long engageAt = 20 * block;
        long long t = 0;
        std::vector<float> heard;
        // The output of the next blocks, preceded by the last sample before them.
        const auto play = [&](int blocks, bool note)
        {
            const size_t from = heard.empty() ? 0 : heard.size() - 1;
            juce::AudioBuffer<float> buffer(1, block);
            for (int b = 0; b < blocks; ++b)
            {
                for (int i = 0; i < block; ++i, ++t)
                    buffer.setSample(0, i,
                                     note ? amplitude * static_cast<float>(
                                                            std::cos(2.0 * std::numbers::pi * hz *
                                                                     static_cast<double>(t - engageAt) / fs))
                                          : 0.0f);
                flanger.process(buffer);
                heard.insert(heard.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
            }
            return std::vector<float>(heard.begin() + static_cast<std::ptrdiff_t>(from), heard.end());
        };
        (void)play(20, true);
        flanger.off = false;
        const auto engaged = play(20, true);
        // y = x + e (r - x) / 2, with r the line read back. The note steps by at most s = 2 pi f / fs x a
        // a sample; the line, holding the note and its echoes, by at most s / (1 - feedback), at a level
        // of at most a / (1 - feedback); the fade moves e by 1 / 960 a sample.
        const double s = 2.0 * std::numbers::pi * hz / fs * amplitude;
        const double line = 1.0 / (1.0 - feedback);
        const double bound = 1.02 * (0.5 * s * (1.0 + line) + amplitude * (1.0 + line) / (2.0 * 960.0));
        EXPECT_LT(zef_test::largestStep(engaged), bound) << "feedback " << feedback;

        flanger.feedback = 0.7f;
        (void)play(100, true);
        flanger.off = true;
        (void)play(200, false);
        flanger.off = false;
        const auto silence = play(20, false);
        for (size_t i = 1; i < silence.size(); ++i)
            ASSERT_EQ(silence[i], 0.0f) << "feedback " << feedback << ", sample " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Tremolo

class TremoloDepth : public ::testing::TestWithParam<float>
{
};

TEST_P(TremoloDepth, GainFollowsTheSineLfo)
{
    const float depth = GetParam();
    constexpr double fs = 48000.0;
    constexpr double rate = 4.0;
    TremoloBlock block;
    block.depth = depth;
    block.rate = static_cast<float>(rate);
    block.off = false;
    block.prepare(fs, 256);

    std::vector<float> samples(48000, 1.0f);
    processInBlocks(samples, 256, [&](auto& b) { block.process(b); });

    double lowest = 10.0, highest = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        const double lfo = std::sin(2.0 * std::numbers::pi * rate * (i + 1) / fs);
        const double d = depth;
        const double gain = std::clamp(((0.5 * lfo + 0.5) * d + (1.0 - d)) * (1.0 + 0.35 * d), 0.0, 1.5);
        ASSERT_NEAR(samples[size_t(i)], gain, 3.0e-3) << "sample " << i;
        lowest = std::min(lowest, double(samples[size_t(i)]));
        highest = std::max(highest, double(samples[size_t(i)]));
    }
    if (depth == 1.0f)
    {
        EXPECT_NEAR(lowest, 0.0, 1.0e-3);
        EXPECT_NEAR(highest, 1.35, 1.0e-3);
    }
    if (depth == 0.0f)
    {
        EXPECT_FLOAT_EQ(lowest, 1.0);
        EXPECT_FLOAT_EQ(highest, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, TremoloDepth, ::testing::Values(0.0f, 0.6f, 1.0f));

// ---------------------------------------------------------------------------------------------
// Chorus

TEST(Chorus, MixesTheFrameworkChorusAndFollowsItsSettings)
{
    constexpr double fs = 48000.0;
    const auto input = guitarLikeSignal(fs, 24000);
    const auto difference = [&](float mix)
    {
        ChorusBlock block;
        block.mix = mix;
        block.off = false;
        block.prepare(fs, 256);
        auto samples = input;
        processInBlocks(samples, 256, [&](auto& b) { block.process(b); });
        double largest = 0.0;
        for (size_t i = 12000; i < samples.size(); ++i)
            largest = std::max(largest, std::abs(double(samples[i]) - input[i]));
        return largest;
    };
    EXPECT_LT(difference(0.0f), 1.0e-6) << "mix 0 leaves only the dry signal";
    EXPECT_GT(difference(0.5f), 0.05);
}

// ---------------------------------------------------------------------------------------------
// Boost: a first-order treble booster.

struct BoostCase
{
    double fs;
    float boostDb;
    float rangeHz;
    double hz;
};

class BoostResponse : public ::testing::TestWithParam<BoostCase>
{
};

TEST_P(BoostResponse, LiftsTheTrebleAboveTheRange)
{
    const auto [fs, boostDb, rangeHz, hz] = GetParam();
    BoostBlock block;
    block.boostDb = boostDb;
    block.rangeHz = rangeHz;
    block.off = false;
    block.prepare(fs, 256);

    const double k = std::pow(10.0, boostDb / 20.0) - 1.0;
    const double c =
        1.0 - std::exp(-2.0 * std::numbers::pi * std::clamp(double(rangeHz), 20.0, 0.45 * fs) / fs);
    const Complex lowPass = c / (1.0 - (1.0 - c) * unitDelay(hz, fs));
    const double expected = std::abs(1.0 + k * (1.0 - lowPass));

    EXPECT_NEAR(measuredGain(block, fs, hz), expected, 0.002 * expected);
}

INSTANTIATE_TEST_SUITE_P(Settings, BoostResponse,
                         ::testing::Values(BoostCase{48000.0, 0.0f, 1200.0f, 3000.0}, // transparent
                                           BoostCase{48000.0, 12.0f, 1200.0f, 60.0},
                                           BoostCase{48000.0, 12.0f, 1200.0f, 1200.0},
                                           BoostCase{48000.0, 12.0f, 1200.0f, 8000.0},
                                           BoostCase{44100.0, 20.0f, 100.0f, 2000.0},
                                           BoostCase{96000.0, 6.0f, 4000.0f, 10000.0}));

// ---------------------------------------------------------------------------------------------
// Wah

struct WahCase
{
    double fs;
    float position;
    float resonance;
    double hz;
};

class WahPedalResponse : public ::testing::TestWithParam<WahCase>
{
};

// The wah in pedal mode, a fixed state-variable band-pass with a little dry signal: its bilinear
// response at `hz`.
double wahPedalGain(double fs, double position, double resonance, double hz)
{
    const double centre = std::clamp(350.0 * std::pow(44.0 / 7.0, position), 30.0, 0.45 * fs);
    const double g = std::tan(std::numbers::pi * centre / fs);
    const double k = 1.0 / (resonance * 5.3 + 0.7);
    const Complex z1 = unitDelay(hz, fs);
    const Complex bandPass =
        g * (1.0 - z1 * z1) /
        ((1.0 + k * g + g * g) + 2.0 * (g * g - 1.0) * z1 + (1.0 - k * g + g * g) * z1 * z1);
    return std::abs(1.02 * k * bandPass + 0.15);
}

TEST_P(WahPedalResponse, MatchesTheBandPassAtThePedalPosition)
{
    const auto [fs, position, resonance, hz] = GetParam();
    WahBlock block;
    block.pedalMode = true;
    block.pedalPosition = position;
    block.resonance = resonance;
    block.off = false;
    block.prepare(fs, 256);

    const double expected = wahPedalGain(fs, position, resonance, hz);
    EXPECT_NEAR(measuredGain(block, fs, hz), expected, 0.003 * std::max(1.0, expected));
}

INSTANTIATE_TEST_SUITE_P(Positions, WahPedalResponse,
                         ::testing::Values(WahCase{48000.0, 1.0f, 0.6f, 2200.0}, // heel up: centre 2200 Hz
                                           WahCase{48000.0, 1.0f, 0.6f, 700.0},
                                           WahCase{48000.0, 0.0f, 0.6f, 350.0}, // toe down: 350 Hz
                                           WahCase{48000.0, 0.0f, 1.0f, 1400.0},
                                           WahCase{44100.0, 0.5f, 0.0f, 877.0},
                                           WahCase{96000.0, 1.0f, 1.0f, 2200.0}));

TEST(Wah, AutoModeOpensWithThePlayingLevel)
{
    constexpr double fs = 48000.0;
    const auto trebleGain = [&](float amplitude)
    {
        WahBlock block;
        block.pedalMode = false;
        block.sensitivity = 1.0f;
        block.off = false;
        block.prepare(fs, 256);
        auto samples = sine(fs, 2000.0, 24000, amplitude);
        processInBlocks(samples, 256, [&](auto& b) { block.process(b); });
        return amplitudeAt(samples, 12000, 12000, fs, 2000.0) / amplitude;
    };
    // Soft playing leaves the filter near 350 Hz; hard playing sweeps it up to the tone.
    EXPECT_LT(trebleGain(0.005f), 0.4);
    EXPECT_GT(trebleGain(0.8f), 0.9);
}

// A new flanger depth moves the comb's delay, a new feedback the level that goes round the loop,
// and a new wah resonance the band-pass's output scale: each moves over 20 ms, as a step at the
// block edge clicked (it added 0.05 to 0.6 to the sine's second difference, 5 to 150 times what
// the settled sine has). The resonance a rising feedback builds lifts the sine a little on the way.
TEST(PedalSettings, DepthFeedbackAndResonanceMoveWithoutAClick)
{
    constexpr double fs = 48000.0;
    FlangerBlock flanger;
    PhaserBlock phaser;
    WahBlock wah;
    struct Case
    {
        const char* name;
        double hz;
        std::function<void()> before, change;
        std::function<void(juce::AudioBuffer<float>&)> process;
    };
    const Case cases[] = {
        {"flanger depth 70 % to 0", 1000.0, [&] { flanger.depth = 0.7f; }, [&] { flanger.depth = 0.0f; },
         [&](auto& b) { flanger.process(b); }},
        {"flanger feedback 0 to 90 %", 1000.0, [&] { flanger.feedback = 0.0f; },
         [&] { flanger.feedback = 0.9f; }, [&](auto& b) { flanger.process(b); }},
        {"phaser feedback 0 to 90 %", 1000.0, [&] { phaser.feedback = 0.0f; },
         [&] { phaser.feedback = 0.9f; }, [&](auto& b) { phaser.process(b); }},
        {"wah resonance 60 % to 0", 877.0, [&] { wah.resonance = 0.6f; }, [&] { wah.resonance = 0.0f; },
         [&](auto& b) { wah.process(b); }},
    };
    for (const auto& c : cases)
    {
        flanger = {};
        flanger.feedback = 0.0f;
        phaser = {};
        wah = {};
        wah.pedalMode = true;
        wah.pedalPosition = 0.5f;
        flanger.off = phaser.off = wah.off = false;
        c.before();
        flanger.prepare(fs, 256);
        phaser.prepare(fs, 256);
        wah.prepare(fs, 256);
        const auto figures = block_response::playAcrossAChange(c.process, c.change, fs, c.hz);
        EXPECT_LT(figures.duringChange, 3.0f * figures.settled) << c.name;
    }
    // The wah's new level is its band-pass's at the new resonance.
    const auto figures = block_response::playAcrossAChange([&](auto& b) { wah.process(b); },
                                                           [&] { wah.resonance = 0.6f; }, fs, 877.0);
    EXPECT_NEAR(figures.levelChangeDb,
                20.0 * std::log10(wahPedalGain(fs, 0.5, 0.6, 877.0) / wahPedalGain(fs, 0.5, 0.0, 877.0)),
                0.05);
}
