#pragma once

#include "capture/rig_renderer.h"
#include "capture/trainer_client.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

class ZefPluginProcessor;

// One render-and-train step of a rig render: the render request, the profile's name and its type
// ("amp_cab" when a cabinet is rendered with the amplifier, else "amp"; the trainer's gear and the
// library category).
struct RenderItem
{
    Capture::RigRenderer::Request request;
    juce::String name;
    juce::String type;
};

// A rig render in progress: renders each item with the processor's rig renderer, trains a profile
// from it with the trainer client, files it under User/Amps/Renders, then goes on to the next item.
// Shared by the completions that continue it; the job itself holds no callback that refers to it.
// The processor is held weakly: once it is gone, completions do nothing. Message thread.
class RenderJob
{
public:
    using LogCallback = Capture::TrainerClient::LogCallback;
    using ProgressCallback = Capture::TrainerClient::ProgressCallback;
    using DoneCallback = Capture::TrainerClient::DoneCallback;

    RenderJob(ZefPluginProcessor& owner, std::vector<RenderItem> steps, int epochsPerProfile);

    std::vector<RenderItem> items;
    size_t next = 0;
    int epochs = 100;
    LogCallback onLog;
    ProgressCallback onProgress;
    DoneCallback onDone;
    juce::StringArray producedNames;

    // Starts the render of items[next].
    static void runNextItem(const std::shared_ptr<RenderJob>& job);
    // Whether this job is still at work (from its first render to its end).
    [[nodiscard]] bool isRunning() const noexcept { return running; }

    // The User/Amps/Renders folder the trained renders are filed in.
    [[nodiscard]] static juce::File rendersFolder();

private:
    static void onItemRendered(const std::shared_ptr<RenderJob>& job, bool ok, const juce::String& message);
    static void onItemTrained(const std::shared_ptr<RenderJob>& job,
                              const Capture::TrainerClient::Result& result);
    void finish(const Capture::TrainerClient::Result& result);

    juce::WeakReference<ZefPluginProcessor> processor;
    bool running = true;
    // Where the current item's training writes its profile (hidden in User/Amps until it is filed),
    // and where it is filed.
    juce::File itemModel, itemTarget;
};
