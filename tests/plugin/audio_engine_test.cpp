/*
 * Tests the audio engine by building an engine, installing fake gain models, setting its mode
 * fields, preparing it and then pushing constant, sine, impulse or random blocks through process.
 * Each test then checks the outputs, meters, mixer targets, glides, alignment delays or allocation
 * counts. constantBlock and settle make the input and run the engine until its ramps have
 * finished. installAmpA and installAmpB hand models to the engine and keep a raw pointer so the
 * test can still inspect them. referenceMix recomputes the pan and loudness law in double
 * precision, and tests compare the engine's mixer targets against it.
 */
#include "engine/audio_engine.h"
#include "engine_test_models.h"
#include "support/alloc_counter.h"
#include "wav_test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
// Sample rate used by most tests; a 20 ms ramp at this rate lasts 960 samples, which the glide and
// fade tests count on.
constexpr double fs = 48000.0;

// A block whose channel 0 holds `value` and whose other channels are silent, as the processor hands
// the engine a mono input on a stereo bus.
juce::AudioBuffer<float> constantBlock(int channels, int samples, float value)
{
    // The buffer is cleared before channel 0 is written, so the other channels start out as exact
    // zeros.
    juce::AudioBuffer<float> buffer(channels, samples);
    buffer.clear();
    for (int i = 0; i < samples; ++i)
        buffer.setSample(0, i, value);
    return buffer;
}

// Runs enough blocks for every 20 ms ramp and the gate's envelope to settle; returns the last block.
juce::AudioBuffer<float> settle(AudioEngine& engine, int channels, int samples, float value, int blocks = 8)
{
    // Each pass builds a fresh block and processes it, so only the last processed block comes
    // back; 8 blocks of 256 give 2048 samples, well past a 960-sample ramp.
    juce::AudioBuffer<float> buffer;
    for (int b = 0; b < blocks; ++b)
    {
        buffer = constantBlock(channels, samples, value);
        engine.process(buffer);
    }
    return buffer;
}

// Keeps a raw pointer to the model before ownership moves, so tests can read processCount or set
// latency afterwards; the unique_ptr returned by the swap is discarded, so any model displaced by
// it is destroyed here.
FakeGainModel* installAmpA(AudioEngine& engine, float gain, float memory = 0.0f)
{
    auto model = std::make_unique<FakeGainModel>(gain, memory);
    auto* raw = model.get();
    (void)engine.swapAmpModel(std::move(model));
    return raw;
}

// Same as installAmpA, but for amplifier B; the returned pointer stays usable only while the
// engine keeps that model.
FakeGainModel* installAmpB(AudioEngine& engine, float gain, float memory = 0.0f)
{
    auto model = std::make_unique<FakeGainModel>(gain, memory);
    auto* raw = model.get();
    (void)engine.swapAmpBModel(std::move(model));
    return raw;
}

// The mixer law written out in double precision.
struct ReferenceMix
{
    // Left and right gains for sources A and B after panning and loudness normalisation.
    double aLeft, aRight, bLeft, bRight;
};

ReferenceMix referenceMix(double a, double panA, double b, double panB)
{
    const double pi = 3.14159265358979323846;
    const double thetaA = (std::clamp(panA / 100.0, -1.0, 1.0) + 1.0) * pi / 4.0;
    const double thetaB = (std::clamp(panB / 100.0, -1.0, 1.0) + 1.0) * pi / 4.0;
    const double al = std::cos(thetaA) * a, ar = std::sin(thetaA) * a;
    const double bl = std::cos(thetaB) * b, br = std::sin(thetaB) * b;
    const double l = al + bl, r = ar + br;
    const double e = std::sqrt((l * l + r * r) * (a * a + b * b));
    // When both sources are silent e is near zero, so f is set to 0 instead of dividing by it.
    double f = e > 1e-6 ? std::sqrt(2.0 / e) : 0.0;
    // Caps the louder side at 1.15; for a single source at a = 1 with pan 0, e = 1, f = √2 and the
    // peak is exactly 1.0, so no cap applies.
    if (std::max(l, r) * f > 1.15)
        f *= 1.15 / (std::max(l, r) * f);
    return {al * f, ar * f, bl * f, br * f};
}
} // namespace

// Only channel 0 carries signal, so the rig's level is 0.5 divided by the channel count; with no
// models installed, that folded level reaches every output channel unchanged.
TEST(AudioEngine, FoldsEveryInputChannelIntoTheMonoRig)
{
    struct Case
    {
        int channels;
        float expected;
    };
    // Channel 0 at 0.5, the others silent: one channel plays at full level, a stereo bus at half.
    for (const auto& c : {Case{1, 0.5f}, Case{2, 0.25f}, Case{3, 0.5f / 3.0f}})
    {
        SCOPED_TRACE(c.channels);
        AudioEngine engine;
        engine.prepare(fs, 256, c.channels);
        const auto out = settle(engine, c.channels, 256, 0.5f);
        // The input meter reads after the fold, so it shows the averaged level, not channel 0's
        // raw 0.5.
        EXPECT_NEAR(engine.inputPeak.load(), c.expected, 1e-6);
        // Every 37th sample is checked, which spot-checks the whole block on every channel.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < out.getNumSamples(); i += 37)
                EXPECT_NEAR(out.getSample(ch, i), c.expected, 1e-6) << "channel " << ch;
    }
}

