#pragma once

#include <juce_core/juce_core.h>

namespace Library
{

// A lock that one name gives across this process's threads and every other process on the machine.
// The framework's lock between processes is a file lock on Linux and macOS, which belongs to the
// whole process: a second lock object of the same name would not wait for the first, and releasing
// it would release the first too. So the process keeps one entry per name, and that entry also
// orders the process's own threads. Never on the audio thread.
class NamedLock
{
public:
    // Waits for the other threads of this process, then at most `maxWaitMilliseconds` for other
    // processes; after that it goes ahead without them, so a hung process cannot stall this one for
    // good. Nested holds on one thread pass.
    [[nodiscard]] static NamedLock waitFor(const juce::String& name, int maxWaitMilliseconds);

    // Held only if no one holds the name at all: another process, another thread, or this thread.
    // Released on the thread that took it.
    [[nodiscard]] static NamedLock tryToTake(const juce::String& name);

    NamedLock(NamedLock&& other) noexcept;
    NamedLock& operator=(NamedLock&&) = delete;
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    ~NamedLock();

    [[nodiscard]] bool isHeld() const noexcept { return entry != nullptr; }

    // The lock name for one file or folder and one purpose: the same in every process, and the same
    // for two spellings of one path where file names ignore letter case.
    [[nodiscard]] static juce::String nameFor(const juce::String& purpose, const juce::File& file);

private:
    struct Entry;
    explicit NamedLock(Entry* heldEntry) noexcept;
    [[nodiscard]] static Entry& entryFor(const juce::String& name);

    Entry* entry = nullptr;
};

} // namespace Library
