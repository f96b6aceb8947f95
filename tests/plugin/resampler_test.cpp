// Sample-rate conversion: the Lanczos interpolator against the windowed-sinc formula, and the
// wrapper's latency figures, delay, silence and long-run stability.

#include "engine/lanczos_resampler.h"
#include "engine/resampling_wrapper.h"
#include "hosting_test_models.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace hosting_test;

namespace
{
// The Lanczos kernel, a = 12, in double precision.
double lanczos(double x)
{
    // The kernel is sinc(x)·sinc(x/a) written out as a·sin(πx)·sin(πx/a)/(π²x²), nonzero only for
    // |x| < 12, so each output draws on at most 24 input samples.
    constexpr double a = 12.0;
    // At x = 0 the formula is 0/0; its limit is 1, so that value is returned directly.
    if (std::abs(x) < 1e-12)
        return 1.0;
    if (std::abs(x) >= a)
        return 0.0;
    return a * std::sin(pi * x) * std::sin(pi * x / a) / (pi * pi * x * x);
}

// Plays x through the wrapper in blocks of `blockSize` with a pass-through model.
std::vector<float> roundTrip(ResamplingWrapper& wrapper, const std::vector<float>& x, int blockSize)
{
    std::vector<float> y(x.size());
    // The model copies its first input channel to its first output channel, so any delay or change
    // in the result comes from the wrapper's two conversions alone.
    const ResamplingWrapper::Callback passThrough = [](float** in, float** out, int n)
    {
        for (int k = 0; k < n; ++k)
            out[0][k] = in[0][k];
    };
    std::vector<float> block(static_cast<std::size_t>(blockSize));
    // The last block takes the remainder, e.g. 1000 samples in blocks of 512 run as 512 then 488.
    for (std::size_t start = 0; start < x.size(); start += static_cast<std::size_t>(blockSize))
    {
        const int n =
            static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(blockSize), x.size() - start));
        std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(start), n, block.begin());
        // The same pointer array is passed as input and output, so the wrapper works in place and
        // the result is copied back out of `block`.
        float* channels[1] = {block.data()};
        wrapper.process(channels, channels, n, passThrough);
        std::copy_n(block.begin(), n, y.begin() + static_cast<std::ptrdiff_t>(start));
    }
    return y;
}

// One host/model rate pair with the pre-fill latency and model block size the wrapper must report
// for a 512-sample host block.
struct RatePair
{
    double hostRate;
    double modelRate;
    int prefillLatency;
    int modelBlockSize;
};

// The pre-fill figures for a 512-sample host block.
const RatePair ratePairs[] = {
    {44100.0, 48000.0, 27, 558}, {48000.0, 44100.0, 29, 471},  {88200.0, 48000.0, 39, 279},
    {96000.0, 48000.0, 42, 256}, {192000.0, 48000.0, 70, 128},
};
} // namespace

TEST(LanczosResampler, MatchesTheWindowedSincFormula)
{
    // Output k interpolates the input at time k * in / out - 1 input samples.
    const std::vector<std::pair<float, float>> rates = {
        {44100.0f, 48000.0f}, {48000.0f, 44100.0f}, {48000.0f, 96000.0f}};
    for (const auto& [inRate, outRate] : rates)
    {
        SCOPED_TRACE(std::to_string(inRate) + " to " + std::to_string(outRate));
        std::vector<float> x(4000);
        for (std::size_t m = 0; m < x.size(); ++m)
            x[m] = static_cast<float>(0.6 * std::sin(0.037 * m) + 0.3 * std::sin(0.91 * m + 1.0));

        LanczosResampler resampler(inRate, outRate);
        std::vector<float> y(6000);
        int produced = 0;
        // The input goes in 100 samples at a time, and whatever output is ready is pulled after
        // each push; `produced` accumulates across pulls.
        for (std::size_t start = 0; start < x.size(); start += 100)
        {
            resampler.push(x.data() + start, 100);
            produced += resampler.pull(y.data() + produced, static_cast<int>(y.size()) - produced);
        }
        // 4000 inputs give about 3675 outputs at 48 kHz to 44.1 kHz, so the bound holds for every
        // pair.
        ASSERT_GT(produced, 3000);

        double worst = 0.0;
        for (int k = 0; k < produced; ++k)
        {
            // For example, 44.1 to 48 kHz with k = 48 gives tau = 48 · 0.91875 − 1 = 43.1.
            const double tau = k * static_cast<double>(inRate) / outRate - 1.0;
            double expected = 0.0;
            // The range covers the kernel's support on both sides of tau; indices below 0 are
            // skipped, so input before the first sample counts as zero.
            for (int m = static_cast<int>(std::floor(tau)) - 12; m <= static_cast<int>(std::ceil(tau)) + 12;
                 ++m)
                if (m >= 0)
                    expected += x[static_cast<std::size_t>(m)] * lanczos(m - tau);
            worst = std::max(worst, std::abs(expected - y[static_cast<std::size_t>(k)]));
        }
        EXPECT_LT(worst, 2e-5);
    }
}

