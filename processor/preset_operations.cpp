// Applying, importing, saving, updating, deleting and renaming presets. Message thread; every
// function reads or writes files and may block.
#include "processor/plugin_processor.h"

#include "library/library_folders.h"
#include "library/library_io.h"
#include "library/pack_manager.h"

#include <iterator>
#include <optional>
#include <utility>

namespace
{
// Compares case-insensitively after trimming, so " Full Rig " counts as full range, but a spelling
// such as "amp cab" does not.
[[nodiscard]] bool isFullRangeCategory(const juce::String& category)
{
    const auto text = category.trim().toLowerCase();
    return text == "amp+cab" || text == "amp-cab" || text == "full rig";
}
} // namespace

// Returns nullopt only when the preset file itself cannot be loaded. Otherwise it returns an empty
// string when every named file exists, or a message such as `amp "Lead.nam", cab B "Room.wav" not
// found`, with the slots listed in the order amp, amp B, pedal, cab, cab B.
std::optional<juce::String> ZefPluginProcessor::loadPreset(const juce::File& presetFile)
{
    const auto preset = presetStore.loadPresetFile(presetFile, parameterState.apvts);
    if (!preset.ok)
        return std::nullopt;
    ++presetLoadCount;
    // This runs after loadPresetFile has written the preset's parameters, so whatever
    // applySavedIoLevels sets overrides the values just read.
    if (savedLevels.has())
        applySavedIoLevels();
    // The chain order is read back from the state that loadPresetFile just filled, so the
    // processing order follows the preset.
    setPedalChainOrder(parameterState.getPedalChain());

    RigSlots::RigFiles files;
    files.ampA = preset.modelPath;
    // modelFullRange is an integer, and only the value 1 marks amp A as full range.
    files.ampAFullRange = preset.modelFullRange == 1;
    files.cabA = preset.cabPath;
    files.pedal = preset.pedalPath;
    files.cabB = preset.cab2Path;
    files.ampB = preset.model2Path;
    rig.applyRigFiles(files, RigSlots::ApplyAs::preset);

    parameterState.setPresetName(preset.presetName);
    parameterState.setPresetPath(presetFile.getFullPathName());

    // The slots of missing files play on as they were; the preset keeps naming its own files.
    missingPresetFiles = {};
    // The record is reset on each successful load and tied to this preset's path. writePreset uses
    // it only while the current preset path still equals that path.
    missingPresetFiles.presetPath = presetFile.getFullPathName();
    missingPresetFiles.ampAFullRange = files.ampAFullRange;
    // slots and paths are parallel arrays: entry i of one belongs to entry i of the other.
    // Reordering one without the other would attribute a missing file to the wrong slot.
    const std::pair<PresetSlot, const char*> slots[] = {{PresetSlot::ampA, "amp"},
                                                        {PresetSlot::ampB, "amp B"},
                                                        {PresetSlot::pedal, "pedal"},
                                                        {PresetSlot::cabA, "cab"},
                                                        {PresetSlot::cabB, "cab B"}};
    const juce::String paths[] = {files.ampA, files.ampB, files.pedal, files.cabA, files.cabB};
    juce::StringArray notFound;
    for (size_t i = 0; i < std::size(slots); ++i)
    {
        // An empty path means the preset leaves that slot unset, so it is not reported. Only a
        // named file that is absent gets recorded.
        if (paths[i].isEmpty() || juce::File(paths[i]).existsAsFile())
            continue;
        // The slot's enum value is used directly as the index into files.
        missingPresetFiles.files[static_cast<size_t>(slots[i].first)] = paths[i];
        // Only the file name, not its folder, appears in the message.
        notFound.add(juce::String(slots[i].second) + " \"" + juce::File(paths[i]).getFileName() + "\"");
    }

    // A preset without its own category falls back to the category the library index holds for its
    // path. A full-range category then bypasses the cab after the rig files have been applied.
    auto category = preset.category;
    if (category.isEmpty())
        if (const auto* entry = libraryIndex.findByPath(presetFile.getFullPathName()))
            category = entry->category;
    if (isFullRangeCategory(category))
        rig.bypassCabForFullRange();
    return notFound.isEmpty() ? juce::String() : notFound.joinIntoString(", ") + " not found";
}

