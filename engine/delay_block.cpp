#include "engine/delay_block.h"

#include "engine/vector_sine.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>

namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float wowHz = 0.4f;
constexpr float flutterHz = 5.5f;
constexpr float filterQ = 0.70710678f;

// Eigen's rational tanh. Its scalar form gives the same bits but stays a call once a sample; on one
// lane of a register it is inlined.
[[nodiscard]] inline float saturate(float x) noexcept
{
#if defined(EIGEN_VECTORIZE_SSE)
    using Eigen::internal::Packet4f;
    return Eigen::internal::pfirst(Eigen::internal::ptanh(Eigen::internal::pset1<Packet4f>(x)));
#else
    return Eigen::numext::tanh(x);
#endif
}
} // namespace

void DelayBlock::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    leftLine.prepare();
    rightLine.prepare();

    // Second-order coefficients go in here, so later updates never resize them on the audio thread.
    updateFilters();
    filterStates = {};

    feedbackRamp.reset(fs, glideSeconds);
    feedbackRamp.setCurrentAndTargetValue(feedback);
    mixRamp.reset(fs, glideSeconds);
    mixRamp.setCurrentAndTargetValue(mix);
    engageFade.prepare(fs, off);
    smoothedDelay = timeMs * 0.001 * fs;
    glideCoeff = onePoleTimeCoeff(0.08, fs);
    wowPhase = 0.0f;
    flutterPhase = 0.0f;
    prepared = true;
}

void DelayBlock::reset() noexcept
{
    leftLine.reset();
    rightLine.reset();
    filterStates = {};
    wowPhase = 0.0f;
    flutterPhase = 0.0f;
    smoothedDelay = timeMs * 0.001 * sampleRate;
}

void DelayBlock::updateFilters() noexcept
{
    filtersDirty = false;
    float lowPassHz = toneHz;
    float highPassHz = 80.0f;
    switch (mode)
    {
    case 0: // Digital: clean repeats
        lowPassHz = std::min(2.5f * toneHz, 16000.0f);
        highPassHz = 30.0f;
        saturationDrive = 0.0f;
        saturationGain = 1.0f;
        break;
    case 1: // Analog: darker, thinner, more compressed repeats
        lowPassHz = 0.6f * toneHz;
        highPassHz = 120.0f;
        saturationDrive = 2.2f;
        saturationGain = 1.0f / 2.2f;
        break;
    default: // Tape and Ping-Pong
        lowPassHz = toneHz;
        highPassHz = 80.0f;
        saturationDrive = 1.5f;
        saturationGain = 0.667f;
        break;
    }
    const float fs = static_cast<float>(sampleRate);
    lowPassHz = std::min(lowPassHz, 0.45f * fs);
    // In place, so that their storage keeps its size.
    *feedbackLowPass.coefficients =
        juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass(sampleRate, lowPassHz, filterQ);
    *feedbackHighPass.coefficients =
        juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass(sampleRate, highPassHz, filterQ);
}

