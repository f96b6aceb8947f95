#pragma once

#include <juce_core/juce_core.h>

namespace Library
{

// One item of the library: an amplifier or pedal capture, an impulse response or a preset.
// A plain value; its persistent forms are an element of "library.json" and the sidecar beside
// the file. Message thread.
struct LibraryEntry
{
    enum Kind
    {
        amp = 0,
        cab = 1,
        preset = 2
    };

    juce::String name;
    juce::String filePath; // the identity of the entry, compared case-sensitively
    int type = amp;
    int modelType = 0; // 1 = full range (amplifier and cabinet in one capture)
    int source = 1;    // 1 = user, 0 = factory (also every pack file)
    juce::String author;
    juce::String category;
    juce::StringArray tags;
    bool favorite = false;
    juce::String review;
    juce::int64 lastUsed = 0; // milliseconds since 1970 UTC; 0 = never loaded
    juce::StringArray matchedCabs;
    juce::String fileHash;
    int gainPct = -1; // position in a gain sweep, 0 to 100; -1 = not in a sweep
    juce::String gainGroup;

    // The kind as the files and the page name it: "amp", "cab" or "preset".
    [[nodiscard]] static const char* typeName(int kind) noexcept;

    // The entry as a JSON object, keys in the order the files keep.
    [[nodiscard]] juce::var toJson() const;
    // The name the library list shows, searches and sorts by: `name`, or the file's name when a
    // sidecar left it blank, so no row is nameless.
    [[nodiscard]] juce::String listName() const;

    // Reads an entry object; every key is optional. When the object names no file and the
    // fallback exists as a file, the fallback's path is used.
    [[nodiscard]] static LibraryEntry fromJson(const juce::var& json, const juce::File& fallbackFile = {});
};

} // namespace Library
