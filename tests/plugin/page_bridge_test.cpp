// The page bridge on 127.0.0.1: who may talk to it, event batches in order, the script stream.
#include "editor/page_bridge.h"
#include "editor/page_connections.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace
{
// A document with a style in its head and a script of its own in its body, so the tests can check
// where the bridge script lands relative to the page's script and its markup.
const std::string testDocument = "<!doctype html><html><head><style>p{}</style></head><body><p>x</p>"
                                 "<script>var pageOwn = 1;</script></body></html>";

// One delivered event: the listener id it reached and its payload, appended in delivery order.
struct Received
{
    juce::String id;
    juce::var payload;
};

class PageBridgeTest : public ::testing::Test
{
protected:
    // start() with no argument leaves the choice of port to the bridge. The ASSERT stops the test
    // if it fails, so no test body runs against a bridge that is not listening.
    void SetUp() override
    {
        ASSERT_TRUE(bridge->start());
        // The ids are C strings from the initialiser list, so each listener captures its own
        // juce::String copy of its id. Events with any other id have no listener here and never
        // reach received.
        for (const auto* id : {"one", "two", "count"})
        {
            bridge->addEventListener(id,
                                     [this, name = juce::String(id)](const juce::var& payload) {
                                         // Listeners run only while the test pumps the message
                                         // loop (see pumpUntil), so received is touched on the
                                         // test thread alone and needs no lock.
                                         received.push_back({name, payload});
                                     });
        }
    }

    [[nodiscard]] httplib::Headers goodHeaders(bool withOrigin = true) const
    {
        const auto host = "127.0.0.1:" + std::to_string(bridge->getPort());
        httplib::Headers headers{{"Host", host}};
        if (withOrigin)
            headers.emplace("Origin", "http://" + host);
        return headers;
    }

    [[nodiscard]] std::string prefix() const
    {
        return bridge->getPageAddress()
            .fromFirstOccurrenceOf("127.0.0.1:", false, false)
            .fromFirstOccurrenceOf("/", true, false)
            .toStdString();
    }

    [[nodiscard]] httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", bridge->getPort());
        // Generous: on a busy machine the bridge may take a while to read a large batch.
        c.set_connection_timeout(30);
        // Each call builds a fresh client, so no test reuses a connection that an earlier request
        // left half-closed.
        c.set_read_timeout(30);
        c.set_write_timeout(30);
        return c;
    }

    // For example, batch("p", 1, 0, 2) gives
    // {"page":"p","seq":1,"events":[["count",{"n":0}],["count",{"n":1}]]}. The page name is
    // inserted unescaped, so callers pass plain names.
    [[nodiscard]] static std::string batch(const std::string& page, int sequence, int first, int count)
    {
        std::string body = "{\"page\":\"" + page + "\",\"seq\":" + std::to_string(sequence) + ",\"events\":[";
        for (int i = 0; i < count; ++i)
        {
            if (i > 0)
                body += ',';
            body += "[\"count\",{\"n\":" + std::to_string(first + i) + "}]";
        }
        return body + "]}";
    }

    // The status of the POST. A connection that failed before any answer is tried again on a new
    // one, as the page does: the bridge takes a batch number once, so a resend is harmless.
    [[nodiscard]] int post(const std::string& body, const httplib::Headers& headers)
    {
        // httplib returns an empty result when no response came, which leads to another try. After
        // five such failures -1 is returned, which matches no expected status and so fails the
        // caller's check.
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            auto c = client();
            if (const auto result = c.Post((prefix() + "events").c_str(), headers, body, "application/json"))
                return result->status;
        }
        return -1;
    }

    // This runs the JUCE dispatch loop in 5 ms slices until done() holds or the time is up. A
    // done() that is always false turns it into a fixed wait, which the tests use to give wrongly
    // accepted events time to surface.
    void pumpUntil(const std::function<bool()>& done, int timeoutMs = 60000)
    {
        const auto until = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
        while (!done() && juce::Time::getMillisecondCounter() < until)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }

    // Declared before bridge, so JUCE is initialised before the bridge is built and torn down only
    // after the bridge is destroyed.
    juce::ScopedJuceInitialiser_GUI gui;
    // Held by unique_ptr so that tests can destroy the bridge in the middle of a test with
    // reset().
    std::unique_ptr<PageBridge> bridge = std::make_unique<PageBridge>(testDocument);
    std::vector<Received> received;
};

