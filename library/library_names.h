#pragma once

#include <juce_core/juce_core.h>

// Names the library makes from what the player or a bundle gives it. Pure text functions; any
// thread.
namespace Library
{

// A folder name from the page: trimmed, made legal, without separators, and without a leading
// ".", "_" or "~" (see stripHiddenPrefix). Empty means the name is refused.
[[nodiscard]] juce::String sanitizeFolderName(const juce::String& text);

// Removes leading "." and "_" characters, which would hide a file from the library scan, and "~",
// which the framework reads as a home folder when the name is joined to a folder.
[[nodiscard]] juce::String stripHiddenPrefix(const juce::String& name);

// The file name stem of a preset: the characters / \ : * ? " < > | removed, spaces turned into
// "_", leading ".", "_" and "~" removed (they hide the file or make it a home path), and cut at a
// whole character so that numbered names and their sidecars fit a file name of 255 bytes;
// "Preset" when nothing is left. ".preset.json" is not included.
[[nodiscard]] juce::String safePresetStem(const juce::String& presetName);

// The text cut at a whole character to at most maxBytes bytes of UTF-8 (unchanged when it fits).
[[nodiscard]] juce::String cutToUtf8Bytes(const juce::String& text, int maxBytes);

// True for one plain file name that is safe to create in a folder: not empty, not "." or "..",
// no separators, drive letters or other characters that are illegal on some system,
// no leading "~", no control characters, no trailing dot or space, at most 255 bytes.
[[nodiscard]] bool isSingleLegalFileName(const juce::String& name);

} // namespace Library
