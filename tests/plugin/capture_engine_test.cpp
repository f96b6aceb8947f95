// The capture engine's handlers fed by a simulated loopback: the I/O test's figures, recording,
// alignment, the WAV output, compare playback and live A/B, and the audio thread's allocations.
#include "capture_test_support.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>

namespace
{
using namespace capture_test;
using Capture::CaptureEngine;

// Built from UTF-8 bytes so that the expected refusal texts below compare equal to the engine's
// strings, which join their two halves with this character.
const juce::String emDash = juce::String::fromUTF8("\xe2\x80\x94");

// Each test gets a fresh engine on the heap with only the device rate set; the refusal tests use a
// rate of 0, which the engine reports as a device that is not running.
std::unique_ptr<CaptureEngine> engineAt(double rate)
{
    auto engine = std::make_unique<CaptureEngine>();
    engine->sampleRate.store(rate);
    return engine;
}

// An I/O test whose input is `valueAfter` from `onsetSample` samples after chirp 1 starts, else 0:
// a latency planted exactly.
void runStepTest(CaptureEngine& engine, int onsetSample, float valueAfter)
{
    // The layout at the engine's own rate gives chirp 1's start, so the step begins exactly
    // onsetSample samples into the first chirp's response.
    const auto layout = layoutAt(engine.sampleRate.load());
    juce::AudioBuffer<float> buffer(1, 256);
    // Feeds 256-sample mono blocks until the handler returns false and lets go of the block. The
    // loop has no bound of its own, so the test's end is what stops it.
    for (int start = 0;; start += 256)
    {
        // Example: onsetSample 480 at 48 kHz puts the first nonzero sample 480 samples after
        // chirp1Start, which the alignment test then reads as exactly 10 ms.
        for (int i = 0; i < 256; ++i)
            buffer.setSample(0, i, start + i >= layout.chirp1Start + onsetSample ? valueAfter : 0.0f);
        if (!engine.processIoTestBlock(buffer))
            break;
    }
}

TEST(CaptureIoTest, LoopbackFiguresHoldForEveryBlockSize)
{
    const auto layout = layoutAt(fs48);
    // The index of the first chirp sample loud enough to pass the detector at full return. Before
    // analysis the onset is the loop delay plus this index.
    const int firstLoud = firstLoudChirpIndex(1.0f, fs48);
    ASSERT_GT(firstLoud, 0);
    for (const int blockSize : {1, 7, 64, 480, 512, 4096})
    {
        SCOPED_TRACE(blockSize);
        auto engine = engineAt(fs48);
        ASSERT_EQ(engine->startIoTest(), "");
        EXPECT_EQ(engine->testPhase(), CaptureEngine::testRunning);
        // The delay is 480 samples or the block size plus 13, whichever is larger: sizes 1, 7, 64
        // and 480 give 480, 512 gives 525 and 4096 gives 4109.
        const int delay = std::max(480, blockSize + 13);
        Loopback loop(delay, 1.0f);
        runIoTest(*engine, loop, blockSize);

        EXPECT_EQ(engine->testPhase(), CaptureEngine::testFinished);
        // What was played: the two chirps of the formula, silence elsewhere.
        ASSERT_GE(loop.sent.size(), static_cast<size_t>(layout.total));
        // Checks every 37th played sample against the chirp formula, with a tolerance of 2e-4 for
        // float rounding between the engine and the test's own formula.
        for (int i = 0; i < layout.total; i += 37)
        {
            const int inFirst = i - layout.chirp1Start;
            const int inSecond = i - layout.chirp2Start;
            double expected = 0.0;
            if (inFirst >= 0 && inFirst < layout.chirpLength)
                expected = chirpSample(inFirst, fs48);
            else if (inSecond >= 0 && inSecond < layout.chirpLength)
                expected = chirpSample(inSecond, fs48);
            ASSERT_NEAR(loop.sent[static_cast<size_t>(i)], expected, 2e-4) << i;
        }
        // Anything played past the layout's end, such as the tail of the last block, must be exact
        // zeros.
        for (size_t i = static_cast<size_t>(layout.total); i < loop.sent.size(); ++i)
            ASSERT_EQ(loop.sent[i], 0.0f);

        // The raw onset is the first threshold crossing, delay plus firstLoud. Example: with a
        // delay of 480, the latency is (480 + firstLoud) / 48 ms.
        EXPECT_EQ(engine->testOnset(), delay + firstLoud);
        EXPECT_NEAR(engine->testLatencyMs(), (delay + firstLoud) * 1000.0 / fs48, 1e-3);
        engine->analyseIoTest();
        EXPECT_EQ(engine->testOnset(), delay);      // the analysis settles on the chirp's match
        EXPECT_NEAR(engine->testEsr(), 0.0, 1e-12); // two identical chirp responses
        EXPECT_FALSE(engine->testClip());
        // -120 dB is the reading for a loopback with no planted noise.
        EXPECT_EQ(engine->testNoiseDb(), -120.0f);
    }
}

// The first sample above the threshold comes later the quieter the return (the chirp fades in
// and starts at 80 Hz); the latency, and the alignment built on it, must not.
TEST(CaptureIoTest, LatencyIsTheLoopDelayAtAnyReturnLevelOrPolarity)
{
    // 300 samples is 6.25 ms at 48 kHz and 3.125 ms at 96 kHz, and both are checked against the
    // analysed latency.
    const int delay = 300;
    const auto sweep = sweepSamples(0.05);
    const auto file = writeSweep("level.wav", {sweep});
    for (const double rate : {fs48, 96000.0})
        for (const float gain : {1.0f, 0.3f, 0.1f, -0.3f})
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, return gain " << gain);
            auto engine = engineAt(rate);
            ASSERT_EQ(engine->startIoTest(), "");
            // The third argument is the planted noise RMS, as in the noise-floor test. A negative
            // gain flips the polarity of the return.
            Loopback loop(delay, gain, 1e-3f);
            runIoTest(*engine, loop, 256);
            engine->analyseIoTest();
            EXPECT_EQ(engine->testOnset(), delay);
            EXPECT_FLOAT_EQ(engine->testLatencyMs(), static_cast<float>(delay * 1000.0 / rate));
            // Capture only accepts 48 kHz, so the alignment half of the check runs at that rate
            // only.
            if (rate != fs48)
                continue;

            ASSERT_EQ(engine->startCapture(file, 0.0f), "");
            Loopback capture(delay, 1.0f);
            runRecording(*engine, capture, 256);
            // The shift is the latency less the pre-roll. This puts sweep sample 100 at
            // alignPreRoll + 100 in the recording, exactly, with no interpolation.
            EXPECT_EQ(engine->alignRecording(), delay - CaptureEngine::alignPreRoll);
            EXPECT_EQ(engine->recordingBuffer()->getSample(0, CaptureEngine::alignPreRoll + 100), sweep[100]);
        }

