// The capture jobs inside the processor's audio callback: while a job owns the block the rig does
// not run, compare and live A/B feed the analysis ring, the device rate reaches the capture engine,
// and nothing allocates.
#include "capture_test_support.h"
#include "processor_test_support.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

namespace
{
using namespace capture_test;
using Capture::CaptureEngine;

class CaptureProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override { processor_test::prepare(processor, fs48, 256); }

    // One block through processBlock with the loopback on input channel 0.
    void play(Loopback& loop, juce::AudioBuffer<float>& buffer)
    {
        buffer.clear();
        loop.feed(buffer);
        processor.processBlock(buffer, midi);
        loop.hear(buffer);
    }

    [[nodiscard]] std::vector<float> analysisTail(int count) const
    {
        std::vector<float> samples(static_cast<size_t>(count));
        processor.engine.readAnalysisSamples(samples.data(), count);
        return samples;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    ZefPluginProcessor processor;
    juce::MidiBuffer midi;
};

TEST_F(CaptureProcessorTest, TheRateReachesTheEngineAndLeavesWithTheDevice)
{
    EXPECT_EQ(processor.captureEngine.sampleRate.load(), 48000.0);
    processor.releaseResources();
    EXPECT_EQ(processor.captureEngine.sampleRate.load(), 0.0);
    EXPECT_EQ(processor.captureEngine.startIoTest(), "Audio device is not running");
    processor_test::prepare(processor, 44100.0, 256);
    EXPECT_EQ(processor.captureEngine.sampleRate.load(), 44100.0);
}

// A device restart at the same rate (as a new buffer size brings) during a recording would leave a
// gap and another delay in the take: it is dropped, as on a rate change, and the next one records.
TEST_F(CaptureProcessorTest, ADeviceRestartDuringARecordingDropsTheTake)
{
    auto& capture = processor.captureEngine;
    const auto sweep = writeSweep("restart.wav", {sweepSamples(0.2)});
    Loopback loop(1024, 1.0f);
    juce::AudioBuffer<float> small(2, 256), large(2, 1024);
    ASSERT_EQ(capture.startCapture(sweep, 0.0f), "");
    play(loop, small);
    ASSERT_EQ(capture.recordingState(), CaptureEngine::recordingInProgress);

    processor.releaseResources();
    processor_test::prepare(processor, fs48, 1024);
    play(loop, large);
    EXPECT_EQ(capture.recordingState(), CaptureEngine::noRecording);

    ASSERT_EQ(capture.startCapture(sweep, 0.0f), "");
    for (int guard = 0; guard < 100 && capture.recordingState() == CaptureEngine::recordingInProgress;
         ++guard)
        play(loop, large);
    EXPECT_EQ(capture.recordingState(), CaptureEngine::recordingFinished);
}

TEST_F(CaptureProcessorTest, TheIoTestOwnsTheBlockAndTheRigDoesNotRun)
{
    // Loud settings the rig would apply to anything it plays.
    processor_test::setParameter(processor, "output_gain", 12.0f);
    processor_test::setParameter(processor, "input_gain", 12.0f);
    ASSERT_EQ(processor.captureEngine.startIoTest(), "");
    Loopback loop(600, 1.0f);
    juce::AudioBuffer<float> buffer(2, 256);
    const auto layout = layoutAt(fs48);
    processor.engine.tuner.detectedHz = 110.0f; // a note from before the test
    while (processor.captureEngine.testPhase() == CaptureEngine::testRunning)
        play(loop, buffer);
    // The meters followed the chirp out and back; the tuner let go of its note.
    const auto live = processor.readEditorSnapshot();
    EXPECT_GT(live.outputPeak, 0.4f);
    EXPECT_GT(live.inputPeak, 0.4f);
    EXPECT_EQ(live.tunerNote, "---");
    for (int i = 0; i < layout.chirpLength; i += 101)
        ASSERT_NEAR(loop.sent[static_cast<size_t>(layout.chirp1Start + i)], chirpSample(i, fs48), 2e-4) << i;
    for (const float sample : analysisTail(4096))
        ASSERT_EQ(sample, 0.0f); // the analysis ring is not fed
    EXPECT_EQ(processor.captureEngine.testOnset(), 600 + firstLoudChirpIndex(1.0f, fs48));

    // Done: the rig plays again.
    for (int i = 0; i < 256; ++i)
        buffer.setSample(0, i, 0.3f * static_cast<float>(std::sin(0.1 * i)));
    processor.processBlock(buffer, midi);
    EXPECT_GT(processor.captureEngine.inputMeter.load(), 0.29f);
    EXPECT_NE(analysisTail(256), std::vector<float>(256, 0.0f));
}

TEST_F(CaptureProcessorTest, CompareFeedsTheAnalysisRingWithWhatItPlays)
{
    ASSERT_EQ(
        processor.captureEngine.startCapture(writeSweep("proc-compare.wav", {sweepSamples(0.05)}), 0.0f), "");
    Loopback loop(512, 0.5f);
    juce::AudioBuffer<float> buffer(2, 256);
    while (processor.captureEngine.recordingState() == CaptureEngine::recordingInProgress)
        play(loop, buffer);
    for (const float sample : analysisTail(4096))
        ASSERT_EQ(sample, 0.0f);

    processor.captureEngine.comparePlaying.store(true);
    play(loop, buffer);
    const auto tail = analysisTail(256);
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ(tail[static_cast<size_t>(i)], buffer.getSample(0, i));
        ASSERT_EQ(buffer.getSample(0, i),
                  loop.heard[static_cast<size_t>(i)]); // the recording, from its start
    }
}

