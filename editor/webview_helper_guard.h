#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
#include <signal.h>
#endif

// A pipe end by its descriptor and the pipe it was open on when noted: closed later only while the
// descriptor still refers to that pipe, as its number may since belong to someone else.
struct WebViewPipeEnd
{
    int fd = -1;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// On Linux the web view lives in a helper process that the framework forks from the thread that
// creates the browser (in the standalone program it then starts this program again with
// "--juce-gtkwebkitfork-child"). The helper quits when its parent asks it to, but when the parent
// dies without asking (SIGKILL, a crash, a session end, a host that dies) it reads the closed pipe
// in an endless loop. While a WebViewHelperGuard lives, any fork made by this thread makes the child
// die with its parent, and a child whose parent is already gone ends at once.
class WebViewHelperGuard
{
public:
    WebViewHelperGuard();
    ~WebViewHelperGuard();
    WebViewHelperGuard(const WebViewHelperGuard&) = delete;
    WebViewHelperGuard& operator=(const WebViewHelperGuard&) = delete;

    // Called once the browser was made in this guard's scope: the descriptor on which the
    // framework's web view thread reads the helper's commands, or -1 when there is none or it
    // cannot be told apart from other pipes opened meanwhile.
    [[nodiscard]] int helperCommandChannel() const;
    // Called once the browser was made in this guard's scope: the pipe ends the framework opened for
    // it and does not close when it quits (both ends of its reader thread's control pipe, and its
    // write end of the pipe to the helper). A kind found more than once is left out, as it cannot be
    // told apart from pipes opened meanwhile elsewhere in the process.
    [[nodiscard]] std::vector<WebViewPipeEnd> pipesLeftOpenByBrowser() const;

private:
    struct PipeEnd
    {
        int fd = -1;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool readOnly = false;
        bool writeOnly = false;
    };
    [[nodiscard]] static std::vector<PipeEnd> openPipes();
    [[nodiscard]] bool wasOpenBefore(const PipeEnd& end) const;

    std::vector<PipeEnd> pipesBefore;
};

// The framework's Linux web view hands each command of the helper (a page finished loading, a
// navigation to decide) from its reader thread to the message thread and waits for it there.
// Destroying the browser stops that thread from the message thread, so a command in flight at that
// moment leaves each thread waiting for the other, for ever: the program hangs when it quits while
// the page loads. Made just before the browser is destroyed and kept until it is gone, a drain
// gives the reader thread a silent pipe of ours in place of the helper's, with a marker queued in
// it, and runs the message loop until the marker arrives. After that the thread only waits on the
// silent pipe, and stops when asked. It also holds back the broken-pipe signal that telling an
// already dead helper to quit would raise.
//
// The swap itself happens on the reader thread, in its next poll (see WebViewPoll): only there does
// the thread stand between two commands. Swapped from here it could land between a command's length
// and its text, and the thread would read the marker as the rest of that command.
class WebViewCommandDrain
{
public:
    // -1 as the channel still holds back the signal, but drains nothing. The browser's pipes (see
    // WebViewHelperGuard::pipesLeftOpenByBrowser) are closed with the drain, unless the browser is
    // left alive.
    explicit WebViewCommandDrain(int commandChannel, std::vector<WebViewPipeEnd> browserPipes = {});
    ~WebViewCommandDrain();
    WebViewCommandDrain(const WebViewCommandDrain&) = delete;
    WebViewCommandDrain& operator=(const WebViewCommandDrain&) = delete;

    // The browser forwards the addresses of new-window requests here; the marker's ends the wait.
    void noteNewWindowRequest(const juce::String& url);
    // Runs the message loop until the marker came through; false when it cannot or did not within
    // the time given.
    bool waitForMarker(int giveUpAfterMs = 20000);
    // For a browser that is left alive after a failed wait: every descriptor its reader thread may
    // still poll, and every pipe of the browser, stays open, so that the thread keeps waiting instead of
    // spinning on a closed one (or reading whatever later takes its number).
    void keepOpenForLiveBrowser() noexcept { browserLeftAlive = true; }

private:
    [[nodiscard]] bool queueMarker();

    int channel = -1;
    int helperPipe = -1; // the helper's pipe, kept open so that its writes never fail
    int silentWriteEnd = -1;
    std::vector<WebViewPipeEnd> pipesOfBrowser;
    bool markerSeen = true; // until a marker is queued, there is nothing to wait for
    bool signalHeld = false;
    bool browserLeftAlive = false;
    juce::String marker;
#if JUCE_LINUX || JUCE_BSD
    sigset_t savedSignalMask{};
#endif
};