    // A return that never passes the threshold still measures nothing and moves nothing.
    auto engine = engineAt(fs48);
    ASSERT_EQ(engine->startIoTest(), "");
    // At a return gain of 0.04 the chirp stays under the detector threshold, unlike the 0.1 used
    // above.
    Loopback quiet(delay, 0.04f, 1e-3f);
    runIoTest(*engine, quiet, 256);
    engine->analyseIoTest();
    // -1 marks "no onset", and alignRecording then returns -1 as well.
    EXPECT_EQ(engine->testOnset(), -1);
    EXPECT_EQ(engine->testLatencyMs(), -1.0f);
    ASSERT_EQ(engine->startCapture(file, 0.0f), "");
    Loopback capture(delay, 1.0f);
    runRecording(*engine, capture, 256);
    EXPECT_EQ(engine->alignRecording(), -1);
}

TEST(CaptureIoTest, NoiseFloorReadsThePlantedLevel)
{
    // Planted RMS values of 1e-3 and 1e-2 should read about -60 dB and -40 dB, within 1 dB.
    for (const double rms : {1e-3, 1e-2})
    {
        auto engine = engineAt(fs48);
        ASSERT_EQ(engine->startIoTest(), "");
        Loopback loop(512, 1.0f, static_cast<float>(rms));
        runIoTest(*engine, loop, 256);
        engine->analyseIoTest();
        EXPECT_NEAR(engine->testNoiseDb(), 20.0 * std::log10(rms), 1.0) << rms;
    }
}

TEST(CaptureIoTest, ClippingThresholdSitsBetween098And099)
{
    // 0.99 counts as clipping and 0.98 does not. The 2.5 return gain drives the loop into its clip
    // level, the fourth argument, so the measured peak equals clipAt.
    for (const auto& [clipAt, clips] : {std::pair{0.99f, true}, std::pair{0.98f, false}})
    {
        auto engine = engineAt(fs48);
        ASSERT_EQ(engine->startIoTest(), "");
        Loopback loop(512, 2.5f, 0.0f, clipAt);
        runIoTest(*engine, loop, 512);
        engine->analyseIoTest();
        EXPECT_FLOAT_EQ(engine->testPeak(), clipAt);
        EXPECT_EQ(engine->testClip(), clips) << clipAt;
    }
}

TEST(CaptureIoTest, RepeatabilityIsTheErrorToSignalRatioOfTheTwoChirps)
{
    auto engine = engineAt(fs48);
    ASSERT_EQ(engine->startIoTest(), "");
    // Noise of 0.005 makes the two chirp responses differ, so the ratio must come out above 1e-4
    // rather than at zero.
    Loopback loop(700, 0.8f, 0.005f);
    runIoTest(*engine, loop, 128);
    engine->analyseIoTest();

    // The ratio computed from the planted input: chirp 2's response against chirp 1's, from the onset.
    const auto layout = layoutAt(fs48);
    const int onset = engine->testOnset();
    ASSERT_GE(onset, 700);
    // The compared length is the smallest of three spans: the gap between the chirps less the
    // onset, the chirp plus 12000 samples of tail, and what is left of the layout after chirp 2's
    // response starts.
    const int n = std::min({layout.chirp2Start - layout.chirp1Start - onset, layout.chirpLength + 12000,
                            layout.total - (layout.chirp2Start + onset)});
    double error = 0.0, signal = 0.0;
    for (int k = 0; k < n; ++k)
    {
        const double a = loop.heard[static_cast<size_t>(layout.chirp1Start + onset + k)];
        const double b = loop.heard[static_cast<size_t>(layout.chirp2Start + onset + k)];
        // The error energy is the squared difference of the two responses. The signal energy is
        // chirp 1's response alone, and ESR = error / signal.
        error += (a - b) * (a - b);
        signal += a * a;
    }
    EXPECT_GT(error / signal, 1e-4);
    // A relative tolerance of 1e-6 plus 1e-9 absolute allows for the engine summing in another
    // order or precision.
    EXPECT_NEAR(engine->testEsr(), error / signal, 1e-6 * (error / signal) + 1e-9);
}

