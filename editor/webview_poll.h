#pragma once

// The framework's Linux web view reads the helper's commands on its own thread ("Webview"), which
// polls its pipes with a zero time-out in a loop: it keeps a core busy for as long as the editor is
// open. This program carries its own poll, hidden inside the binary, that lets that one thread wait
// a little instead. A command from the helper still wakes it at once, and so does the stop request,
// which the framework writes to one of the polled pipes. The same poll is where the thread takes the
// silent pipe of a WebViewCommandDrain, so the bound is also the longest a drain waits for that.
//
// The drain calls the functions below: so every binary that has the drain links this poll too.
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

// The reader thread polls only once it has read every whole command that came, and the helper writes
// each command in one piece: in its poll the thread stands between two commands. These let another
// thread swap what one of its descriptors reads from there, and nowhere else.
//
// At the next poll of the reader thread that waits on `polled`, `replacement` takes that descriptor
// number (with the status flags the old one had) and is closed under its own.
void replaceAtReadersPoll(int polled, int replacement);
// Withdraws a replacement the reader has not made yet and closes it.
void withdrawReplacement(int polled);
} // namespace WebViewPoll
