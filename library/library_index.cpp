/*
 * Builds the library's entry list by scanning the factory, user and pack folders, then merges in
 * the metadata remembered in "library.json" and writes that file back. Each rescan records the
 * process-wide change counter and the modification time of every folder it entered, so
 * changedOnDisk can tell when a rescan is due without reading any file. Metadata setters all go
 * through writeMetadata: the change is applied in memory, then saveEntry rewrites only that
 * entry's element of the file under LibraryIndexLock, the sidecar is written from the saved
 * result, and noteOwnChange tells the other indexes of the process. Nested lock holds on one
 * thread pass, so saveIndex may run inside rescan and saveEntry.
 */
#include "library/library_index.h"

#include "library/library_folders.h"
#include "library/library_index_lock.h"
#include "library/library_io.h"
#include "library/pack_manager.h"
#include "library/read_preset_text.h"

#include <atomic>
#include <optional>
#include <set>
#include <unordered_map>

namespace Library
{
namespace
{
// A leading "_" or "." hides a file or folder from the scan and from the folder-time walk alike.
bool isHiddenName(const juce::String& name)
{
    return name.startsWithChar('_') || name.startsWithChar('.');
}

// The entry kind of a library file, or -1 for files the library does not show.
int kindOfFile(const juce::File& file)
{
    // The extension is lower-cased, but ".preset.json" is matched case-sensitively on the whole
    // name, because the extension of "a.preset.json" is only ".json"; so "A.PRESET.JSON" yields
    // -1.
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".zef" || extension == ".zefx")
        return LibraryEntry::amp;
    if (extension == ".wav" || extension == ".wavx")
        return LibraryEntry::cab;
    if (extension == ".presetx" || file.getFileName().endsWith(".preset.json"))
        return LibraryEntry::preset;
    return -1;
}

// Empty and any casing of "Uncategorized" count the same, so a placeholder category never replaces
// a remembered one in rescan.
bool isUncategorized(const juce::String& category)
{
    return category.isEmpty() || category.equalsIgnoreCase("Uncategorized");
}

// The entries of "library.json", or nothing when it does not parse to an array.
std::optional<std::vector<LibraryEntry>> readIndexFile(const juce::File& file)
{
    const auto json = readJsonFile(file);
    const auto* array = json.getArray();
    if (array == nullptr)
        return std::nullopt;
    std::vector<LibraryEntry> loaded;
    loaded.reserve(static_cast<size_t>(array->size()));
    for (const auto& element : *array)
        loaded.push_back(LibraryEntry::fromJson(element));
    return loaded;
}
using FolderTimes = std::vector<std::pair<std::filesystem::path, std::filesystem::file_time_type>>;

// Changes of the library made by any index of this process (a plug-in per track in one host).
std::atomic<std::uint64_t> changesInProcess{0};

// The folder's modification time; the lowest time when it is missing or cannot be read.
std::filesystem::file_time_type modificationTimeOf(const std::filesystem::path& folder)
{
    std::error_code error;
    const auto time = std::filesystem::last_write_time(folder, error);
    // A missing folder records the lowest time, so creating it later gives a different time and
    // changedOnDisk reports it.
    return error ? std::filesystem::file_time_type::min() : time;
}

// The folder (also a missing one, so that its creation counts) and every sub-folder the scan enters,
// each with its time taken before its names are read. A file added, removed or renamed in a folder
// changes that folder's time; so does a new folder for its parent.
void addFolderTimes(const std::filesystem::path& folder, std::set<std::filesystem::path>& seen,
                    FolderTimes& times)
{
    // The time is recorded before the canonical check, so a folder reached a second time through a
    // link still has its own time watched.
    times.emplace_back(folder, modificationTimeOf(folder));
    std::error_code error;
    const auto real = std::filesystem::canonical(folder, error);
    // A folder whose canonical path fails (such as a missing one) or was already entered is not
    // descended into; the seen set stops loops through links.
    if (error || !seen.insert(real).second)
        return;
    for (std::filesystem::directory_iterator item(folder, error), end; !error && item != end;
         item.increment(error))
    {
        std::error_code kindError;
        const auto name = item->path().filename().native();
        // An entry whose kind cannot be read is treated as no directory and skipped.
        if (name.empty() || name[0] == '_' || name[0] == '.' || !item->is_directory(kindError))
            continue;
        addFolderTimes(item->path(), seen, times);
    }
}
} // namespace

