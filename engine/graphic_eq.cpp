/*
 * Runs ten peak filters in double as one cascade on one channel, with a coefficient glide per band
 * and an engage cross-fade. setBandGain only marks a band. process rebuilds the marked bands
 * before it runs, and updateBand skips a rebuild when the gain and rate match the last build.
 * played decides whether new coefficients glide in, once audio has passed, or jump in after
 * prepare or reset.
 */
#include "engine/graphic_eq.h"

#include "engine/dsp_helpers.h"
#include "engine/iir_helpers.h"

GraphicEq::GraphicEq()
{
    // Second order from the start, as the cascade runs every filter.
    for (auto& filter : filters)
        IirHelpers::assign(filter, IirHelpers::preciseIdentity);
}

void GraphicEq::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    glideLength = IirHelpers::glideSamples(fs);
    engageFade.prepare(fs, off);
    played = false; // a new rate: the bands take their gains at once
    bandGainsDb.fill(0.0f);
    // Forgets what was built, so the loop below rebuilds every band even at an unchanged rate.
    builtFrom.fill({});
    for (int band = 0; band < numBands; ++band)
        updateBand(band);
    reset();
}

void GraphicEq::reset() noexcept
{
    states = {};
    played = false;
}

void GraphicEq::copyStateFrom(const GraphicEq& other) noexcept
{
    states = other.states;
    glides = other.glides;
    engageFade = other.engageFade;
    played = other.played;
    // The copied glides hold coefficients this instance's filters lack; apply writes them in so
    // the coefficients match the copied states.
    for (size_t band = 0; band < filters.size(); ++band)
        glides[band].apply(filters[band]);
}

void GraphicEq::setBandGain(int band, float dB) noexcept
{
    if (band < 0 || band >= numBands)
        return;
    bandGainsDb[static_cast<size_t>(band)] = dB;
    needsRecalc[static_cast<size_t>(band)] = true;
}

void GraphicEq::updateBand(int band) noexcept
{
    if (band < 0 || band >= numBands)
        return;
    const auto index = static_cast<size_t>(band);
    needsRecalc[index] = false;
    auto& built = builtFrom[index];
    // Unchanged gain and rate: no new target, so a glide already under way goes on.
    if (built.sampleRate == sampleRate && built.gainDb == bandGainsDb[index])
        return;
    built = {sampleRate, bandGainsDb[index]};

    const float centre = centresHz[index];
    // A band at or above 0.45 x fs cannot be placed; it passes the signal unchanged.
    const auto target = centre >= static_cast<float>(0.45 * sampleRate)
                            ? IirHelpers::preciseIdentity
                            : juce::dsp::IIR::ArrayCoefficients<double>::makePeakFilter(
                                  sampleRate, centre, bandQ, decibelsToGainOrZero(bandGainsDb[index]));
    glides[index].set(filters[index], target, played ? glideLength : 0);
}

void GraphicEq::process(juce::AudioBuffer<float>& buffer, int channel) noexcept
{
    if (channel < 0 || channel >= buffer.getNumChannels())
        return;
    engageFade.setOff(off);
    // Faded fully out, the channel passes unfiltered and no band is rebuilt.
    if (off && engageFade.fadedOut())
    {
        // Switched on again, the bands start from rest, not from what they held when switched off.
        if (played)
            reset();
        return;
    }
    for (int band = 0; band < numBands; ++band)
        if (needsRecalc[static_cast<size_t>(band)])
            updateBand(band);

    auto* samples = buffer.getWritePointer(channel);
    const int n = buffer.getNumSamples();
    std::array<IirHelpers::GlidingStage, numBands> stages{};
    for (size_t band = 0; band < filters.size(); ++band)
        stages[band] = {&filters[band], &states[band], &glides[band]};
    IirHelpers::runFadedGlidingCascade(stages.data(), numBands, samples, n, engageFade);
    // From here, gain changes glide over glideLength instead of jumping.
    played = true;
}
