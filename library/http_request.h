#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace httplib
{
class Client;
}

// One GET request at a time to the online services, cancellable from another thread. Only https
// addresses, or plain http to 127.0.0.1, are requested, on the first hop and on every redirect.
namespace Library
{

struct HttpOptions
{
    int connectTimeoutMs = 15000;
    // The longest wait for the next bytes of the reply.
    int readTimeoutMs = 15000;
    int maxRedirects = 5;
    std::vector<std::pair<juce::String, juce::String>> headers;
    // A longer body is refused while it arrives.
    size_t maxBodyBytes = 64 * 1024 * 1024;
};

struct HttpResponse
{
    // A reply with a status arrived.
    bool connected = false;
    int status = 0;
    juce::MemoryBlock body;
    bool cancelled = false;
    bool bodyTooLarge = false;
    // A redirect beyond the allowed count, or to an address that is not allowed.
    bool redirectRefused = false;
};

class HttpRequest
{
public:
    // A non-zero readTimeoutLimitMs replaces the read time-out of every request made here, for
    // owners (and tests) that choose their own wait.
    explicit HttpRequest(int readTimeoutLimitMs = 0);
    ~HttpRequest();

    // Blocks the calling (worker) thread until the reply has arrived, failed, timed out or was
    // cancelled.
    [[nodiscard]] HttpResponse get(const juce::String& url, const HttpOptions& options);

    // Any thread. Makes the running get return soon and every later one at once. A request
    // caught while its connection is still being opened may only notice at its next step, so
    // whoever waits for the worker calls this again while waiting.
    void cancel();

    [[nodiscard]] bool isCancelled() const noexcept { return cancelled.load(); }

    // The scheme-and-authority part and the path-and-query part of an absolute address, or two
    // empty texts when it is not an address that may be requested.
    [[nodiscard]] static std::pair<juce::String, juce::String> splitAllowedUrl(const juce::String& url);

    // The address a redirect's Location header leads to from the current address.
    [[nodiscard]] static juce::String resolveLocation(const juce::String& current,
                                                      const juce::String& location);

private:
    const int readTimeoutLimitMs;
    std::atomic<bool> cancelled{false};
    std::mutex clientLock;
    httplib::Client* activeClient = nullptr; // guarded by clientLock
};

} // namespace Library
