// A full rig (two amplifiers, gain sweeps on amplifier A and the pedal capture, the drive sweep, two
// cabinets, every effect) plays thousands of blocks on an audio thread of its own while the message
// thread loads and clears models of every slot, sweeps of every slot and both impulse responses,
// switches the quality, loads presets and swaps A/B, and a host thread automates every parameter: the audio
// thread allocates nothing, takes no lock and plays finite audio throughout, and once the knobs go back
// to their defaults the rig settles to an ordinary level.
#include "processor_test_support.h"
#include "support/alloc_counter.h"
#include "support/full_rig_churn.h"
#include "wav_test_files.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

using namespace processor_test;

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

} // namespace

TEST_F(ProcessorTest, AFullRigUnderChurnAllocatesNothingAndTakesNoLock)
{
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocations cannot be counted under a sanitizer";

    const zef_test::FullRigFiles files{fixtureModel("torch_wavenet.json", "full-wavenet.zef"),
                                       fixtureModel("torch_lstm.json", "full-lstm.zef"),
                                       writeLinearModel("full-low.zef", {0.3f, 0.1f}),
                                       writeLinearModel("full-high.zef", {0.9f, -0.2f, 0.05f}),
                                       impulseResponse("full-cab-a.wav", 2048, 200.0f),
                                       impulseResponse("full-cab-b.wav", 1024, 90.0f)};

    ZefPluginProcessor processor;
    prepare(processor, 48000.0, 256);
    zef_test::loadFullRig(processor, files, 48000.0, 256);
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
    // One block of the test sine, processed; the loudest finite sample it gave, or nothing when a
    // sample was not finite.
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    long long clock = 0;
    const auto playBlock = [&]() -> std::optional<float>
    {
        for (int i = 0; i < 256; ++i)
            buffer.setSample(0, i,
                             0.4f * static_cast<float>(std::sin(0.031 * static_cast<double>(clock + i))));
        buffer.clear(1, 0, 256);
        clock += 256;
        {
            const zef_test::AllocationCounter counter;
            processor.processBlock(buffer, midi);
            allocations += counter.count();
            locks += counter.lockCount();
        }
        float peak = 0.0f;
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto range = buffer.findMinMax(channel, 0, 256);
            if (!std::isfinite(range.getStart()) || !std::isfinite(range.getEnd()))
                return std::nullopt;
            peak = std::max({peak, std::abs(range.getStart()), std::abs(range.getEnd())});
        }
        return peak;
    };
    std::thread audio(
        [&]
        {
            for (int b = 0; b < blocks || roundsDone.load() < rounds; ++b)
            {
                if (!playBlock())
                    ++badBlocks;
                played.store(b + 1, std::memory_order_relaxed);
                // Give the other threads room on a busy machine; the block period is not being measured.
                if (b % 8 == 0)
                    std::this_thread::yield();
            }
            audioDone = true;
        });

    // A host automating every parameter from a thread of its own.
    std::thread host([&] { zef_test::automateEveryParameter(processor, audioDone, 11); });

    // The message thread changes the rig while it plays.
    for (int round = 0; !audioDone; ++round)
    {
        roundsDone.store(round);
        zef_test::churnStep(processor, files, preset, round, 48000.0, 256);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }
    audio.join();
    host.join();

    EXPECT_GE(played.load(), blocks);
    EXPECT_EQ(badBlocks, 0);

    // Knobs moved at random while both amplifiers, the sweeps and every boost play can stack their
    // gains past +110 dB for a moment, so the level under churn bounds nothing. With every knob back
    // at its default and everything still on, the delay and reverb tails die away and the rig plays
    // the 0.4 sine below 4; an unstable filter or a runaway loop would stay far above that.
    for (auto* parameter : processor.getParameters())
        if (const auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
            ranged != nullptr && ranged->getParameterID() != "model_quality" &&
            ranged->getParameterID() != "ts9_variant")
            parameter->setValueNotifyingHost(ranged->getDefaultValue());
    zef_test::switchEverythingOn(processor);
    constexpr int settleBlocks = 12 * 48000 / 256;
    constexpr int lastSecond = 48000 / 256;
    float settledPeak = 0.0f;
    for (int b = 0; b < settleBlocks; ++b)
    {
        const auto peak = playBlock();
        ASSERT_TRUE(peak.has_value()) << "block " << b << " after the knobs went back";
        if (b >= settleBlocks - lastSecond)
            settledPeak = std::max(settledPeak, *peak);
    }
    EXPECT_LT(settledPeak, 4.0f);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(locks, 0u);
}
