// Preset bundles: export of a preset with the user files it uses, and import of such bundles.
#include "library/library_folders.h"
#include "library/library_io.h"
#include "library/library_names.h"
#include "library/preset_store.h"
#include "library/read_preset_text.h"
#include "library/rig_file_check.h"

#include "engine/utf8_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>

namespace Library
{
namespace
{
constexpr std::array<const char*, 5> bundleSlots{"model", "model2", "pedal", "cab", "cab2"};
constexpr int bundleCompressionLevel = 6;

// Bundles come from outside: these bound what an import may read or write.
constexpr int maxBundleEntries = 64;
constexpr juce::int64 maxPresetBytes = 1 << 20;
constexpr juce::int64 maxAssetBytes = juce::int64(128) << 20;
constexpr juce::int64 maxBundleBytes = juce::int64(512) << 20;

juce::File fileOfStoredPath(const juce::String& storedPath)
{
    if (juce::File::isAbsolutePath(storedPath))
        return juce::File(storedPath);
    const auto separator = juce::File::getSeparatorChar();
    return appDataFolder().getChildFile(
        storedPath.replaceCharacter('\\', separator).replaceCharacter('/', separator));
}

juce::String lastPathComponent(const juce::String& path)
{
    return path.replaceCharacter('\\', '/').fromLastOccurrenceOf("/", false, false);
}

// The name a file travels under: one the import accepts on every system. A library file may be
// named with characters other systems refuse (Linux allows all but "/"); each becomes "_", as do a
// leading "~" and a trailing dot or space.
juce::String portableEntryName(const juce::String& fileName)
{
    juce::String name;
    for (auto p = fileName.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const bool refused = c < 32 || c == 127 || juce::String("/\\:*?\"<>|").containsChar(c);
        name += juce::String::charToString(refused ? juce::juce_wchar('_') : c);
    }
    if (name.startsWithChar('~'))
        name = "_" + name.substring(1);
    if (name.endsWithChar('.') || name.endsWithChar(' '))
        name = name.dropLastCharacters(1) + "_";
    return name;
}

// An entry name not yet taken (ignoring case, as the import matches names): name, then
// name(2) and so on before the extension, the stem cut so that the name stays a legal length.
juce::String distinctEntryName(const juce::String& name, const juce::StringArray& taken)
{
    if (!taken.contains(name, true))
        return name;
    const bool hasExtension = name.containsChar('.');
    const auto stem = hasExtension ? name.upToLastOccurrenceOf(".", false, false) : name;
    const auto extension = hasExtension ? name.fromLastOccurrenceOf(".", true, false) : juce::String();
    for (int number = 2;; ++number)
    {
        const auto suffix = "(" + juce::String(number) + ")" + extension;
        const auto candidate =
            cutToUtf8Bytes(stem, 255 - static_cast<int>(suffix.getNumBytesAsUTF8())) + suffix;
        if (!taken.contains(candidate, true))
            return candidate;
    }
}

// Reads a whole entry of at most maxBytes; false when it is larger, shorter or longer than the
// archive claims, or unreadable. The bytes are kept as they arrive, not in a block sized by the
// claim: a few kilobytes of archive can claim entries of the largest size allowed.
bool readZipEntry(juce::ZipFile& zip, int index, juce::int64 maxBytes, juce::MemoryBlock& data)
{
    const auto* entry = zip.getEntry(index);
    if (entry == nullptr || entry->uncompressedSize < 0 || entry->uncompressedSize > maxBytes)
        return false;
    std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(index));
    if (stream == nullptr)
        return false;
    const auto expected = entry->uncompressedSize;
    juce::MemoryOutputStream out(data, false);
    juce::HeapBlock<char> chunk(1 << 16);
    for (;;)
    {
        const auto read = stream->read(chunk, 1 << 16);
        if (read <= 0)
            break;
        if (!out.write(chunk, static_cast<size_t>(read)) ||
            static_cast<juce::int64>(out.getDataSize()) > expected)
            return false;
    }
    return static_cast<juce::int64>(out.getDataSize()) == expected;
}

bool sameContent(const juce::File& file, const juce::MemoryBlock& data)
{
    if (!file.existsAsFile() || file.getSize() != static_cast<juce::int64>(data.getSize()))
        return false;
    juce::MemoryBlock existing;
    return file.loadFileAsData(existing) && existing == data;
}

// Stores an asset in the folder: an identical file under the name or one of its numbered forms
// is reused, otherwise the data is written under the first free one. Returns the file, or an
// empty file when it could not be written.
juce::File storeAsset(const juce::File& folder, const juce::String& name, const juce::MemoryBlock& data)
{
    for (int number = 0; number < maxNumberedNames; ++number)
    {
        const auto candidate = numberedChildFile(folder, name, number);
        if (sameContent(candidate, data))
            return candidate;
        if (!candidate.exists() && !candidate.isSymbolicLink() && clearLeftoverSidecar(candidate))
            return writeFileAtomically(candidate, data) ? candidate : juce::File();
    }
    return {};
}
// Lower-cased asset name -> the stored path of each entry of that name, in the bundle's order
// (empty for an entry that was not stored).
using AssetPaths = std::map<juce::String, std::vector<juce::String>>;

// Whether an entry's name is well-formed UTF-8: the archive keeps its bytes as they are, and the
// framework sizes a copy of malformed text (a cut or overlong sequence) by other rules than it copies
// it by, writing past the copy's end.
bool isWellFormedName(const juce::String& name)
{
    const char* bytes = name.toRawUTF8();
    return isWellFormedUtf8(bytes, std::strlen(bytes));
}

// Stores a bundle's "assets/" entry in the user library (impulse responses with the cabinets, models
// with the amplifiers). Entries with unsafe names, that do not read whole, or that are no model the
// engine loads or impulse response the cabinet reads, are left out. Returns the stored path, or
// empty when the asset was not stored.
juce::String importBundleAsset(juce::ZipFile& zip, int index, const juce::String& assetName,
                               const juce::File& user)
{
    if (!isSingleLegalFileName(assetName))
        return {};
    const auto storedName = stripHiddenPrefix(assetName);
    if (storedName.isEmpty())
        return {};
    const bool isCab = assetName.endsWithIgnoreCase(".wav");
    const auto folder = user.getChildFile(isCab ? "Cabs" : "Amps");
    folder.createDirectory();
    const auto destination = folder.getChildFile(storedName);
    if (destination.getParentDirectory() != folder || !isInsideFolder(destination, user))
        return {};
    juce::MemoryBlock data;
    if (!readZipEntry(zip, index, maxAssetBytes, data) || !isPlayableRigData(assetName, data))
        return {};
    const auto stored = storeAsset(folder, storedName, data);
    if (stored == juce::File())
        return {};
    return juce::String(isCab ? "User/Cabs/" : "User/Amps/") + stored.getFileName();
}

// A bundle's "preset.json" text (empty when it has none), with its assets stored in the user
// library; nothing when the bundle is refused whole for its size or number of entries.
std::optional<juce::String> readBundle(const juce::File& file, AssetPaths& assetPaths, int& unusedFiles)
{
    juce::ZipFile zip(file);
    const int count = zip.getNumEntries();
    if (count <= 0 || count > maxBundleEntries)
        return std::nullopt;
    juce::int64 totalBytes = 0;
    for (int index = 0; index < count; ++index)
        if (const auto* entry = zip.getEntry(index))
            totalBytes += std::max<juce::int64>(0, entry->uncompressedSize);
    if (totalBytes > maxBundleBytes)
        return std::nullopt;

    juce::String presetText;
    const auto user = userFolder();
    for (int index = 0; index < count; ++index)
    {
        const auto* entry = zip.getEntry(index);
        if (entry == nullptr)
            continue;
        // Archives made on Windows may separate with "\"; the asset name checks still refuse any
        // separator left in the name.
        const auto name = entry->filename.replaceCharacter('\\', '/');
        // A folder entry, as many zip tools write for "assets/", carries no file.
        if (name.endsWithChar('/'))
            continue;
        const bool isAsset = name.startsWith("assets/");
        if (entry->isSymbolicLink || !isWellFormedName(name))
        {
            unusedFiles += isAsset ? 1 : 0;
            continue;
        }
        if (name == "preset.json")
        {
            juce::MemoryBlock data;
            if (readZipEntry(zip, index, maxPresetBytes, data))
                presetText = juce::String::fromUTF8(static_cast<const char*>(data.getData()),
                                                    static_cast<int>(data.getSize()));
        }
        else if (isAsset)
        {
            const auto assetName = name.substring(7);
            const auto stored = importBundleAsset(zip, index, assetName, user);
            assetPaths[assetName.toLowerCase()].push_back(stored);
            unusedFiles += stored.isEmpty() ? 1 : 0;
        }
    }
    return presetText;
}

// Points the preset's file references at the imported assets of the same name. Entries of one
// name go to the slots that name it in the order the export writes them (a bundle may carry two
// different files of one name); slots beyond them share the last.
void pointAtImportedAssets(juce::var& preset, const AssetPaths& assetPaths)
{
    std::map<juce::String, size_t> handedOut;
    for (const auto* slot : bundleSlots)
    {
        auto* object = preset[slot].getDynamicObject();
        if (object == nullptr)
            continue;
        const auto name = lastPathComponent(object->getProperty("path").toString()).toLowerCase();
        if (name.isEmpty())
            continue;
        const auto found = assetPaths.find(name);
        if (found == assetPaths.end())
            continue;
        const auto& paths = found->second;
        const auto& path = paths[std::min(handedOut[name]++, paths.size() - 1)];
        if (path.isNotEmpty())
            object->setProperty("path", path);
    }
}

// The file's bytes under the entry name. A linked file goes in with the contents of the file it
// names: the builder would store the link itself, which no import accepts, with a local path.
bool addFileContents(juce::ZipFile::Builder& builder, const juce::File& file, const juce::String& entryName)
{
    auto stream = std::make_unique<juce::FileInputStream>(file);
    if (!stream->openedOk())
        return false;
    builder.addEntry(stream.release(), bundleCompressionLevel, entryName, file.getLastModificationTime());
    return true;
}

} // namespace

