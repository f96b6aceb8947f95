// The processor's capture jobs: arming a recording of the player's device, training a model from it,
// and rendering the rig into profiles that are trained and filed.
#include "capture/trainer_folder.h"
#include "engine/pedal_chain.h"
#include "library/library_folders.h"
#include "library/library_io.h"
#include "library/library_names.h"
#include "processor/plugin_processor.h"
#include "processor/render_job.h"
#include "processor/sweep_builders.h"

namespace
{
// Sweeps are loaded at the renderer's own rate and block size, so they match the engine that plays
// them.
constexpr double renderRate = Capture::RigRenderer::sampleRate;
constexpr int renderBlock = Capture::RigRenderer::blockSize;

// Reads the bytes as UTF-8, so the multi-byte sequences in the message literals become single
// characters.
juce::String utf8(const char* text)
{
    return juce::String(juce::CharPointer_UTF8(text));
}

juce::String trainingRunning()
{
    return "A training job is already running";
}

juce::String renderChainRunning()
{
    return utf8("A rig render is running \xe2\x80\x94 wait until it has finished");
}

// The gain sweeps a render's items share: chosen on the message thread, built on the render thread
// by the first item that plays them, and kept until the last item has rendered.
struct RenderSweeps
{
    // When files is empty, build does nothing and no sweep is played; failure is the text build
    // returns when loading gives null.
    struct Sweep
    {
        GainFileList files; // empty: no sweep plays
        juce::String failure;
        std::unique_ptr<AudioEngine::DynGainSet> sweep;

        // Returns empty once the sweep exists, so later items reuse the sweep the first item
        // built; after a failed load the sweep stays null, and the next call tries again.
        juce::String build()
        {
            if (files.empty() || sweep != nullptr)
                return {};
            sweep = loadGainSweep(files, renderRate, renderBlock, true);
            return sweep != nullptr ? juce::String() : failure;
        }
    };

    // The drive sweep is built first; if it fails, the gain sweep is not loaded at all.
    juce::String build()
    {
        if (auto error = drive.build(); error.isNotEmpty())
            return error;
        return gain.build();
    }

    Sweep drive;
    Sweep gain;
};

juce::File capturesFolder()
{
    return Capture::trainerFolder().getChildFile("captures");
}

// The recording or render a job trains from. A random part keeps it the job's own: another instance
// or program working under the same name writes a file of its own, so no job trains from another's.
juce::File jobCaptureFile(const juce::String& name)
{
    // The first 12 characters of a fresh Uuid make the name; the loop draws again while a file or
    // a link holds that name, and a link counts even when exists() reports nothing.
    juce::File file;
    do
        file = capturesFolder().getChildFile(name + "-" + juce::Uuid().toString().substring(0, 12) + ".wav");
    while (file.exists() || file.isSymbolicLink());
    return file;
}

// The pedals of a chain that a render plays, in chain order.
juce::String renderedPedals(const juce::String& chain)
{
    // Entries are split on commas and trimmed, and only ts9, zef and boost are kept, in their
    // order; for example " ts9, delay ,zef" gives "ts9,zef".
    juce::StringArray kept;
    for (auto item : juce::StringArray::fromTokens(chain, ",", {}))
    {
        item = item.trim();
        if (item == "ts9" || item == "zef" || item == "boost")
            kept.add(item);
    }
    return kept.joinIntoString(",");
}
} // namespace

// Any gear not listed, including an empty string, maps to "Amp".
juce::String ZefPluginProcessor::captureCategory(const juce::String& gear)
{
    if (gear == "pedal")
        return "Pedal";
    if (gear == "amp_cab" || gear == "amp-cab" || gear == "studio" || gear == "full_rig")
        return "Amp+Cab";
    return "Amp";
}

bool ZefPluginProcessor::isRenderJobRunning() const noexcept
{
    // The processor holds the job only through lock(), so a job that has already been freed counts
    // as not running.
    const auto job = renderJob.lock();
    return job != nullptr && job->isRunning();
}

