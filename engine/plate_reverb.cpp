/*
 * Implements the plate reverb. Each sample is low-passed, run through four diffusing all-passes
 * and fed into two tank halves that feed each other. Each half runs a modulated all-pass, a delay,
 * a damping low-pass with decay gain, a fixed all-pass and a second delay. The output is read from
 * six taps across both halves. prepare must run first to allocate the lines. setParameters changes
 * take effect at the next play or reset through the dirty flag, and the targets are then
 * approached with 60 ms smoothing.
 */
#include "engine/plate_reverb.h"

#include "engine/dsp_helpers.h"
#include "engine/fractional_delay_read.h"
#include "engine/vector_sine.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float outputGain = 0.72f;

[[nodiscard]] int samplesFor(double seconds, double fs) noexcept
{
    // Truncates: 0.0217 s at 48 kHz is 1041.6 samples, so the result is 1041.
    return static_cast<int>(std::floor(seconds * fs));
}

// Room for a delay of `seconds` plus the two samples the reads need.
[[nodiscard]] int lineLength(double seconds, double fs) noexcept
{
    // For example, lineLength(0.00477, 48000) = 2 + floor(228.96) = 230.
    return 2 + samplesFor(seconds, fs);
}
} // namespace

void PlateReverb::Line::clear() noexcept
{
    std::fill(data.begin(), data.end(), 0.0f);
    position = 0;
}

float PlateReverb::Line::exchange(float input) noexcept
{
    // The slot about to be overwritten holds the value written `length` exchanges ago, so a line
    // of length L delays by L samples.
    const float oldest = data[static_cast<size_t>(position)];
    data[static_cast<size_t>(position)] = input;
    if (++position >= static_cast<int>(data.size()))
        position = 0;
    return oldest;
}

float PlateReverb::Line::tap(int samplesBack) const noexcept
{
    const int length = static_cast<int>(data.size());
    // position - 1 is the newest sample, and samplesBack is clamped to length - 1 so the read
    // stays inside the line. For example, with length 10, position 3 and samplesBack 5, the index
    // is -3 + 10 = 7.
    int index = position - 1 - std::min(samplesBack, length - 1);
    if (index < 0)
        index += length;
    return data[static_cast<size_t>(index)];
}

void PlateReverb::prepare(double fs)
{
    sampleRate = fs;
    smoothingCoeff = onePoleTimeCoeff(0.06, fs);

    const std::array<double, 4> diffuserSeconds{0.00477, 0.0036, 0.01273, 0.00931};
    for (size_t k = 0; k < diffusers.size(); ++k)
        diffusers[k].allocate(lineLength(diffuserSeconds[k], fs));

    const auto allocateHalf = [fs](TankHalf& half, double modulatedSeconds, double depthSeconds,
                                   double firstSeconds, double allpassSeconds, double secondSeconds)
    {
        // The base delay is at least 8 samples and the depth at least 1. At 48 kHz, half A has
        // base 1466 and depth 21.6, so its line is ceil(1487.6) + 4 = 1492 samples.
        half.modulationBase = static_cast<float>(std::max(8, lineLength(modulatedSeconds, fs)));
        half.modulationDepth = static_cast<float>(std::max(1.0, depthSeconds * fs));
        half.modulatedAllpass.allocate(
            static_cast<int>(std::ceil(half.modulationBase + half.modulationDepth)) + 4);
        half.firstDelay.allocate(lineLength(firstSeconds, fs));
        half.allpass.allocate(lineLength(allpassSeconds, fs));
        half.secondDelay.allocate(lineLength(secondSeconds, fs));
    };
    allocateHalf(halfA, 0.0305, 0.00045, 0.0457, 0.0093, 0.0312);
    allocateHalf(halfB, 0.0226, 0.00038, 0.0624, 0.0118, 0.0401);
    // Radians per sample for 0.93 Hz and 1.31 Hz; the different rates keep the two halves'
    // modulation out of step.
    lfoStepA = static_cast<float>(twoPi * 0.93 / fs);
    lfoStepB = static_cast<float>(twoPi * 1.31 / fs);
    prepared = true;
    // Makes reset below call updateParameters, which needs the sampleRate stored above.
    dirty = true;
    reset();
}

void PlateReverb::reset() noexcept
{
    if (dirty)
        updateParameters();
    for (auto& line : diffusers)
        line.clear();
    for (auto* half : {&halfA, &halfB})
    {
        half->modulatedAllpass.clear();
        half->firstDelay.clear();
        half->allpass.clear();
        half->secondDelay.clear();
        half->lowPass = 0.0f;
    }
    inputLowPass = 0.0f;
    // Smoothed values jump to their targets, so a reset starts without a glide.
    decay = decayTarget;
    bandwidth = bandwidthTarget;
    tankDamping = tankDampingTarget;
    lfoPhaseA = 0.0f;
    lfoPhaseB = 0.0f;
    lastB = 0.0f;
}

void PlateReverb::setParameters(float newSize, float newDamping) noexcept
{
    size = newSize;
    damping = newDamping;
    dirty = true;
}