TEST_F(CaptureProcessorTest, LiveABFeedsTheMonitorOutputToTheAnalysisRing)
{
    // Two device inputs: the player gives the processor a stereo input.
    processor.setPlayConfigDetails(2, 2, fs48, 256);
    processor.prepareToPlay(fs48, 256);
    ASSERT_EQ(processor.captureEngine.startLiveAB(0, 1, 0, 1, 4096), "");
    juce::AudioBuffer<float> buffer(2, 256);
    for (int i = 0; i < 256; ++i)
    {
        buffer.setSample(0, i, 0.25f);
        buffer.setSample(1, i, 0.0625f * static_cast<float>(i % 4));
    }
    processor.processBlock(buffer, midi);
    const auto tail = analysisTail(256);
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ(buffer.getSample(0, i), 0.25f);
        ASSERT_EQ(tail[static_cast<size_t>(i)], buffer.getSample(1, i));
    }
}

TEST_F(CaptureProcessorTest, TheCaptureJobsAllocateNothingInTheAudioCallback)
{
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocator not hooked in this build";
    Loopback loop(512, 1.0f, 0.001f);
    loop.sent.reserve(1 << 21);
    loop.heard.reserve(1 << 21);
    juce::AudioBuffer<float> buffer(2, 256);
    for (int i = 0; i < 50; ++i)
        play(loop, buffer); // warm-up of the rig

    const auto count = [&](int blocks)
    {
        const zef_test::AllocationCounter counter;
        for (int i = 0; i < blocks; ++i)
            play(loop, buffer);
        return counter.count();
    };
    ASSERT_EQ(processor.captureEngine.startIoTest(), "");
    EXPECT_EQ(count(700), 0u);
    ASSERT_EQ(processor.captureEngine.startCapture(writeSweep("proc-alloc.wav", {sweepSamples(0.3)}), 0.0f),
              "");
    EXPECT_EQ(count(70), 0u);
    processor.captureEngine.comparePlaying.store(true);
    EXPECT_EQ(count(50), 0u);
    processor.captureEngine.compareSource.store(CaptureEngine::compareModel);
    EXPECT_EQ(count(50), 0u);
    ASSERT_EQ(processor.captureEngine.startLiveAB(0, 1, 1, 0, 4096), "");
    EXPECT_EQ(count(50), 0u);
}
} // namespace
