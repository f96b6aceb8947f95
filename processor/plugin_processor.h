#pragma once

#include "capture/capture_engine.h"
#include "capture/rig_renderer.h"
#include "capture/trainer_client.h"
#include "engine/audio_engine.h"
#include "engine/spectrum_analyser.h"
#include "library/job_worker.h"
#include "library/library_index.h"
#include "library/preset_store.h"
#include "library/saved_levels.h"
#include "library/tone3000_client.h"
#include "library/update_check.h"
#include "processor/editor_snapshot.h"
#include "processor/learn_result.h"
#include "processor/parameter_mapping.h"
#include "processor/parameter_state.h"
#include "processor/rig_slots.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The plug-in: owns the parameters and their state, the rig (the engine and its slots, RigSlots) and
// the library, and plays the rig in the audio callback.
//
// Names: the "drive slot" is the pedalboard's built-in overdrive. Its parameters and state keys keep
// the names the saved states and the page use ("ts9_*", "ts9_sweep_group"); in our own code it is the
// drive slot (ModelSlot::drive, SweepSlot::drive, selectDriveVariant for ts9_variant).
//
// The rig operations below (loadAmp, clearCab, selectDriveSweepGroup, ...) are the names the page
// events and the tests call; they forward to RigSlots.
struct RenderItem;
class RenderJob;

