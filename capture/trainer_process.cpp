#include "capture/trainer_process.h"

#if JUCE_WINDOWS
#include "capture/trainer_arguments.h"
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#endif

extern char** environ;
#endif

namespace Capture
{

TrainerProcess::~TrainerProcess()
{
    killAndWait();
    closePipe();
}

#if JUCE_WINDOWS

bool TrainerProcess::start(const juce::StringArray& arguments)
{
    killAndWait();
    auto process = std::make_unique<juce::ChildProcess>();
    if (!process->start(windowsCommandLine(arguments),
                        juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return false;
    const std::lock_guard lock(childLock);
    child = std::move(process);
    code = 0;
    return true;
}

int TrainerProcess::read(char* destination, int capacity, int timeoutMs)
{
    if (child == nullptr)
        return -1;
    // Reads on Windows never wait: they take what the pipe holds.
    if (const int count = child->readProcessOutput(destination, capacity); count > 0)
        return count;
    if (!child->isRunning())
    {
        const int count = child->readProcessOutput(destination, capacity);
        return count > 0 ? count : -1;
    }
    juce::Thread::sleep(timeoutMs);
    return 0;
}

bool TrainerProcess::hasEnded()
{
    const std::lock_guard lock(childLock);
    if (child == nullptr)
        return true;
    if (child->isRunning())
        return false;
    code = static_cast<int>(child->getExitCode());
    return true;
}

void TrainerProcess::kill()
{
    const std::lock_guard lock(childLock);
    if (child != nullptr)
        (void)child->kill();
}

void TrainerProcess::killAndWait()
{
    const std::lock_guard lock(childLock);
    if (child == nullptr)
        return;
    (void)child->kill();
    (void)child->waitForProcessToFinish(5000);
    child.reset();
}

void TrainerProcess::closePipe() noexcept
{
}

#else

#if defined(__linux__)
namespace
{
// Starts argv[0] in a process group of its own with `output` as its standard output and error, tied
// to the life of the calling thread (the trainer client's, which outlives the child): should the
// program crash or be killed, the trainer dies with it instead of training on for hours and then
// dropping a model nobody files. Returns the child's id, or 0 with errno set.
pid_t spawnTiedToCaller(char* const argv[], int output)
{
    int failure[2] = {-1, -1};
    if (::pipe2(failure, O_CLOEXEC) != 0)
        return 0;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0)
    {
        // Only async-signal-safe calls from here to exec.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127); // the program ended before the request was made
        struct sigaction defaults
        {
        };
        defaults.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal)
            ::sigaction(signal, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int nothing = ::open("/dev/null", O_RDONLY);
        if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
            ::dup2(output, STDERR_FILENO) < 0)
        {
            const int error = errno;
            (void)!::write(failure[1], &error, sizeof error);
            ::_exit(127);
        }
        // Sockets and files the program holds open are none of the trainer's business.
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
        if (::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
#endif
        {
            rlimit limit{};
            const int highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                                    ? static_cast<int>(limit.rlim_cur)
                                    : 65536;
            for (int descriptor = STDERR_FILENO + 1; descriptor < highest; ++descriptor)
                ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
        }
        ::execve(argv[0], argv, environ);
        const int error = errno;
        (void)!::write(failure[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(failure[1]);
    if (child < 0)
    {
        ::close(failure[0]);
        return 0;
    }
    ::setpgid(child, child); // also here, so a kill right after the start reaches the group
    // The pipe closes at the exec; an error number arrives instead when the exec failed.
    int error = 0;
    ssize_t got = 0;
    do
        got = ::read(failure[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    ::close(failure[0]);
    if (got == static_cast<ssize_t>(sizeof error))
    {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR)
        {
        }
        errno = error;
        return 0;
    }
    return child;
}
} // namespace
#endif

bool TrainerProcess::start(const juce::StringArray& arguments)
{
    killAndWait();
    closePipe();
    if (arguments.isEmpty())
        return false;

    int pipeEnds[2] = {-1, -1};
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return false;

    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(arguments.size()));
    for (const auto& argument : arguments)
        texts.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

#if defined(__linux__)
    int result = 0;
    {
        const std::lock_guard lock(childLock);
        pid = spawnTiedToCaller(argv.data(), pipeEnds[1]);
        result = pid != 0 ? 0 : -1;
        group = pid;
        code = 0;
    }
#else
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);

    // A process group of its own, so kill reaches the workers a trainer may start; default signal
    // handling and no blocked signals, whatever the program has set for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t signals;
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);

    int result = 0;
    {
        const std::lock_guard lock(childLock);
        pid_t started = 0;
        result = ::posix_spawn(&started, argv[0], &actions, &attributes, argv.data(), environ);
        pid = result == 0 ? started : 0;
        group = pid;
        code = 0;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
#endif
    ::close(pipeEnds[1]);
    if (result != 0)
    {
        ::close(pipeEnds[0]);
        return false;
    }
    pipeReadEnd = pipeEnds[0];
    return true;
}

int TrainerProcess::read(char* destination, int capacity, int timeoutMs)
{
    if (pipeReadEnd < 0)
        return -1;
    pollfd watched{pipeReadEnd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, timeoutMs);
    if (ready <= 0)
        return 0; // nothing yet, or a signal interrupted the wait
    const auto count = ::read(pipeReadEnd, destination, static_cast<std::size_t>(capacity));
    if (count > 0)
        return static_cast<int>(count);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return 0;
    return -1;
}

bool TrainerProcess::hasEnded()
{
    const std::lock_guard lock(childLock);
    if (pid == 0)
        return true;
    int status = 0;
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == 0)
        return false;
    pid = 0;
    if (reaped < 0)
    {
        code = -1; // reaped elsewhere: the exit code is lost, and the group's id may be reused
        group = 0;
        return true;
    }
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Workers left in the trainer's group would run on unseen. The group's id stays taken while any
    // member lives, so this reaches nothing else.
    endGroup();
    return true;
}

void TrainerProcess::kill()
{
    const std::lock_guard lock(childLock);
    if (pid == 0)
        return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL); // in case it left its group
}

void TrainerProcess::endGroup() noexcept
{
    if (group > 0 && group != ::getpgrp())
        ::kill(-group, SIGKILL);
    group = 0;
}

void TrainerProcess::killAndWait()
{
    const std::lock_guard lock(childLock);
    if (pid == 0)
        return;
    endGroup();
    ::kill(pid, SIGKILL);
    int status = 0;
    pid_t reaped = 0;
    do
        reaped = ::waitpid(pid, &status, 0);
    while (reaped < 0 && errno == EINTR);
    code = reaped == pid ? (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) : -1;
    pid = 0;
}

void TrainerProcess::closePipe() noexcept
{
    if (pipeReadEnd >= 0)
        ::close(pipeReadEnd);
    pipeReadEnd = -1;
}

#endif

} // namespace Capture