bool ZefPluginProcessor::isTrainingRunning() const noexcept
{
    // trainingPrepared covers the gap between trainCapture returning and the trainer thread
    // starting, while the worker aligns and writes the recording.
    return trainingPrepared || trainerClient.isThreadRunning();
}

void ZefPluginProcessor::cancelTraining()
{
    // During preparation only a flag can be set, and the message thread checks it before it starts
    // the trainer; cancel is still passed on to a trainer that is already running.
    if (trainingPrepared)
        trainingPreparationCancelled = true;
    trainerClient.cancel();
}

ZefPluginProcessor::TrainedModelFile ZefPluginProcessor::planTrainedModelFile(const juce::String& safeName,
                                                                              const juce::File& targetFolder)
{
    // target is the name the user sees; file is a "_"-prefixed working name in Amps, and the
    // trainer runs under that name.
    TrainedModelFile model;
    const auto amps = Library::userFolder().getChildFile("Amps");
    model.target = targetFolder.getChildFile(safeName + ".zef");
    // A random part tells apart jobs of other instances and programs that share the library.
    do
    {
        model.trainerName = "_" + safeName + "-" + juce::Uuid().toString().substring(0, 12);
        model.file = amps.getChildFile(model.trainerName + ".zef");
    } while (model.file.exists() || model.file.isSymbolicLink());
    return model;
}

// Matches by path, or else by file identifier, so a different path to the same file still counts;
// an identifier of 0 never matches on its own.
bool ZefPluginProcessor::isJobsModel(const juce::File& exported, const TrainedModelFile& model)
{
    return exported == model.file || (exported.getFileIdentifier() != 0 &&
                                      exported.getFileIdentifier() == model.file.getFileIdentifier());
}

bool ZefPluginProcessor::fileTrainedModel(const juce::File& from, const TrainedModelFile& model)
{
    // A folder that cannot be made or a failed move reports failure; the sidecar is then moved if
    // it exists, and a failure there does not make the filing fail.
    if (!model.target.getParentDirectory().createDirectory() || !from.replaceFileIn(model.target))
        return false;
    if (const auto sidecar = Library::sidecarFileFor(from); sidecar.existsAsFile())
        (void)sidecar.replaceFileIn(Library::sidecarFileFor(model.target));
    return true;
}

void ZefPluginProcessor::setAsideUnfinishedModel(const TrainedModelFile& model)
{
    // Kept in "_removed" rather than deleted: a trainer that failed late may have written hours of work.
    for (const auto& file : {model.file, Library::sidecarFileFor(model.file)})
        if (file.existsAsFile() || file.isSymbolicLink())
            (void)removeLibraryFile(file, true);
}

juce::String ZefPluginProcessor::startRigCapture(float levelDb, CaptureArmed onArmed)
{
    // Checks run in this order: trainer installed, no training running, then beginArming, which
    // may refuse and gives the arming number passed back to finishArming.
    if (!Capture::isTrainerInstalled())
        return utf8("Local trainer not installed \xe2\x80\x94 run Trainer/setup-trainer.ps1 first");
    if (isTrainingRunning())
        return trainingRunning();
    const auto sweepFile = Capture::captureInputFile();
    int armingNumber = 0;
    if (auto refusal = captureEngine.beginArming(sweepFile, armingNumber); refusal.isNotEmpty())
        return refusal;

    // Reading a three-minute sweep takes a noticeable time: the worker reads, the message thread arms.
    jobWorker.addJob(
        [self = juce::WeakReference<ZefPluginProcessor>(this), sweepFile, levelDb, armingNumber,
         armed = std::move(onArmed)]() mutable
        {
            auto take = std::make_shared<Capture::CaptureEngine::PreparedTake>(
                Capture::CaptureEngine::prepareCapture(sweepFile, levelDb));
            juce::MessageManager::callAsync(
                [self, take, armingNumber, armed = std::move(armed)]
                {
                    auto* processor = self.get();
                    // If the processor was destroyed while the worker read the sweep, the prepared
                    // take is dropped.
                    if (processor == nullptr)
                        return;
                    const auto error = processor->captureEngine.finishArming(
                        armingNumber, std::move(*take),
                        processor->isTrainingRunning() ? trainingRunning() : juce::String());
                    if (armed)
                        armed(error);
                });
        });
    return {};
}