TEST_F(PageBridgeTest, ServesThePageWithTheBridgeScriptBeforeItsOwnScripts)
{
    auto c = client();
    // A GET without Origin, as a page's first load is sent in the tests below; the Host still has
    // to match.
    const auto result = c.Get(prefix().c_str(), goodHeaders(false));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/html; charset=utf-8");
    const auto& body = result->body;
    // The bridge script sets window.__JUCE__, so the offset of its opening marks where the script
    // was inserted.
    const auto bridgeAt = body.find("window.__JUCE__ = {");
    const auto ownAt = body.find("var pageOwn = 1;");
    ASSERT_NE(bridgeAt, std::string::npos);
    ASSERT_NE(ownAt, std::string::npos);
    EXPECT_LT(bridgeAt, ownAt);
    EXPECT_NE(body.find("<p>x</p>"), std::string::npos);

    EXPECT_TRUE(bridge->isPageAddress(bridge->getPageAddress()));
    EXPECT_TRUE(
        bridge->getPageAddress().startsWith("http://127.0.0.1:" + juce::String(bridge->getPort()) + "/"));
    // 18 characters of fixed text plus the port digits, then 65 more characters: a 64-character
    // token and the slash after it, matching what prefix() cuts out.
    EXPECT_EQ(bridge->getPageAddress().length(), juce::String("http://127.0.0.1:/").length() +
                                                     juce::String(bridge->getPort()).length() + 64 + 1);
    // The root path without the token is not the page's address, so a navigation to it would not
    // count as the page.
    EXPECT_FALSE(bridge->isPageAddress("http://127.0.0.1:" + juce::String(bridge->getPort()) + "/"));
    EXPECT_FALSE(bridge->isPageAddress("https://example.com/"));
}

TEST_F(PageBridgeTest, InsertsTheScriptWhereverThePageHasNone)
{
    const std::string withCapitals = "<body><SCRIPT>x()</SCRIPT></body>";
    // The tag is in capitals, so the insertion point is found without regard to case. The bridge
    // script lands before the page's first script.
    const auto inserted = PageBridge::withBridgeScript(withCapitals);
    EXPECT_LT(inserted.find("__JUCE__"), inserted.find("<SCRIPT>x()"));

    // With no script tag the bridge script goes after the body's content but before </body>.
    const auto noScript = PageBridge::withBridgeScript("<body><p>y</p></body>");
    EXPECT_LT(noScript.find("<p>y</p>"), noScript.find("__JUCE__"));
    EXPECT_LT(noScript.find("__JUCE__"), noScript.find("</body>"));

    const auto bare = PageBridge::withBridgeScript("plain");
    // rfind with start 0 succeeds only at position 0, so this checks that the output begins with
    // the original text; the script is added after it.
    EXPECT_EQ(bare.rfind("plain", 0), 0u);
    EXPECT_NE(bare.find("__JUCE__"), std::string::npos);
}

