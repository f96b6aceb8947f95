#include "library/web_request.h"

namespace Library
{

// ---------------------------------------------------------------- cancelling

void RequestCanceller::cancel()
{
    const std::lock_guard guard(lock);
    cancelled = true;
    // detach takes the same lock, so the stream cannot be detached and freed between the null
    // check and this call.
    if (current != nullptr)
        current->cancel();
}

void RequestCanceller::reset()
{
    const std::lock_guard guard(lock);
    // Only the flag is cleared; the attached stream, if any, stays attached.
    cancelled = false;
}

bool RequestCanceller::isCancelled() const
{
    const std::lock_guard guard(lock);
    return cancelled;
}

bool RequestCanceller::attach(juce::WebInputStream* stream)
{
    const std::lock_guard guard(lock);
    // Checking the flag and storing the stream under one lock leaves no gap: either cancel() sees
    // this stream, or this sees the flag.
    if (cancelled)
        return false;
    current = stream;
    return true;
}

void RequestCanceller::detach()
{
    const std::lock_guard guard(lock);
    current = nullptr;
}

// ---------------------------------------------------------------- addresses

juce::String originOf(const juce::String& address)
{
    const auto schemeEnd = address.indexOf("://");
    // Rejects texts without "://" and texts that begin with it (an empty scheme).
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
    // A bracketed literal keeps its brackets, and colons inside them are not a port: "[::1]:8080"
    // gives host "[::1]" and port "8080".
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
    return scheme + "://" + host.toLowerCase() + ":" + juce::String(port.getIntValue());
}

juce::String originOf(const juce::URL& url)
{
    return originOf(url.toString(false));
}

bool isSecureOrLoopback(const juce::URL& url)
{
    const auto origin = originOf(url);
    return origin.startsWith("https://") || origin.startsWith("http://127.0.0.1:");
}

namespace
{
// The address a redirect's Location names, resolved against the address that sent it.
juce::String resolveLocation(const juce::String& base, const juce::String& location)
{
    if (originOf(location).isNotEmpty())
        return location;
    const auto origin = originOf(base);
    if (origin.isEmpty() || location.isEmpty())
        return {};
    const auto scheme = base.upToFirstOccurrenceOf("://", false, false);
    // A scheme-relative "//host/path" takes the base's scheme as written.
    if (location.startsWith("//"))
        return scheme + ":" + location;
    const auto afterScheme = base.fromFirstOccurrenceOf("://", false, false);
    auto authorityEnd = afterScheme.indexOfAnyOf("/?#");
    if (authorityEnd < 0)
        authorityEnd = afterScheme.length();
    const auto root = scheme + "://" + afterScheme.substring(0, authorityEnd);
    if (location.startsWithChar('/'))
        return root + location;
    // Relative to the folder of the base path.
    auto path = afterScheme.substring(authorityEnd).upToFirstOccurrenceOf("?", false, false);
    path = path.upToFirstOccurrenceOf("#", false, false);
    path = path.upToLastOccurrenceOf("/", true, false);
    if (path.isEmpty())
        path = "/";
    return root + path + location;
}

bool isRedirect(int status)
{
    // Other statuses, 304 among them, are returned as the response and not followed.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
} // namespace

// ---------------------------------------------------------------- the request

WebRequest::WebRequest(RequestCanceller& cancellerToUse)
    : canceller(cancellerToUse)
{
}

WebRequest::~WebRequest()
{
    closeStream();
}

void WebRequest::closeStream()
{
    if (stream != nullptr)
    {
        canceller.detach();
        stream.reset();
    }
}

bool WebRequest::open(const WebRequestOptions& options)
{
    // Clears the results of any earlier open, so a reused request reports nothing stale.
    closeStream();
    status = 0;
    contentLength = -1;
    bearerSent = false;

    auto url = options.url;
    bool tokenAllowed = options.sendBearer;
    for (int hop = 0;; ++hop)
    {
        // Decided on every hop. Once tokenAllowed is false, a later hop back to bearerOrigin still
        // gets no token.
        bearerSent = tokenAllowed && options.bearerOrigin.isNotEmpty() &&
                     originOf(url) == options.bearerOrigin && isSecureOrLoopback(url);
        juce::String headers = options.headers;
        if (bearerSent)
            headers =
                "Authorization: Bearer " + options.bearerToken + (headers.isEmpty() ? "" : "\r\n") + headers;

        stream = std::make_unique<juce::WebInputStream>(url, options.post);
        stream->withExtraHeaders(headers)
            .withConnectionTimeout(options.timeoutMs)
            .withNumRedirectsToFollow(0);
        // The stream was never attached, so it is freed without detach.
        if (!canceller.attach(stream.get()))
        {
            stream.reset();
            return false;
        }
        // A cancel that lands while connect waits counts as failure even when connect returned
        // true.
        if (!stream->connect(nullptr) || canceller.isCancelled())
        {
            closeStream();
            status = 0;
            return false;
        }
        status = stream->getStatusCode();
        const auto responseHeaders = stream->getResponseHeaders();
        const auto lengthText = responseHeaders.getValue("Content-Length", {}).trim();
        // A length that is not all digits is treated as absent.
        contentLength = lengthText.isNotEmpty() && lengthText.containsOnly("0123456789")
                            ? lengthText.getLargeIntValue()
                            : -1;

        // With maxRedirects 5, hops 0 to 4 follow a redirect; at hop 5 the 3xx itself becomes the
        // response.
        if (!isRedirect(status) || hop >= options.maxRedirects)
            return true;
        const auto next =
            resolveLocation(url.toString(!options.post), responseHeaders.getValue("Location", {}).trim());
        // A Location that cannot be resolved leaves the redirect as the response.
        if (next.isEmpty())
            return true;
        const bool sameOrigin = originOf(next) == originOf(url);
        if (options.post && !sameOrigin)
            return true; // a form body never leaves its origin
        if (!sameOrigin)
            tokenAllowed = false;

        closeStream();
        if (options.post)
        {
            auto moved = juce::URL::createWithoutParsing(next);
            // The body is taken again from the first address and attached to the new one.
            url = moved.withPOSTData(options.url.getPostDataAsMemoryBlock());
        }
        else
        {
            url = juce::URL::createWithoutParsing(next);
        }
    }
}

WebRequest::BodyResult WebRequest::readBody(juce::OutputStream& dest, juce::int64 maxBytes)
{
    if (stream == nullptr)
        return canceller.isCancelled() ? BodyResult::cancelled : BodyResult::truncated;
    juce::HeapBlock<char> buffer(65536);
    juce::int64 total = 0;
    for (;;)
    {
        if (canceller.isCancelled())
            return BodyResult::cancelled;
        const auto read = stream->read(buffer.get(), 65536);
        if (read <= 0)
            break;
        total += read;
        // The chunk that crosses the limit is not written, so dest never holds more than maxBytes.
        if (total > maxBytes)
            return BodyResult::tooLarge;
        if (!dest.write(buffer.get(), static_cast<size_t>(read)))
            return BodyResult::truncated;
    }
    if (canceller.isCancelled())
        return BodyResult::cancelled;
    // More bytes than Content-Length also count as truncated, since total must match it exactly.
    if (stream->isError() || (contentLength >= 0 && total != contentLength))
        return BodyResult::truncated;
    return BodyResult::complete;
}

juce::String WebRequest::readText(juce::int64 maxBytes)
{
    juce::MemoryOutputStream body;
    // Any other result gives empty text, never a partial body.
    if (readBody(body, maxBytes) != BodyResult::complete)
        return {};
    return body.toUTF8();
}

} // namespace Library
