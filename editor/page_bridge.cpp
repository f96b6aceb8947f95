/*
 * Serves one page over a loopback HTTP server and carries messages both ways between it and the
 * editor. start() builds the secret path, the PageConnections tracker and the server, then puts a
 * pre-routing check (isAllowed and the declared body length) ahead of three routes: the document,
 * the event POST and the stream. Posted batches are parsed, deduplicated per page id and sequence,
 * queued under eventLock, and handed to listeners one at a time on the message thread through the
 * AsyncUpdater. Scripts go the other way: queueScript numbers each one, keeps a bounded deque of
 * ready-made frames under streamLock and wakes every stream, whose content provider sends whatever
 * its cursor has not reached yet.
 */
#include "editor/page_bridge.h"

#include "editor/page_connections.h"
#include "editor/page_json.h"
#include "library/library_io.h"

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>

namespace
{
// Runs in the page before its own scripts. Page to editor: emitEvent snapshots the payload and
// queues it; one POST at a time carries everything queued, so order is kept; a refused or failed
// batch is sent again, with the same number, until it is taken (the bridge ignores a number it
// has taken already). Editor to page: each stream message is one script, run in global scope in
// arrival order.
constexpr const char* bridgeScriptText = R"JS((function () {
  'use strict';
  var base = location.pathname.replace(/[^\/]*$/, '');
  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  var pageId = Array.prototype.map.call(bytes, function (b) { return (b + 256).toString(16).slice(1); }).join('');
  var queue = [];
  var batch = null;
  var sequence = 0;
  var scheduled = false;
  var retryMs = 50;
  var maxBatchText = 4 * 1024 * 1024;
  var listeners = {};

  function schedule(delay) {
    if (scheduled) return;
    scheduled = true;
    var run = function () { scheduled = false; send(); };
    if (delay > 0) setTimeout(run, delay); else Promise.resolve().then(run);
  }

  function send() {
    if (batch === null) {
      if (queue.length === 0) return;
      var take = 0, size = 0;
      while (take < queue.length && (take === 0 || size + queue[take].length <= maxBatchText)) {
        size += queue[take].length + 1;
        take += 1;
      }
      sequence += 1;
      batch = '{"page":"' + pageId + '","seq":' + sequence + ',"events":[' + queue.splice(0, take).join(',') + ']}';
    }
    fetch(base + 'events', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: batch,
      cache: 'no-store',
      credentials: 'same-origin'
    }).then(function (response) {
      if (response.ok || (response.status >= 400 && response.status < 500 && response.status !== 429)) {
        if (!response.ok) {
          // The batch is gone; the page tells the player what did not arrive.
          console.error('page event batch refused: ' + response.status);
          if (typeof window.onEventsRefused === 'function') {
            try { window.onEventsRefused(response.status); } catch (error) { console.error(error); }
          }
        }
        batch = null;
        retryMs = 50;
        if (queue.length > 0) schedule(0);
      } else {
        schedule(retryMs);
        retryMs = Math.min(retryMs * 2, 2000);
      }
    }, function () {
      schedule(retryMs);
      retryMs = Math.min(retryMs * 2, 2000);
    });
  }

  function emitEvent(id, payload) {
    var text;
    try {
      text = JSON.stringify([String(id), payload === undefined ? null : payload]);
    } catch (error) {
      console.error('page event not sent: ' + error);
      return;
    }
    queue.push(text);
    if (batch === null) schedule(0);
  }

  function addEventListener(id, fn) {
    (listeners[id] = listeners[id] || []).push(fn);
    return [id, fn];
  }

  function removeEventListener(token) {
    var list = listeners[token[0]] || [];
    var at = list.indexOf(token[1]);
    if (at >= 0) list.splice(at, 1);
  }

  window.__JUCE__ = { backend: { emitEvent: emitEvent, addEventListener: addEventListener,
                                 removeEventListener: removeEventListener } };

  var stream = new EventSource(base + 'stream');
  stream.onmessage = function (message) {
    var script;
    try { script = JSON.parse(message.data); } catch (error) { return; }
    try { (0, eval)(script); } catch (error) { console.error(error); }
  };
})();
)JS";

