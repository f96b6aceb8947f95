/*
 * Keeps the rig's model slots (amplifier A, amplifier B, pedal, drive) and gain-sweep slots
 * (amplifier, pedal, drive), and moves what they load into the AudioEngine. A load records the
 * requested path, bumps the slot's change counter and asks the slot's ModelLoader for the model;
 * handOver later swaps each ready model or sweep into the engine and gives the displaced processor
 * back to its loader. Amplifier A's load remembers the model type and cab_bypass it replaced, and
 * both amplifier A and the pedal remember the sweep they ended, in an AwaitedLoad;
 * applyFinishedLoads puts these back when the loader reports failure. applyRigFiles applies a
 * whole rig as a preset or as a restored state, and applyRigOfState feeds it from the parameter
 * tree.
 */
#include "processor/rig_slots.h"

#include "engine/content_reader.h"
#include "engine/regular_file.h"
#include "library/library_folders.h"
#include "library/library_index.h"
#include "library/library_io.h"
#include "library/parameter_gesture.h"
#include "library/resolve_content_file.h"
#include "processor/factory_content.h"
#include "processor/parameter_mapping.h"
#include "processor/parameter_state.h"
#include "processor/sweep_builders.h"

#include <array>
#include <optional>
#include <utility>

namespace
{
// Parameter IDs in the processor's parameter tree that the loads read or move as gestures.
constexpr const char* cabBypassId = "cab_bypass";
constexpr const char* ampGainId = "dyn_gain";
constexpr const char* pedalDriveId = "pedal_zef_drive";
constexpr const char* pedalEngageId = "pedal_zef_bypass";
constexpr const char* modelQualityId = "model_quality";

// Model files are refused above this size everywhere; the gear-type search reads no more either.
constexpr juce::int64 largestModelFile = 64 * 1024 * 1024;

// Gear types, already lower-cased with '-' turned into '_' by getGearType, that loadAmp treats as
// full range before looking at any hint, library entry or file name.
[[nodiscard]] bool isFullRangeGearType(const juce::String& gearType)
{
    return gearType == "amp_cab" || gearType == "amp_pedal_cab" || gearType == "pedal_amp_cab" ||
           gearType == "studio" || gearType == "full_rig";
}

// Gear types that settle a load as amplifier-only; anything in neither list leaves the choice to
// the later fallbacks in loadAmp.
[[nodiscard]] bool isAmpOnlyGearType(const juce::String& gearType)
{
    return gearType == "amp" || gearType == "pedal" || gearType == "pedal_amp" || gearType == "preamp";
}

// Enciphered captures are decoded through the current ContentReader and read as UTF-8; every other
// file is read as plain text, no more than largestModelFile bytes.
[[nodiscard]] juce::String modelFileText(const juce::File& file)
{
    if (ContentReader::isEncipheredCapture(file.getFullPathName()))
    {
        const auto plain = ContentReader::current()->readPlainText(file);
        return juce::String::fromUTF8(plain.data(), static_cast<int>(plain.size()));
    }
    return RegularFile::readText(file, largestModelFile);
}

// The file a path of another settings root (another machine or account, written with either
// separator) names under this one: the part after the root's folder, when that file exists here.
[[nodiscard]] std::optional<juce::File> underThisSettingsRoot(const juce::String& path)
{
    const auto root = Library::appDataFolder();
    // Backslashes become slashes first so a path saved on either kind of system splits the same
    // way. Example: with a root folder named Root, "D:\old\Root\models\a.nam" splits into D:, old,
    // Root, models, a.nam; the match at Root gives this root's models/a.nam.
    const auto parts = juce::StringArray::fromTokens(path.replaceCharacter('\\', '/'), "/", "");
    // The last part is never tried as the root name, since it would leave no file under the root.
    // Each occurrence of the root name is tried in turn, and the first that names an existing file
    // wins.
    for (int start = 0; start < parts.size() - 1; ++start)
    {
        if (parts[start] != root.getFileName())
            continue;
        auto file = root;
        bool staysInside = true;
        for (int i = start + 1; i < parts.size() && staysInside; ++i)
        {
            // A ".." part drops this candidate, so the result can only lie inside this root; empty
            // and "." parts are skipped.
            if (parts[i] == "..")
                staysInside = false;
            else if (parts[i].isNotEmpty() && parts[i] != ".")
                file = file.getChildFile(parts[i]);
        }
        if (!staysInside)
            continue;
        file = Library::resolveContentFile(file);
        if (file.existsAsFile())
            return file;
    }
    return std::nullopt;
}

// The enumerator's value is the index into every per-slot array, so the arrays' order must match
// the enumeration's.
[[nodiscard]] size_t indexOf(RigSlots::ModelSlot slot) noexcept
{
    return static_cast<size_t>(slot);
}

[[nodiscard]] size_t indexOf(RigSlots::SweepSlot slot) noexcept
{
    return static_cast<size_t>(slot);
}
} // namespace

// The three sweep hand-overs are bound to the engine's amplifier, pedal and drive sweep pointers
// in that order, the order indexOf(SweepSlot) indexes sweeps by.
RigSlots::RigSlots(juce::AudioProcessor& hostProcessor, ParameterState& parameterState,
                   AudioEngine& rigEngine, Library::LibraryIndex& libraryIndex)
    : host(hostProcessor)
    , state(parameterState)
    , engine(rigEngine)
    , library(libraryIndex)
    , sweeps{SweepHandOver<DynGainSet>(rigEngine.ampSweep), SweepHandOver<DynGainSet>(rigEngine.pedalSweep),
             SweepHandOver<DynGainSet>(rigEngine.driveSweep)}
{
}

