#include "block_response.h"
#include "engine/compressor_block.h"
#include "engine/gate_block.h"
#include "engine/multiband_compressor.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace block_response;

namespace
{
// Runs `seconds` of a constant level through `process` in blocks; returns the last sample.
template <typename Process>
float runConstant(Process&& process, double fs, double seconds, float value, int blockSize = 512)
{
    juce::AudioBuffer<float> buffer(1, blockSize);
    const auto blocks = static_cast<int>(std::ceil(seconds * fs / blockSize));
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample(0, i, value);
        process(buffer);
    }
    return buffer.getSample(0, blockSize - 1);
}

void setCompressorSustain(CompressorBlock& compressor, float sustain)
{
    compressor.sustain = sustain;
    compressor.thresholdDb = -12.0f - 0.4f * sustain;
    compressor.makeupDb = -compressor.thresholdDb * 0.8f * 0.75f;
}

void fillSine(juce::AudioBuffer<float>& buffer, double amplitude, double hz, double fs, long long& phase)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i, ++phase)
        buffer.setSample(0, i, static_cast<float>(amplitude * std::sin(2.0 * pi * hz * phase / fs)));
}
} // namespace

// ---- Compressor ---------------------------------------------------------------------------------

TEST(CompressorBlock, SettlesOnItsStaticCurve)
{
    // Above the threshold each dB of envelope costs 0.8 dB of gain; below it only the make-up acts.
    struct Case
    {
        float sustain, input;
    };
    for (const auto& c : {Case{50, 0.1f}, Case{50, 0.01f}, Case{50, 0.3f}, Case{0, 0.5f}, Case{100, 0.1f}})
    {
        const double fs = 48000;
        CompressorBlock compressor;
        setCompressorSustain(compressor, c.sustain);
        compressor.off = false;
        compressor.prepare(fs, 512);
        const double threshold = -12.0 - 0.4 * c.sustain;
        const double makeup = (12.0 + 0.4 * c.sustain) * 0.8 * 0.75;
        const double level = 20.0 * std::log10(c.input);
        const double gain = level > threshold ? makeup + (threshold - level) * 0.8 : makeup;
        const double expected = c.input * std::pow(10.0, gain / 20.0);
        ASSERT_LT(expected, 1.0); // the limiter stays out of it
        EXPECT_NEAR(runConstant([&](auto& b) { compressor.process(b); }, fs, 1.0, c.input), expected,
                    expected * 1e-3)
            << "sustain " << c.sustain << " input " << c.input;
    }
}

TEST(CompressorBlock, SustainEndsGiveTheStatedThresholdsAndMakeUp)
{
    CompressorBlock compressor;
    setCompressorSustain(compressor, 0.0f);
    EXPECT_FLOAT_EQ(compressor.thresholdDb, -12.0f);
    EXPECT_NEAR(compressor.makeupDb, 7.2f, 1e-5);
    setCompressorSustain(compressor, 100.0f);
    EXPECT_FLOAT_EQ(compressor.thresholdDb, -52.0f);
    EXPECT_NEAR(compressor.makeupDb, 31.2f, 1e-5);
}

TEST(CompressorBlock, LimiterCatchesThePeakAtOnce)
{
    CompressorBlock compressor;
    compressor.off = false;
    compressor.prepare(48000, 256);
    juce::AudioBuffer<float> buffer(1, 256);
    for (int i = 0; i < 256; ++i)
        buffer.setSample(0, i, i % 2 == 0 ? 0.5f : -0.5f); // 19.2 dB of make-up: far above full scale
    compressor.process(buffer);
    EXPECT_NEAR(std::abs(buffer.getSample(0, 0)), 1.0f, 1e-6f);
    EXPECT_LE(buffer.getMagnitude(0, 0, 256), 1.0f + 1e-6f);

    // A full-scale sine at the most make-up: its peaks grow as the gain smoothing rises, while the
    // limiter recovers; no sample passes full scale.
    CompressorBlock sine;
    setCompressorSustain(sine, 100.0f);
    sine.off = false;
    sine.prepare(48000, 480);
    juce::AudioBuffer<float> block(1, 480);
    long long phase = 0;
    float loudest = 0.0f;
    for (int b = 0; b < 100; ++b)
    {
        fillSine(block, 1.0, 1000.0, 48000.0, phase);
        sine.process(block);
        loudest = std::max(loudest, block.getMagnitude(0, 0, 480));
    }
    EXPECT_LE(loudest, 1.0f + 1e-6f);
    EXPECT_GT(loudest, 0.99f);
}

