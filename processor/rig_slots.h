#pragma once

#include "engine/audio_engine.h"
#include "engine/dyn_gain_set.h"
#include "engine/model_loader.h"
#include "engine/sweep_hand_over.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

class ParameterState;
namespace Library
{
class LibraryIndex;
struct MovedFile;
} // namespace Library

// The rig's slots: the model loaders and gain-sweep hand-overs of amplifier A, amplifier B, the
// pedal capture and the drive slot, the two cabinets, and the operations that fill and empty them
// from files. Models reach the engine through the loaders, sweeps through their SweepHandOver, and
// removals through clear requests; handOver, on the audio thread, carries them out.
//
// Every function runs on the message thread and may read files and block, unless it says otherwise.
class RigSlots
{
public:
    // The four model slots, each fed by its own loader thread.
    enum class ModelSlot
    {
        ampA,
        ampB,
        pedal,
        drive // the single built-in capture the drive slot plays when it plays no sweep
    };

    // The three gain-sweep slots.
    enum class SweepSlot
    {
        amp,
        pedal,
        drive
    };

    // Whether loading the pedal capture switches the pedal on.
    enum class PedalEngage
    {
        no,
        yes
    };

    // Whether a drive sweep choice is stored in the state's drive group.
    enum class RememberGroup
    {
        no,
        yes
    };

    using DynGainSet = AudioEngine::DynGainSet;

    // The files of a rig, as a state or a preset names them ("" for none).
    struct RigFiles
    {
        juce::String ampA;
        bool ampAFullRange = false;
        juce::String cabA;
        juce::String pedal;
        juce::String cabB;
        juce::String ampB;
    };

    // How applyRigFiles treats files: a restored state empties every slot it leaves empty or whose
    // file is missing (the state keeps naming that file) and finds moved content again; a preset
    // keeps amplifier A and cabinet A when it names none, and empties amplifier B and cabinet B also
    // when their files are missing.
    enum class ApplyAs
    {
        restoredState,
        preset
    };

    // `host` gives the prepared sample rate and block size; every reference must outlive this object.
    RigSlots(juce::AudioProcessor& host, ParameterState& state, AudioEngine& engine,
             Library::LibraryIndex& library);
    // Waits for model loads in progress; deletes every sweep held (no audio thread may run).
    ~RigSlots();

    // The thread that prepares the processor, while audio is stopped: models and sweeps built from now
    // on, and any waiting to be installed, are configured for this format. The first call installs the
    // drive slot's sweep.
    void prepare(double sampleRate, int blockSize);

    // Audio thread, never blocks or allocates: installs ready models and pending sweeps and carries
    // out clears; what they displace leaves through the loaders' retire slots and the sweeps' retired
    // slots.
    void handOver() noexcept;

    // The audio thread of an offline render only, before handOver: waits until the models asked
    // for have been built, so that the block plays them, and builds waiting cabinet responses there.
    // A block waits a few seconds at most, and a load that took longer is not waited for again.
    void awaitRequestedLoads();

    // ---- Hand-overs. Never block on the audio thread.

    // Asks the slot's loader to build the model; a clear of the slot that the audio thread has not
    // carried out yet is withdrawn, so the newest request wins. May start the loader thread.
    void requestModelLoad(ModelSlot slot, const juce::String& path);
    // The audio thread empties the slot at its next block; a load still in flight for the slot is
    // dropped. The drive slot has no clear.
    void requestModelClear(ModelSlot slot);
    // Message thread: the loads of amplifier A and the pedal capture change the rig at once
    // (model_type, the automatic cab_bypass, the end of a sweep); when one of them fails, this puts
    // back what it replaced, where nothing else has changed it since.
    void applyFinishedLoads();
    // Whether the slot's last load has not yet been found in place or failed by applyFinishedLoads.
    [[nodiscard]] bool awaitsLoad(ModelSlot slot) const noexcept;
    // Any thread: whether a built model waits for the audio thread to install it in the slot.
    [[nodiscard]] bool isModelWaiting(ModelSlot slot) noexcept { return loaderFor(slot).hasReady(); }
    // Hands a built sweep (prepared for the engine's format) to the audio thread; see SweepHandOver.
    void publishSweep(SweepSlot slot, std::unique_ptr<DynGainSet> sweep);
    // The audio thread removes the slot's sweep at its next block. The drive slot has no clear.
    void requestSweepClear(SweepSlot slot);
    // Deletes the sweep the audio thread parked after displacing it, if any.
    void retireSweep(SweepSlot slot) noexcept;
    // How many loads, clears and claims the slot was asked for (building it again for the quality
    // is none of them): a download that finds another count than its claim gave was overtaken.
    [[nodiscard]] std::uint64_t changesOf(ModelSlot slot) const noexcept;
    // A download that will load into the slot claims it, so that the downloads started before it
    // no longer load when they finish. Returns the count it made.
    std::uint64_t claim(ModelSlot slot) noexcept;
    // The same for cabinet A.
    [[nodiscard]] std::uint64_t cabChanges() const noexcept { return cabAChanges; }
    std::uint64_t claimCab() noexcept { return ++cabAChanges; }
    // The file the slot's loader was last asked for; empty once the slot was cleared.
    [[nodiscard]] const juce::String& requestedModelPath(ModelSlot slot) const noexcept;
    // Any thread: whether the slot plays a gain sweep.
    [[nodiscard]] bool hasSweep(SweepSlot slot) const noexcept;