TEST(CaptureIoTest, SilentInputMeasuresNothing)
{
    auto engine = engineAt(fs48);
    ASSERT_EQ(engine->startIoTest(), "");
    Loopback loop(512, 0.0f);
    runIoTest(*engine, loop, 512);
    engine->analyseIoTest();
    // When nothing crossed the threshold, latency and ESR both report -1 and the noise floor
    // reports -120 dB.
    EXPECT_EQ(engine->testLatencyMs(), -1.0f);
    EXPECT_EQ(engine->testEsr(), -1.0f);
    EXPECT_EQ(engine->testNoiseDb(), -120.0f);

    // Silence after the onset sample: no energy, so no ratio.
    auto step = engineAt(fs48);
    ASSERT_EQ(step->startIoTest(), "");
    const auto layout = layoutAt(fs48);
    // One-sample blocks place a single 0.5 click at chirp1Start + 100, so the analysed onset must
    // be exactly 100.
    juce::AudioBuffer<float> buffer(1, 1);
    for (int t = 0; step->testPhase() == CaptureEngine::testRunning; ++t)
    {
        buffer.setSample(0, 0, t == layout.chirp1Start + 100 ? 0.5f : 0.0f);
        (void)step->processIoTestBlock(buffer);
    }
    // Chirp 2's response window is all zeros, so the error energy equals chirp 1's energy and the
    // ratio is exactly 1.
    step->analyseIoTest();
    EXPECT_EQ(step->testOnset(), 100);
    EXPECT_NEAR(step->testEsr(), 1.0, 1e-9); // a click in chirp 1's response only
}

TEST(CaptureIoTest, AnyDeviceRateRunsWithOneSecondChirps)
{
    auto engine = engineAt(44100.0);
    ASSERT_EQ(engine->startIoTest(), "");
    Loopback loop(512, 1.0f);
    runIoTest(*engine, loop, 441);
    const auto layout = layoutAt(44100.0);
    // 2 × (44100 + 22050) + 17640 = 149940 samples, where 44100 is one second of chirp at this
    // rate.
    EXPECT_EQ(layout.total, 2 * (44100 + 22050) + 17640);
    EXPECT_NEAR(loop.sent[static_cast<size_t>(layout.chirp2Start + 30000)], chirpSample(30000, 44100.0),
                2e-4);
    // 441-sample blocks do not divide the layout evenly, yet the onset is still the delay plus the
    // first loud index at 44.1 kHz.
    EXPECT_EQ(engine->testOnset(), 512 + firstLoudChirpIndex(1.0f, 44100.0));
}

// The device came back mid-test: at another rate the rest of the signal would play at the wrong
// speed and the latency count samples of two rates; at the same rate the round trip may have changed.
// The test ends there as failed, measuring nothing, and the rig has the block.
TEST(CaptureIoTest, ADeviceRestartMidTestEndsItAsFailed)
{
    // 48 kHz: the device restarted at the same rate (another buffer size), so the round trip changed.
    for (const double rate : {44100.0, 96000.0, 48000.0})
    {
        SCOPED_TRACE(rate);
        // The engine always starts at 48 kHz; the loop's rate is stored only after part of the
        // test has run.
        auto engine = engineAt(fs48);
        ASSERT_EQ(engine->startIoTest(), "");
        Loopback loop(480, 1.0f);
        juce::AudioBuffer<float> buffer(2, 512);
        while (engine->testOnset() < 0) // past chirp 1's onset: a latency was measured at 48 kHz
        {
            loop.feed(buffer);
            ASSERT_TRUE(engine->processIoTestBlock(buffer));
            loop.hear(buffer);
        }
        // The rate is changed first and the restart is noted after it. For 48000 the rate is
        // unchanged, so only the restart itself ends the test.
        engine->sampleRate.store(rate);
        engine->noteDeviceRestart();
        const auto played = loop.sent.size();
        runIoTest(*engine, loop, 512);
        EXPECT_EQ(loop.sent.size(), played); // the first block at the new rate was let go
        EXPECT_EQ(engine->testPhase(), CaptureEngine::testFinished);
        // testRateChanged reports the ended test even when the rate is the same, as in the 48 kHz
        // case.
        EXPECT_TRUE(engine->testRateChanged());
        EXPECT_TRUE(engine->isIdle());
        engine->analyseIoTest();
        EXPECT_EQ(engine->testLatencyMs(), -1.0f);
        EXPECT_EQ(engine->testOnset(), -1);
        EXPECT_EQ(engine->testEsr(), -1.0f);

        // A test at the new rate runs whole.
        ASSERT_EQ(engine->startIoTest(), "");
        // Starting a new test clears the flag, and a full run at the new rate measures normally.
        EXPECT_FALSE(engine->testRateChanged());
        Loopback fresh(512, 1.0f);
        runIoTest(*engine, fresh, 512);
        EXPECT_EQ(engine->testOnset(), 512 + firstLoudChirpIndex(1.0f, rate));
    }
}

