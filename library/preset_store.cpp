/*
 * Saves, loads, renames and deletes JSON preset files, and rewrites their file references after
 * library files move. Presets are read through readPresetJson, which turns unreadable text or
 * non-object JSON into a void var, so every public function can stop early on it. Only
 * ".preset.json" files inside the user folder are rewritten or deleted; any other preset gets a
 * new copy in User/Presets instead. Slot paths are kept relative to the settings root where
 * possible: toStoredPath strips that root and resolveStoredPath restores it. Loading applies
 * values through setAsGesture, then corrects older presets that lack the newer parameters.
 */
#include "library/preset_store.h"

#include "library/library_folders.h"
#include "library/library_io.h"
#include "library/library_names.h"
#include "library/parameter_gesture.h"
#include "library/read_preset_text.h"
#include "library/resolve_content_file.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Library
{
namespace
{
// Used when the state has no "pedal_chain" property on save, and when a loaded preset's pedalChain
// is missing or is not a string.
constexpr const char* defaultPedalChain = "ts9,zef,chorus";

// Drive and tone of the drive pedal for each variant of presets from before the two knobs.
struct DriveVariantKnobs
{
    float drive;
    float tone;
};
// Indexed by ts9_variant rounded and clamped to 0..8. For example, a variant of 2.6 rounds to row
// 3 and gives drive 20 and tone 7.
constexpr std::array<DriveVariantKnobs, 9> driveVariantKnobs{
    {{80, 4}, {0, 9}, {0, 6}, {20, 7}, {0, 7}, {70, 7}, {70, 7}, {100, 9}, {80, 8}}};

// Builds a slot of the form {"path": storedPath}. The released object becomes owned by the
// returned var.
juce::var slotObject(const juce::String& storedPath)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("path", storedPath);
    return juce::var(object.release());
}

// Only these files are overwritten, renamed or deleted. Factory and pack presets, and files with
// other names, fail this test and are treated as read-only.
bool isWritableUserPreset(const juce::File& file)
{
    return file.getFileName().endsWith(".preset.json") && isInsideFolder(file, userFolder());
}

// Callers test the result with isVoid or getDynamicObject, so a failed parse and a non-object both
// read as "no preset".
juce::var readPresetJson(const juce::File& file)
{
    juce::var json;
    // A preset is an object; any other JSON text is not a preset and changes nothing.
    if (!parseJson(readPresetText(file), json) || json.getDynamicObject() == nullptr)
        return {};
    return json;
}

// The value is in the parameter's own units and is converted to 0..1 through its range. An id with
// no parameter is silently skipped, as in the two helpers below.
void setRealValue(juce::AudioProcessorValueTreeState& state, const juce::String& id, float value)
{
    if (auto* parameter = state.getParameter(id))
        setAsGesture(*parameter, parameter->convertTo0to1(value));
}

void setNormalisedValue(juce::AudioProcessorValueTreeState& state, const juce::String& id, float value)
{
    if (auto* parameter = state.getParameter(id))
        setAsGesture(*parameter, value);
}

void resetToDefault(juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    if (auto* parameter = state.getParameter(id))
        setAsGesture(*parameter, parameter->getDefaultValue());
}

// Booleans count as numbers, so true and false apply as 1 and 0.
bool isNumber(const juce::var& value)
{
    return value.isDouble() || value.isInt() || value.isInt64() || value.isBool();
}

void applyParameters(juce::DynamicObject& parameters, juce::AudioProcessorValueTreeState& state)
{
    // The model quality suits the player's machine, not the preset: it is written but never applied.
    for (const auto& member : parameters.getProperties())
        if (isNumber(member.value) && member.name.toString() != "model_quality")
            setRealValue(state, member.name.toString(),
                         static_cast<float>(static_cast<double>(member.value)));

    // A preset never changes the player's levels or gate threshold.
    resetToDefault(state, "input_gain");
    // These resets run after the loop, so values stored in the preset for these ids are
    // overwritten.
    resetToDefault(state, "output_gain");
    resetToDefault(state, "gate_threshold");

    // Presets from before the drive and tone knobs carry only the drive pedal's variant.
    if (!parameters.hasProperty("ts9_drive"))
    {
        // A non-finite variant falls back to row 0. A variant of -1 clamps to row 0, and a variant
        // of 12 clamps to row 8.
        const auto variant = jsonDouble(parameters.getProperty("ts9_variant"));
        const auto row =
            std::isfinite(variant) ? static_cast<size_t>(std::clamp(std::round(variant), 0.0, 8.0)) : 0u;
        setRealValue(state, "ts9_drive", driveVariantKnobs[row].drive);
        setRealValue(state, "ts9_tone", driveVariantKnobs[row].tone);
    }

    // Presets from before the separate parametric-equaliser switch: switch on whichever
    // equaliser the type selected.
    if (!parameters.hasProperty("peq_bypass"))
    {
        const auto bypass = jsonDouble(parameters.getProperty("eq_bypass"));
        const auto type = jsonDouble(parameters.getProperty("eq_type"));
        // For example, eq_bypass 1 with eq_type 1 gives eq_bypass 0 and peq_bypass 1. With
        // eq_bypass 0, both end at 0 whatever the type is.
        const bool on = bypass > 0.5;
        setNormalisedValue(state, "eq_bypass", on && type <= 0.5 ? 1.0f : 0.0f);
        setNormalisedValue(state, "peq_bypass", on && type > 0.5 ? 1.0f : 0.0f);
    }
}

// Returns an empty string when the slot or its "path" is missing.
juce::String storedPathOf(const juce::var& preset, const char* slot)
{
    return preset.getProperty(slot, {}).getProperty("path", {}).toString();
}
} // namespace

