/*
 * Performs HTTP GET, POST and streamed downloads through cpp-httplib, with its own redirect
 * handling, size limits and cancellation. perform loops once per hop: it splits the address,
 * refuses origins the service config does not allow, builds a fresh client and request, and takes
 * the body through callbacks that enforce the size limit and feed a ProgressWatch thread that
 * stops stalled transfers. Redirects are resolved here, so a bearer token goes only to its own
 * origin and a POST body never leaves its origin. cancel may run on another thread and stops
 * whichever client is active, under clientLock.
 */
#include "library/http_request.h"

#include "library/service_config.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace Library
{
namespace
{

bool isRedirect(int status)
{
    // Only these statuses are followed; any other, 300 and 304 among them, is returned as it came.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The HTTP library hands header values back percent-decoded. A Location gets its escapes back for the
// bytes that cannot stand in an address (spaces, non-ASCII, "%" itself); an escaped "/", "?" or "+"
// cannot be told from a plain one.
juce::String escapedLocation(const std::string& decoded)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(decoded.size());
    for (const char c : decoded)
    {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes, space, DEL and above, and the listed punctuation are escaped; a space
        // becomes "%20" and the byte 0xC3 becomes "%C3".
        if (byte <= 0x20 || byte >= 0x7f || std::strchr("\"%<>\\^`{|}", c) != nullptr)
        {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
        else
            out += c;
    }
    return juce::String::fromUTF8(out.c_str());
}

// A line break in a header would end it early and start another of the text's choosing.
bool breaksHeader(const juce::String& text)
{
    return text.containsAnyOf("\r\n");
}

void setTimeout(int ms, const std::function<void(time_t, time_t)>& setter)
{
    // Milliseconds are split into seconds and microseconds, so 1500 gives (1, 500000); 0 or a
    // negative value becomes 1 ms.
    const int clamped = std::max(1, ms);
    setter(static_cast<time_t>(clamped / 1000), static_cast<time_t>((clamped % 1000) * 1000));
}

juce::int64 lengthOf(const httplib::Response& reply)
{
    if (!reply.has_header("Content-Length"))
        return -1;
    const auto text = juce::String(reply.get_header_value("Content-Length")).trim();
    // Only a plain run of fewer than 19 digits is read, so the value fits an int64; anything else
    // counts as no length, -1.
    return text.isNotEmpty() && text.containsOnly("0123456789") && text.length() < 19
               ? text.getLargeIntValue()
               : -1;
}

// Watches one request on a thread of its own and stops it when it makes too little progress: the
// headers must arrive within the first allowance, then every window must bring minBytes of the
// body. The owner calls finish before the client goes.
class ProgressWatch
{
public:
    using Clock = std::chrono::steady_clock;

    // The first window ends after headerAllowance, not window, so connecting and the headers get
    // their own time; the thread starts in the body, after every member it reads is set.
    ProgressWatch(std::chrono::milliseconds headerAllowance, std::chrono::milliseconds window_,
                  juce::int64 minBytes_, std::function<void()> stop_)
        : window(window_)
        , minBytes(minBytes_)
        , stop(std::move(stop_))
        , windowEnd(Clock::now() + headerAllowance)
    {
        thread = std::thread([this] { watch(); });
    }

    ~ProgressWatch() { finish(); }

    // The window restarts when the headers arrive and body bytes count from there; the notify
    // wakes the watcher so it sees the moved windowEnd.
    void headersArrived()
    {
        {
            std::lock_guard lock(mutex);
            headers = true;
            bytesAtWindowStart = bytes;
            windowEnd = Clock::now() + window;
        }
        wake.notify_all();
    }

    void received(size_t size)
    {
        std::lock_guard lock(mutex);
        bytes += static_cast<juce::int64>(size);
    }

    [[nodiscard]] bool gaveUp() const noexcept { return stalled.load(); }

    // A second call, such as the destructor's after perform's own call, finds the thread already
    // joined and returns.
    void finish()
    {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }

private:
    void watch()
    {
        std::unique_lock lock(mutex);
        for (;;)
        {
            const auto end = windowEnd;
            // Wakes when the window ends, on finish, or when headersArrived moves windowEnd;
            // comparing with the saved end tells a moved window from an expired one.
            wake.wait_until(lock, end, [this, end] { return finished || windowEnd != end; });
            if (finished)
                return;
            if (windowEnd != end)
                continue; // the headers began a new window
            // Before the headers an expired window always ends the watch; after them a window that
            // brought at least minBytes starts the next. With minBytes 1024, a window bringing 500
            // bytes stalls the request.
            if (headers && bytes - bytesAtWindowStart >= minBytes)
            {
                bytesAtWindowStart = bytes;
                windowEnd = Clock::now() + window;
                continue;
            }
            break;
        }
        // Set before stop is called, so the request's callbacks that check gaveUp refuse any
        // further data.
        stalled.store(true);
        // A request still opening its connection only notices at its next step.
        while (!finished)
        {
            // The lock is released around stop so received and finish are never held up by it.
            lock.unlock();
            stop();
            lock.lock();
            wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return finished; });
        }
    }

    const std::chrono::milliseconds window;
    const juce::int64 minBytes;
    const std::function<void()> stop;
    std::atomic<bool> stalled{false};
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;              // guarded by mutex
    bool headers = false;               // guarded by mutex
    juce::int64 bytes = 0;              // guarded by mutex
    juce::int64 bytesAtWindowStart = 0; // guarded by mutex
    Clock::time_point windowEnd;        // guarded by mutex
    std::thread thread;
};

} // namespace

