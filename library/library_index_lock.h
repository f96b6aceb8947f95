#pragma once

#include "library/named_lock.h"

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

    LibraryIndexLock(const LibraryIndexLock&) = delete;
    LibraryIndexLock& operator=(const LibraryIndexLock&) = delete;

private:
    NamedLock lock;
};

} // namespace Library
