#include "engine/model_loader.h"

#include "engine/zef_model_processor.h"

#include <algorithm>
#include <cmath>

namespace Model
{
namespace
{
constexpr int idleWaitMs = 200;
}

ModelLoader::ModelLoader()
    : juce::Thread("ZefModelLoaderThread")
{
}

ModelLoader::~ModelLoader()
{
    // A load in progress is allowed to finish: killing the thread could leave the model core's or the
    // allocator's locks held.
    signalThreadShouldExit();
    notify();
    waitForThreadToExit(-1);
}

std::uint64_t ModelLoader::requestLoad(const juce::String& path)
{
    std::uint64_t request = 0;
    {
        const std::lock_guard guard(requestLock);
        // Withdrawn first, so that a clear and this load waiting for the same block leave the load.
        clearPending.store(false, std::memory_order_release);
        requestedPath = path;
        request = ++generation;
        newestLoad.store(request, std::memory_order_release);
        requestPending.store(true, std::memory_order_release);
    }
    requestsMoved.signal();
    notify();
    startThread();
    return request;
}

std::optional<bool> ModelLoader::loadOutcome(std::uint64_t request) const noexcept
{
    // The ended number is stored after the published one, so it is read first.
    if (endedGeneration.load(std::memory_order_acquire) < request)
        return std::nullopt;
    return publishedGeneration.load(std::memory_order_acquire) >= request;
}

std::uint64_t ModelLoader::loadInFlight() const noexcept
{
    const auto request = newestLoad.load(std::memory_order_acquire);
    return loadOutcome(request).has_value() ? 0 : request;
}

bool ModelLoader::waitForLoads(double deadlineMs)
{
    // The event is set after every change, so a change between the check and the wait is not
    // missed; an older one only costs another check.
    while (loadInFlight() != 0)
    {
        const double left = deadlineMs - juce::Time::getMillisecondCounterHiRes();
        if (left <= 0.0)
            return false;
        (void)requestsMoved.wait(std::max(1, static_cast<int>(std::ceil(left))));
    }
    return true;
}

void ModelLoader::requestClear()
{
    std::unique_ptr<IModelProcessor> stale;
    {
        const std::lock_guard guard(requestLock);
        ++generation;
        newestLoad.store(0, std::memory_order_release);
        requestPending.store(false, std::memory_order_release);
        stale = readySlot.take();
        // Raised last: the audio thread may have taken the stale model just before, and then
        // removes it again at the latest in its next block.
        clearPending.store(true, std::memory_order_release);
    }
    requestsMoved.signal();
}

std::unique_ptr<IModelProcessor> ModelLoader::takeReady() noexcept
{
    return readySlot.take();
}

bool ModelLoader::takeClearRequest() noexcept
{
    return clearPending.exchange(false, std::memory_order_acq_rel);
}

void ModelLoader::retire(std::unique_ptr<IModelProcessor>& processor) noexcept
{
    if (!retireSlot.tryPark(processor))
        processor.reset();
}

bool ModelLoader::setFullQuality(bool full) noexcept
{
    return fullQuality.exchange(full, std::memory_order_relaxed);
}

void ModelLoader::setEngineFormat(double sampleRate, int blockSize)
{
    const Format format{sampleRate, blockSize};
    std::unique_ptr<IModelProcessor> waiting;
    std::uint64_t waitingGeneration = 0;
    {
        const std::lock_guard guard(requestLock);
        engineFormat = format;
        if (format.isKnown())
        {
            waiting = readySlot.take();
            waitingGeneration = readyGeneration;
        }
    }
    if (waiting == nullptr)
        return;

    // Configured outside the lock, so that requests are not held up meanwhile.
    waiting->prepare(sampleRate, blockSize);
    std::unique_ptr<IModelProcessor> superseded;
    {
        const std::lock_guard guard(requestLock);
        // A newer request or format makes this processor stale; the newer one takes its place.
        if (waitingGeneration == generation && engineFormat == format && readySlot.tryPark(waiting))
            readyGeneration = waitingGeneration;
        superseded = std::move(waiting);
    }
}

std::optional<ModelLoader::Request> ModelLoader::takeRequest()
{
    const std::lock_guard guard(requestLock);
    if (!requestPending.exchange(false, std::memory_order_acq_rel))
        return std::nullopt;
    return Request{requestedPath, generation};
}

void ModelLoader::load(const Request& request)
{
    auto processor = std::make_unique<ZefModelProcessor>();
    processor->setFullQuality(isFullQuality());
    Format configured;
    {
        const std::lock_guard guard(requestLock);
        configured = engineFormat;
    }
    if (configured.isKnown())
        processor->prepare(configured.sampleRate, configured.blockSize);

    // Load failures on loader threads are silent: nothing is published and the previous model plays on.
    if (processor->loadModelFile(request.path).isNotEmpty())
    {
        // A newer request ends later and tells for both.
        const std::lock_guard guard(requestLock);
        if (request.generation == generation)
        {
            endedGeneration.store(request.generation, std::memory_order_release);
            requestsMoved.signal();
        }
        return;
    }

    // The engine may have been prepared for another format while the model was built: it is
    // configured again here, not on the audio thread. Publishing happens under the lock, so a clear
    // or a format change either comes after it (and deals with the ready slot) or is seen here.
    for (;;)
    {
        std::unique_ptr<IModelProcessor> replaced;
        {
            const std::lock_guard guard(requestLock);
            if (request.generation != generation)
                return; // superseded: deleted here, unplayed
            if (!engineFormat.isKnown() || engineFormat == configured)
            {
                // A processor the audio thread never took is deleted here, unplayed.
                replaced = readySlot.exchange(std::move(processor));
                readyGeneration = request.generation;
                publishedGeneration.store(request.generation, std::memory_order_release);
                endedGeneration.store(request.generation, std::memory_order_release);
                requestsMoved.signal();
                break;
            }
            configured = engineFormat;
        }
        processor->prepare(configured.sampleRate, configured.blockSize);
    }
}

void ModelLoader::run()
{
    const juce::ScopedNoDenormals noDenormals;
    while (!threadShouldExit())
    {
        if (const auto request = takeRequest())
            load(*request);
        retireSlot.take().reset();
        wait(idleWaitMs);
    }
}
} // namespace Model
