/*
 * Checks DelayBlock from the outside by setting its public fields, running sample vectors through
 * it in blocks and comparing the output with echo times and levels worked out here. `configure`
 * writes every setting before calling `prepare`, and the helpers hand slices of the vectors to
 * `process`, so each result lands back in the vector. The expected levels multiply the feedback by
 * the analog magnitudes of the loop's low-pass and high-pass filters at the tone's frequency, plus
 * a small-signal saturation slope for some modes. Several tests change fields such as `off`,
 * `mix`, `timeMs`, `mode` or `feedback` between calls to `process`, to check how the block carries
 * its state across the change. Others read state such as `smoothedDelay` and `stereoOutput`.
 */
#include "effect_test_signals.h"
#include "engine/delay_block.h"
#include "support/alloc_counter.h"
#include "support/signal_measures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

using namespace effect_test;

// The delay's time comes from `delay_time` or, with tempo sync, from the host's tempo; that choice
// is made by the parameter sync (tested with the parameter mapping). These tests set the time directly.

namespace
{
// Tests fill this by aggregate order (fs, mode, timeMs, feedback, mix, toneHz, modulation), so
// `{fs, 0, 400.0f, 0.5f, 0.7f}` keeps the 8 kHz tone and no modulation.
struct Settings
{
    double fs = 48000.0;
    int mode = 0;
    float timeMs = 400.0f;
    float feedback = 0.5f;
    float mix = 1.0f;
    float toneHz = 8000.0f;
    float modulation = 0.0f;
};

// Every field is written before `prepare`, so `prepare` sees the final mode and times, and `off`
// is cleared so the delay starts switched on.
void configure(DelayBlock& delay, const Settings& s)
{
    delay.mode = s.mode;
    delay.timeMs = s.timeMs;
    delay.feedback = s.feedback;
    delay.mix = s.mix;
    delay.toneHz = s.toneHz;
    delay.modulation = s.modulation;
    delay.off = false;
    delay.prepare(s.fs, 512);
}

// Runs both channels through the delay in blocks, as the engine does.
void processStereo(DelayBlock& delay, std::vector<float>& left, std::vector<float>& right, bool stereo,
                   int blockSize = 256)
{
    // The last block is cut short: 6000 samples in blocks of 333 make eighteen full blocks and one
    // of 6.
    const int total = static_cast<int>(left.size());
    for (int start = 0; start < total; start += blockSize)
    {
        // The buffer refers to the vectors' memory rather than copying it, so `process` writes its
        // output straight into `left` and `right`.
        float* channels[] = {left.data() + start, right.data() + start};
        juce::AudioBuffer<float> block(channels, 2, std::min(blockSize, total - start));
        delay.process(block, stereo);
    }
}

void processMono(DelayBlock& delay, std::vector<float>& samples, int blockSize = 256)
{
    processInBlocks(samples, blockSize, [&](auto& b) { delay.process(b, false); });
}

// Magnitude of a second-order Butterworth-style (Q 0.707) filter after the bilinear transform.
double lowPassMagnitude(double hz, double cutoffHz, double fs)
{
    // Both tangents prewarp as the bilinear transform does, so w is 1 at the cutoff and the
    // magnitude there is 1/sqrt(2), about 0.707.
    const double w = std::tan(std::numbers::pi * hz / fs) / std::tan(std::numbers::pi * cutoffHz / fs);
    return 1.0 / std::sqrt((1.0 - w * w) * (1.0 - w * w) + 2.0 * w * w);
}

double highPassMagnitude(double hz, double cutoffHz, double fs)
{
    // This has the same denominator as the low-pass with w squared on top: 1 kHz against a 30 Hz
    // cutoff gives w near 33 and a magnitude just under 1.
    const double w = std::tan(std::numbers::pi * hz / fs) / std::tan(std::numbers::pi * cutoffHz / fs);
    return w * w / std::sqrt((1.0 - w * w) * (1.0 - w * w) + 2.0 * w * w);
}

// The burst must fit, so `at + toneBurst.size()` must not exceed `total`.
std::vector<float> withBurstAt(int total, int at, const std::vector<float>& toneBurst)
{
    std::vector<float> samples(static_cast<size_t>(total), 0.0f);
    std::copy(toneBurst.begin(), toneBurst.end(), samples.begin() + at);
    return samples;
}
} // namespace