TEST(CaptureIoTest, StartRefusalsAndCancel)
{
    auto stopped = engineAt(0.0);
    // A rate of 0 is refused before anything else is checked.
    EXPECT_EQ(stopped->startIoTest(), "Audio device is not running");

    auto engine = engineAt(fs48);
    ASSERT_EQ(engine->startIoTest(), "");
    // A second start and a live A/B are both refused while the test is running.
    EXPECT_EQ(engine->startIoTest(), "Test already running");
    EXPECT_EQ(engine->startLiveAB(0, 1, 1, 0, 512), "I/O test in progress");

    // Cancel ends a running test: the handler lets go of the next block.
    (void)engine->cancel();
    EXPECT_EQ(engine->testPhase(), CaptureEngine::testIdle);
    juce::AudioBuffer<float> buffer(2, 64);
    EXPECT_FALSE(engine->processIoTestBlock(buffer));
    EXPECT_EQ(engine->startIoTest(), "");
}

// ---------------------------------------------------------------- recording

TEST(CaptureRecording, StartRefusalsInTheirOrder)
{
    // Each file stands for one refusal: a good sweep, a 44.1 kHz sweep, a text body named .wav, an
    // empty sweep and a path never written.
    const auto good = writeSweep("good.wav", {sweepSamples(0.1)});
    const auto at441 = writeSweep("at441.wav", {sweepSamples(0.1, 44100.0)}, 44100.0);
    const auto notAudio = good.getSiblingFile("not-audio.wav");
    notAudio.replaceWithText("RIFF but not really");
    const auto empty = writeSweep("empty.wav", {std::vector<float>{}});
    const auto missing = good.getSiblingFile("missing.wav");

    auto at44 = engineAt(44100.0);
    // The device rate is checked before the file, so even a good sweep is refused. The current
    // rate is shown in kHz to one decimal.
    EXPECT_EQ(at44->startCapture(good, 0.0f),
              "Audio device must run at 48 kHz for capture (currently 44.1 kHz)");
    auto stopped = engineAt(0.0);
    EXPECT_EQ(stopped->startCapture(good, 0.0f),
              "Audio device must run at 48 kHz for capture (currently 0.0 kHz)");
    auto nearly = engineAt(48000.5);
    // 48000.5 Hz is accepted, so the rate check allows at least half a hertz off 48 kHz.
    EXPECT_EQ(nearly->startCapture(good, 0.0f), "");

    auto engine = engineAt(fs48);
    // The file checks come in order: a missing file, then one that cannot be read or is empty,
    // then one at the wrong rate.
    EXPECT_EQ(engine->startCapture(missing, 0.0f),
              "Sweep file not found " + emDash + " run the trainer setup first");
    EXPECT_EQ(engine->startCapture(notAudio, 0.0f), "Could not read sweep file");
    EXPECT_EQ(engine->startCapture(empty, 0.0f), "Could not read sweep file");
    EXPECT_EQ(engine->startCapture(at441, 0.0f), "Sweep file is not 48 kHz");
    // None of the refusals leaves a recording state behind.
    EXPECT_EQ(engine->recordingState(), CaptureEngine::noRecording);

    ASSERT_EQ(engine->startCapture(good, 0.0f), "");
    // While a take is running, a second capture, an I/O test and live A/B are all refused.
    EXPECT_EQ(engine->startCapture(good, 0.0f), "Capture already in progress");
    EXPECT_EQ(engine->startIoTest(), "Capture in progress " + emDash + " stop it first");
    EXPECT_EQ(engine->startLiveAB(0, 1, 1, 0, 512), "Capture in progress " + emDash + " stop it first");
}

TEST(CaptureRecording, RecordsInputZeroWhilePlayingTheSweepEverywhere)
{
    const auto sweep = sweepSamples(0.5);
    // The file's second channel is a constant 0.9, so the played signal must follow the first
    // channel only.
    auto right = sweep;
    for (auto& v : right)
        v = 0.9f;
    const auto file = writeSweep("stereo.wav", {sweep, right});
    for (const int blockSize : {1, 333, 4096})
    {
        SCOPED_TRACE(blockSize);
        auto engine = engineAt(fs48);
        ASSERT_EQ(engine->startCapture(file, -6.0f), "");
        // The delay is at least 500 samples and at least one block long.
        Loopback loop(std::max(blockSize, 500), 0.5f);
        runRecording(*engine, loop, blockSize, 2);
        EXPECT_EQ(engine->recordingState(), CaptureEngine::recordingFinished);

        // -6 dB gives a factor of 10^(-6/20) ≈ 0.501 applied to every played sample.
        const float gain = std::pow(10.0f, -6.0f / 20.0f);
        EXPECT_NEAR(gain, 0.501f, 1e-3);
        for (size_t i = 0; i < sweep.size(); i += 41)
            ASSERT_NEAR(loop.sent[i], gain * sweep[i], 1e-6) << i; // the left channel only
        const auto* recording = engine->recordingBuffer();
        ASSERT_EQ(recording->getNumSamples(), static_cast<int>(sweep.size()));
        for (size_t i = 0; i < sweep.size(); i += 41)
            ASSERT_EQ(recording->getSample(0, static_cast<int>(i)), loop.heard[i]) << i;
        // The expected peak is 0.5 × 0.501 × 0.4 ≈ 0.1002: the return gain times the level gain
        // times 0.4.
        EXPECT_NEAR(engine->recordPeak(), 0.5f * gain * 0.4f, 1e-3);
    }
}