bool ZefPluginProcessor::exportRecording(const juce::File& output, const juce::File& input,
                                         ExportWritten onWritten)
{
    auto recording = captureEngine.finishedRecording();
    // With no finished recording, false is returned and onWritten is never called.
    if (recording == nullptr)
        return false;
    jobWorker.addJob(
        [self = juce::WeakReference<ZefPluginProcessor>(this), recording = std::move(recording), output,
         input, written = std::move(onWritten)]() mutable
        {
            const auto sweep = Capture::captureInputFile();
            // Written over the sweep (or its copy), the recording would be lost or become the sweep.
            const bool clash = output.getFullPathName().equalsIgnoreCase(input.getFullPathName()) ||
                               output.getFullPathName().equalsIgnoreCase(sweep.getFullPathName());
            // Short-circuit order: a clash stops everything; otherwise the recording is written,
            // the sweep must exist, and it is copied to input unless input is the sweep itself.
            const bool ok = !clash && Capture::CaptureEngine::writeRecordingWav(*recording, output) &&
                            sweep.existsAsFile() && (sweep == input || sweep.copyFileTo(input));
            juce::MessageManager::callAsync(
                [self, ok, written = std::move(written)]
                {
                    // The callback runs on the message thread, and only while the processor still
                    // exists.
                    if (self.get() != nullptr && written)
                        written(ok);
                });
        });
    return true;
}