// The arguments of one request; options is held by reference, so a Call lives no longer than the
// options it was made from.
struct HttpRequest::Call
{
    juce::String url;
    const HttpOptions& options;
    bool post = false;
    juce::String body{};
    juce::String contentType{};
    juce::OutputStream* sink = nullptr;
};

juce::String originOf(const juce::String& address)
{
    const auto schemeEnd = address.indexOf("://");
    if (schemeEnd <= 0)
        return {};
    const auto scheme = address.substring(0, schemeEnd).toLowerCase();
    if (scheme != "http" && scheme != "https")
        return {};
    const auto rest = address.substring(schemeEnd + 3);
    auto authorityEnd = rest.indexOfAnyOf("/?#");
    if (authorityEnd < 0)
        authorityEnd = rest.length();
    const auto authority = rest.substring(0, authorityEnd);
    // User names, back slashes and spaces are read differently by different parsers; an address that
    // holds them names no origin we trust.
    if (authority.isEmpty() || authority.containsAnyOf("@\\ \t\r\n%"))
        return {};

    juce::String host = authority;
    juce::String port;
    // A bracketed IPv6 host keeps its brackets, and only ":port" may follow the closing one.
    if (authority.startsWithChar('['))
    {
        const auto close = authority.indexOfChar(']');
        if (close < 0)
            return {};
        host = authority.substring(0, close + 1);
        const auto after = authority.substring(close + 1);
        if (after.isNotEmpty())
        {
            if (!after.startsWithChar(':'))
                return {};
            port = after.substring(1);
        }
    }
    else if (const auto colon = authority.indexOfChar(':'); colon >= 0)
    {
        host = authority.substring(0, colon);
        port = authority.substring(colon + 1);
    }
    if (host.isEmpty() || (port.isNotEmpty() && !port.containsOnly("0123456789")) || port.length() > 5)
        return {};
    if (port.isEmpty())
        port = scheme == "https" ? "443" : "80";
    // getIntValue drops leading zeros, so ":0443" and ":443" give the same origin.
    return scheme + "://" + host.toLowerCase() + ":" + juce::String(port.getIntValue());
}

HttpRequest::HttpRequest(int readTimeoutLimitMs_, int progressWindowLimitMs_)
    : readTimeoutLimitMs(readTimeoutLimitMs_)
    , progressWindowLimitMs(progressWindowLimitMs_)
{
}

HttpRequest::~HttpRequest() = default;

std::pair<juce::String, juce::String> HttpRequest::splitAllowedUrl(const juce::String& url)
{
    const int schemeEnd = url.indexOf("://");
    if (schemeEnd < 0 || url.containsAnyOf(" \t\r\n"))
        return {};
    const int pathStart = url.indexOfAnyOf("/?#", schemeEnd + 3);
    const auto origin = pathStart < 0 ? url : url.substring(0, pathStart);
    auto pathAndQuery = pathStart < 0 ? juce::String("/") : url.substring(pathStart);
    pathAndQuery = pathAndQuery.upToFirstOccurrenceOf("#", false, false);
    if (!pathAndQuery.startsWithChar('/'))
        pathAndQuery = "/" + pathAndQuery;
    if (!ServiceConfig::isAllowedServiceUrl(origin) || originOf(origin).isEmpty())
        return {};
    return {origin, pathAndQuery};
}

