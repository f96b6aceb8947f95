#pragma once

#include "engine/atomic_slot.h"
#include "engine/audio_engine.h"
#include "engine/dyn_gain_set.h"
#include "engine/model_loader.h"
#include "library/library_index.h"
#include "library/preset_store.h"
#include "library/update_check.h"
#include "processor/editor_snapshot.h"
#include "processor/learn_result.h"
#include "processor/parameter_mapping.h"
#include "processor/parameter_state.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// The plug-in: owns the parameters, the rig and the library, and plays the rig in the audio callback.
//
// Models, sweeps and their removal reach the audio thread only through hand-overs: a loader's ready
// slot (models), a pending slot (sweeps) and atomic clear requests. Only processBlock installs and
// removes them; what it displaces leaves through a loader's retire slot or a retired sweep slot and is
// deleted off the audio thread, unless that slot is still occupied.
class ZefPluginProcessor final : public juce::AudioProcessor,
                                 public juce::AudioProcessorValueTreeState::Listener,
                                 private juce::Timer
{
public:
    // The four model slots, each fed by its own loader thread.
    enum class ModelSlot
    {
        ampA,
        ampB,
        pedal,
        driveVariant // the single built-in drive capture of the drive slot
    };

    // The three gain-sweep slots.
    enum class SweepSlot
    {
        amp,
        pedal,
        drive
    };

    using DynGainSet = AudioEngine::DynGainSet;

    // Message thread. Builds the parameters, rescans the library and applies the saved input and
    // output levels; blocks on the file system.
    ZefPluginProcessor();
    // Message thread; waits for model loads in progress.
    ~ZefPluginProcessor() override;

    // Framework overrides. prepareToPlay and releaseResources run while audio is stopped.
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    [[nodiscard]] bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    // Audio thread: never allocates, locks or waits.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;

    // The page editor, ZefPluginEditor (defined with it, in editor/plugin_editor.cpp). Message thread.
    juce::AudioProcessorEditor* createEditor() override;
    [[nodiscard]] bool hasEditor() const override { return true; }

    [[nodiscard]] const juce::String getName() const override { return "Zefrig"; }
    [[nodiscard]] bool acceptsMidi() const override { return false; }
    [[nodiscard]] bool producesMidi() const override { return false; }
    [[nodiscard]] bool isMidiEffect() const override { return false; }
    [[nodiscard]] double getTailLengthSeconds() const override { return 0.0; }

    [[nodiscard]] int getNumPrograms() override { return 1; }
    [[nodiscard]] int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    [[nodiscard]] const juce::String getProgramName(int) override { return {}; }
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

    // ---- Hand-overs to the audio thread. Message thread, never block on the audio thread.

    // Asks the slot's loader to build the model; processBlock installs it once it is ready. A clear
    // of the slot that the audio thread has not carried out yet is withdrawn, so the newest request
    // wins. The request may start the loader thread.
    void requestModelLoad(ModelSlot slot, const juce::String& path);
    // processBlock empties the slot at its next block; a load still in flight for the slot is
    // dropped, so the model it builds never plays. The drive variant slot has no clear.
    void requestModelClear(ModelSlot slot);

    // Hands a built sweep (prepared for the engine's format) to the audio thread. A sweep still
    // pending in the slot is deleted, and a clear the audio thread has not carried out yet is
    // withdrawn, so a clear and a sweep published before the same block leave the new sweep playing.
    void publishSweep(SweepSlot slot, std::unique_ptr<DynGainSet> sweep);
    // processBlock removes the installed sweep at its next block. The drive slot has no clear.
    void requestSweepClear(SweepSlot slot);
    // Delete the sweep that processBlock parked after displacing it, if any.
    void retireAmpSweep();
    void retirePedalSweep();
    void retireDriveSweep();
    // Any thread: whether the slot plays a gain sweep (page flags).
    [[nodiscard]] bool hasSweep(SweepSlot slot) const noexcept;

    // Message thread: normalises and stores the pedal order and hands it to the engine.
    void setPedalChainOrder(const juce::String& text);
    // Message thread: the A/B compare switch. When the other slot's state is restored, its rig
    // (files and pedal order) is applied too, so that what is heard matches the state.
    void swapAB();

    // ---- What the editor reads and switches. Message thread.

    // The meters, tuner, gain reductions, learn flags and sweep flags as they are now.
    [[nodiscard]] EditorSnapshot readEditorSnapshot() const;
    void setTunerEnabled(bool on) noexcept;
    void clearClipIndicator() noexcept;

    // ---- Saved levels, learn functions and the spectrum. Message thread.

    // The saved input and output levels: root/"io_settings.json".
    [[nodiscard]] static juce::File ioSettingsFile();
    // Saves the current input and output levels as the saved levels and writes the file (write
    // failures are ignored).
    void saveIoSettings();
    // Sets input_gain and output_gain to the saved levels, notifying the host.
    void applySavedIoLevels();
    [[nodiscard]] bool hasSavedLevels() const noexcept { return hasSavedIoLevels; }
    [[nodiscard]] float getSavedInputGain() const noexcept { return savedInputGain; }
    [[nodiscard]] float getSavedOutputGain() const noexcept { return savedOutputGain; }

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
    void getSpectrum(std::vector<float>& bands);

    // ---- Rig loading and presets (rig_loading.cpp, preset_operations.cpp). Message thread; they
    // read files and may block. Models reach the engine through the loaders, sweeps through the
    // pending slots and removals through clear requests, which processBlock carries out.

    // Amplifier A, full range or amplifier only by the file's gear type, else the hint ("amp-cab"
    // means full range), else its library entry, else its name ("_fr", "full range", "fullrange").
    void loadAmp(const juce::String& path);
    void loadAmpWithTypeHint(const juce::String& path, const juce::String& typeHint);
    // Amplifier A as full range or amplifier only. A full-range load switches cab_bypass on; an
    // amplifier-only load switches it off again when a full-range load had switched it on. A library
    // capture of a gain group plays its group's sweep.
    void loadAmpWithRange(const juce::String& path, bool fullRange);
    void loadAmpB(const juce::String& path);
    // The pedal capture (its group's sweep when it belongs to one); `engage` switches the pedal on.
    void loadPedal(const juce::String& path, bool engage);
    void loadCab(const juce::String& path);
    void loadCabB(const juce::String& path);
    void clearAmp();
    void clearAmpB();
    void clearPedal();
    void clearCab();
    void clearCabB();
    // The pack position of the amplifier or the pedal capture (pack file, index, count).
    void setModelPackState(bool isPedal, const juce::String& packFile, int index, int count);
    // The drive slot plays the sweep of a gain group (a library group, a downloaded or an embedded
    // pedal), or the built-in sweep for an empty group; `persist` stores the choice in
    // ts9_sweep_group. Returns false, changing nothing, when the group gives no sweep.
    bool selectDriveSweepGroup(const juce::String& group, bool persist);
    void selectBuiltInDriveSweep(bool fullQuality);
    // The built-in drive slot's single capture of a ts9_variant index (clamped to 0..8), written
    // to the factory folder first when it is missing there or differs.
    void selectDriveVariant(int index);
    // The model file's "gear_type", lower-cased with '-' turned into '_'; empty when it has none.
    [[nodiscard]] static juce::String getGearType(const juce::String& path);
    // Exactly "FullRange" or "full-range".
    [[nodiscard]] static bool isFullRangeModelType(const juce::String& modelType);

    // Applies a preset: parameters and pedal order, then its files (missing files are skipped).
    void loadPreset(const juce::File& presetFile);
    // Imports a bundle or preset file into the library and applies it. Returns "" or the error text.
    [[nodiscard]] juce::String importPreset(const juce::File& file);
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

    // ---- Factory content (constructor steps, in this order) and library removal. Message thread.
    void cleanFactoryCache();
    void installFactoryCabs();
    void installFactoryContent();
    // Moves a user's library file into "_removed" and rescans the library. Returns "" or the
    // reason it was refused ("file not found", "factory content cannot be removed",
    // "in use by preset \"<name>\"", "could not move the file").
    [[nodiscard]] juce::String removeLibraryFile(const juce::File& file, bool force);

    // ---- Members read by the editor and the rig operations (message thread unless noted).
    ParameterState parameterState;
    AudioEngine engine;

private:
    using EngineSwap =
        std::unique_ptr<Model::IModelProcessor> (AudioEngine::*)(std::unique_ptr<Model::IModelProcessor>);

    [[nodiscard]] Model::ModelLoader& loaderFor(ModelSlot slot) noexcept;

    // Audio thread: the hand-overs of one model slot and of one sweep slot.
    void handOverModel(Model::ModelLoader& loader, EngineSwap swap) noexcept;
    static void handOverSweep(AtomicSlot<DynGainSet>& pending, AtomicSlot<DynGainSet>& retired,
                              std::atomic<bool>* clearRequest, std::atomic<DynGainSet*>& engineSlot) noexcept;

    // Message thread: builds every model and gain sweep in use again at the loaders' quality.
    void reloadModelsForQuality();
    // Message thread: the sweeps of the slots that play one, built again and published; a sweep
    // that can no longer be built keeps playing.
    void rebuildSweepsForQuality(bool fullQuality);
    // Message thread: loads the files, pack positions and pedal order named by the rig properties
    // of a state just read or swapped in; the saved cab_bypass stands.
    void reapplyRigFromState();
    // Message thread: amplifier A; `automaticCabBypass` lets a full-range load switch cab_bypass.
    void loadAmpA(const juce::String& path, bool fullRange, bool automaticCabBypass);
    // Message thread: the sweep of the library group of a capture, when it belongs to one; null
    // otherwise. `gainPct` receives the capture's position in the group.
    [[nodiscard]] std::unique_ptr<DynGainSet> buildLibraryGroupSweep(const juce::String& path, int& gainPct);
    // The thread that prepares the processor, while audio is stopped: sweeps published before this
    // format was known are prepared for it before processBlock installs them.
    void preparePendingSweeps(double sampleRate, int blockSize);
    // The first prepareToPlay and a restored state naming another group: the drive slot's sweep of
    // ts9_sweep_group, else the built-in one (the group is then cleared).
    void installDriveSweepOfState();
    // Message thread: cabinet A forgets its files and plays no response.
    void forgetCabA();
    // Message thread: writes cab_bypass without the listener taking it for the player's change.
    void setCabBypassAutomatically(bool on);
    void loadIoSettings();
    void setParameterValue(const char* id, float realValue);
    [[nodiscard]] float parameterValue(const char* id, float fallback) const;

    ParameterMapping mapping{parameterState.apvts};

    Model::ModelLoader ampLoader;
    Model::ModelLoader ampBLoader;
    Model::ModelLoader pedalLoader;
    Model::ModelLoader driveVariantLoader;
    // The file each loader was last asked for, built again when the quality changes. Message thread.
    std::array<juce::String, 4> requestedModelPaths;

    AtomicSlot<DynGainSet> pendingAmpSweep;
    AtomicSlot<DynGainSet> retiredAmpSweep;
    std::atomic<bool> clearAmpSweepRequest{false};
    std::atomic<bool> ampHasSweep{false};
    AtomicSlot<DynGainSet> pendingPedalSweep;
    AtomicSlot<DynGainSet> retiredPedalSweep;
    std::atomic<bool> clearPedalSweepRequest{false};
    std::atomic<bool> pedalHasSweep{false};
    AtomicSlot<DynGainSet> pendingDriveSweep;
    AtomicSlot<DynGainSet> retiredDriveSweep;
    std::atomic<bool> driveHasSweep{false};
    std::atomic<bool> preparedOnce{false}; // the first prepareToPlay installed the drive sweep
    // What the rig operations built each sweep from, to build it again at another quality: the
    // library capture of amplifier A and of the pedal capture, the drive group ("" is the built-in
    // sweep). Empty for a sweep published otherwise, or none. Message thread.
    std::optional<juce::String> ampSweepSource;
    std::optional<juce::String> pedalSweepSource;
    std::optional<juce::String> driveSweepSource;

    static constexpr int spectrumOrder = 12; // 4096 points
    juce::dsp::FFT spectrumFft{spectrumOrder};
    std::vector<float> spectrumBuffer;

public:
    Library::LibraryIndex libraryIndex;
    Library::PresetStore presetStore;
    Library::UpdateCheck updateChecker;

private:
    // Written by the rig operations and by parameterChanged, which may run on any thread.
    std::atomic<bool> autoCabBypass{false};             // cab_bypass was switched on by a full-range load
    std::atomic<bool> suppressCabBypassListener{false}; // raised around the processor's own cab_bypass writes
    bool restoringRig = false; // a preset or saved state re-loads the rig; its knob values stand
    bool hasSavedIoLevels = false;
    float savedInputGain = 0.0f;
    float savedOutputGain = 0.0f;

    // Requests from parameter changes made off the message thread (host automation on the audio
    // thread), taken up by the timer: posting a call from there would allocate.
    std::atomic<int> pendingDriveVariant{-1};
    std::atomic<bool> pendingQualityReload{false};
    void timerCallback() override;

    JUCE_DECLARE_WEAK_REFERENCEABLE(ZefPluginProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZefPluginProcessor)
};
