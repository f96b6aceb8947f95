#pragma once

// The framework's Linux web view reads the helper's commands on its own thread ("Webview"), which
// polls its pipes with a zero time-out in a loop: it keeps a core busy for as long as the editor is
// open. This program carries its own poll, hidden inside the binary, that lets that one thread wait
// a little instead. A command from the helper still wakes it at once, and so does the stop request,
// which the framework writes to one of the polled pipes; the bound only matters when a pipe is
// swapped under a waiting poll (see WebViewCommandDrain).
namespace WebViewPoll
{
inline constexpr int readerWaitMs = 20;

// The time-out the poll really uses.
[[nodiscard]] constexpr int timeoutFor(int requestedMs, bool onReaderThread) noexcept
{
    return requestedMs == 0 && onReaderThread ? readerWaitMs : requestedMs;
}

// True on the framework's web view reader thread.
[[nodiscard]] bool onReaderThread() noexcept;
} // namespace WebViewPoll
