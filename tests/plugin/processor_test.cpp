// The processor shell: identity and buses, state and pedal order, the saved input and output levels,
// the gate and output learn functions and the spectrum snapshot.

#include "processor_test_support.h"
#include "support/scoped_file_size_limit.h"

#include "engine/pedal_chain.h"
#include "host_gesture_spy.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

using namespace processor_test;

namespace
{
[[nodiscard]] float dB(double gain)
{
    return static_cast<float>(20.0 * std::log10(gain));
}
} // namespace

TEST_F(ProcessorTest, IdentityAndBuses)
{
    ZefPluginProcessor processor;
    EXPECT_EQ(processor.getName(), "Zefrig");
    EXPECT_EQ(processor.getParameters().size(), 176);
    ASSERT_EQ(processor.getBusCount(true), 1);
    ASSERT_EQ(processor.getBusCount(false), 1);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor.getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::mono());
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(processor.getLatencySamples(), 0);
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
}

TEST_F(ProcessorTest, TheHostsBypassPlaysTheDryGuitarOnBothSides)
{
    ZefPluginProcessor processor;
    processor.prepareToPlay(48000.0, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    for (int i = 0; i < 64; ++i)
    {
        buffer.setSample(0, i, 0.01f * static_cast<float>(i));
        buffer.setSample(1, i, 0.5f); // whatever the host left in the output channel
    }
    juce::MidiBuffer midi;
    processor.engine.tuner.detectedHz = 110.0f; // a note from before the bypass
    processor.processBlockBypassed(buffer, midi);
    for (int i = 0; i < 64; ++i)
    {
        ASSERT_EQ(buffer.getSample(0, i), 0.01f * static_cast<float>(i)) << i;
        ASSERT_EQ(buffer.getSample(1, i), 0.01f * static_cast<float>(i)) << i;
    }
    // The meters follow the guitar through the bypass; the tuner, which hears the rig, lets go.
    const auto live = processor.readEditorSnapshot();
    EXPECT_NEAR(live.inputPeak, 0.63f, 1e-6);
    EXPECT_NEAR(live.outputPeakLeft, 0.63f, 1e-6);
    EXPECT_NEAR(live.outputPeakRight, 0.63f, 1e-6);
    EXPECT_EQ(live.tunerNote, "---");
    processor.releaseResources();
}

TEST_F(ProcessorTest, AcceptsMonoOrStereoOnEachSideOnly)
{
    ZefPluginProcessor processor;
    using Set = juce::AudioChannelSet;
    struct Case
    {
        std::optional<Set> input;
        Set output;
        bool accepted;
    };
    const Case cases[] = {
        {Set::mono(), Set::stereo(), true},         {Set::mono(), Set::mono(), true},
        {Set::stereo(), Set::stereo(), true},       {Set::stereo(), Set::mono(), true},
        {Set::mono(), Set::create5point1(), false}, {Set::quadraphonic(), Set::stereo(), false},
        {std::nullopt, Set::stereo(), false},
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        if (c.input)
            layout.inputBuses.add(*c.input);
        layout.outputBuses.add(c.output);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.accepted)
            << (c.input ? c.input->getDescription() : juce::String("no input")) << " -> "
            << c.output.getDescription();
    }
}

TEST_F(ProcessorTest, StateRoundTripRestoresParametersAndPedalOrder)
{
    ZefPluginProcessor original;
    setParameter(original, "delay_time", 750.0f);
    setParameter(original, "amp_mode", 1.0f);
    original.setPedalChainOrder("Chorus, ts9, TS9, foo, wah");
    EXPECT_EQ(original.parameterState.getPedalChain(), "chorus,ts9,wah");

    juce::MemoryBlock saved;
    original.getStateInformation(saved);

    ZefPluginProcessor restored;
    restored.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    EXPECT_NEAR(parameterValue(restored, "delay_time"), 750.0f, 0.01);
    EXPECT_NEAR(parameterValue(restored, "amp_mode"), 1.0f, 1.0e-6);
    const auto expectedOrder = PedalChain::chorus | (PedalChain::drive << 8) | (PedalChain::wah << 16);
    EXPECT_EQ(restored.engine.pedalOrder.load(), expectedOrder);

    juce::MemoryBlock savedAgain;
    restored.getStateInformation(savedAgain);
    EXPECT_EQ(saved, savedAgain);

    // Data that is not a state of this plug-in changes nothing.
    const juce::String foreign = "<?xml version=\"1.0\"?><OTHER pedal_chain=\"boost\"/>";
    restored.setStateInformation(foreign.toRawUTF8(), static_cast<int>(foreign.getNumBytesAsUTF8()));
    EXPECT_EQ(restored.engine.pedalOrder.load(), expectedOrder);
    EXPECT_EQ(restored.parameterState.getPedalChain(), "chorus,ts9,wah");
}

