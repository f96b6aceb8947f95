#pragma once

#include <juce_core/juce_core.h>

// Installed content packs on disk. Message thread; may block on the file system.
namespace Library::PackManager
{

// root/"Packs", not created.
[[nodiscard]] juce::File packsFolder();

// The names of the sub-folders of root/"Packs" that hold a file "manifest.json", in the
// directory iterator's order (not recursive, links followed).
[[nodiscard]] juce::StringArray installedPackIds();

} // namespace Library::PackManager