TEST_F(PageBridgeTest, RefusesWrongTokenHostOrOrigin)
{
    const auto port = std::to_string(bridge->getPort());
    const auto good = goodHeaders();
    const auto page = prefix();
    auto otherToken = page;
    // The first character of prefix() is '/', so index 1 is the token's first character. The
    // ternary always picks a different letter, so the result is another token of the same length.
    otherToken[1] = otherToken[1] == 'a' ? 'b' : 'a';

    struct Case
    {
        const char* what;
        std::string method;
        std::string path;
        httplib::Headers headers;
    };
    // Each case departs from good headers or the right path in exactly one respect, so a 403 can
    // only come from that one check.
    const std::vector<Case> cases{
        {"no token", "GET", "/", good},
        {"other token", "GET", otherToken, good},
        {"token without slash", "GET", page.substr(0, page.size() - 1), good},
        {"other token, events", "POST", otherToken + "events", good},
        {"host by name", "GET", page, {{"Host", "localhost:" + port}}},
        {"host on another port", "GET", page, {{"Host", "127.0.0.1:1"}}},
        {"host without port",
         "POST",
         page + "events",
         {{"Host", "127.0.0.1"}, {"Origin", "http://127.0.0.1:" + port}}},
        {"foreign origin",
         "GET",
         page + "stream",
         {{"Host", "127.0.0.1:" + port}, {"Origin", "http://evil.example"}}},
        {"null origin", "POST", page + "events", {{"Host", "127.0.0.1:" + port}, {"Origin", "null"}}},
        {"origin of another port",
         "POST",
         page + "events",
         {{"Host", "127.0.0.1:" + port}, {"Origin", "http://127.0.0.1:1"}}},
        {"post without origin", "POST", page + "events", {{"Host", "127.0.0.1:" + port}}},
    };
    for (const auto& testCase : cases)
    {
        auto c = client();
        // POSTs carry a well-formed batch, so any refusal comes from the token, Host or Origin
        // check and not from parsing.
        const auto result = testCase.method == "GET" ? c.Get(testCase.path.c_str(), testCase.headers)
                                                     : c.Post(testCase.path.c_str(), testCase.headers,
                                                              batch("p", 1, 0, 1), "application/json");
        ASSERT_TRUE(result) << testCase.what;
        EXPECT_EQ(result->status, 403) << testCase.what;
    }
    // Pumping for 100 ms lets anything that was wrongly queued reach a listener before the
    // emptiness check.
    pumpUntil([] { return false; }, 100);
    EXPECT_TRUE(received.empty()) << "a refused batch must not be delivered";
}

TEST_F(PageBridgeTest, DeliversBurstsInOrderWithoutLoss)
{
    // The message thread is busy while the batches arrive; everything waits in the queue.
    constexpr int batches = 100;
    // All 5000 events are posted before the message loop runs once, so the bridge must hold every
    // batch until the loop is pumped.
    constexpr int perBatch = 50;
    for (int b = 0; b < batches; ++b)
        ASSERT_EQ(post(batch("page-a", b + 1, b * perBatch, perBatch), goodHeaders()), 204);

    pumpUntil([&] { return received.size() >= static_cast<std::size_t>(batches * perBatch); });
    ASSERT_EQ(received.size(), static_cast<std::size_t>(batches * perBatch));
    for (int i = 0; i < batches * perBatch; ++i)
    {
        // ASSERT stops at the first event out of place instead of reporting thousands of failures.
        ASSERT_EQ(received[static_cast<std::size_t>(i)].id, "count");
        ASSERT_EQ(static_cast<int>(received[static_cast<std::size_t>(i)].payload["n"]), i);
    }
}

TEST_F(PageBridgeTest, ARepeatedBatchIsTakenOnce)
{
    EXPECT_EQ(post(batch("page-a", 1, 0, 2), goodHeaders()), 204);
    EXPECT_EQ(post(batch("page-a", 1, 0, 2), goodHeaders()), 204); // the page's retry
    EXPECT_EQ(post(batch("page-a", 2, 2, 1), goodHeaders()), 204);
    EXPECT_EQ(post(batch("page-b", 1, 3, 1), goodHeaders()), 204); // a reloaded page starts again
    // The first wait returns as soon as four events are in. The extra 50 ms lets a wrongly
    // accepted duplicate show up as a fifth.
    pumpUntil([&] { return received.size() >= 4; });
    pumpUntil([] { return false; }, 50);
    ASSERT_EQ(received.size(), 4u);
    // Expected n values are 0 and 1 from seq 1, 2 from seq 2 and 3 from page-b. The duplicate's 0
    // and 1 must not appear again.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(static_cast<int>(received[static_cast<std::size_t>(i)].payload["n"]), i);
}

