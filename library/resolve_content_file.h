#pragma once

#include <juce_core/juce_core.h>

namespace Library
{

// The file itself when it exists; otherwise, for a missing plain ".preset.json", ".zef" or ".wav"
// file, its enciphered sibling (".presetx", ".zefx", ".wavx") when that exists; otherwise the
// file unchanged. Factory content is kept only in enciphered form, so stored paths that name the
// plain file still find it. Any thread; blocks briefly on the file system.
[[nodiscard]] juce::File resolveContentFile(const juce::File& file);

} // namespace Library
