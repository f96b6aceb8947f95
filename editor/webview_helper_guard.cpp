#include "editor/webview_helper_guard.h"

#include "editor/webview_poll.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#if JUCE_LINUX
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace juce
{
// The framework's own step of its message loop (Linux): dispatches what is pending and returns.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Per thread, so that forks made meanwhile by other threads of the program or the host are left
// alone. The child of a fork is a copy of the forking thread, and so sees that thread's value.
thread_local pid_t guardedParent = 0;

extern "C" void exitOnTerminate(int)
{
    _exit(0);
}

// When the helper does not quit within a second and a half of being asked, the framework sends it
// SIGTERM and waits until it has exited; killed by the signal it never counts as exited, and the
// framework's wait spins for ever, so the program cannot end. Exiting on the signal ends the wait.
void exitOnTerminateSignal()
{
    struct sigaction action = {};
    action.sa_handler = exitOnTerminate;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
}

// Runs in the child right after fork: only calls that are safe there.
void armChild()
{
    if (guardedParent == 0)
        return;
    exitOnTerminateSignal(); // the plug-in's helper (no exec); the standalone's sets it again below
    // Kept across the exec that follows in the standalone program.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != guardedParent)
        _exit(0); // the parent died before the line above took effect
}

// In the standalone program the helper is this program started again, where the exec undid the
// signal handler above, and its web view keeps its cache and storage in folders named after the
// program's name. Before anything else runs there, the handler comes back and that name becomes the
// one every other folder of ours uses.
struct HelperProcessSetUp
{
    HelperProcessSetUp()
    {
        // Plain library calls only: this runs before the framework is set up.
        std::ifstream file("/proc/self/cmdline", std::ios::binary);
        std::string first, second;
        if (!std::getline(file, first, '\0') || !std::getline(file, second, '\0') ||
            second != "--juce-gtkwebkitfork-child")
            return;
        exitOnTerminateSignal();
        if (auto* glib = dlopen("libglib-2.0.so.0", RTLD_LAZY | RTLD_GLOBAL))
            if (auto* setName = reinterpret_cast<void (*)(const char*)>(dlsym(glib, "g_set_prgname")))
                setName("ZEFPlugin");
    }
};
const HelperProcessSetUp helperProcessSetUp;

void closeAll(std::initializer_list<int> descriptors)
{
    for (const int fd : descriptors)
        if (fd >= 0)
            ::close(fd);
}

void endOnATurnThatRanSomething()
{
    // The framework's Linux loop keeps the callbacks of a turn in one list, which a turn nested in
    // one of them (as this wait is) replaces: the outer turn then reports what the last nested one
    // ran. Had that one run nothing, the standalone program's main loop would take the turn that
    // posted quit for an idle one, and sleep until some other event came, quit received or not. So
    // the wait ends on a turn that runs the callback of a pipe of ours.
    int wake[2] = {-1, -1};
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // Shared, and reading only once, as the framework's list may keep the callback (and call it)
    // after its registration and its pipe are gone.
    auto woken = std::make_shared<bool>(false);
    juce::LinuxEventLoop::registerFdCallback(wake[0],
                                             [woken](int fd)
                                             {
                                                 if (std::exchange(*woken, true))
                                                     return;
                                                 char byte = 0;
                                                 [[maybe_unused]] const auto got = ::read(fd, &byte, 1);
                                             });
    // The pipe is ready at once, so the first turn runs it; the bound only guards against a loop
    // that has no registrations at all.
    if (::write(wake[1], "w", 1) == 1)
        for (int turn = 0; turn < 4 && !*woken; ++turn)
            juce::dispatchNextMessageOnSystemQueue(true);
    juce::LinuxEventLoop::unregisterFdCallback(wake[0]);
    closeAll({wake[0], wake[1]});
}
} // namespace

WebViewHelperGuard::WebViewHelperGuard()
    : pipesBefore(openPipes())
{
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, armChild); });
    guardedParent = getpid();
}

WebViewHelperGuard::~WebViewHelperGuard()
{
    guardedParent = 0;
}