class ZefPluginProcessor final : public juce::AudioProcessor,
                                 public juce::AudioProcessorValueTreeState::Listener,
                                 private juce::Timer
{
public:
    using ModelSlot = RigSlots::ModelSlot;
    using SweepSlot = RigSlots::SweepSlot;
    using PedalEngage = RigSlots::PedalEngage;
    using RememberGroup = RigSlots::RememberGroup;
    using DynGainSet = AudioEngine::DynGainSet;

    // Message thread. Builds the parameters, rescans the library and applies the saved input and
    // output levels; blocks on the file system.
    ZefPluginProcessor();
    // Message thread; waits for model loads in progress.
    ~ZefPluginProcessor() override;

    // Framework overrides. prepareToPlay and releaseResources run while audio is stopped.
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    // Clears the rig's effect state; allocates nothing. The VST3 wrapper calls it from
    // setProcessing(false), on the host's UI or processing thread, after the last process call and
    // before the next (the VST3 contract), so never beside processBlock.
    void reset() override;
    [[nodiscard]] bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    // Audio thread: never allocates, locks or waits. In an offline render (isNonRealtime) it first
    // waits, a few seconds at most, for the models and cabinets the rig was asked to load.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;
    // Audio thread: the host's bypass passes the dry guitar on every output.
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlockBypassed;

    // The page editor, ZefPluginEditor (defined with it, in editor/plugin_editor.cpp). Message thread.
    juce::AudioProcessorEditor* createEditor() override;
    [[nodiscard]] bool hasEditor() const override { return true; }

    [[nodiscard]] const juce::String getName() const override { return "Zefrig"; }
    [[nodiscard]] bool acceptsMidi() const override { return false; }
    [[nodiscard]] bool producesMidi() const override { return false; }
    [[nodiscard]] bool isMidiEffect() const override { return false; }
    // Any thread: how long the engaged delay and reverb ring on after the input stops, from the
    // parameters alone; at most 30 seconds.
    [[nodiscard]] double getTailLengthSeconds() const override;

    [[nodiscard]] int getNumPrograms() override { return 1; }
    [[nodiscard]] int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    // Hosts and validators expect every program in the list to be named.
    [[nodiscard]] const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}

    // Message thread (or the host's state thread).
    void getStateInformation(juce::MemoryBlock& destData) override;
    // Message thread: reads the saved state and re-applies its rig (files, pack positions, pedal
    // order); the saved parameter values, cab_bypass included, stand. Data that is not a state of
    // this plug-in changes nothing.
    void setStateInformation(const void* data, int sizeInBytes) override;

    // Any thread (whichever changed the parameter). Work that touches models is done on the message
    // thread, posted there when needed.
    void parameterChanged(const juce::String& parameterID, float newValue) override;

    // ---- Hand-overs to the audio thread (RigSlots). Message thread, never block on the audio thread.
    void requestModelLoad(ModelSlot slot, const juce::String& path) { rig.requestModelLoad(slot, path); }
    void requestModelClear(ModelSlot slot) { rig.requestModelClear(slot); }
    [[nodiscard]] bool isModelWaiting(ModelSlot slot) noexcept { return rig.isModelWaiting(slot); }
    // Whether the slot's last load is yet to be found in place or failed (the timer then puts back
    // what a failed load changed in the rig).
    [[nodiscard]] bool awaitsLoad(ModelSlot slot) const noexcept { return rig.awaitsLoad(slot); }
    // How many loads, clears and download claims the slot (or cabinet A) was asked for: a download
    // that finds another count than its claim gave loads nothing over the newer choice.
    [[nodiscard]] std::uint64_t slotChanges(ModelSlot slot) const noexcept { return rig.changesOf(slot); }
    [[nodiscard]] std::uint64_t cabChanges() const noexcept { return rig.cabChanges(); }
    std::uint64_t claimSlot(ModelSlot slot) noexcept { return rig.claim(slot); }
    std::uint64_t claimCab() noexcept { return rig.claimCab(); }
    void publishSweep(SweepSlot slot, std::unique_ptr<DynGainSet> sweep)
    {
        rig.publishSweep(slot, std::move(sweep));
    }
    void requestSweepClear(SweepSlot slot) { rig.requestSweepClear(slot); }
    void retireSweep(SweepSlot slot) noexcept { rig.retireSweep(slot); }
    // Any thread: whether the slot plays a gain sweep (page flags).
    [[nodiscard]] bool hasSweep(SweepSlot slot) const noexcept { return rig.hasSweep(slot); }

    // Message thread: normalises and stores the pedal order and hands it to the engine.
    void setPedalChainOrder(const juce::String& text);
    // Message thread: the A/B compare switch. When the other slot's state is restored, its rig
    // (files and pedal order) is applied too, so that what is heard matches the state.
    void swapAB();

    // ---- What the editor reads and switches. Message thread.

    // The meters (their peaks since the last reading, which start again), tuner, gain reductions,
    // learn flags and sweep flags as they are now.
    [[nodiscard]] EditorSnapshot readEditorSnapshot();
    void setTunerEnabled(bool on) noexcept;
    void clearClipIndicator() noexcept;

    // ---- Saved levels, learn functions and the spectrum. Message thread.

    // The saved input and output levels: root/"io_settings.json".
    [[nodiscard]] static juce::File ioSettingsFile() { return Library::SavedLevels::file(); }
    // Saves the current input and output levels as the saved levels and writes the file. When the
    // write fails, the levels saved before stay saved; returns false then.
    [[nodiscard]] bool saveIoSettings();
    // Sets input_gain and output_gain to the saved levels, notifying the host.
    void applySavedIoLevels();
    [[nodiscard]] bool hasSavedLevels() const noexcept { return savedLevels.has(); }
    [[nodiscard]] float getSavedInputGain() const noexcept { return savedLevels.input(); }
    [[nodiscard]] float getSavedOutputGain() const noexcept { return savedLevels.output(); }

    // Starts the gate's 1.5 s noise-floor measurement on the audio thread.
    void startGateLearn();
    // A finished measurement, when there is one; a floor above -95 dB sets gate_threshold 4 dB above.
    [[nodiscard]] LearnResult pollGateLearn();
    // Starts a 4 s output peak measurement on the audio thread.
    void startOutputLearn();
    // A finished measurement, when there is one; a peak above -60 dB moves output_gain so that the
    // peak lands at -3 dB.
    [[nodiscard]] LearnResult pollOutputLearn();
    // Fills `bands` with 64 levels in dB (20 Hz to 20 kHz, logarithmic) of the newest analysis
    // samples; -100 for silence. May allocate only when `bands` has to grow.
    void getSpectrum(std::vector<float>& bands) { spectrum.analyse(engine, getSampleRate(), bands); }

    // ---- Rig loading (RigSlots). Message thread; they read files and may block. What is loaded
    // into a slot, or a clear, counts for the current preset from then on (see MissingPresetFiles).
    void loadAmp(const juce::String& path)
    {
        forgetMissingPresetFile(PresetSlot::ampA);
        rig.loadAmp(path);
    }
    // Returns whether the model is taken as full range.
    bool loadAmpWithTypeHint(const juce::String& path, const juce::String& typeHint)
    {
        forgetMissingPresetFile(PresetSlot::ampA);
        return rig.loadAmp(path, typeHint);
    }
    void loadAmpWithRange(const juce::String& path, bool fullRange)
    {
        forgetMissingPresetFile(PresetSlot::ampA);
        rig.loadAmpWithRange(path, fullRange);
    }
    void loadAmpB(const juce::String& path)
    {
        forgetMissingPresetFile(PresetSlot::ampB);
        rig.loadAmpB(path);
    }
    void loadPedal(const juce::String& path, PedalEngage engage)
    {
        forgetMissingPresetFile(PresetSlot::pedal);
        rig.loadPedal(path, engage);
    }
    void loadCab(const juce::String& path)
    {
        forgetMissingPresetFile(PresetSlot::cabA);
        rig.loadCab(path);
    }
    void loadCabB(const juce::String& path)
    {
        forgetMissingPresetFile(PresetSlot::cabB);
        rig.loadCabB(path);
    }
    void clearAmp()
    {
        forgetMissingPresetFile(PresetSlot::ampA);
        rig.clearAmp();
    }
    void clearAmpB()
    {
        forgetMissingPresetFile(PresetSlot::ampB);
        rig.clearAmpB();
    }
    void clearPedal()
    {
        forgetMissingPresetFile(PresetSlot::pedal);
        rig.clearPedal();
    }
    void clearCab()
    {
        forgetMissingPresetFile(PresetSlot::cabA);
        rig.clearCab();
    }
    void clearCabB()
    {
        forgetMissingPresetFile(PresetSlot::cabB);
        rig.clearCabB();
    }
    void setModelPackState(bool isPedal, const juce::String& packFile, int index, int count)
    {
        rig.setModelPackState(isPedal, packFile, index, count);
    }
    bool selectDriveSweepGroup(const juce::String& group, RememberGroup remember)
    {
        return rig.selectDriveSweepGroup(group, remember);
    }
    void selectBuiltInDriveSweep(bool fullQuality) { rig.selectBuiltInDriveSweep(fullQuality); }
    void selectDriveVariant(int index) { rig.selectDriveVariant(index); }
    [[nodiscard]] static juce::String getGearType(const juce::String& path)
    {
        return RigSlots::getGearType(path);
    }
    [[nodiscard]] static bool isFullRangeModelType(const juce::String& modelType)
    {
        return RigSlots::isFullRangeModelType(modelType);
    }

    // ---- Presets (preset_operations.cpp). Message thread; they read and write files and may block.

    // Applies a preset: parameters and pedal order, then its files (missing files are skipped).
    // Returns, for the player, which of its files were not found ("" when all were there); nothing,
    // changing nothing, when the preset file is missing or could not be read.
    std::optional<juce::String> loadPreset(const juce::File& presetFile);
    // Counts the presets applied, so that a reload of the current preset can be told apart from no
    // load at all. Message thread.
    [[nodiscard]] unsigned int getPresetLoadCount() const noexcept { return presetLoadCount; }
    // Factory presets (also enciphered ones) and those of installed packs are never rewritten.
    [[nodiscard]] static bool isReadOnlyPreset(const juce::File& presetFile);
    struct PresetImport
    {
        bool ok = false;
        juce::String message; // the error text, or on success a note of the files left out
    };
    // Imports a bundle or preset file into the library and applies it.
    [[nodiscard]] PresetImport importPreset(const juce::File& file);
    // Saves the rig as a new user preset and makes it current. Returns false, changing nothing,
    // when the preset could not be written.
    bool savePreset(const juce::String& name);
    // Rewrites the current user preset; a factory or pack preset is saved as a user copy instead.
    // Returns false when nothing could be written (also when no preset is current).
    bool updatePreset();
    // Returns whether the preset was deleted.
    bool deletePreset(const juce::File& presetFile);
    // Returns whether the preset was renamed.
    bool renamePreset(const juce::File& presetFile, const juce::String& newName,
                      const juce::String& newCategory);
    // Copies rig files from outside the settings root into the library, so presets refer to files
    // the library keeps. A file that cannot be copied keeps its path.
    void relinkRigFiles();
    // Library files or folders moved: the current preset, the rig's files and the user presets
    // that name any of them follow them to where they are now.
    void followMovedFiles(const std::vector<Library::MovedFile>& moves);

    // ---- Library removal. Message thread.
    // Moves a user's library file into "_removed" and rescans the library. Returns "" or the
    // reason it was refused ("file not found", "factory content cannot be removed",
    // "in use by preset \"<name>\"", "could not move the file").
    [[nodiscard]] juce::String removeLibraryFile(const juce::File& file, bool force);

    // ---- Offline renders. Message thread.
    // The rig as it is now, for the rig renderer (input and output left empty): the files the four
    // model slots were asked for and the two cabinets, and a set-up that gives the private engine
    // the parameter values and pedal order of this moment through the mapping the audio callback
    // uses. Gain sweeps are not lent (the audio thread may delete the live ones at any block); a
    // caller that wants them builds its own and lends them from its own set-up.
    [[nodiscard]] Capture::RigRenderer::Request snapshotRigForRender() const;

    // ---- Capture, training and render jobs (capture_jobs.cpp). Message thread; each returns "" when
    // the job started (its onDone then runs once, on the message thread) or the reason it did not.
    using TrainerLog = Capture::TrainerClient::LogCallback;
    using TrainerProgress = Capture::TrainerClient::ProgressCallback;
    using TrainerDone = Capture::TrainerClient::DoneCallback;

    using CaptureArmed = std::function<void(const juce::String& error)>;
    // The trainer's result (its model path the one the capture is filed under), and whether the
    // preset under the capture's name was written.
    using CaptureTrained =
        std::function<void(const Capture::TrainerClient::Result& result, bool presetSaved)>;

    // Arms a recording of the player's device with the trainer's capture sweep. The sweep is read on
    // the job worker; `onArmed` then runs on the message thread with "" once the recording plays, or
    // with the reason it could not start (never once the processor has gone). A refusal that needs no
    // reading is returned at once, and `onArmed` is not called.
    [[nodiscard]] juce::String startRigCapture(float levelDb, CaptureArmed onArmed = {});
    // Aligns and writes the finished recording (on the job worker) and trains a model from it; when
    // the model is ready it is filed in the library, loaded (amplifier A, or the pedal slot for gear
    // "pedal") and saved as a preset under its name. Nothing of that happens once the processor is
    // gone. A recording that cannot be written ends the job through onDone.
    [[nodiscard]] juce::String trainCapture(const juce::String& name, const juce::String& gear,
                                            const juce::String& tone, int epochs, double targetEsr,
                                            TrainerLog onLog, TrainerProgress onProgress,
                                            CaptureTrained onDone);
    // Writes the finished recording as `output` and copies the trainer's capture sweep to `input`, on
    // the job worker (seconds of file work for a three-minute take). `onWritten` then runs on the
    // message thread with whether both were written, unless the processor has gone. False at once,
    // without a call, when there is no finished recording.
    using ExportWritten = std::function<void(bool written)>;
    [[nodiscard]] bool exportRecording(const juce::File& output, const juce::File& input,
                                       ExportWritten onWritten);
    // Renders the rig as it is now into one profile per amplifier, trains each and files it under
    // User/Amps/Renders; the rig that plays is not touched.
    [[nodiscard]] juce::String renderRigToProfile(const juce::String& name, int epochs, TrainerLog onLog,
                                                  TrainerProgress onProgress, TrainerDone onDone);
    // The render items of the rig as it is now, named after `safeName`; builds the sweeps a render
    // lends. Empty with `error` set when the rig cannot be rendered. Public for tests.
    [[nodiscard]] std::vector<RenderItem> planRigRender(const juce::String& safeName, juce::String& error);
    // The library category of a trained capture's gear.
    [[nodiscard]] static juce::String captureCategory(const juce::String& gear);
    // A rig render is between its first render and its result.
    [[nodiscard]] bool isRenderJobRunning() const noexcept;
    // A training job is writing its recording or training.
    [[nodiscard]] bool isTrainingRunning() const noexcept;
    // Ends a training job: its writing (which then reports "Cancelled") or the trainer.
    void cancelTraining();
    // The model a training job (a capture or a rendered rig profile) has the trainer write: in
    // User/Amps under a name of the job's own, hidden from the library ("_" first), so a failed,
    // cancelled, abandoned or concurrent job (another instance, another program on the same library)
    // touches no model but its own. Only a finished model takes its name in the target folder,
    // replacing an older one there in one step.
    struct TrainedModelFile
    {
        juce::String trainerName; // the name the trainer is given
        juce::File file;          // User/Amps/<trainerName>.zef, where the trainer writes it
        juce::File target;        // <target folder>/<name>.zef
    };
    [[nodiscard]] static TrainedModelFile planTrainedModelFile(const juce::String& safeName,
                                                               const juce::File& targetFolder);
    // Whether the model a trainer announced is the job's own file (by whatever path it reached it).
    [[nodiscard]] static bool isJobsModel(const juce::File& exported, const TrainedModelFile& model);
    // Moves the job's finished model `from` (and a sidecar the trainer wrote beside it) to the
    // target; false when it could not be moved.
    [[nodiscard]] static bool fileTrainedModel(const juce::File& from, const TrainedModelFile& model);
    // Sets aside what the job wrote (its model file and sidecar), nothing else.
    void setAsideUnfinishedModel(const TrainedModelFile& model);

    // ---- Members read by the editor, the page events and the tests (message thread unless noted).
    ParameterState parameterState;
    AudioEngine engine;
    // Recording, I/O test, compare playback and live A/B; its handlers run before the rig.
    Capture::CaptureEngine captureEngine;
    Library::LibraryIndex libraryIndex;
    Library::PresetStore presetStore;
    // TONE3000 search and downloads with the sign-in; destroyed before the library, its requests
    // stopped and its thread joined.
    Library::Tone3000Client tone3000Client;
    // The newest TONE3000 pack step the page asked for in amplifier A and in the pedal slot that
    // has not loaded: a press while it downloads, or after it failed, goes on from it (the page
    // events).
    struct PackStepAsked
    {
        juce::String packFile;
        int index = 0;
        int storedIndex = 0;           // the slot's pack position then
        std::uint64_t slotChanges = 0; // the slot's count then; any later change ends it
    };
    PackStepAsked ampPackStepAsked, pedalPackStepAsked;
    Library::UpdateCheck updateChecker;
    // The local trainer; its thread runs while a training job does.
    Capture::TrainerClient trainerClient;
    // The offline renderer, made by the first rig render and kept for later ones.
    std::unique_ptr<Capture::RigRenderer> rigRenderer;