struct EchoCase
{
    double fs;
    float timeMs;
    float feedback;
};

class DelayEchoes : public ::testing::TestWithParam<EchoCase>
{
};

// At an impulse, mix 0.7 scales only the echo and leaves the dry sample at 1.0. Every other sample
// up to echo + 100 must be zero, so nothing is smeared or early.
TEST_P(DelayEchoes, FirstEchoArrivesAfterTheTimeExactly)
{
    const auto [fs, timeMs, feedback] = GetParam();
    DelayBlock delay;
    configure(delay, {fs, 0, timeMs, feedback, 0.7f});
    // The echo lands on the rounded sample count: 400 ms at 48 kHz is 19200, 250 ms at 44.1 kHz is
    // 11025, and 100 ms at 96 kHz is 9600.
    const int echo = static_cast<int>(std::lround(timeMs * fs / 1000.0));

    std::vector<float> samples(static_cast<size_t>(echo + 100), 0.0f);
    samples[10] = 1.0f;
    processMono(delay, samples);

    EXPECT_EQ(samples[10], 1.0f) << "the dry signal passes at full level";
    for (int i = 11; i < echo + 100; ++i)
        ASSERT_NEAR(samples[size_t(i)], i == echo + 10 ? 0.7f : 0.0f, 1.0e-7) << "sample " << i;
}

TEST_P(DelayEchoes, EveryRepeatIsTheFeedbackTimesThePrevious)
{
    const auto [fs, timeMs, feedback] = GetParam();
    DelayBlock delay;
    configure(delay, {fs, 0, timeMs, feedback, 1.0f, 8000.0f});
    const int echo = static_cast<int>(std::lround(timeMs * fs / 1000.0));
    // A 20 ms burst, shorter than every case's delay time, keeps each echo apart from the next.
    const int length = static_cast<int>(0.02 * fs);
    // Four delay times plus the burst length leave room for three whole echoes after the burst at
    // 0.
    auto samples = withBurstAt(4 * echo + length, 0, burst(fs, 1000.0, length, 0.5f));
    processMono(delay, samples);

    // Digital mode: low-pass at 16 kHz, high-pass at 30 Hz in the loop, no saturation.
    const double loop =
        feedback * lowPassMagnitude(1000.0, 16000.0, fs) * highPassMagnitude(1000.0, 30.0, fs);
    // The first echo comes back at the burst's own 0.5, since mix is 1 and it has not yet passed
    // the feedback loop. Each later echo is scaled by `loop` once more, within 0.2 %.
    double expected = 0.5;
    for (int k = 1; k <= 3; ++k)
    {
        EXPECT_NEAR(burstAmplitudeAt(samples, k * echo, length, fs, 1000.0), expected, 0.002 * expected)
            << "echo " << k;
        expected *= loop;
    }
}

INSTANTIATE_TEST_SUITE_P(Times, DelayEchoes,
                         ::testing::Values(EchoCase{48000.0, 400.0f, 0.5f}, EchoCase{44100.0, 250.0f, 0.3f},
                                           EchoCase{96000.0, 100.0f, 0.9f}));

// One case gives a mode, the expected loop cutoffs for its tone setting, the saturation slope, and
// the frequency at which the ratio of the second echo to the first is measured.
struct FilterCase
{
    int mode;
    double fs;
    float toneHz;
    double lowPassHz;
    double highPassHz;
    double saturationSlope; // small-signal gain of the saturation
    double measureHz;
};

class DelayFeedbackFilters : public ::testing::TestWithParam<FilterCase>
{
};