juce::String ZefPluginProcessor::trainCapture(const juce::String& name, const juce::String& gear,
                                              const juce::String& tone, int epochs, double targetEsr,
                                              TrainerLog onLog, TrainerProgress onProgress,
                                              CaptureTrained onDone)
{
    if (captureEngine.recordingState() != Capture::CaptureEngine::recordingFinished)
        return "No finished recording to train from";
    if (isTrainingRunning())
        return trainingRunning();
    if (isRenderJobRunning())
        return renderChainRunning();
    // A leading "." or "_" would hide the capture from the library.
    const auto safeName = Library::stripHiddenPrefix(juce::File::createLegalFileName(name.trim()));
    if (safeName.isEmpty())
        return "Give the capture a name first";

    const bool isPedal = gear == "pedal";
    const auto category = captureCategory(gear);
    // Planned before training starts, so the completion knows both the working file and the final
    // name.
    const auto model = planTrainedModelFile(safeName, Library::userFolder().getChildFile("Amps"));
    auto completion = [self = juce::WeakReference<ZefPluginProcessor>(this), isPedal, category, safeName,
                       model, done = onDone](const Capture::TrainerClient::Result& trained)
    {
        auto* processor = self.get();
        if (processor == nullptr)
            return; // the processor went while training ran: nothing is filed
        auto result = trained;
        // A model the trainer exported under the job's name (by whatever path it reached the file)
        // takes the capture's name.
        const juce::File exported(result.modelPath);
        // Only a model recognized as this job's is moved; any other exported path is reported
        // unchanged.
        if (result.ok && isJobsModel(exported, model))
        {
            if (fileTrainedModel(model.file, model))
                result.modelPath = model.target.getFullPathName();
            else
            {
                result.ok = false;
                result.message = "Could not file the trained model as " + model.target.getFullPathName();
                result.modelPath = {};
            }
        }
        bool presetSaved = false;
        // On any failure, the job's working model and sidecar are set aside, including a model the
        // trainer exported before it failed.
        if (!result.ok)
            processor->setAsideUnfinishedModel(model);
        else
        {
            // The index is rebuilt first, so it knows the new file before the category is stored
            // on its entry.
            processor->libraryIndex.rebuild();
            processor->libraryIndex.setEntryMeta(result.modelPath, {}, category, {});
            if (isPedal)
                processor->loadPedal(result.modelPath, PedalEngage::yes);
            else
                processor->loadAmpWithTypeHint(result.modelPath, {});
            presetSaved = processor->savePreset(safeName);
        }
        if (done)
            done(result, presetSaved);
    };

    // Aligning and writing a three-minute recording take a noticeable time: the worker does both,
    // then the message thread puts the alignment in place and starts the trainer.
    struct Job
    {
        Capture::CaptureEngine::Alignment alignment;
        juce::File wav;
        juce::String trainerName;
        bool written = false;
    };
    // Shared by the worker lambda and the message-thread lambda: the alignment is prepared here,
    // run on the worker and finished on the message thread.
    auto job = std::make_shared<Job>();
    job->alignment = captureEngine.prepareAlignment();
    job->wav = jobCaptureFile(safeName);
    job->trainerName = model.trainerName;
    // Set before the worker job is queued, so isTrainingRunning refuses other jobs while the
    // recording is prepared.
    trainingPrepared = true;
    trainingPreparationCancelled = false;
    jobWorker.addJob(
        [self = juce::WeakReference<ZefPluginProcessor>(this), job, gear, tone, epochs, targetEsr,
         onLog = std::move(onLog), onProgress = std::move(onProgress), completion = std::move(completion),
         onDone = std::move(onDone)]() mutable
        {
            job->alignment.run();
            const auto* recording = job->alignment.result();
            job->written =
                recording != nullptr && Capture::CaptureEngine::writeRecordingWav(*recording, job->wav);
            juce::MessageManager::callAsync(
                [self, job, gear, tone, epochs, targetEsr, onLog = std::move(onLog),
                 onProgress = std::move(onProgress), completion = std::move(completion),
                 onDone = std::move(onDone)]() mutable
                {
                    auto* processor = self.get();
                    if (processor == nullptr)
                        return;
                    // Cleared first, so every early return below leaves the preparation state
                    // reset.
                    processor->trainingPrepared = false;
                    const auto fail = [&onDone](const juce::String& message)
                    {
                        Capture::TrainerClient::Result result;
                        result.message = message;
                        if (onDone)
                            onDone(result, false);
                    };
                    // A cancelled job reports "Cancelled" through onDone, without finishing the
                    // alignment or starting the trainer.
                    if (processor->trainingPreparationCancelled)
                        return fail("Cancelled");
                    // The alignment is put in place even when the write failed; a negative shift
                    // reaches the trainer as false.
                    const int shift = processor->captureEngine.finishAlignment(job->alignment);
                    if (!job->written)
                        return fail("Could not write the recording to " + job->wav.getFullPathName());
                    // If the trainer cannot start, only onDone hears of it; the completion runs
                    // only for a trainer that started.
                    if (!processor->trainerClient.start(job->wav, job->trainerName, gear, tone, epochs,
                                                        std::move(onLog), std::move(onProgress),
                                                        std::move(completion), shift >= 0, targetEsr))
                        fail("Could not start the trainer");
                });
        });
    return {};
}

juce::String ZefPluginProcessor::renderRigToProfile(const juce::String& name, int epochs, TrainerLog onLog,
                                                    TrainerProgress onProgress, TrainerDone onDone)
{
    if (!Capture::isTrainerInstalled())
        return "The local trainer is not installed (see the CAPTURE page)";
    if (isTrainingRunning())
        return trainingRunning();
    // Refused while either the renderer's thread or an earlier render job is running.
    if ((rigRenderer != nullptr && rigRenderer->isThreadRunning()) || isRenderJobRunning())
        return "A rig render is already running";
    const auto modelPath = parameterState.getModelPath();
    if (modelPath.isEmpty())
        return "Load an amp profile first";
    // A leading "." or "_" would hide the profile from the library.
    const auto safeName = Library::stripHiddenPrefix(juce::File::createLegalFileName(name.trim()));
    if (safeName.isEmpty())
        return "Give the profile a name first";

    juce::String error;
    // A refusal comes back through error; an empty error means the items can be rendered.
    auto items = planRigRender(safeName, error);
    if (error.isNotEmpty())
        return error;
    // Each item's callbacks go through the job; runNextItem starts the first item with the shared
    // job.
    auto job = std::make_shared<RenderJob>(*this, std::move(items), epochs);
    job->onLog = std::move(onLog);
    job->onProgress = std::move(onProgress);
    job->onDone = std::move(onDone);
    renderJob = job;
    RenderJob::runNextItem(job);
    return {};
}