TEST_F(PageBridgeTest, ResendsAreTakenOnceWhenSeveralPagesPost)
{
    // Two pages connected at once (a second view, or a reload whose old page still retries).
    int next = 0;
    // Every post gets a fresh n, but only posts marked fresh are added to expected. Because n
    // keeps counting through resends, a delivered resend would appear as a value missing from
    // expected.
    std::vector<int> expected;
    const auto send = [&](const std::string& page, int sequence, bool fresh)
    {
        EXPECT_EQ(post(batch(page, sequence, next, 1), goodHeaders()), 204) << page << " " << sequence;
        if (fresh)
            expected.push_back(next);
        ++next;
    };
    send("page-a", 1, true);
    send("page-b", 1, true);
    send("page-a", 1, false); // page A's resend after page B's post
    send("page-b", 1, false);
    send("page-a", 2, true);
    send("page-b", 2, true);
    send("page-a", 2, false);

    // Page A is still remembered while page B and as many more pages as the bridge keeps track
    // of, less two, have posted since its last batch.
    for (std::size_t other = 2; other < PageBridge::maxTrackedPages; ++other)
        send("other-" + std::to_string(other), 1, true);
    // The loop above added maxTrackedPages - 2 other pages, so with A and B exactly
    // maxTrackedPages pages have posted. A's seq 2 is therefore still known and this resend is
    // dropped, while seq 3 next is new.
    send("page-a", 2, false);
    send("page-a", 3, true);

    pumpUntil([&] { return received.size() >= expected.size(); });
    pumpUntil([] { return false; }, 50);
    // The count is checked first, so a wrongly delivered resend fails here before any value
    // comparison.
    ASSERT_EQ(received.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(static_cast<int>(received[i].payload["n"]), expected[i]);
}

TEST_F(PageBridgeTest, PayloadsArriveAsTheyWereSent)
{
    const std::string body =
        R"({"page":"p","seq":1,"events":[["one",{"s":"a\"b\\c\nd\u2028","x":1.5,"b":true}],)"
        R"(["two","text"],["two"],["unknown",{}],[5,{}],"junk",["one",[1,2]]]})";
    ASSERT_EQ(post(body, goodHeaders()), 204);
    pumpUntil([&] { return received.size() >= 4; });
    pumpUntil([] { return false; }, 50);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].id, "one");
    EXPECT_EQ(received[0].payload["s"].toString(), juce::CharPointer_UTF8("a\"b\\c\nd\xe2\x80\xa8"));
    EXPECT_DOUBLE_EQ(static_cast<double>(received[0].payload["x"]), 1.5);
    EXPECT_TRUE(static_cast<bool>(received[0].payload["b"]));
    EXPECT_EQ(received[1].payload.toString(), "text");
    // ["two"] has no payload element, so its listener gets a void var rather than an empty object.
    EXPECT_TRUE(received[2].payload.isVoid());
    EXPECT_TRUE(received[3].payload.isArray());
}

