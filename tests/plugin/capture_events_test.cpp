// The capture page's events against the real editor: the compare controls, the I/O test start
// with its routing, live A/B in the plug-in, the capture channels and cancel.
#include "capture_test_support.h"
#include "editor_test_fixture.h"

#include "capture/capture_routing.h"

namespace
{
using namespace capture_test;
using Capture::CaptureEngine;

// Each test sends page events through emit and then reads the capture engine's atomics directly,
// so every handler's effect is checked without an audio thread running.
class CaptureEventsTest : public EditorFixture
{
protected:
    CaptureEngine& capture() const { return processor->captureEngine; }

    // A finished recording of `seconds`.
    void record(double seconds)
    {
        // The processor is prepared before the start, because a start refuses while the device is
        // not running (see TheIoTestStartsOrSaysWhyNot); runRecording then feeds the loopback
        // until the sweep has been recorded.
        processor->prepareToPlay(fs48, 512);
        ASSERT_EQ(capture().startCapture(writeSweep("events.wav", {sweepSamples(seconds)}), 0.0f), "");
        Loopback loop(512, 0.5f);
        runRecording(capture(), loop, 512);
        ASSERT_EQ(capture().recordingState(), CaptureEngine::recordingFinished);
    }

    // Returns a void var when the callback was never called, so indexing the result gives void
    // instead of failing on an empty call list.
    [[nodiscard]] juce::var lastPayload(const juce::String& callback) const
    {
        const auto calls = callsOf(callback);
        return calls.empty() ? juce::var() : payloadOf(calls.back());
    }
};

TEST_F(CaptureEventsTest, CompareControls)
{
    emit("captureCompare", object({{"action", "play"}}));
    EXPECT_FALSE(capture().comparePlaying.load()); // nothing recorded yet
    // A seek with nothing recorded leaves comparePos at 0.
    emit("captureCompare", object({{"action", "seek"}, {"pos", 1.0}}));
    EXPECT_EQ(capture().comparePos.load(), 0);

    record(3.0);
    emit("captureCompare", object({{"action", "play"}}));
    EXPECT_TRUE(capture().comparePlaying.load());
    emit("captureCompare", object({{"action", "stop"}}));
    EXPECT_FALSE(capture().comparePlaying.load());

    // Positions are seconds at 48 kHz: 1.5 s gives 72000. The 3 s recording holds 144000 samples,
    // so 10 s and 1e300 clamp to the last index, 143999. Negative, non-numeric and 0.0000104 s
    // (about half a sample) all land on 0.
    const std::pair<juce::var, int> seeks[] = {{1.5, 72000},        {10.0, 143999},  {-2.0, 0},
                                               {juce::var("x"), 0}, {1e300, 143999}, {0.0000104, 0}};
    for (const auto& [pos, expected] : seeks)
    {
        // The position is reset before each case, so every case shows a fresh write rather than a
        // value left by the previous one.
        capture().comparePos.store(12345);
        emit("captureCompare", object({{"action", "seek"}, {"pos", pos}}));
        EXPECT_EQ(capture().comparePos.load(), expected) << pos.toString();
    }

    // Only the exact lower-case "model" selects source 2; any other string, the empty one
    // included, selects 1.
    const std::pair<const char*, int> sources[] = {{"model", 2}, {"Model", 1}, {"real", 1}, {"", 1}};
    for (const auto& [source, expected] : sources)
    {
        // Storing 3 - expected first puts the opposite source in place, so each case proves a
        // change.
        capture().compareSource.store(3 - expected);
        emit("captureCompare", object({{"action", "src"}, {"src", source}}));
        EXPECT_EQ(capture().compareSource.load(), expected) << source;
    }
    // Neither an unknown action nor a bare string payload that is not an object starts playback.
    emit("captureCompare", object({{"action", "rewind"}}));
    emit("captureCompare", juce::var("play"));
    EXPECT_FALSE(capture().comparePlaying.load());
}

TEST_F(CaptureEventsTest, TheIoTestStartsOrSaysWhyNot)
{
    // With resources released, the test is refused with ok false and a reason.
    processor->releaseResources();
    emit("captureTest");
    auto status = lastPayload("onCaptureStatus");
    EXPECT_FALSE(static_cast<bool>(status["ok"]));
    EXPECT_EQ(status["error"].toString(), "Audio device is not running");

    processor->prepareToPlay(fs48, 512);
    emit("captureTest");
    status = lastPayload("onCaptureStatus");
    EXPECT_TRUE(static_cast<bool>(status["ok"]));
    EXPECT_EQ(status["error"].toString(), "");
    EXPECT_EQ(capture().testPhase(), CaptureEngine::testRunning);

    // A second start while the test runs is refused; cancel puts the phase back to idle.
    emit("captureTest");
    EXPECT_EQ(lastPayload("onCaptureStatus")["error"].toString(), "Test already running");
    emit("captureCancel");
    EXPECT_EQ(capture().testPhase(), CaptureEngine::testIdle);
}

TEST_F(CaptureEventsTest, LiveABInThePlugInIsRefusedAndStopNeedsNoAction)
{
    emit("captureLiveAB", object({{"action", "start"}}));
    const auto status = lastPayload("onCaptureStatus");
    EXPECT_FALSE(static_cast<bool>(status["ok"]));
    EXPECT_EQ(status["error"].toString(), "Live A/B only works in the standalone app");

    // The engine's live A/B, started by hand, ends with an empty payload (no action is not "start").
    ASSERT_EQ(capture().startLiveAB(0, 1, 1, 0, 512), "");
    // The count is taken before the two stops, so the final check proves that neither stop without
    // an action sent a status reply.
    const auto statusCalls = callsOf("onCaptureStatus").size();
    emit("captureLiveAB");
    EXPECT_FALSE(capture().liveAB.load());
    ASSERT_EQ(capture().startLiveAB(0, 1, 1, 0, 512), "");
    emit("captureLiveAB", juce::var());
    EXPECT_FALSE(capture().liveAB.load());
    EXPECT_EQ(callsOf("onCaptureStatus").size(), statusCalls);
}

TEST_F(CaptureEventsTest, TheCaptureChannelsAreStoredAndReported)
{
    // "in" is stored as given, and an "out" of 1e12 is clamped to 1023 in the settings file.
    emit("captureSetIo", object({{"in", 2}, {"out", 1e12}}));
    EXPECT_EQ(Capture::CaptureRouting::settingsFile().loadFileAsString(), R"({"in": 2, "out": 1023})");
    // A payload without "in" writes 0 instead of keeping the 2 stored before.
    emit("captureSetIo", object({{"out", 3}}));
    EXPECT_EQ(Capture::CaptureRouting::settingsFile().loadFileAsString(), R"({"in": 0, "out": 3})");
    emit("captureGetIo");
    const auto io = lastPayload("onCaptureIo");
    // The reply adds standalone false to the stored channels.
    EXPECT_EQ(juce::JSON::toString(io, true), R"({"standalone": false, "in": 0, "out": 3})");
}

TEST_F(CaptureEventsTest, CancelStopsCompareAndDropsARecordingInProgress)
{
    // Cancel stops compare playback but keeps a finished recording; only the recording still in
    // progress is dropped.
    record(0.1);
    capture().comparePlaying.store(true);
    emit("captureCancel");
    EXPECT_FALSE(capture().comparePlaying.load());
    EXPECT_EQ(capture().recordingState(), CaptureEngine::recordingFinished);

    ASSERT_EQ(capture().startCapture(writeSweep("events2.wav", {sweepSamples(0.1)}), 0.0f), "");
    emit("captureCancel");
    EXPECT_EQ(capture().recordingState(), CaptureEngine::noRecording);
}
} // namespace
