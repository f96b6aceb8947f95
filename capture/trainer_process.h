#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

#if JUCE_WINDOWS
#include <memory>
#endif

namespace Capture
{

// The trainer as a child process, its standard output and standard error joined in one pipe.
//
// Unlike juce::ChildProcess on POSIX systems, reads wait at most a given time (so the reading thread
// can notice a stop request while the trainer is silent), return whatever has arrived instead of
// waiting for a full buffer, and kill() reaches the trainer's whole process group, so workers it
// started cannot keep the pipe open. The child inherits no other open file of the program.
//
// start, read, hasEnded and exitCode belong to one thread (the trainer client's); kill may be
// called from any thread.
class TrainerProcess
{
public:
    TrainerProcess() = default;
    // Kills a child that still runs and waits for it.
    ~TrainerProcess();
    TrainerProcess(const TrainerProcess&) = delete;
    TrainerProcess& operator=(const TrainerProcess&) = delete;

    // Starts arguments[0] with the other elements as its arguments, each passed as it stands (no
    // shell, no quoting on POSIX; the platform's escaping on Windows). A child of an earlier start
    // is killed and reaped first. Returns false when the program could not be started.
    [[nodiscard]] bool start(const juce::StringArray& arguments);

    // Waits up to timeoutMs for output. Returns the number of bytes read (at most `capacity`), 0
    // when none arrived in time, or -1 when the output has ended (every writer closed it).
    [[nodiscard]] int read(char* destination, int capacity, int timeoutMs);

    // Whether the child has exited (or was never started); reaps it the first time and then kills
    // what is left of its process group, so no worker it started outlives it.
    [[nodiscard]] bool hasEnded();
    // After hasEnded: the exit code; a child ended by a signal gives 128 + the signal number.
    [[nodiscard]] int exitCode() const noexcept { return code; }

    // Any thread: ends the child and everything in its process group at once.
    void kill();
    // Kills the child and waits until it is gone.
    void killAndWait();

private:
    void closePipe() noexcept;
#if !JUCE_WINDOWS
    // Kills whatever is left of the child's process group, once; never the program's own group.
    void endGroup() noexcept;
#endif

    std::mutex childLock; // guards the child's identity against kill from another thread
    int code = 0;
#if JUCE_WINDOWS
    std::unique_ptr<juce::ChildProcess> child;
#else
    int pid = 0;   // 0: no child, or reaped
    int group = 0; // the process group made for the child at its start; 0: none left to end
    int pipeReadEnd = -1;
#endif
};

} // namespace Capture