// A and B set differently, the program closed with either slot selected and opened again: the
// selected slot is the one selected before, and each slot has its own value.
TEST_F(ProcessorTest, BothCompareSlotsSurviveARestart)
{
    for (const bool endInB : {true, false})
    {
        SCOPED_TRACE(endInB ? "closed in B" : "closed in A");
        ZefPluginProcessor before;
        setParameter(before, "amp_master", 2.0f);
        before.swapAB(); // B starts as a copy of A
        setParameter(before, "amp_master", 9.0f);
        before.setPedalChainOrder("wah");
        if (!endInB)
            before.swapAB();

        juce::MemoryBlock saved;
        before.getStateInformation(saved);
        ZefPluginProcessor after;
        after.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));

        const auto slotValue = [&after] { return parameterValue(after, "amp_master"); };
        EXPECT_EQ(after.parameterState.isBActive(), endInB);
        EXPECT_NEAR(slotValue(), endInB ? 9.0f : 2.0f, 1e-4);
        after.swapAB();
        EXPECT_EQ(after.parameterState.isBActive(), !endInB);
        EXPECT_NEAR(slotValue(), endInB ? 2.0f : 9.0f, 1e-4);
        EXPECT_EQ(after.parameterState.getPedalChain(), endInB ? "ts9,zef,chorus" : "wah");
        after.swapAB();
        EXPECT_NEAR(slotValue(), endInB ? 9.0f : 2.0f, 1e-4);
        EXPECT_EQ(after.parameterState.getPedalChain(), endInB ? "wah" : "ts9,zef,chorus");
    }
}

TEST_F(ProcessorTest, SwappingToTheOtherSlotPlaysItsPedalOrder)
{
    ZefPluginProcessor processor;
    const auto defaultOrder = parsePedalChain(PedalChain::defaultChain);
    EXPECT_EQ(processor.engine.pedalOrder.load(), defaultOrder);

    processor.swapAB(); // B starts as a copy of A
    processor.setPedalChainOrder("wah,boost");
    processor.swapAB(); // back to A
    EXPECT_EQ(processor.parameterState.getPedalChain(), PedalChain::defaultChain);
    EXPECT_EQ(processor.engine.pedalOrder.load(), defaultOrder);
    processor.swapAB(); // B again
    EXPECT_EQ(processor.engine.pedalOrder.load(), parsePedalChain("wah,boost"));
}

// Hosts size renders and suspend silent tracks by the reported tail: it lasts at least until the
// engaged delay and reverb have fallen 60 dB below the loudest output, without being far longer.
TEST_F(ProcessorTest, TheTailCoversTheEngagedDelayAndReverb)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
    };
    const Case cases[] = {
        {"delay", {{"delay_bypass", 1.0f}}},
        {"room", {{"reverb_bypass", 1.0f}}},
        {"large plate", {{"reverb_bypass", 1.0f}, {"reverb_algo", 2.0f}, {"reverb_size", 1.0f}}},
        {"large spring", {{"reverb_bypass", 1.0f}, {"reverb_algo", 1.0f}, {"reverb_size", 1.0f}}},
        {"ping-pong into a hall",
         {{"delay_bypass", 1.0f},
          {"delay_mode", 3.0f},
          {"delay_time", 700.0f},
          {"delay_feedback", 60.0f},
          {"reverb_bypass", 1.0f},
          {"reverb_size", 0.8f},
          {"reverb_predelay", 100.0f}}},
    };
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZefPluginProcessor processor;
        for (const auto& [id, value] : c.settings)
            setParameter(processor, id, value);
        const double tail = processor.getTailLengthSeconds();
        prepare(processor, rate, block);
        juce::AudioBuffer<float> buffer(2, block);
        long long clock = 0;
        float loudest = 0.0f;
        playSine(processor, buffer, rate, 0.5f, 220.0, 20, clock,
                 [&](const auto& output) { loudest = std::max(loudest, output.getMagnitude(0, block)); });
        const long long inputEnd = clock;
        long long lastAudible = inputEnd;
        playSine(processor, buffer, rate, 0.0f, 220.0, static_cast<int>((tail + 2.0) * rate / block), clock,
                 [&](const auto& output)
                 {
                     if (output.getMagnitude(0, block) > loudest * 0.001f)
                         lastAudible = clock;
                 });
        const double rings = static_cast<double>(lastAudible - inputEnd) / rate;
        EXPECT_GT(rings, 0.5);
        EXPECT_GE(tail, rings);
        EXPECT_LE(tail, 2.0 * rings + 0.5);
    }
}