// The sweeps go first (each empties its engine pointer), then the loaders (drive, pedal, amplifier
// B, amplifier A), each joining its thread.
RigSlots::~RigSlots() = default;

void RigSlots::prepare(double sampleRate, int blockSize)
{
    // Every loader and every pending sweep takes the new format, so models and sweeps built later
    // match the engine's rate and block size.
    for (auto* loader : {&ampLoader, &ampBLoader, &pedalLoader, &driveLoader})
        loader->setEngineFormat(sampleRate, blockSize);
    for (auto& sweep : sweeps)
        sweep.preparePending(sampleRate, blockSize);
    // Only the first call installs the drive sweep the state names: exchange returns the earlier
    // flag, so later preparations keep the sweep already playing.
    if (!preparedOnce.exchange(true))
        installDriveSweepOfState();
}

void RigSlots::awaitRequestedLoads()
{
    // A single deadline covers all four slots, so the whole call waits at most about five seconds,
    // not five per slot.
    constexpr double longestWaitMs = 5000.0;
    const double deadline = juce::Time::getMillisecondCounterHiRes() + longestWaitMs;
    for (const auto slot : {ModelSlot::ampA, ModelSlot::ampB, ModelSlot::pedal, ModelSlot::drive})
    {
        auto& loader = loaderFor(slot);
        auto& givenUp = loadsGivenUp[indexOf(slot)];
        const auto inFlight = loader.loadInFlight();
        // A slot whose in-flight value equals the one recorded when it was last given up on is
        // skipped, so a stuck load costs one wait, not one per call.
        if (inFlight == 0 || inFlight == givenUp)
            continue;
        // A load that never ends (a huge model, a stalled disk) must not stall every block after.
        if (!loader.waitForLoads(deadline))
            givenUp = loader.loadInFlight();
    }
    // Both cabinets install any impulse response they have waiting, whatever happened to the model
    // loads.
    engine.cabA.installWaitingResponse();
    engine.cabB.installWaitingResponse();
}

void RigSlots::handOver() noexcept
{
    // Runs for one slot: a ready model is swapped in first, then a pending clear request swaps in
    // nothing; each displaced processor goes back to the loader's retire rather than being
    // destroyed here.
    const auto swapModel = [](Model::ModelLoader& loader, AudioEngine& rig,
                              std::unique_ptr<Model::IModelProcessor> (AudioEngine::*swap)(
                                  std::unique_ptr<Model::IModelProcessor>)) noexcept
    {
        if (auto ready = loader.takeReady())
        {
            auto displaced = (rig.*swap)(std::move(ready));
            loader.retire(displaced);
        }
        if (loader.takeClearRequest())
        {
            auto displaced = (rig.*swap)(nullptr);
            loader.retire(displaced);
        }
    };

    // Each model or sweep slot is handled in this fixed order: amplifier A, amplifier B, the
    // amplifier sweep, the pedal, the pedal sweep, the drive sweep, the drive model.
    swapModel(ampLoader, engine, &AudioEngine::swapAmpModel);
    swapModel(ampBLoader, engine, &AudioEngine::swapAmpBModel);
    sweepFor(SweepSlot::amp).handOver();
    swapModel(pedalLoader, engine, &AudioEngine::swapZefPedalModel);
    sweepFor(SweepSlot::pedal).handOver();
    sweepFor(SweepSlot::drive).handOver();
    swapModel(driveLoader, engine, &AudioEngine::swapDriveModel);
}

//==============================================================================
Model::ModelLoader& RigSlots::loaderFor(ModelSlot slot) noexcept
{
    // The drive slot, and any value outside the four enumerators, falls through to the drive
    // loader.
    switch (slot)
    {
    case ModelSlot::ampA:
        return ampLoader;
    case ModelSlot::ampB:
        return ampBLoader;
    case ModelSlot::pedal:
        return pedalLoader;
    case ModelSlot::drive:
        break;
    }
    return driveLoader;
}

SweepHandOver<RigSlots::DynGainSet>& RigSlots::sweepFor(SweepSlot slot) noexcept
{
    return sweeps[indexOf(slot)];
}

std::optional<juce::String>& RigSlots::sweepSourceFor(SweepSlot slot) noexcept
{
    return sweepSources[indexOf(slot)];
}

void RigSlots::requestModelLoad(ModelSlot slot, const juce::String& path)
{
    // The requested path is what rebuildForQuality reloads and followMovedFiles rewrites when
    // files move.
    requestedModelPaths[indexOf(slot)] = path;
    ++slotChanges[indexOf(slot)];
    AwaitedLoad awaited;
    // The new AwaitedLoad holds only the request, so any restore information an earlier load of
    // this slot kept is dropped here; callers that need it take it first through
    // requestSupersedingLoad.
    awaited.request = loaderFor(slot).requestLoad(path);
    awaitedLoads[indexOf(slot)] = awaited;
}

std::uint64_t RigSlots::changesOf(ModelSlot slot) const noexcept
{
    return slotChanges[indexOf(slot)];
}

std::uint64_t RigSlots::claim(ModelSlot slot) noexcept
{
    // Returns the new count, so a caller keeping it can tell from changesOf whether any later load
    // or clear has touched the slot since.
    return ++slotChanges[indexOf(slot)];
}

