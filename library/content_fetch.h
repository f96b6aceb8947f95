#pragma once

#include "library/http_request.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>
#include <vector>

// Drive pedals downloaded from the content server: the signed content index and its cache, the
// download of one pedal's files, and what is on disk below the settings root. Functions that only
// read files may run on any thread; those that talk to the server block and run on a worker.
namespace Library::ContentFetch
{

// root/"Content". Not created here.
[[nodiscard]] juce::File contentFolder();

// Content/"content-manifest.json", the cached index.
[[nodiscard]] juce::File contentIndexFile();

// Content/"Pedals"/<pedal>, or an invalid file when the name could lead anywhere else (empty, a
// separator, "..", a drive letter). Not created here.
[[nodiscard]] juce::File pedalFolder(const juce::String& pedalName);

// The content server's base address: ZEF_CONTENT_URL when set, otherwise the configured one.
[[nodiscard]] juce::String contentBaseUrl();

// (gain, file path) of every "*.zefx" directly in the pedal's folder, by ascending gain. The gain
// is the integer after the last " - G" of the name without extension (without one, the leading
// digits of the name, or 0). Empty when the folder does not exist or the name is refused.
[[nodiscard]] std::vector<std::pair<int, juce::String>> listPedalGainFiles(const juce::String& pedalName);

// True when the pedal's folder holds at least two gain files.
[[nodiscard]] bool pedalContentPresent(const juce::String& pedalName);

// The pedal's "bytes" in the cached index, read without a signature check or any network access;
// 0 when the cache or the pedal is missing or the size is not a finite number, negative sizes 0 and
// sizes beyond 1e15 that bound.
[[nodiscard]] juce::int64 pedalDownloadBytes(const juce::String& pedalName);

// The pedal's entry of a "zefcontent/1" index, or a void value.
[[nodiscard]] juce::var findPedalEntry(const juce::MemoryBlock& indexBytes, const juce::String& pedalName);

// True when the signature is exactly 64 bytes and signs the index for the configured key.
[[nodiscard]] bool verifyContentSignature(const juce::MemoryBlock& indexBytes,
                                          const juce::MemoryBlock& signature);

// The unkeyed 32-byte BLAKE2b digest as 64 lower-case hexadecimal digits.
[[nodiscard]] juce::String digestHex(const juce::MemoryBlock& bytes);

// The body of a GET request, or empty with the error set. Blocks; cancelled through the request.
[[nodiscard]] juce::MemoryBlock httpGetBytes(const juce::String& url, juce::String& error,
                                             HttpRequest& request, size_t maxBytes);

// The signed index: from the cache when it is younger than 24 hours and still verifies (unless a
// refresh is forced), otherwise downloaded, verified and stored. Empty with the error set on
// failure; a bad download leaves the cache as it was. Blocks.
[[nodiscard]] juce::MemoryBlock loadContentIndex(juce::String& error, bool forceRefresh,
                                                 HttpRequest& request);

using ProgressCallback = std::function<void(int verifiedFiles, int totalFiles)>;
using DoneCallback = std::function<void(const juce::String& error)>;

// The whole download of one pedal, on the calling (worker) thread: index, entry, every file
// verified against its digest, then the pedal's folder replaced by the new files. Progress is
// called on this thread after each verified file. Returns the error text, empty on success.
[[nodiscard]] juce::String downloadPedal(const juce::String& pedalName, HttpRequest& request,
                                         const ProgressCallback& progress);

// Downloads one pedal on a thread of its own and returns at once; see PedalDownloads::fetch.
// Uses the process-wide downloads, which end with the framework's shutdown. Message thread.
void fetchPedal(const juce::String& pedalName, ProgressCallback progress, DoneCallback done);

// Limits on what the server may send.
inline constexpr size_t maxIndexBytes = 4 * 1024 * 1024;
inline constexpr size_t maxPedalFileBytes = 256 * 1024 * 1024;
inline constexpr juce::int64 maxPedalTotalBytes = 1024LL * 1024 * 1024;
inline constexpr int connectTimeoutMs = 15000;
inline constexpr int readTimeoutMs = 30000;

} // namespace Library::ContentFetch