// The second echo has been once round the loop: its level relative to the first is the feedback times
// the loop filters (and the saturation's small-signal slope) at the tone's frequency.
TEST_P(DelayFeedbackFilters, ShapeTheRepeatsByMode)
{
    const auto c = GetParam();
    constexpr float feedback = 0.5f;
    // At least 40 cycles of tone, so the burst is narrow against the filter slopes.
    const double burstSeconds = std::max(0.1, 40.0 / c.measureHz);
    const double timeSeconds = std::round((burstSeconds + 0.05) * 100.0) / 100.0;
    DelayBlock delay;
    configure(delay, {c.fs, c.mode, static_cast<float>(1000.0 * timeSeconds), feedback, 1.0f, c.toneHz});
    const int echo = static_cast<int>(std::lround(timeSeconds * c.fs));
    const int length = static_cast<int>(burstSeconds * c.fs);
    // At 0.01 amplitude the tape saturation stays near its small-signal slope, which keeps the
    // `saturationSlope` factor valid.
    auto samples = withBurstAt(2 * echo + length, 0, burst(c.fs, c.measureHz, length, 0.01f));
    processMono(delay, samples);

    const double first = burstAmplitudeAt(samples, echo, length, c.fs, c.measureHz);
    const double second = burstAmplitudeAt(samples, 2 * echo, length, c.fs, c.measureHz);
    const double expected = feedback * lowPassMagnitude(c.measureHz, c.lowPassHz, c.fs) *
                            highPassMagnitude(c.measureHz, c.highPassHz, c.fs) * c.saturationSlope;
    // The first echo must equal the input level, which shows that the filters and the saturation
    // act only on what goes round again.
    EXPECT_NEAR(first, 0.01, 1.0e-5);
    EXPECT_NEAR(second / first, expected, 0.003 * expected);
}

// The cases suggest a low-pass of 2.5 x the tone capped at 16 kHz for mode 0, 0.6 x the tone for
// mode 1, and the tone capped at 0.45 x fs (21600 at 48 kHz) for mode 2. Each case is measured at
// one of the two cutoffs, where a filter gives 0.707.
INSTANTIATE_TEST_SUITE_P(
    Modes, DelayFeedbackFilters,
    ::testing::Values(
        FilterCase{0, 44100.0, 8000.0f, 16000.0, 30.0, 1.0, 16000.0}, // 2.5 x tone held at 16 kHz
        FilterCase{0, 48000.0, 3000.0f, 7500.0, 30.0, 1.0, 7500.0},
        FilterCase{0, 48000.0, 3000.0f, 7500.0, 30.0, 1.0, 30.0},
        FilterCase{1, 48000.0, 5000.0f, 3000.0, 120.0, 1.0, 3000.0}, // analog: 0.6 x tone
        FilterCase{1, 48000.0, 5000.0f, 3000.0, 120.0, 1.0, 120.0},
        FilterCase{2, 48000.0, 3500.0f, 3500.0, 80.0, 1.5 * 0.667, 3500.0},      // tape
        FilterCase{2, 48000.0, 20000.0f, 21600.0, 80.0, 1.5 * 0.667, 12000.0})); // 0.45 fs limit

TEST(Delay, SaturationKeepsLoudRepeatsBounded)
{
    constexpr double fs = 48000.0;
    DelayBlock delay;
    // A feedback of 0.95 in mode 1 with a 50 ms time recirculates a full-scale sine about twenty
    // times per second. Only the saturation keeps the sum under 3.
    configure(delay, {fs, 1, 50.0f, 0.95f, 1.0f, 5000.0f});
    auto samples = sine(fs, 440.0, 48000, 1.0f);
    processMono(delay, samples);
    for (const float s : samples)
        ASSERT_LT(std::abs(s), 1.0f + 2.0f); // dry plus a saturated echo of at most 1/2.2 x 0.95 / (1 - ...)
}

TEST(Delay, SwitchedOffStopsNewInputButLetsTheEchoesRingOut)
{
    constexpr double fs = 48000.0;
    DelayBlock delay;
    configure(delay, {fs, 0, 200.0f, 0.5f, 1.0f});
    // 200 ms at 48 kHz is 9600 samples, and the burst lasts 960 samples (20 ms).
    const int echo = 9600;
    const int length = 960;
    const auto toneBurst = burst(fs, 1000.0, length, 0.5f);
    auto samples = withBurstAt(48000, 0, toneBurst);
    std::copy(toneBurst.begin(), toneBurst.end(), samples.begin() + 7200); // 50 ms after the switch

    auto before = std::vector<float>(samples.begin(), samples.begin() + 4800);
    processMono(delay, before);
    // The switch falls at sample 4800, after the first burst has entered the line and before the
    // second one at 7200.
    delay.off = true;
    auto after = std::vector<float>(samples.begin() + 4800, samples.end());
    processMono(delay, after);
    // Copying back puts the output on the input's timeline, so the echoes can be measured at 9600,
    // 19200 and 28800.
    std::copy(after.begin(), after.end(), samples.begin() + 4800);

    const double loop = 0.5 * lowPassMagnitude(1000.0, 16000.0, fs) * highPassMagnitude(1000.0, 30.0, fs);
    EXPECT_NEAR(burstAmplitudeAt(samples, echo, length, fs, 1000.0), 0.5, 0.001);
    EXPECT_NEAR(burstAmplitudeAt(samples, 2 * echo, length, fs, 1000.0), 0.5 * loop, 0.001);
    EXPECT_NEAR(burstAmplitudeAt(samples, 3 * echo, length, fs, 1000.0), 0.5 * loop * loop, 0.001);
    // The burst played after the switch passes dry and leaves no echo.
    EXPECT_NEAR(burstAmplitudeAt(samples, 7200, length, fs, 1000.0), 0.5, 0.001);
    // An echo of the second burst would land at 16800.
    EXPECT_LT(burstAmplitudeAt(samples, 7200 + echo, length, fs, 1000.0), 1.0e-6);
}

