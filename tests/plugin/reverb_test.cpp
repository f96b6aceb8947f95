/*
 * Checks the reverb block and its spring algorithm. The tests cover tails that decay without NaN
 * for each algorithm, rate and channel count; switching off that gates only the input; dry routing
 * at mix 0; stereo output from mono input; fading between algorithms; pre-delay shifting and
 * gliding; cut-filter corners at their limits; spring stage counts; and grouped spring processing
 * that is bit-identical to sample-by-sample processing with no allocation. The helpers set the
 * block's targets and then prepare it, run it in place over vectors in engine-sized blocks, and
 * take the wet signal as output minus dry.
 */
#include "effect_test_signals.h"
#include "engine/reverb_block.h"
#include "engine/spring_reverb.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <random>
#include <tuple>
#include <vector>

using namespace effect_test;

namespace
{
// These indices are written to requestedAlgorithm and compared with activeAlgorithm; the
// allocation test cycles through them with pass % 3.
constexpr int room = 0;
constexpr int spring = 1;
constexpr int plate = 2;

// The defaults are 48 kHz, room, size 0.7, damping 0.3, fully wet and no pre-delay; brace
// initialisation such as {fs, algorithm} overrides only the leading fields.
struct Settings
{
    double fs = 48000.0;
    int algorithm = room;
    float size = 0.7f;
    float damping = 0.3f;
    float mix = 1.0f;
    float preDelayMs = 0.0f;
};

// All fields are written before prepare(fs, 512), and `off` is cleared so the block takes input
// from the start.
void configure(ReverbBlock& reverb, const Settings& s)
{
    reverb.requestedAlgorithm = s.algorithm;
    reverb.sizeTarget = s.size;
    reverb.dampingTarget = s.damping;
    reverb.mix = s.mix;
    reverb.preDelayMs = s.preDelayMs;
    reverb.off = false;
    reverb.prepare(s.fs, 512);
}

// The seeded generator makes each call reproducible; different seeds give the two channels, or a
// second burst, different noise.
std::vector<float> noiseThenSilence(int noiseSamples, int total, unsigned seed = 3)
{
    std::vector<float> samples(static_cast<size_t>(total), 0.0f);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (int i = 0; i < noiseSamples; ++i)
        samples[static_cast<size_t>(i)] = noise(random);
    return samples;
}

// Runs the reverb over one or two channels in blocks, as the engine does. Channel 1 starts as given.
void run(ReverbBlock& reverb, std::vector<float>& left, std::vector<float>* right, bool stereoInput,
         int blockSize = 256)
{
    const int total = static_cast<int>(left.size());
    for (int start = 0; start < total; start += blockSize)
    {
        // The pointers are offsets into the vectors, and the JUCE buffer refers to that memory, so
        // the reverb writes straight into `left` and `right`.
        float* channels[] = {left.data() + start, right != nullptr ? right->data() + start : nullptr};
        juce::AudioBuffer<float> block(channels, right != nullptr ? 2 : 1,
                                       std::min(blockSize, total - start));
        reverb.process(block, stereoInput);
    }
}

// The wet part is taken as the difference between processed output and the dry input.
std::vector<float> wetPart(const std::vector<float>& output, const std::vector<float>& dry)
{
    std::vector<float> wet(output.size());
    for (size_t i = 0; i < output.size(); ++i)
        wet[i] = output[i] - dry[i];
    return wet;
}

// Sums squares over [start, start + count) without bounds checks, so callers keep the window
// inside the vector.
double energy(const std::vector<float>& samples, size_t start, size_t count)
{
    double sum = 0.0;
    for (size_t i = start; i < start + count; ++i)
        sum += double(samples[i]) * samples[i];
    return sum;
}
} // namespace

// The parameters are algorithm, sample rate and channel count; Combine makes 3 × 3 × 2 = 18 cases.
class ReverbTail : public ::testing::TestWithParam<std::tuple<int, double, int>>
{
};

