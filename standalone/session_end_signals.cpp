/*
 * Routes SIGTERM and SIGINT through a non-blocking pipe: the handler writes one byte to the write
 * end published in signalPipe, and the message loop, watching the read end, drains it and calls
 * the callback. The constructor opens the pipe, publishes it, registers the read end and installs
 * the handler last; the destructor restores the default action first, then unpublishes and closes.
 */
#include "standalone/session_end_signals.h"

#if JUCE_LINUX || JUCE_BSD

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// The pipe the handler writes to; -1 while no SessionEndSignals exists.
std::atomic<int> signalPipe{-1};

constexpr int handledSignals[] = {SIGTERM, SIGINT};

extern "C" void onEndSignal(int)
{
    const int fd = signalPipe.load();
    if (fd >= 0)
    {
        const char byte = 1;
        // A failed write, as on a full pipe, is ignored: a byte already waiting wakes the loop
        // just the same.
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
}

void setHandler(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // System calls the signal interrupts are restarted rather than failing.
    action.sa_flags = SA_RESTART;
    for (const int signal : handledSignals)
        ::sigaction(signal, &action, nullptr);
}
} // namespace

SessionEndSignals::SessionEndSignals(std::function<void()> onSessionEnd)
    : onEnd(std::move(onSessionEnd))
{
    jassert(signalPipe.load() < 0); // one at a time
    int fds[2] = {-1, -1};
    // If the pipe cannot be made, no handler is installed and readEnd stays -1, so the signals
    // keep their default action and the destructor does nothing.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd = fds[0];
    writeEnd = fds[1];
    signalPipe.store(writeEnd);
    juce::LinuxEventLoop::registerFdCallback(readEnd, [this](int fd) { drainAndNotify(fd); });
    setHandler(onEndSignal);
}

SessionEndSignals::~SessionEndSignals()
{
    if (readEnd < 0)
        return;
    setHandler(SIG_DFL);
    signalPipe.store(-1);
    juce::LinuxEventLoop::unregisterFdCallback(readEnd);
    ::close(readEnd);
    ::close(writeEnd);
}

void SessionEndSignals::drainAndNotify(int fd)
{
    char buffer[64];
    bool signalled = false;
    // Reads until the non-blocking pipe is empty, so several signals before the loop wakes give a
    // single call.
    while (::read(fd, buffer, sizeof(buffer)) > 0)
        signalled = true;
    if (signalled && onEnd)
        onEnd();
}

#endif
