#include "library/library_index.h"

#include "library/library_folders.h"
#include "library/library_index_lock.h"
#include "library/library_io.h"
#include "library/pack_manager.h"
#include "library/read_preset_text.h"

#include <optional>
#include <unordered_map>

namespace Library
{
namespace
{
bool isHiddenName(const juce::String& name)
{
    return name.startsWithChar('_') || name.startsWithChar('.');
}

// The entry kind of a library file, or -1 for files the library does not show.
int kindOfFile(const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".zef" || extension == ".zefx")
        return LibraryEntry::amp;
    if (extension == ".wav" || extension == ".wavx")
        return LibraryEntry::cab;
    if (extension == ".presetx" || file.getFileName().endsWith(".preset.json"))
        return LibraryEntry::preset;
    return -1;
}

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
} // namespace

LibraryIndex::LibraryIndex()
{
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
    entries = std::move(*loaded);
    return true;
}

bool LibraryIndex::saveIndex() const
{
    const LibraryIndexLock lock(appDataFolder());
    juce::Array<juce::var> array;
    array.ensureStorageAllocated(static_cast<int>(entries.size()));
    for (const auto& entry : entries)
        array.add(entry.toJson());
    return writeJsonFile(indexFile(), array);
}

// Another instance (the standalone program beside a plug-in, or a second plug-in) may have saved
// the index since this one read it; saving every entry from memory would undo its changes.
void LibraryIndex::saveEntry(const LibraryEntry& entry,
                             const std::function<void(LibraryEntry&)>& change) const
{
    const LibraryIndexLock lock(appDataFolder());
    auto json = readJsonFile(indexFile());
    auto* array = json.getArray();
    if (array == nullptr)
    {
        saveIndex();
        return;
    }
    for (auto& element : *array)
        if (element.getProperty("filePath", {}).toString() == entry.filePath)
        {
            auto saved = LibraryEntry::fromJson(element);
            change(saved);
            element = saved.toJson();
            (void)writeJsonFile(indexFile(), json);
            return;
        }
    array->add(entry.toJson());
    (void)writeJsonFile(indexFile(), json);
}

LibraryEntry LibraryIndex::scanEntry(const juce::File& file, int kind, bool isUser) const
{
    const auto sidecarJson = readJsonFile(sidecarFileFor(file));
    if (!sidecarJson.isVoid())
    {
        auto entry = LibraryEntry::fromJson(sidecarJson, file);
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
    const bool fullRange =
        lowerName.contains("_fr") || lowerName.contains("full range") || lowerName.contains("fullrange");
    entry.modelType = fullRange ? 1 : 0;

    if (kind == LibraryEntry::amp)
        entry.category = fullRange ? "Amp+Cab" : "Amp";

    if (kind == LibraryEntry::preset)
    {
        if (entry.name.endsWithIgnoreCase(".preset"))
            entry.name = entry.name.dropLastCharacters(7);
        entry.name = entry.name.replaceCharacter('_', ' ');

        juce::var preset;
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
    entries.clear();
    scanFolder(factoryFolder(), false);
    scanFolder(userFolder(), true);
    const auto packs = PackManager::packsFolder();
    for (const auto& packId : PackManager::installedPackIds())
        scanFolder(packs.getChildFile(packId), false);

    // The remembered metadata is read only now and the index written before anyone else may write
    // it: another process may have saved its changes during the scan.
    const LibraryIndexLock lock(appDataFolder());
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
        entry.modelType = old.modelType;
        if (entry.review.isEmpty())
            entry.review = old.review;
        if (!isUncategorized(old.category))
            entry.category = old.category;
    }

    saveIndex();
}

LibraryEntry* LibraryIndex::findByPath(const juce::String& path)
{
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

void LibraryIndex::writeMetadata(const LibraryEntry& entry)
{
    // Both records under one hold: when two processes change the same entry, the last one's
    // change stands in the sidecar and in the index alike.
    const LibraryIndexLock lock(appDataFolder());
    writeSidecar(entry);
    saveEntry(entry, [&entry](LibraryEntry& saved) { saved = entry; });
}

void LibraryIndex::setFavorite(const juce::String& path, bool favorite)
{
    if (auto* entry = findByPath(path))
    {
        entry->favorite = favorite;
        writeMetadata(*entry);
    }
}

void LibraryIndex::setReviewTag(const juce::String& path, const juce::String& tag)
{
    if (auto* entry = findByPath(path))
    {
        entry->review = tag;
        writeMetadata(*entry);
    }
}

void LibraryIndex::setEntryMeta(const juce::String& path, const juce::String& name,
                                const juce::String& category, const juce::String& author)
{
    if (auto* entry = findByPath(path))
    {
        if (name.isNotEmpty())
            entry->name = name;
        if (author.isNotEmpty())
            entry->author = author;
        entry->category = category;
        writeMetadata(*entry);
    }
}

void LibraryIndex::setFullRange(const juce::String& path, bool fullRange)
{
    auto* entry = findByPath(path);
    if (entry == nullptr || (entry->modelType == 1) == fullRange)
        return;
    entry->modelType = fullRange ? 1 : 0;
    writeMetadata(*entry);
}

void LibraryIndex::markUsed(const juce::String& path)
{
    if (auto* entry = findByPath(path))
    {
        entry->lastUsed = juce::Time::getCurrentTime().toMilliseconds();
        const auto lastUsed = entry->lastUsed;
        saveEntry(*entry, [lastUsed](LibraryEntry& saved) { saved.lastUsed = lastUsed; });
    }
}

bool LibraryIndex::writeSidecar(const LibraryEntry& entry) const
{
    if (!juce::File::isAbsolutePath(entry.filePath))
        return false;
    // The sidecar of a file deleted outside the program would describe a later file of its name.
    const juce::File file(entry.filePath);
    if (!file.existsAsFile())
        return false;
    return writeJsonFile(sidecarFileFor(file), entry.toJson());
}

} // namespace Library