bool RigSlots::awaitsLoad(ModelSlot slot) const noexcept
{
    // A request of zero means no load is awaited for the slot.
    return awaitedLoads[indexOf(slot)].request != 0;
}

void RigSlots::applyFinishedLoads()
{
    for (const auto slot : {ModelSlot::ampA, ModelSlot::ampB, ModelSlot::pedal, ModelSlot::drive})
    {
        auto& awaited = awaitedLoads[indexOf(slot)];
        if (awaited.request == 0)
            continue;
        // The outcome stays empty while the load is still pending, so the slot is checked again on
        // a later call.
        const auto outcome = loaderFor(slot).loadOutcome(awaited.request);
        if (!outcome.has_value())
            continue;
        // The slot stops awaiting before any put-back, so each finished request is acted on once;
        // a successful load needs nothing further.
        const auto load = std::exchange(awaited, AwaitedLoad{});
        // A model that failed to load leaves the previous one playing, and the rig as it was.
        if (!*outcome)
            putBack(slot, load);
    }
}

RigSlots::AwaitedLoad RigSlots::requestSupersedingLoad(ModelSlot slot, const juce::String& path)
{
    // The earlier load's restore information is taken before requestModelLoad would overwrite it.
    auto earlier = std::exchange(awaitedLoads[indexOf(slot)], AwaitedLoad{});
    requestModelLoad(slot, path);
    // Asked after the new request, which keeps an earlier model not yet in place from ever playing.
    if (earlier.request == 0 || loaderFor(slot).loadOutcome(earlier.request) == true)
        return {};
    // An earlier load that did not succeed is handed back so the caller can reuse its
    // before-values: the values in place before that load, not the ones it set.
    return earlier;
}

std::optional<juce::String> RigSlots::endSweepForLoad(SweepSlot slot,
                                                      const std::optional<juce::String>& endedEarlier)
{
    // Example: an amplifier sweep from path P plays, and a plain amplifier load ends it, so P is
    // returned; a second load before the first finishes finds no sweep and passes P on from the
    // earlier load.
    auto source = hasSweep(slot) ? sweepSourceFor(slot) : endedEarlier;
    requestSweepClear(slot);
    return source;
}

std::optional<juce::String> RigSlots::storedModelType() const
{
    // Empty when the tree has no model-type property, which putBack and loadAmpA use to restore
    // the property's absence.
    const auto& tree = state.apvts.state;
    if (!tree.hasProperty(StateKeys::modelType))
        return std::nullopt;
    return tree.getProperty(StateKeys::modelType).toString();
}

void RigSlots::putBack(ModelSlot slot, const AwaitedLoad& load)
{
    // The type is restored only while the tree still holds what this load set; a later change of
    // type stands.
    if (load.modelType.has_value() && storedModelType() == load.modelType->set)
    {
        if (load.modelType->before.has_value())
            state.setModelType(*load.modelType->before);
        else
            state.apvts.state.removeProperty(StateKeys::modelType, nullptr);
    }

    // cab_bypass is put back only when no outside change has counted since the request and the
    // parameter still shows what the load set it to.
    if (const auto& cab = load.cabBypass;
        cab.has_value() && cabBypassChanges.load(std::memory_order_relaxed) == cab->changesAtRequest &&
        (parameterValue(cabBypassId, 0.0f) > 0.5f) == cab->set)
    {
        if (cab->before != cab->set)
            setCabBypassAutomatically(cab->before);
        autoCabBypass.store(cab->automaticBefore, std::memory_order_relaxed);
    }

    // A failed pedal load restores the pedal sweep; a failed load of any other slot restores the
    // amplifier sweep, and only when that slot has none playing now.
    const auto sweepSlot = slot == ModelSlot::pedal ? SweepSlot::pedal : SweepSlot::amp;
    if (load.endedSweep.has_value() && !hasSweep(sweepSlot))
    {
        // Passing -1 and never using it afterwards keeps the gain knob where the player has it.
        int gainPct = -1; // the knob stays where it is
        if (auto sweep = buildLibraryGroupSweep(*load.endedSweep, gainPct))
            playSweep(sweepSlot, std::move(sweep), *load.endedSweep);
    }
}

const juce::String& RigSlots::requestedModelPath(ModelSlot slot) const noexcept
{
    return requestedModelPaths[indexOf(slot)];
}

void RigSlots::requestModelClear(ModelSlot slot)
{
    // The drive slot always plays something, so clearing it is refused; release builds return
    // without effect.
    jassert(slot != ModelSlot::drive);
    if (slot == ModelSlot::drive)
        return;
    requestedModelPaths[indexOf(slot)] = {};
    ++slotChanges[indexOf(slot)];
    // Clearing drops the awaited load, so a pending load that fails afterwards restores nothing.
    awaitedLoads[indexOf(slot)] = {};
    loaderFor(slot).requestClear();
}

void RigSlots::publishSweep(SweepSlot slot, std::unique_ptr<DynGainSet> sweep)
{
    jassert(sweep != nullptr);
    if (sweep == nullptr)
        return;
    // Publishing resets the source, so callers that keep a source must set it after this call, as
    // playSweep does.
    sweepFor(slot).publish(std::move(sweep));
    // The rig operations record the source after publishing; any other sweep has none.
    sweepSourceFor(slot).reset();
}

void RigSlots::playSweep(SweepSlot slot, std::unique_ptr<DynGainSet> sweep, const juce::String& source)
{
    // Sweeps displaced by an earlier hand-over are deleted before a new one is published.
    retireSweep(slot);
    publishSweep(slot, std::move(sweep));
    sweepSourceFor(slot) = source;
}

