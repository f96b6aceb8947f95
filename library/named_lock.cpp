/*
 * Keeps one Entry per lock name in a registry that lives as long as the process and never erases
 * an entry, so the references it hands out stay valid. waitFor and tryToTake count holds in the
 * entry under its guard and take the framework's lock between processes only for the first hold.
 * The NamedLock destructor undoes one hold; the last one releases the lock between processes and
 * wakes the threads waiting for the name.
 */
#include "library/named_lock.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace Library
{

struct NamedLock::Entry
{
    explicit Entry(const juce::String& name)
        : betweenProcesses(name)
    {
    }

    std::mutex guard;
    std::condition_variable freed;
    // Number of holds on this thread's nest; 0 means free, and only then may a new first hold
    // start.
    int depth = 0;
    // Set only for holds that nest; a held entry without an owner refuses this thread as well.
    std::thread::id owner;
    // False when waitFor's wait for other processes timed out, so the destructor never exits a
    // lock it did not enter.
    bool enteredBetweenProcesses = false;
    juce::InterProcessLock betweenProcesses;
};

juce::String NamedLock::nameFor(const juce::String& purpose, const juce::File& file)
{
    auto path = file.getFullPathName();
    // Two spellings such as "C:\Presets" and "c:\presets" then hash to one name.
    if (!juce::File::areFileNamesCaseSensitive())
        path = path.toLowerCase();
    return purpose + "-" + juce::String::toHexString(path.hashCode64());
}

NamedLock::Entry& NamedLock::entryFor(const juce::String& name)
{
    static std::mutex registryGuard;
    // Entries are owned here and never removed, so an Entry reference stays usable after the
    // registry guard is released.
    static std::map<juce::String, std::unique_ptr<Entry>> registry;
    const std::lock_guard lock(registryGuard);
    auto& entry = registry[name];
    if (entry == nullptr)
        entry = std::make_unique<Entry>(name);
    return *entry;
}

NamedLock NamedLock::waitFor(const juce::String& name, int maxWaitMilliseconds)
{
    auto& entry = entryFor(name);
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(entry.guard);
    // A nested hold only counts; the lock between processes was already entered by the outer hold.
    if (entry.depth > 0 && entry.owner == self)
    {
        ++entry.depth;
        return NamedLock(&entry);
    }
    // Woken by the destructor's notify_all, and rechecks depth, so only one waiter takes the
    // entry.
    entry.freed.wait(lock, [&entry] { return entry.depth == 0; });
    entry.depth = 1;
    entry.owner = self;
    // The wait for another process happens outside the guard, so this process's other threads only
    // see the entry taken and do not queue behind the guard itself.
    lock.unlock();
    const bool entered = entry.betweenProcesses.enter(maxWaitMilliseconds);
    lock.lock();
    entry.enteredBetweenProcesses = entered;
    return NamedLock(&entry);
}

NamedLock NamedLock::tryToTake(const juce::String& name)
{
    auto& entry = entryFor(name);
    const std::lock_guard lock(entry.guard);
    // enter(0) runs under the guard, so no thread of this process can take the entry in between,
    // and it fails at once if another process holds the name.
    if (entry.depth > 0 || !entry.betweenProcesses.enter(0))
        return NamedLock(nullptr);
    entry.depth = 1;
    entry.owner = {};
    entry.enteredBetweenProcesses = true;
    return NamedLock(&entry);
}

NamedLock::NamedLock(Entry* heldEntry) noexcept
    : entry(heldEntry)
{
}

NamedLock::NamedLock(NamedLock&& other) noexcept
    : entry(std::exchange(other.entry, nullptr))
{
}

NamedLock::~NamedLock()
{
    if (entry == nullptr)
        return;
    const std::lock_guard lock(entry->guard);
    // Inner holds of a nest only count down; the outermost one releases.
    if (--entry->depth > 0)
        return;
    if (entry->enteredBetweenProcesses)
        entry->betweenProcesses.exit();
    entry->enteredBetweenProcesses = false;
    entry->owner = {};
    entry->freed.notify_all();
}

} // namespace Library
