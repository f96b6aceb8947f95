#pragma once

#include "engine/atomic_slot.h"
#include "engine/model_processor.h"

#include <juce_core/juce_core.h>

#include <atomic>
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
class ModelLoader final : public juce::Thread
{
public:
    ModelLoader();
    // Waits for a load in progress to finish, then deletes whatever the slots still hold.
    ~ModelLoader() override;

    // Any thread but the audio thread; takes a short lock and may start the thread. The latest
    // request wins: a request that the thread has not picked up yet is replaced.
    void requestLoad(const juce::String& path);

    // Audio thread, never blocks: the processor built last, or null.
    [[nodiscard]] std::unique_ptr<IModelProcessor> takeReady() noexcept;

    // Audio thread, never blocks: parks a displaced processor for deletion on the loader thread;
    // when the retire slot is still occupied it is deleted here at once. `processor` is empty after.
    void retire(std::unique_ptr<IModelProcessor>& processor) noexcept;

    // Any thread. The quality given to every processor built from now on; returns the previous one.
    bool setFullQuality(bool full) noexcept;
    [[nodiscard]] bool isFullQuality() const noexcept { return fullQuality.load(std::memory_order_relaxed); }

    // Any thread (the engine's prepare). The rate and block size the next processors are configured
    // for; until the first call they are configured for 44100 Hz and 512 samples.
    void setEngineFormat(double sampleRate, int blockSize) noexcept;

    void run() override;

private:
    [[nodiscard]] std::optional<juce::String> takeRequest();
    void load(const juce::String& path);

    std::mutex requestLock;
    juce::String requestedPath;
    std::atomic<bool> requestPending{false};
    std::atomic<bool> fullQuality{true};
    std::atomic<double> engineRate{0.0};
    std::atomic<int> engineBlockSize{0};
    AtomicSlot<IModelProcessor> readySlot;
    AtomicSlot<IModelProcessor> retireSlot;
};
} // namespace Model
