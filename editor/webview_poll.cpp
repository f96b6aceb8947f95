#include "editor/webview_poll.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pthread.h>

bool WebViewPoll::onReaderThread() noexcept
{
    char name[16]{};
    return pthread_getname_np(pthread_self(), name, sizeof(name)) == 0 && std::strcmp(name, "Webview") == 0;
}

// Every poll of this binary comes here (the framework's included); hidden, so a host's or another
// library's polls are never touched. Only zero time-outs ask for the thread's name.
extern "C" __attribute__((visibility("hidden"))) int poll(struct pollfd* fds, nfds_t count, int timeoutMs)
{
    if (timeoutMs == 0)
        timeoutMs = WebViewPoll::timeoutFor(timeoutMs, WebViewPoll::onReaderThread());
    if (timeoutMs < 0)
        return ::ppoll(fds, count, nullptr, nullptr);
    const timespec wait{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
    return ::ppoll(fds, count, &wait, nullptr);
}
#else
bool WebViewPoll::onReaderThread() noexcept
{
    return false;
}
#endif