std::vector<WebViewHelperGuard::PipeEnd> WebViewHelperGuard::openPipes()
{
    std::vector<PipeEnd> pipes;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr)
        return pipes;
    while (const dirent* entry = ::readdir(folder))
    {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(folder))
            continue;
        struct stat info
        {
        };
        if (::fstat(static_cast<int>(fd), &info) != 0 || !S_ISFIFO(info.st_mode))
            continue;
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFL);
        pipes.push_back({static_cast<int>(fd), static_cast<std::uint64_t>(info.st_dev),
                         static_cast<std::uint64_t>(info.st_ino),
                         flags >= 0 && (flags & O_ACCMODE) == O_RDONLY,
                         flags >= 0 && (flags & O_ACCMODE) == O_WRONLY});
    }
    ::closedir(folder);
    return pipes;
}

bool WebViewHelperGuard::wasOpenBefore(const PipeEnd& end) const
{
    for (const auto& before : pipesBefore)
        if (before.fd == end.fd && before.device == end.device && before.inode == end.inode)
            return true;
    return false;
}

int WebViewHelperGuard::helperCommandChannel() const
{
    // The browser opened, among others, the read end of the pipe the helper writes to. Unlike the
    // thread's own control pipe, whose two ends both stay here, its write end left with the helper.
    const auto now = openPipes();
    int found = -1;
    for (const auto& candidate : now)
    {
        if (wasOpenBefore(candidate) || !candidate.readOnly)
            continue;
        int ends = 0;
        for (const auto& other : now)
            ends += other.device == candidate.device && other.inode == candidate.inode ? 1 : 0;
        if (ends != 1)
            continue;
        if (found >= 0)
            return -1; // two of them: better no drain than the wrong pipe
        found = candidate.fd;
    }
    return found;
}

std::vector<WebViewPipeEnd> WebViewHelperGuard::pipesLeftOpenByBrowser() const
{
    const auto now = openPipes();
    std::vector<WebViewPipeEnd> controlPipe, toHelper;
    int controlPipes = 0;
    for (const auto& candidate : now)
    {
        if (wasOpenBefore(candidate) || !(candidate.readOnly || candidate.writeOnly))
            continue;
        const PipeEnd* otherEnd = nullptr;
        int ends = 0;
        for (const auto& other : now)
        {
            if (other.device != candidate.device || other.inode != candidate.inode)
                continue;
            ++ends;
            if (other.fd != candidate.fd)
                otherEnd = &other;
        }
        // The write end to the helper, whose read end left with the helper.
        if (ends == 1 && candidate.writeOnly)
            toHelper.push_back({candidate.fd, candidate.device, candidate.inode});
        // The control pipe, both ends new here; noted once, from its read end.
        if (ends == 2 && candidate.readOnly && otherEnd->writeOnly && !wasOpenBefore(*otherEnd))
        {
            ++controlPipes;
            controlPipe.push_back({candidate.fd, candidate.device, candidate.inode});
            controlPipe.push_back({otherEnd->fd, otherEnd->device, otherEnd->inode});
        }
    }
    std::vector<WebViewPipeEnd> found;
    if (toHelper.size() == 1)
        found = toHelper;
    if (controlPipes == 1)
        found.insert(found.end(), controlPipe.begin(), controlPipe.end());
    return found;
}

WebViewCommandDrain::WebViewCommandDrain(int commandChannel, std::vector<WebViewPipeEnd> browserPipes)
    : pipesOfBrowser(std::move(browserPipes))
{
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    signalHeld = ::pthread_sigmask(SIG_BLOCK, &brokenPipe, &savedSignalMask) == 0;

    if (commandChannel < 0)
        return;
    int silent[2] = {-1, -1};
    if (::pipe2(silent, O_CLOEXEC) != 0)
        return;
    helperPipe = ::fcntl(commandChannel, F_DUPFD_CLOEXEC, 0);
    if (helperPipe < 0)
    {
        closeAll({silent[0], silent[1]});
        return;
    }
    channel = commandChannel;
    silentWriteEnd = silent[1];
    static std::atomic<int> drains{0};
    marker = "zef-drained:" + juce::String(::getpid()) + ":" + juce::String(++drains);
    if (!queueMarker())
    {
        closeAll({silent[0]});
        return;
    }
    markerSeen = false;
    WebViewPoll::replaceAtReadersPoll(channel, silent[0]);
}