void RigSlots::requestSweepClear(SweepSlot slot)
{
    jassert(slot != SweepSlot::drive); // the drive slot always plays a sweep or its single capture
    if (slot == SweepSlot::drive)
        return;
    // The source goes first, so rebuildForQuality and followMovedFiles no longer see a sweep being
    // cleared.
    sweepSourceFor(slot).reset();
    sweepFor(slot).requestClear();
}

void RigSlots::retireSweep(SweepSlot slot) noexcept
{
    sweepFor(slot).deleteRetired();
}

bool RigSlots::hasSweep(SweepSlot slot) const noexcept
{
    return sweeps[indexOf(slot)].hasSweep();
}

//==============================================================================
bool RigSlots::setFullQuality(bool full) noexcept
{
    bool changed = false;
    for (auto* loader : {&ampLoader, &ampBLoader, &pedalLoader, &driveLoader})
        changed = (loader->setFullQuality(full) != full) || changed;
    return changed;
}

void RigSlots::rebuildForQuality()
{
    // Each requested path is loaded again at the new quality without bumping the change counter or
    // touching the awaited load, so the put-back information of a pending load stays.
    for (const auto slot : {ModelSlot::ampA, ModelSlot::ampB, ModelSlot::pedal, ModelSlot::drive})
        if (const auto& path = requestedModelPaths[indexOf(slot)]; path.isNotEmpty())
            loaderFor(slot).requestLoad(path);

    // Amplifier and pedal sweeps are rebuilt from their recorded source; a slot with no source is
    // left alone.
    for (const auto slot : {SweepSlot::amp, SweepSlot::pedal})
    {
        const auto& source = sweepSourceFor(slot);
        if (!source.has_value())
            continue;
        const auto path = *source;
        int gainPct = -1; // the knob stays where the player has it
        if (auto sweep = buildLibraryGroupSweep(path, gainPct))
            playSweep(slot, std::move(sweep), path);
    }

    // The drive source is empty before the first preparation has installed a drive sweep; an empty
    // string names the built-in sweep.
    const auto& driveSource = sweepSourceFor(SweepSlot::drive);
    if (!driveSource.has_value())
        return;
    const auto group = *driveSource;
    // The drive sweep's quality comes from the quality amplifier A's loader now holds.
    const bool fullQuality = ampLoader.isFullQuality();
    const double rate = host.getSampleRate();
    const int blockSize = host.getBlockSize();
    auto sweep = group.isEmpty() ? buildBuiltInDriveSweep(fullQuality, rate, blockSize)
                                 : buildDriveSweep(library, group, fullQuality, rate, blockSize);
    if (sweep != nullptr)
        playSweep(SweepSlot::drive, std::move(sweep), group);
}

//==============================================================================
bool RigSlots::isFullRangeModelType(const juce::String& modelType)
{
    // Both spellings of the full-range model type count; applyRigOfState passes the stored type
    // through this.
    return modelType == "FullRange" || modelType == "full-range";
}

juce::String RigSlots::getGearType(const juce::String& path)
{
    // A text search, not a parse: it also works on files the model core would refuse.
    const auto text = modelFileText(juce::File(path));
    // Example: in text holding "gear_type": "Amp-Cab", the colon search starts 11 characters past
    // the key, just after its closing quote, and the quoted value comes back as "amp_cab".
    const int key = text.indexOf("\"gear_type\"");
    if (key < 0)
        return {};
    const int colon = text.indexOfChar(key + 11, ':');
    if (colon < 0)
        return {};
    int start = colon + 1;
    while (start < text.length() && juce::CharacterFunctions::isWhitespace(text[start]))
        ++start;
    // A value that is not a quoted string, or no value at all, gives an empty gear type.
    if (start >= text.length() || text[start] != '"')
        return {};
    const int end = text.indexOfChar(start + 1, '"');
    if (end < 0)
        return {};
    return text.substring(start + 1, end).toLowerCase().replaceCharacter('-', '_');
}

void RigSlots::setParameterValue(const char* id, float realValue)
{
    // The player's load moves the knob as if the player had turned it.
    if (auto* parameter = state.apvts.getParameter(id))
        Library::setAsGesture(*parameter, parameter->convertTo0to1(realValue));
}

float RigSlots::parameterValue(const char* id, float fallback) const
{
    // Reads the raw value in the parameter's own units, not normalised; the fallback is used only
    // when no parameter has this ID.
    if (const auto* raw = state.apvts.getRawParameterValue(id))
        return raw->load(std::memory_order_relaxed);
    return fallback;
}

bool RigSlots::fullQualityWanted() const
{
    // Full quality is assumed when no quality parameter exists.
    return parameterValue(modelQualityId, 1.0f) > 0.5f;
}

void RigSlots::setCabBypassAutomatically(bool on)
{
    // While the flag is set, cabBypassChanged treats the change as this class's own and neither
    // counts it nor ends automatic bypass.
    suppressCabBypassListener.store(true, std::memory_order_relaxed);
    if (auto* parameter = state.apvts.getParameter(cabBypassId))
        Library::setAsGesture(*parameter, on ? 1.0f : 0.0f);
    suppressCabBypassListener.store(false, std::memory_order_relaxed);
}

