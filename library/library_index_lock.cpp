#include "library/library_index_lock.h"

#include <map>
#include <memory>
#include <mutex>

namespace Library
{

// The framework's lock between processes is a file lock on Linux and macOS, which belongs to the
// whole process: a second lock object of the same name would not wait for the first, and releasing
// it would release the first too. So the process keeps one such object per folder, and a mutex
// lets one thread of the process at a time use it.
struct LibraryIndexLock::Shared
{
    explicit Shared(const juce::String& name)
        : betweenProcesses(name)
    {
    }

    std::recursive_mutex withinProcess;
    juce::InterProcessLock betweenProcesses;
};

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

LibraryIndexLock::Shared& LibraryIndexLock::sharedFor(const juce::File& settingsFolder)
{
    static std::mutex registryMutex;
    static std::map<juce::String, std::unique_ptr<Shared>> registry;
    const auto name = lockNameFor(settingsFolder);
    const std::lock_guard guard(registryMutex);
    auto& shared = registry[name];
    if (shared == nullptr)
        shared = std::make_unique<Shared>(name);
    return *shared;
}

LibraryIndexLock::LibraryIndexLock(const juce::File& settingsFolder)
    : shared(sharedFor(settingsFolder))
{
    shared.withinProcess.lock();
    enteredBetweenProcesses = shared.betweenProcesses.enter(maxWaitMilliseconds);
}

LibraryIndexLock::~LibraryIndexLock()
{
    if (enteredBetweenProcesses)
        shared.betweenProcesses.exit();
    shared.withinProcess.unlock();
}

} // namespace Library
