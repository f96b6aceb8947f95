#pragma once

#include "capture/reader_guarded_slot.h"
#include "engine/model_processor.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cmath>
#include <memory>

namespace Capture
{
// Records the player's own amplifier or pedal through the audio interface and checks the interface
// first. Five jobs, each a block handler the processor's audio callback runs before the rig:
// recording (the trainer's capture sweep played to every output, input channel 0 recorded), the I/O
// test (two identical chirps: latency, noise floor, clipping, repeatability), compare playback (the
// recording or the sweep through amplifier A, looped), live A/B (dry guitar to the real amplifier,
// its return or the model on the main output) and alignment with the WAV output.
//
// Threads: the start operations, cancel, alignment, analysis, WAV output and the page's compare
// writes run on the message thread; the block handlers on the audio thread, where they neither
// lock nor allocate. Each job's buffers and progress live in one object that the message thread
// builds and publishes whole (ReaderGuardedSlot); a replaced one is freed only once the audio thread
// has let go of it, so no buffer is freed or reallocated under the audio thread.
class CaptureEngine
{
public:
    static constexpr double captureRate = 48000.0;
    static constexpr float onsetThreshold = 0.03f;
    static constexpr float clipThreshold = 0.985f;
    static constexpr float meterDecay = 0.96f;
    static constexpr int alignPreRoll = 64;
    static constexpr int minimumLiveScratch = 16;
    // Longer sweep files are refused before anything is allocated for them.
    static constexpr double longestSweepSeconds = 20.0 * 60.0;

    enum RecordingState
    {
        noRecording = 0,
        recordingInProgress = 1,
        recordingFinished = 2
    };
    enum TestPhase
    {
        testIdle = 0,
        testRunning = 1,
        testFinished = 2
    };
    enum CompareSource
    {
        compareReal = 1,
        compareModel = 2
    };

private:
    struct Take;

public:
    // A recording made ready to arm off the message thread: its sweep read, its buffers allocated.
    class PreparedTake
    {
    public:
        PreparedTake();
        ~PreparedTake();
        PreparedTake(PreparedTake&&) noexcept;
        PreparedTake& operator=(PreparedTake&&) noexcept;
        // "" when the take is ready, else why the sweep could not be used.
        [[nodiscard]] const juce::String& error() const noexcept { return failure; }

    private:
        friend class CaptureEngine;
        std::unique_ptr<Take> take;
        juce::String failure;
    };

    // The finished recording's alignment, worked out off the message thread: prepareAlignment on
    // the message thread, run on any thread, finishAlignment on the message thread again.
    struct Alignment
    {
        // The recording (finished: nothing writes it any more) and the shift that aligns it (-1: no
        // latency measured, nothing moves).
        std::shared_ptr<const juce::AudioBuffer<float>> recording;
        int shift = -1;
        bool alreadyAligned = false;
        // Any thread: builds `aligned`, the recording moved earlier by `shift` (nothing when it
        // does not move).
        void run();
        std::shared_ptr<juce::AudioBuffer<float>> aligned;
        // The recording the training file is written from: aligned when it moved.
        [[nodiscard]] const juce::AudioBuffer<float>* result() const noexcept;
    };

    CaptureEngine() = default;
    CaptureEngine(const CaptureEngine&) = delete;
    CaptureEngine& operator=(const CaptureEngine&) = delete;

    // ---- Message thread