TEST_F(PageBridgeTest, RefusesMalformedAndOversizedBatches)
{
    // Bodies that are not JSON, that lack seq, or whose top level is an array rather than an
    // object are each refused with 400 before any event is queued.
    EXPECT_EQ(post("not json", goodHeaders()), 400);
    EXPECT_EQ(post(R"({"page":"p","events":[]})", goodHeaders()), 400);
    EXPECT_EQ(post(R"(["one",{}])", goodHeaders()), 400);

    // Announced too long: refused before the body is sent, so no close can cut the answer off.
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    // A raw socket is used so that only the request head is sent, announcing a Content-Length one
    // byte beyond maxBatchBytes while no body follows.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(bridge->getPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    const auto host = "127.0.0.1:" + std::to_string(bridge->getPort());
    const auto head = "POST " + prefix() + "events HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                      "\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(PageBridge::maxBatchBytes + 1) + "\r\n\r\n";
    ASSERT_EQ(::send(socket, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    // Reading continues until the blank line ending the response head arrives, or until recv
    // reports that the connection closed or failed.
    std::string answer;
    char chunk[512];
    for (ssize_t got;
         answer.find("\r\n\r\n") == std::string::npos && (got = ::recv(socket, chunk, sizeof(chunk), 0)) > 0;)
        answer.append(chunk, static_cast<std::size_t>(got));
    ::close(socket);
    // The answer must begin with a 413 status line, which the bridge can only have sent from the
    // head alone.
    EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;
}

// Batches are read by one function; one nested deeper than the parser can follow is no batch.
TEST(PageBridgeBatch, ParsesEventsAndRefusesDeepNesting)
{
    // The entries "skipped" and [3] lack a string id and are dropped, so only two events remain.
    // ["swapAB"] keeps its id with a void payload.
    const auto batch = PageBridge::parseEventBatch(
        R"({"page":"p1","seq":7,"events":[["setParameter",{"id":"x","value":1}],"skipped",[3],["swapAB"]]})");
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->page, "p1");
    EXPECT_EQ(batch->sequence, 7);
    ASSERT_EQ(batch->events.size(), 2u);
    EXPECT_EQ(batch->events[0].first, "setParameter");
    EXPECT_EQ(batch->events[0].second["id"].toString(), "x");
    EXPECT_EQ(batch->events[1].first, "swapAB");
    EXPECT_TRUE(batch->events[1].second.isVoid());

    // The 100000 opening brackets nest the payload far deeper than the parser follows, while the
    // text stays well-formed. It must come back as no batch rather than as a crash or a partial
    // parse.
    const std::string deep = R"({"page":"p","seq":1,"events":[["x",)" + std::string(100000, '[') +
                             std::string(100000, ']') + "]]}";
    EXPECT_FALSE(PageBridge::parseEventBatch(deep).has_value());
}

TEST_F(PageBridgeTest, AFullQueueAsksThePageToSendAgain)
{
    // Batches of about 15 MiB pile up while the message thread is busy, until the queue is full.
    const std::string big(15u << 20, 'x');
    // Every batch carries its own sequence number both as seq and as n, so the order of delivery
    // can be checked against the posts.
    auto bigBatch = [&](int sequence)
    {
        return "{\"page\":\"p\",\"seq\":" + std::to_string(sequence) +
               ",\"events\":[[\"count\",{\"n\":" + std::to_string(sequence) + ",\"fill\":\"" + big + "\"}]]}";
    };
    int sequence = 1;
    int status = 204;
    // Posting stops at the first answer other than 204, or after seq 9. If all nine were accepted,
    // status stays 204 and the next ASSERT fails.
    for (; sequence < 10 && status == 204; ++sequence)
        status = post(bigBatch(sequence), goodHeaders());
    ASSERT_EQ(status, 503);
    // sequence was incremented past the refused post, hence the minus one. For example, a 503 on
    // seq 6 leaves sequence at 7 and refused at 6, with seqs 1 to 5 accepted.
    const int refused = sequence - 1;
    EXPECT_GE(refused, 5);

    // Draining the accepted batches frees the queue, so the retry of the refused seq is accepted.
    // The final count is refused, with n running 1 to refused.
    pumpUntil([&] { return received.size() >= static_cast<std::size_t>(refused - 1); });
    EXPECT_EQ(post(bigBatch(refused), goodHeaders()), 204); // the retry is taken now
    pumpUntil([&] { return received.size() >= static_cast<std::size_t>(refused); });
    ASSERT_EQ(received.size(), static_cast<std::size_t>(refused));
    for (int i = 0; i < refused; ++i)
        EXPECT_EQ(static_cast<int>(received[static_cast<std::size_t>(i)].payload["n"]), i + 1);
}

// Reads the script stream on its own thread until `wanted` scripts arrived.
class StreamReader
{
public:
    // The thread starts inside the constructor. The [=, this] capture copies port, path, headers
    // and wanted into the thread while it reaches the shared members through this.
    StreamReader(int port, std::string path, httplib::Headers headers, std::size_t wanted)
        : thread(
              [=, this]
              {
                  // Frames end at a blank line. Frames without a data field are skipped, the first
                  // line of each frame is kept as its id line, and the data is JSON-decoded back
                  // into the script text.
                  httplib::Client c("127.0.0.1", port);
                  c.set_read_timeout(60);
                  std::string pending;
                  auto result = c.Get(
                      path.c_str(), headers,
                      [&](const char* data, std::size_t length)
                      {
                          pending.append(data, length);
                          for (auto end = pending.find("\n\n"); end != std::string::npos;
                               end = pending.find("\n\n"))
                          {
                              const auto frame = pending.substr(0, end);
                              pending.erase(0, end + 2);
                              // Everything after "data: " up to the end of the frame is taken as
                              // one JSON string. A script's own newlines are escaped inside it and
                              // cannot end the frame early.
                              const auto dataAt = frame.find("data: ");
                              if (dataAt == std::string::npos)
                                  continue;
                              const auto idLine = frame.substr(0, frame.find('\n'));
                              const std::lock_guard lock(mutex);
                              ids.push_back(idLine);
                              scripts.push_back(
                                  juce::JSON::fromString(juce::String(frame.substr(dataAt + 6))).toString());
                              // Returning false from the content receiver ends the request once
                              // enough scripts are in. Otherwise the reader keeps reading until
                              // the server ends the stream or the 60 s read timeout runs out.
                              if (scripts.size() >= wanted)
                                  return false;
                          }
                          return true;
                      });
                  // status is set only when the response completed, so it stays 0 when the read
                  // was abandoned. finished is set in every case.
                  if (result)
                      status = result->status;
                  finished = true;
              })
    {
    }

    // Joining in the destructor keeps the thread from outliving the members it writes.
    ~StreamReader() { wait(); }

    void wait()
    {
        if (thread.joinable())
            thread.join();
    }

    // Returns a copy taken under the lock, so the test thread can read scripts while the reader
    // thread is still appending.
    [[nodiscard]] std::vector<juce::String> get() const
    {
        const std::lock_guard lock(mutex);
        return scripts;
    }

    mutable std::mutex mutex;
    std::vector<juce::String> scripts;
    std::vector<std::string> ids;
    std::atomic<int> status{0};
    std::atomic<bool> finished{false};
    std::thread thread; // last: it starts at once and uses every member above
};

TEST_F(PageBridgeTest, StreamKeepsOrderAndResumesAfterTheLastScriptSeen)
{
    // The script holds quotes, backslashes, CR/LF, U+2028, U+2029, a blank line and text shaped
    // like a data field, any of which could split or forge a frame if sent unescaped.
    const juce::String hostile =
        juce::CharPointer_UTF8("say(\"a'b\\\\c\nd\r\n\xe2\x80\xa8\xe2\x80\xa9\");\n\ndata: x");
    std::vector<juce::String> sent;
    std::vector<std::string> ids;
    {
        // Resuming after script 0 reads from the first script, however late the reader connects.
        auto fromStart = goodHeaders(false);
        // The Last-Event-ID of 0 makes the outcome independent of whether the reader connects
        // before or after the scripts below are evaluated.
        fromStart.emplace("Last-Event-ID", "0");
        StreamReader reader(bridge->getPort(), prefix() + "stream", fromStart, 301);
        bridge->evaluate(hostile);
        sent.push_back(hostile);
        for (int i = 0; i < 300; ++i)
        {
            sent.push_back("step(" + juce::String(i) + ");");
            bridge->evaluate(sent.back());
        }
        reader.wait();
        EXPECT_EQ(reader.get(), sent);
        // ids is read without the lock, which is sound only because wait() has already joined the
        // reader's thread.
        ids = reader.ids;
    }
    ASSERT_EQ(ids.size(), 301u);

    // Reconnecting with the id of script 100 resumes at script 101.
    auto headers = goodHeaders(false);
    // substr(4) drops the four characters of the SSE "id: " field name, leaving the id value of
    // script 100.
    headers.emplace("Last-Event-ID", ids[100].substr(4));
    StreamReader resumed(bridge->getPort(), prefix() + "stream", headers, 200);
    resumed.wait();
    const auto again = resumed.get();
    ASSERT_EQ(again.size(), 200u);
    // Exactly the 200 scripts after script 100 must come back: script 101 first and script 300
    // last.
    EXPECT_EQ(again.front(), sent[101]);
    EXPECT_EQ(again.back(), sent[300]);
}

TEST_F(PageBridgeTest, ClosingTheBridgeEndsAnOpenStream)
{
    auto fromStart = goodHeaders(false);
    fromStart.emplace("Last-Event-ID", "0");
    bridge->evaluate("one();");
    // Asking for 1000 scripts while only one is ever sent means the reader stops only when the
    // bridge ends the stream.
    StreamReader reader(bridge->getPort(), prefix() + "stream", fromStart, 1000);
    pumpUntil([&] { return !reader.get().empty(); });
    ASSERT_EQ(reader.get(), std::vector<juce::String>{"one();"});
    // Destroying the bridge must end the open stream itself; otherwise the reader would wait out
    // its 60 s read timeout.
    bridge.reset();
    reader.wait();
    // The stream was ended by the bridge, not cut off: the response completed.
    EXPECT_TRUE(reader.finished);
    EXPECT_EQ(reader.status, 200);
    EXPECT_EQ(reader.get(), std::vector<juce::String>{"one();"});
}

TEST_F(PageBridgeTest, ObserverSeesEveryScript)
{
    std::vector<juce::String> seen;
    bridge->setScriptObserver([&](const juce::String& script) { seen.push_back(script); });
    bridge->evaluate("a();");
    bridge->evaluate("b();");
    // seen is checked without pumping, so the observer is called during evaluate itself, once per
    // script and in order.
    EXPECT_EQ(seen, (std::vector<juce::String>{"a();", "b();"}));
}
} // namespace

