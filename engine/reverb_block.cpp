/*
 * Adds a wet reverb from juce::Reverb, SpringReverb or PlateReverb onto the dry signal. process
 * splits blocks into pieces no longer than the prepared size. Each piece glides size and damping
 * and swaps algorithm only once the old one has faded to zero. It gates the input by the engage
 * fade, delays it by a smoothed pre-delay, runs the active algorithm and lo-cut and hi-cut
 * biquads, then adds the result scaled by the mix ramp and the algorithm fade. ringSeconds
 * estimates decay from a loop length and gain.
 */
#include "engine/reverb_block.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int roomAlgorithm = 0;
constexpr int springAlgorithm = 1;
constexpr float filterQ = 0.70710678f;

// Block-rate smoothing that lands exactly on the target.
void glide(float& value, float target, float coefficient) noexcept
{
    // One step towards the target: value 0, target 1 and coefficient 0.5 give 0.5. The step snaps
    // onto the target once within 0.0001.
    value += (target - value) * coefficient;
    if (std::abs(target - value) < 0.0001f)
        value = target;
}
} // namespace

void ReverbBlock::prepare(double fs, int blockSize)
{
    sampleRate = fs;
    preparedBlockSize = juce::jmax(1, blockSize);
    room.setSampleRate(fs);
    spring.prepare(fs);
    plate.prepare(fs);
    fadeFallCoeff = onePoleTimeCoeff(0.006, fs);
    fadeRiseCoeff = onePoleTimeCoeff(0.03, fs);
    // A freshly prepared block starts on the requested algorithm with no switch fade.
    activeAlgorithm = requestedAlgorithm;

    // Room for 210 ms plus a sample: at 48 kHz, floor(10080) + 1 = 10081.
    const int longestPreDelay = 1 + static_cast<int>(std::floor(0.21 * fs));
    preDelayLine.setMaximumDelayInSamples(longestPreDelay);
    // The glide starts on its target, so no pre-delay sweep follows prepare.
    smoothedPreDelay = preDelayMs * 0.001 * fs;
    preDelayGlideCoeff = onePoleTimeCoeff(0.05, fs);

    // The right filters follow the left coefficients; second-order coefficients go in here, so later
    // updates never resize them on the audio thread.
    loCutRight.coefficients = loCutLeft.coefficients;
    hiCutRight.coefficients = hiCutLeft.coefficients;
    updateFilters();

    // processChunk writes into these buffers, which is why process never hands it more than
    // preparedBlockSize samples.
    wetBuffer.setSize(2, preparedBlockSize);
    engageBuffer.setSize(1, preparedBlockSize);
    mixRamp.reset(fs, glideSeconds);
    mixRamp.setCurrentAndTargetValue(mix);
    engageFade.prepare(fs, off);
    reset();
}

void ReverbBlock::reset() noexcept
{
    // Size and damping jump to their targets, so a reset does not glide.
    size = sizeTarget;
    damping = dampingTarget;
    applyParameters();
    room.reset();
    spring.reset();
    plate.reset();
    preDelayLine.reset();
    cutStates = {};
    // Full gain: a switch requested later waits for a fade from full level.
    fadeGain = 1.0f;
}

void ReverbBlock::applyParameters() noexcept
{
    juce::Reverb::Parameters roomParameters;
    roomParameters.roomSize = size;
    roomParameters.damping = damping;
    roomParameters.wetLevel = 1.0f;
    roomParameters.dryLevel = 0.0f;
    roomParameters.width = 1.0f;
    roomParameters.freezeMode = 0.0f;
    room.setParameters(roomParameters);
    // Room takes size and damping unclamped; spring and plate get them clamped to 0..1.
    const float clampedSize = std::clamp(size, 0.0f, 1.0f);
    const float clampedDamping = std::clamp(damping, 0.0f, 1.0f);
    spring.setParameters(clampedSize, clampedDamping);
    plate.setParameters(clampedSize, clampedDamping);
}

