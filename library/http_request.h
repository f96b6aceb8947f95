#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace httplib
{
class Client;
}

// The online services' requests (content server, update check, TONE3000), one at a time per
// HttpRequest, cancellable from another thread. Only https addresses, or plain http to 127.0.0.1,
// are requested, on the first hop and on every redirect; redirects are followed here, so a bearer
// token reaches only the one origin it belongs to.
namespace Library
{

struct HttpOptions
{
    int connectTimeoutMs = 15000;
    // The longest wait for the next bytes of the reply.
    int readTimeoutMs = 15000;
    // A reply that brings fewer than minProgressBytes of its body in a window of progressWindowMs,
    // and has not ended, is given up: a server that sends a byte now and then would otherwise hold
    // the request for ever, as every byte restarts the read time-out. Its headers must arrive
    // within the connect and read time-outs (or the window, when longer).
    int progressWindowMs = 30000;
    size_t minProgressBytes = 16 * 1024;
    int maxRedirects = 5;
    // Extra header fields; never Authorization (see bearerToken).
    std::vector<std::pair<juce::String, juce::String>> headers;
    // A longer body is refused while it arrives.
    size_t maxBodyBytes = 64 * 1024 * 1024;
    // Sent as "Authorization: Bearer <token>" only to addresses of bearerOrigin (see originOf), and
    // not again once a redirect has left that origin.
    juce::String bearerToken;
    juce::String bearerOrigin;
};

struct HttpResponse
{
    // A reply with a status arrived.
    bool connected = false;
    int status = 0;
    // The body; for HttpRequest::download, only when it did not go to the sink.
    juce::MemoryBlock body;
    // The reply's Content-Length, -1 when it gave none.
    juce::int64 contentLength = -1;
    bool cancelled = false;
    bool bodyTooLarge = false;
    // The connection ended, or was given up for too little progress, before the whole body arrived.
    bool truncated = false;
    // The download's sink refused bytes.
    bool sinkFailed = false;
    // A redirect beyond the allowed count, to an address that is not allowed, or a POST's redirect
    // to another origin.
    bool redirectRefused = false;
    // The final request carried the bearer token.
    bool sentBearer = false;
    // A header field (the bearer token among them) held a line break: nothing was sent.
    bool headerRefused = false;

    // A complete reply: connected, and nothing cut, refused or cancelled.
    [[nodiscard]] bool complete() const noexcept
    {
        return connected && !cancelled && !bodyTooLarge && !truncated && !sinkFailed && !redirectRefused &&
               !headerRefused;
    }
};

// "scheme://host:port" in lower case with the scheme's default port filled in; empty when the
// address is not http or https, or its authority could be read two ways.
[[nodiscard]] juce::String originOf(const juce::String& address);

class HttpRequest
{
public:
    // A non-zero readTimeoutLimitMs replaces the read time-out, and a non-zero progressWindowLimitMs
    // the progress window, of every request made here, for owners (and tests) that choose their
    // own wait.
    explicit HttpRequest(int readTimeoutLimitMs = 0, int progressWindowLimitMs = 0);
    ~HttpRequest();

    // Each blocks the calling (worker) thread until the reply has arrived, failed, timed out or
    // was cancelled.
    [[nodiscard]] HttpResponse get(const juce::String& url, const HttpOptions& options);
    // A POST of the body; redirected only within its origin, with its body.
    [[nodiscard]] HttpResponse post(const juce::String& url, const juce::String& body,
                                    const juce::String& contentType, const HttpOptions& options);
    // A GET whose successful (2xx) body goes to the sink as it arrives; other bodies are kept in
    // the response.
    [[nodiscard]] HttpResponse download(const juce::String& url, const HttpOptions& options,
                                        juce::OutputStream& sink);

    // Any thread. Makes the running request return soon and every later one at once, until
    // reset. A request caught while its connection is still being opened may only notice at its
    // next step: whoever waits for the worker uses cancelUntil.
    void cancel();
    // Cancels, and again every 50 ms, until finished() (which may itself wait up to that long)
    // returns true.
    void cancelUntil(const std::function<bool()>& finished);
    // Lets requests run again; the owner calls it before starting new work on an idle worker.
    void reset() noexcept { cancelled.store(false); }

    [[nodiscard]] bool isCancelled() const noexcept { return cancelled.load(); }

    // The scheme-and-authority part and the path-and-query part of an absolute address, or two
    // empty texts when it is not an address that may be requested.
    [[nodiscard]] static std::pair<juce::String, juce::String> splitAllowedUrl(const juce::String& url);

    // The address a redirect's Location header leads to from the current address.
    [[nodiscard]] static juce::String resolveLocation(const juce::String& current,
                                                      const juce::String& location);

private:
    struct Call;
    [[nodiscard]] HttpResponse perform(const Call& call);

    const int readTimeoutLimitMs;
    const int progressWindowLimitMs;
    std::atomic<bool> cancelled{false};
    std::mutex clientLock;
    httplib::Client* activeClient = nullptr; // guarded by clientLock
};

} // namespace Library
