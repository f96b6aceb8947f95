#include "engine/multiband_compressor.h"

#include "engine/decibel_packets.h"
#include "engine/iir_helpers.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <immintrin.h>

namespace
{
constexpr float minimumSpacing = 1.26f;

using Tuning = MultibandCompressor::Tuning;
using Stage = MultibandCompressor::Stage;

// The network of three crossovers and three all-passes: twelve second-order state-variable stages
// (each as JUCE's LinkwitzRileyFilter computes it), six deep from a sample to its last band. Sample
// by sample that chain is far longer than the processor can overlap, so the stages run as a
// pipeline in the lanes of two registers: one holds the stages at odd depths (the crossovers'
// first stages and the all-passes), the other those at even depths (the crossovers' second
// stages). Each iteration moves every stage on by one sample: sample k enters the first stage, and
// the bands of sample k - latency leave the last ones.
class CrossoverNetwork
{
public:
    static constexpr int latency = 5;

    // The odd stages' lanes: the first crossover's first stage, the low band's all-pass at the second
    // crossover, the second crossover's first stage, the low and low-mid bands' all-passes at the
    // third, and its first stage. The even stages' lanes: the low and high second stages of each
    // crossover in turn. Two lanes of each register are spare.
    CrossoverNetwork(const std::array<Tuning, 3>& tunings, std::array<Stage*, 6> odd,
                     std::array<Stage*, 6> even) noexcept
        : oddStages(odd)
        , evenStages(even)
        , oddTuning(lanesOf(tunings, {0, 1, 1, 2, 2, 2}))
        , evenTuning(lanesOf(tunings, {0, 0, 1, 1, 2, 2}))
        , r2(_mm256_set1_ps(tunings[0].r2))
    {
        alignas(32) std::array<float, 8> s1{}, s2{};
        const auto load = [&](const std::array<Stage*, 6>& stages, __m256& first, __m256& second)
        {
            for (size_t lane = 0; lane < stages.size(); ++lane)
            {
                s1[lane] = stages[lane]->s1;
                s2[lane] = stages[lane]->s2;
            }
            first = _mm256_load_ps(s1.data());
            second = _mm256_load_ps(s2.data());
        };
        load(oddStages, oddS1, oddS2);
        load(evenStages, evenS1, evenS2);
    }

    // Writes the stages' state back, once the block's last sample has left the network.
    void store() const noexcept
    {
        alignas(32) std::array<float, 8> s1{}, s2{};
        const auto write = [&](const std::array<Stage*, 6>& stages, __m256 first, __m256 second)
        {
            _mm256_store_ps(s1.data(), first);
            _mm256_store_ps(s2.data(), second);
            for (size_t lane = 0; lane < stages.size(); ++lane)
                *stages[lane] = {s1[lane], s2[lane]};
        };
        write(oddStages, oddS1, oddS2);
        write(evenStages, evenS1, evenS2);
    }

    // Iteration k of a block of n samples: x is sample k (ignored past the block). Returns the four
    // bands of sample k - latency, low to high, when that sample is in the block. Near the block's
    // ends (`Edge`), stages whose sample lies outside the block keep their state.
    template <bool Edge> __m128 step(float x, int k, int n) noexcept
    {
        // Each stage's input is the output, one iteration back, of the stage before it in the
        // chain; the third crossover's low band all-pass takes the second one's, two back.
        const __m256 oddInput = _mm256_blend_ps(
            _mm256_blend_ps(_mm256_permutevar8x32_ps(evenOutput, _mm256_setr_epi32(0, 0, 1, 0, 2, 3, 0, 0)),
                            _mm256_permutevar8x32_ps(allPassBack2, _mm256_set1_epi32(1)), 0b00001000),
            _mm256_set1_ps(x), 0b00000001);
        const __m256i fromOdd = _mm256_setr_epi32(0, 0, 2, 2, 5, 5, 0, 0);
        const __m256 evenInput = _mm256_blend_ps(_mm256_permutevar8x32_ps(oddLow, fromOdd),
                                                 _mm256_permutevar8x32_ps(oddHigh, fromOdd), 0b00101010);

        __m256 yL, yB, yH;
        runStages<Edge>(oddTuning, oddInput, oddS1, oddS2, yL, yB, yH, activeLanes<Edge>(oddDepths, k, n));
        const __m256 allPass = _mm256_add_ps(_mm256_fnmadd_ps(r2, yB, yL), yH);
        oddLow = yL;
        oddHigh = yH;
        runStages<Edge>(evenTuning, evenInput, evenS1, evenS2, yL, yB, yH,
                        activeLanes<Edge>(evenDepths, k, n));
        evenOutput = _mm256_blend_ps(yL, yH, 0b00101010); // each second stage's own band

        // The all-passed low and low-mid bands left the odd register an iteration ago.
        const __m256 bands = _mm256_blend_ps(
            _mm256_permutevar8x32_ps(allPassBack1, _mm256_setr_epi32(3, 4, 0, 0, 0, 0, 0, 0)),
            _mm256_permutevar8x32_ps(evenOutput, _mm256_setr_epi32(0, 0, 4, 5, 0, 0, 0, 0)), 0b00001100);
        allPassBack2 = allPassBack1;
        allPassBack1 = allPass;
        return _mm256_castps256_ps128(bands);
    }

private:
    struct Coefficients
    {
        __m256 g, rg, h; // rg = r2 + g
    };