LibraryIndex::LibraryIndex()
{
    // Every index creates the standard sub-folders, so the scan and the folder times find them
    // even on a first run.
    const auto factory = factoryFolder();
    const auto user = userFolder();
    factory.getChildFile("Amps").createDirectory();
    factory.getChildFile("Cabs").createDirectory();
    user.getChildFile("Amps").createDirectory();
    user.getChildFile("Cabs").createDirectory();
    user.getChildFile("Presets").createDirectory();
}

juce::File LibraryIndex::indexFile()
{
    return appDataFolder().getChildFile("library.json");
}

juce::File LibraryIndex::folderForTab(const juce::String& tab)
{
    const auto user = userFolder();
    if (tab == "cabs")
        return user.getChildFile("Cabs");
    if (tab == "presets")
        return user.getChildFile("Presets");
    return user.getChildFile("Amps");
}

bool LibraryIndex::loadIndex()
{
    auto loaded = readIndexFile(indexFile());
    if (!loaded.has_value())
        return false;
    // Only the entries change; built and the folder times stay as they were, so changedOnDisk
    // still asks for a rescan.
    entries = std::move(*loaded);
    return true;
}

bool LibraryIndex::saveIndex() const
{
    // saveIndex is also called while rescan or saveEntry already hold this lock; the nested hold
    // passes.
    const LibraryIndexLock lock(appDataFolder());
    juce::Array<juce::var> array;
    array.ensureStorageAllocated(static_cast<int>(entries.size()));
    for (const auto& entry : entries)
        array.add(entry.toJson());
    return writeJsonFile(indexFile(), array);
}

// Another instance (the standalone program beside a plug-in, or a second plug-in) may have saved
// the index since this one read it; saving every entry from memory would undo its changes.
LibraryEntry LibraryIndex::saveEntry(const LibraryEntry& entry,
                                     const std::function<void(LibraryEntry&)>& change) const
{
    const LibraryIndexLock lock(appDataFolder());
    auto json = readJsonFile(indexFile());
    auto* array = json.getArray();
    // Without a readable array there is nothing to merge into, so the whole index is written from
    // memory, which already holds the caller's change.
    if (array == nullptr)
    {
        saveIndex();
        return entry;
    }
    for (auto& element : *array)
        if (element.getProperty("filePath", {}).toString() == entry.filePath)
        {
            auto saved = LibraryEntry::fromJson(element);
            change(saved);
            element = saved.toJson();
            (void)writeJsonFile(indexFile(), json);
            return saved;
        }
    // A path the file lacks is appended with the caller's entry unchanged by `change`, as the
    // caller already applied it.
    array->add(entry.toJson());
    (void)writeJsonFile(indexFile(), json);
    return entry;
}

LibraryEntry LibraryIndex::scanEntry(const juce::File& file, int kind, bool isUser) const
{
    const auto sidecarJson = readJsonFile(sidecarFileFor(file));
    // Any value in the sidecar takes precedence over guessing from the file name.
    if (!sidecarJson.isVoid())
    {
        auto entry = LibraryEntry::fromJson(sidecarJson, file);
        // Path, kind and source always come from the scan, never from the sidecar, so a sidecar
        // copied beside another file cannot point elsewhere.
        entry.filePath = file.getFullPathName();
        entry.type = kind;
        entry.source = isUser ? 1 : 0;
        if (kind == LibraryEntry::amp && isUncategorized(entry.category))
            entry.category = entry.modelType == 1 ? "Amp+Cab" : "Amp";
        return entry;
    }

    LibraryEntry entry;
    entry.name = file.getFileNameWithoutExtension();
    entry.filePath = file.getFullPathName();
    entry.type = kind;
    entry.source = isUser ? 1 : 0;
    entry.category = "Uncategorized";

    const auto lowerName = entry.name.toLowerCase();
    // Full range is guessed from the name: "Plexi_FR" lowers to "plexi_fr", contains "_fr", and
    // becomes model type 1 with category "Amp+Cab".
    const bool fullRange =
        lowerName.contains("_fr") || lowerName.contains("full range") || lowerName.contains("fullrange");
    entry.modelType = fullRange ? 1 : 0;

    if (kind == LibraryEntry::amp)
        entry.category = fullRange ? "Amp+Cab" : "Amp";

    if (kind == LibraryEntry::preset)
    {
        // For "My_Lead.preset.json" the name without extension is "My_Lead.preset"; dropping seven
        // characters and replacing underscores gives "My Lead".
        if (entry.name.endsWithIgnoreCase(".preset"))
            entry.name = entry.name.dropLastCharacters(7);
        entry.name = entry.name.replaceCharacter('_', ' ');

        juce::var preset;
        // A preset's own name and category, when present and not empty, replace those taken from
        // the file name.
        if (parseJson(readPresetText(file), preset))
        {
            const auto presetName = preset.getProperty("presetName", {}).toString();
            const auto category = preset.getProperty("category", {}).toString();
            if (presetName.isNotEmpty())
                entry.name = presetName;
            if (category.isNotEmpty())
                entry.category = category;
        }
    }
    return entry;
}

