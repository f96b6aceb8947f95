#pragma once

#include <juce_core/juce_core.h>

// Content packs: signed ".zefpack" archives of library files, installed below the settings root.
// Message thread; may block on the file system.
namespace Library::PackManager
{

// root/"Packs", not created.
[[nodiscard]] juce::File packsFolder();

// The names of the sub-folders of root/"Packs" that hold a file "manifest.json", in the
// directory iterator's order (not recursive, links followed).
[[nodiscard]] juce::StringArray installedPackIds();

// Checks the pack's signature and every listed file and installs it as root/"Packs"/<packId>,
// replacing an earlier install of the same pack only once everything verified; files of the earlier
// install that the pack does not bring (the player's sidecars, files it no longer lists) stay.
// Returns an empty text on success, otherwise the message for the player. The pack id is written to
// packIdOut on success only (it is emptied first).
[[nodiscard]] juce::String installPack(const juce::File& packFile, juce::String* packIdOut = nullptr);

// Limits on what a pack may unpack to, checked from the archive's entry sizes before anything is
// read and again while the bytes arrive.
inline constexpr juce::int64 maxManifestBytes = 1024 * 1024;
inline constexpr juce::int64 maxCoverBytes = 16 * 1024 * 1024;
inline constexpr juce::int64 maxFileBytes = 512LL * 1024 * 1024;
inline constexpr juce::int64 maxTotalBytes = 2048LL * 1024 * 1024;
inline constexpr int maxEntries = 10000;

} // namespace Library::PackManager