// Both gains are set before prepare and the blocks are settled. The input meter then reads 0.8 ×
// 0.5 = 0.4, so it measures after the input gain, and the output reads 0.4 × 0.25 = 0.1.
TEST(AudioEngine, InputAndOutputGainsScaleTheRig)
{
    AudioEngine engine;
    engine.inputGain = 0.5f;
    engine.outputGain = 0.25f;
    engine.prepare(fs, 256, 1);
    const auto out = settle(engine, 1, 256, 0.8f);
    EXPECT_NEAR(engine.inputPeak.load(), 0.4f, 1e-6);
    EXPECT_NEAR(out.getSample(0, 100), 0.1f, 1e-6);
    EXPECT_NEAR(engine.outputPeak.load(), 0.1f, 1e-6);
}

// A new input or output level glides over 20 ms (960 samples at 48 kHz) instead of stepping at the
// block edge; both output channels follow the same glide.
TEST(AudioEngine, InputAndOutputLevelsGlideToANewValue)
{
    // The same glide check runs once for the input gain and once for the output gain.
    for (const bool input : {true, false})
    {
        AudioEngine engine;
        engine.prepare(fs, 256, 2);
        // Two channels in make a stereo rig, whose own level is not unity: measure it.
        const float before = settle(engine, 2, 256, 0.8f).getSample(0, 255);
        // Guards that the stereo rig carries signal, so the slope derived from it below is not
        // close to zero.
        ASSERT_GT(before, 0.1f);
        (input ? engine.inputGain : engine.outputGain) = 0.25f;
        // Collects channel 0 over six blocks, 1536 samples, which covers the 960-sample glide and
        // some time after it.
        std::vector<float> out;
        for (int b = 0; b < 6; ++b)
        {
            auto buffer = constantBlock(2, 256, 0.8f);
            engine.process(buffer);
            // Channel 1 must match channel 0 exactly on every sample, so both outputs follow one
            // glide.
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(buffer.getSample(1, i), buffer.getSample(0, i)) << "input " << input;
            out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 256);
        }
        // The level falls by 0.75 × before over 960 samples; for example, before = 0.5 gives a
        // step of about 0.00039 per sample.
        const float slope = before * 0.75f / 960.0f;
        // The first sample of the next block is already one step down, so the glide begins at once
        // and not a block later.
        EXPECT_NEAR(out[0], before - slope, 1e-5) << "input " << input;
        float largestStep = 0.0f;
        for (std::size_t i = 1; i < out.size(); ++i)
            largestStep = std::max(largestStep, std::abs(out[i] - out[i - 1]));
        // The 5% margin allows for float rounding; a level that stepped at a block edge would jump
        // by about 0.75 × before in one sample.
        EXPECT_LT(largestStep, slope * 1.05f) << "input " << input;
        // Sample 959 is the 960th sample after the change, where the glide should have just
        // reached its target; the last sample checks it stays there.
        EXPECT_NEAR(out[959], 0.25f * before, 1e-5) << "input " << input;
        EXPECT_NEAR(out.back(), 0.25f * before, 1e-5) << "input " << input;
    }
}

// Checks only the targets that setAmpMix gives the four mixer ramps; no prepare or process is
// needed for those to be set.
TEST(AudioEngine, SetAmpMixFollowsThePanLawWithTheLoudnessCap)
{
    struct Case
    {
        float volA, panA, volB, panB;
        bool loadB;
        double aLeft, aRight, bLeft, bRight;
    };
    // Each row gives volumes, pans, whether B is loaded, and the expected gains, all matching
    // referenceMix: the 0.575 row is the capped equal mix worked out there, and hard pans give 1,
    // 0, 0, 1 because e = 2 makes f = 1.
    const Case cases[] = {
        {100, 0, 0, 0, false, 1.0, 1.0, 0.0, 0.0},
        {100, 0, 100, 0, true, 0.575, 0.575, 0.575, 0.575},
        {100, -100, 100, 100, true, 1.0, 0.0, 0.0, 1.0},
        {100, 0, 100, 0, false, 1.0, 1.0, 0.0, 0.0}, // B not loaded counts as silent
    };
    for (const auto& c : cases)
    {
        AudioEngine engine;
        installAmpA(engine, 1.0f);
        if (c.loadB)
            installAmpB(engine, 1.0f);
        engine.setAmpMix(c.volA, c.panA, c.volB, c.panB);
        EXPECT_NEAR(engine.ampMixALeft.getTargetValue(), c.aLeft, 1e-5);
        EXPECT_NEAR(engine.ampMixARight.getTargetValue(), c.aRight, 1e-5);
        EXPECT_NEAR(engine.ampMixBLeft.getTargetValue(), c.bLeft, 1e-5);
        EXPECT_NEAR(engine.ampMixBRight.getTargetValue(), c.bRight, 1e-5);
    }

    // A bypassed amplifier A gets a zero target even at full volume with B silent.
    AudioEngine bypassed;
    installAmpA(bypassed, 1.0f);
    bypassed.ampBypassed = true;
    bypassed.setAmpMix(100, 0, 0, 0);
    EXPECT_EQ(bypassed.ampMixALeft.getTargetValue(), 0.0f);
}

