/*
 * Eight peak filters, a high-pass and a low-pass run as one double-precision biquad cascade on one
 * channel, cross-faded with the dry signal by the engage fade. The setters only store values and
 * flag a filter. `process` rebuilds flagged coefficients at the start of the next block, and each
 * filter then glides to them over `glideLength` samples, or jumps at once while nothing has played
 * since the states were cleared. Stages that are off, still and silent are left out of the
 * cascade, and `rest` clears a stage that is off once its ringing has died away.
 */
#include "engine/parametric_eq.h"

#include "engine/dsp_helpers.h"
#include "engine/iir_helpers.h"

#include <algorithm>
#include <cmath>

namespace
{
using Coeffs = juce::dsp::IIR::ArrayCoefficients<double>;
} // namespace

ParametricEq::ParametricEq()
{
    // Second order from the start, as the cascade runs every filter.
    for (auto& band : bands)
        IirHelpers::assign(band.filter, IirHelpers::preciseIdentity);
    IirHelpers::assign(highPass.filter, IirHelpers::preciseIdentity);
    IirHelpers::assign(lowPass.filter, IirHelpers::preciseIdentity);
}

void ParametricEq::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    glideLength = IirHelpers::glideSamples(fs);
    engageFade.prepare(fs, off);
    played = false; // a new rate: every band takes its values at once
    for (int b = 0; b < numBands; ++b)
    {
        auto& band = bands[static_cast<size_t>(b)];
        // A stored frequency of zero or below falls back to that band's default; for example, band
        // 5 gets 120 Hz.
        if (band.frequencyHz <= 0.0f)
            band.frequencyHz = defaultFrequenciesHz[static_cast<size_t>(b)];
        updateBand(b);
    }
    updateHighPass();
    updateLowPass();
    // `played` is already false here, so the updates above jumped straight to their coefficients;
    // this only clears the filter states.
    reset();
}

void ParametricEq::reset() noexcept
{
    for (auto& band : bands)
        band.state = {};
    highPass.state = {};
    lowPass.state = {};
    played = false;
}

void ParametricEq::copyStateFrom(const ParametricEq& other) noexcept
{
    // The filter objects are not copied, so the copied glide's coefficients are written into this
    // channel's filter to match the other channel's point in the glide.
    const auto take = [](auto& mine, const auto& theirs)
    {
        mine.state = theirs.state;
        mine.glide = theirs.glide;
        mine.glide.apply(mine.filter);
    };
    for (size_t b = 0; b < bands.size(); ++b)
        take(bands[b], other.bands[b]);
    take(highPass, other.highPass);
    take(lowPass, other.lowPass);
    engageFade = other.engageFade;
    played = other.played;
}

void ParametricEq::setBand(int b, bool on, float frequencyHz, float gainDb, float q) noexcept
{
    if (b < 0 || b >= numBands)
        return;
    auto& band = bands[static_cast<size_t>(b)];
    // An exact comparison, so a parameter sync that repeats the same values does not trigger a
    // recalculation.
    if (band.on == on && band.frequencyHz == frequencyHz && band.gainDb == gainDb && band.q == q)
        return;
    band.on = on;
    band.frequencyHz = frequencyHz;
    band.gainDb = gainDb;
    band.q = q;
    band.needsRecalc = true;
}

void ParametricEq::setPass(Pass& pass, bool on, float frequencyHz) noexcept
{
    if (pass.on == on && pass.frequencyHz == frequencyHz)
        return;
    pass.on = on;
    pass.frequencyHz = frequencyHz;
    pass.needsRecalc = true;
}

void ParametricEq::setHighPass(bool on, float frequencyHz) noexcept
{
    setPass(highPass, on, frequencyHz);
}

void ParametricEq::setLowPass(bool on, float frequencyHz) noexcept
{
    setPass(lowPass, on, frequencyHz);
}

float ParametricEq::clampFrequency(float hz) const noexcept
{
    return std::clamp(hz, 20.0f, static_cast<float>(0.45 * sampleRate));
}

