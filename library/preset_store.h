#pragma once

#include "library/library_io.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace Library
{

// Preset files (".preset.json": the rig's files, the pedal order and every parameter value) and
// preset bundles (".zefpreset": a ZIP of a preset with the user files it refers to). Holds no
// state; the library index picks up written files at its next rebuild, which the callers start.
//
// Message thread: every function reads or writes files and may block. Nothing here throws;
// failures come back as results (ok false, false, or an empty file).
class PresetStore
{
public:
    // What a preset names. Paths are full paths, empty when the preset names no file.
    struct LoadedPreset
    {
        bool ok = false;
        juce::String modelPath;
        juce::String model2Path;
        juce::String pedalPath;
        juce::String cabPath;
        juce::String cab2Path;
        int modelFullRange = 0;
        juce::String presetName;
        juce::String category;
    };

    // User/"Presets", created (with its parents) on each call.
    [[nodiscard]] static juce::File presetsFolder();

    // Writes a preset of the current parameter values and the given rig files. A user preset
    // passed as existingFile is rewritten in place, keeping its author and category; otherwise a
    // new file named after the preset is made in User/Presets (factory and pack presets are never
    // rewritten: a copy is saved there instead). Returns the written file, or an empty file when
    // the write failed.
    [[nodiscard]] juce::File savePresetFile(const juce::String& name,
                                            juce::AudioProcessorValueTreeState& state,
                                            const juce::String& modelPath, const juce::String& cabPath,
                                            bool modelFullRange, const juce::String& pedalPath,
                                            const juce::String& model2Path, const juce::String& cab2Path,
                                            const juce::File& existingFile = {});

    // Reads a preset and applies its pedal order and parameter values (with the migrations of
    // older presets) to the state; input, output and gate threshold go back to their defaults.
    // Loads no file; the caller loads the returned paths. A preset that cannot be read or parsed
    // changes nothing and returns ok false.
    [[nodiscard]] LoadedPreset loadPresetFile(const juce::File& file,
                                              juce::AudioProcessorValueTreeState& state);

    // Gives a user preset a new name and category, moving it to the matching file name (the old
    // file and its sidecar go). A factory or pack preset is not changed: a renamed user copy is
    // saved in User/Presets. Returns the preset's file afterwards, or an empty file on failure.
    [[nodiscard]] juce::File renamePresetFile(const juce::File& file, const juce::String& newName,
                                              const juce::String& newCategory);

    // Deletes a user preset and its sidecar. Only ".preset.json" files inside the User folder are
    // deleted; returns whether the preset file was deleted.
    [[nodiscard]] bool deletePresetFile(const juce::File& file);

    // Points the user presets (at any depth in User/Presets) that name a moved file at its new
    // place, so a library tidy-up keeps every preset's files. Each changed preset is rewritten
    // atomically, all else in it as it was. Returns how many presets were rewritten.
    int followMovedFiles(const std::vector<MovedFile>& moves);

    // The form a path is stored in a preset: relative to the settings root when inside it,
    // otherwise unchanged.
    [[nodiscard]] static juce::String toStoredPath(const juce::String& fullPath);

    // The full path of a stored path (relative ones below the settings root, "/" or "\"
    // separated), with the enciphered sibling used when only that exists.
    [[nodiscard]] static juce::String resolveStoredPath(const juce::String& storedPath);

    // Writes a bundle of the preset and the files it uses from the User folder. The destination
    // is replaced only when the whole bundle was written; a destination that is the preset or
    // one of the carried files is refused. Returns whether the bundle was written.
    [[nodiscard]] bool exportBundle(const juce::File& presetFile, const juce::File& destination);

    // Copies a bundle (or a plain preset ".json" file) into the library: its files go to
    // User/Amps or User/Cabs (an identical file already there is reused), the preset to
    // User/Presets pointing at them. Hostile entries are refused. Returns the new preset file, or
    // an empty file on failure. unusedFiles, when given, receives how many of the bundle's carried
    // files were refused (hostile names, or no model or impulse response that loads).
    [[nodiscard]] juce::File importBundle(const juce::File& file, int* unusedFiles = nullptr);

    // Adds the contents of one carried file (of the file it names, for a link) to a bundle under
    // "assets/" followed by the entry name. Returns false when the file cannot be read.
    [[nodiscard]] static bool addBundleAsset(juce::ZipFile::Builder& builder, const juce::File& file,
                                             const juce::String& entryName);
};

} // namespace Library
