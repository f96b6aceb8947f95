// The downloaded content index: any bytes searched for pedals and checked against a signature.
#include "fuzz_support.h"
#include "library/content_fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureMessageManager();
    const juce::MemoryBlock index(data, size);
    for (const char* pedal : {"ts9", "klon", ""})
        (void)Library::ContentFetch::findPedalEntry(index, pedal);
    (void)Library::ContentFetch::verifyContentSignature(index, juce::MemoryBlock(64, true));
    // The cached copy, read without the network.
    const auto cache = Library::ContentFetch::contentIndexFile();
    (void)cache.getParentDirectory().createDirectory();
    (void)cache.replaceWithData(data, size);
    (void)Library::ContentFetch::pedalDownloadBytes("ts9");
    (void)Library::ContentFetch::pedalContentPresent("ts9");
    return 0;
}