void DelayBlock::process(juce::AudioBuffer<float>& buffer, bool stereo) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (!prepared || channels <= 0)
        return;
    if (filtersDirty)
        updateFilters();
    engageFade.setOff(off);
    feedbackRamp.setTargetValue(feedback);
    mixRamp.setTargetValue(mix);

    const float fs = static_cast<float>(sampleRate);
    const double targetDelay = timeMs * 0.001 * sampleRate;
    const double glide = glideCoeff;
    const float wowDepth = modulation * 0.001f * fs;
    const float flutterDepth = modulation * 0.167f * 0.001f * fs;
    const float wowStep = twoPi * wowHz / fs;
    const float flutterStep = twoPi * flutterHz / fs;
    const float longest = static_cast<float>(leftLine.getMaximumDelayInSamples());
    const auto lineDelay = [longest](float samples) noexcept { return std::clamp(samples, 1.0f, longest); };

    const IirHelpers::SampleStage lowPass(feedbackLowPass), highPass(feedbackHighPass);
    // Plain references: clang 14 cannot capture structured bindings in the lambda below.
    auto& leftLowState = filterStates[0];
    auto& leftHighState = filterStates[1];
    auto& rightLowState = filterStates[2];
    auto& rightHighState = filterStates[3];
    const auto feedbackPath = [this, &lowPass, &highPass](float y, IirHelpers::BiquadState& lowState,
                                                          IirHelpers::BiquadState& highState) noexcept
    {
        float shaped = highPass.process(lowPass.process(y, lowState), highState);
        if (saturationDrive > 0.0f)
            shaped = saturate(saturationDrive * shaped) * saturationGain;
        return shaped;
    };

    const bool stereoSignal = stereo && channels >= 2;
    const bool pingPong = !stereoSignal && mode == 3 && channels >= 2;
    stereoOutput = stereoSignal || pingPong;
    float* left = buffer.getWritePointer(0);
    float* right = channels >= 2 ? buffer.getWritePointer(1) : nullptr;
    if (!stereoOutput)
    {
        // The mono path leaves the right line idle: it drains to silence, so that Ping-Pong or a stereo
        // signal later does not replay echoes of long ago.
        rightLowState = {};
        rightHighState = {};
    }

    // The wobble's sines a stretch at a time: its phases do not depend on the signal.
    const auto nextAngles = [&]() noexcept
    {
        const std::array angles{flutterPhase, wowPhase};
        advanceAngle(wowPhase, wowStep);
        advanceAngle(flutterPhase, flutterStep);
        return angles;
    };
    playWithSines<2>(
        numSamples, nextAngles,
        [&](int i, const std::array<float, 2>& sines) noexcept
        {
            smoothedDelay += (targetDelay - smoothedDelay) * glide;
            const auto delaySamples = static_cast<float>(smoothedDelay);
            const float wobble = flutterDepth * sines[0] + wowDepth * sines[1];
            const float engage = engageFade.next();
            const float wetMix = mixRamp.getNextValue();
            const float regen = feedbackRamp.getNextValue();

            if (stereoSignal)
            {
                // Opposite modulation on the two sides widens the repeats.
                leftLine.setDelay(lineDelay(delaySamples + wobble));
                rightLine.setDelay(lineDelay(delaySamples - wobble));
                const float yLeft = leftLine.popSample();
                const float yRight = rightLine.popSample();
                leftLine.pushSample(engage * left[i] +
                                    regen * feedbackPath(yLeft, leftLowState, leftHighState));
                rightLine.pushSample(engage * right[i] +
                                     regen * feedbackPath(yRight, rightLowState, rightHighState));
                left[i] += wetMix * yLeft;
                right[i] += wetMix * yRight;
            }
            else if (pingPong)
            {
                // Each line feeds the other, so every echo changes sides; a round trip has the gain `regen`.
                leftLine.setDelay(lineDelay(delaySamples + wobble));
                rightLine.setDelay(lineDelay(delaySamples - wobble));
                const float yLeft = leftLine.popSample();
                const float yRight = rightLine.popSample();
                const float crossGain = std::sqrt(std::max(0.0f, regen));
                const float x = left[i];
                leftLine.pushSample(crossGain * feedbackPath(yRight, leftLowState, leftHighState) +
                                    engage * x);
                rightLine.pushSample(crossGain * feedbackPath(yLeft, rightLowState, rightHighState));
                left[i] = x + wetMix * yLeft;
                right[i] = x + wetMix * yRight;
            }
            else
            {
                leftLine.setDelay(lineDelay(delaySamples + wobble));
                const float y = leftLine.popSample();
                const float x = left[i];
                leftLine.pushSample(engage * x + regen * feedbackPath(y, leftLowState, leftHighState));
                rightLine.pushSilence();
                left[i] = x + wetMix * y;
            }
        });
}

double DelayBlock::ringSeconds(double timeMs, double feedbackGain, int delayMode) noexcept
{
    const double period = std::max(0.0, timeMs) * 0.001;
    const double regen = std::clamp(feedbackGain, 0.0, 0.999);
    // Ping-Pong crosses each echo to the other line with the square root of the round trip's gain.
    const double perEcho = delayMode == 3 ? std::sqrt(regen) : regen;
    if (perEcho <= 0.0)
        return period;
    return period * (1.0 + std::log(0.001) / std::log(perEcho));
}