TEST(CompressorBlock, SwitchedOffFadesThenPassesUntouched)
{
    CompressorBlock compressor;
    compressor.off = false;
    compressor.prepare(48000, 480);
    juce::AudioBuffer<float> buffer(1, 480);
    compressor.off = true;
    for (int b = 0; b < 3; ++b) // 20 ms = two blocks of 480
        runConstant([&](auto& x) { compressor.process(x); }, 48000, 0.01, 0.1f, 480);
    EXPECT_EQ(runConstant([&](auto& x) { compressor.process(x); }, 48000, 0.01, 0.1f, 480), 0.1f);
}

// ---- Gate ---------------------------------------------------------------------------------------

TEST(GateLearn, MeasuresTheLoudestWindowOverOneAndAHalfSeconds)
{
    struct Case
    {
        const char* name;
        double fs;
        double amplitude; // sine amplitude, 0 for silence
        double expectedDb;
    };
    for (const auto& c : {Case{"silence", 48000, 0.0, -120.0}, Case{"sine 0.1", 48000, 0.1, -23.0103},
                          Case{"sine 0.1 at 44.1k", 44100, 0.1, -23.0103}})
    {
        GateBlock gate;
        gate.prepare(c.fs, 512, 1);
        gate.setThresholdDb(-100.0f);
        gate.startLearn();
        const auto learnLength = static_cast<int>(std::floor(1.5 * c.fs));
        juce::AudioBuffer<float> buffer(1, 512);
        long long phase = 0;
        float result = 0.0f;
        int processed = 0;
        while (processed < learnLength)
        {
            EXPECT_FALSE(gate.takeLearnResult(result)) << c.name << " done early";
            fillSine(buffer, c.amplitude, 1000.0, c.fs, phase);
            gate.process(buffer);
            processed += 512;
        }
        ASSERT_TRUE(gate.takeLearnResult(result)) << c.name;
        EXPECT_NEAR(result, c.expectedDb, 0.02) << c.name;
        EXPECT_FALSE(gate.takeLearnResult(result)) << "a result is taken once";
    }
}

TEST(GateLearn, PartialLastWindowCountsAndTheLoudestWindowWins)
{
    // 22050 Hz: 33075 learn samples, windows of 1102: thirty full windows and a partial one of 15.
    GateBlock gate;
    gate.prepare(22050, 33075, 1);
    gate.startLearn();
    juce::AudioBuffer<float> buffer(1, 33075);
    buffer.clear();
    for (int i = 0; i < 2204; ++i)
        buffer.setSample(0, i, 0.01f); // two quiet windows
    for (int i = 33060; i < 33075; ++i)
        buffer.setSample(0, i, 0.5f); // the partial window is the loudest
    gate.process(buffer);
    float result = 0.0f;
    ASSERT_TRUE(gate.takeLearnResult(result));
    EXPECT_NEAR(result, 20.0 * std::log10(0.5), 0.01);
}