    // The refusals that need no reading of the sweep: "" when a recording of `sweepFile` may start.
    [[nodiscard]] juce::String checkCaptureStart(const juce::File& sweepFile) const;
    // Any thread: reads `sweepFile` and builds a recording of it played at `levelDb`.
    [[nodiscard]] static PreparedTake prepareCapture(const juce::File& sweepFile, float levelDb);
    // Arms a prepared recording; returns "" or the error text (the refusals of checkCaptureStart
    // again, then the take's own error).
    [[nodiscard]] juce::String startCapture(PreparedTake prepared);
    // The three above at once: reads the whole file on the calling thread.
    [[nodiscard]] juce::String startCapture(const juce::File& sweepFile, float levelDb);
    // Message thread: the refusals of checkCaptureStart, then marks a take as being read off the
    // thread and gives it a number (armingNumber). Until finishArming, no other capture or test starts
    // and the engine is not idle, so the capture channels stay open for it.
    [[nodiscard]] juce::String beginArming(const juce::File& sweepFile, int& armingNumber);
    // Message thread: arms the take read for arming `armingNumber`, or drops it: with `refusal` when
    // that is given, with "Cancelled" when cancel came first. An arming cancelled and followed by
    // another is over: only the latest one arms.
    [[nodiscard]] juce::String finishArming(int armingNumber, PreparedTake prepared,
                                            const juce::String& refusal = {});
    // Builds the test signal and starts the I/O test; returns "" or the error text.
    [[nodiscard]] juce::String startIoTest();
    // Starts live A/B with buffer channel indices and the longest block it must handle.
    [[nodiscard]] juce::String startLiveAB(int mainIn, int captureIn, int captureOut, int mainOut,
                                           int capacity);
    // Stops compare playback, drops a recording in progress or being armed and ends a running I/O
    // test; returns whether compare playback was running.
    bool cancel();
    // Aligns the finished recording once by the measured latency; returns the shift or -1. The
    // three steps below at once.
    int alignRecording();
    // What aligning the finished recording takes (an empty recording when none is finished). Runs
    // the analysis of a finished I/O test first, which settles its latency.
    [[nodiscard]] Alignment prepareAlignment();
    // Puts a run alignment in place, when its recording is still the current one; returns its shift.
    int finishAlignment(const Alignment& alignment);
    // Runs the analysis of a finished I/O test once; returns at once otherwise. It refines the
    // latency found on the audio thread (the first sample above the onset threshold, late on a
    // quiet return) to the lag at which the return best matches chirp 1.
    void analyseIoTest();
    // Writes the finished recording as a 48 kHz, mono, 24-bit WAV file.
    [[nodiscard]] bool exportRecordingWav(const juce::File& file) const;
    // Any thread: writes `recording` as such a file, moved over `file` only when complete.
    [[nodiscard]] static bool writeRecordingWav(const juce::AudioBuffer<float>& recording,
                                                const juce::File& file);
    // Message thread: the finished recording, shared (nothing writes it any more), or null.
    [[nodiscard]] std::shared_ptr<const juce::AudioBuffer<float>> finishedRecording() const;
    // Frees replaced buffers the audio thread no longer reads.
    void freeRetiredBuffers() noexcept;

    // Status for the state push (any thread reads these atomics).
    [[nodiscard]] int recordingState() const noexcept;
    [[nodiscard]] int recordedSamples() const noexcept;
    [[nodiscard]] int sweepLength() const noexcept; // message thread
    [[nodiscard]] float recordPeak() const noexcept;
    [[nodiscard]] int alignShift() const noexcept; // message thread
    [[nodiscard]] int testPhase() const noexcept;
    [[nodiscard]] float testPeak() const noexcept;
    [[nodiscard]] float testLatencyMs() const noexcept;
    [[nodiscard]] float testNoiseDb() const noexcept;
    [[nodiscard]] float testEsr() const noexcept;
    [[nodiscard]] bool testClip() const noexcept;
    [[nodiscard]] int testOnset() const noexcept;
    // The device rate changed while the test ran: the test ended there, failed, and measured nothing.
    [[nodiscard]] bool testRateChanged() const noexcept;
    // No recording in progress or being armed, no I/O test running and live A/B off.
    [[nodiscard]] bool isIdle() const noexcept;
    // Message thread: the recording (empty when there is none) and the test's signal and input.
    [[nodiscard]] const juce::AudioBuffer<float>* recordingBuffer() const noexcept;
    [[nodiscard]] const juce::AudioBuffer<float>* sweepBuffer() const noexcept;
    [[nodiscard]] const juce::AudioBuffer<float>* testSignalBuffer() const noexcept;
    [[nodiscard]] const juce::AudioBuffer<float>* testRecordingBuffer() const noexcept;
    // Message thread: the longest block live A/B handles (0 before the first start).
    [[nodiscard]] int liveCapacity() const noexcept;
    // Message thread: live A/B runs, but the device stopped or started again since it was set up. Its
    // channels and block size may have changed under it, so its blocks stay silent until it is
    // started again for the device as it is now.
    [[nodiscard]] bool liveNeedsRestart() const noexcept;

    // ---- Audio thread: no allocation, no lock. A handler that returns true owns the block.

