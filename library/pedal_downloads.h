#pragma once

#include "library/content_fetch.h"
#include "library/http_request.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The pedal downloads in flight, each on a thread of its own. A second request for a pedal that is
// already downloading joins that download and receives its reports. Reports are posted to the
// message thread and dropped once this object is gone. Destruction cancels every download and
// joins its thread.
namespace Library
{

class PedalDownloads
{
public:
    // readTimeoutLimitMs replaces the requests' read time-out and progressWindowLimitMs their
    // progress window when not zero (tests hold or trickle replies).
    explicit PedalDownloads(int readTimeoutLimitMs = 0, int progressWindowLimitMs = 0);
    virtual ~PedalDownloads();

    // Starts the download, or joins the one in flight for the same name (exact text). Progress
    // reports (files verified, total files) follow each verified file; done reports the error
    // text, empty on success, once. Either callback may be empty. Message thread; never blocks on
    // the network.
    void fetch(const juce::String& pedalName, ContentFetch::ProgressCallback progress,
               ContentFetch::DoneCallback done);

    // Cancels the pedal's download; its callers are told "The download was cancelled.".
    void cancel(const juce::String& pedalName);

    [[nodiscard]] bool isFetching(const juce::String& pedalName) const;

    // The process-wide downloads, shared by every processor in a host and ended at the
    // framework's shutdown.
    [[nodiscard]] static PedalDownloads* getInstance();

private:
    struct Listener
    {
        ContentFetch::ProgressCallback progress;
        ContentFetch::DoneCallback done;
    };
    struct Download
    {
        juce::String pedal;
        std::vector<Listener> listeners; // guarded by the owner's lock
        int verified = 0;                // guarded by the owner's lock
        int total = 0;                   // guarded by the owner's lock
        bool inFlight = true;            // guarded by the owner's lock
        Download(int readTimeoutLimitMs, int progressWindowLimitMs)
            : request(readTimeoutLimitMs, progressWindowLimitMs)
        {
        }
        HttpRequest request;
        std::promise<void> ended;
        std::future<void> endedFuture = ended.get_future();
        std::thread thread;
    };

    void run(Download& download);
    void reportProgress(Download& download, int verified, int total);
    void finish(Download& download, const juce::String& error);
    void joinFinished();

    const int readTimeoutLimitMs;
    const int progressWindowLimitMs;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    mutable std::mutex lock;
    std::vector<std::unique_ptr<Download>> downloads; // guarded by lock

    JUCE_DECLARE_NON_COPYABLE(PedalDownloads)
};

} // namespace Library