TEST_P(ReverbTail, DecaysWithoutNaN)
{
    const auto [algorithm, fs, channels] = GetParam();
    ReverbBlock reverb;
    configure(reverb, {fs, algorithm});
    // Four seconds in all, of which the first 0.1 s is noise.
    const int total = static_cast<int>(4.0 * fs);
    const auto dry = noiseThenSilence(static_cast<int>(0.1 * fs), total);
    auto left = dry;
    std::vector<float> right(dry.size(), 0.0f);
    run(reverb, left, channels == 2 ? &right : nullptr, false);
    // Stereo output is expected exactly when a second channel is passed.
    EXPECT_EQ(reverb.stereoOutput, channels == 2);

    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << "sample " << i;
    const auto wet = wetPart(left, dry);
    const auto window = static_cast<size_t>(0.5 * fs);
    // The reference window runs from 0.5 s to 1.0 s, after the noise has ended at 0.1 s.
    double previous = energy(wet, window, window);
    EXPECT_GT(previous, 1.0e-3) << "the reverb rings";
    // Each following half-second window must hold less energy than the one before it, ending with
    // the window from 3.5 s to 4.0 s.
    for (size_t start = 2 * window; start + window <= wet.size(); start += window)
    {
        const double now = energy(wet, start, window);
        EXPECT_LT(now, previous) << "window from " << start;
        previous = now;
    }
    // An energy ratio of 1e-4 is 40 dB.
    EXPECT_LT(previous, 1.0e-4 * energy(wet, window, window)) << "at least 40 dB down after 3.5 s";
}

INSTANTIATE_TEST_SUITE_P(AlgorithmsRatesChannels, ReverbTail,
                         ::testing::Combine(::testing::Values(room, spring, plate),
                                            ::testing::Values(44100.0, 48000.0, 96000.0),
                                            ::testing::Values(1, 2)));

class ReverbSwitch : public ::testing::TestWithParam<int>
{
};

// Switching off gates only the input: the tail is exactly what it would have been with silence
// after the switch, whatever is played once the 20 ms fade has passed.
TEST_P(ReverbSwitch, OffLetsTheTailRingAndIgnoresNewInput)
{
    constexpr double fs = 48000.0;
    const int algorithm = GetParam();
    // Renders the wet output after switching off, with or without new input arriving after the
    // switch.
    const auto tailAfterSwitch = [&](bool playOn)
    {
        ReverbBlock reverb;
        configure(reverb, {fs, algorithm});
        const auto dry = noiseThenSilence(4800, 48000);
        // 200 ms are played with the block on: 100 ms of noise, then 100 ms of silence.
        auto before = std::vector<float>(dry.begin(), dry.begin() + 9600);
        run(reverb, before, nullptr, false);
        reverb.off = true;
        auto input = std::vector<float>(38400, 0.0f);
        if (playOn)
        {
            const auto more = noiseThenSilence(24000, 24000, 11);
            // 1200 samples at 48 kHz puts the new input 5 ms past the end of the fade.
            std::copy(more.begin(), more.end(), input.begin() + 1200); // 25 ms after the switch
        }
        auto after = input;
        run(reverb, after, nullptr, false);
        return wetPart(after, input);
    };
    const auto quiet = tailAfterSwitch(false);
    const auto played = tailAfterSwitch(true);
    // 50 ms to 250 ms after the switch must still carry energy, so the equality below compares a
    // real tail, not silence.
    EXPECT_GT(energy(quiet, 2400, 9600), 1.0e-3) << "the tail keeps ringing";
    for (size_t i = 0; i < quiet.size(); ++i)
        ASSERT_NEAR(played[i], quiet[i], 1.0e-6) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Algorithms, ReverbSwitch, ::testing::Values(room, spring, plate));

struct RoutingCase
{
    int channels;
    bool stereoInput;
};

class ReverbRouting : public ::testing::TestWithParam<RoutingCase>
{
};

