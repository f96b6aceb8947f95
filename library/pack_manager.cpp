#include "library/pack_manager.h"

#include "library/content_crypto.h"
#include "library/library_folders.h"
#include "library/library_io.h"
#include "library/library_names.h"
#include "library/service_config.h"

#include <memory>
#include <vector>

namespace Library::PackManager
{
namespace
{

const juce::String notAPack = "Not a valid .zefpack file.";
const juce::String missingManifest = "Pack is missing its manifest or signature.";
const juce::String badSignature = juce::String::fromUTF8(
    "Pack signature check failed \xe2\x80\x94 the file is damaged or not an official pack.");
const juce::String unsupportedFormat = "Unsupported pack format.";
const juce::String noContent = "Pack manifest lists no content.";
const juce::String malformedEntry = "Pack manifest entry is malformed: ";
const juce::String missingFile = "Pack is missing a listed file: ";
const juce::String failedIntegrity = "Pack file failed its integrity check: ";
const juce::String tooLarge = "Pack is larger than a pack may be: ";
const juce::String couldNotWrite = "Could not write ";

// Reads a whole entry of at most maxBytes; false when it is larger (by its header or its bytes).
bool readSmallEntry(juce::ZipFile& zip, const juce::String& name, juce::int64 maxBytes,
                    juce::MemoryBlock& bytes)
{
    bytes.reset();
    const auto* entry = zip.getEntry(name, false);
    if (entry == nullptr)
        return true;
    if (entry->uncompressedSize > maxBytes)
        return false;
    std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(*entry));
    if (stream == nullptr)
        return true;
    stream->readIntoMemoryBlock(bytes, maxBytes + 1);
    return static_cast<juce::int64>(bytes.getSize()) <= maxBytes;
}

// One "/"-separated path of legal names, relative, without "..".
bool isContainedPath(const juce::String& path)
{
    if (path.isEmpty() || path.contains(".."))
        return false;
    juce::StringArray parts;
    parts.addTokens(path, "/", {});
    for (const auto& part : parts)
        if (!isSingleLegalFileName(part))
            return false;
    return true;
}

bool isLegalPackId(const juce::String& id)
{
    return isSingleLegalFileName(id) && !id.startsWithChar('.') && !id.startsWithChar('_');
}

struct ListedFile
{
    juce::String path;
    juce::String hash;
    const juce::ZipFile::ZipEntry* entry = nullptr;
};

// Streams one entry into the staging file while it is hashed. Returns an error text.
juce::String extractAndVerify(juce::ZipFile& zip, const ListedFile& listed, const juce::File& target,
                              const juce::File& finalTarget)
{
    std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(*listed.entry));
    if (stream == nullptr)
        return missingFile + listed.path;
    if (!target.getParentDirectory().createDirectory())
        return couldNotWrite + finalTarget.getFullPathName();
    juce::FileOutputStream out(target);
    if (!out.openedOk())
        return couldNotWrite + finalTarget.getFullPathName();

    ContentCrypto::DigestStream digest;
    std::vector<char> buffer(256 * 1024);
    juce::int64 total = 0;
    for (;;)
    {
        const int got = stream->read(buffer.data(), static_cast<int>(buffer.size()));
        if (got <= 0)
            break;
        total += got;
        // The header promised fewer bytes: a lying archive never grows past what was checked.
        if (total > listed.entry->uncompressedSize)
            return failedIntegrity + listed.path;
        digest.update(buffer.data(), static_cast<size_t>(got));
        if (!out.write(buffer.data(), static_cast<size_t>(got)))
            return couldNotWrite + finalTarget.getFullPathName();
    }
    if (total == 0)
        return missingFile + listed.path;
    if (digest.finishHex() != listed.hash)
        return failedIntegrity + listed.path;
    out.flush();
    if (out.getStatus().failed())
        return couldNotWrite + finalTarget.getFullPathName();
    return {};
}