void ReverbBlock::updateFilters() noexcept
{
    filtersDirty = false;
    // Lo-cut is held to 10..1000 Hz and hi-cut to 200 Hz..0.45 fs, which is 21.6 kHz at 48 kHz.
    const float loCut = std::clamp(loCutHz, 10.0f, 1000.0f);
    const float hiCut = std::clamp(hiCutHz, 200.0f, static_cast<float>(0.45 * sampleRate));
    *loCutLeft.coefficients =
        juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass(sampleRate, loCut, filterQ);
    *hiCutLeft.coefficients =
        juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass(sampleRate, hiCut, filterQ);
}

void ReverbBlock::resetActiveAlgorithm() noexcept
{
    if (activeAlgorithm == roomAlgorithm)
        room.reset();
    else if (activeAlgorithm == springAlgorithm)
        spring.reset();
    else
        plate.reset();
}

void ReverbBlock::process(juce::AudioBuffer<float>& buffer, bool stereoInput) noexcept
{
    const int channels = buffer.getNumChannels();
    const int total = buffer.getNumSamples();
    // Recorded before the early return, so an empty block still updates it.
    stereoOutput = channels >= 2;
    if (channels <= 0 || total <= 0)
        return;
    float* left = buffer.getWritePointer(0);
    float* right = stereoOutput ? buffer.getWritePointer(1) : nullptr;
    if (preparedBlockSize <= 0)
    {
        // Not prepared: dry, but stereo like the prepared reverb.
        if (right != nullptr && !stereoInput)
            std::copy(left, left + total, right);
        return;
    }
    // The work buffers hold the prepared block; longer blocks go through in pieces.
    for (int start = 0; start < total; start += preparedBlockSize)
    {
        // Pieces are the prepared size and a remainder: 1000 samples with 512 prepared run as 512
        // then 488.
        const int n = std::min(preparedBlockSize, total - start);
        processChunk(left + start, right != nullptr ? right + start : nullptr, n, stereoInput);
    }
}