// On success only one message is returned. When the bundle had unusable files, their count, such
// as "2 of its files could not be used", replaces the list of missing slots.
ZefPluginProcessor::PresetImport ZefPluginProcessor::importPreset(const juce::File& file)
{
    int unusedFiles = 0;
    const auto imported = presetStore.importBundle(file, &unusedFiles);
    // importBundle signals failure with a default File.
    if (imported == juce::File())
        return {false, "could not import " + file.getFileName()};
    // The index is rebuilt before loading, so that loadPreset's category fallback can find the
    // newly imported preset.
    libraryIndex.rebuild();
    // A failed load yields nullopt, which value_or turns into an empty message while the import
    // still counts as done.
    const auto notFound = loadPreset(imported);
    if (unusedFiles == 0)
        return {true, notFound.value_or("")};
    return {true, juce::String(unusedFiles) + " of its files could not be used"};
}

// Returns the written file, or a default File on failure. existingFile is handed to the store
// unchanged; savePreset passes an empty one to create a new file.
juce::File ZefPluginProcessor::writePreset(const juce::String& name, const juce::File& existingFile)
{
    // External rig files are copied into the app's folder first, so that the preset names the
    // copies rather than the originals.
    relinkRigFiles();
    // Where the current preset's own file was missing, the slot plays something else: the preset
    // keeps naming its file.
    auto& missing = missingPresetFiles;
    // This holds only while the current preset is still the one loadPreset recorded. Loading a
    // single file clears the preset path (loadAmpA does so), and from then on the files that are
    // playing are written.
    const bool keepsMissing =
        missing.presetPath.isNotEmpty() && missing.presetPath == parameterState.getPresetPath();
    const auto fileOf = [&](PresetSlot slot, const juce::String& playing)
    {
        const auto& file = missing.files[static_cast<size_t>(slot)];
        // Example: a preset named amp "Lead.nam", which was missing, so the slot plays the
        // previous amp. The file written here still names Lead.nam.
        return keepsMissing && file.has_value() ? *file : playing;
    };
    // The full-range flag follows the same choice: a missing amp A keeps the flag recorded at load
    // time, otherwise the flag comes from the current model type.
    const bool ampAMissing = keepsMissing && missing.files[static_cast<size_t>(PresetSlot::ampA)].has_value();
    const auto written = presetStore.savePresetFile(
        name, parameterState.apvts, fileOf(PresetSlot::ampA, parameterState.getModelPath()),
        fileOf(PresetSlot::cabA, parameterState.getCabPath()),
        ampAMissing ? missing.ampAFullRange : isFullRangeModelType(parameterState.getModelType()),
        fileOf(PresetSlot::pedal, parameterState.getPedalModelPath()),
        fileOf(PresetSlot::ampB, parameterState.getModel2Path()),
        fileOf(PresetSlot::cabB, parameterState.getCab2Path()), existingFile);
    // The written preset names them too, and becomes current.
    if (keepsMissing && written != juce::File())
        missing.presetPath = written.getFullPathName();
    return written;
}

// Always creates a new file and makes it the current preset; the index rebuild lets the library
// list it.
bool ZefPluginProcessor::savePreset(const juce::String& name)
{
    const auto written = writePreset(name, {});
    if (written == juce::File())
        return false;
    parameterState.setPresetName(name);
    parameterState.setPresetPath(written.getFullPathName());
    libraryIndex.rebuild();
    return true;
}

// Returns false when no preset name is set. A read-only preset is saved as "<name> Copy", a path
// whose file is gone is saved afresh under the name, and otherwise the current file is rewritten.
bool ZefPluginProcessor::updatePreset()
{
    const auto name = parameterState.getPresetName();
    if (name.isEmpty())
        return false;
    const juce::File current(parameterState.getPresetPath());
    if (isReadOnlyPreset(current))
        return savePreset(name + " Copy");
    if (!current.existsAsFile())
        return savePreset(name);

    const auto written = writePreset(name, current);
    if (written == juce::File())
        return false;
    // A preset outside the user's folder is never rewritten; its user copy becomes the current preset.
    if (written != current)
        parameterState.setPresetPath(written.getFullPathName());
    libraryIndex.rebuild();
    return true;
}

// Any file with the presetx extension counts as read-only wherever it lies, as does any file
// inside the factory or packs folder.
bool ZefPluginProcessor::isReadOnlyPreset(const juce::File& presetFile)
{
    return presetFile.hasFileExtension("presetx") ||
           Library::isInsideFolder(presetFile, Library::factoryFolder()) ||
           Library::isInsideFolder(presetFile, Library::PackManager::packsFolder());
}