TEST(CaptureRecording, TheLastBlockEndsTheRecordingAndIsSilentAfterTheSweep)
{
    // The sweep is 1324 samples long. Two 512-sample blocks record 1024, which leaves 300 for the
    // third block.
    const auto file = writeSweep("short.wav", {sweepSamples(1324.0 / fs48)});
    auto engine = engineAt(fs48);
    ASSERT_EQ(engine->startCapture(file, 0.0f), "");
    juce::AudioBuffer<float> buffer(2, 512);
    buffer.clear();
    ASSERT_TRUE(engine->processCaptureBlock(buffer));
    ASSERT_TRUE(engine->processCaptureBlock(buffer));
    EXPECT_EQ(engine->recordedSamples(), 1024);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            buffer.setSample(ch, i, 1.0f);
    ASSERT_TRUE(engine->processCaptureBlock(buffer)); // 300 left
    EXPECT_EQ(engine->recordingState(), CaptureEngine::recordingFinished);
    // After the final block, recordedSamples still reads 1024, although recording sample 1323
    // already holds that block's input.
    EXPECT_EQ(engine->recordedSamples(), 1024);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_NE(buffer.getSample(ch, 299), 1.0f);
        // In the final block, samples 300 to 511 are silenced on both channels, while sample 299
        // was replaced by the sweep rather than left as the input.
        EXPECT_EQ(buffer.getMagnitude(ch, 300, 212), 0.0f);
    }
    EXPECT_EQ(engine->recordingBuffer()->getSample(0, 1323), 1.0f);
    // Once the take is finished, the handler takes no more blocks.
    EXPECT_FALSE(engine->processCaptureBlock(buffer));
}

TEST(CaptureRecording, SilentLevelStillRecordsAndCancelDropsOnlyARecordingInProgress)
{
    const auto file = writeSweep("quiet.wav", {sweepSamples(0.05)});
    auto engine = engineAt(fs48);
    // At -100 dB the played block measures exactly 0, yet the engine still records its input.
    ASSERT_EQ(engine->startCapture(file, -100.0f), "");
    Loopback loop(2400, 1.0f);
    juce::AudioBuffer<float> buffer(2, 100);
    buffer.clear();
    loop.feed(buffer);
    ASSERT_TRUE(engine->processCaptureBlock(buffer));
    EXPECT_EQ(buffer.getMagnitude(0, 100), 0.0f);
    EXPECT_EQ(engine->recordedSamples(), 100);

    // cancel returned false here, with a take in progress; below it returns true while compare is
    // playing. Either way only the unfinished take is dropped.
    EXPECT_FALSE(engine->cancel());
    EXPECT_EQ(engine->recordingState(), CaptureEngine::noRecording);
    EXPECT_FALSE(engine->processCaptureBlock(buffer));

    ASSERT_EQ(engine->startCapture(file, 0.0f), "");
    runRecording(*engine, loop, 256);
    EXPECT_EQ(engine->recordingState(), CaptureEngine::recordingFinished);
    engine->comparePlaying.store(true);
    EXPECT_TRUE(engine->cancel()); // compare was playing
    EXPECT_EQ(engine->recordingState(), CaptureEngine::recordingFinished);
}

// The sweep goes to a real amplifier: no level asks for more than the sweep file itself holds.
TEST(CaptureRecording, TheSweepNeverPlaysAboveFullLevel)
{
    const auto sweep = sweepSamples(0.05);
    const auto file = writeSweep("loud.wav", {sweep});
    float peak = 0.0f;
    // The peak of the first 2400 samples, which is the span one block plays.
    for (int i = 0; i < 2400; ++i)
        peak = std::max(peak, std::abs(sweep[static_cast<size_t>(i)]));
    // A level of +40 dB, infinity or 1e30 must all play at the file's own peak, so the gain never
    // goes above unity.
    for (const float level : {40.0f, std::numeric_limits<float>::infinity(), 1e30f})
    {
        SCOPED_TRACE(level);
        auto engine = engineAt(fs48);
        ASSERT_EQ(engine->startCapture(file, level), "");
        juce::AudioBuffer<float> buffer(2, 2400);
        buffer.clear();
        ASSERT_TRUE(engine->processCaptureBlock(buffer));
        EXPECT_FLOAT_EQ(buffer.getMagnitude(0, 0, 2400), peak);
    }
}