    void updateInputMeter(const juce::AudioBuffer<float>& buffer) noexcept;
    bool processIoTestBlock(juce::AudioBuffer<float>& buffer) noexcept;
    bool processCaptureBlock(juce::AudioBuffer<float>& buffer) noexcept;
    bool processCompareBlock(juce::AudioBuffer<float>& buffer, Model::IModelProcessor* ampModel) noexcept;
    bool processLiveAbBlock(juce::AudioBuffer<float>& buffer, Model::IModelProcessor* ampModel) noexcept;
    // The monitoring output index of the last live A/B block.
    [[nodiscard]] int liveMainOutput() const noexcept { return lastLiveMainOut; }

    // ---- Shared fields. The processor's prepareToPlay writes the rate (0 while no device runs);
    // the page's compare controls write the compare fields; the routing's stop clears liveAB.
    std::atomic<double> sampleRate{0.0};
    // Any thread, from the processor's prepareToPlay and releaseResources: the device stopped or
    // started again. A recording in progress ends there, as on a rate change: the blocks in between
    // were never recorded and the new pipeline may delay the return by another amount.
    void noteDeviceRestart() noexcept { deviceRestarts.fetch_add(1, std::memory_order_acq_rel); }
    // Any thread: the device runs at the rate of every take and sweep.
    [[nodiscard]] bool atCaptureRate() const noexcept
    {
        return std::abs(sampleRate.load(std::memory_order_relaxed) - captureRate) < 1.0;
    }
    std::atomic<float> inputMeter{0.0f};
    std::atomic<bool> comparePlaying{false};
    std::atomic<int> compareSource{compareReal};
    std::atomic<int> comparePos{0};
    std::atomic<bool> liveAB{false};

private:
    // Message thread: why no capture may start now (one runs, or the device is not at 48 kHz), or "".
    [[nodiscard]] juce::String refusalForDevice() const;

    // One recording: the sweep it plays, the input it records and its progress.
    struct Take
    {
        std::shared_ptr<const juce::AudioBuffer<float>> sweep;
        // Shared with the workers that align and write it once it is finished.
        std::shared_ptr<juce::AudioBuffer<float>> recording;
        float sweepGain = 1.0f;
        std::atomic<int> state{recordingInProgress};
        std::atomic<int> recordPos{0};
        std::atomic<float> recordPeak{0.0f};
        int alignShift = -1;    // message thread only
        int deviceRestarts = 0; // the engine's count when the take was armed
    };

    // One I/O test: its signal, the recorded input and the results.
    struct TestRun
    {
        double fs = 0.0;
        int chirp1Start = 0;
        int chirp2Start = 0;
        int chirpLength = 0;
        juce::AudioBuffer<float> signal;
        juce::AudioBuffer<float> recording;
        std::atomic<int> phase{testRunning};
        std::atomic<int> pos{0};
        std::atomic<float> peak{0.0f};
        std::atomic<float> latencyMs{-1.0f};
        std::atomic<int> onset{-1};
        std::atomic<float> noiseDb{-120.0f};
        std::atomic<float> esr{-1.0f};
        std::atomic<bool> clip{false};
        std::atomic<bool> rateChanged{false}; // the device restarted (at any rate) during the test
        int deviceRestarts = 0;               // the engine's count when the test started
        bool analysed = false;                // message thread only
    };

    // Live A/B: the channel indices and three scratch channels (dry input, real return, model).
    struct LiveSetup
    {
        int mainIn = 0;
        int captureIn = 1;
        int captureOut = 1;
        int mainOut = 0;
        juce::AudioBuffer<float> scratch;
        int deviceRestarts = 0; // the engine's count when live A/B was set up
    };

    [[nodiscard]] static std::unique_ptr<TestRun> buildTestRun(double fs);
    // Message thread, on a finished test: moves the onset and latency to the chirp's best match.
    static void refineOnset(TestRun& run);

    ReaderGuardedSlot<Take> takeSlot;
    ReaderGuardedSlot<TestRun> testSlot;
    ReaderGuardedSlot<LiveSetup> liveSlot;
    int lastLiveMainOut = 0;         // audio thread only
    std::atomic<bool> arming{false}; // written on the message thread
    int latestArming = 0;            // message thread only
    std::atomic<int> deviceRestarts{0};

    static_assert(std::atomic<double>::is_always_lock_free);
    static_assert(std::atomic<float>::is_always_lock_free);
    static_assert(std::atomic<int>::is_always_lock_free);
    static_assert(std::atomic<bool>::is_always_lock_free);
};
} // namespace Capture