void LibraryIndex::scanFolder(const juce::File& root, bool isUser)
{
    if (!root.isDirectory())
        return;

    forEachFileBelow(
        root, true,
        [&](const juce::File& file)
        {
            if (isHiddenName(file.getFileName()))
                return;
            // Files lying directly in a factory or pack root are not entries; in the user root
            // they are.
            if (!isUser && file.getParentDirectory() == root)
                return;
            const int kind = kindOfFile(file);
            if (kind < 0)
                return;
            entries.push_back(scanEntry(file, kind, isUser));
        },
        [](const juce::String& folderName) { return !isHiddenName(folderName); });
}

void LibraryIndex::rebuild()
{
    // Called after this index changed the library: the others of the process follow.
    ++changesInProcess;
    rescan();
}

bool LibraryIndex::changedOnDisk() const
{
    // Before the first rescan, or after another index of the process bumped the counter, a rescan
    // is due.
    if (!built || changesInProcess.load() != changesSeen)
        return true;
    for (const auto& [folder, time] : folderTimes)
        if (modificationTimeOf(folder) != time)
            return true;
    return false;
}

bool LibraryIndex::rebuildIfChanged()
{
    if (!changedOnDisk())
        return false;
    rescan();
    return true;
}

void LibraryIndex::noteOwnChange(const juce::File& changedFolder)
{
    // changesSeen advances only if this index had seen every earlier change: with counter 5 and
    // changesSeen 5 both become 6, but with changesSeen 4 it stays 4 and the pending change still
    // forces a rescan.
    if (const auto before = changesInProcess.fetch_add(1); changesSeen == before)
        changesSeen = before + 1;
    // An empty file means no folder time may be adopted.
    if (changedFolder == juce::File())
        return;
    const auto changed = fileSystemPath(changedFolder);
    for (auto& [folder, time] : folderTimes)
        if (folder == changed)
            time = modificationTimeOf(folder);
}

bool LibraryIndex::isFolderAsSeen(const juce::File& folder) const
{
    const auto path = fileSystemPath(folder);
    for (const auto& [seenFolder, time] : folderTimes)
        if (seenFolder == path)
            return modificationTimeOf(path) == time;
    // A folder never recorded counts as not seen, so its time is never adopted.
    return false;
}

void LibraryIndex::rescan()
{
    // Taken before the scan: whatever changes during it shows at the next check.
    built = true;
    // The counter is read before scanning: a change during the scan makes the next check differ.
    changesSeen = changesInProcess.load();
    folderTimes.clear();
    std::set<std::filesystem::path> seenFolders;
    addFolderTimes(fileSystemPath(factoryFolder()), seenFolders, folderTimes);
    addFolderTimes(fileSystemPath(userFolder()), seenFolders, folderTimes);
    // The packs folder is recorded even when missing, so installing the first pack is noticed.
    addFolderTimes(fileSystemPath(PackManager::packsFolder()), seenFolders, folderTimes);

    entries.clear();
    // Entries come in this order: factory, user, then each installed pack.
    scanFolder(factoryFolder(), false);
    scanFolder(userFolder(), true);
    const auto packs = PackManager::packsFolder();
    for (const auto& packId : PackManager::installedPackIds())
        scanFolder(packs.getChildFile(packId), false);

    // The remembered metadata is read only now and the index written before anyone else may write
    // it: another process may have saved its changes during the scan.
    const LibraryIndexLock lock(appDataFolder());
    // A missing or unreadable index keeps every scanned value.
    const auto previous = readIndexFile(indexFile()).value_or(std::vector<LibraryEntry>{});
    std::unordered_map<juce::String, size_t> previousByPath;
    previousByPath.reserve(previous.size());
    for (size_t index = 0; index < previous.size(); ++index)
        previousByPath.emplace(previous[index].filePath, index); // keeps the first of equal paths

    for (auto& entry : entries)
    {
        const auto found = previousByPath.find(entry.filePath);
        if (found == previousByPath.end())
            continue;
        const auto& old = previous[found->second];
        entry.favorite = old.favorite;
        entry.lastUsed = old.lastUsed;
        entry.tags = old.tags;
        // The remembered model type always wins over the name guess and the sidecar, so
        // setFullRange survives a rescan.
        entry.modelType = old.modelType;
        // Review is taken only where the scan found none; category only where the remembered one
        // is real.
        if (entry.review.isEmpty())
            entry.review = old.review;
        if (!isUncategorized(old.category))
            entry.category = old.category;
    }

    // Saved while the lock is still held, so no other process writes between the read above and
    // this write.
    saveIndex();
}

