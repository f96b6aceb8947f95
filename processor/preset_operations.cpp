// Applying, importing, saving, updating, deleting and renaming presets. Message thread; every
// function reads or writes files and may block.
#include "processor/plugin_processor.h"

#include "library/library_folders.h"
#include "library/library_io.h"

#include <optional>

namespace
{
[[nodiscard]] bool isFullRangeCategory(const juce::String& category)
{
    const auto text = category.trim().toLowerCase();
    return text == "amp+cab" || text == "amp-cab" || text == "full rig";
}
} // namespace

void ZefPluginProcessor::loadPreset(const juce::File& presetFile)
{
    const auto preset = presetStore.loadPresetFile(presetFile, parameterState.apvts);
    if (!preset.ok)
        return;
    if (savedLevels.has())
        applySavedIoLevels();
    setPedalChainOrder(parameterState.getPedalChain());

    RigSlots::RigFiles files;
    files.ampA = preset.modelPath;
    files.ampAFullRange = preset.modelFullRange == 1;
    files.cabA = preset.cabPath;
    files.pedal = preset.pedalPath;
    files.cabB = preset.cab2Path;
    files.ampB = preset.model2Path;
    rig.applyRigFiles(files, RigSlots::ApplyAs::preset);

    parameterState.setPresetName(preset.presetName);
    parameterState.setPresetPath(presetFile.getFullPathName());

    auto category = preset.category;
    if (category.isEmpty())
        if (const auto* entry = libraryIndex.findByPath(presetFile.getFullPathName()))
            category = entry->category;
    if (isFullRangeCategory(category))
        rig.bypassCabForFullRange();
}

ZefPluginProcessor::PresetImport ZefPluginProcessor::importPreset(const juce::File& file)
{
    int unusedFiles = 0;
    const auto imported = presetStore.importBundle(file, &unusedFiles);
    if (imported == juce::File())
        return {false, "could not import " + file.getFileName()};
    libraryIndex.rebuild();
    loadPreset(imported);
    if (unusedFiles == 0)
        return {true, {}};
    return {true, juce::String(unusedFiles) + " of its files could not be used"};
}

bool ZefPluginProcessor::savePreset(const juce::String& name)
{
    relinkRigFiles();
    const auto written = presetStore.savePresetFile(
        name, parameterState.apvts, parameterState.getModelPath(), parameterState.getCabPath(),
        isFullRangeModelType(parameterState.getModelType()), parameterState.getPedalModelPath(),
        parameterState.getModel2Path(), parameterState.getCab2Path(), {});
    if (written == juce::File())
        return false;
    parameterState.setPresetName(name);
    parameterState.setPresetPath(written.getFullPathName());
    libraryIndex.rebuild();
    return true;
}

bool ZefPluginProcessor::updatePreset()
{
    const auto name = parameterState.getPresetName();
    if (name.isEmpty())
        return false;
    const juce::File current(parameterState.getPresetPath());
    if (Library::isInsideFolder(current, Library::factoryFolder()) || current.hasFileExtension("presetx"))
        return savePreset(name + " Copy");
    if (!current.existsAsFile())
        return savePreset(name);

    relinkRigFiles();
    const auto written = presetStore.savePresetFile(
        name, parameterState.apvts, parameterState.getModelPath(), parameterState.getCabPath(),
        isFullRangeModelType(parameterState.getModelType()), parameterState.getPedalModelPath(),
        parameterState.getModel2Path(), parameterState.getCab2Path(), current);
    if (written == juce::File())
        return false;
    // A pack preset is never rewritten; its user copy becomes the current preset.
    if (written != current)
        parameterState.setPresetPath(written.getFullPathName());
    libraryIndex.rebuild();
    return true;
}

bool ZefPluginProcessor::deletePreset(const juce::File& presetFile)
{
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
    }
    libraryIndex.rebuild();
    // The index remembers the player's marks by path: a preset that moved to a new file takes them
    // along (a read-only preset renamed into a user copy keeps its own).
    if (previous.has_value() && renamed != presetFile && !presetFile.existsAsFile())
        if (auto* entry = libraryIndex.findByPath(renamed.getFullPathName()))
        {
            entry->favorite = previous->favorite;
            entry->review = previous->review;
            entry->tags = previous->tags;
            entry->lastUsed = previous->lastUsed;
        }
    libraryIndex.setEntryMeta(renamed.getFullPathName(), newName, newCategory, {});
    return true;
}

void ZefPluginProcessor::relinkRigFiles()
{
    const auto root = Library::appDataFolder();
    struct RigFile
    {
        juce::String (ParameterState::*get)() const;
        void (ParameterState::*set)(const juce::String&);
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
        if (!file.existsAsFile() || Library::isListedInsideFolder(file, root))
            continue;
        const auto copy = libraryIndex.importExternalFile(file, rigFile.kind);
        // A failed copy keeps the original path, which still names an existing file.
        if (copy == juce::File() || copy == file)
            continue;
        (parameterState.*rigFile.set)(copy.getFullPathName());
        if (rigFile.isPedal)
            libraryIndex.setEntryMeta(copy.getFullPathName(), {}, "Pedal", {});
    }
}
