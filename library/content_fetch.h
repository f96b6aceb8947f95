#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

// Drive pedals downloaded from the content server: where they are kept below the settings root and
// what is on disk. Message thread (or any thread that only reads the files); may block on the file
// system.
namespace Library::ContentFetch
{

// root/"Content". Not created here.
[[nodiscard]] juce::File contentFolder();

// Content/"Pedals"/<pedal>, or an invalid file when the name could lead anywhere else (empty, a
// separator, "..", a drive letter). Not created here.
[[nodiscard]] juce::File pedalFolder(const juce::String& pedalName);

// (gain, file path) of every "*.zefx" directly in the pedal's folder, by ascending gain. The gain
// is the integer after the last " - G" of the name without extension (without one, the leading
// digits of the name, or 0). Empty when the folder does not exist or the name is refused.
[[nodiscard]] std::vector<std::pair<int, juce::String>> listPedalGainFiles(const juce::String& pedalName);

} // namespace Library::ContentFetch
