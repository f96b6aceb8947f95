#pragma once

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib
{
class Server;
struct Request;
struct Response;
} // namespace httplib
class PageConnections;

// The transport between the page document and the editor: a small HTTP server on 127.0.0.1 that
// only answers requests below a random secret path, from its own address and origin.
//
//   GET  /<token>/        the page document with the bridge script in front of its own scripts
//   POST /<token>/events  one ordered batch of page events (the page sends one batch at a time)
//   GET  /<token>/stream  the scripts to run in the page, in order (server-sent events)
//
// Anything else, a request with another Host, a foreign Origin, or one without Origin on POST,
// is answered 403. Page events reach their listeners on the message thread in the order the page
// emitted them. Every connection has its own thread, and slow, idle or surplus connections and
// streams are closed (see PageConnections), so no other local program can stop the page's events.
class PageBridge final : private juce::AsyncUpdater
{
public:
    using Listener = std::function<void(const juce::var& payload)>;

    // Message thread. The document is served byte for byte apart from the inserted script.
    explicit PageBridge(std::string pageDocument);
    // Message thread: stops the server and waits for its threads (a stream in progress ends at
    // once); events not yet delivered are dropped.
    ~PageBridge() override;

    // Message thread: binds `preferredPort` on 127.0.0.1 when it is free (the page's origin, and
    // with it what the page keeps in the browser's storage, then stays the same from one start to
    // the next), else an ephemeral port, and starts serving. A port in use by anyone else is never
    // shared. Returns false when no port could be bound or the secret could not be made. Blocks
    // only to bind.
    [[nodiscard]] bool start(int preferredPort = 0);
    [[nodiscard]] bool isRunning() const noexcept { return port > 0; }

    // "http://127.0.0.1:<port>/<token>/", empty before start. Any thread.
    [[nodiscard]] juce::String getPageAddress() const;
    // True for addresses of this bridge's page (the only ones the editor's view may open).
    [[nodiscard]] bool isPageAddress(const juce::String& url) const;
    [[nodiscard]] int getPort() const noexcept { return port; }

    // Message thread, before or after start: the listener for one event id (replaces an earlier
    // one). Events without a listener are dropped.
    void addEventListener(const juce::String& id, Listener listener);
    // Message thread: runs the listener of `id` now, as if the page had emitted it.
    void dispatchEvent(const juce::String& id, const juce::var& payload);

    // Any thread, never blocks beyond a short lock: queues a script for the page. Scripts run in
    // the page in the order they were queued. A page that is not connected loses them; a stream
    // that reconnects resumes where it stopped while the scripts are still retained.
    void evaluate(const juce::String& script);
    // As evaluate, for a script that makes every earlier one queued this way pointless (a full
    // state snapshot): a stream that fell behind skips the older ones it has not sent yet, so a
    // slow page catches up with the newest state at once instead of replaying stale ones.
    void evaluateLatest(const juce::String& script);

    // Tests: called with each script as it is queued (on the calling thread).
    void setScriptObserver(std::function<void(const juce::String&)> observer);

    // One POSTed event batch: {"page": id, "seq": number, "events": [[id, payload?], ...]}.
    struct EventBatch
    {
        std::string page;
        juce::int64 sequence = 0;
        std::vector<std::pair<juce::String, juce::var>>
            events; // entries that are not [text, ...] are left out
    };
    // Any thread: the batch a request body holds, or nothing when it is not one (also when it nests
    // deeper than the parser can follow).
    [[nodiscard]] static std::optional<EventBatch> parseEventBatch(const std::string& body);

    // The script that defines window.__JUCE__.backend in the page.
    [[nodiscard]] static const char* bridgeScript() noexcept;
    // The document with the bridge script inserted before its first <script> element (or before
    // </body>, or at the end).
    [[nodiscard]] static std::string withBridgeScript(const std::string& document);

    // Limits of the queues.
    static constexpr std::size_t maxBatchBytes = 32u << 20;
    static constexpr std::size_t maxPendingEventBytes = 64u << 20;
    static constexpr std::size_t maxRetainedScripts = 2048;
    static constexpr std::size_t maxRetainedScriptBytes = 32u << 20;
    static constexpr std::size_t maxTrackedPages = 16;

private:
    struct PendingEvent
    {
        juce::String id;
        juce::var payload;
        std::size_t bytes = 0;
    };

    void queueScript(const juce::String& script, bool latestOnly);

    struct StreamMessage
    {
        std::uint64_t sequence = 0;
        std::string frame;       // one complete server-sent event
        bool superseded = false; // a later latest-only script replaces it
    };

    void handleAsyncUpdate() override;
    [[nodiscard]] bool isAllowed(const httplib::Request& request) const;
    void handleEvents(const httplib::Request& request, httplib::Response& response);
    void handleStream(const httplib::Request& request, httplib::Response& response);

    const std::string document; // with the bridge script
    std::string token;          // 64 hex digits
    std::string pathPrefix;     // "/<token>/"
    std::string expectedHost;   // "127.0.0.1:<port>"
    std::string expectedOrigin; // "http://127.0.0.1:<port>"
    int port = 0;

    std::map<juce::String, Listener> listeners;

    std::mutex eventLock;
    std::deque<PendingEvent> pendingEvents;
    std::size_t pendingEventBytes = 0;
    // The last batch number taken from each of the most recently heard pages, most recent last.
    // Each page (a reload is a new page) numbers its batches from 1.
    std::deque<std::pair<std::string, juce::int64>> lastBatchOfPage;

    std::mutex streamLock;
    std::condition_variable streamChanged;
    std::deque<StreamMessage> retained;
    std::size_t retainedBytes = 0;
    std::uint64_t nextSequence = 1;
    std::uint64_t lastLatestOnly = 0; // sequence of the newest latest-only script, 0: none
    bool stopping = false;

    std::mutex observerLock;
    std::function<void(const juce::String&)> scriptObserver;

    std::unique_ptr<PageConnections> connections; // outlives the server, which uses it
    std::unique_ptr<httplib::Server> server;
    std::thread serverThread;

    JUCE_DECLARE_WEAK_REFERENCEABLE(PageBridge)
    JUCE_DECLARE_NON_COPYABLE(PageBridge)
};