    // Any thread: the loaders' quality; true when it changed. Building the models again is then up to
    // the message thread (rebuildForQuality).
    bool setFullQuality(bool full) noexcept;
    // Builds every model and gain sweep in use again at the loaders' quality; a sweep that can no
    // longer be built keeps playing.
    void rebuildForQuality();

    // ---- Loading and clearing files.

    // Amplifier A, full range or amplifier only by the file's gear type, else the hint ("amp-cab"
    // means full range), else its library entry, else its name ("_fr", "full range", "fullrange").
    // Returns whether the model is taken as full range (its cabinet included).
    bool loadAmp(const juce::String& path, const juce::String& typeHint = {});
    // Amplifier A as full range or amplifier only. A full-range load switches cab_bypass on; an
    // amplifier-only load switches it off again when a full-range load had switched it on. A library
    // capture of a gain group plays its group's sweep.
    void loadAmpWithRange(const juce::String& path, bool fullRange);
    void loadAmpB(const juce::String& path);
    // The pedal capture (its group's sweep when it belongs to one).
    void loadPedal(const juce::String& path, PedalEngage engage);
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
    // pedal), or the built-in sweep for an empty group. Returns false, changing nothing, when the
    // group gives no sweep.
    bool selectDriveSweepGroup(const juce::String& group, RememberGroup remember);
    void selectBuiltInDriveSweep(bool fullQuality);
    // The drive slot's single capture of a ts9_variant index (clamped to 0..8), written to the factory
    // folder first when it is missing there or differs. The library lists nothing directly in the
    // factory folder, so it plays in the drive slot only.
    void selectDriveVariant(int index);
    // The file of that single capture, written to the factory folder first when it is missing there
    // or differs; the empty file when it cannot be had. Message thread.
    [[nodiscard]] static juce::File driveVariantFile(int index);

    // ---- Whole rigs.

    // Loads the files of a rig into their slots (missing files are skipped); see ApplyAs. The knob
    // values stand: a capture of a gain group does not move its gain knob, nor a full-range capture
    // the cab_bypass.
    void applyRigFiles(const RigFiles& files, ApplyAs mode);
    // The rig a state just read or swapped in names: its files, pack positions and pedal order, and
    // the drive group once the drive slot plays a sweep; the saved cab_bypass stands.
    void applyRigOfState();
    // Library files or folders moved: the rig's paths (the state's files and pack files, and what
    // the loaders and sweeps are built again from) name the files where they are now.
    void followMovedFiles(const std::vector<Library::MovedFile>& moves);
    // A full-range preset: cab_bypass on, as after a full-range load.
    void bypassCabForFullRange();
    // Any thread: cab_bypass changed; unless the change is the slots' own, the player took over.
    void cabBypassChanged() noexcept;

    // The model file's "gear_type", lower-cased with '-' turned into '_'; empty when it has none.
    [[nodiscard]] static juce::String getGearType(const juce::String& path);
    // Exactly "FullRange" or "full-range".
    [[nodiscard]] static bool isFullRangeModelType(const juce::String& modelType);

private:
    [[nodiscard]] Model::ModelLoader& loaderFor(ModelSlot slot) noexcept;
    [[nodiscard]] SweepHandOver<DynGainSet>& sweepFor(SweepSlot slot) noexcept;
    [[nodiscard]] std::optional<juce::String>& sweepSourceFor(SweepSlot slot) noexcept;
    [[nodiscard]] bool fullQualityWanted() const;

