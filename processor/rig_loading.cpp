// Loading and clearing the rig's files, the drive slot's captures and re-applying the rig of a
// restored state. Every function here runs on the message thread; models travel through the
// loaders, sweeps through the pending slots and removals through clear requests.
#include "processor/plugin_processor.h"

#include "engine/content_reader.h"
#include "engine/sweep_builders.h"
#include "library/library_folders.h"
#include "library/resolve_content_file.h"
#include "processor/factory_content.h"

#include <array>
#include <optional>

namespace
{
// Parameter IDs looked up in the state; getParameter returns null for an ID the layout does not
// declare, and the code then skips the change.
constexpr const char* cabBypassId = "cab_bypass";
constexpr const char* ampGainId = "dyn_gain";
constexpr const char* pedalDriveId = "pedal_zef_drive";
constexpr const char* pedalEngageId = "pedal_zef_bypass";
constexpr const char* modelQualityId = "model_quality";

// Model files are refused above this size everywhere; the gear-type search reads no more either.
constexpr juce::int64 largestModelFile = 64 * 1024 * 1024;

// Gear types as getGearType returns them, lowercase with hyphens already turned into underscores,
// that mark a capture as full range.
[[nodiscard]] bool isFullRangeGearType(const juce::String& gearType)
{
    return gearType == "amp_cab" || gearType == "amp_pedal_cab" || gearType == "pedal_amp_cab" ||
           gearType == "studio" || gearType == "full_rig";
}

// These mark a capture as amp-only. Any other value, including an empty one, leaves the decision
// to the later fallbacks in loadAmpWithTypeHint.
[[nodiscard]] bool isAmpOnlyGearType(const juce::String& gearType)
{
    return gearType == "amp" || gearType == "pedal" || gearType == "pedal_amp" || gearType == "preamp";
}

// Returns an empty string for a missing file or one over 64 MiB. Enciphered captures are decrypted
// through ContentReader and read as UTF-8; others are read as they are.
[[nodiscard]] juce::String modelFileText(const juce::File& file)
{
    const auto size = file.getSize();
    if (!file.existsAsFile() || size > largestModelFile)
        return {};
    if (ContentReader::isEncipheredCapture(file.getFullPathName()))
    {
        const auto plain = ContentReader::current()->readPlainText(file);
        return juce::String::fromUTF8(plain.data(), static_cast<int>(plain.size()));
    }
    return file.loadFileAsString();
}
} // namespace

bool ZefPluginProcessor::isFullRangeModelType(const juce::String& modelType)
{
    return modelType == "FullRange" || modelType == "full-range";
}

// Example: `"gear_type" : "Amp-Cab"` finds the key, then the colon, skips the spaces, reads
// between the quotes and returns "amp_cab". It returns an empty string when the key is absent, the
// value is not a string or the closing quote is missing.
juce::String ZefPluginProcessor::getGearType(const juce::String& path)
{
    // A text search, not a parse: it also works on files the model core would refuse.
    const auto text = modelFileText(juce::File(path));
    const int key = text.indexOf("\"gear_type\"");
    if (key < 0)
        return {};
    // 11 is the length of the quoted key, so the colon search starts just past it.
    const int colon = text.indexOfChar(key + 11, ':');
    if (colon < 0)
        return {};
    int start = colon + 1;
    while (start < text.length() && juce::CharacterFunctions::isWhitespace(text[start]))
        ++start;
    if (start >= text.length() || text[start] != '"')
        return {};
    const int end = text.indexOfChar(start + 1, '"');
    if (end < 0)
        return {};
    return text.substring(start + 1, end).toLowerCase().replaceCharacter('-', '_');
}

void ZefPluginProcessor::loadAmp(const juce::String& path)
{
    loadAmpWithTypeHint(path, {});
}

// Decides full range in this order: the file's gear type, then typeHint (only "amp-cab", in any
// case, counts), then the index's modelType 1, then the file name. Example: "Plexi_FR.nam" with no
// gear type, no hint and no index entry gives "plexi_fr", which contains "_fr", so it loads as
// full range.
void ZefPluginProcessor::loadAmpWithTypeHint(const juce::String& path, const juce::String& typeHint)
{
    bool fullRange = false;
    const auto gearType = getGearType(path);
    if (isFullRangeGearType(gearType))
        fullRange = true;
    else if (isAmpOnlyGearType(gearType))
        fullRange = false;
    else if (typeHint.isNotEmpty())
        fullRange = typeHint.toLowerCase() == "amp-cab";
    else if (const auto* entry = libraryIndex.findByPath(path))
        fullRange = entry->modelType == 1;
    else
    {
        const auto name = juce::File(path).getFileNameWithoutExtension().toLowerCase();
        fullRange = name.contains("_fr") || name.contains("full range") || name.contains("fullrange");
    }
    loadAmpWithRange(path, fullRange);
}

