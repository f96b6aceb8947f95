#pragma once

#include "engine/dsp_helpers.h"
#include "engine/fast_fft.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

// One cabinet: loads an impulse response (its per-rate variant when there is one), reduces it to mono,
// aligns its onset, normalises its loudness, converts it to the engine's rate and convolves with it.
//
// Loading reads and shapes the response on the calling thread and leaves it in a single pending slot;
// the audio thread takes it at its next block (a try-lock that never waits) and hands it to the
// convolvers, whose own background thread builds and cross-fades to the new engine. The convolvers
// are only ever called by the audio thread, or by prepare while audio is stopped.
struct CabIrLoader
{
    // Samples kept of a file at 48 kHz or above; a file at a lower rate keeps the same duration.
    static constexpr int maxImpulseLength = 131072;
    static constexpr int onsetPosition = 8; // every response starts its direct sound here

    // Blocks shorter than uniformFromBlock convolve the first headSize samples of a response in
    // partitions of the block and the rest in partitions of headSize, which take far fewer
    // operations per sample for long responses; longer blocks partition uniformly by the block,
    // which costs less there. Made by prepare; null before it.
    static constexpr int headSize = 512;
    static constexpr int uniformFromBlock = 256;
    const bool fastFftRegistered = FastFft::registerWithJuce(); // before any transform is made
    std::unique_ptr<juce::dsp::Convolution> leftConvolver, rightConvolver;
    bool bypassed = false;
    EngageFade engageFade;           // the bypass cross-fades between the dry and the convolved signal
    std::atomic<bool> loaded{false}; // written by the loading thread, read by the audio thread
    // The fields below belong to the loading side (load, prepare); read them only while neither runs.
    double sampleRate = 48000.0;
    int onsetShift = 0;
    juce::File impulseResponseFile;
    juce::File variantFile;

    // Message thread (or the render thread); blocks on file reading and on a concurrent load or
    // prepare. The response reaches the audio from the next processed block.
    void load(const juce::File& file);
    // Message thread; blocks on a concurrent load or prepare. Forgets the files: the cabinet plays no
    // response from the next block, and prepare reads none.
    void clear();
    // Thread that prepares the engine, never while process runs; may block (reads the variant for the
    // new rate, or converts the response to it). A response loaded before is active from the first
    // block after it.
    void prepare(double fs, int blockSize);
    // Audio thread.
    void reset() noexcept;
    // The audio thread of an offline render only (it may wait and allocate): a response waiting to be
    // played is built here and plays from the next processed sample, without the cross-fade from the
    // previous one. The convolvers start from silence then.
    void installWaitingResponse();
    // Audio thread: channel 0 through the left convolver, and channel 1 through the right one when
    // `stereo` is set and the buffer has it, cross-faded with the dry signal while the bypass moves;
    // nothing once bypassed and faded out. Blocks longer than prepared are convolved in chunks. Until
    // the signal turns stereo, channel 1 is taken to have carried channel 0's signal.
    void process(juce::AudioBuffer<float>& buffer, bool stereo) noexcept;
    // Audio thread: a block in which this cabinet is not played. Bypassed, it stands faded out, so
    // that it starts from silence when it plays again.
    void idle() noexcept;
    // Audio thread.
    void setBypass(bool shouldBypass) noexcept;
    [[nodiscard]] bool isLoaded() const noexcept { return loaded.load(std::memory_order_acquire); }
    // Any thread but the audio thread; may block briefly. The variant of `file` rendered for the
    // stored sample rate when it exists, else `file`.
    [[nodiscard]] juce::File rateVariantFile(const juce::File& file) const;
    // Loading thread; blocks on file reading. Reads, shapes and queues one response; an unreadable,
    // empty or non-finite file changes nothing.
    void readImpulseResponse(const juce::File& file);

    // Any thread; blocks on file reading. Whether the file is a response a cabinet plays: a WAV
    // (or an enciphered factory one) that passes the structure checks and has samples, all finite
    // before and after normalisation.
    [[nodiscard]] static bool isReadableImpulseResponse(const juce::File& file);

    // The variant of `file` for `fs`: "_rates/<44100|48000|96000>/<name>" beside it, when it exists.
    [[nodiscard]] static juce::File rateVariantFor(const juce::File& file, double fs);

private:
    struct PendingResponse
    {
        juce::AudioBuffer<float> left, right;
        double sampleRate = 0.0;
        bool ready = false;
    };

    mutable std::mutex loadingLock; // serialises load, prepare and the loading-side fields
    juce::SpinLock pendingLock;     // the audio thread only ever tries it
    PendingResponse pending;
    // The last response published, kept by the loading side so that convolvers made anew by prepare
    // can be given it again.
    juce::AudioBuffer<float> lastResponse; // at the file's rate
    double lastResponseRate = 0.0;
    double publishedRate = 0.0; // the engine rate the last published response was converted for
    bool convolversUniform = false;
    int preparedBlockSize = 0;          // 0 until prepared: process does nothing
    double preparedRate = 0.0;          // with it, for installWaitingResponse
    juce::AudioBuffer<float> dryBuffer; // two channels of the prepared size, for the bypass fade
    // The convolvers still hold the audio from before the cabinet was bypassed; they are cleared
    // before it plays again, so that it does not replay that audio.
    bool convolversHoldOldAudio = false;
    // The right convolver played the last block: it plays only while the signal is stereo.
    bool rightConvolverPlaying = false;

    struct ShapedResponse
    {
        juce::AudioBuffer<float> mono; // aligned and normalised, at the file's rate
        double sampleRate = 48000.0;
        int onsetShift = 0;
    };

    void readImpulseResponseLocked(const juce::File& file);
    // The file read, mixed to mono, aligned and normalised; nothing when it is unreadable, empty or
    // not finite.
    [[nodiscard]] static std::optional<ShapedResponse> shapedResponse(const juce::File& file);
    // The file checked and rewritten as a plain WAV of its first samples (see WavStructure).
    [[nodiscard]] static std::optional<juce::MemoryBlock> plainImpulseResponse(const juce::File& file);
    void publish(juce::AudioBuffer<float>&& mono, double fileSampleRate);
    // Audio thread, or prepare while audio is stopped.
    void handPendingToConvolvers() noexcept;
    // The same with pendingLock held; false when no response was waiting.
    bool handPendingToConvolversLocked() noexcept;
};