bool PresetStore::addBundleAsset(juce::ZipFile::Builder& builder, const juce::File& file,
                                 const juce::String& entryName)
{
    return addFileContents(builder, file, "assets/" + entryName);
}

bool PresetStore::exportBundle(const juce::File& presetFile, const juce::File& destination)
{
    juce::var preset;
    if (!parseJson(readPresetText(presetFile), preset) || preset.getDynamicObject() == nullptr)
        return false;
    if (destination == presetFile)
        return false;

    // Which referenced files travel, and under which entry names. A name is given once: a
    // different file with a name already used (or used by a reference that does not travel)
    // gets a numbered name, and its reference in the bundled preset follows it.
    const auto user = userFolder();
    struct Asset
    {
        juce::File file;
        juce::String entryName;
    };
    std::vector<Asset> assets;
    juce::StringArray takenNames;
    std::array<juce::File, bundleSlots.size()> carried;
    for (size_t slot = 0; slot < bundleSlots.size(); ++slot)
    {
        const auto storedPath = preset[bundleSlots[slot]].getProperty("path", {}).toString();
        if (storedPath.isEmpty())
            continue;
        const auto file = fileOfStoredPath(storedPath);
        const bool isCab = juce::String(bundleSlots[slot]).startsWith("cab");
        if (file.existsAsFile() && isListedInsideFolder(file, user) && isPlayableRigFile(file, isCab))
            carried[slot] = file;
        else
            takenNames.addIfNotAlreadyThere(lastPathComponent(storedPath), true);
    }

    bool renamed = false;
    const auto pointReferenceAt = [&](size_t slot, const juce::String& entryName)
    {
        auto* object = preset[bundleSlots[slot]].getDynamicObject();
        const auto storedPath = object->getProperty("path").toString();
        if (lastPathComponent(storedPath) == entryName)
            return;
        const auto folderPart = storedPath.replaceCharacter('\\', '/').upToLastOccurrenceOf("/", true, false);
        object->setProperty("path", folderPart + entryName);
        renamed = true;
    };
    for (size_t slot = 0; slot < bundleSlots.size(); ++slot)
    {
        const auto& file = carried[slot];
        if (file == juce::File())
            continue;
        if (file == destination)
            return false;
        auto asset =
            std::find_if(assets.begin(), assets.end(), [&](const Asset& a) { return a.file == file; });
        if (asset == assets.end())
        {
            const auto entryName = distinctEntryName(portableEntryName(file.getFileName()), takenNames);
            takenNames.add(entryName);
            asset = assets.insert(assets.end(), {file, entryName});
        }
        pointReferenceAt(slot, asset->entryName);
    }

    juce::ZipFile::Builder builder;
    // The preset goes in as it is on disk, unless a renamed asset changed a reference or the
    // preset is stored enciphered (a bundle carries readable JSON).
    const bool plainCopy = !renamed && presetFile.getFileName().endsWith(".preset.json");
    if (plainCopy)
    {
        if (!addFileContents(builder, presetFile, "preset.json"))
            return false;
    }
    else
    {
        const auto text = juce::JSON::toString(preset, true, 15);
        builder.addEntry(new juce::MemoryInputStream(text.toRawUTF8(), text.getNumBytesAsUTF8(), true),
                         bundleCompressionLevel, "preset.json", juce::Time::getCurrentTime());
    }
    for (const auto& asset : assets)
        if (!addBundleAsset(builder, asset.file, asset.entryName))
            return false;

    return writeStreamAtomically(destination, [&](juce::OutputStream& out)
                                 { return builder.writeToStream(out, nullptr); });
}

juce::File PresetStore::importBundle(const juce::File& file, int* unusedFiles)
{
    int unused = 0;
    if (unusedFiles != nullptr)
        *unusedFiles = 0;
    if (!file.existsAsFile())
        return {};

    AssetPaths assetPaths;
    std::optional<juce::String> presetText;
    if (file.getFileExtension().equalsIgnoreCase(".json"))
    {
        if (file.getSize() > maxPresetBytes)
            return {};
        presetText = file.loadFileAsString();
    }
    else
    {
        presetText = readBundle(file, assetPaths, unused);
    }

    juce::var preset;
    if (!presetText.has_value() || !parseJson(*presetText, preset) || preset.getDynamicObject() == nullptr)
        return {};
    pointAtImportedAssets(preset, assetPaths);

    auto name = preset.getProperty("presetName", {}).toString();
    if (!preset.getDynamicObject()->hasProperty("presetName"))
        name = file.getFileNameWithoutExtension();
    const auto target = freeChildFileForNewFile(presetsFolder(), safePresetStem(name) + ".preset.json");
    if (target == juce::File() || !writeJsonFile(target, preset))
        return {};
    if (unusedFiles != nullptr)
        *unusedFiles = unused;
    return target;
}

} // namespace Library
