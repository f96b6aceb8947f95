// The plate reverb against a plain reading of its design: diffusers, the figure-eight tank and the
// twelve signed output taps, sample for sample.
#include "engine/plate_reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace
{
// Ring buffer in which the slot at position holds the oldest sample and is the next one
// overwritten. Calling oldest() before write() therefore gives a fixed delay of size() samples.
struct Line
{
    std::vector<float> data;
    int position = 0;

    // The length defaults to 1, so size() is never zero in the modulo arithmetic of write and
    // read.
    explicit Line(int length = 1)
        : data(static_cast<size_t>(length), 0.0f)
    {
    }
    [[nodiscard]] int size() const { return static_cast<int>(data.size()); }
    [[nodiscard]] float oldest() const { return data[static_cast<size_t>(position)]; }
    void write(float value)
    {
        data[static_cast<size_t>(position)] = value;
        position = (position + 1) % size();
    }
    // The sample written `ago` samples back (1: the newest).
    [[nodiscard]] float written(int ago) const
    {
        // The double modulo keeps the index in range when position - ago is negative. With size 5
        // and position 2, ago 1 gives index 1, the last slot written; ago 3 gives (-1 % 5 + 5) % 5
        // = 4.
        return data[static_cast<size_t>(((position - ago) % size() + size()) % size())];
    }
    // Linear interpolation at `delay` samples behind the write position.
    [[nodiscard]] float read(double delay) const
    {
        // Example: position 10 and delay 3.25 give at = 6.75, so i0 is 6 and fraction is 0.75. The
        // result is 0.25 of data[6] plus 0.75 of data[7], and data[7] is written(3).
        const double at = position - delay;
        const double below = std::floor(at);
        const auto fraction = static_cast<float>(at - below);
        const int i0 = static_cast<int>(below);
        const float a = data[static_cast<size_t>((i0 % size() + size()) % size())];
        const float b = data[static_cast<size_t>(((i0 + 1) % size() + size()) % size())];
        return a * (1.0f - fraction) + b * fraction;
    }
};

// A direct model of the plate. The input passes a low-pass filter and four diffusing allpasses,
// then two cross-coupled tank halves. The outputs are signed sums of taps into each half's two
// delays.
class ReferencePlate
{
public:
    ReferencePlate(double rate, float size, float damping)
        : fs(rate)
    {
        // Whole samples are floored. 0.00477 s is 228.96 samples at 48 kHz, giving 228, so the
        // first diffuser line holds 230 samples and delays by 230.
        const auto samples = [rate](double seconds) { return static_cast<int>(std::floor(seconds * rate)); };
        const auto line = [&](double seconds) { return Line(2 + samples(seconds)); };
        diffusers = {line(0.00477), line(0.0036), line(0.01273), line(0.00931)};
        const auto makeHalf = [&](double modulated, double depth, double first, double allpass, double second)
        {
            Half half;
            // base is at least 8 and depth at least one sample. At 48 kHz half A has base 1466 and
            // depth 21.6, so its modulated line holds ceil(1487.6) + 4 = 1492 samples. The deepest
            // read, 1487.6 back, therefore stays inside the line.
            half.base = std::max(8, 2 + samples(modulated));
            half.depth = std::max(1.0, depth * rate);
            half.modulated = Line(static_cast<int>(std::ceil(half.base + half.depth)) + 4);
            half.first = line(first);
            half.allpass = line(allpass);
            half.second = line(second);
            return half;
        };
        a = makeHalf(0.0305, 0.00045, 0.0457, 0.0093, 0.0312);
        b = makeHalf(0.0226, 0.00038, 0.0624, 0.0118, 0.0401);
        const double twoPi = 2.0 * std::acos(-1.0);
        // Size 0.8 gives a tank gain of 0.876. Damping 0.3 puts the input corner at 0.7 × 13000 +
        // 2600 = 11700 Hz and the tank corner at 0.7 × 7500 + 1500 = 6750 Hz. Each corner becomes
        // the one-pole coefficient 1 - exp(-2π f / rate).
        decay = 0.47f * size + 0.5f;
        bandwidth = static_cast<float>(1.0 - std::exp(-twoPi * ((1.0 - damping) * 13000.0 + 2600.0) / rate));
        tankDamping = static_cast<float>(1.0 - std::exp(-twoPi * ((1.0 - damping) * 7500.0 + 1500.0) / rate));
        // 2π is rounded to float before it is scaled, so the phase step carries the same rounding
        // as one computed from a float 2π.
        const double twoPiAsFloat = static_cast<float>(twoPi); // the LFO works in float
        stepA = static_cast<float>(twoPiAsFloat * 0.93 / rate);
        stepB = static_cast<float>(twoPiAsFloat * 1.31 / rate);
        for (const double t : {0.0089, 0.0217, 0.0134, 0.0306, 0.0047, 0.0172})
            leftTaps.push_back(samples(t) + 1);
        for (const double t : {0.0096, 0.0239, 0.0121, 0.0283, 0.0053, 0.0161})
            rightTaps.push_back(samples(t) + 1);
    }

    void process(float x, float& left, float& right)
    {
        // One-pole low-pass on the input, then a 0.75 scale. Each diffuser is an allpass whose
        // output y becomes the next stage's input.
        lowPass += (x - lowPass) * bandwidth;
        float f = 0.75f * lowPass;
        const float gains[] = {0.75f, 0.75f, 0.625f, 0.625f};
        for (size_t k = 0; k < diffusers.size(); ++k)
        {
            const float y = diffusers[k].oldest() - gains[k] * f;
            diffusers[k].write(y * gains[k] + f);
            f = y;
        }
        const float twoPi = static_cast<float>(2.0 * std::acos(-1.0));
        // Each phase wraps with a single subtraction of 2π, which is enough because one step is a
        // tiny fraction of a cycle at 0.93 or 1.31 Hz.
        phaseA += stepA;
        if (phaseA >= twoPi)
            phaseA -= twoPi;
        phaseB += stepB;
        if (phaseB >= twoPi)
            phaseB -= twoPi;
        // A takes the previous sample's B output, and B takes this sample's A output. Exchanging
        // the order of these two lines would change the tank's output.
        const float outA = half(a, f + decay * lastB, std::sin(phaseA));
        lastB = half(b, f + decay * outA, std::sin(phaseB));

        // Left: A2[-0.0217] + A1[-0.0089] - B1[-0.0134] + B2[-0.0306] + B1[-0.0047] - A2[-0.0172].
        left =
            (a.second.written(leftTaps[1]) + a.first.written(leftTaps[0]) - b.first.written(leftTaps[2]) +
             b.second.written(leftTaps[3]) + b.first.written(leftTaps[4]) - a.second.written(leftTaps[5])) *
            0.72f;
        // Right: B2[-0.0239] + B1[-0.0096] - A1[-0.0121] + A2[-0.0283] + A1[-0.0053] - B2[-0.0161].
        right = (b.second.written(rightTaps[1]) + b.first.written(rightTaps[0]) -
                 a.first.written(rightTaps[2]) + a.second.written(rightTaps[3]) +
                 a.first.written(rightTaps[4]) - b.second.written(rightTaps[5])) *
                0.72f;
    }

private:
    struct Half
    {
        int base = 8;
        double depth = 1.0;
        Line modulated, first, allpass, second;
        float lowPass = 0.0f;
    };

    // One tank half. A modulated allpass with gain 0.7 is read base plus lfo × depth samples back.
    // Then come a plain delay, a one-pole damping filter scaled by decay, an allpass with gain
    // 0.5, and a second delay whose oldest sample is the half's output.
    float half(Half& h, float input, float lfo)
    {
        const float y =
            h.modulated.read(lfo * static_cast<float>(h.depth) + static_cast<float>(h.base)) - 0.7f * input;
        h.modulated.write(y * 0.7f + input);
        const float t = h.first.oldest();
        h.first.write(y);
        h.lowPass += (t - h.lowPass) * tankDamping;
        const float damped = h.lowPass * decay;
        const float y2 = h.allpass.oldest() - 0.5f * damped;
        h.allpass.write(y2 * 0.5f + damped);
        const float out = h.second.oldest();
        h.second.write(y2);
        return out;
    }

    double fs;
    std::vector<Line> diffusers;
    Half a, b;
    float decay = 0.0f, bandwidth = 0.0f, tankDamping = 0.0f;
    float lowPass = 0.0f, lastB = 0.0f;
    float phaseA = 0.0f, phaseB = 0.0f, stepA = 0.0f, stepB = 0.0f;
    std::vector<int> leftTaps, rightTaps;
};
} // namespace