TEST(GateLearn, StartAndPollFromTheMessageThreadWhileAudioRuns)
{
    GateBlock gate;
    const double fs = 48000;
    gate.prepare(fs, 256, 1);
    gate.setThresholdDb(-100.0f);
    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(1, 256);
            long long phase = 0;
            while (!stop.load())
            {
                fillSine(buffer, 0.1, 440.0, fs, phase);
                gate.process(buffer);
            }
        });

    for (int round = 0; round < 3; ++round)
    {
        gate.startLearn();
        float result = 0.0f;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool done = false;
        while (!(done = gate.takeLearnResult(result)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(done) << "round " << round;
        EXPECT_NEAR(result, -23.0103, 0.02) << "round " << round;
    }
    stop = true;
    audio.join();
}

TEST(GateBlock, GatesChannelZeroOnly)
{
    GateBlock gate;
    gate.prepare(48000, 512, 2);
    gate.setThresholdDb(-20.0f);
    juce::AudioBuffer<float> buffer(2, 512);
    for (int b = 0; b < 40; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample(ch, i, 0.001f); // -60 dB, far below the threshold
        gate.process(buffer);
    }
    EXPECT_LT(std::abs(buffer.getSample(0, 511)), 0.0001f);
    EXPECT_EQ(buffer.getSample(1, 511), 0.001f);
}

// The framework's gate turns its level into gain against the threshold at once: a threshold moved in
// one step, here across the level of the note, stepped the output (by 0.04 on this sine). It moves
// over 20 ms, and the gate still closes; the fade it makes as it passes the note, a few ms long,
// bends the sine by about what the sine has on its own.
TEST(GateBlock, AThresholdMovedAcrossTheNoteClosesWithoutAClick)
{
    GateBlock gate;
    gate.prepare(48000, 256, 1);
    gate.setThresholdDb(-32.0f); // the gate follows the sine's peaks, at -26 dB
    const auto figures = playAcrossAChange(
        [&](auto& b)
        {
            b.applyGain(0.2f); // a sine of 0.05
            gate.process(b);
        },
        [&] { gate.setThresholdDb(-20.0f); }, 48000, 1000);
    EXPECT_LT(figures.duringChange, 3.0f * figures.settled);
    EXPECT_LT(figures.levelChangeDb, -20.0);
}

class PostGate : public ::testing::Test
{
protected:
    static constexpr double fs = 48000;

    void SetUp() override
    {
        gate.prepare(fs, 480, 2);
        gate.setPostMode(true);
        gate.setThresholdDb(-40.0f); // opens at 0.01, closes at 0.005
        gate.setReleaseMs(100.0f);
    }

    // Runs `seconds` of a constant key over a buffer of ones; returns the gain of the last sample.
    float runKey(float key, double seconds, int channels = 1)
    {
        juce::AudioBuffer<float> buffer(2, 480);
        std::vector<float> keySamples(480, key);
        const auto blocks = static_cast<int>(seconds * fs / 480);
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 480; ++i)
                    buffer.setSample(ch, i, 1.0f);
            gate.processPost(buffer, keySamples.data(), 480, channels);
        }
        lastRight = buffer.getSample(1, 479);
        return buffer.getSample(0, 479);
    }

    GateBlock gate;
    float lastRight = 0.0f;
};

TEST_F(PostGate, OpensAtTheThresholdAndClosesAtHalfOfIt)
{
    EXPECT_NEAR(runKey(0.02f, 0.1), 1.0f, 1e-3f);
    EXPECT_NEAR(runKey(0.007f, 0.5), 1.0f, 1e-3f) << "0.7 x threshold keeps it open";
    EXPECT_LT(runKey(0.004f, 1.0), 1e-3f) << "0.4 x threshold closes it";
    EXPECT_LT(runKey(0.007f, 0.5), 1e-3f) << "closed, it needs the full threshold again";
    EXPECT_NEAR(runKey(0.011f, 0.1), 1.0f, 1e-3f);
}

TEST_F(PostGate, AtMinus100DbItStaysOpenWhileTheKeyHasAnyLevel)
{
    const juce::ScopedNoDenormals noDenormals; // as on the audio thread: a decayed envelope reaches 0
    gate.setThresholdDb(-100.0f);
    EXPECT_EQ(gate.postThreshold, 0.0f);
    EXPECT_NEAR(runKey(1e-7f, 0.5), 1.0f, 1e-3f);
    EXPECT_LT(runKey(0.0f, 10.0), 1e-3f) << "the envelope decays to 0 and the gate closes";
}

TEST_F(PostGate, SecondChannelOnlyWhenAskedAndNothingOutsidePostMode)
{
    runKey(0.0f, 1.0, 1);
    EXPECT_EQ(lastRight, 1.0f);
    runKey(0.0f, 1.0, 2);
    EXPECT_LT(lastRight, 1e-3f);

    gate.setPostMode(false);
    EXPECT_EQ(runKey(0.0f, 0.1, 2), 1.0f);
    EXPECT_EQ(lastRight, 1.0f);
}

// ---- Four-band compressor -----------------------------------------------------------------------

namespace
{
void setAllBands(MultibandCompressor& mb, float ratio, float threshold = 0.0f)
{
    for (int b = 0; b < 4; ++b)
        mb.setBand(b, true, threshold, ratio, 10.0f, 100.0f, 0.0f, 0.0f);
}

// Magnitudes of the fourth-order Linkwitz-Riley sections after the bilinear transform.
double lrLow(double hz, double fc, double fs)
{
    const double w = std::tan(pi * hz / fs) / std::tan(pi * fc / fs);
    return 1.0 / (1.0 + std::pow(w, 4));
}
double lrHigh(double hz, double fc, double fs)
{
    const double w = std::tan(pi * hz / fs) / std::tan(pi * fc / fs);
    return std::pow(w, 4) / (1.0 + std::pow(w, 4));
}
} // namespace

