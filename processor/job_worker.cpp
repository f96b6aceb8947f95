/*
 * Runs queued jobs one at a time, in the order they were added, on a thread started by the
 * constructor. stop discards jobs not yet started, waits for the running job to finish and joins
 * the thread. After stop, addJob drops the job.
 */
#include "processor/job_worker.h"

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
    changed.notify_one();
    if (thread.joinable())
        thread.join();
}

void JobWorker::addJob(std::function<void()> job)
{
    {
        const std::lock_guard guard(lock);
        if (stopping)
            return;
        jobs.push_back(std::move(job));
    }
    changed.notify_one();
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
        }
        job();
    }
}
