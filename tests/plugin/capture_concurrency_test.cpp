// The capture engine's start, cancel, alignment, analysis and compare controls on the message
// thread while its handlers run on an audio thread (listed for the thread checker).
#include "capture_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using namespace capture_test;
using Capture::CaptureEngine;

TEST(CaptureConcurrency, StartCancelAlignAndCompareWhileAudioRuns)
{
    CaptureEngine engine;
    engine.sampleRate.store(fs48);
    ScalingModel model(0.5f, 2.0f);
    const auto sweep = writeSweep("concurrent.wav", {sweepSamples(0.05)});
    std::atomic<bool> running{true};
    std::atomic<long long> blocks{0};

    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 480);
            // The interface returns what was played 20 ms later, so the test measures a latency
            // that the alignment shifts by.
            Loopback loop(960, 1.0f);
            while (running.load(std::memory_order_acquire))
            {
                loop.feed(buffer, 2);
                engine.updateInputMeter(buffer);
                if (!engine.processIoTestBlock(buffer) && !engine.processCaptureBlock(buffer) &&
                    !engine.processCompareBlock(buffer, &model))
                    (void)engine.processLiveAbBlock(buffer, &model);
                loop.hear(buffer);
                blocks.fetch_add(1, std::memory_order_release);
            }
        });

    // Waits for the audio thread to get through `count` more blocks.
    const auto waitBlocks = [&](long long count)
    {
        const long long target = blocks.load(std::memory_order_acquire) + count;
        while (blocks.load(std::memory_order_acquire) < target)
            std::this_thread::yield();
    };

    for (int round = 0; round < 20; ++round)
    {
        ASSERT_EQ(engine.startIoTest(), "");
        waitBlocks(round % 3);
        if (round % 2 == 0)
            (void)engine.cancel();
        while (engine.testPhase() == CaptureEngine::testRunning)
            std::this_thread::yield();
        engine.analyseIoTest();

        ASSERT_EQ(engine.startCapture(sweep, -3.0f), "");
        waitBlocks(round % 4);
        if (round % 3 == 0)
            (void)engine.cancel();
        while (engine.recordingState() == CaptureEngine::recordingInProgress)
            std::this_thread::yield();
        if (engine.recordingState() != CaptureEngine::recordingFinished)
            continue;

        engine.comparePlaying.store(true);
        engine.compareSource.store(round % 2 == 0 ? CaptureEngine::compareModel : CaptureEngine::compareReal);
        waitBlocks(1);
        (void)engine.alignRecording(); // a new recording while compare reads the old one
        engine.comparePos.store(100 * round);
        waitBlocks(2);
        ASSERT_EQ(engine.startLiveAB(0, 1, 1, 0, 1024), "");
        waitBlocks(1);
        engine.liveAB.store(false);
        (void)engine.cancel();
    }
    running.store(false, std::memory_order_release);
    audio.join();
    engine.freeRetiredBuffers();
}
} // namespace