TEST(MultibandCompressor, BandsSumFlatAtRatioOne)
{
    struct Case
    {
        double fs;
        float x0, x1, x2;
    };
    // The default split, and crossovers close together, where every band overlaps its neighbours.
    for (const auto& c :
         {Case{48000, 200, 1000, 5000}, Case{44100, 200, 1000, 5000}, Case{48000, 400, 600, 900}})
    {
        MultibandCompressor mb;
        mb.off = false;
        mb.prepare(c.fs, 512);
        mb.setCrossovers(c.x0, c.x1, c.x2);
        setAllBands(mb, 1.0f);
        for (const double hz :
             {30.0, 150.0, 200.0, 450.0, 600.0, 750.0, 1000.0, 2500.0, 5000.0, 9000.0, 16000.0})
        {
            mb.reset();
            EXPECT_NEAR(measureGainDb([&](auto& b) { mb.process(b, 0); }, c.fs, hz), 0.0, 0.02)
                << c.fs << " Hz rate, crossovers " << c.x0 << " " << c.x1 << " " << c.x2 << ", " << hz
                << " Hz";
        }
    }
}

TEST(MultibandCompressor, SoloPlaysOneBandAlone)
{
    const double fs = 48000;
    MultibandCompressor mb;
    mb.off = false;
    mb.prepare(fs, 512);
    setAllBands(mb, 1.0f);
    mb.solo = 2;
    for (const double hz : {150.0, 600.0, 2200.0, 4000.0, 9000.0})
    {
        mb.reset();
        const double expected = toDb(lrHigh(hz, 200, fs) * lrHigh(hz, 1000, fs) * lrLow(hz, 5000, fs));
        EXPECT_NEAR(measureGainDb([&](auto& b) { mb.process(b, 0); }, fs, hz), expected, 0.05) << hz << " Hz";
    }
}

TEST(MultibandCompressor, CrossoversAreSpacedThenHeldBelowTheTop)
{
    struct Case
    {
        double fs;
        float f0, f1, f2;
        float x0, x1, x2;
    };
    for (const auto& c :
         {Case{48000, 100, 110, 120, 100, 126, 158.76f}, Case{44100, 200, 1000, 30000, 200, 1000, 19845},
          Case{48000, 10, 45, 5000, 40, 50.4f, 5000},
          // Spacing would push the upper two past Nyquist: all three are held at 0.45 x fs.
          Case{44100, 20000, 21000, 22000, 19845, 19845, 19845}})
    {
        MultibandCompressor mb;
        mb.off = false;
        mb.prepare(c.fs, 512);
        setAllBands(mb, 1.0f);
        mb.setCrossovers(c.f0, c.f1, c.f2);
        EXPECT_NEAR(mb.crossovers[0], c.x0, 0.01f);
        EXPECT_NEAR(mb.crossovers[1], c.x1, 0.01f);
        EXPECT_NEAR(mb.crossovers[2], c.x2, 0.01f);

        // The filters stay stable and the sum stays flat.
        EXPECT_NEAR(measureGainDb([&](auto& b) { mb.process(b, 0); }, c.fs, 3000), 0.0, 0.05)
            << c.f0 << " " << c.f1 << " " << c.f2;
    }
}

TEST(MultibandCompressor, SoftKneeGainComputer)
{
    // A steady level reaches band 0 only (the low band passes DC; the others block it), so the band's
    // envelope equals the level. Knee 6 dB, threshold -20, ratio 4.
    struct Case
    {
        double levelDb, gainDb;
    };
    for (const auto& c : {Case{-23, 0.0}, Case{-20, -0.5625}, Case{-17, -2.25}, Case{-10, -7.5}})
    {
        const double fs = 48000;
        MultibandCompressor mb;
        mb.off = false;
        mb.prepare(fs, 512);
        setAllBands(mb, 1.0f);
        mb.setBand(0, true, -20.0f, 4.0f, 0.1f, 10.0f, 6.0f, 0.0f);
        const auto level = static_cast<float>(std::pow(10.0, c.levelDb / 20.0));
        const float out = runConstant([&](auto& b) { mb.process(b, 0); }, fs, 2.0, level);
        EXPECT_NEAR(mb.bandReductionsDb[0].load(), -c.gainDb, 0.01) << c.levelDb;
        EXPECT_NEAR(toDb(out / level), c.gainDb, 0.01) << c.levelDb;
        EXPECT_EQ(mb.bandReductionsDb[1].load(), 0.0f);
    }
}