namespace
{
// Whether anyone holds the port on 127.0.0.1.
bool portIsTaken(int port)
{
    // SO_REUSEADDR lets the probe bind a port that holds only leftover closed connections, so a
    // failed bind means a live socket holds the port.
    httplib::Server probe;
    probe.set_socket_options(
        [](auto socket)
        {
            int yes = 1;
            setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        });
    return !probe.bind_to_port("127.0.0.1", port);
}
} // namespace

// The page's origin stays the same from one start to the next while its port is free; a port in use
// is never shared.
TEST_F(PageBridgeTest, TakesThePreferredPortWhenFreeAndNeverSharesOne)
{
    const int used = bridge->getPort();
    PageBridge second(testDocument);
    // The preferred port is still held by bridge. start must still succeed, on another port.
    ASSERT_TRUE(second.start(used));
    EXPECT_NE(second.getPort(), used);
    EXPECT_TRUE(second.isRunning());

    bridge.reset();
    PageBridge again(testDocument);
    ASSERT_TRUE(again.start(used));
    // Between the reset and this start another process may grab the port; only then may the new
    // bridge land elsewhere, and portIsTaken confirms it.
    if (again.getPort() != used)
        EXPECT_TRUE(portIsTaken(used)) << "the free port of the last start was not taken again";
    else
        EXPECT_TRUE(again.getPageAddress().startsWith("http://127.0.0.1:" + juce::String(used) + "/"));
}