void ParametricEq::updateBand(int b) noexcept
{
    if (b < 0 || b >= numBands)
        return;
    auto& band = bands[static_cast<size_t>(b)];
    band.needsRecalc = false;
    // At 48 kHz the frequency is limited to 20 to 21600 Hz, and Q to 0.3 to 10.
    const float frequency =
        band.frequencyHz < 20.0f ? 20.0f : std::min(band.frequencyHz, static_cast<float>(0.45 * sampleRate));
    const float q = std::clamp(band.q, 0.3f, 10.0f);
    // Switched off, a band glides to its own flat shape (0 dB at the same frequency and Q): on the
    // way its gain falls, where a glide to the bare pass-through could first overshoot it.
    const float gain = band.on ? decibelsToGainOrZero(band.gainDb) : 1.0f;
    // `glideFor` is 0 until a sample has played after a clear, so fresh filters start on their
    // target instead of gliding from the identity.
    band.glide.set(band.filter, Coeffs::makePeakFilter(sampleRate, frequency, q, gain), glideFor());
}

void ParametricEq::updateHighPass() noexcept
{
    highPass.needsRecalc = false;
    highPass.glide.set(highPass.filter,
                       highPass.on ? Coeffs::makeHighPass(sampleRate, clampFrequency(highPass.frequencyHz))
                                   : IirHelpers::preciseIdentity,
                       glideFor());
}

void ParametricEq::updateLowPass() noexcept
{
    lowPass.needsRecalc = false;
    lowPass.glide.set(lowPass.filter,
                      lowPass.on ? Coeffs::makeLowPass(sampleRate, clampFrequency(lowPass.frequencyHz))
                                 : IirHelpers::preciseIdentity,
                      glideFor());
}

void ParametricEq::process(juce::AudioBuffer<float>& buffer, int channel) noexcept
{
    if (channel < 0 || channel >= buffer.getNumChannels())
        return;
    engageFade.setOff(off);
    if (off && engageFade.fadedOut())
    {
        // Switched on again, the filters start from rest, not from what they held when switched off.
        if (played)
            reset();
        return;
    }
    // Recalculating here rather than in the setters means several changes within one block cost a
    // single coefficient build each.
    for (int b = 0; b < numBands; ++b)
        if (bands[static_cast<size_t>(b)].needsRecalc)
            updateBand(b);
    if (highPass.needsRecalc)
        updateHighPass();
    if (lowPass.needsRecalc)
        updateLowPass();

    auto* samples = buffer.getWritePointer(channel);
    const int n = buffer.getNumSamples();
    // There are at most `numBands` + 2 stages, which the header's `static_assert` checks against
    // the cascade limit.
    std::array<IirHelpers::GlidingStage, numBands + 2> stages{};
    int count = 0;
    const auto add = [&](auto& stage)
    {
        // A stage is left out only when it is off, not gliding and its state is exactly zero,
        // which `rest` below arranges once its tail has decayed.
        if (!stage.on && !stage.glide.moving() && stage.state == IirHelpers::PreciseBiquadState{})
            return;
        stages[static_cast<size_t>(count++)] = {&stage.filter, &stage.state, &stage.glide};
    };
    add(highPass);
    for (auto& band : bands)
        add(band);
    add(lowPass);
    // The order is high-pass, bands 0 to 7, then low-pass.
    IirHelpers::runFadedGlidingCascade(stages.data(), count, samples, n, engageFade);
    played = true;

    // A stage switched off plays on, flat, until what it still rings with is far below hearing.
    const auto rest = [](auto& stage)
    {
        // 1e-6 is -120 dB relative to full scale.
        constexpr float inaudible = 1e-6f;
        if (!stage.on && !stage.glide.moving() && std::abs(stage.state[0]) < inaudible &&
            std::abs(stage.state[1]) < inaudible)
            stage.state = {};
    };
    rest(highPass);
    for (auto& band : bands)
        rest(band);
    rest(lowPass);
}
