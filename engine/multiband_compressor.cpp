#include "engine/multiband_compressor.h"

#include "engine/decibel_packets.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>

namespace
{
constexpr float minimumSpacing = 1.26f;

using Tuning = MultibandCompressor::Tuning;
using Stage = MultibandCompressor::Stage;

struct StageOutputs
{
    float high, band, low;
};

// One second-order state-variable stage, as JUCE's LinkwitzRileyFilter computes it.
inline StageOutputs runStage(const Tuning& t, Stage& s, float x) noexcept
{
    const float yH = (x - (t.r2 + t.g) * s.s1 - s.s2) * t.h;
    const float yB = t.g * yH + s.s1;
    s.s1 = t.g * yH + yB;
    const float yL = t.g * yB + s.s2;
    s.s2 = t.g * yB + yL;
    return {yH, yB, yL};
}

struct Bands
{
    float low, high;
};

// The fourth-order low-pass and high-pass of x: the second stages take the first's low and high.
inline Bands crossover(const Tuning& t, MultibandCompressor::Split& split, float x) noexcept
{
    const auto first = runStage(t, split.first, x);
    return {runStage(t, split.low, first.low).low, runStage(t, split.high, first.high).high};
}

// The all-pass with the phase of a crossover at the same frequency.
inline float allPass(const Tuning& t, Stage& s, float x) noexcept
{
    const auto out = runStage(t, s, x);
    return out.low - t.r2 * out.band + out.high;
}
} // namespace

void MultibandCompressor::Tuning::set(float cutoff, double fs) noexcept
{
    g = static_cast<float>(std::tan(juce::MathConstants<double>::pi * cutoff / fs));
    r2 = static_cast<float>(std::sqrt(2.0));
    h = static_cast<float>(1.0 / (1.0 + r2 * g + g * g));
}

void MultibandCompressor::prepare(double fs, int blockSize)
{
    sampleRate = fs;
    (void)blockSize;
    smoothingCoeff = onePoleTimeCoeff(0.0025, fs);
    engageFade.prepare(fs, off);
    // The stored crossovers may have been clamped for another rate: clamp them again for this one.
    setCrossovers(requestedCrossovers[0], requestedCrossovers[1], requestedCrossovers[2]);
    applyCrossovers();
    reset();
}

void MultibandCompressor::reset() noexcept
{
    splits = {};
    allPass1 = {};
    allPass2Low = {};
    allPass2Mid = {};
    for (auto& band : bands)
    {
        band.envelope = 0.0f;
        band.gainDb = band.makeupDb;
    }
    for (auto& reduction : bandReductionsDb)
        reduction.store(0.0f, std::memory_order_relaxed);
}

void MultibandCompressor::setBand(int band, bool on, float thresholdDb, float ratio, float attackMs,
                                  float releaseMs, float kneeDb, float makeupDb) noexcept
{
    if (band < 0 || band >= static_cast<int>(bands.size()))
        return;
    auto& b = bands[static_cast<size_t>(band)];
    b.on = on;
    b.thresholdDb = std::clamp(thresholdDb, -60.0f, 0.0f);
    b.ratio = std::clamp(ratio, 1.0f, 20.0f);
    b.kneeDb = std::clamp(kneeDb, 0.0f, 18.0f);
    b.makeupDb = std::clamp(makeupDb, -12.0f, 12.0f);
    b.attackCoeff = onePoleTimeCoeff(std::clamp(attackMs, 0.1f, 200.0f) * 0.001, sampleRate);
    b.releaseCoeff = onePoleTimeCoeff(std::clamp(releaseMs, 10.0f, 1000.0f) * 0.001, sampleRate);
    b.quietEnvelope = 0.999f * std::pow(10.0f, (b.thresholdDb - 0.5f * b.kneeDb) / 20.0f);
}

