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

bool TrainerProcess::start(const juce::StringArray& arguments)
{
    killAndWait();
    closePipe();
    if (arguments.isEmpty())
        return false;

    int pipeEnds[2] = {-1, -1};
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Sockets and files the program holds open are none of the trainer's business.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif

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

    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(arguments.size()));
    for (const auto& argument : arguments)
        texts.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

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