juce::File PresetStore::presetsFolder()
{
    // The folder is created on every call and the result of createDirectory is not checked. A
    // failed creation shows up later as a failed write.
    auto folder = userFolder().getChildFile("Presets");
    folder.createDirectory();
    return folder;
}

juce::File PresetStore::savePresetFile(const juce::String& name, juce::AudioProcessorValueTreeState& state,
                                       const juce::String& modelPath, const juce::String& cabPath,
                                       bool modelFullRange, const juce::String& pedalPath,
                                       const juce::String& model2Path, const juce::String& cab2Path,
                                       const juce::File& existingFile)
{
    // Author and category are kept only when existingFile exists and parses as a preset object.
    // Otherwise the author is "User" and the category is empty.
    juce::String author = "User";
    juce::String category;
    if (existingFile.existsAsFile())
    {
        const auto existing = readPresetJson(existingFile);
        if (!existing.isVoid())
        {
            author = existing.getProperty("author", "User").toString();
            category = existing.getProperty("category", {}).toString();
        }
    }

    auto preset = std::make_unique<juce::DynamicObject>();
    preset->setProperty("presetName", name);
    preset->setProperty("presetVersion", 1);
    preset->setProperty("author", author);
    preset->setProperty("category", category);
    preset->setProperty("tags", juce::Array<juce::var>());

    auto model = slotObject(toStoredPath(modelPath));
    model.getDynamicObject()->setProperty("modelType", modelFullRange ? "FullRange" : "AmpOnly");
    preset->setProperty("model", model);
    preset->setProperty("pedal", slotObject(toStoredPath(pedalPath)));
    preset->setProperty("model2", slotObject(toStoredPath(model2Path)));
    preset->setProperty("cab", slotObject(toStoredPath(cabPath)));
    preset->setProperty("cab2", slotObject(toStoredPath(cab2Path)));
    preset->setProperty("pedalChain", state.state.getProperty("pedal_chain", defaultPedalChain).toString());

    auto parameters = std::make_unique<juce::DynamicObject>();
    // Every ranged parameter is written in real units, including input_gain, output_gain and
    // gate_threshold, even though loading resets those three.
    for (auto* parameter : state.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            parameters->setProperty(ranged->getParameterID(),
                                    static_cast<double>(ranged->convertFrom0to1(ranged->getValue())));
    preset->setProperty("parameters", juce::var(parameters.release()));

    // If existingFile is not a writable user preset, a free name derived from the preset name is
    // chosen in User/Presets. The existing file is then left untouched.
    const bool inPlace = existingFile.existsAsFile() && isWritableUserPreset(existingFile);
    const auto target = inPlace
                            ? existingFile
                            : freeChildFileForNewFile(presetsFolder(), safePresetStem(name) + ".preset.json");
    // An empty target means no free file name was found. Either failure returns an empty file.
    if (target == juce::File() || !writeJsonFile(target, juce::var(preset.release())))
        return {};
    return target;
}

PresetStore::LoadedPreset PresetStore::loadPresetFile(const juce::File& file,
                                                      juce::AudioProcessorValueTreeState& state)
{
    LoadedPreset result;
    if (!file.existsAsFile())
        return result;
    const auto preset = readPresetJson(file);
    if (preset.isVoid())
        return result;

    result.presetName = preset.getProperty("presetName", {}).toString();
    result.category = preset.getProperty("category", {}).toString();

    const auto resolveSlot = [&](const char* slot, juce::String& path)
    {
        // A slot missing from the preset leaves its path empty, because the result starts empty.
        if (preset.hasProperty(slot))
            path = resolveStoredPath(storedPathOf(preset, slot));
    };
    resolveSlot("model", result.modelPath);
    resolveSlot("pedal", result.pedalPath);
    resolveSlot("model2", result.model2Path);
    resolveSlot("cab", result.cabPath);
    resolveSlot("cab2", result.cab2Path);
    if (preset.hasProperty("model"))
    {
        const auto modelType = preset["model"].getProperty("modelType", "AmpOnly").toString();
        // A model without "modelType" counts as "AmpOnly". Both spellings of full range are
        // accepted.
        result.modelFullRange =
            modelType.equalsIgnoreCase("FullRange") || modelType.equalsIgnoreCase("full-range");
    }

    const auto chain = preset.getProperty("pedalChain", {});
    // The pedal chain is set before the parameters are checked, so a preset without a parameters
    // object still changes the pedal order.
    state.state.setProperty("pedal_chain",
                            chain.isString() ? chain.toString() : juce::String(defaultPedalChain), nullptr);

    if (auto* parameters = preset["parameters"].getDynamicObject())
        applyParameters(*parameters, state);

    result.ok = true;
    return result;
}

juce::File PresetStore::renamePresetFile(const juce::File& file, const juce::String& newName,
                                         const juce::String& newCategory)
{
    // A name that is empty after trimming is refused before anything is read.
    if (!file.existsAsFile() || newName.trim().isEmpty())
        return {};
    auto preset = readPresetJson(file);
    auto* object = preset.getDynamicObject();
    if (object == nullptr)
        return {};
    object->setProperty("presetName", newName);
    object->setProperty("category", newCategory);

    const auto fileName = safePresetStem(newName) + ".preset.json";
    const bool writable = isWritableUserPreset(file);
    juce::File target;
    // There are three cases. A read-only preset is copied to User/Presets. A same-named file,
    // compared ignoring case, is rewritten in place. Otherwise a free name is chosen beside the
    // old file.
    if (!writable)
        target = freeChildFileForNewFile(presetsFolder(), fileName); // read-only preset: save a user copy
    else if (file.getFileName().equalsIgnoreCase(fileName))
        target = file;
    else
        target = freeChildFileForNewFile(file.getParentDirectory(), fileName);

    if (target == juce::File() || !writeJsonFile(target, preset))
        return {};

    // The old file and its sidecar are removed only after the new file has been written, and only
    // when the original was a writable user preset.
    if (writable && target != file)
    {
        file.deleteFile();
        const auto sidecar = sidecarFileFor(file);
        if (sidecar.existsAsFile())
            sidecar.deleteFile();
    }
    return target;
}

bool PresetStore::deletePresetFile(const juce::File& file)
{
    // The existsAsFile test also makes a missing file return false instead of counting as deleted.
    if (!file.existsAsFile() || !isWritableUserPreset(file))
        return false;
    // The preset goes first, so a preset that cannot be deleted keeps its metadata.
    if (!file.deleteFile())
        return false;
    const auto sidecar = sidecarFileFor(file);
    if (sidecar.existsAsFile())
        sidecar.deleteFile();
    return true;
}

int PresetStore::followMovedFiles(const std::vector<MovedFile>& moves)
{
    if (moves.empty())
        return 0;
    const auto root = appDataFolder();
    const auto separator = juce::File::getSeparatorChar();
    int rewritten = 0;
    // A preset that fails to parse yields a void var. Each slot lookup then finds no object, so
    // that file is skipped unchanged.
    for (const auto& file : presetFilesBelow(presetsFolder()))
    {
        if (!isWritableUserPreset(file))
            continue;
        const auto preset = readPresetJson(file);
        bool changed = false;
        for (const auto* slot : {"model", "model2", "pedal", "cab", "cab2"})
        {
            auto* object = preset[slot].getDynamicObject();
            const auto stored = object == nullptr ? juce::String() : object->getProperty("path").toString();
            if (stored.isEmpty())
                continue;
            // Relative paths resolve below the settings root with either separator, as in
            // resolveStoredPath, but without resolveContentFile. They are therefore matched
            // against the moves exactly as named.
            const auto named =
                juce::File::isAbsolutePath(stored)
                    ? juce::File(stored)
                    : root.getChildFile(
                          stored.replaceCharacter('\\', separator).replaceCharacter('/', separator));
            if (const auto place = placeAfterMoves(named, moves))
            {
                object->setProperty("path", toStoredPath(place->getFullPathName()));
                changed = true;
            }
        }
        // A preset counts as rewritten only if its write succeeded.
        if (changed && writeJsonFile(file, preset))
            ++rewritten;
    }
    return rewritten;
}

juce::String PresetStore::toStoredPath(const juce::String& fullPath)
{
    if (fullPath.isEmpty())
        return {};
    // The prefix includes the trailing separator, so a sibling folder that shares the root's name
    // as a prefix is not stripped. For example, with root /data/app, the path
    // /data/app/User/Amps/a.nam becomes "User/Amps/a.nam", while /data/app2/x stays as it is.
    const auto rootPrefix = appDataFolder().getFullPathName() + juce::File::getSeparatorString();
    if (fullPath.startsWith(rootPrefix))
        return fullPath.substring(rootPrefix.length());
    return fullPath;
}

juce::String PresetStore::resolveStoredPath(const juce::String& storedPath)
{
    if (storedPath.isEmpty())
        return {};
    if (juce::File::isAbsolutePath(storedPath))
        return resolveContentFile(juce::File(storedPath)).getFullPathName();

    // Presets written on another system may use either separator.
    const auto separator = juce::File::getSeparatorChar();
    // For example, "User\Cabs\c.wav" becomes User/Cabs/c.wav below the root on a system that uses
    // "/".
    const auto relative = storedPath.replaceCharacter('\\', separator).replaceCharacter('/', separator);
    return resolveContentFile(appDataFolder().getChildFile(relative)).getFullPathName();
}

} // namespace Library
