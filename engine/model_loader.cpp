#include "engine/model_loader.h"

#include "engine/zef_model_processor.h"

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

void ModelLoader::requestLoad(const juce::String& path)
{
    {
        const std::lock_guard guard(requestLock);
        requestedPath = path;
        requestPending.store(true, std::memory_order_release);
    }
    notify();
    startThread();
}

std::unique_ptr<IModelProcessor> ModelLoader::takeReady() noexcept
{
    return readySlot.take();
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

void ModelLoader::setEngineFormat(double sampleRate, int blockSize) noexcept
{
    // The two values may be read apart; a processor configured for a mixed pair is merely prepared
    // again when the engine installs it.
    engineRate.store(sampleRate, std::memory_order_relaxed);
    engineBlockSize.store(blockSize, std::memory_order_relaxed);
}

std::optional<juce::String> ModelLoader::takeRequest()
{
    const std::lock_guard guard(requestLock);
    if (!requestPending.exchange(false, std::memory_order_acq_rel))
        return std::nullopt;
    return requestedPath;
}

void ModelLoader::load(const juce::String& path)
{
    auto processor = std::make_unique<ZefModelProcessor>();
    processor->setFullQuality(isFullQuality());
    const double rate = engineRate.load(std::memory_order_relaxed);
    const int blockSize = engineBlockSize.load(std::memory_order_relaxed);
    if (rate > 0.0 && blockSize > 0)
        processor->prepare(rate, blockSize);

    // Load failures on loader threads are silent: nothing is published and the previous model plays on.
    if (processor->loadModelFile(path).isNotEmpty())
        return;

    // A processor the audio thread never took is deleted here, unplayed.
    readySlot.exchange(std::move(processor)).reset();
}

void ModelLoader::run()
{
    const juce::ScopedNoDenormals noDenormals;
    while (!threadShouldExit())
    {
        if (const auto path = takeRequest())
            load(*path);
        retireSlot.take().reset();
        wait(idleWaitMs);
    }
}
} // namespace Model
