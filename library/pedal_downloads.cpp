/*
 * Runs one download per pedal name at a time, each on a thread of its own, and lets later callers
 * of fetch join a running download as extra listeners. Progress and the final result reach the
 * message thread through callAsync, and each posted call checks alive before calling back. A
 * finished download stays in the list until the next fetch or the destructor joins its thread.
 */
#include "library/pedal_downloads.h"

namespace Library
{
namespace
{

class SharedPedalDownloads : public PedalDownloads, public juce::DeletedAtShutdown
{
public:
    // Clears the singleton pointer, so a later getInstance never returns this deleted object.
    ~SharedPedalDownloads() override { clearSingletonInstance(); }
    JUCE_DECLARE_SINGLETON(SharedPedalDownloads, false)
};

JUCE_IMPLEMENT_SINGLETON(SharedPedalDownloads)

} // namespace

PedalDownloads::PedalDownloads(int readTimeoutLimitMs_, int progressWindowLimitMs_)
    : readTimeoutLimitMs(readTimeoutLimitMs_)
    , progressWindowLimitMs(progressWindowLimitMs_)
{
}

PedalDownloads::~PedalDownloads()
{
    // Cleared first, so calls already posted to the message thread do nothing once this object is
    // gone.
    alive->store(false);
    std::vector<std::unique_ptr<Download>> ending;
    {
        std::lock_guard guard(lock);
        // Joined outside the lock: run still takes it in reportProgress and finish, so joining
        // while holding it would deadlock.
        ending.swap(downloads);
    }
    for (auto& download : ending)
    {
        // A request caught while its connection opens notices the cancel only at its next step.
        do
            download->request.cancel();
        while (download->endedFuture.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
        // Joined only once run has set ended, after finish.
        download->thread.join();
    }
}

PedalDownloads* PedalDownloads::getInstance()
{
    return SharedPedalDownloads::getInstance();
}

void PedalDownloads::fetch(const juce::String& pedalName, ContentFetch::ProgressCallback progress,
                           ContentFetch::DoneCallback done)
{
    // Threads of finished downloads are joined before the list is searched or grows.
    joinFinished();
    std::lock_guard guard(lock);
    for (auto& download : downloads)
    {
        if (download->inFlight && download->pedal == pedalName)
        {
            // Show the joining caller how far the download has come.
            if (progress && download->verified > 0)
                juce::MessageManager::callAsync(
                    [guardAlive = alive, progress, verified = download->verified, total = download->total]
                    {
                        if (guardAlive->load())
                            progress(verified, total);
                    });
            download->listeners.push_back({std::move(progress), std::move(done)});
            return;
        }
    }

    // The thread starts while fetch still holds the lock, so its first report waits until fetch
    // returns. The Download lives on the heap, so the reference given to the thread survives later
    // growth of the vector.
    auto download = std::make_unique<Download>(readTimeoutLimitMs, progressWindowLimitMs);
    download->pedal = pedalName;
    download->listeners.push_back({std::move(progress), std::move(done)});
    auto& started = *download;
    downloads.push_back(std::move(download));
    started.thread = std::thread([this, &started] { run(started); });
}

void PedalDownloads::cancel(const juce::String& pedalName)
{
    std::lock_guard guard(lock);
    // Only signals the request; the thread still calls finish, so every listener gets its done
    // call with what downloadPedal returns.
    for (auto& download : downloads)
        if (download->inFlight && download->pedal == pedalName)
            download->request.cancel();
}

bool PedalDownloads::isFetching(const juce::String& pedalName) const
{
    std::lock_guard guard(lock);
    for (const auto& download : downloads)
        if (download->inFlight && download->pedal == pedalName)
            return true;
    return false;
}

void PedalDownloads::run(Download& download)
{
    const auto error = ContentFetch::downloadPedal(download.pedal, download.request,
                                                   [this, &download](int verified, int total)
                                                   { reportProgress(download, verified, total); });
    finish(download, error);
    // The destructor waits on this promise before joining the thread.
    download.ended.set_value();
}

void PedalDownloads::reportProgress(Download& download, int verified, int total)
{
    std::vector<ContentFetch::ProgressCallback> callbacks;
    {
        // Stored so that a caller joining later gets the latest counts at once.
        std::lock_guard guard(lock);
        download.verified = verified;
        download.total = total;
        for (const auto& listener : download.listeners)
            if (listener.progress)
                callbacks.push_back(listener.progress);
    }
    if (!callbacks.empty())
        juce::MessageManager::callAsync(
            [guardAlive = alive, callbacks = std::move(callbacks), verified, total]
            {
                if (guardAlive->load())
                    for (const auto& callback : callbacks)
                        callback(verified, total);
            });
}

void PedalDownloads::finish(Download& download, const juce::String& error)
{
    std::vector<ContentFetch::DoneCallback> callbacks;
    {
        // Leaves the in-flight set first: a request after this starts a download of its own.
        std::lock_guard guard(lock);
        download.inFlight = false;
        for (const auto& listener : download.listeners)
            if (listener.done)
                callbacks.push_back(listener.done);
        // The listeners are cleared, so no callback is kept after its one done call.
        download.listeners.clear();
    }
    if (!callbacks.empty())
        juce::MessageManager::callAsync(
            [guardAlive = alive, callbacks = std::move(callbacks), error]
            {
                if (guardAlive->load())
                    for (const auto& callback : callbacks)
                        callback(error);
            });
}

void PedalDownloads::joinFinished()
{
    std::vector<std::unique_ptr<Download>> finished;
    {
        std::lock_guard guard(lock);
        for (auto it = downloads.begin(); it != downloads.end();)
        {
            // Only downloads that have passed finish are taken out; their threads are joined
            // outside the lock.
            if (!(*it)->inFlight)
            {
                finished.push_back(std::move(*it));
                it = downloads.erase(it);
            }
            else
                ++it;
        }
    }
    // These threads have posted their last report and are ending.
    for (auto& download : finished)
        download->thread.join();
}

} // namespace Library