TEST_F(ProcessorTest, TheTailIsNoneWithoutDelayAndReverbAndHeldAt30Seconds)
{
    ZefPluginProcessor processor;
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
    // A long, nearly endless repeat.
    setParameter(processor, "delay_bypass", 1.0f);
    setParameter(processor, "delay_time", 2000.0f);
    setParameter(processor, "delay_feedback", 95.0f);
    EXPECT_EQ(processor.getTailLengthSeconds(), 30.0);
}

// A project restored into a new instance: its first render starts at the project's levels instead
// of gliding there from the defaults.
TEST_F(ProcessorTest, TheFirstBlockAfterARestorePlaysAtTheRestoredLevels)
{
    for (const auto* id : {"output_gain", "input_gain"})
    {
        SCOPED_TRACE(id);
        ZefPluginProcessor project;
        setParameter(project, id, -24.0f);
        juce::MemoryBlock saved;
        project.getStateInformation(saved);

        ZefPluginProcessor restored;
        restored.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        prepare(restored, 48000.0, 512);
        juce::AudioBuffer<float> buffer(2, 512);
        long long clock = 0;
        std::vector<float> peaks; // of the first 2 ms of each block
        playSine(restored, buffer, 48000.0, 0.5f, 1000.0, 4, clock,
                 [&](const auto& output) { peaks.push_back(output.getMagnitude(0, 0, 96)); });
        ASSERT_GT(peaks.back(), 0.0f);
        EXPECT_NEAR(dB(peaks.front()), dB(peaks.back()), 0.5);
    }
}

