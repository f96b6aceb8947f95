#include "library/http_request.h"

#include "library/service_config.h"

#include <httplib.h>

namespace Library
{
namespace
{

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void setTimeout(int ms, const std::function<void(time_t, time_t)>& setter)
{
    const int clamped = std::max(1, ms);
    setter(static_cast<time_t>(clamped / 1000), static_cast<time_t>((clamped % 1000) * 1000));
}

} // namespace

HttpRequest::HttpRequest(int readTimeoutLimitMs_)
    : readTimeoutLimitMs(readTimeoutLimitMs_)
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
    if (!ServiceConfig::isAllowedServiceUrl(origin))
        return {};
    return {origin, pathAndQuery};
}

juce::String HttpRequest::resolveLocation(const juce::String& current, const juce::String& location)
{
    if (location.startsWith("https://") || location.startsWith("http://"))
        return location;
    const auto [origin, path] = splitAllowedUrl(current);
    if (origin.isEmpty())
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
    HttpResponse response;
    httplib::Headers headers;
    for (const auto& [name, value] : options.headers)
        headers.emplace(name.toStdString(), value.toStdString());

    auto address = url;
    for (int redirects = 0;; ++redirects)
    {
        const auto [origin, pathAndQuery] = splitAllowedUrl(address);
        if (origin.isEmpty())
        {
            response.redirectRefused = redirects > 0;
            return response;
        }

        httplib::Client client(origin.toStdString());
        setTimeout(options.connectTimeoutMs,
                   [&](time_t s, time_t us) { client.set_connection_timeout(s, us); });
        const int readTimeoutMs = readTimeoutLimitMs > 0 ? readTimeoutLimitMs : options.readTimeoutMs;
        setTimeout(readTimeoutMs, [&](time_t s, time_t us) { client.set_read_timeout(s, us); });
        setTimeout(readTimeoutMs, [&](time_t s, time_t us) { client.set_write_timeout(s, us); });
        client.set_follow_location(false);
        client.set_keep_alive(false);

        {
            std::lock_guard lock(clientLock);
            if (cancelled.load())
            {
                response.cancelled = true;
                return response;
            }
            activeClient = &client;
        }

        juce::MemoryBlock body;
        int status = 0;
        bool tooLarge = false;
        auto result = client.Get(
            pathAndQuery.toStdString(), headers,
            [&](const httplib::Response& reply)
            {
                status = reply.status;
                return !cancelled.load();
            },
            [&](const char* data, size_t length)
            {
                if (cancelled.load())
                    return false;
                if (isRedirect(status))
                    return true; // a redirect's body is not kept
                if (body.getSize() + length > options.maxBodyBytes)
                {
                    tooLarge = true;
                    return false;
                }
                body.append(data, length);
                return true;
            });

        std::string location;
        if (result)
            location = result->get_header_value("Location");
        {
            std::lock_guard lock(clientLock);
            activeClient = nullptr;
        }

        if (cancelled.load())
        {
            response.cancelled = true;
            return response;
        }
        if (tooLarge)
        {
            response.connected = true;
            response.status = status;
            response.bodyTooLarge = true;
            return response;
        }
        if (!result)
            return response;

        response.connected = true;
        response.status = result->status;
        if (isRedirect(response.status) && !location.empty())
        {
            if (redirects >= options.maxRedirects)
            {
                response.redirectRefused = true;
                return response;
            }
            address = resolveLocation(address, juce::String::fromUTF8(location.c_str()));
            continue;
        }
        response.body = std::move(body);
        return response;
    }
}

void HttpRequest::cancel()
{
    cancelled.store(true);
    std::lock_guard lock(clientLock);
    if (activeClient != nullptr)
        activeClient->stop();
}

} // namespace Library