// A page that fell behind gets the newest state snapshot, not every stale one before it; other
// scripts all arrive, in order.
TEST_F(PageBridgeTest, AStreamThatFellBehindSkipsOlderSnapshots)
{
    // The three evaluateLatest calls are snapshots, of which only the newest is kept for a reader
    // that connects afterwards. The plain scripts a() and b() are all kept.
    bridge->evaluate("a();");
    bridge->evaluateLatest("state(1);");
    bridge->evaluateLatest("state(2);");
    bridge->evaluate("b();");
    bridge->evaluateLatest("state(3);");
    auto fromStart = goodHeaders(false);
    fromStart.emplace("Last-Event-ID", "0");
    StreamReader reader(bridge->getPort(), prefix() + "stream", fromStart, 3);
    reader.wait();
    // state(3) comes last because it was sent after b(). A kept stale snapshot would add a fourth
    // script and change the order.
    EXPECT_EQ(reader.get(), (std::vector<juce::String>{"a();", "b();", "state(3);"}));
}

namespace
{
// A plain connection to the bridge, for requests no client library would send.
class RawConnection
{
public:
    // connected is false when either the socket or the connect failed. The 60 s receive timeout
    // bounds every read that follows.
    explicit RawConnection(int port)
    {
        socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = socket >= 0 &&
                    ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        // Generous: only an outcome that should come is waited for.
        timeval wait{60, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    }
    ~RawConnection() { ::close(socket); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool send(const std::string& bytes) const
    {
        // MSG_NOSIGNAL makes a send on a connection the bridge closed fail with an error rather
        // than raise SIGPIPE in the test process.
        return ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until the text has arrived; false when the connection ended or the wait ran out first.
    bool readUntil(const std::string& text)
    {
        // received keeps every byte read across calls, so a later readUntil can also match text
        // that arrived earlier.
        char chunk[512];
        while (received.find(text) == std::string::npos)
        {
            const auto got = ::recv(socket, chunk, sizeof(chunk), 0);
            if (got <= 0)
                return false;
            received.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }
    // Reads until the bridge ends the connection; false when the wait ran out first.
    bool readUntilClosed()
    {
        // An orderly close (0) and a reset both count as ended. Any other error, including the
        // receive timeout, returns false. The bytes read here are discarded.
        char chunk[512];
        for (;;)
        {
            const auto got = ::recv(socket, chunk, sizeof(chunk), 0);
            if (got == 0 || (got < 0 && errno == ECONNRESET))
                return true;
            if (got < 0)
                return false;
        }
    }

    bool connected = false;
    std::string received;

private:
    int socket = -1;
};
} // namespace

// Connections that trickle their request, idle or hold a stream open never stop page events: each
// connection has its own thread, a new stream ends the oldest beyond the limit, and a new
// connection ends the oldest one still waiting for its request beyond the limit.
TEST_F(PageBridgeTest, IdleTricklingAndStreamingConnectionsLeaveEventsAnswered)
{
    // Stream requests here carry no Origin, as the page's GETs do not.
    const auto host = "127.0.0.1:" + std::to_string(bridge->getPort());
    std::vector<std::unique_ptr<RawConnection>> streams;
    // One stream more than maxStreams, so admitting the last one must end the oldest.
    for (int i = 0; i <= PageConnections::maxStreams; ++i)
    {
        auto& stream = streams.emplace_back(std::make_unique<RawConnection>(bridge->getPort()));
        ASSERT_TRUE(stream->connected);
        ASSERT_TRUE(stream->send("GET " + prefix() + "stream HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
        ASSERT_TRUE(stream->readUntil("\r\n\r\n")) << "stream " << i << " answered";
        EXPECT_EQ(stream->received.rfind("HTTP/1.1 200", 0), 0u) << stream->received;
    }
    EXPECT_TRUE(streams.front()->readUntilClosed()) << "the oldest stream ends";

    std::vector<std::unique_ptr<RawConnection>> tricklers;
    for (int i = 0; i <= PageConnections::maxPerClient; ++i)
    {
        auto& trickler = tricklers.emplace_back(std::make_unique<RawConnection>(bridge->getPort()));
        ASSERT_TRUE(trickler->connected);
        // Only "GET " and the first three characters of prefix() are sent, with no line ending, so
        // each connection stays waiting for the rest of its request. One more than maxPerClient is
        // opened.
        ASSERT_TRUE(trickler->send("GET " + prefix().substr(0, 3)));
    }
    EXPECT_TRUE(tricklers.front()->readUntilClosed()) << "the oldest waiting connection is closed";

    // A batch must still be accepted and delivered while the newer streams and waiting connections
    // stay open.
    EXPECT_EQ(post(R"({"page":"p","seq":1,"events":[["one",{"n":1}]]})", goodHeaders()), 204);
    pumpUntil([&] { return !received.empty(); });
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].id, "one");

    // The newest streams still get scripts.
    bridge->evaluate("two();");
    // The newest stream was not ended and still receives newly evaluated scripts.
    EXPECT_TRUE(streams.back()->readUntil("two();"));
}

// A client held up between connecting and sending its request (as on a busy machine) is answered
// all the same: only a kept-alive connection's next request has the short keep-alive time.
TEST_F(PageBridgeTest, ARequestSentLongAfterConnectingIsAnswered)
{
    // The connection is opened and then left silent for 2.5 s before any byte of the request is
    // sent.
    RawConnection late(bridge->getPort());
    ASSERT_TRUE(late.connected);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // well beyond the keep-alive time
    // The request asks for the page with Connection: close, so the bridge answers once and ends
    // the connection.
    ASSERT_TRUE(late.send("GET " + prefix() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(bridge->getPort()) + "\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(late.readUntil("\r\n\r\n"));
    EXPECT_EQ(late.received.rfind("HTTP/1.1 200", 0), 0u) << late.received;
}
