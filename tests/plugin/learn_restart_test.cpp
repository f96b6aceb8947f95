// Restarting the gate learn or the output measurement while the audio thread runs: each restart is
// taken whole, and only the measurement asked for last is ever reported.
#include "engine/gate_block.h"
#include "engine/output_measure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
// Polls `take` until it reports, for at most a minute.
template <typename Take> bool waitForResult(Take&& take)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!take())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}
} // namespace

TEST(LearnRestart, OutputRestartStartsAWholeNewMeasurement)
{
    OutputMeasure measure;
    EXPECT_FALSE(measure.isRunning());
    measure.request(1000);
    EXPECT_TRUE(measure.isRunning());
    measure.add(0.9f, 600);
    measure.request(1000); // the loud part belongs to the measurement replaced
    measure.add(0.3f, 600);
    float peak = 0.0f;
    EXPECT_FALSE(measure.take(peak)) << "the restart must measure its own full length";
    measure.add(0.2f, 400);
    ASSERT_TRUE(measure.take(peak));
    EXPECT_EQ(peak, 0.3f);
    EXPECT_FALSE(measure.isRunning());
    EXPECT_FALSE(measure.take(peak)) << "a result is taken once";

    // Finished, not taken, then restarted: the old result is gone.
    measure.request(10);
    measure.add(0.5f, 64);
    measure.request(10);
    EXPECT_FALSE(measure.take(peak));
    measure.add(0.25f, 64);
    ASSERT_TRUE(measure.take(peak));
    EXPECT_EQ(peak, 0.25f);
}

TEST(LearnRestart, GateRestartReportsOnlyTheNewMeasurement)
{
    GateBlock gate;
    gate.prepare(8000.0, 64, 1);
    gate.setThresholdDb(-100.0f);
    juce::AudioBuffer<float> buffer(1, 64);
    const auto play = [&](float amplitude, int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 64; ++i)
                buffer.setSample(0, i, i % 2 == 0 ? amplitude : -amplitude);
            gate.process(buffer);
        }
    };
    gate.startLearn();
    play(0.5f, 200); // 1.5 s at 8 kHz is 187.5 blocks: finished
    gate.startLearn();
    float level = 0.0f;
    EXPECT_FALSE(gate.takeLearnResult(level)) << "the finished measurement was replaced";
    EXPECT_TRUE(gate.isLearning());
    play(0.05f, 200);
    ASSERT_TRUE(gate.takeLearnResult(level));
    EXPECT_NEAR(level, 20.0 * std::log10(0.05), 0.01);
    EXPECT_FALSE(gate.isLearning());
}

// The message thread restarts while the audio thread plays and measures. Every round gets louder
// and restarts after the change: a reported level below the round's is a result of a request that
// was already replaced.
TEST(LearnRestart, GateRestartsWhileAudioRuns)
{
    GateBlock gate;
    gate.prepare(8000.0, 64, 1);
    gate.setThresholdDb(-100.0f);
    std::atomic<float> amplitude{0.001f};
    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(1, 64);
            while (!stop.load())
            {
                const float a = amplitude.load();
                for (int i = 0; i < 64; ++i)
                    buffer.setSample(0, i, i % 2 == 0 ? a : -a);
                gate.process(buffer);
            }
        });

    float a = 0.001f;
    for (int round = 0; round < 12; ++round)
    {
        gate.startLearn();
        std::this_thread::sleep_for(std::chrono::microseconds(100 * round));
        a *= 1.5f;
        amplitude = a;
        gate.startLearn();
        float level = 0.0f;
        ASSERT_TRUE(waitForResult([&] { return gate.takeLearnResult(level); })) << round;
        EXPECT_NEAR(level, 20.0 * std::log10(a), 0.01) << round;
    }
    stop = true;
    audio.join();
}

TEST(LearnRestart, OutputRestartsWhileAudioRuns)
{
    OutputMeasure measure;
    std::atomic<float> peakNow{0.001f};
    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            while (!stop.load())
            {
                measure.add(peakNow.load(), 64);
                std::this_thread::yield();
            }
        });

    float a = 0.001f;
    for (int round = 0; round < 12; ++round)
    {
        measure.request(20000);
        std::this_thread::sleep_for(std::chrono::microseconds(100 * round));
        a *= 1.5f;
        peakNow = a;
        measure.request(20000);
        float peak = 0.0f;
        ASSERT_TRUE(waitForResult([&] { return measure.take(peak); })) << round;
        EXPECT_EQ(peak, a) << round;
    }
    stop = true;
    audio.join();
}
