#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One background thread that runs jobs in the order they were added. Destruction drops the jobs not
// yet started and waits for the running one however long it takes: a busy machine can delay a thread
// for seconds, and a thread killed halfway leaves files and locks in any state (the framework's pool
// kills its threads after half a second).
class JobWorker
{
public:
    JobWorker();
    ~JobWorker();

    JobWorker(const JobWorker&) = delete;
    JobWorker& operator=(const JobWorker&) = delete;

    // Any thread but the worker's.
    void addJob(std::function<void()> job);
    // Drops the jobs not yet started and waits for the running one; later jobs are dropped at once.
    // Any thread but the worker's; the destructor does the same.
    void stop();
    // Drops the jobs not yet started and waits up to `timeoutMs` for the running one to end; true once
    // no job runs. For owners that cancel the running job's work between waits. Any thread but the
    // worker's.
    [[nodiscard]] bool dropJobsAndWait(int timeoutMs);

private:
    void run();

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs; // guarded by lock
    bool running = false;                   // a job runs; guarded by lock
    bool stopping = false;                  // guarded by lock
    std::thread thread;                     // last: it starts at once and uses the members above
};
