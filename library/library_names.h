#pragma once

#include <juce_core/juce_core.h>

// Names the library makes from what the player or a bundle gives it. Pure text functions; any
// thread.
namespace Library
{

// A folder name from the page: trimmed, made legal, without separators, and without a leading
// "." or "_" (the scan hides such folders). Empty means the name is refused.
[[nodiscard]] juce::String sanitizeFolderName(const juce::String& text);

// Removes leading "." and "_" characters, which would hide a file from the library scan.
[[nodiscard]] juce::String stripHiddenPrefix(const juce::String& name);

// The file name stem of a preset: the characters / \ : * ? " < > | removed, spaces turned into
// "_", a hidden prefix removed; "Preset" when nothing is left. ".preset.json" is not included.
[[nodiscard]] juce::String safePresetStem(const juce::String& presetName);

// True for one plain file name that is safe to create in a folder: not empty, not "." or "..",
// no "..", no separators, drive letters or other characters that are illegal on some system,
// no leading "~", no control characters, no trailing dot or space, at most 255 bytes.
[[nodiscard]] bool isSingleLegalFileName(const juce::String& name);

} // namespace Library
