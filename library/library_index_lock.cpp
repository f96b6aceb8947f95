#include "library/library_index_lock.h"

namespace Library
{

namespace
{
// A process that hangs while holding the lock must not stall the others' message threads for good;
// the file is then written without it.
constexpr int maxWaitMilliseconds = 5000;
} // namespace

LibraryIndexLock::LibraryIndexLock(const juce::File& settingsFolder)
    : lock(NamedLock::waitFor(NamedLock::nameFor("ZEFPlugin-library", settingsFolder), maxWaitMilliseconds))
{
}

} // namespace Library
