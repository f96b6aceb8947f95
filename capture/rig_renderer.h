#pragma once

#include "engine/audio_engine.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace Capture
{

// Renders the trainer's capture sweep through a copy of the rig, offline, on a thread of its own:
// a private AudioEngine at 48 kHz in blocks of 512 on one channel, so the rig that plays live is
// never touched. The result is the recording the trainer learns from: a 48 kHz, 24-bit mono WAV.
class RigRenderer : public juce::Thread
{
public:
    // One render. Paths are full paths; empty optional paths leave their slot empty.
    struct Request
    {
        juce::String input;   // the trainer's capture sweep, 48 kHz
        juce::String output;  // the WAV to write
        juce::String amp;     // amplifier A's model (required)
        juce::String ampB;    // amplifier B's model
        juce::String pedal;   // the pedal capture slot's model
        juce::String variant; // the built-in drive slot's single capture
        juce::String cabA;    // cabinet A's impulse response
        juce::String cabB;    // cabinet B's impulse response
        // Render thread, before anything else: work too long for the message thread that setup then
        // lends (building sweeps). A non-empty result fails the render with that text.
        std::function<juce::String()> prepare;
        // Render thread: called on the private engine once its models and responses are in place,
        // before the warm-up (parameters, lent sweeps). Whatever it lends must outlive the render;
        // the engine never deletes a sweep.
        std::function<void(AudioEngine&)> setup;
    };

    using DoneCallback = std::function<void(bool ok, const juce::String& message)>;

    struct Outcome
    {
        bool ok = false;
        juce::String message; // empty on success
    };

    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;
    static constexpr int warmUpBlocks = 187;   // about 2 s of silence for models, filters and ramps
    static constexpr float peakLimit = 0.891f; // about -1 dBFS
    static constexpr int bitsPerSample = 24;
    static constexpr int streamBufferBytes = 16384;
    static constexpr int stopWaitMs = 10000;
    // Longer sweeps are refused rather than held in memory (the trainer's is about three minutes).
    static constexpr juce::int64 maxInputSamples = static_cast<juce::int64>(sampleRate) * 60 * 20;

    RigRenderer();
    // Message thread: stops a render in progress (waiting up to stopWaitMs), then drops the
    // callback and the request.
    ~RigRenderer() override;

    // Message thread. Returns false, dropping both arguments, while a render runs. Otherwise takes
    // both over and starts the render; onDone is posted to the message thread once, with its own
    // copies, unless it is empty.
    bool start(Request newRequest, DoneCallback newOnDone);

    // Any thread that may block: the whole render of one request. shouldStop is asked before every
    // block; when it says yes the result is "cancelled" and no file is written. A failed or stopped
    // render leaves an existing output file as it was.
    [[nodiscard]] static Outcome render(const Request& request, const std::function<bool()>& shouldStop);

private:
    void run() override;

    Request request;
    DoneCallback onDone;

    JUCE_DECLARE_NON_COPYABLE(RigRenderer)
};

} // namespace Capture