void ZefPluginProcessor::loadAmpWithRange(const juce::String& path, bool fullRange)
{
    loadAmpA(path, fullRange, true);
}

// suppressCabBypassListener is true only for the duration of the host-notifying change, which
// marks the change as automatic to anything that reads the flag meanwhile.
void ZefPluginProcessor::setCabBypassAutomatically(bool on)
{
    suppressCabBypassListener.store(true, std::memory_order_relaxed);
    if (auto* parameter = parameterState.apvts.getParameter(cabBypassId))
        parameter->setValueNotifyingHost(on ? 1.0f : 0.0f);
    suppressCabBypassListener.store(false, std::memory_order_relaxed);
}

// Loading a single amp file ends pack browsing for the amp slot and clears the preset name and
// path, since the rig no longer matches a preset.
void ZefPluginProcessor::loadAmpA(const juce::String& path, bool fullRange, bool automaticCabBypass)
{
    setModelPackState(false, {}, 0, 1);
    requestModelLoad(ModelSlot::ampA, path);
    parameterState.setModelPath(path);
    parameterState.setModelType(fullRange ? "FullRange" : "AmpOnly");
    parameterState.setPresetName({});
    parameterState.setPresetPath({});

    if (automaticCabBypass)
    {
        // A full-range load turns cab bypass on and records that the switch was automatic. An
        // amp-only load turns bypass off only while that record stands; exchange clears the
        // record, so a bypass not switched on automatically stays as it is.
        if (fullRange)
        {
            setCabBypassAutomatically(true);
            autoCabBypass.store(true, std::memory_order_relaxed);
        }
        else if (autoCabBypass.exchange(false, std::memory_order_relaxed))
        {
            setCabBypassAutomatically(false);
        }
    }

    libraryIndex.markUsed(path);
    // The old sweep is retired before a new one is published. A path with no library gain group
    // leaves the amp sweep slot cleared.
    retireAmpSweep();

    int gainPct = -1;
    if (auto sweep = buildLibraryGroupSweep(path, gainPct))
    {
        publishSweep(SweepSlot::amp, std::move(sweep));
        ampSweepSource = path;
        // gainPct stays -1 when the entry has no value. While a state is restored, the gain knob
        // keeps its saved value instead of jumping to the group's.
        if (!restoringRig && gainPct >= 0)
            setParameterValue(ampGainId, static_cast<float>(gainPct));
        return;
    }
    requestSweepClear(SweepSlot::amp);
}

// Returns null when the path has no index entry or the entry has no gain group; gainPct is written
// only when both exist. A model_quality value above 0.5 selects the full-quality build.
std::unique_ptr<ZefPluginProcessor::DynGainSet>
ZefPluginProcessor::buildLibraryGroupSweep(const juce::String& path, int& gainPct)
{
    const auto* entry = libraryIndex.findByPath(path);
    if (entry == nullptr || entry->gainGroup.isEmpty())
        return nullptr;
    gainPct = entry->gainPct;
    const bool fullQuality = parameterValue(modelQualityId, 1.0f) > 0.5f;
    return buildSweepFromLibraryGroup(libraryIndex, entry->gainGroup, fullQuality, getSampleRate(),
                                      getBlockSize());
}

// Unlike amp A, amp B leaves the pack state, the sweeps and the cab bypass untouched.
void ZefPluginProcessor::loadAmpB(const juce::String& path)
{
    requestModelLoad(ModelSlot::ampB, path);
    parameterState.setModel2Path(path);
    libraryIndex.markUsed(path);
    parameterState.setPresetName({});
    parameterState.setPresetPath({});
}

// Follows the same steps as loadAmpA for the pedal slot, with the drive knob in place of gain;
// engage is applied last, whether or not a sweep was found.
void ZefPluginProcessor::loadPedal(const juce::String& path, bool engage)
{
    setModelPackState(true, {}, 0, 1);
    requestModelLoad(ModelSlot::pedal, path);
    parameterState.setPedalModelPath(path);
    libraryIndex.markUsed(path);
    retirePedalSweep();

    int gainPct = -1;
    if (auto sweep = buildLibraryGroupSweep(path, gainPct))
    {
        publishSweep(SweepSlot::pedal, std::move(sweep));
        pedalSweepSource = path;
        if (!restoringRig && gainPct >= 0)
            setParameterValue(pedalDriveId, static_cast<float>(gainPct));
    }
    else
    {
        requestSweepClear(SweepSlot::pedal);
    }

    if (engage)
        setParameterValue(pedalEngageId, 1.0f);
}