// Absolute locations come back unchanged and are checked on the next hop; scheme-relative ones
// take the current scheme, root-relative ones the current origin, and others join the current
// path's folder, so "b" from "/a/x?q" gives "/a/b".
juce::String HttpRequest::resolveLocation(const juce::String& current, const juce::String& location)
{
    if (location.startsWith("https://") || location.startsWith("http://"))
        return location;
    const auto [origin, path] = splitAllowedUrl(current);
    if (origin.isEmpty() || location.isEmpty())
        return {};
    if (location.startsWith("//"))
        return origin.upToFirstOccurrenceOf("://", true, false) + location.substring(2);
    if (location.startsWithChar('/'))
        return origin + location;
    const auto folder = path.upToFirstOccurrenceOf("?", false, false).upToLastOccurrenceOf("/", true, false);
    return origin + folder + location;
}

HttpResponse HttpRequest::get(const juce::String& url, const HttpOptions& options)
{
    return perform({url, options});
}

HttpResponse HttpRequest::post(const juce::String& url, const juce::String& body,
                               const juce::String& contentType, const HttpOptions& options)
{
    return perform({url, options, true, body, contentType});
}

HttpResponse HttpRequest::download(const juce::String& url, const HttpOptions& options,
                                   juce::OutputStream& sink)
{
    return perform({url, options, false, {}, {}, &sink});
}