void ReverbBlock::processChunk(float* left, float* right, int numSamples, bool stereoInput) noexcept
{
    const int n = numSamples;
    const bool twoChannels = right != nullptr;
    const float fs = static_cast<float>(sampleRate);

    // Size and damping follow their knobs at block rate (50 ms).
    const float blockCoeff = 1.0f - std::exp(-static_cast<float>(n) / (0.05f * fs));
    glide(size, sizeTarget, blockCoeff);
    glide(damping, dampingTarget, blockCoeff);
    applyParameters();

    // A new algorithm takes over once the old one has faded out, and starts from silence.
    if (requestedAlgorithm != activeAlgorithm && fadeGain <= 0.0f)
    {
        activeAlgorithm = requestedAlgorithm;
        resetActiveAlgorithm();
    }

    // The switch gates only the reverb's input, so the tail rings out.
    engageFade.setOff(off);
    mixRamp.setTargetValue(mix);
    float* engage = engageBuffer.getWritePointer(0);
    // Engage gains are computed for the whole piece before the wet loop reads them.
    for (int i = 0; i < n; ++i)
        engage[i] = engageFade.next();
    if (filtersDirty)
        updateFilters();

    float* wetLeft = wetBuffer.getWritePointer(0);
    float* wetRight = wetBuffer.getWritePointer(1);
    // Pre-delay target in samples: 20 ms at 48 kHz is 960.
    const double preDelayTarget = preDelayMs * 0.001 * sampleRate;
    const double preDelayGlide = preDelayGlideCoeff;
    const float longestPreDelay = static_cast<float>(preDelayLine.getMaximumDelayInSamples());
    // Stereo input is fed as the average of both sides; otherwise only the left is fed.
    const bool foldInput = stereoInput && twoChannels;
    for (int i = 0; i < n; ++i)
    {
        smoothedPreDelay += (preDelayTarget - smoothedPreDelay) * preDelayGlide;
        const float input = foldInput ? (left[i] + right[i]) * 0.5f : left[i];
        preDelayLine.pushSample(input * engage[i]);
        // The smoothed delay is clamped to the line's range before reading.
        wetLeft[i] =
            preDelayLine.popSample(std::clamp(static_cast<float>(smoothedPreDelay), 0.0f, longestPreDelay));
    }

    if (!twoChannels)
    {
        if (activeAlgorithm == roomAlgorithm)
            room.processMono(wetLeft, n);
        else if (activeAlgorithm == springAlgorithm)
            spring.processMono(wetLeft, n);
        else
            plate.processMono(wetLeft, n);
    }
    else if (activeAlgorithm == roomAlgorithm)
    {
        // For room, the mono feed is halved and copied to both sides before stereo processing.
        juce::FloatVectorOperations::multiply(wetLeft, 0.5f, n);
        juce::FloatVectorOperations::copy(wetRight, wetLeft, n);
        room.processStereo(wetLeft, wetRight, n);
    }
    else if (activeAlgorithm == springAlgorithm)
    {
        spring.processStereo(wetLeft, wetRight, n);
    }
    else
    {
        plate.processStereo(wetLeft, wetRight, n);
    }

    // While a switch is pending, the target is 0, so the old algorithm fades out.
    const float fadeTarget = activeAlgorithm == requestedAlgorithm ? 1.0f : 0.0f;
    const IirHelpers::SampleStage loCut(loCutLeft), hiCut(hiCutLeft);
    for (int i = 0; i < n; ++i)
    {
        // Falls with the 6 ms coefficient and rises with the 30 ms one.
        fadeGain += (fadeTarget - fadeGain) * (fadeTarget < fadeGain ? fadeFallCoeff : fadeRiseCoeff);
        // The snap makes zero reachable, so the pending swap can happen in the next piece.
        if (fadeTarget == 0.0f && fadeGain < 0.001f)
            fadeGain = 0.0f;
        const float gain = mixRamp.getNextValue() * fadeGain;
        // States 0 and 1 are the left lo-cut and hi-cut, and 2 and 3 the right; both sides use the
        // left coefficients.
        const float wetL = hiCut.process(loCut.process(wetLeft[i], cutStates[0]), cutStates[1]);
        if (twoChannels)
        {
            const float wetR = hiCut.process(loCut.process(wetRight[i], cutStates[2]), cutStates[3]);
            // Right is written before left, because a mono input takes its dry right from left[i]
            // before wet is added to it.
            right[i] = (stereoInput ? right[i] : left[i]) + gain * wetR;
        }
        left[i] += gain * wetL;
    }
}

double ReverbBlock::ringSeconds(int algorithm, float roomSize) noexcept
{
    const double z = std::clamp(static_cast<double>(roomSize), 0.0, 1.0);
    double loopSeconds = 0.0;
    double loopGain = 0.0;
    if (algorithm == roomAlgorithm)
    {
        // The framework's longest comb (1617 samples and the stereo spread of 23, at 44.1 kHz).
        loopSeconds = (1617.0 + 23.0) / 44100.0;
        loopGain = 0.28 * z + 0.7;
    }
    else if (algorithm == springAlgorithm)
    {
        // Each spring's gain and length grow together, so all decay alike; the dispersion chain in
        // the loop holds low notes back about 9 ms more per round.
        loopSeconds = (54.0 * z + 24.0 + 9.0) * 0.001;
        loopGain = 0.29 * z + 0.6;
    }
    else
    {
        // The tank's figure of eight: both halves' delays, with the decay applied four times.
        loopSeconds = 0.0305 + 0.0457 + 0.0093 + 0.0312 + 0.0226 + 0.0624 + 0.0118 + 0.0401;
        loopGain = std::pow(0.47 * z + 0.5, 4.0);
    }
    // Loop time multiplied by the loops needed to fall to 0.001. The loop gain stays below 1 for
    // sizes 0..1, so the result is finite. For room at size 0.5, gain is 0.84 and the loop is
    // 0.03719 s: 6.9078 / 0.17435 ≈ 39.6 loops, or about 1.47 s.
    return loopSeconds * std::log(0.001) / std::log(loopGain);
}