TEST(Delay, MixZeroPassesTheInputWhileTheLineKeepsFilling)
{
    constexpr double fs = 48000.0;
    DelayBlock delay;
    // Feedback is 0, so only one echo of the burst can come back, and mix 0 must return the input
    // exactly, compared with ASSERT_EQ.
    configure(delay, {fs, 0, 200.0f, 0.0f, 0.0f});
    const auto input = withBurstAt(19200, 0, burst(fs, 1000.0, 960, 0.5f));
    auto samples = input;
    auto first = std::vector<float>(samples.begin(), samples.begin() + 4800);
    processMono(delay, first);
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(first[i], input[i]);

    delay.mix = 1.0f;
    auto rest = std::vector<float>(samples.begin() + 4800, samples.end());
    processMono(delay, rest);
    // The burst was written to the line during the mix-0 stretch. Its echo falls at absolute
    // sample 9600, which is index 4800 of `rest`.
    EXPECT_NEAR(burstAmplitudeAt(rest, 9600 - 4800, 960, fs, 1000.0), 0.5, 1.0e-4)
        << "the echo of what was played at mix 0";
}

TEST(Delay, GlidesToANewTimeOver80ms)
{
    constexpr double fs = 48000.0;
    DelayBlock delay;
    configure(delay, {fs, 0, 100.0f, 0.0f, 1.0f});
    std::vector<float> silence(3840, 0.0f); // 80 ms
    // The time jumps from 100 ms (4800 samples) to 200 ms (9600) before any processing.
    delay.timeMs = 200.0f;
    processMono(delay, silence);
    // A one-pole glide with an 80 ms time constant covers 1 - e^-1, about 63 %, of the 4800-sample
    // jump in 3840 samples, giving about 7834.
    EXPECT_NEAR(delay.smoothedDelay, 4800.0 + 4800.0 * (1.0 - std::exp(-1.0)), 2.0);

    // Two seconds later the glide has arrived: an impulse comes back after exactly 200 ms.
    std::vector<float> settle(96000, 0.0f);
    // Two seconds is 25 time constants, so the glide is within a fraction of a sample of 9600.
    processMono(delay, settle);
    std::vector<float> samples(10000, 0.0f);
    samples[0] = 1.0f;
    processMono(delay, samples);
    EXPECT_NEAR(samples[9600], 1.0f, 1.0e-4);
}

TEST(Delay, HoldsTimesBeyondTheLineAtItsLongestDelay)
{
    constexpr double fs = 192000.0;
    DelayBlock delay;
    // Only one impulse may come out, at exactly 192000 samples, so the longest time the line gives
    // at 192 kHz is one second.
    configure(delay, {fs, 0, 2000.0f, 0.0f, 1.0f}); // 384000 samples asked, 192000 held
    std::vector<float> samples(192100, 0.0f);
    samples[0] = 1.0f;
    processMono(delay, samples, 512);
    for (size_t i = 1; i < samples.size(); ++i)
        ASSERT_NEAR(samples[i], i == 192000 ? 1.0f : 0.0f, 1.0e-6) << "sample " << i;
}

