#pragma once

#include "engine/atomic_slot.h"
#include "engine/model_processor.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace Model
{
// Builds model processors away from the audio thread and hands them over through two atomic slots:
// the ready slot (built, waiting for the audio thread) and the retire slot (displaced, waiting to be
// deleted here). Each processor is configured, reset and prewarmed for the engine's format before it
// is published, so installing it costs the audio thread nothing. The thread starts on the first
// request.
//
// Loads and clears of the slot are numbered: each request supersedes every older one, so a model
// built for a request that a newer load or clear replaced is never published.
class ModelLoader final : public juce::Thread
{
public:
    ModelLoader();
    // Waits for a load in progress to finish, then deletes whatever the slots still hold.
    ~ModelLoader() override;

    // Any thread but the audio thread; takes a short lock and may start the thread. The latest
    // request wins: a request that the thread has not picked up yet is replaced, and a clear that
    // the audio thread has not carried out yet is withdrawn. Returns the request's number, by which
    // loadOutcome tells whether its model arrived.
    std::uint64_t requestLoad(const juce::String& path);

    // Any thread: true once the model of the numbered load (or of a later one) was handed to the
    // ready slot, false once that load failed, nothing while it is in progress. A load that a newer
    // request replaced ends with the newer one.
    [[nodiscard]] std::optional<bool> loadOutcome(std::uint64_t request) const noexcept;

    // Any thread: the number of the newest load while it has not ended (built or failed), else 0;
    // also 0 once a clear came after it.
    [[nodiscard]] std::uint64_t loadInFlight() const noexcept;
    // Never on the audio thread of a real-time device: waits until no load is in flight or
    // juce::Time::getMillisecondCounterHiRes() reaches `deadlineMs`. True when none is in flight.
    bool waitForLoads(double deadlineMs);

    // Any thread but the audio thread; takes a short lock. Drops the load in flight and the model
    // waiting in the ready slot (deleted here), then asks the audio thread to empty the slot.
    void requestClear();

    // Audio thread, never blocks: the processor built last, or null.
    [[nodiscard]] std::unique_ptr<IModelProcessor> takeReady() noexcept;
    // Any thread: whether a built processor waits in the ready slot.
    [[nodiscard]] bool hasReady() const noexcept { return !readySlot.isEmpty(); }

    // Audio thread, never blocks: whether the slot is to be emptied (once per clear). Take the
    // ready processor first: a clear is always newer than what was ready before it.
    [[nodiscard]] bool takeClearRequest() noexcept;

    // Audio thread, never blocks: parks a displaced processor for deletion on the loader thread;
    // when the retire slot is still occupied it is deleted here at once. `processor` is empty after.
    void retire(std::unique_ptr<IModelProcessor>& processor) noexcept;

    // Any thread. The quality given to every processor built from now on; returns the previous one.
    bool setFullQuality(bool full) noexcept;
    [[nodiscard]] bool isFullQuality() const noexcept { return fullQuality.load(std::memory_order_relaxed); }

    // Not the audio thread (the processor's prepare, while audio is stopped); may block while a
    // processor waiting in the ready slot is configured again for the new format. The rate and
    // block size the processors are configured for; until the first call they are configured for
    // 44100 Hz and 512 samples.
    void setEngineFormat(double sampleRate, int blockSize);

    void run() override;

private:
    struct Request
    {
        juce::String path;
        std::uint64_t generation = 0;
    };
    struct Format
    {
        double sampleRate = 0.0;
        int blockSize = 0;
        [[nodiscard]] bool isKnown() const noexcept { return sampleRate > 0.0 && blockSize > 0; }
        [[nodiscard]] bool operator==(const Format&) const noexcept = default;
    };

    [[nodiscard]] std::optional<Request> takeRequest();
    void load(const Request& request);

    std::mutex requestLock; // guards the fields below it up to readySlot, and every publication
    juce::String requestedPath;
    std::uint64_t generation = 0;      // of the newest load or clear
    std::uint64_t readyGeneration = 0; // of the processor in the ready slot
    Format engineFormat;
    std::atomic<bool> requestPending{false};
    std::atomic<bool> clearPending{false};
    std::atomic<bool> fullQuality{true};
    // The newest load that ended (built or failed) and the newest whose model was published.
    std::atomic<std::uint64_t> endedGeneration{0};
    std::atomic<std::uint64_t> publishedGeneration{0};
    std::atomic<std::uint64_t> newestLoad{0}; // see loadInFlight
    juce::WaitableEvent requestsMoved;        // set at every request and at the end of every load
    AtomicSlot<IModelProcessor> readySlot;
    AtomicSlot<IModelProcessor> retireSlot;
};
} // namespace Model