// setCabMix's fifth flag negates B's gains and its sixth mutes A, as the cases below show; cabinet
// B counts only when cabBEnabled is set.
TEST(AudioEngine, SetCabMixMutesInvertsAndNeedsCabinetB)
{
    AudioEngine engine;
    // Without cabinet B the call acts like referenceMix(1, 0, 0, 0): A alone at pan 0 gets full
    // gain 1.0 and B gets 0.
    engine.setCabMix(100, 0, 100, 0, false, false, false); // no cabinet B loaded
    EXPECT_NEAR(engine.cabMixALeft.getTargetValue(), 1.0, 1e-5);
    EXPECT_EQ(engine.cabMixBLeft.getTargetValue(), 0.0f);

    engine.cabBEnabled = true;
    // Volumes 60 and 80 become 0.6 and 0.8; with the invert flag set, B's targets are the
    // reference gains negated.
    engine.setCabMix(60, 30, 80, -40, true, false, false);
    const auto ref = referenceMix(0.6, 30, 0.8, -40);
    EXPECT_NEAR(engine.cabMixALeft.getTargetValue(), ref.aLeft, 1e-5);
    EXPECT_NEAR(engine.cabMixARight.getTargetValue(), ref.aRight, 1e-5);
    EXPECT_NEAR(engine.cabMixBLeft.getTargetValue(), -ref.bLeft, 1e-5);
    EXPECT_NEAR(engine.cabMixBRight.getTargetValue(), -ref.bRight, 1e-5);

    // With A muted, B alone gets the single-source gain of 1.0.
    engine.setCabMix(100, 0, 100, 0, false, true, false); // A muted: B alone
    EXPECT_EQ(engine.cabMixALeft.getTargetValue(), 0.0f);
    EXPECT_NEAR(engine.cabMixBLeft.getTargetValue(), 1.0, 1e-5);
}

// Amplifiers of gain 2 and 3 are mixed equally at centre; a mono bus sums the two sides, while a
// stereo bus keeps them apart.
TEST(AudioEngine, AmplifierMixerMonoAndStereoForms)
{
    const float input = 0.1f;
    for (const int channels : {1, 2})
    {
        SCOPED_TRACE(channels);
        AudioEngine engine;
        installAmpA(engine, 2.0f);
        installAmpB(engine, 3.0f);
        engine.dualAmp = 1;
        engine.prepare(fs, 256, channels);
        engine.setAmpMix(100, 0, 100, 0);
        const auto out = settle(engine, channels, 256, input);

        // On a stereo bus the silent channel 1 halves the folded input, as in the fold test.
        const double folded = channels == 1 ? input : input / 2.0;
        const double a = 2.0 * folded, b = 3.0 * folded;
        const auto g = referenceMix(1, 0, 1, 0);
        if (channels == 1)
        {
            // Mono output is the sum of left and right times 0.70710677; with every gain at 0.575,
            // that is (1.15 × 0.2 + 1.15 × 0.3) × 0.7071 ≈ 0.407.
            const double expected = ((g.aLeft + g.aRight) * a + (g.bLeft + g.bRight) * b) * 0.70710677;
            EXPECT_NEAR(out.getSample(0, 200), expected, 1e-5);
        }
        else
        {
            // Stereo output keeps each side's weighted sum of the two amplifier outputs.
            EXPECT_NEAR(out.getSample(0, 200), g.aLeft * a + g.bLeft * b, 1e-5);
            EXPECT_NEAR(out.getSample(1, 200), g.aRight * a + g.bRight * b, 1e-5);
        }
    }
}

// In single mode a bypassed amplifier is not called, and the block comes out at the dry, folded
// level.
TEST(AudioEngine, AmpBypassPassesTheDrySignalInSingleMode)
{
    AudioEngine engine;
    auto* amp = installAmpA(engine, 4.0f);
    engine.ampBypassed = true;
    engine.prepare(fs, 256, 1);
    const int callsBefore = amp->processCount;
    // processCount is read after prepare, so only calls made by process are compared.
    const auto out = settle(engine, 1, 256, 0.2f, 2);
    EXPECT_EQ(amp->processCount, callsBefore);
    EXPECT_NEAR(out.getSample(0, 0), 0.2f, 1e-6); // no cross-fade in single mode
}

// Switching dual mode off starts a fade, and amplifier B must still run until the fade is over.
TEST(AudioEngine, AmpBKeepsRunningUntilTheDualFadeEnds)
{
    AudioEngine engine;
    installAmpA(engine, 1.0f);
    auto* ampB = installAmpB(engine, 1.0f);
    engine.dualAmp = 1;
    engine.prepare(fs, 256, 2);
    engine.setAmpMix(100, 0, 100, 0);
    settle(engine, 2, 256, 0.1f);

    // Turning dual mode off starts the fade; B's calls are counted from this point.
    engine.dualAmp = 0;
    const int before = ampB->processCount;
    // Six blocks are run, two more than the fade needs, so a model that ran too long would show
    // more than four calls.
    settle(engine, 2, 256, 0.1f, 6);
    // 20 ms at 48 kHz is 960 samples: the fade spans four blocks of 256, then amplifier B stops.
    EXPECT_EQ(ampB->processCount - before, 4);
}

TEST(AudioEngine, PedalChainStopsAtTheFirstEmptySlot)
{
    AudioEngine engine;
    engine.driveSlot.off = false;
    engine.pedalSlot.off = false;
    (void)engine.swapDriveModel(std::make_unique<FakeGainModel>(2.0f));
    (void)engine.swapZefPedalModel(std::make_unique<FakeGainModel>(3.0f));
    // Slots: drive, capture, end, capture.
    engine.pedalOrder = 2u | (3u << 8) | (0u << 16) | (3u << 24);
    // 0.01 × 2 × 3 = 0.06 shows that both models before the end marker ran and that the slot after
    // it did not, since that would give 0.18.
    engine.prepare(fs, 256, 1);
    const auto out = settle(engine, 1, 256, 0.01f);
    EXPECT_NEAR(out.getSample(0, 100), 0.06f, 1e-6);
}

