// A full rig (two amplifiers, gain sweeps on amplifier A and the pedal capture, the drive sweep, two
// cabinets, every effect) plays thousands of blocks on an audio thread of its own while the message
// thread loads and clears models of every slot, sweeps of every slot and both impulse responses,
// switches the quality, loads presets and swaps A/B, and a host thread automates every parameter: the audio
// thread allocates nothing, takes no lock and plays finite, bounded audio throughout.
#include "processor/sweep_builders.h"
#include "processor_test_support.h"
#include "support/alloc_counter.h"
#include "wav_test_files.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

using namespace processor_test;
using ModelSlot = ZefPluginProcessor::ModelSlot;
using SweepSlot = ZefPluginProcessor::SweepSlot;

namespace
{
// A model document of the architecture fixtures, written as a model file.
juce::File fixtureModel(const char* fixture, const juce::String& name)
{
    std::ifstream in(std::string(ZEF_TEST_DATA_DIR) + "/" + fixture);
    const auto data = nlohmann::json::parse(in);
    nlohmann::json document;
    if (data.contains("document"))
    {
        document = data["document"];
    }
    else
    {
        const auto& first = data["cases"][0];
        document = {{"version", "0.7.0"},
                    {"architecture", "LSTM"},
                    {"config", first["config"]},
                    {"weights", first["weights"]}};
    }
    document["sample_rate"] = 48000;
    const auto file = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(name);
    (void)file.replaceWithText(document.dump());
    return file;
}

juce::File impulseResponse(const juce::String& name, int length, float decay)
{
    std::vector<float> response(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        response[static_cast<std::size_t>(i)] =
            std::exp(-static_cast<float>(i) / decay) * (i % 3 == 0 ? 0.9f : -0.4f);
    const auto file = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(name);
    wav_test_files::writeWav(file, {response}, 48000.0);
    return file;
}

// Every effect and pedal on, both amplifiers and both cabinets playing.
void switchEverythingOn(ZefPluginProcessor& processor)
{
    for (const char* id :
         {"eq_bypass", "peq_bypass", "mb_bypass", "delay_bypass", "reverb_bypass", "mod_bypass",
          "comp_bypass", "pitch_bypass", "phaser_bypass", "flanger_bypass", "trem_bypass", "boost_bypass",
          "wah_bypass", "ts9_bypass", "pedal_zef_bypass", "gate_post"})
        setParameter(processor, id, 1.0f);
    for (const char* id : {"zef_bypass", "cab_bypass", "amp2_bypass"})
        setParameter(processor, id, 0.0f);
    setParameter(processor, "amp_mode", 1.0f);
    setParameter(processor, "cab_mode", 1.0f);
    setParameter(processor, "dyn_gain", 60.0f);
    processor.setPedalChainOrder("comp,wah,ts9,zef,pitch,phaser,flanger,trem,chorus,boost");
}
} // namespace

TEST_F(ProcessorTest, AFullRigUnderChurnAllocatesNothingAndTakesNoLock)
{
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocations cannot be counted under a sanitizer";

    const auto wavenet = fixtureModel("torch_wavenet.json", "full-wavenet.zef");
    const auto lstm = fixtureModel("torch_lstm.json", "full-lstm.zef");
    const auto low = writeLinearModel("full-low.zef", {0.3f, 0.1f});
    const auto high = writeLinearModel("full-high.zef", {0.9f, -0.2f, 0.05f});
    const auto cabA = impulseResponse("full-cab-a.wav", 2048, 200.0f);
    const auto cabB = impulseResponse("full-cab-b.wav", 1024, 90.0f);
    const auto sweep = [&] {
        return loadGainSweep({{0, low.getFullPathName()}, {100, high.getFullPathName()}}, 48000.0, 256, true);
    };

    ZefPluginProcessor processor;
    prepare(processor, 48000.0, 256);
    processor.loadAmp(wavenet.getFullPathName());
    processor.loadAmpB(lstm.getFullPathName());
    processor.loadPedal(low.getFullPathName(), ZefPluginProcessor::PedalEngage::yes);
    processor.loadCab(cabA.getFullPathName());
    processor.loadCabB(cabB.getFullPathName());
    processor.publishSweep(SweepSlot::amp, sweep());
    processor.publishSweep(SweepSlot::pedal, sweep());
    processor.selectBuiltInDriveSweep(true);
    switchEverythingOn(processor);
    ASSERT_TRUE(processor.savePreset("Full Rig"));
    const juce::File preset(processor.parameterState.getPresetPath());
    ASSERT_TRUE(preset.existsAsFile());

    juce::AudioBuffer<float> warmUp(2, 256);
    const auto& engine = processor.engine;
    ASSERT_TRUE(processUntil(processor, warmUp,
                             [&] { return engine.ampModel && engine.ampBModel && engine.pedalModel; }));

    // At least this many blocks, and on until the message thread has gone through its changes twice.
    constexpr int blocks = 6000;
    constexpr int rounds = 20;
    std::atomic<int> roundsDone{0};
    std::atomic<int> played{0};
    std::atomic<bool> audioDone{false};
    std::size_t allocations = 0;
    std::size_t locks = 0;
    int badBlocks = 0;
    float peak = 0.0f;
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 256);
            juce::MidiBuffer midi;
            long long clock = 0;
            for (int b = 0; b < blocks || roundsDone.load() < rounds; ++b)
            {
                for (int i = 0; i < 256; ++i)
                    buffer.setSample(
                        0, i, 0.4f * static_cast<float>(std::sin(0.031 * static_cast<double>(clock + i))));
                buffer.clear(1, 0, 256);
                clock += 256;
                {
                    const zef_test::AllocationCounter counter;
                    processor.processBlock(buffer, midi);
                    allocations += counter.count();
                    locks += counter.lockCount();
                }
                for (int channel = 0; channel < 2; ++channel)
                {
                    const auto range = buffer.findMinMax(channel, 0, 256);
                    const float magnitude = std::max(std::abs(range.getStart()), std::abs(range.getEnd()));
                    if (!std::isfinite(range.getStart()) || !std::isfinite(range.getEnd()))
                        ++badBlocks;
                    else
                        peak = std::max(peak, magnitude);
                }
                played.store(b + 1, std::memory_order_relaxed);
                // Give the other threads room on a busy machine; the block period is not being measured.
                if (b % 8 == 0)
                    std::this_thread::yield();
            }
            audioDone = true;
        });

    // A host automating every parameter from a thread of its own.
    std::thread host(
        [&]
        {
            std::mt19937 random(11);
            std::uniform_real_distribution<float> value(0.0f, 1.0f);
            auto& parameters = processor.getParameters();
            while (!audioDone)
                for (auto* parameter : parameters)
                {
                    // Quality and the drive variant start model builds; they are switched by the
                    // message thread below, at a pace a player could.
                    const auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
                    if (ranged == nullptr || ranged->getParameterID() == "model_quality" ||
                        ranged->getParameterID() == "ts9_variant")
                        continue;
                    parameter->setValueNotifyingHost(value(random));
                    if (audioDone)
                        break;
                }
        });

    // The message thread changes the rig while it plays.
    int round = 0;
    while (!audioDone)
    {
        roundsDone.store(round);
        switch (round++ % 10)
        {
        case 0:
            processor.clearAmp();
            processor.requestSweepClear(SweepSlot::amp);
            processor.clearCab();
            break;
        case 1:
            processor.loadAmp(wavenet.getFullPathName());
            break;
        case 2:
            processor.publishSweep(SweepSlot::amp, sweep());
            break;
        case 3:
            processor.loadCab(round % 20 < 10 ? cabB.getFullPathName() : cabA.getFullPathName());
            processor.requestSweepClear(SweepSlot::drive);
            break;
        case 4:
            setParameter(processor, "model_quality", round % 20 < 10 ? 0.0f : 1.0f);
            break;
        case 5:
            processor.loadPreset(preset);
            break;
        case 6:
            processor.swapAB();
            processor.selectBuiltInDriveSweep(round % 20 < 10);
            break;
        case 7:
            processor.clearPedal();
            processor.loadPedal(high.getFullPathName(), ZefPluginProcessor::PedalEngage::yes);
            processor.publishSweep(SweepSlot::pedal, sweep());
            break;
        case 8:
            setParameter(processor, "ts9_variant", static_cast<float>(round % 9));
            break;
        case 9:
            processor.clearAmpB();
            processor.requestSweepClear(SweepSlot::pedal);
            processor.clearCabB();
            processor.loadCabB(cabB.getFullPathName());
            processor.loadAmpB(lstm.getFullPathName());
            switchEverythingOn(processor);
            break;
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }
    audio.join();
    host.join();

    EXPECT_GE(played.load(), blocks);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(locks, 0u);
    EXPECT_EQ(badBlocks, 0);
    // Knobs moved at random while both amplifiers, the sweeps and every boost play can stack their
    // gains past +100 dB for a moment; an unstable filter or a runaway feedback loop grows without
    // end over thousands of blocks, far beyond that.
    EXPECT_LT(peak, 1.0e6f);
}