    void loadAmpA(const juce::String& path, bool fullRange, bool automaticCabBypass);
    struct AwaitedLoad;
    // Asks for the load; returns what the slot's earlier load changed when its model will now never
    // play, so that the new load puts that back too should it fail.
    [[nodiscard]] AwaitedLoad requestSupersedingLoad(ModelSlot slot, const juce::String& path);
    // Ends the slot's sweep for a load; returns the source to build it again from should the load
    // fail (that of a sweep an earlier load that will never play had ended, when none plays).
    [[nodiscard]] std::optional<juce::String>
    endSweepForLoad(SweepSlot slot, const std::optional<juce::String>& endedEarlier);
    // Puts back what a load that failed had changed, where it still holds what the load set.
    void putBack(ModelSlot slot, const AwaitedLoad& load);
    [[nodiscard]] std::optional<juce::String> storedModelType() const;
    // The sweep of the library group of a capture, when it belongs to one; null otherwise. `gainPct`
    // receives the capture's position in the group.
    [[nodiscard]] std::unique_ptr<DynGainSet> buildLibraryGroupSweep(const juce::String& path, int& gainPct);
    // Publishes a sweep built from `source` and remembers the source for quality changes.
    void playSweep(SweepSlot slot, std::unique_ptr<DynGainSet> sweep, const juce::String& source);
    // The drive slot's sweep of the state's drive group, else the built-in one (the group is then
    // cleared).
    void installDriveSweepOfState();
    // Writes cab_bypass without cabBypassChanged taking it for the player's change.
    void setCabBypassAutomatically(bool on);
    void setParameterValue(const char* id, float realValue);
    [[nodiscard]] float parameterValue(const char* id, float fallback) const;

    juce::AudioProcessor& host;
    ParameterState& state;
    AudioEngine& engine;
    Library::LibraryIndex& library;

    Model::ModelLoader ampLoader;
    Model::ModelLoader ampBLoader;
    Model::ModelLoader pedalLoader;
    Model::ModelLoader driveLoader;
    // The file each loader was last asked for, built again when the quality changes.
    std::array<juce::String, 4> requestedModelPaths;
    // What a load in flight changed in the rig, and what it replaced.
    struct AwaitedLoad
    {
        std::uint64_t request = 0; // the loader's number; 0 when nothing is awaited
        struct ModelType
        {
            std::optional<juce::String> before; // none: the state had no model_type
            juce::String set;
        };
        std::optional<ModelType> modelType; // amplifier A
        struct CabBypass
        {
            bool before = false;
            bool automaticBefore = false;
            bool set = false;
            std::uint64_t changesAtRequest = 0; // a later change by another hand stands
        };
        std::optional<CabBypass> cabBypass; // amplifier A's automatic cab_bypass
        // A capture outside any gain group ends the slot's sweep: the source of the sweep it ended.
        std::optional<juce::String> endedSweep;
    };
    std::array<AwaitedLoad, 4> awaitedLoads;
    std::array<std::uint64_t, 4> slotChanges{};  // see changesOf
    std::array<std::uint64_t, 4> loadsGivenUp{}; // by awaitRequestedLoads; its thread only
    std::uint64_t cabAChanges = 0;

    std::array<SweepHandOver<DynGainSet>, 3> sweeps;
    // What each sweep was built from, to build it again at another quality: the library capture of
    // amplifier A and of the pedal capture, the drive group ("" is the built-in sweep). Empty for a
    // sweep published otherwise, or none.
    std::array<std::optional<juce::String>, 3> sweepSources;
    std::atomic<bool> preparedOnce{false}; // the first prepare installed the drive sweep

    // Written here and by cabBypassChanged, which may run on any thread.
    std::atomic<bool> autoCabBypass{false};             // cab_bypass was switched on by a full-range load
    std::atomic<bool> suppressCabBypassListener{false}; // raised around the slots' own cab_bypass writes
    std::atomic<std::uint64_t> cabBypassChanges{0};     // by the player or a preset
    bool restoringRig = false; // a preset or saved state re-loads the rig; its knob values stand
};