// Positive alignment delays cabinet B and negative alignment delays cabinet A, and the delay is
// capped at 511 samples; −2.7 ms would be 518.4 samples.
TEST(AudioEngine, CabinetAlignmentDelaysOneCabinetAt192kHz)
{
    struct Case
    {
        float alignMs;
        int delayA;
        int delayB;
    };
    // 2 ms at 192 kHz is 384 samples; anything beyond 511 samples is held there.
    for (const auto& c : {Case{2.0f, 0, 384}, Case{-2.7f, 511, 0}, Case{0.0f, 0, 0}})
    {
        SCOPED_TRACE(c.alignMs);
        const double rate = 192000.0;
        const int block = 512;
        AudioEngine engine;
        engine.dualCab = 1;
        engine.cabBEnabled = true;
        // cabAlignMs is set before prepare, and prepare turns milliseconds into samples at the
        // rate given.
        engine.cabAlignMs = c.alignMs;
        engine.prepare(rate, block, 2);
        engine.setCabMix(100, -100, 100, 100, false, false, false); // A hard left, B hard right

        // w is the phase step per sample of a 500 Hz sine at 192 kHz; input(n) gives sample n of a
        // sine with amplitude 0.5.
        const double w = 2.0 * 3.14159265358979323846 * 500.0 / rate;
        auto input = [w](int n) { return 0.5 * std::sin(w * n); };
        juce::AudioBuffer<float> buffer(2, block);
        int t = 0;
        // Twelve blocks of 512 are 6144 samples, far more than any 511-sample delay line needs to
        // fill.
        for (int b = 0; b < 12; ++b, t += block)
        {
            buffer.clear();
            for (int i = 0; i < block; ++i)
                buffer.setSample(0, i, static_cast<float>(input(t + i)));
            engine.process(buffer);
        }
        // Moves t back to the first sample of the last processed block, so input(t + i) lines up
        // with buffer sample i.
        t -= block;
        for (int i = 0; i < block; i += 17)
        {
            // The factor 0.5 is the stereo fold of a signal on channel 0 only; hard-panned unity
            // gains then send A to the left and B to the right unchanged.
            EXPECT_NEAR(buffer.getSample(0, i), 0.5 * input(t + i - c.delayA), 1e-5);
            EXPECT_NEAR(buffer.getSample(1, i), 0.5 * input(t + i - c.delayB), 1e-5);
        }
    }
}

// Half-scale blocks leave the clip latch off, and a full-scale block sets it, so the threshold
// lies above 0.5 and at or below 1.0.
TEST(AudioEngine, OutputMetersLatchClipsAndMeasure)
{
    AudioEngine engine;
    engine.prepare(fs, 512, 1);
    settle(engine, 1, 512, 0.5f, 4);
    EXPECT_FALSE(engine.clipLatch.load());

    // A measurement is requested before the loud block, and it completes within that one
    // 512-sample block.
    engine.outputMeasure.request(100);
    auto buffer = constantBlock(1, 512, 1.0f);
    engine.process(buffer);
    float measured = 0.0f;
    EXPECT_TRUE(engine.outputMeasure.take(measured));
    EXPECT_FALSE(engine.outputMeasure.isRunning());
    EXPECT_NEAR(measured, 1.0f, 1e-6);
    // The latch holds after the block, so the editor can read a clip that came and went between
    // its polls.
    EXPECT_TRUE(engine.clipLatch.load());
    EXPECT_NEAR(engine.outputPeakL.load(), 1.0f, 1e-6);
    // With one output channel, the engine reports the same peak on both sides.
    EXPECT_EQ(engine.outputPeakR.load(), engine.outputPeakL.load()); // mono output
}

// The editor reads the meters far less often than blocks of 64 arrive: a short loud block between
// two readings must still show, and a reading starts the next one from silence.
TEST(AudioEngine, MetersHoldTheLoudestBlockUntilTheEditorTakesThem)
{
    AudioEngine engine;
    engine.prepare(fs, 64, 1);
    // Quiet blocks first, then one loud block, then ten quiet ones: the meters must still hold 0.8
    // after the later quiet blocks.
    settle(engine, 1, 64, 0.1f, 4);
    auto loud = constantBlock(1, 64, 0.8f);
    engine.process(loud);
    // These later blocks at 0.1 must not lower the held peak, because takePeak has not been called
    // since the loud block.
    settle(engine, 1, 64, 0.1f, 10);
    for (auto* meter : {&engine.inputPeak, &engine.outputPeak, &engine.outputPeakL, &engine.outputPeakR})
        EXPECT_NEAR(AudioEngine::takePeak(*meter), 0.8f, 1e-6);
    // takePeak returns the held peak and resets it; with no block since the last take, it reads
    // zero.
    EXPECT_EQ(AudioEngine::takePeak(engine.inputPeak), 0.0f);
    // Two fresh blocks at 0.1 give the next reading, which now starts from silence and no longer
    // holds 0.8.
    settle(engine, 1, 64, 0.1f, 2);
    for (auto* meter : {&engine.inputPeak, &engine.outputPeak, &engine.outputPeakL, &engine.outputPeakR})
        EXPECT_NEAR(AudioEngine::takePeak(*meter), 0.1f, 1e-6);
}