TEST(PlateReverb, MatchesItsDesignSampleForSample)
{
    // Both rates run because the floored sample counts and the filter and LFO coefficients differ
    // between them.
    for (const double rate : {44100.0, 48000.0})
    {
        SCOPED_TRACE(rate);
        PlateReverb plate;
        plate.setParameters(0.8f, 0.3f);
        plate.prepare(rate);
        ReferencePlate reference(rate, 0.8f, 0.3f);

        // An impulse, then a short burst, so every tap is reached many times over.
        const int length = static_cast<int>(rate * 0.6);
        std::vector<float> left(static_cast<size_t>(length), 0.0f), right(left.size(), 0.0f);
        // Impulse at sample 0, then a 100-sample sine burst from sample 2000, all on the left
        // channel while the right starts silent.
        left[0] = 1.0f;
        for (int i = 2000; i < 2100; ++i)
            left[static_cast<size_t>(i)] = std::sin(0.05f * static_cast<float>(i)) * 0.5f;
        // processStereo overwrites left and right in place, so the input is copied first to feed
        // the reference.
        const auto input = left;
        plate.processStereo(left.data(), right.data(), length);

        float peak = 0.0f;
        double worst = 0.0;
        int worstAt = -1;
        for (int i = 0; i < length; ++i)
        {
            float expectedLeft = 0.0f, expectedRight = 0.0f;
            reference.process(input[static_cast<size_t>(i)], expectedLeft, expectedRight);
            peak = std::max({peak, std::abs(expectedLeft), std::abs(expectedRight)});
            const double error = std::max(std::abs(left[static_cast<size_t>(i)] - expectedLeft),
                                          std::abs(right[static_cast<size_t>(i)] - expectedRight));
            if (error > worst)
            {
                worst = error;
                worstAt = i;
            }
        }
        // Guards against a silent output passing trivially. The allowed error then scales with the
        // loudest reference sample, at 1e-5 of it.
        ASSERT_GT(peak, 0.01f);
        EXPECT_LT(worst, 1e-5 * peak) << "first differs most at sample " << worstAt;
    }
}