// A host that stops and starts rendering without deactivating the plug-in resets it in between: the
// next render starts without the echoes and tails of the last, and the reset allocates nothing.
TEST_F(ProcessorTest, AResetSilencesTheTailsWithoutAllocating)
{
    ZefPluginProcessor processor;
    for (const auto* id : {"delay_bypass", "reverb_bypass", "mod_bypass", "phaser_bypass"})
        setParameter(processor, id, 1.0f);
    prepare(processor, 48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    long long clock = 0;
    playSine(processor, buffer, 48000.0, 0.5f, 220.0, 20, clock);
    playSine(processor, buffer, 48000.0, 0.0f, 220.0, 1, clock);
    ASSERT_GT(buffer.getMagnitude(0, 512), 0.001f) << "the tails ring";

    std::size_t allocations = 0;
    {
        const zef_test::AllocationCounter counter;
        processor.reset();
        allocations = counter.count();
    }
    if (zef_test::AllocationCounter::active())
    {
        EXPECT_EQ(allocations, 0u);
    }
    float peak = 0.0f;
    playSine(processor, buffer, 48000.0, 0.0f, 220.0, 40, clock,
             [&](const auto& output) { peak = std::max(peak, output.getMagnitude(0, 512)); });
    EXPECT_EQ(peak, 0.0f);
}

//==============================================================================
class IoSettingsTest : public ProcessorTest
{
protected:
    void TearDown() override { (void)ZefPluginProcessor::ioSettingsFile().deleteFile(); }
};

TEST_F(IoSettingsTest, SavedLevelsAreAppliedAtConstruction)
{
    struct Case
    {
        const char* name;
        std::optional<juce::String> fileText; // none: no file
        bool saved;
        float input;
        float output;
    };
    const Case cases[] = {
        {"no file", std::nullopt, false, 0.0f, -3.0f},
        {"both levels", R"({"input_gain": 2.5, "output_gain": -6.0})", true, 2.5f, -6.0f},
        {"a missing key reads 0", R"({"input_gain": 1.5})", true, 1.5f, 0.0f},
        {"corrupt", R"({"input_gain": 3.0, "output_)", false, 0.0f, -3.0f},
        {"empty", "", false, 0.0f, -3.0f},
        {"not a number reads 0", R"({"input_gain": "nan", "output_gain": "-inf"})", true, 0.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = ZefPluginProcessor::ioSettingsFile();
        (void)file.deleteFile();
        if (c.fileText)
        {
            ASSERT_TRUE(file.replaceWithText(*c.fileText));
        }

        ZefPluginProcessor processor;
        EXPECT_EQ(processor.hasSavedLevels(), c.saved);
        EXPECT_NEAR(parameterValue(processor, "input_gain"), c.input, 1.0e-4);
        EXPECT_NEAR(parameterValue(processor, "output_gain"), c.output, 1.0e-4);
    }
}

TEST_F(IoSettingsTest, SaveWritesOneLineThatTheNextProcessorApplies)
{
    {
        ZefPluginProcessor processor;
        EXPECT_FALSE(processor.hasSavedLevels());
        setParameter(processor, "input_gain", 4.5f);
        setParameter(processor, "output_gain", -7.5f);
        EXPECT_TRUE(processor.saveIoSettings());
        EXPECT_TRUE(processor.hasSavedLevels());
    }

    const auto text = ZefPluginProcessor::ioSettingsFile().loadFileAsString();
    EXPECT_FALSE(text.containsAnyOf("\r\n")) << text;
    const auto parsed = juce::JSON::parse(text);
    ASSERT_TRUE(parsed.isObject()) << text;
    EXPECT_NEAR(static_cast<double>(parsed["input_gain"]), 4.5, 1.0e-4);
    EXPECT_NEAR(static_cast<double>(parsed["output_gain"]), -7.5, 1.0e-4);

    ZefPluginProcessor next;
    EXPECT_TRUE(next.hasSavedLevels());
    EXPECT_NEAR(parameterValue(next, "input_gain"), 4.5f, 1.0e-4);
    EXPECT_NEAR(parameterValue(next, "output_gain"), -7.5f, 1.0e-4);

    // The player moves the levels; applying the saved ones puts them back.
    setParameter(next, "input_gain", -10.0f);
    setParameter(next, "output_gain", 3.0f);
    next.applySavedIoLevels();
    EXPECT_NEAR(parameterValue(next, "input_gain"), 4.5f, 1.0e-4);
    EXPECT_NEAR(parameterValue(next, "output_gain"), -7.5f, 1.0e-4);
}

// A save the disk cannot take keeps the levels saved before, on disk and as the saved levels.
TEST_F(IoSettingsTest, AFailedSaveKeepsTheLevelsSavedBefore)
{
    ZefPluginProcessor processor;
    setParameter(processor, "input_gain", 4.5f);
    setParameter(processor, "output_gain", -7.5f);
    ASSERT_TRUE(processor.saveIoSettings());
    const auto text = ZefPluginProcessor::ioSettingsFile().loadFileAsString();

    setParameter(processor, "input_gain", -2.0f);
    setParameter(processor, "output_gain", 1.0f);
    {
        const zef_test::ScopedFileSizeLimit fullDisk(0);
        ASSERT_TRUE(fullDisk.isActive());
        EXPECT_FALSE(processor.saveIoSettings());
    }
    EXPECT_EQ(ZefPluginProcessor::ioSettingsFile().loadFileAsString(), text);
    EXPECT_TRUE(processor.hasSavedLevels());
    EXPECT_NEAR(processor.getSavedInputGain(), 4.5f, 1.0e-4);
    EXPECT_NEAR(processor.getSavedOutputGain(), -7.5f, 1.0e-4);

    // With nothing saved before, nothing is saved.
    ASSERT_TRUE(ZefPluginProcessor::ioSettingsFile().deleteFile());
    ZefPluginProcessor fresh;
    {
        const zef_test::ScopedFileSizeLimit fullDisk(0);
        EXPECT_FALSE(fresh.saveIoSettings());
    }
    EXPECT_FALSE(fresh.hasSavedLevels());
    EXPECT_FALSE(ZefPluginProcessor::ioSettingsFile().exists());
}

//==============================================================================
// The gate measures the loudest 50 ms RMS window of the signal that reaches it. The input is mono and
// the output stereo, so the engine folds the input with the cleared second channel: the gate sees
// half the input amplitude. A 1 kHz sine fills each 2400-sample window with whole periods, so a
// window's RMS is amplitude / sqrt(2).
TEST_F(ProcessorTest, GateLearnSetsTheThresholdFourDecibelsAboveTheFloor)
{
    constexpr double fs = 48000.0;
    constexpr int block = 480;
    struct Case
    {
        float floorDb;
        bool applied;
        float threshold;
    };
    const Case cases[] = {{-30.0f, true, -26.0f}, {-96.0f, false, -80.0f}, {-2.0f, true, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.floorDb);
        ZefPluginProcessor processor;
        prepare(processor, fs, block);
        juce::AudioBuffer<float> buffer(2, block);
        long long clock = 0;
        const auto amplitude = static_cast<float>(2.0 * std::sqrt(2.0) * std::pow(10.0, c.floorDb / 20.0));

        playSine(processor, buffer, fs, amplitude, 1000.0, 50, clock);
        EXPECT_FALSE(processor.pollGateLearn().done);
        processor.startGateLearn();
        playSine(processor, buffer, fs, amplitude, 1000.0, 100, clock); // 1 s: still measuring
        EXPECT_FALSE(processor.pollGateLearn().done);
        playSine(processor, buffer, fs, amplitude, 1000.0, 60, clock);

        HostGestureSpy host; // the learned threshold is the player's change
        processor.addListener(&host);
        const auto result = processor.pollGateLearn();
        processor.removeListener(&host);
        EXPECT_EQ(host.changes, c.applied ? 1 : 0);
        EXPECT_TRUE(host.allChangesWereGestures());
        ASSERT_TRUE(result.done);
        EXPECT_NEAR(result.measuredDb, c.floorDb, 0.05);
        EXPECT_EQ(result.applied, c.applied);
        EXPECT_NEAR(result.valueDb, c.applied ? std::min(0.0f, result.measuredDb + 4.0f) : result.measuredDb,
                    1.0e-4);
        EXPECT_NEAR(parameterValue(processor, "gate_threshold"), c.threshold, 0.051);
        EXPECT_FALSE(processor.pollGateLearn().done); // taken once
    }
}

// The engine's side of the output measurement is simulated here, so the rule can be checked for
// exact peaks.
TEST_F(ProcessorTest, OutputLearnMovesTheOutputSoThatThePeakLandsAtMinus3)
{
    struct Case
    {
        float startGain;
        float peak;
        float measuredDb;
        bool applied;
        float finalGain;
    };
    const Case cases[] = {
        {0.0f, std::pow(10.0f, -9.0f / 20.0f), -9.0f, true, 6.0f},
        {-3.0f, std::pow(10.0f, -12.0f / 20.0f), -12.0f, true, 6.0f},
        {10.0f, std::pow(10.0f, -50.0f / 20.0f), -50.0f, true, 24.0f}, // clamped
        {0.0f, 2.0f, dB(2.0), true, -9.0206f},
        {0.0f, std::pow(10.0f, -60.0f / 20.0f), -60.0f, false, 0.0f}, // too quiet: unchanged
        {-5.0f, 0.0f, -100.0f, false, -5.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.peak);
        ZefPluginProcessor processor;
        processor.setRateAndBufferSizeDetails(44100.0, 256);
        setParameter(processor, "output_gain", c.startGain);
        processor.engine.clipLatch = true;

        processor.startOutputLearn();
        EXPECT_FALSE(processor.engine.clipLatch.load());
        EXPECT_TRUE(processor.engine.outputMeasure.isRunning());
        // The audio thread's part: four seconds at 44.1 kHz, one sample short, then the last one.
        processor.engine.outputMeasure.add(c.peak, 176399);
        EXPECT_FALSE(processor.pollOutputLearn().done);
        processor.engine.outputMeasure.add(0.0f, 1);
        HostGestureSpy host;
        processor.addListener(&host);
        const auto result = processor.pollOutputLearn();
        processor.removeListener(&host);
        EXPECT_EQ(host.changes, c.applied ? 1 : 0);
        EXPECT_TRUE(host.allChangesWereGestures());
        ASSERT_TRUE(result.done);
        EXPECT_NEAR(result.measuredDb, c.measuredDb, 1.0e-3);
        EXPECT_EQ(result.applied, c.applied);
        EXPECT_NEAR(result.valueDb, c.applied ? c.finalGain : c.startGain, 1.0e-3);
        EXPECT_NEAR(parameterValue(processor, "output_gain"), c.finalGain, 0.051);
        EXPECT_FALSE(processor.pollOutputLearn().done);
    }
}

// End to end: the measured peak is the loudest output sample of the measurement.
TEST_F(ProcessorTest, OutputLearnMeasuresThePlayedPeak)
{
    constexpr double fs = 48000.0;
    constexpr int block = 512;
    ZefPluginProcessor processor;
    prepare(processor, fs, block);
    juce::AudioBuffer<float> buffer(2, block);
    long long clock = 0;
    playSine(processor, buffer, fs, 0.25f, 440.0, 100, clock);

    processor.startOutputLearn();
    float loudest = 0.0f;
    const int measureBlocks = static_cast<int>(std::ceil(4.0 * fs / block));
    playSine(processor, buffer, fs, 0.25f, 440.0, measureBlocks, clock,
             [&loudest](const juce::AudioBuffer<float>& out)
             {
                 loudest = std::max({loudest, out.getMagnitude(0, 0, out.getNumSamples()),
                                     out.getMagnitude(1, 0, out.getNumSamples())});
             });

    const float startGain = parameterValue(processor, "output_gain");
    const auto result = processor.pollOutputLearn();
    ASSERT_TRUE(result.done);
    ASSERT_GT(loudest, 0.001f);
    EXPECT_NEAR(result.measuredDb, dB(loudest), 0.1);
    EXPECT_TRUE(result.applied);
    EXPECT_NEAR(parameterValue(processor, "output_gain"),
                std::clamp(-3.0f - result.measuredDb + startGain, -24.0f, 24.0f), 0.051);
}

//==============================================================================
// Reference: the band rule applied to a plain double-precision DFT of the Hann-windowed, mean-free
// newest 4096 samples.
namespace
{
// The band levels by the formula, from a direct DFT of the newest samples (as many as the window).
std::vector<float> referenceSpectrum(const std::vector<float>& newest, double fs)
{
    const auto n = static_cast<int>(newest.size());
    std::vector<double> x(static_cast<size_t>(n));
    double mean = 0.0;
    for (int i = 0; i < n; ++i)
        mean += newest[static_cast<size_t>(i)];
    mean /= n;
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] =
            (newest[static_cast<size_t>(i)] - mean) * 0.5 * (1.0 - std::cos(2.0 * pi * i / (n - 1)));

    std::vector<std::complex<double>> turn(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        turn[static_cast<size_t>(i)] = std::polar(1.0, -2.0 * pi * i / n);
    std::vector<double> magnitude(static_cast<size_t>(n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k)
    {
        std::complex<double> sum;
        for (int i = 0; i < n; ++i)
            sum += x[static_cast<size_t>(i)] * turn[static_cast<size_t>((static_cast<long>(k) * i) % n)];
        magnitude[static_cast<size_t>(k)] = std::abs(sum);
    }

    std::vector<float> bands;
    for (int j = 0; j < 64; ++j)
    {
        const double lower = 20.0 * std::pow(1000.0, j / 64.0);
        const double upper = 20.0 * std::pow(1000.0, (j + 1) / 64.0);
        const double centre = 20.0 * std::pow(1000.0, (j + 0.5) / 64.0);
        const int lo = static_cast<int>(std::floor(lower * n / fs));
        const int hi = static_cast<int>(std::ceil(upper * n / fs));
        const double position = centre * n / fs;
        double m = 0.0;
        if (hi - lo < 2)
        {
            const int k = std::clamp(static_cast<int>(std::floor(position)), 1, n / 2 - 2);
            const double w = std::clamp(position - k, 0.0, 1.0);
            m = (1.0 - w) * magnitude[static_cast<size_t>(k)] + w * magnitude[static_cast<size_t>(k + 1)];
        }
        else
        {
            for (int k = std::clamp(lo, 1, n / 2 - 1); k <= std::clamp(hi, 1, n / 2 - 1); ++k)
                m = std::max(m, magnitude[static_cast<size_t>(k)]);
        }
        const double level = m * 4.0 / n;
        bands.push_back(level > 0.0 ? static_cast<float>(std::clamp(20.0 * std::log10(level), -100.0, 12.0))
                                    : -100.0f);
    }
    return bands;
}

// Two sines on exact bins (3 and 85 at 48 kHz: 35.2 Hz and 996.1 Hz) plus a small offset.
std::vector<float> twoSines(int count)
{
    std::vector<float> samples(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[static_cast<size_t>(i)] =
            static_cast<float>(0.05 + 0.5 * std::sin(2.0 * pi * 85.0 * i / 4096.0) +
                               0.25 * std::sin(2.0 * pi * 3.0 * i / 4096.0));
    return samples;
}
} // namespace

// A low E3 (164.8 Hz, between bins) at any rate: the bands an octave and more below it stay far
// under it, and its own band reads its amplitude within the Hann window's scalloping (1.5 dB).
TEST_F(ProcessorTest, TheBassBandsShowOnlyTheBassThatPlaysAtEveryRate)
{
    constexpr double tone = 164.81;
    constexpr double amplitude = 0.25;
    const auto toneBand = static_cast<size_t>(std::floor(64.0 * std::log10(tone / 20.0) / 3.0));
    for (const double fs : {48000.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE(fs);
        ZefPluginProcessor processor;
        processor.setRateAndBufferSizeDetails(fs, 512);
        std::vector<float> samples(AudioEngine::analysisRingSize);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] =
                static_cast<float>(amplitude * std::sin(2.0 * pi * tone * static_cast<double>(i) / fs));
        processor.engine.pushAnalysisSamples(samples.data(), static_cast<int>(samples.size()));

        std::vector<float> bands;
        processor.getSpectrum(bands);
        ASSERT_EQ(bands.size(), 64u);
        EXPECT_NEAR(bands[toneBand], dB(amplitude), 1.5);
        // The bands an octave and more below the note.
        for (size_t j = 0; 20.0 * std::pow(1000.0, static_cast<double>(j + 1) / 64.0) < tone / 2.0; ++j)
            EXPECT_LT(bands[j], dB(amplitude) - 40.0) << "band " << j;
    }
}

TEST_F(ProcessorTest, SpectrumOfSilenceIsMinus100Everywhere)
{
    ZefPluginProcessor processor;
    std::vector<float> bands(3, 1.0f);
    processor.getSpectrum(bands);
    ASSERT_EQ(bands.size(), 64u);
    for (const float band : bands)
        EXPECT_EQ(band, -100.0f);
}

TEST_F(ProcessorTest, SinesLandInTheirBands)
{
    struct Case
    {
        double hostRate; // 0: not prepared, computed at 48000
        double signalRate;
        int window; // the newest samples that count: the same span of time at any rate
    };
    for (const auto& c :
         {Case{0.0, 48000.0, 4096}, Case{44100.0, 44100.0, 4096}, Case{96000.0, 96000.0, 8192}})
    {
        SCOPED_TRACE(c.hostRate);
        ZefPluginProcessor processor;
        if (c.hostRate > 0.0)
            processor.setRateAndBufferSizeDetails(c.hostRate, 512);
        // Older samples first; only the newest window counts.
        auto samples = twoSines(c.window + 1904);
        std::fill(samples.begin(), samples.begin() + 1904, 0.9f);
        processor.engine.pushAnalysisSamples(samples.data(), static_cast<int>(samples.size()));

        std::vector<float> bands;
        processor.getSpectrum(bands);
        ASSERT_EQ(bands.size(), 64u);
        const std::vector<float> newest(samples.end() - c.window, samples.end());
        const auto expected = referenceSpectrum(newest, c.signalRate);
        for (size_t j = 0; j < 64; ++j)
            EXPECT_NEAR(bands[j], expected[j], expected[j] > -80.0f ? 0.02 : 1.0) << "band " << j;

        // The loud sine's band reads its amplitude (Hann coherent gain 1/2, scaled back by 4 / N).
        const auto band =
            static_cast<size_t>(std::floor(64.0 * std::log10(85.0 * c.signalRate / 4096.0 / 20.0) / 3.0));
        EXPECT_EQ(std::max_element(bands.begin(), bands.end()) - bands.begin(), static_cast<long>(band));
        EXPECT_NEAR(bands[band], dB(0.5), 0.05);
    }
}