WebViewCommandDrain::~WebViewCommandDrain()
{
    if (!browserLeftAlive)
    {
        // The browser is gone: its thread no longer reads the channel, whichever pipe it is now.
        if (channel >= 0)
            WebViewPoll::withdrawReplacement(channel);
        closeAll({silentWriteEnd, helperPipe, channel});
        // The framework does not close these when it quits: each editor opened would leave them.
        for (const auto& end : pipesOfBrowser)
        {
            struct stat info
            {
            };
            if (::fstat(end.fd, &info) == 0 && S_ISFIFO(info.st_mode) &&
                static_cast<std::uint64_t>(info.st_dev) == end.device &&
                static_cast<std::uint64_t>(info.st_ino) == end.inode)
                ::close(end.fd);
        }
    }
    if (signalHeld)
    {
        sigset_t brokenPipe;
        sigemptyset(&brokenPipe);
        sigaddset(&brokenPipe, SIGPIPE);
        const timespec noWait{0, 0};
        while (::sigtimedwait(&brokenPipe, nullptr, &noWait) == SIGPIPE)
        {
        }
        ::pthread_sigmask(SIG_SETMASK, &savedSignalMask, nullptr);
    }
}

bool WebViewCommandDrain::queueMarker()
{
    // The framework's command frame: the length as a native size_t, then the JSON.
    auto* params = new juce::DynamicObject();
    params->setProperty("url", marker);
    auto* command = new juce::DynamicObject();
    command->setProperty("cmd", "newWindowAttemptingToLoad");
    command->setProperty("params", juce::var(params));
    const auto json = juce::JSON::toString(juce::var(command), true);
    const auto length = static_cast<std::size_t>(json.getNumBytesAsUTF8());
    std::string frame(sizeof(length), '\0');
    std::memcpy(frame.data(), &length, sizeof(length));
    frame.append(json.toRawUTF8(), length);
    // Far below the size a pipe writes in one piece.
    const auto written = ::write(silentWriteEnd, frame.data(), frame.size());
    return written == static_cast<ssize_t>(frame.size());
}

void WebViewCommandDrain::noteNewWindowRequest(const juce::String& url)
{
    if (channel >= 0 && url == marker)
        markerSeen = true;
}

bool WebViewCommandDrain::waitForMarker(int giveUpAfterMs)
{
    // Once quit is posted the framework drops new messages, the marker's among them.
    if (!markerSeen && juce::MessageManager::getInstance()->hasStopMessageBeenSent())
        return false;
    // Bounded only so that a framework that works otherwise cannot hang the program here.
    const auto giveUpAt = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(giveUpAfterMs);
    bool lastTurnRanSomething = true;
    while (!markerSeen && juce::Time::getMillisecondCounter() < giveUpAt)
    {
        lastTurnRanSomething = juce::dispatchNextMessageOnSystemQueue(true);
        if (!lastTurnRanSomething)
            juce::Thread::sleep(1);
    }
    if (!lastTurnRanSomething)
        endOnATurnThatRanSomething();
    return markerSeen;
}
#else
WebViewHelperGuard::WebViewHelperGuard() = default;
WebViewHelperGuard::~WebViewHelperGuard() = default;
std::vector<WebViewHelperGuard::PipeEnd> WebViewHelperGuard::openPipes()
{
    return {};
}
int WebViewHelperGuard::helperCommandChannel() const
{
    return -1;
}
std::vector<WebViewPipeEnd> WebViewHelperGuard::pipesLeftOpenByBrowser() const
{
    return {};
}
WebViewCommandDrain::WebViewCommandDrain(int, std::vector<WebViewPipeEnd>)
{
}
WebViewCommandDrain::~WebViewCommandDrain() = default;
void WebViewCommandDrain::noteNewWindowRequest(const juce::String&)
{
}
bool WebViewCommandDrain::waitForMarker(int)
{
    return true;
}
#endif