TEST(Delay, ModulationWobblesTheEchoTime)
{
    constexpr double fs = 48000.0;
    DelayBlock delay;
    configure(delay, {fs, 0, 100.0f, 0.0f, 1.0f, 8000.0f, 1.0f});
    // Wow of 1 ms and flutter of 0.167 ms: the echo of a steady tone moves in phase against the dry tone.
    auto samples = sine(fs, 1000.0, 96000, 0.5f);
    processMono(delay, samples);
    auto reference = sine(fs, 1000.0, 96000, 0.5f);
    // Feedback is 0, so output minus dry is the bare echo, and `reference[i - 4800]` is where the
    // echo would sit with no modulation.
    double largestWobble = 0.0;
    for (size_t i = 4800; i < samples.size(); ++i)
    {
        const double echo = samples[i] - reference[i];
        const double steady = reference[i - 4800];
        largestWobble = std::max(largestWobble, std::abs(echo - steady));
    }
    EXPECT_GT(largestWobble, 0.3); // a 0.5 ms shift of a 1 kHz tone is half a cycle
    // Two sines of 0.5 amplitude can differ by at most 1, so this upper bound catches any gain
    // error.
    EXPECT_LT(largestWobble, 1.0 + 1.0e-3);
}

TEST(Delay, OutputDoesNotDependOnHowTheSignalIsCutIntoBlocks)
{
    // Deep wobble and echoes on every path: one channel, a stereo signal, and ping-pong from mono.
    struct Case
    {
        int mode;
        bool stereo;
    };
    constexpr double fs = 48000.0;
    const int total = 6000;
    for (const Case c : {Case{2, false}, Case{1, true}, Case{3, false}})
    {
        const auto inputLeft = sine(fs, 440.0, total, 0.5f);
        const auto inputRight = sine(fs, 660.0, total, 0.5f);
        auto run = [&](int blockSize)
        {
            DelayBlock delay;
            // A 20 ms time, 0.7 feedback and full modulation put wobbling, overlapping echoes on
            // every sample, so a fault at a block edge would show.
            configure(delay, {fs, c.mode, 20.0f, 0.7f, 0.8f, 6000.0f, 1.0f});
            auto left = inputLeft;
            auto right = c.stereo ? inputRight : std::vector<float>(static_cast<size_t>(total), 0.0f);
            processStereo(delay, left, right, c.stereo, blockSize);
            return std::pair{left, right};
        };
        // One block of all 6000 samples is the reference, and the cut-up runs must match it within
        // 1e-6 on both channels.
        const auto whole = run(total);
        for (const int blockSize : {1, 7, 64, 333})
        {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", blocks of " << blockSize);
            const auto cut = run(blockSize);
            for (size_t i = 0; i < whole.first.size(); ++i)
            {
                ASSERT_NEAR(cut.first[i], whole.first[i], 1.0e-6) << "left sample " << i;
                ASSERT_NEAR(cut.second[i], whole.second[i], 1.0e-6) << "right sample " << i;
            }
        }
    }
}

TEST(Delay, PingPongAlternatesSidesWithTheSquareRootOfTheFeedback)
{
    constexpr double fs = 48000.0;
    DelayBlock delay;
    // A feedback of 0.81 gives 0.9 per side hop, its square root. A burst fed only into the left
    // channel, with the stereo flag off, must still switch on stereo output.
    configure(delay, {fs, 3, 100.0f, 0.81f, 1.0f, 20000.0f});
    const int echo = 4800;
    const int length = 960;
    auto left = withBurstAt(5 * echo, 0, burst(fs, 1000.0, length, 0.01f));
    std::vector<float> right(left.size(), 0.0f);
    processStereo(delay, left, right, false);
    EXPECT_TRUE(delay.stereoOutput);

    // Tape-voiced loop: 20 kHz low-pass, 80 Hz high-pass, saturation slope 1.5 x 0.667.
    const double pass =
        0.9 * lowPassMagnitude(1000.0, 20000.0, fs) * highPassMagnitude(1000.0, 80.0, fs) * 1.5 * 0.667;
    double expected = 0.01;
    for (int k = 1; k <= 4; ++k)
    {
        // Odd echoes land on the left and even ones on the right, and the other side stays below
        // 1e-6 each time.
        const auto& loud = k % 2 == 1 ? left : right;
        const auto& quiet = k % 2 == 1 ? right : left;
        EXPECT_NEAR(burstAmplitudeAt(loud, k * echo, length, fs, 1000.0), expected, 0.003 * expected)
            << "echo " << k;
        EXPECT_LT(burstAmplitudeAt(quiet, k * echo, length, fs, 1000.0), 1.0e-6) << "echo " << k;
        expected *= pass;
    }
}

