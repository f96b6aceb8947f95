/*
 * Runs a rig render as a chain of asynchronous steps. runNextItem starts the renderer on
 * items[next], onItemRendered starts the trainer on that render's output, and onItemTrained files
 * the profile, then either advances next and loops or ends the job. Each completion lambda
 * captures the job's shared_ptr, which keeps the job alive between steps. Each step first checks
 * the weak processor reference and stops silently if the processor is gone. Any failure ends the
 * job through finish, which reports a single result to onDone.
 */
#include "processor/render_job.h"

#include "library/library_folders.h"
#include "processor/plugin_processor.h"

RenderJob::RenderJob(ZefPluginProcessor& owner, std::vector<RenderItem> steps, int epochsPerProfile)
    : items(std::move(steps))
    , epochs(epochsPerProfile)
    , processor(&owner)
{
}

juce::File RenderJob::rendersFolder()
{
    return Library::userFolder().getChildFile("Amps").getChildFile("Renders");
}

// running is cleared before onDone runs, so the callback already sees the job as stopped. finish
// is reached once per job, on the first failure or after the last item.
void RenderJob::finish(const Capture::TrainerClient::Result& result)
{
    running = false;
    // The sweeps the items lend are large; they go now, however long a client keeps this job.
    items.clear();
    if (onDone)
        onDone(result);
}

void RenderJob::runNextItem(const std::shared_ptr<RenderJob>& job)
{
    auto* owner = job->processor.get();
    // With next past the end this returns without calling finish, so onDone never fires for an
    // empty job.
    if (owner == nullptr || job->next >= job->items.size())
        return;
    // The renderer is created on first use and then kept by the processor for later jobs.
    if (owner->rigRenderer == nullptr)
        owner->rigRenderer = std::make_unique<Capture::RigRenderer>();
    const bool started =
        owner->rigRenderer->start(job->items[job->next].request, [job](bool ok, const juce::String& message)
                                  { onItemRendered(job, ok, message); });
    // A refused start is reported as a busy renderer with esr 0, and the whole job ends; the
    // remaining items are not tried.
    if (!started)
    {
        Capture::TrainerClient::Result busy;
        busy.message = "A rig render is already running";
        busy.esr = 0.0;
        job->finish(busy);
    }
}

void RenderJob::onItemRendered(const std::shared_ptr<RenderJob>& job, bool ok, const juce::String& message)
{
    auto* owner = job->processor.get();
    if (owner == nullptr)
        return;
    if (!ok)
    {
        Capture::TrainerClient::Result failed;
        failed.message = juce::String(juce::CharPointer_UTF8("Render failed \xe2\x80\x94 ")) + message;
        failed.esr = 0.0;
        job->finish(failed);
        return;
    }
    // items[next] is still valid here because items are cleared only in finish, which has not run
    // yet.
    const auto& item = job->items[job->next];
    // The trainer writes to model.file and the profile is later filed at model.target. Both are
    // stored on the job because the trainer's completion receives only its result.
    const auto model = ZefPluginProcessor::planTrainedModelFile(item.name, rendersFolder());
    job->itemModel = model.file;
    job->itemTarget = model.target;
    const bool started = owner->trainerClient.start(
        juce::File(item.request.output), model.trainerName, item.type, {}, job->epochs, job->onLog,
        job->onProgress, [job](const Capture::TrainerClient::Result& result) { onItemTrained(job, result); },
        true, 0.0);
    if (!started)
    {
        Capture::TrainerClient::Result refused;
        refused.message = "Could not start the trainer";
        refused.esr = 0.0;
        job->finish(refused);
    }
}

void RenderJob::onItemTrained(const std::shared_ptr<RenderJob>& job,
                              const Capture::TrainerClient::Result& result)
{
    auto* owner = job->processor.get();
    if (owner == nullptr)
        return;
    const auto& item = job->items[job->next];
    // The plan is rebuilt from the two stored files; its first member, the trainer name, is left
    // empty.
    const ZefPluginProcessor::TrainedModelFile planned{{}, job->itemModel, job->itemTarget};
    // The profile and its sidecar move into Renders together, under the item's name; a file the job
    // did not have written (another of the player's models) stays where it is.
    if (!result.ok || !ZefPluginProcessor::isJobsModel(juce::File(result.modelPath), planned) ||
        !ZefPluginProcessor::fileTrainedModel(planned.file, planned))
    {
        // Any failure sets the planned model aside: a trainer failure, a result pointing at a file
        // this job did not plan, or a failed filing.
        owner->setAsideUnfinishedModel(planned);
        auto failed = result;
        // A trainer success that could not be filed is turned into a failure with no model path; a
        // trainer failure is passed on unchanged.
        if (failed.ok)
        {
            failed.ok = false;
            failed.message = "Could not file the trained model as " + planned.target.getFullPathName();
            failed.modelPath = {};
        }
        job->finish(failed);
        return;
    }
    const auto& model = planned.target;

    owner->libraryIndex.rebuild();
    // Only the type "amp_cab" gets the category "Amp+Cab"; every other type gets "Amp". The index
    // is rebuilt first so that the entry for the newly filed path exists.
    owner->libraryIndex.setEntryMeta(model.getFullPathName(), {}, item.type == "amp_cab" ? "Amp+Cab" : "Amp",
                                     {});
    job->producedNames.add(model.getFileNameWithoutExtension());

    if (job->next + 1 < job->items.size())
    {
        ++job->next;
        runNextItem(job);
        return;
    }
    // The final message joins every produced name, for example "Clean + Crunch". modelPath and esr
    // come from the last item only.
    Capture::TrainerClient::Result done;
    done.ok = true;
    done.message = job->producedNames.joinIntoString(" + ");
    done.modelPath = model.getFullPathName();
    done.esr = result.esr;
    job->finish(done);
}