// Hosts may report rates with a fraction: each is taken as the nearest whole rate, silently.
TEST(LanczosResampler, RatesWithAFractionAreRoundedSilently)
{
    const auto x = sine(1000.0, 44100.0, 2000);
    const auto run = [&x](float in, float out)
    {
        LanczosResampler resampler(in, out);
        std::vector<float> y(3000);
        resampler.push(x.data(), 2000);
        y.resize(static_cast<std::size_t>(resampler.pull(y.data(), 3000)));
        return y;
    };
    // Both streams are captured so the test can check that rounding prints nothing.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const auto whole = run(44100.0f, 48000.0f);
    // Each rate rounds to 44100 and 48000: 44100.4 and 44099.6 to 44100, 47999.7 and 48000.49 to
    // 48000, so the output must match bit for bit.
    for (const auto& [in, out] :
         {std::pair{44100.4f, 48000.0f}, std::pair{44099.6f, 47999.7f}, std::pair{44100.0f, 48000.49f}})
        EXPECT_EQ(run(in, out), whole) << in << " -> " << out;
    // 44100.6 rounds up to 44101, which shows rounding goes to the nearest whole rate rather than
    // down.
    EXPECT_NE(run(44100.6f, 48000.0f), whole) << "44100.6 is 44101";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_GT(whole.size(), 1000u);
}

TEST(ResamplingWrapper, LatencyAndModelBlockFigures)
{
    for (const auto& pair : ratePairs)
    {
        SCOPED_TRACE(std::to_string(pair.hostRate) + " Hz host, " + std::to_string(pair.modelRate) +
                     " Hz model");
        ResamplingWrapper wrapper(pair.modelRate);
        wrapper.prepare(pair.hostRate, 512);
        EXPECT_EQ(wrapper.getPrefillLatency(), pair.prefillLatency);
        EXPECT_EQ(wrapper.getModelBlockSize(), pair.modelBlockSize);
    }
}

TEST(ResamplingWrapper, ReportedLatencyIsTheMeasuredDelay)
{
    for (const auto& pair : ratePairs)
    {
        SCOPED_TRACE(std::to_string(pair.hostRate) + " Hz host, " + std::to_string(pair.modelRate) +
                     " Hz model");
        ResamplingWrapper wrapper(pair.modelRate);
        wrapper.prepare(pair.hostRate, 512);

        // 200 Hz: one period is longer than any of these delays, so the phase is unambiguous.
        const int length = static_cast<int>(pair.hostRate);
        const auto x = sine(200.0, pair.hostRate, length);
        const auto y = roundTrip(wrapper, x, 512);
        const double measured = delayAt(x, y, length / 2, length / 2, 200.0, pair.hostRate);

        // The fractional delay must agree within 0.01 samples, and the whole-sample latency within
        // half a sample.
        EXPECT_NEAR(wrapper.getSignalDelay(), measured, 0.01);
        EXPECT_LE(std::abs(wrapper.getLatencySamples() - measured), 0.5);
        // The pre-fill count alone falls short of the real delay by more than a sample.
        EXPECT_GT(measured - wrapper.getPrefillLatency(), 1.5);
    }
}

TEST(ResamplingWrapper, SilenceInGivesSilenceOutFromTheFirstBlock)
{
    for (const auto& pair : ratePairs)
    {
        ResamplingWrapper wrapper(pair.modelRate);
        wrapper.prepare(pair.hostRate, 512);
        // Exact equality from sample 0: start-up must put nothing but zeros into the output.
        const auto y = roundTrip(wrapper, std::vector<float>(4096, 0.0f), 512);
        EXPECT_EQ(y, std::vector<float>(4096, 0.0f));
    }
}

TEST(ResamplingWrapper, NoDriftOverMinutesOfAudio)
{
    constexpr double hostRate = 44100.0;
    ResamplingWrapper wrapper(48000.0);
    wrapper.prepare(hostRate, 512);

    // 180 s, or 7,938,000 samples, in 512-sample blocks.
    const int length = static_cast<int>(hostRate * 180.0);
    const auto x = sine(1000.0, hostRate, length);
    const auto y = roundTrip(wrapper, x, 512);

    const int window = 16384;
    // The delay is measured one second in and again over the last 16384 samples; any rate error
    // that accumulates would separate the two.
    const double early = delayAt(x, y, 44100, window, 1000.0, hostRate);
    const double late = delayAt(x, y, length - window, window, 1000.0, hostRate);
    EXPECT_NEAR(early, wrapper.getSignalDelay(), 0.01);
    EXPECT_NEAR(late, early, 0.001);
    // The tone's level at the very end must still be 0.5 within 0.001.
    EXPECT_NEAR(std::abs(toneAt(y, length - window, window, 1000.0, hostRate)), 0.5, 0.001);
}

TEST(ResamplingWrapper, PrepareWithTheSameFormatOnlyClears)
{
    ResamplingWrapper wrapper(48000.0);
    wrapper.prepare(44100.0, 512);
    (void)roundTrip(wrapper, sine(1000.0, 44100.0, 4096), 512);
    // A second prepare with the same rate and block size must leave the figures unchanged and
    // clear the state that the 1 kHz run left behind, so that silence afterwards comes out as
    // exact zeros.
    wrapper.prepare(44100.0, 512);
    EXPECT_EQ(wrapper.getPrefillLatency(), 27);
    const auto y = roundTrip(wrapper, std::vector<float>(2048, 0.0f), 512);
    EXPECT_EQ(y, std::vector<float>(2048, 0.0f));
}
