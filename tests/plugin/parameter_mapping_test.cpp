#include "engine/audio_engine.h"
#include "engine/pedal_chain.h"
#include "processor/parameter_mapping.h"
#include "processor/parameter_state.h"
#include "state_test_processor.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
// Packs each code into its own byte, the first code in the lowest byte, so {10, 9} gives 10 | (9
// << 8) = 2314; eight codes fill all 64 bits.
std::uint64_t orderOf(std::initializer_list<int> codes)
{
    std::uint64_t order = 0;
    int slot = 0;
    for (const int code : codes)
        order |= static_cast<std::uint64_t>(code) << (8 * slot++);
    return order;
}

// Reports nothing but a tempo, so tempo sync can be tested at a chosen bpm without a running host.
class FixedTempoPlayHead final : public juce::AudioPlayHead
{
public:
    explicit FixedTempoPlayHead(double bpmToReport)
        : bpm(bpmToReport)
    {
    }

    // Each call builds a fresh PositionInfo with only the bpm set; every other field stays unset.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        return info;
    }

private:
    double bpm;
};

// The real parameter set on a bare processor, with the engine the mapping writes into.
struct MappingFixture : ::testing::Test
{
    StateTestProcessor processor;
    ParameterState state{processor};
    // Reads from state.apvts, so it must be declared after state; members are built in declaration
    // order.
    ParameterMapping mapping{state.apvts};
    // A default engine, so its own starting values show through wherever the mapping writes
    // nothing.
    AudioEngine engine;

    // Stores a real value straight into the parameter's atomic, as the host's automation would, but
    // without the parameter's own range clamp, so the mapping's clamps can be seen.
    void setRaw(const char* id, float value) { state.apvts.getRawParameterValue(id)->store(value); }

    // Goes through the parameter's normalised range, so unlike setRaw the value is clamped and
    // snapped by the parameter itself before the mapping sees it.
    void setValue(const char* id, float value)
    {
        auto* parameter = state.apvts.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }
};
} // namespace