// The device came back at another rate: the rest of a take would play and record at that rate,
// and a finished 48 kHz take would play at the wrong pitch, so neither goes on.
TEST(CaptureRecording, AnotherDeviceRateDropsTheTakeInProgressAndStopsCompare)
{
    const auto file = writeSweep("rate.wav", {sweepSamples(0.05)});
    auto engine = engineAt(fs48);
    ASSERT_EQ(engine->startCapture(file, 0.0f), "");
    Loopback loop(2400, 1.0f);
    juce::AudioBuffer<float> buffer(2, 100);
    buffer.clear();
    ASSERT_TRUE(engine->processCaptureBlock(buffer));
    // A rate change in the middle of a take makes the handler decline the block and reset the
    // state to noRecording.
    engine->sampleRate.store(96000.0);
    EXPECT_FALSE(engine->processCaptureBlock(buffer));
    EXPECT_EQ(engine->recordingState(), CaptureEngine::noRecording);

    engine->sampleRate.store(fs48);
    ASSERT_EQ(engine->startCapture(file, 0.0f), "");
    runRecording(*engine, loop, 256);
    ASSERT_EQ(engine->recordingState(), CaptureEngine::recordingFinished);
    // A finished 48 kHz take is not played in compare at 44.1 kHz or 96 kHz; the first block
    // switches compare off.
    for (const double rate : {44100.0, 96000.0})
    {
        engine->sampleRate.store(rate);
        engine->comparePlaying.store(true);
        EXPECT_FALSE(engine->processCompareBlock(buffer, nullptr)) << rate;
        EXPECT_FALSE(engine->comparePlaying.load()) << rate;
    }
    // Back at 48 kHz, the take is still there and compare plays it.
    engine->sampleRate.store(fs48);
    engine->comparePlaying.store(true);
    EXPECT_TRUE(engine->processCompareBlock(buffer, nullptr));
    EXPECT_EQ(engine->recordingState(), CaptureEngine::recordingFinished);
}

// ---------------------------------------------------------------- alignment and the WAV file

TEST(CaptureAlignment, TenMillisecondsShiftsBy416OnceAndLeavesThePreRoll)
{
    auto engine = engineAt(fs48);
    ASSERT_EQ(engine->startIoTest(), "");
    // A step 480 samples in at 48 kHz measures exactly 10 ms.
    runStepTest(*engine, 480, 0.5f);
    ASSERT_FLOAT_EQ(engine->testLatencyMs(), 10.0f);

    const auto sweep = sweepSamples(0.25);
    const auto file = writeSweep("align.wav", {sweep});
    EXPECT_EQ(engine->alignRecording(), -1); // nothing recorded yet
    ASSERT_EQ(engine->startCapture(file, 0.0f), "");
    Loopback loop(480, 1.0f);
    runRecording(*engine, loop, 240);

    // 480 samples of latency less the 64-sample pre-roll gives a shift of 416.
    EXPECT_EQ(engine->alignRecording(), 416);
    const auto* recording = engine->recordingBuffer();
    ASSERT_EQ(recording->getNumSamples(), static_cast<int>(sweep.size()));
    // After the shift the sweep starts at index 64, and the last 416 samples are filled with
    // zeros.
    for (int k = 64; k < recording->getNumSamples() - 416; k += 13)
        ASSERT_EQ(recording->getSample(0, k), sweep[static_cast<size_t>(k - 64)]) << k;
    EXPECT_EQ(recording->getMagnitude(0, recording->getNumSamples() - 416, 416), 0.0f);

    // A second call returns the same shift and the same buffer, with the data not moved again.
    EXPECT_EQ(engine->alignRecording(), 416);
    EXPECT_EQ(recording, engine->recordingBuffer()); // not shifted again
    EXPECT_EQ(engine->recordingBuffer()->getSample(0, 64), sweep[0]);
}

TEST(CaptureAlignment, ShortLatencyShiftsNothingAndNoMeasurementRefuses)
{
    const auto file = writeSweep("align2.wav", {sweepSamples(0.05)});
    // A 48-sample onset (1 ms) is shorter than the pre-roll, so the shift is 0. With no onset the
    // answer is -1. In both cases the data stays as recorded.
    for (const auto& [onset, expected] : {std::pair{48, 0}, std::pair{-1, -1}})
    {
        auto engine = engineAt(fs48);
        ASSERT_EQ(engine->startIoTest(), "");
        if (onset >= 0)
            runStepTest(*engine, onset, 0.5f);
        else
            runStepTest(*engine, 0, 0.0f);
        ASSERT_EQ(engine->startCapture(file, 0.0f), "");
        Loopback loop(512, 1.0f);
        runRecording(*engine, loop, 256);
        // A copy taken before alignment, so the loop can show that nothing moved.
        const auto before = *engine->recordingBuffer();
        EXPECT_EQ(engine->alignRecording(), expected);
        EXPECT_EQ(engine->alignShift(), expected);
        for (int k = 0; k < before.getNumSamples(); k += 7)
            ASSERT_EQ(engine->recordingBuffer()->getSample(0, k), before.getSample(0, k));
    }
}