private:
    // The rig slots a preset names files for.
    enum class PresetSlot
    {
        ampA,
        ampB,
        pedal,
        cabA,
        cabB
    };
    // The files the current preset names that were missing when it was loaded. Their slots play on
    // what they played before (amplifier B and cabinet B play nothing), which a save of the preset
    // must not take for the preset's own. A slot's file is forgotten once something is loaded into
    // the slot or it is cleared; all are forgotten with the next preset or restored state.
    struct MissingPresetFiles
    {
        juce::String presetPath; // the preset they belong to; they count only while it is current
        std::array<std::optional<juce::String>, 5> files;
        bool ampAFullRange = false;
    };
    MissingPresetFiles missingPresetFiles;
    unsigned int presetLoadCount = 0;
    void forgetMissingPresetFile(PresetSlot slot) noexcept
    {
        missingPresetFiles.files[static_cast<size_t>(slot)].reset();
    }
    // relinkRigFiles, then writes the rig as the preset `name` (into `existingFile` when given; see
    // Library::PresetStore::savePresetFile). Returns the written file, or an empty one.
    [[nodiscard]] juce::File writePreset(const juce::String& name, const juce::File& existingFile);

    void setParameterValue(const char* id, float realValue);
    [[nodiscard]] float parameterValue(const char* id, float fallback) const;

    ParameterMapping mapping{parameterState.apvts};
    // The rig render in progress, owned by the completions that continue it.
    std::weak_ptr<RenderJob> renderJob;
    RigSlots rig{*this, parameterState, engine, libraryIndex};
    Library::SavedLevels savedLevels;
    SpectrumAnalyser spectrum;

    // Requests from parameter changes made off the message thread (host automation on the audio
    // thread), taken up by the timer: posting a call from there would allocate.
    std::atomic<bool> driveVariantChangedElsewhere{false};
    std::atomic<bool> pendingQualityReload{false};
    void timerCallback() override;
    // Audio thread: runs the capture job that owns the block, if any; true when one did.
    bool playCaptureJobs(juce::AudioBuffer<float>& buffer) noexcept;

    // A training job between its start and the trainer's start; set when it is cancelled meanwhile.
    bool trainingPrepared = false;
    bool trainingPreparationCancelled = false;
    // The capture jobs' file work (reading the sweep, aligning and writing a recording), one job at a
    // time. Destroyed first: a job in flight finishes (its result is dropped) before anything goes.
    JobWorker jobWorker;

    JUCE_DECLARE_WEAK_REFERENCEABLE(ZefPluginProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZefPluginProcessor)
};
