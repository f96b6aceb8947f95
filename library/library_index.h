#pragma once

#include "library/library_entry.h"
#include "library/library_io.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

namespace Library
{

// Everything the library holds on disk (captures, impulse responses, presets of the factory,
// user and pack folders), one entry per file, with the metadata remembered in "library.json" and
// in the sidecar beside each file; and the operations that organise the user's folders.
//
// Message thread: every function reads or writes files and may block. Writes of "library.json"
// wait for other processes using the same settings folder (see LibraryIndexLock).
class LibraryIndex
{
public:
    // Creates Factory/Amps, Factory/Cabs, User/Amps, User/Cabs and User/Presets.
    LibraryIndex();

    // In scan order. Readers on the message thread may read it directly.
    std::vector<LibraryEntry> entries;

    // root/"library.json".
    [[nodiscard]] static juce::File indexFile();

    // User/"Cabs" for exactly "cabs", User/"Presets" for exactly "presets", otherwise User/"Amps".
    // Creates the root and the User folder only.
    [[nodiscard]] static juce::File folderForTab(const juce::String& tab);

    // Replaces the entries with those of "library.json" when it parses to an array; otherwise
    // returns false and leaves the entries as they were.
    bool loadIndex();

    // Writes "library.json" from the entries. Returns false when the write failed.
    bool saveIndex() const;

    // Appends the entries for the files below the root. Files directly in a factory or pack root
    // do not count; names starting with "_" or "." (folders or files) are skipped.
    void scanFolder(const juce::File& root, bool isUser);

    // Rescans the factory, user and pack folders, keeps the remembered favourites, last use,
    // tags, model type and (where the scan has none) review and category, and saves the index.
    // The remembered values are those of "library.json" as it is after the scan. Called after a
    // change of this index's own, it makes the other indexes of the process rebuild at their next
    // check.
    void rebuild();

    // Whether the library may have changed since this index was last rebuilt: another index of
    // the process changed it, or one of the folders the scan read (or could find files in) has
    // another modification time, as when a file manager or another program adds, removes or
    // renames files or writes a sidecar. Reads no file; true before the first rebuild.
    [[nodiscard]] bool changedOnDisk() const;
    // Rebuilds when changedOnDisk; returns whether it did. Others' changes are not passed on again.
    bool rebuildIfChanged();

    // The first entry with exactly this path (case-sensitive), or null. Valid until the entries
    // next change.
    [[nodiscard]] LibraryEntry* findByPath(const juce::String& path);
    [[nodiscard]] const LibraryEntry* findByPath(const juce::String& path) const;

    // Copies of the entries of one kind, in index order.
    [[nodiscard]] std::vector<LibraryEntry> entriesOfType(int kind) const;

    // Metadata changes of the first entry with the path; each writes the sidecar and saves the
    // index. A path without an entry changes and writes nothing.
    void setFavorite(const juce::String& path, bool favorite);
    void setReviewTag(const juce::String& path, const juce::String& tag);
    // Name and author change only when the given text is not empty; the category always.
    void setEntryMeta(const juce::String& path, const juce::String& name, const juce::String& category,
                      const juce::String& author);
    // Records whether the capture holds its cabinet (model type), so that a later load without a
    // hint plays it the same way.
    void setFullRange(const juce::String& path, bool fullRange);

    // Gives the entry the player's marks of another (favourite, review tag, tags and last use), as
    // for a file that took the other's place; writes both files like the setters.
    void takeMarks(const juce::String& path, const LibraryEntry& from);

    // Records a load now; saves the index only (not the sidecar).
    void markUsed(const juce::String& path);

    // Writes the entry's sidecar beside its file. Returns false when the file is gone (nothing is
    // written) or the write failed.
    bool writeSidecar(const LibraryEntry& entry) const;

    // ---- User folder operations. They change files only; the caller rebuilds afterwards
    // (except importExternalFile, which rebuilds itself). Links are never followed.

    // Each of the three below adds what it moved to `moved`, when given, so that the rig and the
    // presets can follow the files.

    // Renames a sub-folder of the tab's folder. False when a name is refused, the names are
    // equal, the folder is missing or the new name is taken.
    [[nodiscard]] bool renameFolder(const juce::String& tab, const juce::String& oldName,
                                    const juce::String& newName, std::vector<MovedFile>* moved = nullptr);

    // Moves every file of the sub-folder up into the tab's folder (each with its sidecar, under
    // a free name) and deletes the sub-folder. When a file cannot be moved out, stops there and
    // keeps the folder with what is left in it. Returns whether the folder was deleted.
    [[nodiscard]] bool deleteFolder(const juce::String& tab, const juce::String& folderName,
                                    std::vector<MovedFile>* moved = nullptr);

    // Moves user files (with their sidecars) into a sub-folder of the tab's folder, or into the
    // tab's folder itself for an empty name. Files outside the User folder are never moved.
    // Returns the number of files moved.
    [[nodiscard]] int moveItems(const juce::StringArray& paths, const juce::String& tab,
                                const juce::String& folderName, std::vector<MovedFile>* moved = nullptr);
    // The folder moveItems files into, or an empty file when the name is refused.
    [[nodiscard]] static juce::File moveTarget(const juce::String& tab, const juce::String& folderName);

    // Stores dropped bytes as a capture (".zef"), impulse response (".wav") or preset
    // (".preset.json") in the user's folder for that kind, under a free name. Returns the stored
    // file's full path, or empty when the kind is refused or the write failed.
    [[nodiscard]] juce::String importFileData(const juce::String& fileName, const void* data,
                                              size_t numBytes);

    // Copies a picked file (kind 1: impulse response, otherwise capture) and its sidecar into the
    // user's folder under a free name and rebuilds the index. Returns the copy, or an empty file
    // when the file is not one its kind plays or the copy failed (nothing then refers to a missing
    // file).
    [[nodiscard]] juce::File importExternalFile(const juce::File& source, int kind);

private:
    [[nodiscard]] LibraryEntry scanEntry(const juce::File& file, int kind, bool isUser) const;
    // Applies `change` to the entry and to its element of "library.json" as the file is now; the
    // entry then holds the element as saved (with other instances' changes to its other fields),
    // and its sidecar is written from that.
    void writeMetadata(LibraryEntry& entry, const std::function<void(LibraryEntry&)>& change);
    // Applies `change` to the entry's element of "library.json" as the file is now, leaving the
    // rest of the file as saved there; the entry is added when the file lacks it, and without a
    // readable file the whole index is written. Returns the entry as saved.
    LibraryEntry saveEntry(const LibraryEntry& entry, const std::function<void(LibraryEntry&)>& change) const;

    // The rebuild without telling the other indexes.
    void rescan();
    // Tells the other indexes of the process that the library changed. The folder, when given, was
    // changed by this index alone (its time before the change was the one seen): its new time
    // counts as seen.
    void noteOwnChange(const juce::File& changedFolder);
    [[nodiscard]] bool isFolderAsSeen(const juce::File& folder) const;

    // What the last rebuild started from: the count of library changes in the process and the
    // modification time of every folder it scanned, each taken before the folder was read.
    bool built = false;
    std::uint64_t changesSeen = 0;
    std::vector<std::pair<std::filesystem::path, std::filesystem::file_time_type>> folderTimes;
};

} // namespace Library