TEST(MultibandCompressor, MakeUpAndOffBehaviour)
{
    const double fs = 48000;
    MultibandCompressor mb;
    mb.off = false;
    mb.prepare(fs, 512);
    setAllBands(mb, 1.0f);
    mb.setBand(0, true, 0.0f, 1.0f, 10.0f, 100.0f, 0.0f, 6.0f);
    EXPECT_NEAR(toDb(runConstant([&](auto& b) { mb.process(b, 0); }, fs, 1.0, 0.1f) / 0.1), 6.0, 0.01);

    // Off: fades within 20 ms, then the channel passes untouched and the meters read 0.
    mb.setBand(0, true, -40.0f, 8.0f, 10.0f, 100.0f, 0.0f, 6.0f);
    runConstant([&](auto& b) { mb.process(b, 0); }, fs, 0.5, 0.1f);
    EXPECT_GT(mb.bandReductionsDb[0].load(), 1.0f);
    mb.off = true;
    runConstant([&](auto& b) { mb.process(b, 0); }, fs, 0.05, 0.1f);
    EXPECT_EQ(runConstant([&](auto& b) { mb.process(b, 0); }, fs, 0.05, 0.1f), 0.1f);
    EXPECT_EQ(mb.bandReductionsDb[0].load(), 0.0f);

    juce::AudioBuffer<float> mono(1, 64);
    mb.off = false;
    mb.process(mono, 1); // no such channel: nothing happens
}

// The solo and a band's switch each move over 20 ms: a step from one band mix to another in a
// block would click. The sine (170 Hz, in the low band) is near its peak where the change falls; a
// step there adds 0.1 to 0.5 to the second difference, while the bends at the two ends of a 20 ms
// linear glide add about its slope, near what the slow sine has on its own.
TEST(MultibandCompressor, SoloAndBandSwitchesGlideWithoutAClick)
{
    const double fs = 48000, hz = 170;
    struct Case
    {
        const char* name;
        std::function<void(MultibandCompressor&)> change;
        double levelChangeDb;
    };
    // Linkwitz-Riley halves are in phase, so their magnitudes add; the low band carries 6 dB of make-up.
    const double low = lrLow(hz, 200, fs), rest = lrHigh(hz, 200, fs), makeUp = std::pow(10.0, 6.0 / 20.0);
    const double before = toDb(makeUp * low + rest);
    const Case cases[] = {
        {"the low-mid band soloed", [](MultibandCompressor& mb) { mb.solo = 1; },
         toDb(rest * lrLow(hz, 1000, fs)) - before},
        {"the low band switched off",
         [](MultibandCompressor& mb) { mb.setBand(0, false, 0.0f, 1.0f, 10.0f, 100.0f, 0.0f, 6.0f); },
         toDb(low + rest) - before},
    };
    for (const auto& c : cases)
    {
        MultibandCompressor mb;
        mb.off = false;
        mb.prepare(fs, 256);
        setAllBands(mb, 1.0f);
        mb.setBand(0, true, 0.0f, 1.0f, 10.0f, 100.0f, 0.0f, 6.0f);
        const auto figures =
            playAcrossAChange([&](auto& b) { mb.process(b, 0); }, [&] { c.change(mb); }, fs, hz);
        EXPECT_LT(figures.duringChange, 3.0f * figures.settled) << c.name;
        EXPECT_NEAR(figures.levelChangeDb, c.levelChangeDb, 0.1) << c.name;
    }
}