// Each sample's value is its own index, so the read shows exactly which samples the ring kept and
// in what order.
TEST(AudioEngine, AnalysisRingReturnsTheNewestSamplesOldestFirst)
{
    AudioEngine engine;
    std::vector<float> samples(10000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(i);
    // Two pushes of 6000 and 4000 samples make the second write wrap around the ring.
    engine.pushAnalysisSamples(samples.data(), 6000);
    engine.pushAnalysisSamples(samples.data() + 6000, 4000);
    std::vector<float> newest(4096);
    // Reading 4096 must give indices 5904 to 9999, oldest first, so the read comes from the newest
    // end of the 10000 samples pushed.
    engine.readAnalysisSamples(newest.data(), 4096);
    for (size_t i = 0; i < newest.size(); ++i)
        ASSERT_EQ(newest[i], static_cast<float>(10000 - 4096 + i));
}

TEST(AudioEngine, SwapPreparesTheNewModelAndReturnsTheOldOne)
{
    AudioEngine engine;
    engine.prepare(fs, 256, 2);
    auto first = std::make_unique<FakeGainModel>(1.0f);
    auto* firstRaw = first.get();
    // The engine was prepared first, so the new model is prepared once during the swap; with no
    // previous model, the swap returns nullptr.
    EXPECT_EQ(engine.swapAmpModel(std::move(first)), nullptr);
    EXPECT_EQ(firstRaw->prepareCount, 1);
    // Swapping in nullptr hands back the installed model and leaves the slot empty.
    auto displaced = engine.swapAmpModel(nullptr);
    EXPECT_EQ(displaced.get(), firstRaw);
    EXPECT_EQ(engine.ampModel, nullptr);
}

// Two engines are built the same way and given the same input; one gets fixed 256-sample blocks
// and the other a repeating pattern of 1000, 100, 700 and 37.
TEST(AudioEngine, OutputDoesNotDependOnHowTheHostCutsBlocks)
{
    // Stateful amplifiers, moving mixer ramps and the dual-amplifier path; one engine gets blocks of the
    // prepared size, the other shorter and longer ones.
    auto makeEngine = []
    {
        // Nonzero memory gives each fake amplifier state carried between samples, so a block cut
        // that mishandled state would change the output.
        auto engine = std::make_unique<AudioEngine>();
        installAmpA(*engine, 1.5f, 0.5f);
        installAmpB(*engine, 0.7f, -0.3f);
        engine->dualAmp = 1;
        engine->prepare(fs, 256, 2);
        engine->setAmpMix(80, -30, 60, 50);
        return engine;
    };
    // 4096 samples cover the mixer ramps from setAmpMix and many rounds of the cut pattern.
    const int total = 4096;
    // A fixed seed gives the same noise for both runs; only channel 0 gets signal.
    juce::Random random(7);
    std::vector<float> input(total);
    for (auto& x : input)
        x = random.nextFloat() * 0.4f - 0.2f;

    auto run = [&](AudioEngine& engine, const std::vector<int>& cuts)
    {
        std::vector<float> left, right;
        int start = 0;
        // k goes through the cut list cyclically and start tracks the samples used so far; the
        // loop stops once all 4096 are used.
        for (size_t k = 0; start < total; ++k)
        {
            // The last block is cut to what remains, so the total is exactly 4096.
            const int n = std::min(cuts[k % cuts.size()], total - start);
            juce::AudioBuffer<float> buffer(2, n);
            buffer.clear();
            // copyFrom puts the input on channel 0 only; channel 1 stays cleared, as on a stereo
            // bus with a mono source.
            buffer.copyFrom(0, 0, input.data() + start, n);
            engine.process(buffer);
            for (int i = 0; i < n; ++i)
            {
                left.push_back(buffer.getSample(0, i));
                right.push_back(buffer.getSample(1, i));
            }
            start += n;
        }
        return std::pair{left, right};
    };
    auto reference = makeEngine();
    auto cut = makeEngine();
    const auto expected = run(*reference, {256});
    // The 1000-sample block is larger than the 256 prepared, so process must handle blocks above
    // its prepared size.
    const auto actual = run(*cut, {1000, 100, 700, 37});
    // Each sample must match within 1e-6 on both channels, so cutting the host's blocks
    // differently must not change the output.
    for (int i = 0; i < total; ++i)
    {
        ASSERT_NEAR(actual.first[static_cast<size_t>(i)], expected.first[static_cast<size_t>(i)], 1e-6) << i;
        ASSERT_NEAR(actual.second[static_cast<size_t>(i)], expected.second[static_cast<size_t>(i)], 1e-6)
            << i;
    }
}

// A dual mode turned on while an equaliser plays: channel 1's equalisers carry on from channel 0's
// state, since channel 1 carried the same signal until then, instead of starting cold with a click.
TEST(AudioEngine, TheSecondChannelsEqualisersCarryOnWhenTheSignalTurnsStereo)
{
    // A 110 Hz sine at 0.2 is played through one equaliser kind per variant, with the same boost
    // on both sides.
    constexpr int block = 512;
    constexpr double hz = 110.0, amplitude = 0.2;
    const char* const names[] = {"graphic", "parametric", "multiband"};
    for (int variant = 0; variant < 3; ++variant)
    {
        SCOPED_TRACE(names[variant]);
        AudioEngine engine;
        engine.prepare(fs, block, 2);
        // Both the A and B equalisers get the same settings, so the later switch changes routing
        // but not the equalisation.
        for (int side = 0; side < 2; ++side)
        {
            auto& graphic = side == 0 ? engine.graphicEqA : engine.graphicEqB;
            auto& parametric = side == 0 ? engine.parametricEqA : engine.parametricEqB;
            auto& multiband = side == 0 ? engine.multibandA : engine.multibandB;
            if (variant == 0)
            {
                graphic.off = false;
                graphic.setBandGain(1, 12.0f);
                graphic.setBandGain(2, 12.0f);
            }
            else if (variant == 1)
            {
                parametric.off = false;
                parametric.setBand(0, true, 110.0f, 12.0f, 4.0f);
            }
            else
            {
                multiband.off = false;
                multiband.setBand(0, true, 0.0f, 2.0f, 10.0f, 100.0f, 0.0f, 12.0f);
            }
        }
        // Both cabinets are centred at full volume, so the switch to dual cabinets alters routing
        // only.
        engine.setCabMix(100, 0, 100, 0, false, false, false);

        // The largest step from one sample to the next on channel 1.
        juce::AudioBuffer<float> buffer(2, block);
        // t and last persist across calls to run, so the sine stays continuous and the step across
        // the boundary between runs counts too.
        long long t = 0;
        float last = 0.0f;
        const auto run = [&](int blocks)
        {
            float worst = 0.0f;
            for (int b = 0; b < blocks; ++b)
            {
                buffer.clear();
                for (int i = 0; i < block; ++i, ++t)
                    buffer.setSample(
                        0, i,
                        static_cast<float>(amplitude * std::sin(2.0 * juce::MathConstants<double>::pi * hz *
                                                                static_cast<double>(t) / fs)));
                engine.process(buffer);
                for (int i = 0; i < block; ++i)
                {
                    // The largest sample-to-sample step on channel 1 measures a click; for a
                    // smooth 110 Hz sine it stays near the steady figure.
                    worst = std::max(worst, std::abs(buffer.getSample(1, i) - last));
                    last = buffer.getSample(1, i);
                }
            }
            return worst;
        };
        // Fifty blocks let the equalisers settle, and their largest step becomes the steady
        // reference.
        const float steady = run(50);
        // Turning on dual cabinets makes the signal stereo; this is the point where channel 1's
        // equalisers must carry on from their state.
        engine.dualCab = 1;
        // Cold, the right side jumped by 40 times a steady step here.
        EXPECT_LT(run(10), 1.5f * steady);
    }
}

// Runs a fully loaded rig with every effect on and checks that process makes no heap allocations
// for varied block sizes and mode fades.
TEST(AudioEngine, ProcessDoesNotAllocate)
{
    // The counter cannot hook allocation in some builds; the test is skipped there rather than
    // reporting a false zero.
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocation hook unavailable under sanitizers";

    AudioEngine engine;
    installAmpA(engine, 1.2f, 0.2f);
    installAmpB(engine, 0.8f);
    (void)engine.swapDriveModel(std::make_unique<FakeGainModel>(1.5f));
    (void)engine.swapZefPedalModel(std::make_unique<FakeGainModel>(0.9f));
    engine.dualAmp = 1;
    engine.dualCab = 1;
    engine.cabBEnabled = true;
    engine.cabAlignMs = 0.5f;
    engine.pedalOrder = parsePedalChain("comp,ts9,zef,pitch,phaser,flanger,trem,chorus");
    for (bool* off : {&engine.compressor.off, &engine.pitchShifter.off, &engine.phaser.off,
                      &engine.flanger.off, &engine.tremolo.off, &engine.chorus.off, &engine.driveSlot.off,
                      &engine.pedalSlot.off, &engine.delay.off, &engine.reverb.off, &engine.graphicEqA.off,
                      &engine.parametricEqA.off, &engine.multibandA.off})
        *off = false;
    engine.tuner.enabled = true;
    engine.gate.setPostMode(true);
    // prepare comes after all models and flags are set, so any buffers it needs can be sized for
    // this configuration.
    engine.prepare(fs, 256, 2);
    engine.setAmpMix(100, 0, 100, 0);
    engine.setCabMix(100, -50, 100, 50, false, false, false);

    juce::AudioBuffer<float> block(2, 256);
    juce::AudioBuffer<float> longBlock(2, 1000);
    juce::AudioBuffer<float> shortBlock(2, 64);
    juce::Random random(3);
    auto fill = [&](juce::AudioBuffer<float>& buffer)
    {
        buffer.clear();
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(0, i, random.nextFloat() * 0.2f - 0.1f);
    };
    // Twenty warm-up blocks run before counting starts, so work done on first use is excluded from
    // the count.
    for (int b = 0; b < 20; ++b)
    {
        fill(block);
        engine.process(block);
    }

    // The counter is created after warm-up; its count covers only the blocks processed while it
    // exists.
    zef_test::AllocationCounter counter;
    for (int b = 0; b < 300; ++b)
    {
        // Every seventh block has 1000 samples, which is above the prepared 256; of the rest,
        // every fifth has 64 and the others have 256.
        auto& buffer = b % 7 == 0 ? longBlock : (b % 5 == 0 ? shortBlock : block);
        fill(buffer);
        // dualAmp was 1 during warm-up and becomes 0 at block 0, then flips every 50 blocks, so
        // six fades between the mixer paths happen while counting.
        engine.dualAmp = (b / 50) % 2; // fades between the two mixer paths
        engine.process(buffer);
    }
    EXPECT_EQ(counter.count(), 0u);
}

// The published gap is the absolute difference of the two amplifiers' latencies, and it is
// refreshed only when a block is processed.
TEST(AudioEngine, PublishesTheLatencyGapOnlyWhenBothAmplifiersAreLoaded)
{
    AudioEngine engine;
    engine.prepare(fs, 64, 1);
    auto* ampA = installAmpA(engine, 1.0f);
    ampA->latency = 27;
    // One block is enough to refresh the value after each change.
    settle(engine, 1, 64, 0.1f, 1);
    EXPECT_EQ(engine.ampLatencyDelta.load(), 0); // amplifier A alone

    auto* ampB = installAmpB(engine, 1.0f);
    ampB->latency = 42;
    settle(engine, 1, 64, 0.1f, 1);
    // 42 − 27 = 15, with B later than A.
    EXPECT_EQ(engine.ampLatencyDelta.load(), 15);
    ampB->latency = 20;
    settle(engine, 1, 64, 0.1f, 1);
    // 27 − 20 = 7: the gap stays positive when A is the later one.
    EXPECT_EQ(engine.ampLatencyDelta.load(), 7);

    (void)engine.swapAmpModel(nullptr);
    settle(engine, 1, 64, 0.1f, 1);
    // Once amplifier A is removed only one amplifier is left, so the gap falls back to zero.
    EXPECT_EQ(engine.ampLatencyDelta.load(), 0);
}

// Two amplifiers panned hard apart, each into its own cabinet: cabinet A shapes only amplifier A
// (left), cabinet B only amplifier B (right). The two responses differ by where their echo lies.
TEST(AudioEngine, DualAmpDualCabConvolvesEachAmpWithItsOwnCabinet)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("dual_cab");
    // Writes a 1024-tap response with a direct impulse at 0 and a half-level echo at the given
    // sample, so each cabinet is identified by where its echo lies.
    const auto response = [&](int echo, const char* name)
    {
        std::vector<float> h(1024, 0.0f);
        h[0] = 1.0f;
        h[static_cast<size_t>(echo)] = 0.5f;
        const auto file = folder.getChildFile(name);
        wav_test_files::writeWav(file, {h}, fs);
        return file;
    };

    AudioEngine engine;
    engine.dualAmp = 1;
    engine.dualCab = 1;
    // Cabinets are loaded before prepare; cabinet A echoes at 100 samples and B at 300.
    engine.cabA.load(response(100, "a.wav"));
    engine.cabB.load(response(300, "b.wav"));
    engine.cabBEnabled = true;
    installAmpA(engine, 1.0f);
    installAmpB(engine, 1.0f);
    engine.prepare(fs, 512, 2);
    engine.setAmpMix(100, -100, 100, 100);
    // Four silent blocks let the mixer ramps reach their hard-panned targets before the impulse is
    // sent.
    settle(engine, 2, 512, 0.0f, 4);

    juce::AudioBuffer<float> out(2, 1024);
    out.clear();
    // A single 0.5 impulse on channel 0 of an otherwise silent 1024-sample buffer.
    out.setSample(0, 0, 0.5f);
    for (int start = 0; start < 1024; start += 512)
    {
        // This buffer refers to out's own channel memory at offset start, so process writes its
        // result straight into out, 512 samples at a time.
        juce::AudioBuffer<float> block(out.getArrayOfWritePointers(), 2, start, 512);
        engine.process(block);
    }
    // Energy of each channel around the two echo positions (the direct sound sits near sample 8).
    const auto energy = [&](int channel, int from)
    {
        // Sums the squares of 40 samples starting at from, a window covering an echo position plus
        // the engine's small offset.
        double sum = 0.0;
        for (int i = from; i < from + 40; ++i)
            sum += std::pow(out.getSample(channel, i), 2.0);
        return sum;
    };
    // The 100× ratio shows that each channel carries only its own cabinet's echo, and the 1e-4
    // floors show that the echo is really there.
    EXPECT_GT(energy(0, 90), 100.0 * energy(0, 290)) << "left carries cabinet A's echo only";
    EXPECT_GT(energy(1, 290), 100.0 * energy(1, 90)) << "right carries cabinet B's echo only";
    EXPECT_GT(energy(0, 90), 1e-4);
    EXPECT_GT(energy(1, 290), 1e-4);
}