void RigSlots::cabBypassChanged() noexcept
{
    if (!suppressCabBypassListener.load(std::memory_order_relaxed))
    {
        // A change made by anything else ends the automatic state and bumps the counter, which
        // keeps any pending put-back from undoing it.
        autoCabBypass.store(false, std::memory_order_relaxed);
        cabBypassChanges.fetch_add(1, std::memory_order_relaxed);
    }
}

void RigSlots::bypassCabForFullRange()
{
    // The preset's choice outlasts the amplifier load it made just before.
    cabBypassChanges.fetch_add(1, std::memory_order_relaxed);
    setCabBypassAutomatically(true);
    autoCabBypass.store(true, std::memory_order_relaxed);
}

//==============================================================================
bool RigSlots::loadAmp(const juce::String& path, const juce::String& typeHint)
{
    bool fullRange = false;
    // The decision order is: the file's own gear type, then a type hint (full range only for
    // "amp-cab"), then the library entry's modelType of 1, then the file name.
    const auto gearType = getGearType(path);
    if (isFullRangeGearType(gearType))
        fullRange = true;
    else if (isAmpOnlyGearType(gearType))
        fullRange = false;
    else if (typeHint.isNotEmpty())
        fullRange = typeHint.toLowerCase() == "amp-cab";
    else if (const auto* entry = library.findByPath(path))
        fullRange = entry->modelType == 1;
    else
    {
        const auto name = juce::File(path).getFileNameWithoutExtension().toLowerCase();
        // Example: "Plexi_FR.nam" gives the name "plexi_fr", which contains "_fr" and so loads as
        // full range.
        fullRange = name.contains("_fr") || name.contains("full range") || name.contains("fullrange");
    }
    loadAmpWithRange(path, fullRange);
    return fullRange;
}

void RigSlots::loadAmpWithRange(const juce::String& path, bool fullRange)
{
    // Loads from the player's side switch cab_bypass automatically; applyRigFiles calls loadAmpA
    // with that turned off.
    loadAmpA(path, fullRange, true);
}

void RigSlots::loadAmpA(const juce::String& path, bool fullRange, bool automaticCabBypass)
{
    // Amplifier A's pack position is reset to no pack, index 0 of 1.
    setModelPackState(false, {}, 0, 1);
    const auto earlier = requestSupersedingLoad(ModelSlot::ampA, path);
    state.setModelPath(path);
    state.setPresetName({});
    state.setPresetPath({});

    // The model type and the automatic cab_bypass change at once, so that a preset, a state or an A/B
    // slot stored meanwhile has the new amplifier's; the values they replace are kept, and those of
    // an earlier load whose model never played, for a file that fails to load.
    auto& awaited = awaitedLoads[indexOf(ModelSlot::ampA)];
    auto typeBefore = storedModelType();
    // When a superseded load's model never played and the tree still holds the type it set, its
    // before-value is the one to restore, not that load's type.
    if (earlier.modelType.has_value() && typeBefore == earlier.modelType->set)
        typeBefore = earlier.modelType->before;
    const juce::String type = fullRange ? "FullRange" : "AmpOnly";
    awaited.modelType = AwaitedLoad::ModelType{typeBefore, type};
    state.setModelType(type);

    const bool bypassed = parameterValue(cabBypassId, 0.0f) > 0.5f;
    const auto changes = cabBypassChanges.load(std::memory_order_relaxed);
    auto cab = earlier.cabBypass;
    // Example: a full-range load switched bypass on at count c; before it finishes, an
    // amplifier-only load finds bypass on and the count still c, so the first load's before-values
    // carry over and a failure restores bypass as it was before both.
    if (cab.has_value() && (cab->changesAtRequest != changes || cab->set != bypassed))
        cab.reset(); // changed by another hand since: that change stands
    AwaitedLoad::CabBypass change{cab.has_value() ? cab->before : bypassed,
                                  cab.has_value() ? cab->automaticBefore
                                                  : autoCabBypass.load(std::memory_order_relaxed),
                                  bypassed, changes};
    // A full-range load switches the cabinet out and marks that automatic; an amplifier-only load
    // switches it back in only when the earlier bypass was automatic.
    if (automaticCabBypass && fullRange)
    {
        setCabBypassAutomatically(true);
        autoCabBypass.store(true, std::memory_order_relaxed);
        change.set = true;
        cab = change;
    }
    else if (automaticCabBypass && autoCabBypass.exchange(false, std::memory_order_relaxed))
    {
        setCabBypassAutomatically(false);
        change.set = false;
        cab = change;
    }
    // When neither branch ran, only the earlier load's still-valid change is kept, so a failure
    // can still undo it.
    awaited.cabBypass = cab;

    library.markUsed(path);
    retireSweep(SweepSlot::amp);

    // Stays -1 when the path has no library gain group.
    int gainPct = -1;
    if (auto sweep = buildLibraryGroupSweep(path, gainPct))
    {
        playSweep(SweepSlot::amp, std::move(sweep), path);
        // While a rig is being restored the saved knob stands; otherwise the knob moves to the
        // entry's stored gain percentage when it has one.
        if (!restoringRig && gainPct >= 0)
            setParameterValue(ampGainId, static_cast<float>(gainPct));
        return;
    }
    // No sweep for this path: the playing sweep is cleared and its source kept so a failed load
    // can bring it back.
    awaited.endedSweep = endSweepForLoad(SweepSlot::amp, earlier.endedSweep);
}

