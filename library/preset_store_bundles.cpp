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

// An entry name not yet taken (ignoring case, as the import matches names): name, then
// name(2) and so on before the extension.
juce::String distinctEntryName(const juce::String& name, const juce::StringArray& taken)
{
    if (!taken.contains(name, true))
        return name;
    const bool hasExtension = name.containsChar('.');
    const auto stem = hasExtension ? name.upToLastOccurrenceOf(".", false, false) : name;
    const auto extension = hasExtension ? name.fromLastOccurrenceOf(".", true, false) : juce::String();
    for (int number = 2;; ++number)
    {
        const auto candidate = stem + "(" + juce::String(number) + ")" + extension;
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
using AssetPaths = std::map<juce::String, juce::String>; // lower-cased asset name -> stored path

// Whether an entry's name is well-formed UTF-8: the archive keeps its bytes as they are, and the
// framework sizes a copy of malformed text (a cut or overlong sequence) by other rules than it copies
// it by, writing past the copy's end.
bool isWellFormedName(const juce::String& name)
{
    const char* bytes = name.toRawUTF8();
    return isWellFormedUtf8(bytes, std::strlen(bytes));
}

// Stores a bundle's "assets/" entry in the user library (impulse responses with the cabinets, models
// with the amplifiers) and notes where it went. Entries with unsafe names, that do not read whole,
// or that are no model the engine loads or impulse response the cabinet reads, are left out.
// Returns whether the asset was stored.
bool importBundleAsset(juce::ZipFile& zip, int index, const juce::String& assetName, const juce::File& user,
                       AssetPaths& assetPaths)
{
    if (!isSingleLegalFileName(assetName))
        return false;
    const auto storedName = stripHiddenPrefix(assetName);
    if (storedName.isEmpty())
        return false;
    const bool isCab = assetName.endsWithIgnoreCase(".wav");
    const auto folder = user.getChildFile(isCab ? "Cabs" : "Amps");
    folder.createDirectory();
    const auto destination = folder.getChildFile(storedName);
    if (destination.getParentDirectory() != folder || !isInsideFolder(destination, user))
        return false;
    juce::MemoryBlock data;
    if (!readZipEntry(zip, index, maxAssetBytes, data) || !isPlayableRigData(assetName, data))
        return false;
    const auto stored = storeAsset(folder, storedName, data);
    if (stored == juce::File())
        return false;
    assetPaths[assetName.toLowerCase()] =
        juce::String(isCab ? "User/Cabs/" : "User/Amps/") + stored.getFileName();
    return true;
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
        if (entry->isSymbolicLink || !isWellFormedName(entry->filename))
        {
            unusedFiles += entry->filename.startsWith("assets/") ? 1 : 0;
            continue;
        }
        if (entry->filename == "preset.json")
        {
            juce::MemoryBlock data;
            if (readZipEntry(zip, index, maxPresetBytes, data))
                presetText = juce::String::fromUTF8(static_cast<const char*>(data.getData()),
                                                    static_cast<int>(data.getSize()));
        }
        else if (entry->filename.startsWith("assets/"))
        {
            if (!importBundleAsset(zip, index, entry->filename.substring(7), user, assetPaths))
                ++unusedFiles;
        }
    }
    return presetText;
}

// Points the preset's file references at the imported assets of the same name.
void pointAtImportedAssets(juce::var& preset, const AssetPaths& assetPaths)
{
    for (const auto* slot : bundleSlots)
    {
        auto* object = preset[slot].getDynamicObject();
        if (object == nullptr)
            continue;
        const auto name = lastPathComponent(object->getProperty("path").toString());
        if (name.isEmpty())
            continue;
        const auto found = assetPaths.find(name.toLowerCase());
        if (found != assetPaths.end())
            object->setProperty("path", found->second);
    }
}

} // namespace

void PresetStore::addBundleAsset(juce::ZipFile::Builder& builder, const juce::File& file,
                                 const juce::String& entryName)
{
    builder.addFile(file, bundleCompressionLevel, "assets/" + entryName);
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
            const auto entryName = distinctEntryName(file.getFileName(), takenNames);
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
        builder.addFile(presetFile, bundleCompressionLevel, "preset.json");
    }
    else
    {
        const auto text = juce::JSON::toString(preset, true, 15);
        builder.addEntry(new juce::MemoryInputStream(text.toRawUTF8(), text.getNumBytesAsUTF8(), true),
                         bundleCompressionLevel, "preset.json", juce::Time::getCurrentTime());
    }
    for (const auto& asset : assets)
        addBundleAsset(builder, asset.file, asset.entryName);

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
