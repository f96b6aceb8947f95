#include "block_response.h"
#include "engine/graphic_eq.h"
#include "engine/master_stage.h"
#include "engine/parametric_eq.h"
#include "engine/presence_shelf.h"
#include "engine/tone_stack.h"
#include "support/alloc_counter.h"
#include "support/signal_measures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

using namespace block_response;

namespace
{
constexpr double toleranceDb = 0.05;

std::vector<Biquad> toneStackReference(double fs, double bass, double mid, double treble, double highCut)
{
    return {Cookbook{fs, 250, 0.7}.lowShelf(bass), Cookbook{fs, 800, 0.8}.peak(mid),
            Cookbook{fs, 3500, 0.7}.highShelf(treble),
            Cookbook{fs, std::min(highCut, 0.49 * fs), 0.707}.lowPass()};
}

juce::AudioBuffer<float> noiseBlock(int n, unsigned seed = 1)
{
    juce::Random random(static_cast<juce::int64>(seed));
    juce::AudioBuffer<float> buffer(1, n);
    for (int i = 0; i < n; ++i)
        buffer.setSample(0, i, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}

bool identical(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        if (a.getSample(0, i) != b.getSample(0, i))
            return false;
    return true;
}

// A filter holding the same (normalised) coefficients as `source`.
template <typename T>
void copyCoefficients(const juce::dsp::IIR::Filter<T>& source, juce::dsp::IIR::Filter<T>& target)
{
    const T* c = source.coefficients->getRawCoefficients();
    *target.coefficients = std::array<T, 6>{c[0], c[1], c[2], T(1), c[3], c[4]};
}

// Second-order stages in double precision, with the coefficients the filters hold: what the
// filters would play without rounding.
struct ExactCascade
{
    struct Stage
    {
        std::array<double, 5> c{}; // b0, b1, b2, a1, a2
        double s1 = 0.0, s2 = 0.0;
    };
    std::vector<Stage> stages;

    explicit ExactCascade(size_t count)
        : stages(count)
    {
    }

    template <typename T> void setCoefficients(size_t stage, const juce::dsp::IIR::Filter<T>& filter)
    {
        const T* c = filter.coefficients->getRawCoefficients();
        for (size_t i = 0; i < 5; ++i)
            stages[stage].c[i] = c[i];
    }

    double process(double x)
    {
        for (auto& s : stages)
        {
            const double y = s.c[0] * x + s.s1;
            s.s1 = s.c[1] * x - s.c[3] * y + s.s2;
            s.s2 = s.c[2] * x - s.c[4] * y;
            x = y;
        }
        return x;
    }
};

struct Deviations
{
    float cascade = 0.0f; // the block under test from the exact cascade, largest over all samples
    float inTurn = 0.0f;  // JUCE's filters run in turn from the exact cascade
};

// Runs blocks of varying size through `process`, through JUCE's own filters in turn and through the
// exact cascade; `update` sets the block's values and copies its coefficients to both references.
template <typename Process, typename Update, typename Sample>
Deviations deviationsFromExact(Process process, Update update,
                               std::vector<juce::dsp::IIR::Filter<Sample>*> inTurn, ExactCascade& exact)
{
    juce::Random random(3);
    int block = 0;
    Deviations largest;
    for (const int n : {64, 17, 128, 1, 300, 64, 64, 512, 33, 64, 4096})
    {
        juce::AudioBuffer<float> input(1, n);
        for (int i = 0; i < n; ++i)
            input.setSample(0, i, random.nextFloat() * 2.0f - 1.0f);
        update(block++);
        std::vector<double> expected(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            expected[static_cast<size_t>(i)] = exact.process(input.getSample(0, i));
        juce::AudioBuffer<Sample> juceOutput;
        juceOutput.makeCopyOf(input);
        for (auto* filter : inTurn)
        {
            juce::dsp::AudioBlock<Sample> view(juceOutput);
            filter->process(juce::dsp::ProcessContextReplacing<Sample>(view));
        }
        process(input);
        for (int i = 0; i < n; ++i)
        {
            const double want = expected[static_cast<size_t>(i)];
            largest.cascade =
                std::max(largest.cascade, static_cast<float>(std::abs(input.getSample(0, i) - want)));
            largest.inTurn = std::max(
                largest.inTurn,
                static_cast<float>(std::abs(static_cast<double>(juceOutput.getSample(0, i)) - want)));
        }
    }
    return largest;
}

// Rounding aside, both play the exact cascade; the block may round differently, never worse.
void expectAsCloseAsJuce(const Deviations& deviations)
{
    EXPECT_LT(deviations.inTurn, 1e-3f);
    EXPECT_LE(deviations.cascade, deviations.inTurn * 1.5f + 1e-6f);
}
} // namespace

TEST(ToneStack, MeasuresAsItsFourFilters)
{
    struct Case
    {
        double fs, bass, mid, treble, highCut;
    };
    for (const auto& c :
         {Case{48000, 6, -4, 5, 8000}, Case{44100, -9, 7, -3, 20000}, Case{96000, 0, 3, 0, 20000}})
    {
        ToneStack stack;
        stack.bassDb = static_cast<float>(c.bass);
        stack.midDb = static_cast<float>(c.mid);
        stack.trebleDb = static_cast<float>(c.treble);
        stack.highCutHz = static_cast<float>(c.highCut);
        stack.prepare(c.fs, 512);
        const auto reference = toneStackReference(c.fs, c.bass, c.mid, c.treble, c.highCut);
        for (const double hz : {60.0, 250.0, 800.0, 3500.0, 8000.0, 15000.0})
        {
            stack.reset();
            const double measured = measureGainDb([&](auto& b) { stack.process(b); }, c.fs, hz);
            EXPECT_NEAR(measured, cascadeDb(reference, hz, c.fs), toleranceDb)
                << "fs " << c.fs << " at " << hz << " Hz";
        }
    }
}

TEST(ToneStack, NeutralStackIsSkippedButAHighCutRuns)
{
    ToneStack stack;
    stack.prepare(44100, 512);
    stack.highCutHz = 20000.0f; // min(0.49 x 44100, 20000) - 1 = 19999: neutral
    stack.needsRecalc = true;
    const auto input = noiseBlock(512);
    auto buffer = input;
    stack.process(buffer);
    EXPECT_TRUE(identical(buffer, input));

    stack.highCutHz = 12000.0f;
    stack.needsRecalc = true;
    stack.reset();
    EXPECT_NEAR(measureGainDb([&](auto& b) { stack.process(b); }, 44100, 12000),
                cascadeDb(toneStackReference(44100, 0, 0, 0, 12000), 12000, 44100), toleranceDb);
    EXPECT_NEAR(measureGainDb([&](auto& b) { stack.process(b); }, 44100, 12000), -3.0, 0.1);
}

// A knob that leaves 0 dB after the stack sat neutral must not resume from the state of the signal
// it last filtered: measured against the same cascade run on the whole sine without a break.
TEST(ToneStack, LeavingNeutralResumesWithoutAClick)
{
    constexpr double fs = 48000, hz = 110, amplitude = 0.2;
    constexpr int block = 512;
    ToneStack stack;
    stack.prepare(fs, block);

    const auto reference = toneStackReference(fs, 0.5, 0, 0, 20000);
    std::vector<std::array<double, 4>> memory(reference.size(), {0, 0, 0, 0}); // x1, x2, y1, y2
    const auto referenceSample = [&](double x)
    {
        for (std::size_t k = 0; k < reference.size(); ++k)
        {
            const auto& f = reference[k];
            auto& m = memory[k];
            const double y = (f.b0 * x + f.b1 * m[0] + f.b2 * m[1] - f.a1 * m[2] - f.a2 * m[3]) / f.a0;
            m = {x, m[0], y, m[2]};
            x = y;
        }
        return x;
    };

    long long t = 0;
    const auto run = [&](float bassDb, int blocks)
    {
        stack.bassDb = bassDb;
        stack.needsRecalc = true;
        double worst = 0.0;
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> buffer(1, block);
            std::vector<double> expected(block);
            for (int i = 0; i < block; ++i, ++t)
            {
                const double x = amplitude * std::sin(2.0 * pi * hz * static_cast<double>(t) / fs);
                buffer.setSample(0, i, static_cast<float>(x));
                expected[static_cast<size_t>(i)] = referenceSample(x);
            }
            stack.process(buffer);
            for (int i = 0; i < block; ++i)
                worst = std::max(worst, std::abs(buffer.getSample(0, i) - expected[static_cast<size_t>(i)]));
        }
        return worst;
    };
    (void)run(3.0f, 20);
    (void)run(0.0f, 200);
    // From rest, the stack settles within a few samples; its old state gave errors of 0.15 here.
    EXPECT_LT(run(0.5f, 1), 0.03);
}

TEST(ToneStack, ValueChangesReachTheNextBlock)
{
    ToneStack stack;
    stack.prepare(48000, 512);
    stack.bassDb = 9.0f;
    stack.needsRecalc = true;
    EXPECT_NEAR(measureGainDb([&](auto& b) { stack.process(b); }, 48000, 250),
                cascadeDb(toneStackReference(48000, 9, 0, 0, 20000), 250, 48000), toleranceDb);
}

TEST(PresenceShelf, MeasuresAsAHighShelfAt3500Hz)
{
    for (const double gain : {6.0, -8.0})
    {
        PresenceShelf presence;
        presence.prepare(48000, 256);
        presence.gainDb = static_cast<float>(gain);
        presence.needsRecalc = true;
        const auto shelf = Cookbook{48000, 3500, 0.707}.highShelf(gain);
        for (const double hz : {200.0, 3500.0, 12000.0})
        {
            presence.reset();
            EXPECT_NEAR(measureGainDb([&](auto& b) { presence.process(b); }, 48000, hz),
                        toDb(shelf.magnitudeAt(hz, 48000)), toleranceDb)
                << gain << " dB at " << hz << " Hz";
        }
        EXPECT_NEAR(toDb(shelf.magnitudeAt(20000, 48000)), gain, 0.3); // the shelf reaches its gain
    }
}

TEST(PresenceShelf, NeutralAndUnmarkedIsSkipped)
{
    PresenceShelf presence;
    presence.prepare(48000, 256);
    const auto input = noiseBlock(256);
    auto buffer = input;
    presence.process(buffer); // prepare marks it: built once, a flat shelf
    buffer = input;
    presence.process(buffer);
    EXPECT_TRUE(identical(buffer, input));
}

TEST(MasterStage, GainAndDriveFollowTheKnob)
{
    // Written out: p = master / 10; drive d = max(0, 2(p - 0.5)); G = (2p)^2 up to the middle, else
    // d^2 + 1; above 1 % of drive the output blends 1.3 tanh(0.7 G x) with G x.
    const auto expected = [](double master, double x)
    {
        double p = master / 10.0;
        if (p < 0.0)
            return 0.0;
        p = std::min(p, 1.0);
        const double d = std::max(0.0, (p - 0.5) * 2.0);
        const double g = p <= 0.5 ? 4.0 * p * p : d * d + 1.0;
        return d > 0.01 ? 1.3 * std::tanh(0.7 * g * x) * d + g * x * (1.0 - d) : g * x;
    };

    for (const double master : {0.0, 2.5, 5.0, 7.5, 10.0, 12.0})
    {
        MasterStage stage;
        stage.master = static_cast<float>(master);
        stage.prepare(48000, 8);
        juce::AudioBuffer<float> buffer(1, 5);
        const float inputs[] = {1.0f, -1.0f, 0.3f, -0.05f, 0.8f};
        buffer.copyFrom(0, 0, inputs, 5);
        stage.process(buffer);
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(buffer.getSample(0, i), expected(master, inputs[i]), 1e-6)
                << "master " << master << " input " << inputs[i];
    }

    // The stated points: 5 is unity, 2.5 a quarter, 10 on a full-scale sample gives 1.3 tanh(1.4).
    MasterStage stage;
    juce::AudioBuffer<float> one(1, 1);
    for (const auto& [master, result] :
         {std::pair{5.0f, 1.0f}, {2.5f, 0.25f}, {0.0f, 0.0f}, {10.0f, 1.1510f}})
    {
        stage.master = master;
        one.setSample(0, 0, 1.0f);
        stage.process(one);
        EXPECT_NEAR(one.getSample(0, 0), result, 1e-4) << master;
    }
}

TEST(GraphicEq, EveryBandMeasuresAtItsCentre)
{
    const double fs = 48000;
    const float gains[GraphicEq::numBands] = {6, -4, 3, -8, 12, -12, 5, -2, 9, -6};
    GraphicEq eq;
    eq.off = false;
    eq.prepare(fs, 512);
    std::vector<Biquad> reference;
    for (int b = 0; b < GraphicEq::numBands; ++b)
    {
        eq.setBandGain(b, gains[b]);
        reference.push_back(Cookbook{fs, GraphicEq::centresHz[static_cast<size_t>(b)], 1.4}.peak(gains[b]));
    }
    for (const float centre : GraphicEq::centresHz)
    {
        eq.reset();
        EXPECT_NEAR(measureGainDb([&](auto& b) { eq.process(b, 0); }, fs, centre),
                    cascadeDb(reference, centre, fs), toleranceDb)
            << centre << " Hz";
    }
}

TEST(GraphicEq, StaysAsCloseToExactAsJuceFiltersInTurn)
{
    // Bands are set, changed and brought back to flat while their tails still ring.
    ExactCascade exact(GraphicEq::numBands);
    GraphicEq eq;
    eq.off = false;
    eq.prepare(48000, 512);
    eq.glideLength = 0; // each change steps at the next block, as the references do
    std::array<juce::dsp::IIR::Filter<double>, GraphicEq::numBands> reference;
    std::vector<juce::dsp::IIR::Filter<double>*> inTurn;
    for (auto& filter : reference)
        inTurn.push_back(&filter);
    const auto update = [&](int block)
    {
        const float gains[][3] = {{6, -4, 12}, {6, 0, 12}, {0, 0, 12}, {0, 0, 0}};
        const auto& set = gains[std::min(block / 3, 3)];
        eq.setBandGain(1, set[0]);
        eq.setBandGain(4, set[1]);
        eq.setBandGain(8, set[2]);
        for (int b = 0; b < GraphicEq::numBands; ++b)
        {
            eq.updateBand(b);
            copyCoefficients(eq.filters[static_cast<size_t>(b)], reference[static_cast<size_t>(b)]);
            exact.setCoefficients(static_cast<size_t>(b), eq.filters[static_cast<size_t>(b)]);
        }
    };
    for (auto& filter : reference)
        filter.reset();
    const auto deviations =
        deviationsFromExact([&](auto& buffer) { eq.process(buffer, 0); }, update, inTurn, exact);
    expectAsCloseAsJuce(deviations);
}

TEST(GraphicEq, TopBandIsFlatWhenItCannotBePlaced)
{
    // 16 kHz is at or above 0.45 x 32000 = 14400 Hz: the band passes the signal (never silences it).
    for (const auto& [fs, placed] : {std::pair{32000.0, false}, {44100.0, true}})
    {
        GraphicEq eq;
        eq.off = false;
        eq.prepare(fs, 512);
        eq.setBandGain(9, 12.0f);
        const double hz = 13000.0;
        const double expected = placed ? toDb(Cookbook{fs, 16000, 1.4}.peak(12).magnitudeAt(hz, fs)) : 0.0;
        EXPECT_NEAR(measureGainDb([&](auto& b) { eq.process(b, 0); }, fs, hz), expected, toleranceDb) << fs;
    }
}

TEST(GraphicEq, OffOrMissingChannelLeavesTheSignal)
{
    GraphicEq eq;
    eq.prepare(48000, 512);
    eq.setBandGain(3, 12.0f);
    const auto input = noiseBlock(512);
    auto buffer = input;
    eq.process(buffer, 0); // off at construction
    EXPECT_TRUE(identical(buffer, input));
    eq.off = false;
    eq.process(buffer, 1); // the buffer has one channel
    EXPECT_TRUE(identical(buffer, input));
}

TEST(ParametricEq, BandsAndPassesMeasureAsTheirFilters)
{
    const double fs = 48000;
    ParametricEq eq;
    eq.off = false;
    eq.prepare(fs, 512);
    eq.setBand(0, true, 120.0f, 6.0f, 0.7f);
    eq.setBand(3, true, 2500.0f, -9.0f, 4.0f);
    eq.setBand(5, true, 25000.0f, 12.0f, 2.0f); // placed at 0.45 x 48000 = 21600 Hz
    eq.setBand(6, true, 1000.0f, 8.0f, 0.1f);   // Q held at 0.3
    eq.setBand(7, false, 400.0f, 12.0f, 1.0f);  // off: no effect
    eq.setHighPass(true, 60.0f);
    eq.setLowPass(true, 16000.0f);

    const std::vector<Biquad> reference{Cookbook{fs, 60, 1 / std::sqrt(2.0)}.highPass(),
                                        Cookbook{fs, 120, 0.7}.peak(6),
                                        Cookbook{fs, 2500, 4.0}.peak(-9),
                                        Cookbook{fs, 21600, 2.0}.peak(12),
                                        Cookbook{fs, 1000, 0.3}.peak(8),
                                        Cookbook{fs, 16000, 1 / std::sqrt(2.0)}.lowPass()};
    for (const double hz : {40.0, 60.0, 120.0, 400.0, 1000.0, 3000.0, 2500.0, 16000.0, 21600.0})
    {
        eq.reset();
        EXPECT_NEAR(measureGainDb([&](auto& b) { eq.process(b, 0); }, fs, hz), cascadeDb(reference, hz, fs),
                    toleranceDb)
            << hz << " Hz";
    }
    // The passes are Butterworth: -3 dB at their frequencies.
    EXPECT_NEAR(toDb(reference.front().magnitudeAt(60, fs)), -3.01, 0.01);
}

// Narrow bands a few tens of hertz up put their poles within 1e-6 of z = 1 at high rates, finer than
// float resolves: a 20 Hz band at Q 10 peaked at 22.4 Hz at 192 kHz, and gains were off by up to 10 dB.
TEST(ParametricEq, NarrowLowBandsMeasureAsTheirFiltersAtEveryRate)
{
    // A 20 Hz band boosted at Q 10 still rings 0.1 dB after the measure's second of settling.
    constexpr double narrowToleranceDb = 0.2;
    struct Case
    {
        double fs;
        float hz, q, gainDb;
        std::vector<double> at;
    };
    const Case cases[] = {
        {48000, 20, 10, 12, {21}},        {96000, 20, 5, -12, {21}},         {96000, 40, 10, 12, {38, 40}},
        {192000, 20, 10, 12, {20, 22.4}}, {192000, 30, 10, -12, {28.3, 30}}, {192000, 40, 5, 12, {38}},
    };
    for (const auto& c : cases)
    {
        ParametricEq eq;
        eq.off = false;
        eq.prepare(c.fs, 512);
        eq.setBand(0, true, c.hz, c.gainDb, c.q);
        const Biquad reference = Cookbook{c.fs, c.hz, c.q}.peak(c.gainDb);
        for (const double hz : c.at)
        {
            eq.reset();
            EXPECT_NEAR(measureGainDb([&](auto& b) { eq.process(b, 0); }, c.fs, hz),
                        toDb(reference.magnitudeAt(hz, c.fs)), narrowToleranceDb)
                << c.hz << " Hz, Q " << c.q << ", " << c.gainDb << " dB at " << c.fs << ", heard at " << hz
                << " Hz";
        }
    }
    // The graphic equaliser's lowest band, wider, drifted less (0.4 dB at 96 kHz).
    GraphicEq graphic;
    graphic.off = false;
    graphic.prepare(96000, 512);
    graphic.setBandGain(0, -12.0f);
    EXPECT_NEAR(measureGainDb([&](auto& b) { graphic.process(b, 0); }, 96000, 25),
                toDb(Cookbook{96000, 31, GraphicEq::bandQ}.peak(-12).magnitudeAt(25, 96000)),
                narrowToleranceDb);
}

TEST(ParametricEq, StaysAsCloseToExactAsJuceFiltersInTurn)
{
    ExactCascade exact(5);
    ParametricEq eq;
    eq.off = false;
    eq.prepare(48000, 512);
    eq.glideLength = 0; // each change steps at the next block, as the references do
    eq.setHighPass(true, 70.0f);
    eq.setBand(0, true, 120.0f, 6.0f, 0.7f);
    eq.setBand(3, true, 2500.0f, -9.0f, 4.0f);
    eq.setBand(6, true, 1000.0f, 0.0f, 1.0f); // flat
    eq.setLowPass(true, 9000.0f);
    juce::dsp::IIR::Filter<double> highPass, band0, band3, band6, lowPass;
    const auto update = [&](int block)
    {
        if (block == 4)
            eq.setBand(3, true, 2500.0f, 0.0f, 4.0f); // flat while its tail rings
        for (int b = 0; b < ParametricEq::numBands; ++b)
            eq.updateBand(b);
        eq.updateHighPass();
        eq.updateLowPass();
        copyCoefficients(eq.highPass.filter, highPass);
        copyCoefficients(eq.bands[0].filter, band0);
        copyCoefficients(eq.bands[3].filter, band3);
        copyCoefficients(eq.bands[6].filter, band6);
        copyCoefficients(eq.lowPass.filter, lowPass);
        size_t stage = 0;
        for (const auto* filter : {&eq.highPass.filter, &eq.bands[0].filter, &eq.bands[3].filter,
                                   &eq.bands[6].filter, &eq.lowPass.filter})
            exact.setCoefficients(stage++, *filter);
    };
    for (auto* filter : {&highPass, &band0, &band3, &band6, &lowPass})
        filter->reset();
    const auto deviations = deviationsFromExact(
        [&](auto& buffer) { eq.process(buffer, 0); }, update,
        std::vector<juce::dsp::IIR::Filter<double>*>{&highPass, &band0, &band3, &band6, &lowPass}, exact);
    expectAsCloseAsJuce(deviations);
}

TEST(ParametricEq, OffBandsAndOffEqPassTheSignalUnchanged)
{
    ParametricEq eq;
    eq.off = false;
    eq.prepare(48000, 512);
    eq.setBand(2, false, 800.0f, 12.0f, 1.0f);
    const auto input = noiseBlock(512);
    auto buffer = input;
    eq.process(buffer, 0);
    EXPECT_TRUE(identical(buffer, input));

    eq.setBand(2, true, 800.0f, 12.0f, 1.0f);
    eq.off = true;
    eq.process(buffer, 0);
    eq.process(buffer, 0); // past the 20 ms fade
    buffer = input;
    eq.process(buffer, 0);
    EXPECT_TRUE(identical(buffer, input));
}

TEST(ParametricEq, ZeroFrequencyTakesTheBandDefaultAtPrepare)
{
    ParametricEq eq;
    eq.off = false;
    eq.setBand(4, true, 0.0f, 10.0f, 1.0f);
    eq.prepare(48000, 512);
    EXPECT_EQ(eq.bands[4].frequencyHz, 6000.0f);
    EXPECT_NEAR(measureGainDb([&](auto& b) { eq.process(b, 0); }, 48000, 6000), 10.0, toleranceDb);
}

// Turning the master moves the level along a 20 ms glide, not in one step at the block edge.
TEST(MasterStage, ANewPositionGlidesOverTwentyMilliseconds)
{
    MasterStage stage;
    stage.prepare(48000, 256);
    juce::AudioBuffer<float> block(1, 240);
    std::vector<float> out;
    for (int b = 0; b < 6; ++b)
    {
        stage.master = b == 0 ? 5.0f : 2.5f; // unity, then a gain of (2 x 0.25)^2
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample(0, i, 0.5f);
        stage.process(block);
        out.insert(out.end(), block.getReadPointer(0), block.getReadPointer(0) + block.getNumSamples());
    }
    EXPECT_FLOAT_EQ(out[239], 0.5f);
    // The gain falls by at most 8 p dp per sample: 8 x 0.5 x 0.25 / 960, on a level of 0.5.
    float largestStep = 0.0f;
    for (std::size_t i = 240; i < out.size(); ++i)
        largestStep = std::max(largestStep, out[i - 1] - out[i]);
    EXPECT_LT(largestStep, 0.5f * 8.0f * 0.5f * 0.25f / 960.0f * 1.01f);
    EXPECT_NEAR(out[240 + 959], 0.125f, 1e-6);
    EXPECT_NEAR(out.back(), 0.125f, 1e-6);
}

// A new setting met by a filter state built under the old one steps the output: a click. Each
// change below glides in instead: the output's second difference stays near what the settled sine
// has on either side (the filters passed on the way may lift it a little; the steps these changes
// made added 0.002 to 0.8 to it), and the level lands where the filter cookbook puts it.
TEST(ToneAndEqBlocks, ANewSettingGlidesInWithoutAClick)
{
    constexpr double fs = 48000;
    struct Case
    {
        const char* name;
        double hz; // the sine played: where the change is heard, low enough for a step to stand out
        std::function<void()> before, change;
        BlockProcess process;
        double levelChangeDb;
    };
    ToneStack stack;
    PresenceShelf presence;
    GraphicEq graphic;
    ParametricEq parametric;
    const auto stackAt = [&](float trebleDb)
    {
        stack.trebleDb = trebleDb;
        stack.needsRecalc = true;
    };
    const auto presenceAt = [&](float gainDb)
    {
        presence.gainDb = gainDb;
        presence.needsRecalc = true;
    };
    const auto db = [](const Biquad& filter, double hz) { return toDb(filter.magnitudeAt(hz, fs)); };
    const auto treble = [&](double dB) { return db(Cookbook{fs, 3500, 0.7}.highShelf(dB), 1000); };
    const double shelf = db(Cookbook{fs, 3500, 0.707}.highShelf(12), 1000);
    const double graphicPeak = db(Cookbook{fs, 125, 1.4}.peak(12), 125);
    const double parametricPeak = db(Cookbook{fs, 125, 1.0}.peak(12), 125);
    const double lowPass = db(Cookbook{fs, 1500, 1 / std::sqrt(2.0)}.lowPass(), 1000);
    const auto graphicProcess = [&](auto& b) { graphic.process(b, 0); };
    const auto parametricProcess = [&](auto& b) { parametric.process(b, 0); };
    const Case cases[] = {
        {"presence from flat to +12 dB", 1000, [&] { presenceAt(0.0f); }, [&] { presenceAt(12.0f); },
         [&](auto& b) { presence.process(b); }, shelf},
        {"treble from +3 to +12 dB", 1000, [&] { stackAt(3.0f); }, [&] { stackAt(12.0f); },
         [&](auto& b) { stack.process(b); }, treble(12) - treble(3)},
        {"graphic band at 125 Hz from flat to +12 dB", 125, [&] { graphic.setBandGain(2, 0.0f); },
         [&] { graphic.setBandGain(2, 12.0f); }, graphicProcess, graphicPeak},
        {"parametric band switched on at +12 dB", 125,
         [&] { parametric.setBand(2, false, 125.0f, 12.0f, 1.0f); },
         [&] { parametric.setBand(2, true, 125.0f, 12.0f, 1.0f); }, parametricProcess, parametricPeak},
        {"parametric band switched off from +12 dB", 125,
         [&] { parametric.setBand(2, true, 125.0f, 12.0f, 1.0f); },
         [&] { parametric.setBand(2, false, 125.0f, 12.0f, 1.0f); }, parametricProcess, -parametricPeak},
        {"parametric low-pass switched on at 1.5 kHz", 1000, [&] { parametric.setLowPass(false, 1500.0f); },
         [&] { parametric.setLowPass(true, 1500.0f); }, parametricProcess, lowPass},
        {"parametric low-pass switched off at 1.5 kHz", 1000, [&] { parametric.setLowPass(true, 1500.0f); },
         [&] { parametric.setLowPass(false, 1500.0f); }, parametricProcess, -lowPass},
    };
    for (const auto& c : cases)
    {
        stack.prepare(fs, 256);
        presence.prepare(fs, 256);
        graphic.prepare(fs, 256);
        parametric.prepare(fs, 256);
        graphic.off = parametric.off = false;
        c.before();
        const auto figures = playAcrossAChange(c.process, c.change, fs, c.hz);
        EXPECT_LT(figures.duringChange, 1.5f * figures.settled) << c.name;
        EXPECT_NEAR(figures.levelChangeDb, c.levelChangeDb, 0.05) << c.name;
    }
}

// The equalisers' master switches cross-fade over 20 ms, and an equaliser switched off rests cleared:
// switched on again it starts from rest, not from the state it held when switched off (a boosted band
// rang on as a thump). Each case boosts one band by 12 dB at its centre, where its phase is 0: the
// processed sine is the dry one times g = 10^(12/20).
TEST(ToneAndEqBlocks, MasterSwitchCrossFadesAndReengagesFromRest)
{
    constexpr double fs = 48000;
    constexpr int block = 256;
    constexpr int glide = 960; // 20 ms
    constexpr float amplitude = 0.3f;
    struct Case
    {
        const char* name;
        double hz;
        std::function<void()> prepare;
        bool* off;
        BlockProcess process;
    };
    GraphicEq graphic;
    ParametricEq parametric;
    const Case cases[] = {
        {"graphic, 31 Hz band +12 dB", 31.0,
         [&]
         {
             graphic.off = false;
             graphic.prepare(fs, block);
             graphic.setBandGain(0, 12.0f);
         },
         &graphic.off, [&](auto& b) { graphic.process(b, 0); }},
        {"parametric, 80 Hz band +12 dB at Q 10", 80.0,
         [&]
         {
             parametric.off = false;
             parametric.prepare(fs, block);
             parametric.setBand(0, true, 80.0f, 12.0f, 10.0f);
         },
         &parametric.off, [&](auto& b) { parametric.process(b, 0); }},
    };
    for (const auto& c : cases)
    {
        c.prepare();
        long long t = 0;
        const auto dryAt = [&](long long i)
        { return amplitude * static_cast<float>(std::sin(2.0 * pi * c.hz * static_cast<double>(i) / fs)); };
        std::vector<float> heard;
        // The output of the next `seconds`, preceded by the last sample before them.
        const auto play = [&](double seconds, bool sine)
        {
            const size_t from = heard.empty() ? 0 : heard.size() - 1;
            juce::AudioBuffer<float> buffer(1, block);
            for (int b = 0; b < static_cast<int>(seconds * fs / block); ++b)
            {
                for (int i = 0; i < block; ++i, ++t)
                    buffer.setSample(0, i, sine ? dryAt(t) : 0.0f);
                c.process(buffer);
                heard.insert(heard.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
            }
            return std::vector<float>(heard.begin() + static_cast<std::ptrdiff_t>(from), heard.end());
        };
        // y = d (1 + e (g - 1)): it steps by at most 2 pi f / fs x g a from the sine, plus (g - 1) a / 960
        // from the fade.
        const double g = std::pow(10.0, 12.0 / 20.0);
        const auto fadeBound =
            static_cast<float>(1.02 * (2.0 * pi * c.hz / fs * g * amplitude + (g - 1.0) * amplitude / glide));

        (void)play(0.5, true);
        *c.off = true;
        const auto switchingOff = play(0.25, true);
        EXPECT_LT(zef_test::largestStep(switchingOff), fadeBound) << c.name << ": switched off mid-note";
        EXPECT_EQ(switchingOff.back(), dryAt(t - 1)) << c.name << ": faded out, the dry signal";

        (void)play(1.0, false);
        *c.off = false;
        const auto reengaged = play(0.5, false);
        EXPECT_LT(zef_test::largestLevel({reengaged.begin() + 1, reengaged.end()}), 1e-6f)
            << c.name << ": switched on in silence";

        *c.off = true;
        (void)play(0.1, false);
        (void)play(0.25, true);
        *c.off = false;
        EXPECT_LT(zef_test::largestStep(play(0.25, true)), fadeBound) << c.name << ": switched on mid-note";
    }
}

TEST(ToneAndEqBlocks, AllocateNothingPerBlock)
{
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocation hook unavailable under sanitizers";
    ToneStack stack;
    PresenceShelf presence;
    MasterStage master;
    GraphicEq graphic;
    ParametricEq parametric;
    stack.prepare(48000, 256);
    presence.prepare(48000, 256);
    master.prepare(48000, 256);
    graphic.prepare(48000, 256);
    parametric.prepare(48000, 256);
    graphic.off = parametric.off = false;
    const auto source = noiseBlock(256);
    auto buffer = source;

    const zef_test::AllocationCounter counter;
    for (int block = 0; block < 200; ++block)
    {
        // Values move every block, as they do under the parameter sync.
        const auto v = static_cast<float>(block % 24 - 12);
        stack.bassDb = v;
        stack.highCutHz = 6000.0f + 50.0f * static_cast<float>(block);
        stack.needsRecalc = true;
        presence.gainDb = -v;
        presence.needsRecalc = true;
        master.master = static_cast<float>(block % 11);
        for (int b = 0; b < GraphicEq::numBands; ++b)
            graphic.setBandGain(b, v);
        parametric.setBand(block % 8, block % 3 != 0, 500.0f + static_cast<float>(block), v, 1.0f);
        parametric.setHighPass(block % 2 == 0, 80.0f + static_cast<float>(block));
        parametric.setLowPass(block % 2 == 1, 9000.0f - static_cast<float>(block));

        stack.process(buffer);
        presence.process(buffer);
        master.process(buffer);
        graphic.process(buffer, 0);
        parametric.process(buffer, 0);
        buffer.copyFrom(0, 0, source, 0, 0, 256);
    }
    EXPECT_EQ(counter.count(), 0u);
}