std::vector<RenderItem> ZefPluginProcessor::planRigRender(const juce::String& safeName, juce::String& error)
{
    // Every refusal sets error and returns an empty list.
    const auto refuse = [&error](const juce::String& text)
    {
        error = text;
        return std::vector<RenderItem>{};
    };
    const auto modelPath = parameterState.getModelPath();

    // The rig as it is now: every item plays these files and these settings, however the knobs move
    // while the job runs.
    const auto chain = parameterState.getPedalChain();
    const auto value = [this](const char* id, float fallback) { return parameterValue(id, fallback); };

    juce::String pedal;
    // The zef model plays only when the chain lists zef and pedal_zef_bypass is above 0.5.
    if (chain.contains("zef") && value("pedal_zef_bypass", 0.0f) > 0.5f)
        pedal = parameterState.getPedalModelPath();

    // The sweeps are chosen here (a missing group is refused at once) and built on the render thread:
    // loading a dozen captures and analysing their pairs takes longer than the message thread may stall.
    auto sweeps = std::make_shared<RenderSweeps>();
    juce::String variant;
    if (chain.contains("ts9") && value("ts9_bypass", 0.0f) > 0.5f)
    {
        const auto group = parameterState.getDriveSweepGroup();
        // The failure text is set before the files, so a refusal here and a later failed build
        // give the same message.
        sweeps->drive.failure =
            "Could not rebuild the " + (group.isNotEmpty() ? group : juce::String("built-in")) +
            utf8(" drive sweep for rendering \xe2\x80\x94 reload the pedal and try again");
        sweeps->drive.files =
            group.isNotEmpty() ? driveSweepFiles(libraryIndex, group) : builtInDriveSweepFiles();
        // A named group with no files is refused now; the built-in drive with no files falls back
        // to its variant file below.
        if (group.isNotEmpty() && sweeps->drive.files.empty())
            return refuse(sweeps->drive.failure);
        if (sweeps->drive.files.empty()) // the built-in drive without its sweep: its single capture plays
            variant =
                RigSlots::driveVariantFile(juce::roundToInt(value("ts9_variant", 0.0f))).getFullPathName();
    }

    juce::String cabA;
    juce::String cabB;
    // The first cab plays only with cab_bypass at or below 0.5 and a path set; the second needs
    // cab_mode above 0.5 as well.
    if (value("cab_bypass", 0.0f) <= 0.5f && parameterState.getCabPath().isNotEmpty())
    {
        cabA = parameterState.getCabPath();
        if (value("cab_mode", 0.0f) > 0.5f && parameterState.getCab2Path().isNotEmpty())
            cabB = parameterState.getCab2Path();
    }
    const auto modelBPath = parameterState.getModel2Path();
    // Two amplifiers need amp_mode above 0.5, a second model path, and amp2_bypass at or below
    // 0.5.
    const bool dualAmp =
        value("amp_mode", 0.0f) > 0.5f && modelBPath.isNotEmpty() && value("amp2_bypass", 0.0f) <= 0.5f;

    if (hasSweep(SweepSlot::amp))
    {
        // The gain group comes from the current model's library entry; a model with no entry, or a
        // group with no files, is refused.
        const auto* entry = libraryIndex.findByPath(modelPath);
        sweeps->gain.failure = utf8("Could not rebuild the GAIN sweep for rendering \xe2\x80\x94 reload the "
                                    "profile and try again");
        if (entry != nullptr)
            sweeps->gain.files = libraryGroupFiles(libraryIndex, entry->gainGroup);
        if (sweeps->gain.files.empty())
            return refuse(sweeps->gain.failure);
    }

    // The chain is filtered before parsing, so the render's pedal order holds only the pedals it
    // plays.
    const auto order = parsePedalChain(renderedPedals(chain));
    // The base settings of every item: no time effects or compressor, an open gate, amplifier A alone
    // at full quality. Amplifier B's item plays its model as amplifier A with amplifier B's settings.
    const auto baseSettings = [](bool withCabB)
    {
        return ParameterMapping::Overrides{{"delay_bypass", 0.0f}, {"reverb_bypass", 0.0f},
                                           {"comp_bypass", 0.0f},  {"gate_threshold", -100.0f},
                                           {"zef_bypass", 0.0f},   {"amp_mode", 0.0f},
                                           {"amp2_bypass", 1.0f},  {"cab_mode", withCabB ? 1.0f : 0.0f}};
    };
    // Amplifier B's values are read now, with fallbacks, and stored under amplifier A's parameter
    // ids for the B item.
    const auto ampBSettings = ParameterMapping::Overrides{
        {"tone_bass", value("tone2_bass", 5.0f)},       {"tone_mid", value("tone2_mid", 5.0f)},
        {"tone_treble", value("tone2_treble", 5.0f)},   {"tone_highcut", value("tone2_highcut", 20000.0f)},
        {"amp_presence", value("amp2_presence", 0.0f)}, {"amp_master", value("amp2_master", 5.0f)},
        {"model_level", value("model2_level", 0.0f)}};
    // Taken once, so every item's mapping starts from the same settings.
    const auto settings = mapping.snapshot();

    std::vector<RenderItem> items;
    const auto addItem = [&](const juce::String& amp, const juce::String& itemCabA,
                             const juce::String& itemCabB, bool isB, const juce::String& suffix)
    {
        RenderItem item;
        item.name = safeName + suffix;
        // An item with a cab is typed "amp_cab", one without a cab "amp".
        item.type = itemCabA.isNotEmpty() ? "amp_cab" : "amp";
        auto& request = item.request;
        request.input = Capture::captureInputFile().getFullPathName();
        // Each item writes to its own new capture file.
        request.output = jobCaptureFile(item.name).getFullPathName();
        request.amp = amp;
        request.pedal = pedal;
        request.variant = variant;
        request.cabA = itemCabA;
        request.cabB = itemCabB;
        // cab_mode is on only for an item that has a second cab.
        auto overrides = baseSettings(itemCabB.isNotEmpty());
        if (isB)
            overrides.insert(overrides.end(), ampBSettings.begin(), ampBSettings.end());
        // The sweeps object is shared by all items: the first item to prepare loads it, and later
        // items reuse it.
        request.prepare = [sweeps] { return sweeps->build(); };
        // Applies the fixed mapping, the pedal order and any built sweeps to the engine the item
        // renders with, at full model quality.
        request.setup = [mapping = settings.withValues(overrides), order, isB, sweeps](AudioEngine& target)
        {
            target.setModelQuality(true);
            mapping.syncParametersToEngine(target, nullptr);
            target.pedalOrder.store(order, std::memory_order_relaxed);
            if (sweeps->drive.sweep != nullptr)
                target.driveSweep.store(sweeps->drive.sweep.get(), std::memory_order_relaxed);
            // The B item plays amplifier B's model, so it never gets the gain sweep chosen for
            // amplifier A.
            if (!isB && sweeps->gain.sweep != nullptr)
                target.ampSweep.store(sweeps->gain.sweep.get(), std::memory_order_relaxed);
        };
        items.push_back(std::move(item));
    };
    // Two amplifiers give two items: for name "Rig", "Rig L" with cab A and "Rig R" with cab B, or
    // cab A when there is no cab B; neither item gets a second cab.
    if (dualAmp)
    {
        addItem(modelPath, cabA, {}, false, " L");
        addItem(modelBPath, cabB.isNotEmpty() ? cabB : cabA, {}, true, " R");
    }
    else
        addItem(modelPath, cabA, cabB, false, {});
    return items;
}