void MultibandCompressor::setCrossovers(float f0, float f1, float f2) noexcept
{
    requestedCrossovers = {f0, f1, f2};
    // Spacing first, then every crossover held below 0.45 x fs; the order of the three survives
    // because the same ceiling applies to each.
    const float top = static_cast<float>(0.45 * sampleRate);
    const float x0 = std::max(f0, 40.0f);
    const float x1 = std::max(f1, minimumSpacing * x0);
    const float x2 = std::max(f2, minimumSpacing * x1);
    const std::array<float, 3> clamped{std::min(x0, top), std::min(x1, top), std::min(x2, top)};
    if (clamped == crossovers && crossoversApplied)
        return;
    crossovers = clamped;
    applyCrossovers();
}

void MultibandCompressor::applyCrossovers() noexcept
{
    for (size_t i = 0; i < tunings.size(); ++i)
        tunings[i].set(crossovers[i], sampleRate);
    crossoversApplied = true;
}

void MultibandCompressor::process(juce::AudioBuffer<float>& buffer, int channel) noexcept
{
    if (channel < 0 || channel >= buffer.getNumChannels())
        return;
    engageFade.setOff(off);
    if (off && engageFade.fadedOut())
    {
        for (auto& reduction : bandReductionsDb)
            reduction.store(0.0f, std::memory_order_relaxed);
        return;
    }

    // The four bands side by side, one per lane, their state in registers for the block: no branch
    // on the signal, except around the conversions to and from decibels, which are skipped while no
    // band is past its knee or while the gains rest.
    using Lanes = Eigen::internal::Packet4f;
    using namespace Eigen::internal;
    alignas(16) std::array<float, 4> scratch{};
    const auto gather = [&](auto field) noexcept
    {
        for (size_t b = 0; b < bands.size(); ++b)
            scratch[b] = field(bands[b]);
        return pload<Lanes>(scratch.data());
    };
    const int soloBand = solo >= 0 && solo <= 3 ? solo : -1;
    alignas(16) std::array<float, 4> onFlags{}, heardFlags{};
    for (size_t b = 0; b < bands.size(); ++b)
    {
        onFlags[b] = bands[b].on ? 1.0f : 0.0f;
        heardFlags[b] = soloBand < 0 || soloBand == static_cast<int>(b) ? 1.0f : 0.0f;
    }
    const Lanes onMask = pcmp_lt(pset1<Lanes>(0.0f), pload<Lanes>(onFlags.data()));
    const Lanes heard = pcmp_lt(pset1<Lanes>(0.0f), pload<Lanes>(heardFlags.data()));
    const Lanes attack = gather([](const Band& b) { return b.attackCoeff; });
    const Lanes release = gather([](const Band& b) { return b.releaseCoeff; });
    const Lanes quiet = gather([](const Band& b) { return b.quietEnvelope; });
    const Lanes makeup = gather([](const Band& b) { return b.makeupDb; });
    const Lanes smoothing = pset1<Lanes>(smoothingCoeff);
    Lanes envelope = gather([](const Band& b) { return b.envelope; });
    Lanes gainDb = gather([](const Band& b) { return b.gainDb; });
    Lanes appliedDb = gather([](const Band& b) { return b.appliedGainDb; });
    Lanes appliedGain = gather([](const Band& b) { return b.appliedGain; });
    Lanes reduction = pset1<Lanes>(0.0f);
    const Lanes threshold = gather([](const Band& b) { return b.thresholdDb; });
    const Lanes slope = gather([](const Band& b) { return 1.0f / b.ratio - 1.0f; });
    const Lanes halfKnee = gather([](const Band& b) { return b.kneeDb * 0.5f; });
    const Lanes twiceKnee = gather([](const Band& b) { return 2.0f * b.kneeDb; });
    const Lanes softKnee = pcmp_lt(pset1<Lanes>(0.01f), gather([](const Band& b) { return b.kneeDb; }));
    const Lanes zero = pset1<Lanes>(0.0f);

    // The filters' state and tunings as locals: the compiler keeps them apart from each other, and
    // from the samples, without reloading after every store.
    const Tuning t0 = tunings[0], t1 = tunings[1], t2 = tunings[2];
    Split split0 = splits[0], split1 = splits[1], split2 = splits[2];
    Stage through1 = allPass1, through2Low = allPass2Low, through2Mid = allPass2Mid;

    // Three crossovers in a row make a long chain from a sample to its bands, longer than the
    // processor can overlap from one sample to the next. So the chain runs as a pipeline of three
    // steps, each a sample behind the one before: an iteration splits sample i at the first
    // crossover, the second crossover's bands of sample i - 1 and the last one's of sample i - 2, and
    // the three are independent. Every value goes through the same operations as before.
    float low0 = 0.0f, high0 = 0.0f;                     // the first step's bands, one sample back
    float lowThrough1 = 0.0f, lowMid = 0.0f, mid = 0.0f; // the second step's, one sample further

    auto* samples = buffer.getWritePointer(channel);
    const int n = buffer.getNumSamples();
    const auto compress = [&](int i) noexcept
    {
        const float x = samples[i];
        const auto [highMid, top] = crossover(t2, split2, mid);
        alignas(16) const std::array<float, 4> split{allPass(t2, through2Low, lowThrough1),
                                                     allPass(t2, through2Mid, lowMid), highMid, top};
        Lanes d = pload<Lanes>(split.data());

        const Lanes magnitude = pabs(d);
        const Lanes coeff = pselect(pcmp_lt(envelope, magnitude), attack, release);
        envelope = pand(onMask, pmadd(psub(magnitude, envelope), coeff, envelope)); // off bands rest at 0

        // Envelopes under the knee reduce nothing; NaN counts as loud.
        Lanes g = pset1<Lanes>(0.0f);
        if (const Lanes loud = pandnot(onMask, pcmp_lt(envelope, quiet)); predux_any(loud))
        {
            const Lanes envelopeDb = DecibelPackets::levelToDbFloored(envelope);
            // The static curve: a hard knee, or a quadratic knee of kneeDb around the threshold.
            const Lanes over = psub(envelopeDb, threshold);
            const Lanes into = padd(over, halfKnee);
            const Lanes curve = pdiv(pmul(pmul(slope, into), into), twiceKnee);
            const Lanes hard = pand(pcmp_lt(zero, over), pmul(slope, over));
            g = pand(loud, pselect(pand(softKnee, pcmp_lt(pabs(over), halfKnee)), curve, hard));
        }
        reduction = pmax(reduction, pnegate(g));
        gainDb = pselect(onMask, pmadd(psub(padd(g, makeup), gainDb), smoothing, gainDb), gainDb);

        // The smoothed gain settles on one value, and then needs no new conversion.
        if (const Lanes changed = pandnot(onMask, pcmp_eq(gainDb, appliedDb)); predux_any(changed))
        {
            const Lanes linear = DecibelPackets::decibelsToGainOrZero(gainDb);
            appliedGain = pselect(changed, linear, appliedGain);
            appliedDb = pselect(changed, gainDb, appliedDb);
        }
        d = pselect(onMask, pmul(d, appliedGain), d);
        const float sum = predux(pand(heard, d));

        samples[i] = engageFade.mix(x, sum);
    };
    for (int i = 0; i < n + 2; ++i)
    {
        if (i >= 2)
            compress(i - 2);
        if (i >= 1 && i <= n)
        {
            // The all-passes give every band the same phase, so the four bands sum to an all-pass of x.
            lowThrough1 = allPass(t1, through1, low0);
            const Bands second = crossover(t1, split1, high0);
            lowMid = second.low;
            mid = second.high;
        }
        if (i < n)
        {
            const Bands first = crossover(t0, split0, samples[i]);
            low0 = first.low;
            high0 = first.high;
        }
    }
    splits = {split0, split1, split2};
    allPass1 = through1;
    allPass2Low = through2Low;
    allPass2Mid = through2Mid;

    alignas(16) std::array<float, 4> levels{}, db{}, applied{}, linear{}, reductions{};
    pstore(levels.data(), envelope);
    pstore(db.data(), gainDb);
    pstore(applied.data(), appliedDb);
    pstore(linear.data(), appliedGain);
    pstore(reductions.data(), reduction);
    for (size_t b = 0; b < bands.size(); ++b)
    {
        auto& band = bands[b];
        band.envelope = levels[b];
        band.gainDb = db[b];
        band.appliedGainDb = applied[b];
        band.appliedGain = linear[b];
        bandReductionsDb[b].store(band.on ? reductions[b] : 0.0f, std::memory_order_relaxed);
    }
}