    static Coefficients lanesOf(const std::array<Tuning, 3>& tunings, std::array<int, 6> which) noexcept
    {
        alignas(32) std::array<float, 8> g{}, rg{}, h{};
        for (size_t lane = 0; lane < which.size(); ++lane)
        {
            const Tuning& t = tunings[static_cast<size_t>(which[lane])];
            g[lane] = t.g;
            rg[lane] = t.r2 + t.g;
            h[lane] = t.h;
        }
        return {_mm256_load_ps(g.data()), _mm256_load_ps(rg.data()), _mm256_load_ps(h.data())};
    }

    // The lanes whose sample, depth - 1 behind the one entering, lies in the block.
    template <bool Edge> static __m256 activeLanes(__m256i depths, int k, int n) noexcept
    {
        if constexpr (!Edge)
            return __m256{};
        const __m256i sample = _mm256_sub_epi32(_mm256_set1_epi32(k + 1), depths);
        return _mm256_castsi256_ps(_mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), sample),
                                                       _mm256_cmpgt_epi32(_mm256_set1_epi32(n), sample)));
    }

    template <bool Edge>
    static void runStages(const Coefficients& c, __m256 x, __m256& s1, __m256& s2, __m256& yL, __m256& yB,
                          __m256& yH, __m256 active) noexcept
    {
        yH = _mm256_mul_ps(_mm256_sub_ps(_mm256_fnmadd_ps(c.rg, s1, x), s2), c.h);
        yB = _mm256_fmadd_ps(c.g, yH, s1);
        yL = _mm256_fmadd_ps(c.g, yB, s2);
        const __m256 nextS1 = _mm256_fmadd_ps(c.g, yH, yB);
        const __m256 nextS2 = _mm256_fmadd_ps(c.g, yB, yL);
        if constexpr (Edge)
        {
            s1 = _mm256_blendv_ps(s1, nextS1, active);
            s2 = _mm256_blendv_ps(s2, nextS2, active);
        }
        else
        {
            s1 = nextS1;
            s2 = nextS2;
        }
    }

    std::array<Stage*, 6> oddStages, evenStages;
    Coefficients oddTuning, evenTuning;
    __m256 r2;
    // Depth of each lane's stage; the spare lanes' samples always lie before the block.
    static constexpr int spare = 1 << 30;
    const __m256i oddDepths = _mm256_setr_epi32(1, 3, 3, 5, 5, 5, spare, spare);
    const __m256i evenDepths = _mm256_setr_epi32(2, 2, 4, 4, 6, 6, spare, spare);
    __m256 oddS1{}, oddS2{}, evenS1{}, evenS2{};
    __m256 oddLow{}, oddHigh{}, evenOutput{}, allPassBack1{}, allPassBack2{};
};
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
    weightStep = 1.0f / static_cast<float>(std::max(1, IirHelpers::glideSamples(fs)));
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
    settleWeights();
}