// Both bytes go through unsigned char because std::tolower on a negative char, such as any UTF-8
// byte above 0x7F, is undefined; only ASCII letters are folded.
bool equalsIgnoringCase(char a, char b)
{
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Returns the offset of the first case-insensitive match, or npos: "<SCRIPT" in "<p><Script>"
// gives 3. An empty needle matches at 0.
std::size_t findIgnoringCase(const std::string& text, const std::string& what)
{
    const auto found = std::search(text.begin(), text.end(), what.begin(), what.end(), equalsIgnoringCase);
    return found == text.end() ? std::string::npos : static_cast<std::size_t>(found - text.begin());
}

// The script as one server-sent event: the data line holds the script as a JSON string, so
// line breaks inside it cannot end the event.
std::string makeFrame(std::uint64_t sequence, const juce::String& script)
{
    // For sequence 7 the frame starts "id: 7\ndata: ", so a reconnecting browser sends 7 back as
    // Last-Event-ID and handleStream resumes at 8.
    std::string frame = "id: " + std::to_string(sequence) + "\ndata: ";
    frame += PageJson::quote(script).toStdString();
    frame += "\n\n";
    return frame;
}

// Accepts only 1 to 19 ASCII digits. The largest such value, 9999999999999999999, still fits in 64
// bits, so the accumulation below cannot wrap. Signs, spaces and an absent header all fail.
bool parseSequence(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}
} // namespace

// The script is inserted once here, so every GET of the page serves the same prepared string.
PageBridge::PageBridge(std::string pageDocument)
    : document(withBridgeScript(pageDocument))
{
}

PageBridge::~PageBridge()
{
    {
        // stopping is set under streamLock before the notify, so a stream between its predicate
        // check and its wait cannot miss it; each woken stream sends what is left and then calls
        // sink.done().
        const std::lock_guard lock(streamLock);
        stopping = true;
    }
    streamChanged.notify_all();
    // stop() makes listen_after_bind return, so the join below ends; the server object is
    // destroyed only after its thread has finished.
    if (server != nullptr)
        server->stop();
    if (serverThread.joinable())
        serverThread.join();
    server.reset();
    // Events still queued are never dispatched once this returns.
    cancelPendingUpdate();
}

const char* PageBridge::bridgeScript() noexcept
{
    return bridgeScriptText;
}

std::string PageBridge::withBridgeScript(const std::string& source)
{
    const std::string element = std::string("<script>\n") + bridgeScriptText + "</script>\n";
    // The element goes before the first "<script" in any letter case, so the page's own scripts
    // already see window.__JUCE__. Without one it goes before "</body", and without that at the
    // very end.
    auto at = findIgnoringCase(source, "<script");
    if (at == std::string::npos)
        at = findIgnoringCase(source, "</body");
    if (at == std::string::npos)
        at = source.size();
    std::string result;
    result.reserve(source.size() + element.size());
    // Everything before and after the insertion point is copied unchanged.
    result.append(source, 0, at).append(element).append(source, at, std::string::npos);
    return result;
}

