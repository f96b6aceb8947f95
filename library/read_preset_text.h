#pragma once

#include <juce_core/juce_core.h>

namespace Library
{

// The JSON text of a preset file, or empty when it cannot be read. Everything that reads a
// preset (the library scan, the preset store, the hover card) goes through here, so enciphered
// factory presets (".presetx") open the same way everywhere. Message thread; blocks on the file.
[[nodiscard]] juce::String readPresetText(const juce::File& file);

} // namespace Library