void PlateReverb::updateParameters() noexcept
{
    dirty = false;
    // Size 0..1 maps to a decay gain of 0.5..0.97; size 0.5 gives 0.735.
    decayTarget = 0.47f * size + 0.5f;
    // Damping 0 puts the input corner at 15600 Hz and the tank corner at 9000 Hz; damping 1 puts
    // them at 2600 Hz and 1500 Hz.
    bandwidthTarget = onePoleFrequencyCoeff((1.0f - damping) * 13000.0f + 2600.0f, sampleRate);
    tankDampingTarget = onePoleFrequencyCoeff((1.0f - damping) * 7500.0f + 1500.0f, sampleRate);
    const double fs = sampleRate;
    // The tap delays depend on the sample rate, so they are recomputed here in OutputTaps field
    // order.
    leftTaps = {samplesFor(0.0217, fs), samplesFor(0.0089, fs), samplesFor(0.0134, fs),
                samplesFor(0.0306, fs), samplesFor(0.0047, fs), samplesFor(0.0172, fs)};
    rightTaps = {samplesFor(0.0239, fs), samplesFor(0.0096, fs), samplesFor(0.0121, fs),
                 samplesFor(0.0283, fs), samplesFor(0.0053, fs), samplesFor(0.0161, fs)};
}

float PlateReverb::processTankHalf(TankHalf& half, float input, float lfo, float dampingCoeff,
                                   float decayGain) noexcept
{
    // Modulated all-pass: the wandering delay keeps the tail from ringing at fixed pitches.
    auto& line = half.modulatedAllpass;
    const float read = readFractionalDelay(line.data.data(), static_cast<int>(line.data.size()),
                                           line.position, lfo * half.modulationDepth + half.modulationBase);
    // All-pass with gain 0.7: the output is delayed - 0.7 x input, and 0.7 x output + input is
    // stored.
    const float y = read - 0.7f * input;
    (void)line.exchange(y * 0.7f + input);

    const float delayed = half.firstDelay.exchange(y);
    // The one-pole low-pass damps the tail; decayGain then sets how much survives each trip round
    // the tank.
    half.lowPass += (delayed - half.lowPass) * dampingCoeff;
    const float h = half.lowPass * decayGain;
    // Reads the oldest sample, the slot that exchange is about to overwrite, for an all-pass with
    // gain 0.5.
    const float y2 = half.allpass.data[static_cast<size_t>(half.allpass.position)] - 0.5f * h;
    (void)half.allpass.exchange(y2 * 0.5f + h);
    return half.secondDelay.exchange(y2);
}

void PlateReverb::runTank(float x, float lfoA, float lfoB) noexcept
{
    // Each parameter moves toward its target with the 60 ms one-pole, so changes glide.
    decay += (decayTarget - decay) * smoothingCoeff;
    bandwidth += (bandwidthTarget - bandwidth) * smoothingCoeff;
    tankDamping += (tankDampingTarget - tankDamping) * smoothingCoeff;

    inputLowPass += (x - inputLowPass) * bandwidth;
    float f = 0.75f * inputLowPass;
    for (size_t k = 0; k < diffusers.size(); ++k)
    {
        auto& line = diffusers[k];
        const float g = diffuserGains[k];
        const float y = line.data[static_cast<size_t>(line.position)] - g * f;
        (void)line.exchange(y * g + f);
        f = y;
    }

    // Figure-eight: half A takes half B's output from the previous sample, and half B takes A's
    // output from this sample, both scaled by decay.
    const float a = processTankHalf(halfA, f + decay * lastB, lfoA, tankDamping, decay);
    lastB = processTankHalf(halfB, f + decay * a, lfoB, tankDamping, decay);
}

float PlateReverb::output(const TankHalf& own, const TankHalf& other, const OutputTaps& taps) noexcept
{
    // Sums six taps from both halves, with two subtracted; the right side swaps own and other and
    // uses rightTaps.
    return (own.secondDelay.tap(taps.ownSecond) + own.firstDelay.tap(taps.ownFirst) -
            other.firstDelay.tap(taps.otherFirstNegative) + other.secondDelay.tap(taps.otherSecond) +
            other.firstDelay.tap(taps.otherFirst) - own.secondDelay.tap(taps.ownSecondNegative)) *
           outputGain;
}

void PlateReverb::processMono(float* samples, int numSamples) noexcept
{
    play(samples, nullptr, numSamples);
}

void PlateReverb::processStereo(float* left, float* right, int numSamples) noexcept
{
    play(left, right, numSamples);
}

void PlateReverb::play(float* left, float* right, int numSamples) noexcept
{
    // Applies setParameters changes before any output is made.
    if (dirty)
        updateParameters();
    // Without prepare the lines are empty, so the buffer is left as it is.
    if (!prepared)
        return;
    playWithSines<2>(
        numSamples,
        [this]() noexcept {
            return std::array{advanceAngle(lfoPhaseA, lfoStepA), advanceAngle(lfoPhaseB, lfoStepB)};
        },
        [&](int i, const std::array<float, 2>& lfo) noexcept
        {
            // left[i] is read as the tank input before it is overwritten with the wet signal.
            runTank(left[i], lfo[0], lfo[1]);
            left[i] = output(halfA, halfB, leftTaps);
            if (right != nullptr)
                right[i] = output(halfB, halfA, rightTaps);
        });
}