TEST(CaptureWavOutput, WritesTheFinishedRecordingAt48kHz24Bit)
{
    auto engine = engineAt(fs48);
    const auto target = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                            .getChildFile("capture-out")
                            .getChildFile("take.wav");
    // With no recording, export fails and writes no file.
    EXPECT_FALSE(engine->exportRecordingWav(target));
    EXPECT_FALSE(target.exists());

    const auto file = writeSweep("export.wav", {sweepSamples(0.1)});
    ASSERT_EQ(engine->startCapture(file, 0.0f), "");
    Loopback loop(512, 0.7f);
    runRecording(*engine, loop, 512);
    ASSERT_TRUE(engine->exportRecordingWav(target));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(target));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->sampleRate, 48000.0);
    EXPECT_EQ(reader->numChannels, 1u);
    EXPECT_EQ(reader->bitsPerSample, 24u);
    // 0.1 s at 48 kHz is 4800 samples, written as one channel at 24 bits.
    ASSERT_EQ(reader->lengthInSamples, 4800);
    juce::AudioBuffer<float> back(1, 4800);
    reader->read(&back, 0, 4800, 0, true, false);
    for (int i = 0; i < 4800; i += 3)
        ASSERT_NEAR(back.getSample(0, i), loop.heard[static_cast<size_t>(i)], 1.0 / (1 << 23)) << i;
}

// ---------------------------------------------------------------- compare playback

class CaptureCompareTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sweep = sweepSamples(0.02); // 960 samples
        ASSERT_EQ(engine->startCapture(writeSweep("compare.wav", {sweep}), 0.0f), "");
        Loopback loop(256, 0.5f);
        runRecording(*engine, loop, 256);
        // The loop's return is what the engine recorded; it is kept as the expected compare
        // output.
        recorded = loop.heard;
        ASSERT_EQ(engine->recordingState(), CaptureEngine::recordingFinished);
    }

    // Member initialisers run before SetUp, so the engine already exists when SetUp starts the
    // capture.
    std::unique_ptr<CaptureEngine> engine = engineAt(fs48);
    std::vector<float> sweep;
    std::vector<float> recorded;
};

TEST_F(CaptureCompareTest, LoopsTheRecordingOrTheSweepThroughTheModel)
{
    juce::AudioBuffer<float> buffer(2, 700);
    // Compare plays only while comparePlaying is set.
    EXPECT_FALSE(engine->processCompareBlock(buffer, nullptr)); // not playing
    engine->comparePlaying.store(true);

    struct Case
    {
        int source;
        Model::IModelProcessor* model;
        float expectedGain;
        bool fromSweep;
    };
    ScalingModel model(0.25f, 3.0f);
    ScalingModel unloaded(0.25f, 3.0f, false);
    // compareReal plays the recording, scaled by 3 only through a loaded model. compareModel plays
    // the sweep scaled by 0.25, and silence when the model is missing or not loaded.
    const Case cases[] = {{CaptureEngine::compareReal, nullptr, 1.0f, false},
                          {CaptureEngine::compareReal, &unloaded, 1.0f, false},
                          {CaptureEngine::compareReal, &model, 3.0f, false},
                          {CaptureEngine::compareModel, &model, 0.25f, true},
                          {CaptureEngine::compareModel, nullptr, 0.0f, true},
                          {CaptureEngine::compareModel, &unloaded, 0.0f, true}};
    for (const auto& c : cases)
    {
        engine->compareSource.store(c.source);
        engine->comparePos.store(900);
        ASSERT_TRUE(engine->processCompareBlock(buffer, c.model));
        for (int i = 0; i < 700; ++i)
        {
            // Starting at 900 in a 960-sample loop, the block wraps after 60 samples, so output i
            // reads index (900 + i) mod 960.
            const auto index = static_cast<size_t>((900 + i) % 960);
            const float expected = c.expectedGain * (c.fromSweep ? sweep[index] : recorded[index]);
            ASSERT_FLOAT_EQ(buffer.getSample(0, i), expected) << i;
            // Both output channels carry the same signal.
            ASSERT_EQ(buffer.getSample(1, i), buffer.getSample(0, i));
        }
        // The position ends at (900 + 700) mod 960 = 640.
        EXPECT_EQ(engine->comparePos.load(), (900 + 700) % 960);
    }
}

TEST_F(CaptureCompareTest, StartingANewRecordingStopsCompare)
{
    engine->comparePlaying.store(true);
    // A new capture turns compare off at once, before any block runs.
    ASSERT_EQ(engine->startCapture(writeSweep("compare2.wav", {sweepSamples(0.01)}), 0.0f), "");
    EXPECT_FALSE(engine->comparePlaying.load());
    juce::AudioBuffer<float> buffer(1, 64);
    EXPECT_FALSE(engine->processCompareBlock(buffer, nullptr));
}

// ---------------------------------------------------------------- live A/B