TEST_P(ReverbRouting, MixZeroLeavesTheDrySignalOnEveryWrittenChannel)
{
    const auto [channels, stereoInput] = GetParam();
    ReverbBlock reverb;
    configure(reverb, {48000.0, plate, 0.7f, 0.3f, 0.0f});
    // Different seeds make the two dry channels differ, so a copy from the wrong channel shows up.
    const auto dryLeft = noiseThenSilence(24000, 24000, 5);
    const auto dryRight = noiseThenSilence(24000, 24000, 6);
    auto left = dryLeft;
    auto right = dryRight;
    run(reverb, left, channels == 2 ? &right : nullptr, stereoInput);

    EXPECT_EQ(left, dryLeft);
    if (channels == 1)
        EXPECT_EQ(right, dryRight) << "a one-channel buffer has nothing beyond channel 0";
    else
        EXPECT_EQ(right, stereoInput ? dryRight : dryLeft)
            << "channel 1 carries its own dry signal or channel 0's";
}

// The mono buffer is tried only with mono input; two channels are tried with both.
INSTANTIATE_TEST_SUITE_P(Buffers, ReverbRouting,
                         ::testing::Values(RoutingCase{1, false}, RoutingCase{2, false},
                                           RoutingCase{2, true}));

TEST(Reverb, MakesAMonoSignalStereo)
{
    for (const int algorithm : {room, spring, plate})
    {
        ReverbBlock reverb;
        configure(reverb, {48000.0, algorithm, 0.7f, 0.3f, 0.5f});
        auto left = noiseThenSilence(4800, 24000);
        std::vector<float> right(left.size(), 0.0f);
        run(reverb, left, &right, false);
        double difference = 0.0;
        // From sample 4800 on, only the tail remains; right starts silent, so a summed |L − R|
        // above 1 shows the wet signal differs between the channels.
        for (size_t i = 4800; i < left.size(); ++i)
            difference += std::abs(double(left[i]) - right[i]);
        EXPECT_GT(difference, 1.0) << "algorithm " << algorithm;
    }
}

TEST(Reverb, SwitchingAlgorithmFadesOutThenStartsTheNewOneFromSilence)
{
    constexpr double fs = 48000.0;
    ReverbBlock reverb;
    configure(reverb, {fs, room});
    auto playing = noiseThenSilence(14400, 14400);
    const auto playingDry = playing;
    run(reverb, playing, nullptr, false);
    const auto before = wetPart(playing, playingDry);

    // The new algorithm is only requested; activeAlgorithm changes once the old one has faded.
    reverb.requestedAlgorithm = plate;
    std::vector<float> silence(9600, 0.0f);
    run(reverb, silence, nullptr, false);
    // 6 ms fall: 20 dB down within 15 ms; then the fresh plate, with no input, adds nothing (what is
    // left is the wet filters settling, some 70 dB down).
    const double playingLevel = energy(before, 14400 - 240, 240);
    // Samples 720 to 960, 15 to 20 ms after the request, must be below 1% of that energy, which is
    // 20 dB down.
    EXPECT_LT(energy(silence, 720, 240), 0.01 * playingLevel);
    EXPECT_EQ(reverb.activeAlgorithm, plate);
    // 100 to 200 ms after the request, the output must be 60 dB down.
    EXPECT_LT(energy(silence, 4800, 4800), 1.0e-6 * playingLevel);

    auto again = noiseThenSilence(9600, 9600, 9);
    const auto againDry = again;
    run(reverb, again, nullptr, false);
    const auto fadedIn = wetPart(again, againDry);
    // The fresh plate must respond to new input: its wet output from 100 to 200 ms carries energy.
    EXPECT_GT(energy(fadedIn, 4800, 4800), 1.0e-3);
}

TEST(Reverb, PreDelayShiftsTheWetSignal)
{
    constexpr double fs = 48000.0;
    const auto wetFor = [&](float preDelayMs)
    {
        ReverbBlock reverb;
        configure(reverb, {fs, spring, 0.5f, 0.5f, 1.0f, preDelayMs});
        const auto dry = noiseThenSilence(2400, 48000);
        auto out = dry;
        run(reverb, out, nullptr, false);
        return wetPart(out, dry);
    };
    const auto direct = wetFor(0.0f);
    // 200 ms at 48 kHz is 9600 samples.
    const auto delayed = wetFor(200.0f); // 9600 samples
    for (size_t i = 0; i < 9600; ++i)
        ASSERT_EQ(delayed[i], 0.0f);
    for (size_t i = 9600; i < delayed.size(); ++i)
        ASSERT_NEAR(delayed[i], direct[i - 9600], 1.0e-6) << "sample " << i;
}

