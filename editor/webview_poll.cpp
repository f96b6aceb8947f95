/*
 * Replaces poll for this binary. On a zero time-out from the web view reader thread, it first
 * makes any queued descriptor swaps for the descriptors being polled, then stretches the wait to
 * the reader's bound. Every call goes through ppoll. The pending swaps sit in a mutex-guarded
 * list, and an atomic count lets polls skip the lock when nothing is queued.
 */
#include "editor/webview_poll.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX
#include <atomic>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace
{
struct Replacement
{
    int polled = -1;
    int replacement = -1;
};
std::mutex replacementsLock;
std::vector<Replacement> replacements;
std::atomic<int> replacementCount{0};

void makeReplacementsFor(const pollfd* fds, nfds_t count) noexcept
{
    // The common case: no swap is queued, so no lock is taken.
    if (replacementCount.load() == 0)
        return;
    const std::lock_guard lock(replacementsLock);
    for (auto next = replacements.begin(); next != replacements.end();)
    {
        bool polled = false;
        // Only swaps whose descriptor this poll waits on are made; the others stay queued.
        for (nfds_t i = 0; i < count; ++i)
            polled = polled || fds[i].fd == next->polled;
        if (!polled)
        {
            ++next;
            continue;
        }
        // dup3 closes the old descriptor behind that number and gives it the replacement's pipe.
        // The old status flags are read first so they can be put back on it.
        const int flags = ::fcntl(next->polled, F_GETFL);
        if (::dup3(next->replacement, next->polled, O_CLOEXEC) >= 0 && flags >= 0)
            ::fcntl(next->polled, F_SETFL, flags);
        ::close(next->replacement);
        next = replacements.erase(next);
        replacementCount.fetch_sub(1);
    }
}
} // namespace

bool WebViewPoll::onReaderThread() noexcept
{
    char name[16]{};
    // Thread names hold at most 16 bytes with the terminator; "Webview" fits.
    return pthread_getname_np(pthread_self(), name, sizeof(name)) == 0 && std::strcmp(name, "Webview") == 0;
}

// Every poll of this binary comes here (the framework's included); hidden, so a host's or another
// library's polls are never touched. Only zero time-outs ask for the thread's name.
extern "C" __attribute__((visibility("hidden"))) int poll(struct pollfd* fds, nfds_t count, int timeoutMs)
{
    if (timeoutMs == 0)
    {
        const bool reader = WebViewPoll::onReaderThread();
        if (reader)
            makeReplacementsFor(fds, count);
        timeoutMs = WebViewPoll::timeoutFor(timeoutMs, reader);
    }
    // A negative time-out waits with no bound.
    if (timeoutMs < 0)
        return ::ppoll(fds, count, nullptr, nullptr);
    // Milliseconds become a timespec: 1500 gives one second and 500000000 nanoseconds.
    const timespec wait{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
    return ::ppoll(fds, count, &wait, nullptr);
}

void WebViewPoll::replaceAtReadersPoll(int polled, int replacement)
{
    const std::lock_guard lock(replacementsLock);
    replacements.push_back({polled, replacement});
    replacementCount.fetch_add(1);
}

void WebViewPoll::withdrawReplacement(int polled)
{
    const std::lock_guard lock(replacementsLock);
    for (auto next = replacements.begin(); next != replacements.end(); ++next)
        if (next->polled == polled)
        {
            ::close(next->replacement);
            // Only the first entry for that descriptor is withdrawn.
            replacements.erase(next);
            replacementCount.fetch_sub(1);
            return;
        }
}
#else
bool WebViewPoll::onReaderThread() noexcept
{
    return false;
}
void WebViewPoll::replaceAtReadersPoll(int, int)
{
}
void WebViewPoll::withdrawReplacement(int)
{
}
#endif