void MultibandCompressor::settleWeights() noexcept
{
    for (size_t b = 0; b < bands.size(); ++b)
    {
        heardWeights[b] = solo < 0 || solo > 3 || solo == static_cast<int>(b) ? 1.0f : 0.0f;
        onWeights[b] = bands[b].on ? 1.0f : 0.0f;
    }
}

void MultibandCompressor::copyStateFrom(const MultibandCompressor& other) noexcept
{
    splits = other.splits;
    allPass1 = other.allPass1;
    allPass2Low = other.allPass2Low;
    allPass2Mid = other.allPass2Mid;
    for (size_t b = 0; b < bands.size(); ++b)
    {
        bands[b].envelope = other.bands[b].envelope;
        bands[b].gainDb = other.bands[b].gainDb;
        bands[b].appliedGainDb = other.bands[b].appliedGainDb;
        bands[b].appliedGain = other.bands[b].appliedGain;
    }
    engageFade = other.engageFade;
    heardWeights = other.heardWeights;
    onWeights = other.onWeights;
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

    // The four bands side by side, one per lane, their state in registers for the block, two samples
    // at a time: the recursions (envelope, smoothed gain) run sample by sample, and the conversions
    // to and from decibels for both samples share a register. They are skipped while no band passes
    // its knee or no gain moves.
    using Lanes = Eigen::internal::Packet4f;
    using Pairs = Eigen::internal::Packet8f; // two samples' four bands
    using namespace Eigen::internal;
    alignas(16) std::array<float, 4> scratch{};
    const auto gather = [&](auto field) noexcept
    {
        for (size_t b = 0; b < bands.size(); ++b)
            scratch[b] = field(bands[b]);
        return pload<Lanes>(scratch.data());
    };
    const auto pairOf = [](Lanes lanes) noexcept { return _mm256_set_m128(lanes, lanes); };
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
    const Pairs onPairs = pairOf(onMask);
    const Pairs quietPairs = pairOf(quiet);
    const Pairs threshold = pairOf(gather([](const Band& b) { return b.thresholdDb; }));
    const Pairs slope = pairOf(gather([](const Band& b) { return 1.0f / b.ratio - 1.0f; }));
    const Pairs halfKnee = pairOf(gather([](const Band& b) { return b.kneeDb * 0.5f; }));
    const Pairs twiceKnee = pairOf(gather([](const Band& b) { return 2.0f * b.kneeDb; }));
    const Pairs softKnee =
        pairOf(pcmp_lt(pset1<Lanes>(0.01f), gather([](const Band& b) { return b.kneeDb; })));
    const Pairs zero = pset1<Pairs>(0.0f);
    const auto low = [](Pairs pair) noexcept { return _mm256_castps256_ps128(pair); };
    const auto high = [](Pairs pair) noexcept { return _mm256_extractf128_ps(pair, 1); };

    auto* samples = buffer.getWritePointer(channel);
    const int n = buffer.getNumSamples();
    const auto follow = [&](Lanes from, Lanes d) noexcept
    {
        const Lanes magnitude = pabs(d);
        const Lanes coeff = pselect(pcmp_lt(from, magnitude), attack, release);
        return pand(onMask, pmadd(psub(magnitude, from), coeff, from)); // off bands rest at 0
    };
    const auto smooth = [&](Lanes from, Lanes g) noexcept
    {
        reduction = pmax(reduction, pnegate(g));
        return pselect(onMask, pmadd(psub(padd(g, makeup), from), smoothing, from), from);
    };
    const Lanes one = pset1<Lanes>(1.0f);
    const Lanes heardTarget = pand(heard, one);
    const Lanes onTarget = pand(onMask, one);
    Lanes heardWeight = pload<Lanes>(heardWeights.data());
    Lanes onWeight = pload<Lanes>(onWeights.data());
    const auto stillMoving = [&]() noexcept
    {
        return _mm_movemask_ps(pcmp_eq(heardWeight, heardTarget)) != 0xF ||
               _mm_movemask_ps(pcmp_eq(onWeight, onTarget)) != 0xF;
    };
    bool weightsMove = stillMoving();
    const Lanes step = pset1<Lanes>(weightStep);
    const auto moveTo = [&](Lanes from, Lanes target) noexcept
    { return padd(from, pmin(pmax(psub(target, from), pnegate(step)), step)); };
    const auto out = [&](int i, Lanes d, Lanes gain) noexcept
    {
        float sum = 0.0f;
        if (weightsMove)
        {
            // While a switch or the solo moves: each band between its plain and compressed self,
            // weighed by how much of it is heard.
            heardWeight = moveTo(heardWeight, heardTarget);
            onWeight = moveTo(onWeight, onTarget);
            sum = predux(pmul(heardWeight, pmadd(onWeight, psub(pmul(d, gain), d), d)));
            weightsMove = stillMoving(); // decided sample by sample, so blocks of any size agree
        }
        else
            sum = predux(pand(heard, pselect(onMask, pmul(d, gain), d)));
        samples[i] = engageFade.mix(samples[i], sum);
    };
    // The bands of samples `first` and, when `both`, the one after it through their compressors and out.
    const auto compress = [&](int first, Lanes d0, Lanes d1, bool both) noexcept
    {
        const Lanes envelope0 = follow(envelope, d0);
        envelope = both ? follow(envelope0, d1) : envelope0;
        // Envelopes under the knee reduce nothing; NaN counts as loud.
        const Pairs level = _mm256_set_m128(envelope, envelope0);
        const Pairs loud = pandnot(onPairs, pcmp_lt(level, quietPairs));
        Pairs g = zero;
        if (predux_any(loud))
        {
            // The static curve: a hard knee, or a quadratic knee of kneeDb around the threshold.
            const Pairs over = psub(DecibelPackets::levelToDbFloored(level), threshold);
            const Pairs into = padd(over, halfKnee);
            const Pairs curve = pdiv(pmul(pmul(slope, into), into), twiceKnee);
            const Pairs hard = pand(pcmp_lt(zero, over), pmul(slope, over));
            g = pand(loud, pselect(pand(softKnee, pcmp_lt(pabs(over), halfKnee)), curve, hard));
        }
        const Lanes gainDb0 = smooth(gainDb, low(g));
        gainDb = both ? smooth(gainDb0, high(g)) : gainDb0;

        // The smoothed gain settles on one value, and then needs no new conversion.
        Lanes gain0 = appliedGain, gain1 = appliedGain;
        if (const Lanes changed =
                pandnot(onMask, pand(pcmp_eq(gainDb0, appliedDb), pcmp_eq(gainDb, appliedDb)));
            predux_any(changed))
        {
            const Pairs linear = DecibelPackets::decibelsToGainOrZero(_mm256_set_m128(gainDb, gainDb0));
            gain0 = low(linear);
            gain1 = high(linear);
            appliedDb = pselect(onMask, gainDb, appliedDb);
            appliedGain = pselect(onMask, both ? gain1 : gain0, appliedGain);
        }
        out(first, d0, gain0);
        if (both)
            out(first + 1, d1, gain1);
    };
    // The bands arrive a sample at a time and leave in pairs; an odd block's last sample leaves alone.
    Lanes waiting = pset1<Lanes>(0.0f);
    const auto take = [&](int sample, Lanes d) noexcept
    {
        if (sample % 2 == 1)
            compress(sample - 1, waiting, d, true);
        else if (sample == n - 1)
            compress(sample, d, d, false);
        else
            waiting = d;
    };

    // The all-passes give every band the same phase, so the four bands sum to an all-pass of x.
    CrossoverNetwork network(
        tunings,
        {&splits[0].first, &allPass1, &splits[1].first, &allPass2Low, &allPass2Mid, &splits[2].first},
        {&splits[0].low, &splits[0].high, &splits[1].low, &splits[1].high, &splits[2].low, &splits[2].high});
    constexpr int latency = CrossoverNetwork::latency;
    const int steady = std::min(n, latency);
    for (int k = 0; k < steady; ++k) // filling
        (void)network.step<true>(samples[k], k, n);
    for (int k = steady; k < n; ++k)
        take(k - latency, network.step<false>(samples[k], k, n));
    for (int k = n; k < n + latency; ++k) // emptying
    {
        const Lanes d = network.step<true>(0.0f, k, n);
        if (k >= latency)
            take(k - latency, d);
    }
    network.store();

    pstore(heardWeights.data(), heardWeight);
    pstore(onWeights.data(), onWeight);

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