// Cab files go straight to the engine's cab objects, not through the model loaders and their
// requests.
void ZefPluginProcessor::loadCab(const juce::String& path)
{
    engine.cabA.load(juce::File(path));
    parameterState.setCabPath(path);
    libraryIndex.markUsed(path);
}

// Loading cab B also enables it; clearCabB disables it again.
void ZefPluginProcessor::loadCabB(const juce::String& path)
{
    engine.cabB.load(juce::File(path));
    engine.cabBEnabled.store(true, std::memory_order_relaxed);
    parameterState.setCab2Path(path);
    libraryIndex.markUsed(path);
}

void ZefPluginProcessor::clearAmp()
{
    parameterState.setModelPath({});
    requestModelClear(ModelSlot::ampA);
    retireAmpSweep();
    requestSweepClear(SweepSlot::amp);
}

void ZefPluginProcessor::clearAmpB()
{
    parameterState.setModel2Path({});
    requestModelClear(ModelSlot::ampB);
}

void ZefPluginProcessor::clearPedal()
{
    parameterState.setPedalModelPath({});
    setModelPackState(true, {}, 0, 1);
    retirePedalSweep();
    requestSweepClear(SweepSlot::pedal);
    requestModelClear(ModelSlot::pedal);
}

// forgetCabA only empties the engine's cab, while clearCab also drops the path;
// reapplyRigFromState calls forgetCabA when the path is already empty.
void ZefPluginProcessor::clearCab()
{
    forgetCabA();
    parameterState.setCabPath({});
}

void ZefPluginProcessor::forgetCabA()
{
    engine.cabA.clear();
}

// Cab B is only disabled and its path dropped; nothing here clears the file loaded in engine.cabB.
void ZefPluginProcessor::clearCabB()
{
    engine.cabBEnabled.store(false, std::memory_order_relaxed);
    parameterState.setCab2Path({});
}

// Writes three state properties, choosing between the pedal keys and the amp keys. The loaders
// reset them to an empty pack, index 0 and count 1.
void ZefPluginProcessor::setModelPackState(bool isPedal, const juce::String& packFile, int index, int count)
{
    auto& state = parameterState.apvts.state;
    state.setProperty(isPedal ? StateKeys::pedalModelPackPath : StateKeys::modelPackPath, packFile, nullptr);
    state.setProperty(isPedal ? StateKeys::pedalModelPackIndex : StateKeys::modelPackIndex, index, nullptr);
    state.setProperty(isPedal ? StateKeys::pedalModelPackCount : StateKeys::modelPackCount, count, nullptr);
}

// An empty group selects the built-in sweep and always returns true. A named group returns false
// when no sweep can be built, which leaves the current drive sweep and the saved group unchanged.
// With persist false the sweep changes but the state keeps its group.
bool ZefPluginProcessor::selectDriveSweepGroup(const juce::String& group, bool persist)
{
    const bool fullQuality = parameterValue(modelQualityId, 1.0f) > 0.5f;
    if (group.isEmpty())
    {
        if (persist)
            parameterState.setTs9SweepGroup({});
        selectBuiltInDriveSweep(fullQuality);
        return true;
    }
    auto sweep = buildDriveSweep(libraryIndex, group, fullQuality, getSampleRate(), getBlockSize());
    if (sweep == nullptr)
        return false;
    retireDriveSweep();
    publishSweep(SweepSlot::drive, std::move(sweep));
    driveSweepSource = group;
    if (persist)
        parameterState.setTs9SweepGroup(group);
    return true;
}

void ZefPluginProcessor::selectBuiltInDriveSweep(bool fullQuality)
{
    if (auto sweep = buildBuiltInDriveSweep(fullQuality, getSampleRate(), getBlockSize()))
    {
        retireDriveSweep();
        publishSweep(SweepSlot::drive, std::move(sweep));
        // An empty source string records that the built-in sweep is playing, which
        // rebuildSweepsForQuality reads. When the build fails, the previous sweep and its source
        // stay.
        driveSweepSource = juce::String();
    }
}

