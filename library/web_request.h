#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

// HTTP requests of the online services, with two guarantees the framework's stream lacks on its own:
// a request can be stopped from another thread at any wait, and redirects are followed here, so a
// bearer token reaches only the one origin it belongs to.
namespace Library
{

// A stop switch shared by the thread that makes requests and whoever may end them. Once cancelled,
// the request in flight ends within about a second and later requests fail at once, until reset.
// Any thread.
class RequestCanceller
{
public:
    void cancel();
    // Lets requests run again (the owner does this before starting new work).
    void reset();
    [[nodiscard]] bool isCancelled() const;

private:
    friend class WebRequest;
    // False when cancelled: the stream must not be used.
    [[nodiscard]] bool attach(juce::WebInputStream* stream);
    void detach();

    mutable std::mutex lock;
    juce::WebInputStream* current = nullptr;
    bool cancelled = false;
};

struct WebRequestOptions
{
    juce::URL url; // with its POST data when post is set
    bool post = false;
    juce::String headers;    // extra header lines, "\r\n" between them; never Authorization
    bool sendBearer = false; // add "Authorization: Bearer <bearerToken>" where allowed
    juce::String bearerToken;
    juce::String bearerOrigin; // the only origin (see originOf) that may receive the token
    int timeoutMs = 15000;
    int maxRedirects = 5;
};

// "scheme://host:port" in lower case, with the scheme's default port filled in; empty when the
// address is not http or https.
[[nodiscard]] juce::String originOf(const juce::URL& url);
// The origin of an address text (see originOf).
[[nodiscard]] juce::String originOf(const juce::String& address);
// True for https, and for plain http to 127.0.0.1 (local test services).
[[nodiscard]] bool isSecureOrLoopback(const juce::URL& url);

// One request on the calling thread (a worker; it blocks). Redirects: up to maxRedirects, each
// resolved against the address that sent it. The bearer token goes only to https (or loopback)
// addresses of bearerOrigin, and once a redirect has led elsewhere it is not sent again. A POST is
// redirected only within its origin, keeping its body; elsewhere the redirect is the response.
class WebRequest
{
public:
    explicit WebRequest(RequestCanceller& canceller);
    ~WebRequest();

    // False when there was no connection or the request was cancelled (status 0).
    [[nodiscard]] bool open(const WebRequestOptions& options);
    [[nodiscard]] int getStatus() const noexcept { return status; }
    // The Content-Length of the response, -1 when it gave none.
    [[nodiscard]] juce::int64 getContentLength() const noexcept { return contentLength; }
    // Whether the final request carried the token.
    [[nodiscard]] bool sentBearer() const noexcept { return bearerSent; }

    enum class BodyResult
    {
        complete,
        truncated, // the connection failed, or fewer bytes than Content-Length arrived
        tooLarge,  // more than maxBytes
        cancelled
    };
    // Copies the body to dest, stopping after maxBytes.
    [[nodiscard]] BodyResult readBody(juce::OutputStream& dest, juce::int64 maxBytes);
    // The body as text (UTF-8), empty unless it was read completely within maxBytes.
    [[nodiscard]] juce::String readText(juce::int64 maxBytes);

private:
    void closeStream();

    RequestCanceller& canceller;
    std::unique_ptr<juce::WebInputStream> stream;
    int status = 0;
    juce::int64 contentLength = -1;
    bool bearerSent = false;
};

} // namespace Library