TEST(PedalChain, ParsesIdsIntoOneBytePerSlot)
{
    struct Case
    {
        const char* text;
        std::uint64_t order;
    };
    // Ids are matched without regard to case or surrounding spaces, empty and unknown ids are
    // dropped, and a repeated id is kept only once; the nine-id list keeps eight codes because the
    // order holds eight byte slots; empty or unknown text gives 0.
    const Case cases[] = {
        {"ts9,zef,chorus", 525058u},
        {"wah, WAH ,boost,,x", orderOf({10, 9})},
        {"comp,ts9,zef,pitch,phaser,flanger,trem,chorus,boost", orderOf({1, 2, 3, 4, 5, 6, 7, 8})},
        {"", 0u},
        {"foo", 0u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsePedalChain(c.text), c.order) << c.text;
    // Turning the order back into text gives lowercase ids in order, with the duplicate and the
    // unknown id gone.
    EXPECT_EQ(pedalChainText(parsePedalChain("Chorus, ts9, ts9, foo")), "chorus,ts9");
}

TEST_F(MappingFixture, SetPedalChainOrderStoresTheCanonicalText)
{
    // Before any call the engine already holds the order parsed from "ts9,zef,chorus".
    EXPECT_EQ(engine.pedalOrder.load(), parsePedalChain("ts9,zef,chorus"));
    // The returned text is the canonical form, and the same text goes to the state while the
    // parsed order goes to the engine.
    EXPECT_EQ(ParameterMapping::setPedalChainOrder(" Wah,boost,wah,nope ", state, engine), "wah,boost");
    EXPECT_EQ(state.getPedalChain(), "wah,boost");
    EXPECT_EQ(engine.pedalOrder.load(), orderOf({10, 9}));
}

TEST_F(MappingFixture, ConvertsUnitsAndClamps)
{
    setValue("comp_sustain", 50.0f);
    setValue("ts9_tone", 2.5f);
    // Raw values outside a range: 3 ms of cab alignment must come out as 2, -100 input as a gain
    // of 0, and a boost range of 50 as 100 Hz.
    setRaw("cab2_align", 3.0f);
    setRaw("input_gain", -100.0f);
    setValue("pitch_semitones", 7.0f);
    setRaw("boost_range", 50.0f);
    setValue("eq_bypass", 1.0f);
    setValue("delay_mix", 40.0f);
    setValue("reverb_algo", 2.0f);
    setValue("wah_mode", 1.0f);
    setValue("amp_mode", 1.0f);
    mapping.syncParametersToEngine(engine, nullptr);

    EXPECT_FLOAT_EQ(engine.compressor.thresholdDb, -32.0f);
    EXPECT_NEAR(engine.compressor.makeupDb, 19.2f, 1e-5);
    EXPECT_NEAR(engine.driveSlot.toneRamp.getTargetValue(), std::sqrt(0.12), 1e-5);
    EXPECT_EQ(engine.cabAlignMs, 2.0f);
    EXPECT_EQ(engine.inputGain, 0.0f);
    EXPECT_EQ(engine.pitchShifter.semitones, 7.0f);
    EXPECT_EQ(engine.boost.rangeHz, 100.0f);
    EXPECT_TRUE(engine.graphicEqA.off == false && engine.graphicEqB.off == false);
    EXPECT_NEAR(engine.delay.mix, 0.4f, 1e-6);
    EXPECT_EQ(engine.reverb.requestedAlgorithm, 2);
    EXPECT_TRUE(engine.wah.pedalMode);
    EXPECT_EQ(engine.dualAmp, 1);
    // Defaults of the table reach the engine too.
    EXPECT_NEAR(engine.outputGain, std::pow(10.0f, -3.0f / 20.0f), 1e-6);
    EXPECT_TRUE(engine.compressor.off);
    EXPECT_NEAR(engine.ampMixALeft.getTargetValue(), 0.0f, 1e-6); // no amplifier loaded
}

TEST_F(MappingFixture, DelayFollowsTheHostTempoWhenSynced)
{
    struct Case
    {
        double bpm; // 0: no play head
        float division;
        float expectedMs;
    };
    setValue("delay_time", 300.0f);
    setValue("delay_sync", 1.0f);
    // At 120 bpm a beat lasts 500 ms, so the 120 bpm cases expect 1000 ms and a third of 500 ms;
    // the 15 bpm case expects the plain 300 ms delay_time, and with no play head the 300 ms is
    // used as well.
    for (const auto& c : {Case{120.0, 6, 1000.0f}, Case{15.0, 6, 300.0f}, Case{25.0, 6, 2000.0f},
                          Case{120.0, 1, 500.0f / 3.0f}, Case{0.0, 6, 300.0f}})
    {
        setValue("delay_division", c.division);
        FixedTempoPlayHead playHead(c.bpm);
        // A bpm of 0 passes no play head at all, so the case tests the missing play head rather
        // than a zero tempo.
        mapping.syncParametersToEngine(engine, c.bpm > 0.0 ? &playHead : nullptr);
        EXPECT_NEAR(engine.delay.timeMs, c.expectedMs, 1e-3) << c.bpm;
    }
    // With sync off, the plain time is used even though a tempo is available.
    setValue("delay_sync", 0.0f);
    FixedTempoPlayHead playHead(120.0);
    mapping.syncParametersToEngine(engine, &playHead);
    EXPECT_EQ(engine.delay.timeMs, 300.0f);
}

TEST_F(MappingFixture, FilterMarksFollowOnlyRealChanges)
{
    mapping.syncParametersToEngine(engine, nullptr);
    // Flags are cleared after a first sync, so only the later syncs can set them.
    engine.delay.filtersDirty = false;
    engine.reverb.filtersDirty = false;
    // Writing back the engine's current tone is no change, so the flag must stay clear.
    setValue("delay_tone", engine.delay.toneHz); // same value
    mapping.syncParametersToEngine(engine, nullptr);
    EXPECT_FALSE(engine.delay.filtersDirty);
    setValue("delay_tone", 5000.0f);
    setValue("reverb_hicut", 8000.0f);
    mapping.syncParametersToEngine(engine, nullptr);
    EXPECT_TRUE(engine.delay.filtersDirty);
    EXPECT_TRUE(engine.reverb.filtersDirty);
    EXPECT_EQ(engine.delay.toneHz, 5000.0f);
}

TEST(ParameterMapping, MissingParametersLeaveTheirFieldsAlone)
{
    // A state with only some of the parameters: the amplifier mix needs all four of its members.
    StateTestProcessor processor;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{"input_gain", 1}, "Input",
                                                           -24.0f, 24.0f, 6.0f));
    layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{"amp_vol", 1}, "Amp A Volume",
                                                           0.0f, 100.0f, 50.0f));
    juce::AudioProcessorValueTreeState partial(processor, nullptr, "ZEF_STATE", std::move(layout));
    ParameterMapping mapping(partial);

    AudioEngine engine;
    // A value the mapping would never write, so a field left untouched can be seen.
    engine.outputGain = 0.3f;
    mapping.syncParametersToEngine(engine, nullptr);
    // The 6 dB default reaches the engine as 10^(6/20), about 1.995.
    EXPECT_NEAR(engine.inputGain, std::pow(10.0f, 6.0f / 20.0f), 1e-5);
    EXPECT_EQ(engine.outputGain, 0.3f);
    // With only amp_vol present, the amplifier mix target stays at 0.
    EXPECT_EQ(engine.ampMixALeft.getTargetValue(), 0.0f);
    EXPECT_EQ(engine.delay.timeMs, 400.0f); // missing delay_time: the plain 400 ms
}

TEST_F(MappingFixture, SyncAndProcessDoNotAllocate)
{
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocation hook unavailable under sanitizers";
    // Ten warm-up blocks let any first-use allocation happen before counting starts at 201.
    engine.prepare(48000.0, 256, 2);
    juce::AudioBuffer<float> block(2, 256);
    FixedTempoPlayHead playHead(100.0);
    setValue("delay_sync", 1.0f);
    for (int b = 0; b < 10; ++b)
    {
        block.clear();
        mapping.syncParametersToEngine(engine, &playHead);
        engine.process(block);
    }

    auto* gain = state.apvts.getRawParameterValue("model_level");
    zef_test::AllocationCounter counter;
    for (int b = 0; b < 200; ++b)
    {
        // Stepping model_level through twelve values makes the mapping see a change on most
        // blocks, not only steady values.
        gain->store(static_cast<float>(b % 12));
        block.clear();
        block.setSample(0, 0, 0.5f);
        mapping.syncParametersToEngine(engine, &playHead);
        engine.process(block);
    }
    EXPECT_EQ(counter.count(), 0u);
}