LibraryEntry* LibraryIndex::findByPath(const juce::String& path)
{
    // Linear search by exact path; the pointer is into entries and lapses when they change.
    for (auto& entry : entries)
        if (entry.filePath == path)
            return &entry;
    return nullptr;
}

const LibraryEntry* LibraryIndex::findByPath(const juce::String& path) const
{
    for (const auto& entry : entries)
        if (entry.filePath == path)
            return &entry;
    return nullptr;
}

std::vector<LibraryEntry> LibraryIndex::entriesOfType(int kind) const
{
    std::vector<LibraryEntry> result;
    for (const auto& entry : entries)
        if (entry.type == kind)
            result.push_back(entry);
    return result;
}

void LibraryIndex::writeMetadata(LibraryEntry& entry, const std::function<void(LibraryEntry&)>& change)
{
    // Both records under one hold, and only the changed fields: another instance may have changed
    // other fields of this entry since this index was built, and its changes stand.
    const LibraryIndexLock lock(appDataFolder());
    // The in-memory change is needed when saveEntry finds no readable file and writes the whole
    // index from entries.
    change(entry);
    const auto folder = juce::File(entry.filePath).getParentDirectory();
    // Checked before writing, because adding the sidecar may change the folder's time; a folder
    // another program changed first keeps its old recorded time and so still triggers a rescan.
    const bool folderWasSeen = isFolderAsSeen(folder);
    entry = saveEntry(entry, change);
    // The sidecar is written from the entry as saved, including other instances' changes.
    writeSidecar(entry);
    noteOwnChange(folderWasSeen ? folder : juce::File());
}

void LibraryIndex::setFavorite(const juce::String& path, bool favorite)
{
    if (auto* entry = findByPath(path))
        writeMetadata(*entry, [favorite](LibraryEntry& saved) { saved.favorite = favorite; });
}

void LibraryIndex::setReviewTag(const juce::String& path, const juce::String& tag)
{
    if (auto* entry = findByPath(path))
        writeMetadata(*entry, [tag](LibraryEntry& saved) { saved.review = tag; });
}

void LibraryIndex::setEntryMeta(const juce::String& path, const juce::String& name,
                                const juce::String& category, const juce::String& author)
{
    if (auto* entry = findByPath(path))
        writeMetadata(*entry,
                      [name, category, author](LibraryEntry& saved)
                      {
                          if (name.isNotEmpty())
                              saved.name = name;
                          if (author.isNotEmpty())
                              saved.author = author;
                          // The category is set even when empty, which later scans treat as
                          // uncategorized.
                          saved.category = category;
                      });
}

void LibraryIndex::setFullRange(const juce::String& path, bool fullRange)
{
    auto* entry = findByPath(path);
    // An unchanged value writes nothing.
    if (entry == nullptr || (entry->modelType == 1) == fullRange)
        return;
    writeMetadata(*entry, [fullRange](LibraryEntry& saved) { saved.modelType = fullRange ? 1 : 0; });
}

void LibraryIndex::takeMarks(const juce::String& path, const LibraryEntry& from)
{
    if (auto* entry = findByPath(path))
        writeMetadata(*entry,
                      [from](LibraryEntry& saved)
                      {
                          // Only the player's marks move; name, category and model type stay the
                          // entry's own.
                          saved.favorite = from.favorite;
                          saved.review = from.review;
                          saved.tags = from.tags;
                          saved.lastUsed = from.lastUsed;
                      });
}

void LibraryIndex::markUsed(const juce::String& path)
{
    if (auto* entry = findByPath(path))
    {
        // Only the index is saved: no sidecar is written and the other indexes are not told, so
        // they do not rebuild for it.
        entry->lastUsed = juce::Time::getCurrentTime().toMilliseconds();
        const auto lastUsed = entry->lastUsed;
        saveEntry(*entry, [lastUsed](LibraryEntry& saved) { saved.lastUsed = lastUsed; });
    }
}

bool LibraryIndex::writeSidecar(const LibraryEntry& entry) const
{
    // A relative path names no file to write beside, so nothing is written.
    if (!juce::File::isAbsolutePath(entry.filePath))
        return false;
    // The sidecar of a file deleted outside the program would describe a later file of its name.
    const juce::File file(entry.filePath);
    if (!file.existsAsFile())
        return false;
    return writeJsonFile(sidecarFileFor(file), entry.toJson());
}

} // namespace Library