// Copies into the staging folder every file of the installed pack that it does not hold itself, so
// a new version keeps the player's sidecars and the files it no longer lists; links stay links. The
// installed pack is only read. Returns the error text for a file that could not be copied.
juce::String carryOverOldFiles(const juce::File& installed, const juce::File& staging)
{
    for (const auto& entry :
         juce::RangedDirectoryIterator(installed, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();
        const auto target = staging.getChildFile(file.getFileName());
        const bool link = file.isSymbolicLink();
        if (entry.isDirectory() && !link)
        {
            if (target.existsAsFile() || target.isSymbolicLink())
                continue; // the new version has a file of that name
            if (!target.createDirectory())
                return couldNotWrite + file.getFullPathName();
            if (auto error = carryOverOldFiles(file, target); error.isNotEmpty())
                return error;
            continue;
        }
        if (target.exists() || target.isSymbolicLink())
            continue;
        const bool copied = link ? juce::File::createSymbolicLink(target, file.getNativeLinkedTarget(), false)
                                 : copyFileAtomically(file, target);
        if (!copied)
            return couldNotWrite + file.getFullPathName();
    }
    return {};
}

juce::String installVerified(juce::ZipFile& zip, const juce::String& packId,
                             const juce::MemoryBlock& manifestBytes, const std::vector<ListedFile>& files)
{
    const auto packs = packsFolder();
    const auto packFolder = packs.getChildFile(packId);
    // Unpacking happens in a hidden folder beside the packs; it never holds a manifest at its top,
    // so it is never taken for a pack.
    const auto incoming = packs.getChildFile(".incoming");
    removeAbandonedWork(incoming);
    const WorkFolder work(incoming);
    const auto staging = work.folder().getChildFile("staging");
    if (work.folder() == juce::File() || !staging.createDirectory())
        return couldNotWrite + packFolder.getChildFile("manifest.json").getFullPathName();

    for (const auto& listed : files)
    {
        const auto target = staging.getChildFile(listed.path);
        if (!target.isAChildOf(staging))
            return malformedEntry + listed.path;
        if (auto error = extractAndVerify(zip, listed, target, packFolder.getChildFile(listed.path));
            error.isNotEmpty())
            return error;
    }

    juce::MemoryBlock cover;
    if (!readSmallEntry(zip, "cover.png", maxCoverBytes, cover))
        return tooLarge + "cover.png";
    if (cover.getSize() > 0 && !writeFileAtomically(staging.getChildFile("cover.png"), cover))
        return couldNotWrite + packFolder.getChildFile("cover.png").getFullPathName();
    // The manifest last: a folder with a manifest is an installed pack.
    if (!writeFileAtomically(staging.getChildFile("manifest.json"), manifestBytes))
        return couldNotWrite + packFolder.getChildFile("manifest.json").getFullPathName();

    if (auto error = carryOverOldFiles(packFolder, staging); error.isNotEmpty())
        return error;
    // The old folder is set aside in the work folder, which goes when this returns.
    if (!replaceFolderWith(staging, packFolder, work.folder()))
        return couldNotWrite + packFolder.getFullPathName();
    return {};
}

juce::String checkAndInstall(const juce::File& packFile, juce::String& packId)
{
    if (!packFile.existsAsFile())
        return notAPack;
    juce::ZipFile zip(packFile);
    if (zip.getNumEntries() <= 0)
        return notAPack;

    juce::MemoryBlock manifestBytes, signature;
    if (!readSmallEntry(zip, "manifest.json", maxManifestBytes, manifestBytes))
        return tooLarge + "manifest.json";
    // A signature of any other length fails the check below; read one byte more to see that.
    if (!readSmallEntry(zip, "manifest.sig", ContentCrypto::signatureBytes + 1, signature))
        return badSignature;
    if (manifestBytes.isEmpty() || signature.isEmpty())
        return missingManifest;
    if (!ContentCrypto::verifySignature(manifestBytes, signature, ServiceConfig::load().contentPublicKey))
        return badSignature;

    juce::var manifest;
    if (!parseJson(manifestBytes.toString(), manifest) || !manifest.isObject())
        return unsupportedFormat;
    // Any other kind of value would install under the framework's text for it.
    if (!manifest["packId"].isString())
        return unsupportedFormat;
    const auto id = manifest["packId"].toString();
    if (id.isEmpty() || manifest["format"].toString() != "zefpack/1" || !manifest["format"].isString())
        return unsupportedFormat;
    if (!isLegalPackId(id))
        return unsupportedFormat;

    const auto* entries = manifest["entries"].getArray();
    if (entries == nullptr || entries->isEmpty())
        return noContent;
    if (entries->size() > maxEntries)
        return tooLarge + id;

    // Every entry is checked against the archive's directory before a byte is unpacked.
    std::vector<ListedFile> files;
    juce::int64 total = 0;
    for (const auto& item : *entries)
    {
        ListedFile listed;
        listed.path = item["path"].toString();
        listed.hash = item["hash"].toString().toLowerCase();
        if (!isContainedPath(listed.path) || !ContentCrypto::isDigestHex(listed.hash))
            return malformedEntry + listed.path;
        listed.entry = zip.getEntry(listed.path, false);
        if (listed.entry == nullptr || listed.entry->uncompressedSize <= 0)
            return missingFile + listed.path;
        total += listed.entry->uncompressedSize;
        if (listed.entry->uncompressedSize > maxFileBytes || total > maxTotalBytes)
            return tooLarge + listed.path;
        files.push_back(listed);
    }

    if (auto error = installVerified(zip, id, manifestBytes, files); error.isNotEmpty())
        return error;
    packId = id;
    return {};
}

} // namespace

juce::File packsFolder()
{
    return appDataFolder().getChildFile("Packs");
}

juce::StringArray installedPackIds()
{
    juce::StringArray ids;
    const auto packs = packsFolder();
    if (!packs.isDirectory())
        return ids;
    for (const auto& entry : juce::RangedDirectoryIterator(packs, false, "*", juce::File::findDirectories))
        if (entry.getFile().getChildFile("manifest.json").existsAsFile())
            ids.add(entry.getFile().getFileName());
    return ids;
}

juce::String installPack(const juce::File& packFile, juce::String* packIdOut)
{
    if (packIdOut != nullptr)
        packIdOut->clear();
    juce::String id;
    auto error = checkAndInstall(packFile, id);
    if (error.isEmpty() && packIdOut != nullptr)
        *packIdOut = id;
    return error;
}

} // namespace Library::PackManager