TEST(Reverb, PreDelayGlidesToANewSetting)
{
    constexpr double fs = 48000.0;
    ReverbBlock reverb;
    configure(reverb, {fs, spring});
    // The pre-delay is changed after prepare, so it glides from 0 toward 9600 samples.
    reverb.preDelayMs = 200.0f;
    std::vector<float> silence(2400, 0.0f); // 50 ms
    run(reverb, silence, nullptr, false);
    // After 50 ms the glide is expected at 9600 · (1 − e^−1), about 6068 samples, which is one
    // time constant of an exponential approach.
    EXPECT_NEAR(reverb.smoothedPreDelay, 9600.0 * (1.0 - std::exp(-1.0)), 2.0);
    std::vector<float> more(48000, 0.0f);
    run(reverb, more, nullptr, false);
    // One more second, twenty time constants later, it must sit at 9600 within 0.01 samples.
    EXPECT_NEAR(reverb.smoothedPreDelay, 9600.0, 0.01);
}

// The requested cut frequencies and the −3 dB corners the filters are expected to end up with.
struct CutCase
{
    double fs;
    float loCutHz;
    float hiCutHz;
    double loCutCorner;
    double hiCutCorner;
};

class ReverbCuts : public ::testing::TestWithParam<CutCase>
{
};

TEST_P(ReverbCuts, SitAtTheirHeldFrequencies)
{
    const auto c = GetParam();
    ReverbBlock reverb;
    // The cut frequencies are set before configure, so prepare designs the filters from them.
    reverb.loCutHz = c.loCutHz;
    reverb.hiCutHz = c.hiCutHz;
    configure(reverb, {c.fs});
    for (const auto* filter : {&reverb.loCutLeft, &reverb.loCutRight})
        EXPECT_NEAR(filter->coefficients->getMagnitudeForFrequency(c.loCutCorner, c.fs), std::sqrt(0.5),
                    1.0e-3);
    for (const auto* filter : {&reverb.hiCutLeft, &reverb.hiCutRight})
        EXPECT_NEAR(filter->coefficients->getMagnitudeForFrequency(c.hiCutCorner, c.fs), std::sqrt(0.5),
                    1.0e-3);
}

// The expected corners show the limits: 5 Hz becomes 10; 25 kHz at 44.1 kHz becomes 19845, which
// is 0.45 · 44100; and 2 kHz and 100 Hz become 1000 and 200.
INSTANTIATE_TEST_SUITE_P(Limits, ReverbCuts,
                         ::testing::Values(CutCase{48000.0, 5.0f, 8000.0f, 10.0, 8000.0},
                                           CutCase{44100.0, 200.0f, 25000.0f, 200.0, 19845.0},
                                           CutCase{96000.0, 2000.0f, 100.0f, 1000.0, 200.0}));

struct SpringCase
{
    double fs;
    // The expected all-pass stage count of each of the three springs.
    int stages[3];
};

class SpringStages : public ::testing::TestWithParam<SpringCase>
{
};

TEST_P(SpringStages, ScaleWithTheRateUpTo256)
{
    const auto c = GetParam();
    SpringReverb springReverb;
    springReverb.prepare(c.fs);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(springReverb.allpassStages(k), c.stages[k]) << "spring " << k;
}

// The counts scale with the rate and are truncated: at 44.1 kHz, 88 · 0.91875 = 80.85 gives 80 and
// 112 · 0.91875 = 102.9 gives 102; at 192 kHz all three are capped at 256.
INSTANTIATE_TEST_SUITE_P(Rates, SpringStages,
                         ::testing::Values(SpringCase{48000.0, {88, 100, 112}},
                                           SpringCase{96000.0, {176, 200, 224}},
                                           SpringCase{192000.0, {256, 256, 256}},
                                           SpringCase{44100.0, {80, 91, 102}}));

struct SpringPathCase
{
    double fs;
    int blockSize;
    bool stereo;

    // Lets gtest print a readable case in failure messages.
    friend std::ostream& operator<<(std::ostream& out, const SpringPathCase& c)
    {
        return out << c.fs << " Hz, blocks of " << c.blockSize << (c.stereo ? ", stereo" : ", mono");
    }
};