bool PageBridge::start(int preferredPort)
{
    // A second call starts nothing new; it only reports whether the first one succeeded.
    if (server != nullptr)
        return isRunning();
    // sodium_init must succeed before randombytes_buf is used.
    if (sodium_init() < 0)
        return false;

    // 32 random bytes become 64 lowercase hex digits; sodium_bin2hex needs room for a terminating
    // NUL, hence 65 chars.
    std::array<unsigned char, 32> secret{};
    randombytes_buf(secret.data(), secret.size());
    std::array<char, 65> hex{};
    sodium_bin2hex(hex.data(), hex.size(), secret.data(), secret.size());
    token = hex.data();
    pathPrefix = "/" + token + "/";

    connections = std::make_unique<PageConnections>(
        [this]
        {
            // Taken and released first, so a stream checking its flag cannot miss the wake-up.
            {
                const std::lock_guard lock(streamLock);
            }
            streamChanged.notify_all();
        });
    server = std::make_unique<PageServer>(*connections);
    // Each accepted socket's work goes to a ConnectionThreads queue, which records its arrival
    // with connections.
    server->new_task_queue = [this] { return new ConnectionThreads(*connections); };
    // The logger runs after every response on that connection's thread. It puts the connection
    // back into the waiting phase, which restarts its request deadline.
    server->set_logger([this](const httplib::Request&, const httplib::Response&) { connections->waiting(); });
    // The library's default also sets SO_REUSEPORT, which would let a second bridge (or another
    // program) bind the same port and take some of this page's connections.
    server->set_socket_options(
        [](auto socket)
        {
            int yes = 1;
            setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof(yes));
        });
    // Bodies are capped at maxBatchBytes, 32 << 20 = 33554432 bytes.
    server->set_payload_max_length(maxBatchBytes);
    // A large batch on a busy machine can stall longer than the library's five seconds; the page
    // is local, so waiting longer costs nothing but lets the batch through.
    server->set_read_timeout(30, 0);
    server->set_write_timeout(30, 0);
    // An idle kept-alive connection holds up stop() for up to this long.
    server->set_keep_alive_timeout(1);
    // process_and_close_socket counts down from this per connection.
    server->set_keep_alive_max_count(1000);
    server->set_default_headers({{"Cache-Control", "no-store"},
                                 {"Referrer-Policy", "no-referrer"},
                                 {"X-Content-Type-Options", "nosniff"}});

    server->set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response)
        {
            // Runs before any route. A request failing isAllowed, including any path outside the
            // secret prefix, is answered 403 and reaches no route.
            if (!isAllowed(request))
            {
                response.status = 403;
                response.set_content("Forbidden", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            // Refused by its announced length, before any of it is read; the connection closes.
            if (std::strtoull(request.get_header_value("Content-Length").c_str(), nullptr, 10) >
                maxBatchBytes)
            {
                // strtoull reads a missing or non-numeric Content-Length as 0, so only a declared
                // length above 33554432 bytes gets here.
                response.status = 413;
                response.set_header("Connection", "close");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
    server->Get(pathPrefix,
                [this](const httplib::Request&, httplib::Response& response)
                {
                    // handling() marks the connection busy, so its request deadline no longer
                    // applies while the response is produced.
                    connections->handling();
                    response.set_content(document, "text/html; charset=utf-8");
                });
    server->Post(pathPrefix + "events",
                 [this](const httplib::Request& request, httplib::Response& response)
                 {
                     connections->handling();
                     handleEvents(request, response);
                 });
    // No handling() call here: handleStream moves the connection into the streaming phase itself.
    server->Get(pathPrefix + "stream", [this](const httplib::Request& request, httplib::Response& response)
                { handleStream(request, response); });

    int bound = 0;
    // A port outside 1 to 65535 goes straight to an ephemeral one. bind_to_any_port returns the
    // chosen port, or a value of 0 or less on failure.
    if (preferredPort > 0 && preferredPort <= 65535 && server->bind_to_port("127.0.0.1", preferredPort))
        bound = preferredPort;
    else
        bound = server->bind_to_any_port("127.0.0.1");
    if (bound <= 0)
    {
        server.reset();
        connections.reset();
        return false;
    }
    // Host and Origin must name this exact text, so a request addressed to localhost:<port>
    // differs and is refused.
    expectedHost = "127.0.0.1:" + std::to_string(bound);
    expectedOrigin = "http://" + expectedHost;
    // Shared with the thread so the wait below also ends when listening fails before is_running()
    // ever turns true.
    auto listenEnded = std::make_shared<std::atomic<bool>>(false);
    serverThread = std::thread(
        [this, listenEnded]
        {
            server->listen_after_bind();
            *listenEnded = true;
        });
    // stop() does nothing to a server that has not started listening yet, so wait for it.
    while (!server->is_running() && !*listenEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // is_running() still false here means listen_after_bind has already returned, so the join does
    // not block.
    if (!server->is_running())
    {
        serverThread.join();
        server.reset();
        connections.reset();
        return false;
    }
    // port is set last, so isRunning() and getPageAddress() report nothing until serving has
    // begun.
    port = bound;
    return true;
}

juce::String PageBridge::getPageAddress() const
{
    if (!isRunning())
        return {};
    return juce::String("http://") + expectedHost + pathPrefix;
}

bool PageBridge::isPageAddress(const juce::String& url) const
{
    const auto address = getPageAddress();
    // A prefix test, so the document, its events and stream paths, and any query on them all
    // count. Before start the address is empty and nothing matches.
    return address.isNotEmpty() && url.startsWith(address);
}

bool PageBridge::isAllowed(const httplib::Request& request) const
{
    const auto& path = request.path;
    // The path must begin with the whole "/<token>/" prefix. sodium_memcmp takes the same time
    // wherever the bytes differ, so response timing does not show how much of the token matched.
    if (path.size() < pathPrefix.size() ||
        sodium_memcmp(path.data(), pathPrefix.data(), pathPrefix.size()) != 0)
        return false;
    // Exactly one Host header, equal to expectedHost; duplicates are refused rather than picking
    // one.
    if (request.get_header_value_count("Host") != 1 || request.get_header_value("Host") != expectedHost)
        return false;
    // Origin may be absent on GET, but if present there must be exactly one and it must match.
    const auto origins = request.get_header_value_count("Origin");
    if (origins > 1 || (origins == 1 && request.get_header_value("Origin") != expectedOrigin))
        return false;
    // Browsers always send Origin with a POST; a form or script elsewhere cannot fake ours.
    if (request.method != "GET" && origins == 0)
        return false;
    return true;
}

std::optional<PageBridge::EventBatch> PageBridge::parseEventBatch(const std::string& body)
{
    // The whole body must parse as JSON. Anything but an object with an "events" array and a
    // numeric "seq" yields nothing, which handleEvents answers with 400.
    juce::var parsed;
    if (!Library::parseJson(juce::String::fromUTF8(body.data(), static_cast<int>(body.size())), parsed))
        return std::nullopt;
    const auto* object = parsed.getDynamicObject();
    const auto* events = object != nullptr ? object->getProperty("events").getArray() : nullptr;
    const auto& sequenceValue = object != nullptr ? object->getProperty("seq") : juce::var();
    if (events == nullptr || !(sequenceValue.isInt() || sequenceValue.isInt64() || sequenceValue.isDouble()))
        return std::nullopt;
    EventBatch batch;
    batch.page = object->getProperty("page").toString().toStdString();
    batch.sequence = static_cast<juce::int64>(sequenceValue);
    batch.events.reserve(static_cast<std::size_t>(events->size()));
    for (const auto& event : *events)
    {
        const auto* pair = event.getArray();
        // An entry that is not an array, or whose first element is not a string, is skipped
        // without failing the batch. ["ready"] gets a void payload, and elements after the second
        // are ignored.
        if (pair == nullptr || pair->size() < 1 || !pair->getReference(0).isString())
            continue;
        batch.events.emplace_back(pair->getReference(0).toString(),
                                  pair->size() > 1 ? pair->getReference(1) : juce::var());
    }
    return batch;
}

void PageBridge::handleEvents(const httplib::Request& request, httplib::Response& response)
{
    auto batch = parseEventBatch(request.body);
    if (!batch)
    {
        response.status = 400;
        return;
    }
    const auto& page = batch->page;
    const auto sequence = batch->sequence;

    std::vector<PendingEvent> accepted;
    accepted.reserve(batch->events.size());
    // Each event is charged an equal share of the body: a 9000-byte body with 3 events charges
    // 3000 each, so delivering all of them removes the body from pendingEventBytes again. The
    // division runs only inside the loop, so there is at least one event.
    for (auto& [id, payload] : batch->events)
        accepted.push_back({std::move(id), std::move(payload), request.body.size() / batch->events.size()});

    {
        const std::lock_guard lock(eventLock);
        const auto known = std::find_if(lastBatchOfPage.begin(), lastBatchOfPage.end(),
                                        [&page](const auto& entry) { return entry.first == page; });
        // A sequence at or below the last one taken from this page is a resend after a lost
        // response. 204 lets the page drop it without the events being queued twice.
        if (known != lastBatchOfPage.end() && sequence <= known->second)
        {
            response.status = 204; // a retry of a batch that was taken already
            return;
        }
        // Refused only when something is already pending, so one batch larger than
        // maxPendingEventBytes still gets into an empty queue. 503 makes the page retry with
        // backoff.
        if (pendingEventBytes + request.body.size() > maxPendingEventBytes && !pendingEvents.empty())
        {
            response.status = 503; // the page sends it again later
            return;
        }
        // The page's number is recorded only now, after acceptance, so a batch refused with 503 is
        // not treated as taken when it comes back.
        if (known != lastBatchOfPage.end())
            lastBatchOfPage.erase(known);
        // Moving the page to the back keeps the deque ordered by last contact, so the front is
        // always the page heard from least recently.
        lastBatchOfPage.emplace_back(page, sequence);
        if (lastBatchOfPage.size() > maxTrackedPages)
            lastBatchOfPage.pop_front(); // the page heard from least recently
        for (auto& event : accepted)
        {
            pendingEventBytes += event.bytes;
            pendingEvents.push_back(std::move(event));
        }
    }
    // Events are dispatched later on the message thread; the 204 goes out without waiting for
    // them.
    triggerAsyncUpdate();
    response.status = 204;
}

void PageBridge::handleAsyncUpdate()
{
    // Events are taken one at a time, with eventLock released during dispatch. HTTP threads can
    // keep adding while listeners run, and a listener may itself queue scripts or events.
    const juce::WeakReference<PageBridge> alive(this);
    for (;;)
    {
        PendingEvent event;
        {
            const std::lock_guard lock(eventLock);
            if (pendingEvents.empty())
                return;
            event = std::move(pendingEvents.front());
            pendingEvents.pop_front();
            // min keeps the count from wrapping below zero, since the per-event shares are rounded
            // down.
            pendingEventBytes -= std::min(pendingEventBytes, event.bytes);
        }
        dispatchEvent(event.id, event.payload);
        // The weak reference turns null if a listener destroyed this bridge; taking eventLock
        // after that would touch freed memory.
        if (alive == nullptr)
            return; // a listener closed the editor
    }
}

void PageBridge::addEventListener(const juce::String& id, Listener listener)
{
    // The map is used only on the message thread, so no lock guards it.
    listeners[id] = std::move(listener);
}

void PageBridge::dispatchEvent(const juce::String& id, const juce::var& payload)
{
    const auto found = listeners.find(id);
    if (found == listeners.end() || !found->second)
        return;
    const auto listener = found->second; // a listener may replace itself
    // A listener's exception is logged in debug builds and swallowed, so one failing event does
    // not stop handleAsyncUpdate from delivering the rest.
    try
    {
        listener(payload);
    }
    catch (const std::exception& error)
    {
        DBG("page event " << id << " failed: " << error.what());
    }
    catch (...)
    {
        DBG("page event " << id << " failed");
    }
}

void PageBridge::setScriptObserver(std::function<void(const juce::String&)> observer)
{
    const std::lock_guard lock(observerLock);
    scriptObserver = std::move(observer);
}

void PageBridge::evaluate(const juce::String& script)
{
    queueScript(script, false);
}

void PageBridge::evaluateLatest(const juce::String& script)
{
    queueScript(script, true);
}

void PageBridge::queueScript(const juce::String& script, bool latestOnly)
{
    {
        // The observer runs under observerLock on the caller's thread, before the script gets its
        // number.
        const std::lock_guard lock(observerLock);
        if (scriptObserver)
            scriptObserver(script);
    }
    {
        const std::lock_guard lock(streamLock);
        // Numbers are handed out under streamLock and frames appended in the same order, so
        // retained holds contiguous sequences: index i holds front().sequence + i.
        const auto sequence = nextSequence++;
        if (latestOnly)
        {
            // Marks the previous latest-only frame as skipped if it is still retained: with front
            // 10 and lastLatestOnly 13 it is retained[3]. If 13 was already evicted, the test
            // against front() fails and nothing is marked.
            if (lastLatestOnly != 0 && !retained.empty() && lastLatestOnly >= retained.front().sequence)
                retained[static_cast<std::size_t>(lastLatestOnly - retained.front().sequence)].superseded =
                    true;
            lastLatestOnly = sequence;
        }
        retained.push_back({sequence, makeFrame(sequence, script)});
        retainedBytes += retained.back().frame.size();
        // The oldest frames are dropped until both limits hold, but the newest frame always stays,
        // even one larger than maxRetainedScriptBytes.
        while (retained.size() > 1 &&
               (retained.size() > maxRetainedScripts || retainedBytes > maxRetainedScriptBytes))
        {
            retainedBytes -= retained.front().frame.size();
            retained.pop_front();
        }
    }
    // Notified after the lock is released, so the woken streams can take it at once.
    streamChanged.notify_all();
}

void PageBridge::handleStream(const httplib::Request& request, httplib::Response& response)
{
    // A new page starts with the scripts queued from now on; a stream that reconnects resumes
    // after the last script it received.
    auto cursor = std::make_shared<std::uint64_t>(0);
    {
        // cursor is the next sequence this stream will send. It is shared because the content
        // provider is called again and again and needs it kept between calls.
        const std::lock_guard lock(streamLock);
        *cursor = nextSequence;
        std::uint64_t lastSeen = 0;
        // With nextSequence 42, a Last-Event-ID of 37 resumes at 38. A value of 42 or more, or one
        // that does not parse, starts at 42 like a new page.
        if (parseSequence(request.get_header_value("Last-Event-ID"), lastSeen) && lastSeen < nextSequence)
            *cursor = lastSeen + 1;
    }

    // A stream keeps its own thread (see PageConnections) and ends when a newer one needs its place.
    const auto ended = connections->streaming();
    response.set_header("X-Accel-Buffering", "no");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, cursor, ended](std::size_t, httplib::DataSink& sink)
        {
            std::string out;
            bool finished = false;
            {
                std::unique_lock lock(streamLock);
                // Wakes on a new script, on shutdown or on being ended, and after 10 seconds at
                // most, in which case a keep-alive comment is sent.
                streamChanged.wait_for(lock, std::chrono::seconds(10),
                                       [&] { return stopping || *ended || *cursor < nextSequence; });
                if (*ended && !stopping)
                    return false; // its page reconnects and resumes after the last script it got
                if (!retained.empty())
                {
                    const auto first = retained.front().sequence; // sequences are contiguous
                    if (*cursor < first)
                        *cursor = first; // fell behind the retained scripts
                    // With first 10, cursor 12 and five retained frames, indexes 2 to 4 (sequences
                    // 12 to 14) are sent, leaving out superseded ones.
                    for (auto i = static_cast<std::size_t>(*cursor - first); i < retained.size(); ++i)
                        if (!retained[i].superseded)
                            out += retained[i].frame;
                }
                *cursor = nextSequence;
                // finished carries stopping out of the lock: the remaining frames are written
                // first, then the response is completed with done().
                finished = stopping;
            }
            if (out.empty() && !finished)
                out = ":\n\n"; // keeps the connection alive and notices a closed one
            // A failed write means the page went away; returning false ends this response and
            // frees its thread.
            if (!out.empty() && !sink.write(out.data(), out.size()))
                return false;
            if (finished)
                sink.done();
            return true;
        });
}