// The same signal played in blocks of any size comes out the same, sample for sample: each sample
// passes the filters, the envelope and the gain in the same steps whatever block it falls in.
// `play` makes a fresh processor (the same each time) and returns what plays a block through it.
namespace
{
void expectBlockSizeDoesNotChangeTheOutput(
    const std::function<std::function<void(juce::AudioBuffer<float>&)>()>& play)
{
    const double fs = 48000;
    // A chord that swells, holds, drops to a whisper long enough for the gains to come to rest,
    // then strikes again and dies away.
    const int total = 48000;
    const auto loudness = [](int i)
    {
        if (i < 1500)
            return 0.002 + 0.5 * i / 1500.0;
        if (i < 2400)
            return 0.5;
        if (i < 40000) // the pedal's envelope takes half a second to fall under its threshold
            return 0.002;
        return 0.6 * std::exp(-(i - 40000) / 600.0);
    };
    juce::AudioBuffer<float> signal(1, total);
    for (int i = 0; i < total; ++i)
        signal.setSample(0, i,
                         static_cast<float>(loudness(i) * (std::sin(2 * pi * 110 * i / fs) +
                                                           std::sin(2 * pi * 1300 * i / fs) +
                                                           std::sin(2 * pi * 7000 * i / fs))));
    juce::AudioBuffer<float> expected(signal);
    play()(expected);

    const auto playPieces = play();
    juce::AudioBuffer<float> actual(signal);
    const int sizes[] = {1, 2, 3, 7, 64, 333, 65, 128};
    for (int start = 0, k = 0; start < total; ++k)
    {
        const int length = std::min(sizes[k % 8], total - start);
        juce::AudioBuffer<float> piece(actual.getArrayOfWritePointers(), 1, start, length);
        playPieces(piece);
        start += length;
    }
    for (int i = 0; i < total; ++i)
        ASSERT_EQ(actual.getSample(0, i), expected.getSample(0, i)) << "sample " << i;
}
} // namespace

TEST(DynamicsBlocks, BlockSizeDoesNotChangeTheOutput)
{
    std::vector<std::shared_ptr<MultibandCompressor>> bands;
    expectBlockSizeDoesNotChangeTheOutput(
        [&bands]
        {
            auto mb = bands.emplace_back(std::make_shared<MultibandCompressor>());
            mb->off = false;
            mb->prepare(48000, 512);
            mb->setCrossovers(150.0f, 900.0f, 4000.0f);
            for (int b = 0; b < 4; ++b)
                mb->setBand(b, b != 1, -30.0f + 6.0f * static_cast<float>(b), 4.0f, 2.0f, 60.0f, 6.0f, 3.0f);
            return [mb](juce::AudioBuffer<float>& block) { mb->process(block, 0); };
        });
    EXPECT_GT(bands.front()->bandReductionsDb[3].load(), 1.0f); // the bands did compress

    std::vector<std::shared_ptr<CompressorBlock>> pedals;
    expectBlockSizeDoesNotChangeTheOutput(
        [&pedals]
        {
            auto compressor = pedals.emplace_back(std::make_shared<CompressorBlock>());
            setCompressorSustain(*compressor, 70.0f);
            compressor->level = 2.0f; // so the limiter acts too
            compressor->off = false;
            compressor->prepare(48000, 512);
            return [compressor](juce::AudioBuffer<float>& block) { compressor->process(block); };
        });
    EXPECT_LT(pedals.front()->limiterGain, 1.0f);
}

TEST(DynamicsBlocks, AllocateNothingPerBlock)
{
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocation hook unavailable under sanitizers";
    const double fs = 48000;
    CompressorBlock compressor;
    GateBlock gate;
    MultibandCompressor mbA, mbB;
    compressor.off = false;
    mbA.off = mbB.off = false;
    compressor.prepare(fs, 256);
    gate.prepare(fs, 256, 2);
    mbA.prepare(fs, 256);
    mbB.prepare(fs, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    std::vector<float> key(256, 0.02f);
    long long phase = 0;

    const zef_test::AllocationCounter counter;
    gate.startLearn();
    for (int block = 0; block < 300; ++block)
    {
        const auto v = static_cast<float>(block % 20);
        compressor.attackMs = 1.0f + v;
        compressor.updateTimeConstants();
        compressor.off = block % 50 > 40;
        gate.setThresholdDb(-60.0f + v);
        gate.setReleaseMs(50.0f + v);
        gate.setPostMode(block % 30 < 20);
        for (auto* mb : {&mbA, &mbB})
        {
            mb->setCrossovers(100.0f + v, 1000.0f + v, 5000.0f + v);
            mb->setBand(block % 4, true, -30.0f, 4.0f, 5.0f, 80.0f, v * 0.5f, 2.0f);
            mb->solo = block % 6 - 2;
        }

        fillSine(buffer, 0.3, 220.0, fs, phase);
        buffer.copyFrom(1, 0, buffer, 0, 0, 256);
        compressor.process(buffer);
        gate.process(buffer);
        mbA.process(buffer, 0);
        mbB.process(buffer, 1);
        gate.processPost(buffer, key.data(), 256, 2);
    }
    float learned = 0.0f;
    EXPECT_TRUE(gate.takeLearnResult(learned));
    EXPECT_EQ(counter.count(), 0u);
}
