#pragma once

#include <juce_core/juce_core.h>

namespace Library
{

// Held around every read-change-write of "library.json". Every process using the same settings
// folder (the standalone program beside a plug-in, plug-ins in several hosts) takes the same lock,
// so one process never writes the file from a copy that misses another's change. Nested holds on
// one thread pass. Message thread (never the audio thread): may wait for another process.
class LibraryIndexLock
{
public:
    explicit LibraryIndexLock(const juce::File& settingsFolder);
    ~LibraryIndexLock();

    LibraryIndexLock(const LibraryIndexLock&) = delete;
    LibraryIndexLock& operator=(const LibraryIndexLock&) = delete;

private:
    struct Shared;
    // The process's one lock of this folder.
    [[nodiscard]] static Shared& sharedFor(const juce::File& settingsFolder);

    Shared& shared;
    bool enteredBetweenProcesses = false;
};

} // namespace Library
