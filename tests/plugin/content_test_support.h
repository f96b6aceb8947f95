#pragma once

// Helpers for the content and online-service tests: a signing key made at test time and written
// into the service configuration, a loopback HTTP server on 127.0.0.1 that counts and can hold
// requests, and a message pump.
#include "library/service_config.h"
#include "library_test_fixture.h"
#include "support/scoped_environment.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <juce_events/juce_events.h>
#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zef_test
{

class TestSigner
{
public:
    TestSigner()
    {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey.data(), secretKey);
    }

    [[nodiscard]] juce::MemoryBlock sign(const juce::MemoryBlock& message) const
    {
        juce::MemoryBlock signature(crypto_sign_BYTES);
        crypto_sign_detached(static_cast<unsigned char*>(signature.getData()), nullptr,
                             static_cast<const unsigned char*>(message.getData()), message.getSize(),
                             secretKey);
        return signature;
    }

    [[nodiscard]] juce::String publicKeyHex() const
    {
        return juce::String::toHexString(publicKey.data(), static_cast<int>(publicKey.size()), 0);
    }

    Library::ServiceConfig::PublicKey publicKey{};

private:
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES]{};
};

// An HTTP server on 127.0.0.1 with an ephemeral port, serving from its own threads. Every path
// answers with the reply set for it (404 and an empty body when there is none); requests are
// counted per path, as the server decodes it. A held or trickling reply lasts until releaseHeld.
class LoopbackServer
{
public:
    struct Reply
    {
        int status = 200;
        std::string body;
        std::string type = "application/octet-stream";
        std::string location; // sent as Location when not empty
        bool held = false;    // answered only once releaseHeld is called
        int trickleMs = 0;    // when set, the body goes out one byte at a time, this far apart
    };

    LoopbackServer()
    {
        server.Get(".*", [this](const httplib::Request& request, httplib::Response& response)
                   { answer(request, response); });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        // A stop before the server runs would be lost and the join would hang.
        while (!server.is_running())
            std::this_thread::yield();
    }

    ~LoopbackServer()
    {
        releaseHeld();
        server.stop();
        thread.join();
    }

    [[nodiscard]] juce::String base() const { return "http://127.0.0.1:" + juce::String(port); }

    void setReply(const std::string& path, Reply reply)
    {
        std::lock_guard lock(mutex);
        replies[path] = std::move(reply);
    }

    void serveBytes(const std::string& path, const juce::MemoryBlock& bytes,
                    const std::string& type = "application/octet-stream")
    {
        Reply reply;
        reply.body.assign(static_cast<const char*>(bytes.getData()), bytes.getSize());
        reply.type = type;
        setReply(path, reply);
    }

    void holdPath(const std::string& path, const juce::MemoryBlock& bytes)
    {
        Reply reply;
        reply.body.assign(static_cast<const char*>(bytes.getData()), bytes.getSize());
        reply.held = true;
        setReply(path, reply);
    }

    // Forgets the replies and the counts.
    void reset()
    {
        std::lock_guard lock(mutex);
        replies.clear();
        requestCounts.clear();
        lastRequests.clear();
    }

    [[nodiscard]] int count(const std::string& path)
    {
        std::lock_guard lock(mutex);
        return requestCounts[path];
    }

    [[nodiscard]] int totalCount()
    {
        std::lock_guard lock(mutex);
        int total = 0;
        for (const auto& [path, number] : requestCounts)
            total += number;
        return total;
    }

    // A query parameter or a header of the last request on the path ("" when absent).
    [[nodiscard]] std::string lastParam(const std::string& path, const std::string& name)
    {
        std::lock_guard lock(mutex);
        const auto& params = lastRequests[path].first;
        const auto found = params.find(name);
        return found == params.end() ? std::string() : found->second;
    }

    [[nodiscard]] std::string lastHeader(const std::string& path, const std::string& name)
    {
        std::lock_guard lock(mutex);
        const auto& headers = lastRequests[path].second;
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }

    // Waits until this many held requests are waiting at once.
    void waitUntilHolding(int count = 1)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this, count] { return holding >= count; });
    }

    [[nodiscard]] int heldNow()
    {
        std::lock_guard lock(mutex);
        return holding;
    }

    void releaseHeld()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    void answer(const httplib::Request& request, httplib::Response& response)
    {
        std::unique_lock lock(mutex);
        ++requestCounts[request.path];
        lastRequests[request.path] = {request.params, request.headers};
        const auto found = replies.find(request.path);
        if (found == replies.end())
        {
            response.status = 404;
            return;
        }
        const auto reply = found->second;
        if (reply.held)
        {
            ++holding;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
            --holding;
        }
        response.status = reply.status;
        if (!reply.location.empty())
            response.set_header("Location", reply.location);
        if (reply.trickleMs > 0)
        {
            const auto body = std::make_shared<std::string>(reply.body);
            response.set_content_provider(body->size(), reply.type,
                                          [this, body, pause = std::chrono::milliseconds(reply.trickleMs)](
                                              size_t offset, size_t, httplib::DataSink& sink)
                                          {
                                              if (!sink.write(body->data() + offset, 1))
                                                  return false; // the client has gone
                                              std::unique_lock wait(mutex);
                                              return !changed.wait_for(wait, pause,
                                                                       [this] { return released; });
                                          });
            return;
        }
        response.set_content(reply.body, reply.type.c_str());
    }

    httplib::Server server;
    int port = 0;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Reply> replies;
    std::map<std::string, int> requestCounts;
    std::map<std::string, std::pair<httplib::Params, httplib::Headers>> lastRequests;
    int holding = 0;
    bool released = false;
};

// Runs the message loop until the condition holds. Gives up after a long while, so a fault fails
// the test instead of hanging it.
inline bool pumpUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 6000 && !condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    return condition();
}

// Runs the messages that are already posted.
inline void pumpPosted()
{
    bool reached = false;
    juce::MessageManager::callAsync([&reached] { reached = true; });
    pumpUntil([&reached] { return reached; });
}

// A fresh settings root whose service configuration points the site at the loopback server and
// trusts the test key.
class OnlineFixture : public LibraryFixture
{
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        writeText(Library::ServiceConfig::settingsFile(), "{\"siteUrl\": \"" + server.base() +
                                                              "\", \"contentPublicKey\": \"" +
                                                              signer.publicKeyHex() + "\"}");
    }

    // A fresh settings root and a server that has forgotten everything, within one test.
    void startOver()
    {
        TearDown();
        SetUp();
        server.reset();
    }

    juce::ScopedJuceInitialiser_GUI gui;
    TestSigner signer;
    LoopbackServer server;
};

inline juce::MemoryBlock bytesOf(const juce::String& text)
{
    return {text.toRawUTF8(), text.getNumBytesAsUTF8()};
}

} // namespace zef_test