std::unique_ptr<RigSlots::DynGainSet> RigSlots::buildLibraryGroupSweep(const juce::String& path, int& gainPct)
{
    const auto* entry = library.findByPath(path);
    // Only a library entry with a gain group builds a sweep; otherwise gainPct is left as the
    // caller set it.
    if (entry == nullptr || entry->gainGroup.isEmpty())
        return nullptr;
    gainPct = entry->gainPct;
    return buildSweepFromLibraryGroup(library, entry->gainGroup, fullQualityWanted(), host.getSampleRate(),
                                      host.getBlockSize());
}

void RigSlots::loadAmpB(const juce::String& path)
{
    // Amplifier B keeps no model type, cab_bypass or sweep, so a failed load has nothing to put
    // back.
    requestModelLoad(ModelSlot::ampB, path);
    state.setModel2Path(path);
    library.markUsed(path);
    state.setPresetName({});
    state.setPresetPath({});
}

void RigSlots::loadPedal(const juce::String& path, PedalEngage engage)
{
    // The pedal's pack position is reset to no pack, index 0 of 1.
    setModelPackState(true, {}, 0, 1);
    const auto earlier = requestSupersedingLoad(ModelSlot::pedal, path);
    state.setPedalModelPath(path);
    library.markUsed(path);
    retireSweep(SweepSlot::pedal);

    int gainPct = -1;
    if (auto sweep = buildLibraryGroupSweep(path, gainPct))
    {
        playSweep(SweepSlot::pedal, std::move(sweep), path);
        if (!restoringRig && gainPct >= 0)
            setParameterValue(pedalDriveId, static_cast<float>(gainPct));
    }
    else
    {
        // Without a sweep for the new pedal, the pedal sweep is cleared and its source kept for a
        // put-back.
        awaitedLoads[indexOf(ModelSlot::pedal)].endedSweep =
            endSweepForLoad(SweepSlot::pedal, earlier.endedSweep);
    }

    if (engage == PedalEngage::yes)
    {
        setParameterValue(pedalEngageId, 1.0f);
        // A capture engaged while its pedal is off the board would play nothing: it joins the end
        // of the board when a slot is free.
        const juce::String capture = PedalChain::names[PedalChain::pedalCapture];
        // Example: a chain "a,b" without the capture becomes "a,b,capture"; an empty chain becomes
        // just the capture. The call's result is not checked.
        const auto chain = state.getPedalChain();
        if (!juce::StringArray::fromTokens(chain, ",", "").contains(capture))
            (void)ParameterMapping::setPedalChainOrder(chain.isEmpty() ? capture : chain + "," + capture,
                                                       state, engine);
    }
}

void RigSlots::loadCab(const juce::String& path)
{
    // cabAChanges counts each load and clear of cabinet A.
    ++cabAChanges;
    engine.cabA.load(juce::File(path));
    state.setCabPath(path);
    library.markUsed(path);
}

void RigSlots::loadCabB(const juce::String& path)
{
    engine.cabB.load(juce::File(path));
    // Loading cabinet B also switches it in.
    engine.cabBEnabled.store(true, std::memory_order_relaxed);
    state.setCab2Path(path);
    library.markUsed(path);
}

void RigSlots::clearAmp()
{
    // The stored path is cleared before the slot and its sweep, so state saved meanwhile already
    // shows no amplifier.
    state.setModelPath({});
    requestModelClear(ModelSlot::ampA);
    retireSweep(SweepSlot::amp);
    requestSweepClear(SweepSlot::amp);
}

void RigSlots::clearAmpB()
{
    state.setModel2Path({});
    requestModelClear(ModelSlot::ampB);
}

void RigSlots::clearPedal()
{
    state.setPedalModelPath({});
    setModelPackState(true, {}, 0, 1);
    retireSweep(SweepSlot::pedal);
    requestSweepClear(SweepSlot::pedal);
    requestModelClear(ModelSlot::pedal);
}

void RigSlots::clearCab()
{
    ++cabAChanges;
    engine.cabA.clear();
    state.setCabPath({});
}

void RigSlots::clearCabB()
{
    // Only switches cabinet B out and forgets its path; the engine's cabinet B is not cleared, and
    // the next loadCabB replaces it.
    engine.cabBEnabled.store(false, std::memory_order_relaxed);
    state.setCab2Path({});
}

void RigSlots::setModelPackState(bool isPedal, const juce::String& packFile, int index, int count)
{
    auto& tree = state.apvts.state;
    // Each key pair is chosen by isPedal, so amplifier and pedal packs are kept apart.
    tree.setProperty(isPedal ? StateKeys::pedalModelPackPath : StateKeys::modelPackPath, packFile, nullptr);
    tree.setProperty(isPedal ? StateKeys::pedalModelPackIndex : StateKeys::modelPackIndex, index, nullptr);
    tree.setProperty(isPedal ? StateKeys::pedalModelPackCount : StateKeys::modelPackCount, count, nullptr);
}

//==============================================================================
bool RigSlots::selectDriveSweepGroup(const juce::String& group, RememberGroup remember)
{
    const bool fullQuality = fullQualityWanted();
    // An empty group selects the built-in sweep, which always succeeds.
    if (group.isEmpty())
    {
        if (remember == RememberGroup::yes)
            state.setDriveSweepGroup({});
        selectBuiltInDriveSweep(fullQuality);
        return true;
    }
    auto sweep = buildDriveSweep(library, group, fullQuality, host.getSampleRate(), host.getBlockSize());
    // A group that builds no sweep returns false and leaves both the playing sweep and the stored
    // group unchanged.
    if (sweep == nullptr)
        return false;
    playSweep(SweepSlot::drive, std::move(sweep), group);
    if (remember == RememberGroup::yes)
        state.setDriveSweepGroup(group);
    return true;
}

