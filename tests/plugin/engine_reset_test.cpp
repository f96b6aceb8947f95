// AudioEngine::reset after prepare: every block that rings on (delay, reverb, modulation, filters)
// falls silent at once, while an engine that is not reset keeps ringing.
#include "engine/audio_engine.h"
#include "engine/pedal_chain.h"
#include "engine_test_models.h"
#include "processor/parameter_mapping.h"
#include "processor/parameter_state.h"
#include "state_test_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

struct Rig
{
    StateTestProcessor processor;
    ParameterState state{processor};
    ParameterMapping mapping{state.apvts};
    AudioEngine engine;

    Rig()
    {
        engine.prepare(rate, block, 2);
        (void)engine.swapAmpModel(std::make_unique<FakeGainModel>(1.0f));
        engine.pedalOrder.store(parsePedalChain("comp,phaser,flanger,pitch,chorus,wah,boost"));
        for (const auto* id :
             {"comp_bypass", "phaser_bypass", "flanger_bypass", "pitch_bypass", "mod_bypass", "wah_bypass",
              "boost_bypass", "delay_bypass", "reverb_bypass", "eq_bypass", "peq_bypass", "mb_bypass"})
            set(id, 1.0f);
        set("delay_feedback", 80.0f);
        set("delay_mix", 50.0f);
        set("reverb_mix", 60.0f);
        set("reverb_size", 0.9f);
        set("gate_threshold", -100.0f);
    }

    void set(const char* id, float value) { state.apvts.getRawParameterValue(id)->store(value); }

    // The largest output sample of `blocks` blocks; noise in when `noise`, else silence.
    float play(int blocks, bool noise)
    {
        juce::Random random(3);
        juce::AudioBuffer<float> buffer(2, block);
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            if (noise)
                for (int i = 0; i < block; ++i)
                    buffer.setSample(0, i, random.nextFloat() - 0.5f);
            mapping.syncParametersToEngine(engine, nullptr);
            engine.process(buffer);
            peak = std::max(peak, buffer.getMagnitude(0, block));
        }
        return peak;
    }
};
} // namespace

TEST(EngineReset, SilencesEveryTailAfterPreparation)
{
    Rig reset;
    Rig ringing;
    ASSERT_GT(reset.play(40, true), 0.01f);
    ASSERT_GT(ringing.play(40, true), 0.01f);

    reset.engine.reset();
    // The tails of the one not reset are still clearly there a quarter second later.
    EXPECT_GT(ringing.play(48, false), 1e-3f);
    EXPECT_EQ(reset.play(48, false), 0.0f);
}
