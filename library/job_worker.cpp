/*
 * Runs queued jobs one at a time on a thread started in the constructor. addJob queues a job under
 * the lock and wakes run, which sets running, calls the job outside the lock, then clears running
 * and notifies. stop sets stopping, so run returns before its next job and addJob ignores new
 * ones, then joins the thread.
 */
#include "library/job_worker.h"

#include <chrono>

JobWorker::JobWorker()
    : thread([this] { run(); })
{
}

JobWorker::~JobWorker()
{
    stop();
}

void JobWorker::stop()
{
    {
        const std::lock_guard guard(lock);
        stopping = true;
        jobs.clear();
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

bool JobWorker::dropJobsAndWait(int timeoutMs)
{
    std::unique_lock guard(lock);
    jobs.clear();
    // True at once when no job runs; false when the time-out passes first.
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return !running; });
}

void JobWorker::addJob(std::function<void()> job)
{
    {
        const std::lock_guard guard(lock);
        if (stopping)
            return;
        jobs.push_back(std::move(job));
    }
    changed.notify_all();
}

void JobWorker::run()
{
    for (;;)
    {
        std::function<void()> job;
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [this] { return stopping || !jobs.empty(); });
            if (stopping)
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
            running = true;
        }
        job();
        job = nullptr; // what it holds goes before anyone hears that it ended
        {
            const std::lock_guard guard(lock);
            running = false;
        }
        changed.notify_all();
    }
}