HttpResponse HttpRequest::perform(const Call& call)
{
    const auto& options = call.options;
    HttpResponse response;
    const auto bearerOrigin = originOf(options.bearerOrigin);
    // The token needs both a value and a bearer origin that parses; it survives same-origin
    // redirects and is dropped for good after the first cross-origin one.
    bool tokenAllowed = options.bearerToken.isNotEmpty() && bearerOrigin.isNotEmpty();

    const bool badHeader = breaksHeader(options.bearerToken) ||
                           (call.post && breaksHeader(call.contentType)) ||
                           std::any_of(options.headers.begin(), options.headers.end(),
                                       [](const auto& header)
                                       { return breaksHeader(header.first) || breaksHeader(header.second); });
    // A CR or LF in the token, the content type, or any header name or value refuses the whole
    // request before any connection.
    if (badHeader)
    {
        response.headerRefused = true;
        return response;
    }

    auto address = call.url;
    for (int redirects = 0;; ++redirects)
    {
        const auto [origin, pathAndQuery] = splitAllowedUrl(address);
        if (origin.isEmpty())
        {
            // A refused first address yields a bare response; after a redirect it also sets
            // redirectRefused.
            response.redirectRefused = redirects > 0;
            return response;
        }

        // A new client per hop, with keep-alive off, so each hop opens its own connection to its
        // own origin.
        httplib::Client client(origin.toStdString());
        setTimeout(options.connectTimeoutMs,
                   [&](time_t s, time_t us) { client.set_connection_timeout(s, us); });
        // The limit given at construction, when positive, replaces the per-call read time-out for
        // both reading and writing.
        const int readTimeoutMs = readTimeoutLimitMs > 0 ? readTimeoutLimitMs : options.readTimeoutMs;
        setTimeout(readTimeoutMs, [&](time_t s, time_t us) { client.set_read_timeout(s, us); });
        setTimeout(readTimeoutMs, [&](time_t s, time_t us) { client.set_write_timeout(s, us); });
        // Redirects are followed by this loop, not by the library, so every hop passes the origin
        // checks.
        client.set_follow_location(false);
        client.set_keep_alive(false);
        // Bodies arrive as sent, so their length can be checked against Content-Length.
        client.set_decompress(false);

        httplib::Request request;
        request.method = call.post ? "POST" : "GET";
        request.path = pathAndQuery.toStdString();
        for (const auto& [name, value] : options.headers)
            request.headers.emplace(name.toStdString(), value.toStdString());
        // The token goes only where the normalised origin of this hop equals the bearer origin.
        response.sentBearer = tokenAllowed && originOf(address) == bearerOrigin;
        if (response.sentBearer)
            request.headers.emplace("Authorization", "Bearer " + options.bearerToken.toStdString());
        if (call.post)
        {
            request.headers.emplace("Content-Type", call.contentType.toStdString());
            request.body = call.body.toStdString();
        }

        int status = 0;
        juce::int64 length = -1;
        juce::int64 received = 0;
        bool tooLarge = false;
        bool sinkFailed = false;
        juce::MemoryBlock body;
        // The construction limit wins when positive, otherwise the options' window, and never
        // below 1 ms.
        const std::chrono::milliseconds window(
            std::max(1, progressWindowLimitMs > 0 ? progressWindowLimitMs : options.progressWindowMs));
        // Before the headers, the rule never cuts a wait the time-outs allow.
        const auto headerAllowance = std::chrono::milliseconds(std::max(1, options.connectTimeoutMs)) +
                                     std::max(window, std::chrono::milliseconds(readTimeoutMs));
        // With a 15000 ms connect time-out, a 30000 ms read time-out and a 10000 ms window, the
        // headers get 45000 ms.
        ProgressWatch watch(headerAllowance, window, static_cast<juce::int64>(options.minProgressBytes),
                            [&client] { client.stop(); });
        // Returning false here aborts the transfer once it is cancelled or the watch has given up.
        request.response_handler = [&](const httplib::Response& reply)
        {
            status = reply.status;
            length = lengthOf(reply);
            watch.headersArrived();
            return !cancelled.load() && !watch.gaveUp();
        };
        request.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t)
        {
            if (cancelled.load() || watch.gaveUp())
                return false;
            watch.received(size);
            // A redirect's body still feeds the watch but is neither counted against maxBodyBytes
            // nor stored.
            if (isRedirect(status))
                return true; // a redirect's body is not kept
            received += static_cast<juce::int64>(size);
            // One byte past maxBodyBytes stops the transfer and flags it as too large.
            if (static_cast<size_t>(received) > options.maxBodyBytes)
            {
                tooLarge = true;
                return false;
            }
            // Only a 2xx body goes to the sink; the body of any other status is collected into the
            // response instead.
            if (call.sink != nullptr && status >= 200 && status < 300)
            {
                sinkFailed = !call.sink->write(data, size);
                return !sinkFailed;
            }
            body.append(data, size);
            return true;
        };

        {
            // Checking the flag under the lock cancel takes means a cancel either sees this client
            // or is seen here, so no client starts after a cancel.
            std::lock_guard lock(clientLock);
            if (cancelled.load())
            {
                response.cancelled = true;
                return response;
            }
            activeClient = &client;
        }
        auto result = client.send(request);
        // The watch thread is joined while the client still exists, since its stop callback holds
        // the client by reference.
        watch.finish();
        // A body read to the end of the connection looks whole once the watch has cut it.
        const bool stalled = watch.gaveUp();
        std::string location;
        if (result)
            location = result->get_header_value("Location");
        {
            // activeClient is cleared before the client goes at the end of the hop, so cancel
            // never reaches a destroyed client.
            std::lock_guard lock(clientLock);
            activeClient = nullptr;
        }

        if (cancelled.load())
        {
            response.cancelled = true;
            return response;
        }
        // status stays 0 when no headers arrived, so the response reports not connected.
        if (status == 0)
            return response; // no reply
        response.connected = true;
        response.status = status;
        response.contentLength = length;
        response.bodyTooLarge = tooLarge;
        response.sinkFailed = sinkFailed;
        if (!result || tooLarge || sinkFailed || stalled)
        {
            // A failed send or a stall is marked truncated; the size and sink limits have their
            // own flags instead.
            response.truncated = !tooLarge && !sinkFailed;
            return response;
        }

        if (isRedirect(status) && !location.empty())
        {
            // The Location value is escaped again before resolving, since the library hands it
            // back decoded.
            const auto next = resolveLocation(address, escapedLocation(location));
            const bool sameOrigin = originOf(next).isNotEmpty() && originOf(next) == originOf(address);
            // A form body never leaves its origin.
            if (redirects >= options.maxRedirects || (call.post && !sameOrigin))
            {
                response.redirectRefused = true;
                return response;
            }
            // After a cross-origin hop the token is never sent again, even when a later hop
            // returns to its origin.
            if (!sameOrigin)
                tokenAllowed = false;
            address = next;
            continue;
        }
        // With a Content-Length, a body of any other size counts as truncated; without one (-1) it
        // never does.
        response.truncated = length >= 0 && received != length;
        response.body = std::move(body);
        return response;
    }
}

void HttpRequest::cancel()
{
    // The flag is stored first so a request between hops stops at its next check; the lock keeps
    // the active client from being destroyed while it is stopped.
    cancelled.store(true);
    std::lock_guard lock(clientLock);
    if (activeClient != nullptr)
        activeClient->stop();
}

void HttpRequest::cancelUntil(const std::function<bool()>& finished)
{
    // Cancels at least once and keeps cancelling until the caller's predicate reports the request
    // over.
    do
        cancel();
    while (!finished());
}

} // namespace Library