namespace
{
// A chord held through a stereo rig with two amplifiers of their own character and two cabinets with
// short decaying responses, while one mode switch is flipped.
class ModeSwitchTest : public ::testing::Test
{
protected:
    // Block size for every mode-switch run; the blocks-played counts below are in these 512-sample
    // units.
    static constexpr int block = 512;

    // One setting of the three mode fields; the apply lambda writes them to the engine, from
    // before prepare and to in the middle of play.
    struct Settings
    {
        int dualAmp = 0;
        int dualCab = 0;
        bool cabBypassed = false;
    };

    // The largest second difference of either channel over the blocks around the switch, and the
    // largest of the steady play before and well after it.
    struct Figures
    {
        // Largest second difference in the ten blocks right after the switch.
        float atSwitch = 0.0f;
        float steady = 0.0f;
    };

    // Builds a 1024-tap decaying cosine: decay is the e-folding length in samples, and ring is the
    // phase step per sample.
    static juce::File response(const char* name, double decay, double ring)
    {
        std::vector<float> h(1024);
        for (size_t k = 0; k < h.size(); ++k)
        {
            const double x = static_cast<double>(k);
            h[k] = static_cast<float>(std::exp(-x / decay) * std::cos(ring * x));
        }
        // Each file goes in a subfolder of the temp directory, named as the caller asks.
        const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                              .getChildFile("mode_switch")
                              .getChildFile(name);
        wav_test_files::writeWav(file, {h}, fs);
        return file;
    }