TEST(Delay, PingPongOnAStereoSignalKeepsEachSideToItself)
{
    constexpr double fs = 48000.0;
    DelayBlock delay;
    // Here the signal is stereo, so the right burst echoes on the right after 4800 samples while
    // the left output stays exactly zero.
    configure(delay, {fs, 3, 100.0f, 0.5f, 1.0f, 20000.0f});
    std::vector<float> left(14400, 0.0f);
    auto right = withBurstAt(14400, 0, burst(fs, 1000.0, 960, 0.01f));
    processStereo(delay, left, right, true);
    EXPECT_TRUE(delay.stereoOutput);
    EXPECT_NEAR(burstAmplitudeAt(right, 4800, 960, fs, 1000.0), 0.01, 1.0e-5);
    for (const float s : left)
        ASSERT_EQ(s, 0.0f);
}

TEST(Delay, PingPongOnAOneChannelBufferStaysMono)
{
    DelayBlock delay;
    configure(delay, {48000.0, 3, 100.0f, 0.5f, 1.0f});
    std::vector<float> samples(6000, 0.0f);
    samples[0] = 1.0f;
    processMono(delay, samples);
    // With a single channel, ping-pong mode gives mono output and the impulse returns once at full
    // level after 100 ms.
    EXPECT_FALSE(delay.stereoOutput);
    EXPECT_NEAR(samples[4800], 1.0f, 1.0e-6);
}

// A stretch on the mono path (another mode, or the signal no longer stereo) must not leave old echoes in
// the right line for Ping-Pong or a stereo signal to replay later.
TEST(Delay, ReturningToTwoLinesReplaysNoEchoesOfLongAgo)
{
    constexpr double fs = 48000.0;
    struct Case
    {
        const char* name;
        int stereoMode;
        bool stereoSignal;
    };
    for (const Case c : {Case{"ping-pong after tape", 3, false}, Case{"stereo signal after mono", 2, true}})
    {
        SCOPED_TRACE(c.name);
        DelayBlock delay;
        configure(delay, {fs, c.stereoMode, 300.0f, 0.5f, 0.5f, 8000.0f});
        // A 50 ms burst at 0.3 with feedback 0.5 fills one or both lines during the first second.
        auto left = withBurstAt(static_cast<int>(fs), 0, burst(fs, 440.0, 2400, 0.3f));
        auto right = left;
        processStereo(delay, left, right, c.stereoSignal);

        // Long enough on the mono path, without feedback, for every echo there to be gone.
        delay.mode = 2;
        delay.feedback = 0.0f;
        std::vector<float> quietLeft(static_cast<size_t>(10 * fs), 0.0f), quietRight = quietLeft;
        processStereo(delay, quietLeft, quietRight, false);
        ASSERT_FALSE(delay.stereoOutput);

        delay.mode = c.stereoMode;
        delay.feedback = 0.5f;
        std::vector<float> afterLeft(static_cast<size_t>(2 * fs), 0.0f), afterRight = afterLeft;
        processStereo(delay, afterLeft, afterRight, c.stereoSignal);
        EXPECT_TRUE(delay.stereoOutput);
        // No trace of the first second may come back on either side during the two seconds after
        // the switch.
        EXPECT_LT(zef_test::largestLevel(afterLeft), 1.0e-6f);
        EXPECT_LT(zef_test::largestLevel(afterRight), 1.0e-6f);
    }
}

TEST(Delay, ProcessDoesNotAllocate)
{
    // The counter depends on allocator hooks, and without them the test is skipped rather than
    // passed on a zero count.
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocator hooks are not available in this build";
    constexpr double fs = 48000.0;
    DelayBlock delay;
    configure(delay, {fs, 2, 300.0f, 0.6f, 0.5f, 3000.0f, 0.5f});
    auto left = sine(fs, 440.0, 20000, 0.5f);
    auto right = left;
    zef_test::AllocationCounter counter;
    // The four passes go through modes 0 to 3 with a new tone each time and the filters marked
    // dirty. They also switch off on the last pass, use a stereo signal only on pass 1, and use
    // blocks of 1000 on pass 2, so each rebuild path runs inside the counted scope.
    for (int pass = 0; pass < 4; ++pass)
    {
        delay.mode = pass;
        delay.toneHz = 2000.0f + 500.0f * pass;
        delay.filtersDirty = true;
        delay.off = pass == 3;
        processStereo(delay, left, right, pass == 1, pass == 2 ? 1000 : 64);
        processMono(delay, left);
    }
    EXPECT_EQ(counter.count(), 0u);
}
