/*
 * Fetches pedal content from the content server and keeps it in a folder below the settings root.
 * loadContentIndex gives the signed index, reused from a cache younger than a day, and
 * downloadPedal looks up the pedal's entry there, checks its list of anchor files, downloads each
 * into a staging folder while checking sizes and digests, and only then swaps the staging folder
 * in for the pedal's folder. Every server call goes through httpGetBytes, which turns a reply's
 * flags into one error text. Failures are reported as these texts, not thrown.
 */
#include "library/content_fetch.h"

#include "library/content_crypto.h"
#include "library/library_folders.h"
#include "library/library_io.h"
#include "library/library_names.h"
#include "library/pedal_downloads.h"
#include "library/service_config.h"

#include <algorithm>
#include <cmath>

namespace Library::ContentFetch
{
namespace
{

// Error texts handed back to callers; each is built once when the program starts.
const juce::String emptyDownload =
    juce::String::fromUTF8("The download came back empty \xe2\x80\x94 try again in a moment.");
const juce::String badIndexSignature =
    juce::String::fromUTF8("The content index failed its signature check \xe2\x80\x94 not downloading.");
const juce::String notInCatalog = "That pedal isn't in the download catalog.";
const juce::String incompleteEntry = "The download catalog entry for that pedal is incomplete.";
const juce::String malformedCatalog =
    juce::String::fromUTF8("The download catalog is malformed \xe2\x80\x94 nothing was installed.");
const juce::String failedIntegrity = juce::String::fromUTF8(
    "A downloaded file failed its integrity check \xe2\x80\x94 nothing was installed.");
const juce::String tooLarge =
    juce::String::fromUTF8("A download was larger than allowed \xe2\x80\x94 nothing was installed.");
const juce::String cannotWriteFolder = "Could not write to the content folder.";
const juce::String cannotSave =
    juce::String::fromUTF8("Could not save the downloaded pedal \xe2\x80\x94 is the disk full?");
const juce::String cancelled = "The download was cancelled.";

// One day in milliseconds, 24 * 60 * 60 * 1000 = 86,400,000, the cache's age limit.
constexpr juce::int64 dayMs = 24LL * 60 * 60 * 1000;

juce::File contentSignatureFile()
{
    return contentFolder().getChildFile("content-manifest.sig");
}

// The size is checked before loading, so an oversized file is never read; the block is emptied
// first, so a refused file leaves it empty.
bool readSmallFile(const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes)
{
    bytes.reset();
    if (!file.existsAsFile() || file.getSize() > static_cast<juce::int64>(maxBytes))
        return false;
    return file.loadFileAsData(bytes);
}

// The index and its signature must both exist, but only the index's modification time decides the
// age.
bool cacheIsFresh()
{
    const auto index = contentIndexFile();
    if (!index.existsAsFile() || !contentSignatureFile().existsAsFile())
        return false;
    const auto modified = index.getLastModificationTime();
    const auto now = juce::Time::getCurrentTime();
    // A time in the future is not trusted to be fresh.
    return modified <= now && (now - modified).inMilliseconds() < dayMs;
}

juce::String connectionError()
{
    return "Could not reach " + ServiceConfig::load().siteHost() +
           juce::String::fromUTF8(" \xe2\x80\x94 check your connection.");
}

// Escapes a name as one path segment of an address, used for the pedal name and for each file name
// in download addresses.
juce::String escaped(const juce::String& name)
{
    return juce::URL::addEscapeChars(name, false, true);
}

// One file a catalog entry lists: its name inside the pedal's folder and its expected digest,
// lower-cased on reading.
struct Anchor
{
    juce::String file;
    juce::String hash;
};

} // namespace

juce::File contentFolder()
{
    return appDataFolder().getChildFile("Content");
}

juce::File contentIndexFile()
{
    return contentFolder().getChildFile("content-manifest.json");
}

juce::File pedalFolder(const juce::String& pedalName)
{
    // Pedal names reach here from presets, saved states and the page, so they must stay one
    // folder name.
    if (!isSingleLegalFileName(pedalName))
        return {};
    return contentFolder().getChildFile("Pedals").getChildFile(pedalName);
}

juce::String contentBaseUrl()
{
    return ServiceConfig::load().contentUrl;
}

std::vector<std::pair<int, juce::String>> listPedalGainFiles(const juce::String& pedalName)
{
    std::vector<std::pair<int, juce::String>> files;
    const auto folder = pedalFolder(pedalName);
    if (folder == juce::File() || !folder.isDirectory())
        return files;

    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*.zefx"))
    {
        const auto name = file.getFileNameWithoutExtension();
        // For "Amp - G7" the marker is at 3, marker + 4 skips " - G" and the gain is 7;
        // getIntValue gives 0 when no digits follow.
        const int marker = name.lastIndexOf(" - G");
        const int gain = marker >= 0 ? name.substring(marker + 4).getIntValue() : name.getIntValue();
        files.emplace_back(gain, file.getFullPathName());
    }
    // Files with equal gains keep the order the folder listing gave them.
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return files;
}

bool pedalContentPresent(const juce::String& pedalName)
{
    // Two files, matching the two anchors downloadPedal demands of a catalog entry.
    return listPedalGainFiles(pedalName).size() >= 2;
}

juce::int64 pedalDownloadBytes(const juce::String& pedalName)
{
    juce::MemoryBlock index;
    // The cached index is read without its signature check, so this size is whatever the cached
    // file holds.
    if (!readSmallFile(contentIndexFile(), maxIndexBytes, index))
        return 0;
    const auto entry = findPedalEntry(index, pedalName);
    // A missing entry or field leaves a void value, which is none of the types below and so ends
    // as 0.
    const auto bytes = entry.isObject() ? entry["bytes"] : juce::var();
    if (bytes.isInt() || bytes.isInt64())
        return std::max<juce::int64>(static_cast<juce::int64>(bytes), 0);
    // Only a finite number is a size; the framework's conversion of others is undefined.
    constexpr double largest = 1.0e15;
    const auto number = bytes.isDouble() ? static_cast<double>(bytes) : 0.0;
    return std::isfinite(number) ? static_cast<juce::int64>(std::clamp(number, 0.0, largest)) : 0;
}

juce::var findPedalEntry(const juce::MemoryBlock& indexBytes, const juce::String& pedalName)
{
    juce::var index;
    // A parse failure, a root that is no object, a wrong format tag or no entries array all give a
    // void value, which callers read as not in the catalog.
    if (!parseJson(indexBytes.toString(), index) || !index.isObject())
        return {};
    if (!index["format"].isString() || index["format"].toString() != "zefcontent/1")
        return {};
    const auto* entries = index["entries"].getArray();
    if (entries == nullptr)
        return {};
    // The comparison is exact and case-sensitive, and the first matching entry wins, so a later
    // duplicate is never seen.
    for (const auto& entry : *entries)
        if (entry.isObject() && entry["pedal"].isString() && entry["pedal"].toString() == pedalName)
            return entry;
    return {};
}

bool verifyContentSignature(const juce::MemoryBlock& indexBytes, const juce::MemoryBlock& signature)
{
    return ContentCrypto::verifySignature(indexBytes, signature, ServiceConfig::load().contentPublicKey);
}

juce::String digestHex(const juce::MemoryBlock& bytes)
{
    return ContentCrypto::digestHex(bytes);
}

juce::MemoryBlock httpGetBytes(const juce::String& url, juce::String& error, HttpRequest& request,
                               size_t maxBytes)
{
    HttpOptions options;
    options.connectTimeoutMs = connectTimeoutMs;
    options.readTimeoutMs = readTimeoutMs;
    options.maxBodyBytes = maxBytes;
    auto reply = request.get(url, options);
    // The checks run in this order, so a cancel outranks every other flag and a complete but empty
    // body still counts as a failure.
    if (reply.cancelled)
        error = cancelled;
    else if (reply.bodyTooLarge)
        error = tooLarge;
    else if (!reply.connected || reply.truncated || reply.redirectRefused)
        error = connectionError();
    else if (reply.body.isEmpty())
        error = emptyDownload;
    else
        return std::move(reply.body);
    return {};
}

juce::MemoryBlock loadContentIndex(juce::String& error, bool forceRefresh, HttpRequest& request)
{
    // A cached pair that fails to read or to verify falls through to a fresh download instead of
    // failing.
    if (cacheIsFresh() && !forceRefresh)
    {
        juce::MemoryBlock index, signature;
        if (readSmallFile(contentIndexFile(), maxIndexBytes, index) &&
            readSmallFile(contentSignatureFile(), ContentCrypto::signatureBytes, signature) &&
            verifyContentSignature(index, signature))
            return index;
    }

    const auto base = contentBaseUrl();
    // The index is fetched before its signature; either failure returns with the error
    // httpGetBytes set.
    auto index = httpGetBytes(base + "/content-manifest.json", error, request, maxIndexBytes);
    if (index.isEmpty())
        return {};
    // One byte more than a signature: a longer one fails the check, not the download.
    const auto signature =
        httpGetBytes(base + "/content-manifest.sig", error, request, ContentCrypto::signatureBytes + 1);
    if (signature.isEmpty())
        return {};
    if (!verifyContentSignature(index, signature))
    {
        error = badIndexSignature;
        return {};
    }
    // A failed store only means the next fetch downloads the index again.
    if (contentFolder().createDirectory())
    {
        juce::ignoreUnused(writeFileAtomically(contentIndexFile(), index));
        juce::ignoreUnused(writeFileAtomically(contentSignatureFile(), signature));
    }
    // The caller's error text may hold anything on entry; success always hands back an empty one.
    error.clear();
    return index;
}

juce::String downloadPedal(const juce::String& pedalName, HttpRequest& request,
                           const ProgressCallback& progress)
{
    juce::String error;
    // The first lookup uses the cache; a pedal missing there gets one more look in a freshly
    // downloaded index.
    auto index = loadContentIndex(error, false, request);
    if (index.isEmpty())
        return error;

    const auto folder = pedalFolder(pedalName);
    // A refused name skips both the lookup and the refresh and ends as notInCatalog, so no address
    // is ever built from it.
    auto entry = folder == juce::File() ? juce::var() : findPedalEntry(index, pedalName);
    if (folder != juce::File() && !entry.isObject())
    {
        index = loadContentIndex(error, true, request);
        if (index.isEmpty())
            return error;
        entry = findPedalEntry(index, pedalName);
    }
    if (!entry.isObject())
        return notInCatalog;

    const auto* anchorList = entry["anchors"].getArray();
    // Fewer than two anchors is refused, matching pedalContentPresent's two-file rule.
    if (anchorList == nullptr || anchorList->size() < 2)
        return incompleteEntry;
    std::vector<Anchor> anchors;
    for (const auto& item : *anchorList)
    {
        // A missing "file" or "hash" turns into an empty string, which fails the checks below.
        Anchor anchor{item["file"].toString(), item["hash"].toString().toLowerCase()};
        // The catalog's names never hold "..", even inside a name.
        if (!isSingleLegalFileName(anchor.file) || anchor.file.contains("..") ||
            !ContentCrypto::isDigestHex(anchor.hash))
            return malformedCatalog;
        // One name twice would leave fewer files than listed; letter case counts as the same name, as
        // it does on the file systems of most players.
        if (std::any_of(anchors.begin(), anchors.end(),
                        [&](const Anchor& other) { return other.file.equalsIgnoreCase(anchor.file); }))
            return malformedCatalog;
        anchors.push_back(anchor);
    }

    // Files are kept in a hidden folder beside the pedals until every one of them verified.
    const auto incoming = contentFolder().getChildFile(".incoming");
    removeAbandonedWork(incoming);
    const WorkFolder work(incoming);
    const auto staging = work.folder().getChildFile("staging");
    // An invalid work folder or a staging folder that cannot be made stops before any download.
    if (work.folder() == juce::File() || !staging.createDirectory())
        return cannotWriteFolder;

    const auto base = contentBaseUrl();
    juce::int64 total = 0;
    int verified = 0;
    // Each file in turn is downloaded, added to the running total, checked against its digest and
    // written to staging; the first failure returns and nothing reaches the pedal's folder.
    for (const auto& anchor : anchors)
    {
        const auto bytes = httpGetBytes(base + "/pedals/" + escaped(pedalName) + "/" + escaped(anchor.file),
                                        error, request, maxPedalFileBytes);
        if (bytes.isEmpty())
            return error;
        // The total includes the file just downloaded, so the file that tips it over 1 GiB is
        // refused only after its own download.
        total += static_cast<juce::int64>(bytes.getSize());
        if (total > maxPedalTotalBytes)
            return tooLarge;
        if (digestHex(bytes) != anchor.hash)
            return failedIntegrity;
        if (!writeFileAtomically(staging.getChildFile(anchor.file), bytes))
            return cannotSave;
        // Only files that verified and were stored count; with 3 anchors the calls are (1, 3), (2,
        // 3), (3, 3).
        if (progress)
            progress(++verified, static_cast<int>(anchors.size()));
    }

    // The old folder is set aside in the work folder, which goes when this returns.
    if (!replaceFolderWith(staging, folder, work.folder()))
        return cannotSave;
    return {};
}

void fetchPedal(const juce::String& pedalName, ProgressCallback progress, DoneCallback done)
{
    // The callbacks are moved into the process-wide PedalDownloads, which runs the download.
    PedalDownloads::getInstance()->fetch(pedalName, std::move(progress), std::move(done));
}

} // namespace Library::ContentFetch