void RigSlots::selectBuiltInDriveSweep(bool fullQuality)
{
    if (auto sweep = buildBuiltInDriveSweep(fullQuality, host.getSampleRate(), host.getBlockSize()))
        playSweep(SweepSlot::drive, std::move(sweep), juce::String());
}

void RigSlots::installDriveSweepOfState()
{
    const auto group = state.getDriveSweepGroup();
    const bool fullQuality = fullQualityWanted();
    // A stored group that builds no sweep is dropped from the state, and the built-in sweep plays
    // instead.
    if (group.isNotEmpty())
        if (auto sweep =
                buildDriveSweep(library, group, fullQuality, host.getSampleRate(), host.getBlockSize()))
        {
            playSweep(SweepSlot::drive, std::move(sweep), group);
            state.setDriveSweepGroup(group);
            return;
        }
    state.setDriveSweepGroup({});
    selectBuiltInDriveSweep(fullQuality);
}

juce::File RigSlots::driveVariantFile(int index)
{
    // The index is clamped to 0 through 8 before indexing the factory table.
    const auto& entry = driveVariantFactoryCaptures[static_cast<size_t>(juce::jlimit(0, 8, index))];
    if (entry.data == nullptr || entry.size <= 0)
        return {};
    const auto target = Library::factoryFolder().getChildFile(entry.fileName);
    // The embedded payload is written into the factory folder when it differs from what is there;
    // an empty File comes back when the target does not exist afterwards.
    FactoryContent::writePayloadIfChanged(target, entry.data, entry.size);
    return target.existsAsFile() ? target : juce::File();
}

void RigSlots::selectDriveVariant(int index)
{
    // The variant loads through the drive slot's loader with no restore information, so a failure
    // leaves the previous drive model playing.
    if (const auto file = driveVariantFile(index); file != juce::File())
        requestModelLoad(ModelSlot::drive, file.getFullPathName());
}

//==============================================================================
void RigSlots::applyRigFiles(const RigFiles& files, ApplyAs mode)
{
    // The restored-state flag decides both how a path is found and which slots are emptied.
    const bool asState = mode == ApplyAs::restoredState;
    // A file to load: a state finds content that moved with the settings root again, or that
    // lies under this settings root when the state was saved where the root was elsewhere.
    const auto existing = [asState](const juce::String& path) -> std::optional<juce::String>
    {
        // An empty path names no file; a preset path must exist as given, while a state path is
        // also looked for in its resolved place and under this settings root.
        if (path.isEmpty())
            return std::nullopt;
        auto file = asState ? Library::resolveContentFile(juce::File(path)) : juce::File(path);
        if (asState && !file.existsAsFile())
            if (const auto moved = underThisSettingsRoot(path))
                file = *moved;
        if (!file.existsAsFile())
            return std::nullopt;
        return file.getFullPathName();
    };
    // Which slots are emptied: a state empties every slot it does not load, a missing file's too,
    // so that nothing of the rig played before stays; a preset also empties amplifier B and cabinet
    // B when their files are missing, and keeps amplifier A and cabinet A when it names none.
    const auto emptied =
        [asState](const juce::String& path, bool presetEmptiesWhenEmpty, bool presetEmptiesWhenMissing)
    {
        // Example: a preset whose amplifier A path is empty gives emptied("", false, false),
        // false, so amplifier A keeps playing; a preset whose cabinet B file is missing gives
        // true.
        if (asState)
            return true;
        return path.isEmpty() ? presetEmptiesWhenEmpty : presetEmptiesWhenMissing;
    };

    // A state replaces the whole rig: what earlier loads would put back no longer applies.
    if (asState)
        for (const auto slot : {ModelSlot::ampA, ModelSlot::pedal})
            awaitedLoads[indexOf(slot)] = {};

    // A state's empty slot is emptied without writing its path, so that the state reads back
    // unchanged; a preset's is cleared like the player's clear.
    restoringRig = true;
    // restoringRig keeps loadAmpA and loadPedal from moving the gain knobs while the saved values
    // apply.
    if (const auto path = existing(files.ampA))
    {
        loadAmpA(*path, files.ampAFullRange, false);
        // The saved cab_bypass stands, whatever the rig before had switched automatically; when it
        // is on for a full-range capture, the next amplifier-only load may switch it off again as
        // after a full-range load.
        autoCabBypass.store(files.ampAFullRange && parameterValue(cabBypassId, 0.0f) > 0.5f,
                            std::memory_order_relaxed);
    }
    else if (emptied(files.ampA, false, false))
    {
        // Cleared without loadAmpA's path write, so the state's empty model path reads back
        // unchanged.
        requestModelClear(ModelSlot::ampA);
        retireSweep(SweepSlot::amp);
        requestSweepClear(SweepSlot::amp);
    }

    if (const auto path = existing(files.cabA))
        loadCab(*path);
    else if (emptied(files.cabA, false, false))
    {
        // Same as clearCab but without writing the path.
        ++cabAChanges;
        engine.cabA.clear();
    }

    // cabB: a state only switches cabinet B out; a preset also clears its stored path through
    // clearCabB.
    if (const auto path = existing(files.cabB))
        loadCabB(*path);
    else if (emptied(files.cabB, true, true) && asState)
        engine.cabBEnabled.store(false, std::memory_order_relaxed);
    else if (emptied(files.cabB, true, true))
        clearCabB();

    // A preset that names no pedal clears it, while one whose pedal file is missing leaves the
    // current pedal; a state empties it either way without writing its path.
    if (const auto path = existing(files.pedal))
    {
        loadPedal(*path, PedalEngage::no);
    }
    else if (emptied(files.pedal, true, false))
    {
        if (asState)
        {
            retireSweep(SweepSlot::pedal);
            requestSweepClear(SweepSlot::pedal);
            requestModelClear(ModelSlot::pedal);
        }
        else
        {
            clearPedal();
        }
    }

    // Loaded directly rather than through loadAmpB, so the preset name and path are left as they
    // are.
    if (const auto path = existing(files.ampB))
    {
        requestModelLoad(ModelSlot::ampB, *path);
        state.setModel2Path(*path);
        library.markUsed(*path);
    }
    else if (emptied(files.ampB, true, true))
    {
        requestModelClear(ModelSlot::ampB);
        if (!asState)
            state.setModel2Path({});
    }
    // From here loads move gain knobs again.
    restoringRig = false;
}