TEST(PlateReverb, OutputDoesNotDependOnHowTheSignalIsCutIntoBlocks)
{
    constexpr double rate = 48000.0;
    const int length = 6000;
    std::vector<float> input(static_cast<size_t>(length), 0.0f);
    input[0] = 1.0f;
    for (int i = 2000; i < 2100; ++i)
        input[static_cast<size_t>(i)] = std::sin(0.05f * static_cast<float>(i)) * 0.5f;

    for (const bool stereo : {false, true})
    {
        // Each run builds its own plate, so no state carries between block sizes. In mono only
        // left is processed, and right stays all zero.
        auto run = [&](int blockSize)
        {
            PlateReverb plate;
            plate.setParameters(0.8f, 0.3f);
            plate.prepare(rate);
            auto left = input;
            std::vector<float> right(input.size(), 0.0f);
            for (int start = 0; start < length; start += blockSize)
            {
                const int n = std::min(blockSize, length - start);
                if (stereo)
                    plate.processStereo(left.data() + start, right.data() + start, n);
                else
                    plate.processMono(left.data() + start, n);
            }
            return std::pair{left, right};
        };
        const auto whole = run(length);
        // 333 does not divide 6000, so the last block is 6 samples long. Block size 1 carries all
        // of the plate's state across a call boundary after every sample.
        for (const int blockSize : {1, 7, 64, 333})
        {
            SCOPED_TRACE(testing::Message() << (stereo ? "stereo" : "mono") << ", blocks of " << blockSize);
            const auto cut = run(blockSize);
            for (size_t i = 0; i < input.size(); ++i)
            {
                // Compared sample by sample against the single-block run, with an absolute
                // tolerance of 1e-6.
                ASSERT_NEAR(cut.first[i], whole.first[i], 1.0e-6) << "left sample " << i;
                ASSERT_NEAR(cut.second[i], whole.second[i], 1.0e-6) << "right sample " << i;
            }
        }
    }
}
