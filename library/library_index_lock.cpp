#include "library/library_index_lock.h"

namespace Library
{

namespace
{
// A process that hangs while holding the lock must not stall the others' message threads for good;
// the file is then written without it.
constexpr int maxWaitMilliseconds = 5000;

// The same for one folder, different for others.
juce::String lockNameFor(const juce::File& settingsFolder)
{
    auto path = settingsFolder.getFullPathName();
    // One folder may be spelt in other letter cases where names ignore case.
    if (!juce::File::areFileNamesCaseSensitive())
        path = path.toLowerCase();
    return "ZEFPlugin-library-" + juce::String::toHexString(path.hashCode64());
}
} // namespace

LibraryIndexLock::LibraryIndexLock(const juce::File& settingsFolder)
    : lock(NamedLock::waitFor(lockNameFor(settingsFolder), maxWaitMilliseconds))
{
}

} // namespace Library