    // The engine flag and both cabinet processors are set together, so they always agree on
    // bypass.
    static void setCabBypass(AudioEngine& engine, bool bypassed)
    {
        engine.cabBypassed = bypassed;
        engine.cabA.setBypass(bypassed);
        engine.cabB.setBypass(bypassed);
    }

    // Plays 30 blocks to settle, 10 blocks for a steady figure, 10 blocks right after the switch,
    // then 20 more to let fades end and 10 for a second steady figure.
    static Figures playThroughSwitch(const Settings& from, const Settings& to)
    {
        AudioEngine engine;
        engine.cabA.load(response("a.wav", 30.0, 0.2));
        engine.cabB.load(response("b.wav", 20.0, 0.35));
        engine.cabBEnabled = true;
        installAmpA(engine, 1.0f, 0.3f);
        installAmpB(engine, 0.7f, -0.5f);
        // Applies one Settings to the engine; it is used for from before prepare and for to in the
        // middle of playback.
        const auto apply = [&engine](const Settings& s)
        {
            engine.dualAmp = s.dualAmp;
            engine.dualCab = s.dualCab;
            setCabBypass(engine, s.cabBypassed);
        };
        apply(from);
        engine.prepare(fs, block, 2);
        engine.setAmpMix(100, -50, 100, 50);
        engine.setCabMix(100, -30, 100, 30, false, false, false);

        juce::AudioBuffer<float> buffer(2, block);
        long long t = 0;
        // The last two samples of each channel persist across blocks, so the second difference is
        // continuous across block edges.
        float before[2][2] = {}; // each channel's last two samples
        // The input is a three-note chord at 110, 165 and 220 Hz, 0.1 each, on channel 0 only;
        // play returns the largest second difference on either channel.
        const auto play = [&](int blocks)
        {
            float largest = 0.0f;
            for (int b = 0; b < blocks; ++b)
            {
                buffer.clear();
                for (int i = 0; i < block; ++i, ++t)
                {
                    const double time = static_cast<double>(t) / fs;
                    double chord = 0.0;
                    for (const double hz : {110.0, 165.0, 220.0})
                        chord += 0.1 * std::sin(2.0 * juce::MathConstants<double>::pi * hz * time);
                    buffer.setSample(0, i, static_cast<float>(chord));
                }
                engine.process(buffer);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < block; ++i)
                    {
                        const float x = buffer.getSample(ch, i);
                        // The second difference x[n] − 2x[n−1] + x[n−2] is small for smooth audio;
                        // a step or sharp bend makes it jump.
                        largest = std::max(largest, std::abs(x - 2.0f * before[ch][1] + before[ch][0]));
                        before[ch][0] = before[ch][1];
                        before[ch][1] = x;
                    }
            }
            return largest;
        };
        // Thirty warm-up blocks fill the cabinets and let the ramps from setAmpMix and setCabMix
        // settle; their figure is discarded.
        play(30);
        Figures figures;
        figures.steady = play(10);
        // The mode switch happens between blocks, right before the measured stretch.
        apply(to);
        figures.atSwitch = play(10);
        play(20);
        // The steady figure is the larger of the figures before the switch and well after it, so a
        // rig whose level changes does not make the bound too tight.
        figures.steady = std::max(figures.steady, play(10));
        return figures;
    }