TEST(CaptureLiveAB, DryToTheAmplifierAndTheSelectedSourceToTheMonitor)
{
    auto engine = engineAt(fs48);
    juce::AudioBuffer<float> buffer(2, 256);
    EXPECT_FALSE(engine->processLiveAbBlock(buffer, nullptr)); // off
    // With these arguments, output 1 gets the dry guitar from input 0, and output 0 gets the
    // monitor.
    ASSERT_EQ(engine->startLiveAB(0, 1, 1, 0, 512), "");
    ScalingModel model(0.5f, 2.0f);

    const auto fill = [&buffer]
    {
        for (int i = 0; i < 256; ++i)
        {
            buffer.setSample(0, i, 0.01f * static_cast<float>(i % 50));   // guitar
            buffer.setSample(1, i, -0.002f * static_cast<float>(i % 30)); // real amplifier's return
        }
    };
    // Source 1 monitors the amplifier's return from input 1, doubled through a model. Source 2
    // monitors the guitar at 0.5 through the model, and silence without one.
    for (const auto& [source, withModel] :
         {std::pair{1, true}, std::pair{2, true}, std::pair{1, false}, std::pair{2, false}})
    {
        fill();
        engine->compareSource.store(source);
        ASSERT_TRUE(engine->processLiveAbBlock(buffer, withModel ? &model : nullptr));
        for (int i = 0; i < 256; ++i)
        {
            const float guitar = 0.01f * static_cast<float>(i % 50);
            const float amp = -0.002f * static_cast<float>(i % 30);
            ASSERT_FLOAT_EQ(buffer.getSample(1, i), guitar);
            const float monitor =
                source == 2 ? (withModel ? 0.5f * guitar : 0.0f) : amp * (withModel ? 2.0f : 1.0f);
            ASSERT_FLOAT_EQ(buffer.getSample(0, i), monitor);
        }
    }
    // The main output reported is 0, the monitor channel in this setup.
    EXPECT_EQ(engine->liveMainOutput(), 0);
}

TEST(CaptureLiveAB, ABlockThatDoesNotFitIsSilentNeverTheRig)
{
    auto engine = engineAt(fs48);
    ASSERT_EQ(engine->startLiveAB(0, 0, 0, 1, 4096), "");
    juce::AudioBuffer<float> mono(1, 128);
    for (int i = 0; i < 128; ++i)
        mono.setSample(0, i, 0.5f);
    EXPECT_TRUE(engine->processLiveAbBlock(mono, nullptr)); // main output 1 on one channel
    // The whole 0.5 input is cleared, so nothing from a block that does not fit reaches any
    // output.
    EXPECT_EQ(mono.getMagnitude(0, 128), 0.0f);

    ASSERT_EQ(engine->startLiveAB(0, 1, 1, 0, 8), ""); // at least 16 samples of scratch
    // 17 samples exceed the 16 of scratch reserved for a request of 8, so that block comes back
    // silent.
    juce::AudioBuffer<float> longer(2, 17);
    longer.clear();
    for (int i = 0; i < 17; ++i)
        longer.setSample(0, i, 0.5f);
    EXPECT_TRUE(engine->processLiveAbBlock(longer, nullptr));
    EXPECT_EQ(longer.getMagnitude(0, 17), 0.0f);
    juce::AudioBuffer<float> fits(2, 16);
    fits.clear();
    for (int i = 0; i < 16; ++i)
        fits.setSample(0, i, 0.5f);
    EXPECT_TRUE(engine->processLiveAbBlock(fits, nullptr));
    // 16 samples fit, so the guitar is copied through to output 1.
    EXPECT_EQ(fits.getSample(1, 3), 0.5f);

    juce::AudioBuffer<float> empty(2, 0);
    // An empty block is accepted without any effect.
    EXPECT_TRUE(engine->processLiveAbBlock(empty, nullptr));
}

// ---------------------------------------------------------------- the audio thread

TEST(CaptureAudioThread, HandlersAllocateNothing)
{
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocator not hooked in this build";
    auto engine = engineAt(fs48);
    ScalingModel model(0.5f, 2.0f);
    juce::AudioBuffer<float> buffer(2, 512);
    Loopback loop(1024, 1.0f, 0.001f);
    // Reserving the loop's own vectors keeps its pushes from counting, because the counter also
    // spans feed and hear.
    loop.sent.reserve(1 << 20);
    loop.heard.reserve(1 << 20);
    const auto runBlocks = [&](int blocks)
    {
        // Each call counts allocations only within its own scope, so each phase is checked on its
        // own.
        const zef_test::AllocationCounter counter;
        for (int b = 0; b < blocks; ++b)
        {
            loop.feed(buffer);
            engine->updateInputMeter(buffer);
            if (!engine->processIoTestBlock(buffer) && !engine->processCaptureBlock(buffer) &&
                !engine->processCompareBlock(buffer, &model))
                (void)engine->processLiveAbBlock(buffer, &model);
            loop.hear(buffer);
        }
        return counter.count();
    };
    ASSERT_EQ(engine->startIoTest(), "");
    // The same dispatch order as an audio callback, checked in four phases: I/O test, capture,
    // compare through the model, then live A/B.
    EXPECT_EQ(runBlocks(400), 0u);
    ASSERT_EQ(engine->startCapture(writeSweep("alloc.wav", {sweepSamples(0.2)}), 0.0f), "");
    EXPECT_EQ(runBlocks(40), 0u);
    engine->comparePlaying.store(true);
    engine->compareSource.store(CaptureEngine::compareModel);
    EXPECT_EQ(runBlocks(40), 0u);
    ASSERT_EQ(engine->startLiveAB(0, 1, 1, 0, 4096), "");
    EXPECT_EQ(runBlocks(40), 0u);
}
} // namespace