// When the saved group is empty or cannot be built, the saved group is cleared and the built-in
// sweep is selected.
void ZefPluginProcessor::installDriveSweepOfState()
{
    const auto group = parameterState.getTs9SweepGroup();
    const bool fullQuality = parameterValue(modelQualityId, 1.0f) > 0.5f;
    if (group.isNotEmpty())
        if (auto sweep = buildDriveSweep(libraryIndex, group, fullQuality, getSampleRate(), getBlockSize()))
        {
            retireDriveSweep();
            publishSweep(SweepSlot::drive, std::move(sweep));
            driveSweepSource = group;
            parameterState.setTs9SweepGroup(group);
            return;
        }
    parameterState.setTs9SweepGroup({});
    selectBuiltInDriveSweep(fullQuality);
}

// Only slots with a recorded source are rebuilt. A failed build leaves the old sweep playing, and
// the gain knobs are not moved.
void ZefPluginProcessor::rebuildSweepsForQuality(bool fullQuality)
{
    const double rate = getSampleRate();
    const int blockSize = getBlockSize();
    const auto rebuildCapture =
        [this](std::optional<juce::String>& source, SweepSlot slot, void (ZefPluginProcessor::*retire)())
    {
        if (!source.has_value())
            return;
        const auto path = *source; // publishing forgets the source
        int gainPct = -1;          // the knob stays where the player has it
        if (auto sweep = buildLibraryGroupSweep(path, gainPct))
        {
            (this->*retire)();
            publishSweep(slot, std::move(sweep));
            // The source is restored after publishing, which had forgotten it.
            source = path;
        }
    };
    rebuildCapture(ampSweepSource, SweepSlot::amp, &ZefPluginProcessor::retireAmpSweep);
    rebuildCapture(pedalSweepSource, SweepSlot::pedal, &ZefPluginProcessor::retirePedalSweep);

    // nullopt means no drive sweep has been installed yet, while an empty string means the
    // built-in one is playing.
    if (!driveSweepSource.has_value())
        return;
    const auto group = *driveSweepSource;
    auto sweep = group.isEmpty() ? buildBuiltInDriveSweep(fullQuality, rate, blockSize)
                                 : buildDriveSweep(libraryIndex, group, fullQuality, rate, blockSize);
    if (sweep == nullptr)
        return;
    retireDriveSweep();
    publishSweep(SweepSlot::drive, std::move(sweep));
    driveSweepSource = group;
}

// Each waiting sweep is taken out, prepared for the new rate and block size, and parked again. A
// slot that is empty stays empty.
void ZefPluginProcessor::preparePendingSweeps(double sampleRate, int blockSize)
{
    for (auto* pending : {&pendingAmpSweep, &pendingPedalSweep, &pendingDriveSweep})
        if (auto sweep = pending->take())
        {
            sweep->prepare(sampleRate, blockSize);
            // A sweep published meanwhile is newer; the prepared one then gives way.
            if (!pending->tryPark(sweep))
                sweep.reset();
        }
}

void ZefPluginProcessor::selectDriveVariant(int index)
{
    // The index is clamped to 0..8, so -1 selects entry 0 and 20 selects entry 8. An entry without
    // data does nothing.
    const auto& entry = ts9FactoryCaptures[static_cast<size_t>(juce::jlimit(0, 8, index))];
    if (entry.data == nullptr || entry.size <= 0)
        return;
    const auto target = Library::factoryFolder().getChildFile(entry.fileName);
    // The payload is written into the factory folder and then loaded from there by path, only if
    // the file exists afterwards.
    FactoryContent::writePayloadIfChanged(target, entry.data, entry.size);
    if (target.existsAsFile())
        requestModelLoad(ModelSlot::driveVariant, target.getFullPathName());
}