void RigSlots::followMovedFiles(const std::vector<Library::MovedFile>& moves)
{
    const auto follow = [&moves](juce::String& path)
    {
        // Returns true only when the path is non-empty and one of the moves relocates it,
        // rewriting the path in place.
        if (path.isEmpty())
            return false;
        const auto place = Library::placeAfterMoves(juce::File(path), moves);
        if (!place.has_value())
            return false;
        path = place->getFullPathName();
        return true;
    };

    auto& tree = state.apvts.state;
    // Only keys whose file moved are written, so absent or unmoved keys stay untouched.
    for (const auto* key :
         {StateKeys::modelPath, StateKeys::model2Path, StateKeys::pedalModelPath, StateKeys::cabPath,
          StateKeys::cab2Path, StateKeys::modelPackPath, StateKeys::pedalModelPackPath})
        if (auto path = tree.getProperty(key).toString(); follow(path))
            tree.setProperty(key, path, nullptr);

    // Requested paths of the three loadable model slots follow, so rebuildForQuality reloads from
    // the new place.
    for (const auto slot : {ModelSlot::ampA, ModelSlot::ampB, ModelSlot::pedal})
        (void)follow(requestedModelPaths[indexOf(slot)]);
    // Only amplifier and pedal sweep sources are paths; the drive source is a group name.
    for (const auto slot : {SweepSlot::amp, SweepSlot::pedal})
        if (auto& source = sweepSourceFor(slot); source.has_value())
            (void)follow(*source);
    // Sources kept for put-back follow too, so a failed load rebuilds its sweep from the new
    // place.
    for (auto& load : awaitedLoads)
        if (load.endedSweep.has_value())
            (void)follow(*load.endedSweep);
}

void RigSlots::applyRigOfState()
{
    auto& tree = state.apvts.state;
    // The loads reset the pack positions and the preset; afterwards these keys get back exactly
    // what the state holds (absent keys stay absent, so a state reads back unchanged).
    const std::array<juce::Identifier, 8> keptKeys{
        StateKeys::modelPackPath,      StateKeys::modelPackIndex,      StateKeys::modelPackCount,
        StateKeys::pedalModelPackPath, StateKeys::pedalModelPackIndex, StateKeys::pedalModelPackCount,
        StateKeys::presetName,         StateKeys::presetPath};
    // An empty entry marks a key absent in the state, which is removed again afterwards rather
    // than written.
    std::array<std::optional<juce::var>, 8> keptValues;
    for (size_t i = 0; i < keptKeys.size(); ++i)
        if (tree.hasProperty(keptKeys[i]))
            keptValues[i] = tree.getProperty(keptKeys[i]);

    RigFiles files;
    files.ampA = state.getModelPath();
    // The saved model type decides full range directly, without reading the file's gear type.
    files.ampAFullRange = isFullRangeModelType(state.getModelType());
    files.cabA = state.getCabPath();
    files.pedal = state.getPedalModelPath();
    files.cabB = state.getCab2Path();
    files.ampB = state.getModel2Path();
    applyRigFiles(files, ApplyAs::restoredState);

    for (size_t i = 0; i < keptKeys.size(); ++i)
    {
        if (keptValues[i].has_value())
            tree.setProperty(keptKeys[i], *keptValues[i], nullptr);
        else
            tree.removeProperty(keptKeys[i], nullptr);
    }
    // A pack file is found again under this settings root as the models are.
    for (const auto& key : {StateKeys::modelPackPath, StateKeys::pedalModelPackPath})
    {
        const auto path = tree.getProperty(key).toString();
        // A pack path is looked for under this settings root only when it is not an existing file
        // at an absolute path.
        if (path.isNotEmpty() && !(juce::File::isAbsolutePath(path) && juce::File(path).existsAsFile()))
            if (const auto moved = underThisSettingsRoot(path))
                tree.setProperty(key, moved->getFullPathName(), nullptr);
    }
    (void)ParameterMapping::setPedalChainOrder(state.getPedalChain(), state, engine);

    // Once the first preparation has installed a drive sweep, the drive slot follows the group the
    // state names, as the other slots follow their paths.
    const auto& driveSource = sweepSourceFor(SweepSlot::drive);
    // Before the first preparation the drive source is empty, so prepare installs the drive sweep
    // instead.
    if (driveSource.has_value() && *driveSource != state.getDriveSweepGroup())
        installDriveSweepOfState();
}