class SpringPaths : public ::testing::TestWithParam<SpringPathCase>
{
};

// Blocks of five samples are too short to be taken through the springs as a group, so they run sample
// by sample: the grouped path must give the very same bits, through a size and damping change whose
// smoothing moves every delay and coefficient while the groups run. The rates give stage counts of
// every kind (80, 91, 102 at 44.1 kHz; 58, 66, 74 at 32 kHz; 161, 183, 205 at 88.2 kHz); groups of nine
// samples are shorter than the stages one register pair holds.
TEST_P(SpringPaths, GroupsMatchSampleBySample)
{
    const auto c = GetParam();
    // 0.3 s in all, with noise in the first third.
    const int total = static_cast<int>(0.3 * c.fs);
    const auto input = noiseThenSilence(total / 3, total, 11);
    const auto render = [&](int blockSize)
    {
        SpringReverb springReverb;
        springReverb.prepare(c.fs);
        springReverb.setParameters(0.8f, 0.2f);
        std::vector<float> left = input;
        std::vector<float> right(input.size(), 0.0f);
        const auto play = [&](int from, int to)
        {
            for (int start = from; start < to; start += blockSize)
            {
                const int count = std::min(blockSize, to - start);
                const auto at = static_cast<size_t>(start);
                if (c.stereo)
                    springReverb.processStereo(left.data() + at, right.data() + at, count);
                else
                    springReverb.processMono(left.data() + at, count);
            }
        };
        // The parameters change halfway through, so smoothing is still moving while later blocks
        // run.
        play(0, total / 2);
        springReverb.setParameters(0.1f, 0.9f);
        play(total / 2, total);
        // Right is appended after left, so one loop compares both; indices from input.size() on
        // belong to right.
        left.insert(left.end(), right.begin(), right.end());
        return left;
    };
    const auto reference = render(5);
    const auto grouped = render(c.blockSize);
    double peak = 0.0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        peak = std::max(peak, std::abs(double(reference[i])));
        // Comparing bit patterns catches any difference in rounding, not just differences in
        // value.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(grouped[i]), std::bit_cast<std::uint32_t>(reference[i]))
            << "sample " << i % input.size() << (i >= input.size() ? " right" : " left") << ": " << grouped[i]
            << " against " << reference[i];
    }
    // This guards against a match that would only come from both renders being silent.
    EXPECT_GT(peak, 0.01) << "the springs ring";
}

INSTANTIATE_TEST_SUITE_P(
    RatesBlocksChannels, SpringPaths,
    ::testing::Values(SpringPathCase{48000.0, 64, true}, SpringPathCase{48000.0, 512, true},
                      SpringPathCase{48000.0, 64, false}, SpringPathCase{48000.0, 512, false},
                      SpringPathCase{44100.0, 64, true}, SpringPathCase{44100.0, 9, false},
                      SpringPathCase{96000.0, 512, true}, SpringPathCase{32000.0, 64, true},
                      SpringPathCase{88200.0, 512, false}));

TEST(Reverb, ProcessDoesNotAllocate)
{
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocator hooks are not available in this build";
    ReverbBlock reverb;
    configure(reverb, {48000.0, room});
    auto left = noiseThenSilence(20000, 20000);
    auto right = left;
    // The counter starts after configure, so allocations made while preparing are not counted.
    zef_test::AllocationCounter counter;
    for (int pass = 0; pass < 6; ++pass)
    {
        // Each pass changes the algorithm, size and lo cut (with filtersDirty set); switching off
        // happens on pass 4; passes alternate between one and two channels, pass 2 uses stereo
        // input, and pass 3 uses 1000-sample blocks. Together these drive every change path inside
        // process.
        reverb.requestedAlgorithm = pass % 3;
        reverb.sizeTarget = 0.2f + 0.1f * pass;
        reverb.loCutHz = 50.0f + pass;
        reverb.filtersDirty = true;
        reverb.off = pass == 4;
        run(reverb, left, pass % 2 == 0 ? &right : nullptr, pass == 2, pass == 3 ? 1000 : 64);
    }
    EXPECT_EQ(counter.count(), 0u);
}