    struct Case
    {
        const char* name;
        Settings from, to;
    };

    // Fails when the peak at the switch goes above three times the steady figure; steady must be
    // above zero, so the bound is not met trivially by silence.
    static void expectSmooth(const Case& c)
    {
        SCOPED_TRACE(c.name);
        const auto figures = playThroughSwitch(c.from, c.to);
        // A zero steady figure would mean the rig played silence, and the comparison below would
        // test nothing.
        EXPECT_GT(figures.steady, 0.0f);
        // A linear fade's corners bend the chord by its level over the fade's length, about twice the
        // steady figure here; switched hard, the paths jumped by 30 to 300 times it.
        EXPECT_LT(figures.atSwitch, 3.0f * figures.steady)
            << "second difference " << figures.atSwitch << " at the switch, " << figures.steady << " steady";
    }
};
} // namespace

// With one cabinet, the right channel turns stereo when the second amplifier joins: it carries on through
// the cabinet from the history the left one has, since the two were the same until then.
TEST_F(ModeSwitchTest, SwitchingAmpModeWithOneCabinetDoesNotClick)
{
    // Each Case gives dualAmp, dualCab and cabinet bypass for before and after; only dualAmp
    // changes here.
    for (const auto& c : {Case{"single to dual", {0, 0, false}, {1, 0, false}},
                          Case{"dual to single", {1, 0, false}, {0, 0, false}}})
        expectSmooth(c);
}

// Each amplifier through its own cabinet, or the amplifiers mixed into the cabinets: the two paths feed
// the cabinets different signals, and a switch between them fades one out and the other in.
TEST_F(ModeSwitchTest, SwitchingBetweenTheCabinetPathsDoesNotClick)
{
    // These cases change dualCab, dualAmp with two cabinets, or cabinet bypass, each in both
    // directions.
    for (const auto& c : {Case{"cab mode dual to single", {1, 1, false}, {1, 0, false}},
                          Case{"cab mode single to dual", {1, 0, false}, {1, 1, false}},
                          Case{"amp mode single to dual with two cabinets", {0, 1, false}, {1, 1, false}},
                          Case{"amp mode dual to single with two cabinets", {1, 1, false}, {0, 1, false}},
                          Case{"cabinets bypassed with two of each", {1, 1, false}, {1, 1, true}},
                          Case{"cabinets engaged with two of each", {1, 1, true}, {1, 1, false}},
                          Case{"cabinets bypassed with one amplifier", {0, 1, false}, {0, 1, true}},
                          Case{"cabinets engaged with one amplifier", {0, 1, true}, {0, 1, false}}})
        expectSmooth(c);
}