bool ZefPluginProcessor::deletePreset(const juce::File& presetFile)
{
    // The comparison must happen before the deletion. Name and path are cleared only when the
    // deleted file was the current preset.
    const bool wasCurrent = parameterState.getPresetPath() == presetFile.getFullPathName();
    if (!presetStore.deletePresetFile(presetFile))
        return false;
    if (wasCurrent)
    {
        parameterState.setPresetName({});
        parameterState.setPresetPath({});
    }
    libraryIndex.rebuild();
    return true;
}

bool ZefPluginProcessor::renamePreset(const juce::File& presetFile, const juce::String& newName,
                                      const juce::String& newCategory)
{
    const bool wasCurrent = parameterState.getPresetPath() == presetFile.getFullPathName();
    // A copy of the entry is kept rather than the pointer, because the index is rebuilt before the
    // entry is used.
    std::optional<Library::LibraryEntry> previous;
    if (const auto* entry = libraryIndex.findByPath(presetFile.getFullPathName()))
        previous = *entry;
    const auto renamed = presetStore.renamePresetFile(presetFile, newName, newCategory);
    if (renamed == juce::File())
        return false;
    if (wasCurrent)
    {
        parameterState.setPresetName(newName);
        parameterState.setPresetPath(renamed.getFullPathName());
        // The missing-files record follows the rename, so the next update still writes the missing
        // files' names.
        if (missingPresetFiles.presetPath == presetFile.getFullPathName())
            missingPresetFiles.presetPath = renamed.getFullPathName();
    }
    libraryIndex.rebuild();
    // The index remembers the player's marks by path: a preset that moved to a new file takes them
    // along (a read-only preset renamed into a user copy keeps its own).
    if (previous.has_value() && renamed != presetFile && !presetFile.existsAsFile())
        libraryIndex.takeMarks(renamed.getFullPathName(), *previous);
    // Runs after the rebuild and after the marks are taken, so the renamed entry ends with the new
    // name and category.
    libraryIndex.setEntryMeta(renamed.getFullPathName(), newName, newCategory, {});
    return true;
}

// Copies each rig file that exists outside the app data folder into the library and points the
// state at the copy. Slots are handled in the order amp, amp B, pedal, cab, cab B.
void ZefPluginProcessor::relinkRigFiles()
{
    const auto root = Library::appDataFolder();
    struct RigFile
    {
        juce::String (ParameterState::*get)() const;
        void (ParameterState::*set)(const juce::String&);
        // Passed on as the kind argument of importExternalFile.
        int kind; // 0 capture, 1 impulse response
        bool isPedal;
    };
    const RigFile files[] = {
        {&ParameterState::getModelPath, &ParameterState::setModelPath, 0, false},
        {&ParameterState::getModel2Path, &ParameterState::setModel2Path, 0, false},
        {&ParameterState::getPedalModelPath, &ParameterState::setPedalModelPath, 0, true},
        {&ParameterState::getCabPath, &ParameterState::setCabPath, 1, false},
        {&ParameterState::getCab2Path, &ParameterState::setCab2Path, 1, false}};
    for (const auto& rigFile : files)
    {
        const auto path = (parameterState.*rigFile.get)();
        if (path.isEmpty())
            continue;
        const juce::File file(path);
        // Missing files and files already listed inside the app data folder are left as they are.
        if (!file.existsAsFile() || Library::isListedInsideFolder(file, root))
            continue;
        const auto copy = libraryIndex.importExternalFile(file, rigFile.kind);
        // A failed copy keeps the original path, which still names an existing file.
        if (copy == juce::File() || copy == file)
            continue;
        (parameterState.*rigFile.set)(copy.getFullPathName());
        // Pedal copies get the "Pedal" category, since the import itself is told only capture or
        // impulse response.
        if (rigFile.isPedal)
            libraryIndex.setEntryMeta(copy.getFullPathName(), {}, "Pedal", {});
    }
}

// Only the current preset path and the missing-files record are updated here; the rig and the
// preset store follow the moves themselves, and the store's result is discarded.
void ZefPluginProcessor::followMovedFiles(const std::vector<Library::MovedFile>& moves)
{
    if (moves.empty())
        return;
    const auto presetPath = parameterState.getPresetPath();
    if (presetPath.isNotEmpty())
        if (const auto place = Library::placeAfterMoves(juce::File(presetPath), moves))
        {
            parameterState.setPresetPath(place->getFullPathName());
            // Compared against the old path, so the record keeps matching the current preset after
            // it moves.
            if (missingPresetFiles.presetPath == presetPath)
                missingPresetFiles.presetPath = place->getFullPathName();
        }
    rig.followMovedFiles(moves);
    (void)presetStore.followMovedFiles(moves);
}
