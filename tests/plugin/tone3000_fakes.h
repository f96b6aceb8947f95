#pragma once

// Loopback stand-ins for the TONE3000 service (an HTTP server on 127.0.0.1 that records what it was
// asked) and for the player's browser (raw requests to the sign-in's listener), plus the settings
// the sign-in and the client are built with in tests.
#include "library/launch_url.h"
#include "library/library_folders.h"
#include "library/secret_store.h"
#include "library/tone3000_auth.h"
#include "library/tone3000_client.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace t3k_test
{

struct Recorded
{
    std::string method;
    std::string path;
    std::string target; // path and query as sent
    std::string authorization;
    bool hasAuthorization = false;
    std::string body;
    httplib::Params params; // query or form fields
};

// An HTTP server on 127.0.0.1 at a free port; handlers are registered on `server` before start().
class FakeServer
{
public:
    FakeServer()
    {
        port = server.bind_to_any_port("127.0.0.1");
        // The logger runs after the reply went out, so a client can be done before its request is
        // recorded: requests() waits for the record of every request that has reached routing.
        server.set_pre_routing_handler(
            [this](const httplib::Request&, httplib::Response&)
            {
                const std::lock_guard guard(lock);
                ++arrived;
                return httplib::Server::HandlerResponse::Unhandled;
            });
        server.set_logger([this](const httplib::Request& request, const httplib::Response&)
                          { record(request); });
    }

    ~FakeServer() { stop(); }

    // Returns once the server accepts: a stop before that would be lost and the join would hang.
    void start()
    {
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::yield();
    }

    void stop()
    {
        if (thread.joinable())
        {
            server.stop();
            thread.join();
        }
    }

    [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    [[nodiscard]] std::vector<Recorded> requests() const
    {
        std::unique_lock guard(lock);
        // Bounded only so that a broken server cannot hang the suite.
        recorded.wait_for(guard, std::chrono::seconds(60), [this] { return log.size() >= arrived; });
        return log;
    }

    [[nodiscard]] std::vector<Recorded> requestsTo(const std::string& path) const
    {
        std::vector<Recorded> found;
        for (const auto& request : requests())
        {
            if (request.path == path)
                found.push_back(request);
        }
        return found;
    }

    httplib::Server server;
    int port = 0;

private:
    void record(const httplib::Request& request)
    {
        Recorded entry{request.method, request.path,  request.target, {}, request.has_header("Authorization"),
                       request.body,   request.params};
        entry.authorization = request.get_header_value("Authorization");
        {
            const std::lock_guard guard(lock);
            log.push_back(std::move(entry));
        }
        recorded.notify_all();
    }

    mutable std::mutex lock;
    mutable std::condition_variable recorded;
    std::vector<Recorded> log; // guarded by lock
    size_t arrived = 0;        // guarded by lock
    std::thread thread;
};

// A gate a fake handler waits at until the test opens it; the test can wait until a handler
// has arrived.
class Gate
{
public:
    void arriveAndWait()
    {
        std::unique_lock guard(lock);
        arrived = true;
        changed.notify_all();
        changed.wait(guard, [this] { return opened; });
    }

    void waitForArrival()
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [this] { return arrived; });
    }

    void open()
    {
        const std::lock_guard guard(lock);
        opened = true;
        changed.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool arrived = false;
    bool opened = false;
};

// A port nobody listens on right now.
inline int freePort()
{
    juce::StreamingSocket probe;
    if (!probe.createListener(0, "127.0.0.1"))
        return 0;
    return probe.getBoundPort();
}

// Sends raw bytes to 127.0.0.1:port, in the given pieces, and returns everything the server
// answers until it closes the connection.
inline std::string browserRequest(int port, const std::vector<std::string>& pieces)
{
    juce::StreamingSocket socket;
    if (!socket.connect("127.0.0.1", port, 10000))
        return {};
    for (const auto& piece : pieces)
        socket.write(piece.data(), static_cast<int>(piece.size()));
    std::string reply;
    char buffer[4096];
    while (socket.waitUntilReady(true, 30000) == 1)
    {
        const int read = socket.read(buffer, sizeof(buffer), false);
        if (read <= 0)
            break;
        reply.append(buffer, static_cast<size_t>(read));
    }
    return reply;
}

inline std::string browserGet(int port, const std::string& target)
{
    return browserRequest(port, {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                 "\r\nAccept: text/html\r\n\r\n"});
}

inline std::string statusLine(const std::string& reply)
{
    return reply.substr(0, reply.find("\r\n"));
}

inline std::string bodyOf(const std::string& reply)
{
    const auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

// Runs the message loop until the condition holds (bounded, so a fault fails instead of hanging).
inline void pumpUntil(const std::function<bool()>& done, int limitMs = 30000)
{
    const auto until = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(limitMs);
    while (!done() && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
}

// The address the sign-in opened in the "browser", taken through the launch hook.
class BrowserHook
{
public:
    BrowserHook()
    {
        Library::setLaunchUrlHook([this](const juce::String& address) { opened.push_back(address); });
    }
    ~BrowserHook() { Library::setLaunchUrlHook(nullptr); }

    [[nodiscard]] juce::String last() const { return opened.empty() ? juce::String() : opened.back(); }
    // A query parameter of the last opened address, decoded.
    [[nodiscard]] juce::String parameter(const juce::String& name) const
    {
        const auto query = last().fromFirstOccurrenceOf("?", false, false);
        for (const auto& piece : juce::StringArray::fromTokens(query, "&", ""))
        {
            if (piece.upToFirstOccurrenceOf("=", false, false) == name)
                return juce::URL::removeEscapeChars(piece.fromFirstOccurrenceOf("=", false, false));
        }
        return {};
    }
    [[nodiscard]] int callbackPort() const
    {
        return parameter("redirect_uri").fromFirstOccurrenceOf("127.0.0.1:", false, false).getIntValue();
    }

    std::vector<juce::String> opened;
};

inline Library::SecretStore settingsStore()
{
    return Library::SecretStore(Library::appDataFolder());
}

inline juce::File tokenFile()
{
    return Library::appDataFolder().getChildFile(Library::Tone3000Auth::tokenFileName);
}

// The tests of one process share its settings root: each starts signed out, whatever ran before
// (also a folder a test put in the token file's place).
inline void forgetSignIn()
{
    tokenFile().deleteRecursively();
    settingsStore().remove(Library::Tone3000Client::apiKeyFileName);
}

// Writes a token file as a previous session would have left it.
inline void storeTokens(const juce::String& access, const juce::String& refresh, juce::int64 expiresAt)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("access_token", access);
    object->setProperty("refresh_token", refresh);
    object->setProperty("expires_at", expiresAt);
    ASSERT_TRUE(settingsStore().write(Library::Tone3000Auth::tokenFileName,
                                      juce::JSON::toString(juce::var(object), true)));
}

inline juce::var storedTokens()
{
    return juce::JSON::parse(tokenFile());
}

inline juce::int64 nowSeconds()
{
    return juce::Time::currentTimeMillis() / 1000;
}

inline std::string tokenReply(const std::string& access, const std::string& refresh, int expiresIn = 3600)
{
    std::string reply = "{\"access_token\":\"" + access + "\",\"token_type\":\"Bearer\"";
    if (!refresh.empty())
        reply += ",\"refresh_token\":\"" + refresh + "\"";
    if (expiresIn > 0)
        reply += ",\"expires_in\":" + std::to_string(expiresIn);
    return reply + "}";
}

} // namespace t3k_test