// Replays the state's rig through the same loaders the player uses, then puts back the pack and
// preset keys those loaders reset.
void ZefPluginProcessor::reapplyRigFromState()
{
    auto& state = parameterState.apvts.state;
    // The loads below reset the pack positions and the preset; afterwards these keys get back
    // exactly what the state holds (absent keys stay absent, so a state reads back unchanged).
    const std::array<juce::Identifier, 8> keptKeys{
        StateKeys::modelPackPath,      StateKeys::modelPackIndex,      StateKeys::modelPackCount,
        StateKeys::pedalModelPackPath, StateKeys::pedalModelPackIndex, StateKeys::pedalModelPackCount,
        StateKeys::presetName,         StateKeys::presetPath};
    // An optional separates an absent key from a present one, so absent keys can be removed again
    // instead of being written as empty.
    std::array<std::optional<juce::var>, 8> keptValues;
    for (size_t i = 0; i < keptKeys.size(); ++i)
        if (state.hasProperty(keptKeys[i]))
            keptValues[i] = state.getProperty(keptKeys[i]);

    // Maps a stored path to the file that now stands for it, so a moved library still resolves.
    const auto resolved = [](const juce::String& path)
    { return Library::resolveContentFile(juce::File(path)); };

    // A slot the state leaves empty is emptied, so that what plays is what the state says. A file
    // that no longer exists is skipped.
    if (const auto path = parameterState.getModelPath(); path.isNotEmpty())
    {
        if (const auto file = resolved(path); file.existsAsFile())
        {
            const bool fullRange = isFullRangeModelType(parameterState.getModelType());
            // restoringRig is true only across this call, so the saved gain knob is not
            // overwritten by the group's gainPct. Automatic cab bypass is off here because the
            // saved cab_bypass parameter stands.
            restoringRig = true;
            loadAmpA(file.getFullPathName(), fullRange, false);
            restoringRig = false;
            // The saved cab_bypass stands; when it is on for a full-range capture, the next
            // amplifier-only load may switch it off again as after a full-range load.
            autoCabBypass.store(fullRange && parameterValue(cabBypassId, 0.0f) > 0.5f,
                                std::memory_order_relaxed);
        }
    }
    else
    {
        requestModelClear(ModelSlot::ampA);
        retireAmpSweep();
        requestSweepClear(SweepSlot::amp);
    }

    if (const auto path = parameterState.getCabPath(); path.isNotEmpty())
    {
        if (const auto file = resolved(path); file.existsAsFile())
        {
            // Loaded directly rather than through loadCab so that the resolved path, not the
            // stored one, goes into the state.
            engine.cabA.load(file);
            parameterState.setCabPath(file.getFullPathName());
            libraryIndex.markUsed(file.getFullPathName());
        }
    }
    else
    {
        forgetCabA();
    }

    if (const auto path = parameterState.getCab2Path(); path.isNotEmpty())
    {
        if (const auto file = resolved(path); file.existsAsFile())
        {
            engine.cabB.load(file);
            engine.cabBEnabled.store(true, std::memory_order_relaxed);
            parameterState.setCab2Path(file.getFullPathName());
            libraryIndex.markUsed(file.getFullPathName());
        }
    }
    else
    {
        engine.cabBEnabled.store(false, std::memory_order_relaxed);
    }

    if (const auto path = parameterState.getPedalModelPath(); path.isNotEmpty())
    {
        if (const auto file = resolved(path); file.existsAsFile())
        {
            restoringRig = true;
            loadPedal(file.getFullPathName(), false);
            restoringRig = false;
        }
    }
    else
    {
        retirePedalSweep();
        requestSweepClear(SweepSlot::pedal);
        requestModelClear(ModelSlot::pedal);
    }

    if (const auto path = parameterState.getModel2Path(); path.isNotEmpty())
    {
        if (const auto file = resolved(path); file.existsAsFile())
        {
            requestModelLoad(ModelSlot::ampB, file.getFullPathName());
            parameterState.setModel2Path(file.getFullPathName());
            libraryIndex.markUsed(file.getFullPathName());
        }
    }
    else
    {
        requestModelClear(ModelSlot::ampB);
    }

    // Runs after every load, since loadAmpA and loadPedal reset these keys.
    for (size_t i = 0; i < keptKeys.size(); ++i)
    {
        if (keptValues[i].has_value())
            state.setProperty(keptKeys[i], *keptValues[i], nullptr);
        else
            state.removeProperty(keptKeys[i], nullptr);
    }
    // The chain order is set after the loads, from the state as restored.
    setPedalChainOrder(parameterState.getPedalChain());

    // Once the first preparation has installed a drive sweep, the drive slot follows the group the
    // state names, as the other slots follow their paths.
    if (driveSweepSource.has_value() && *driveSweepSource != parameterState.getTs9SweepGroup())
        installDriveSweepOfState();
}

void ZefPluginProcessor::cleanFactoryCache()
{
    FactoryContent::cleanFactoryCache(Library::factoryFolder());
}

void ZefPluginProcessor::installFactoryCabs()
{
    FactoryContent::installFactoryCabs(Library::factoryFolder());
}

void ZefPluginProcessor::installFactoryContent()
{
    FactoryContent::installFactoryContent(Library::factoryFolder(), Library::userFolder());
}

// Returns an error text; an empty one means the removal succeeded and the index was rebuilt. On
// error the index is left unchanged.
juce::String ZefPluginProcessor::removeLibraryFile(const juce::File& file, bool force)
{
    auto error =
        FactoryContent::removeLibraryFile(file, force, Library::appDataFolder(), Library::userFolder());
    if (error.isEmpty())
        libraryIndex.rebuild();
    return error;
}
