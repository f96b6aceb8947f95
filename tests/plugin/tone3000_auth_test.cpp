// TONE3000 sign-in against loopback fakes: the test plays the browser on raw sockets and the fake
// service checks the PKCE proof; token storage, refresh and cancellation.
#include "library/tone3000_auth.h"

#include "tone3000_fakes.h"

#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <set>
#include <sys/socket.h>
#include <thread>

using namespace t3k_test;

namespace
{
const juce::String appKey = "t3k_pub_TestKey_0123456789abcdefghijklmnopq";

// base64url without padding of the SHA-256 of the text, computed here without the code under test.
std::string s256(const std::string& text)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char encoded[64];
    sodium_bin2base64(encoded, sizeof(encoded), digest, sizeof(digest),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return encoded;
}

// While it lives, no file of this process may grow: writes fail as on a full disk, for root too.
class DiskFull
{
public:
    DiskFull()
    {
        ::getrlimit(RLIMIT_FSIZE, &before);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN); // a failed write, not a killed process
        const rlimit none{0, before.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~DiskFull()
    {
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previousHandler);
    }
    DiskFull(const DiskFull&) = delete;
    DiskFull& operator=(const DiskFull&) = delete;

private:
    rlimit before{};
    void (*previousHandler)(int) = SIG_DFL;
};

// A folder in the token file's place, holding something so that it cannot simply be removed.
void blockTokenFile()
{
    ASSERT_TRUE(tokenFile().deleteRecursively());
    ASSERT_TRUE(tokenFile().getChildFile("in-the-way").create());
}

class Tone3000AuthTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GE(sodium_init(), 0);
        forgetSignIn();
        service.server.Post("/api/v1/oauth/token",
                            [this](const httplib::Request& request, httplib::Response& response)
                            { answerToken(request, response); });
        service.start();
    }

    void TearDown() override
    {
        exchangeGate.open();
        refreshGate.open();
        auth.reset();
        service.stop();
    }

    void answerToken(const httplib::Request& request, httplib::Response& response)
    {
        const auto grant = request.get_param_value("grant_type");
        if (grant == "authorization_code")
        {
            if (holdExchange)
                exchangeGate.arriveAndWait();
            std::string challenge;
            {
                const std::lock_guard guard(challengeLock);
                challenge = expectedChallenge;
            }
            const bool proven = request.get_param_value("code") == "good-code" &&
                                s256(request.get_param_value("code_verifier")) == challenge &&
                                request.get_param_value("redirect_uri") == expectedRedirect &&
                                request.get_param_value("client_id") == appKey.toStdString();
            if (!proven)
            {
                response.status = 400;
                response.set_content(R"({"error":"invalid_grant"})", "application/json");
                return;
            }
            response.status = exchangeStatus;
            response.set_content(exchangeReply, "application/json");
            return;
        }
        if (grant == "refresh_token")
        {
            const int number = ++refreshCount;
            if (holdRefresh || number == holdRefreshNumber)
                refreshGate.arriveAndWait();
            if (rotating)
            {
                // A rotating service takes each refresh token once.
                const std::lock_guard guard(challengeLock);
                if (!spentRefreshTokens.insert(request.get_param_value("refresh_token")).second)
                {
                    response.status = 400;
                    response.set_content(R"({"error":"invalid_grant"})", "application/json");
                    return;
                }
            }
            response.status = refreshStatus;
            response.set_content(refreshReply, "application/json");
            return;
        }
        response.status = 400;
    }

    Library::Tone3000Auth& makeAuth(std::vector<int> ports = {}, int deadlineMs = 600000,
                                    const juce::String& key = appKey, int requestWaitMs = 20000)
    {
        Library::Tone3000Auth::Timing timing;
        timing.ports = ports.empty() ? std::vector<int>{freePort()} : std::move(ports);
        timing.deadlineMs = deadlineMs;
        timing.pollMs = 20;
        timing.readWaitMs = 20000; // a request that stalls is a fault, not a slow machine
        timing.requestWaitMs = requestWaitMs;
        const auto base = juce::String(service.base()) + "/api/v1";
        auth = std::make_unique<Library::Tone3000Auth>(Library::Tone3000Endpoints{base, base, key},
                                                       settingsStore(), timing);
        return *auth;
    }

    // A second instance on the same settings, as a second plug-in in the same host would be.
    std::unique_ptr<Library::Tone3000Auth> makeOtherInstance()
    {
        const auto base = juce::String(service.base()) + "/api/v1";
        return std::make_unique<Library::Tone3000Auth>(Library::Tone3000Endpoints{base, base, appKey},
                                                       settingsStore());
    }

    // Starts a sign-in and notes what the fake token endpoint must see.
    void start()
    {
        auth->startFlow(
            [this](const Library::Tone3000Auth::FlowResult& result)
            {
                ++completions;
                outcome = result;
            });
        const std::lock_guard guard(challengeLock);
        expectedChallenge = browser.parameter("code_challenge").toStdString();
        expectedRedirect = browser.parameter("redirect_uri").toStdString();
    }

    [[nodiscard]] std::string callbackTarget(const std::string& query) const { return "/callback?" + query; }

    [[nodiscard]] std::string state() const { return browser.parameter("state").toStdString(); }

    void waitForCompletion()
    {
        pumpUntil([this] { return completions > 0; });
        ASSERT_EQ(completions, 1);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    FakeServer service;
    BrowserHook browser;
    std::unique_ptr<Library::Tone3000Auth> auth;

    std::mutex challengeLock;
    std::string expectedChallenge;
    std::string expectedRedirect;
    int exchangeStatus = 200;
    std::string exchangeReply = tokenReply("access-1", "refresh-1", 3600);
    int refreshStatus = 200;
    std::string refreshReply = tokenReply("access-2", "refresh-2", 3600);
    std::atomic<int> refreshCount{0};
    bool holdExchange = false;
    bool holdRefresh = false;
    std::atomic<int> holdRefreshNumber{0}; // only that refresh waits at the gate
    bool rotating = false;
    std::set<std::string> spentRefreshTokens; // guarded by challengeLock
    Gate exchangeGate;
    Gate refreshGate;

    int completions = 0;
    Library::Tone3000Auth::FlowResult outcome;
};
} // namespace

TEST(Tone3000Pkce, ChallengeMatchesTheRfcExampleAndTokensAreFreshBase64Url)
{
    // RFC 7636, appendix B.
    EXPECT_EQ(Library::Tone3000Auth::codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

    const auto first = Library::Tone3000Auth::randomToken();
    const auto second = Library::Tone3000Auth::randomToken();
    EXPECT_EQ(first.length(), 43);
    EXPECT_TRUE(first.containsOnly("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"));
    EXPECT_NE(first, second);
}

TEST_F(Tone3000AuthTest, FullSignInIgnoresTheIconRequestAndStoresTokensForTheOwnerOnly)
{
    const int port = freePort();
    makeAuth({port});
    start();
    EXPECT_TRUE(auth->isConnecting());

    // The authorisation address, its parameters in order.
    const auto redirect = "http://127.0.0.1:" + juce::String(port) + "/callback";
    const auto expectedPrefix =
        juce::String(service.base()) +
        "/api/v1/oauth/authorize?client_id=" + juce::URL::addEscapeChars(appKey, true) +
        "&redirect_uri=" + juce::URL::addEscapeChars(redirect, true) + "&response_type=code&code_challenge=";
    EXPECT_TRUE(browser.last().startsWith(expectedPrefix)) << browser.last();
    EXPECT_TRUE(browser.last().contains("&code_challenge_method=S256&state="));
    EXPECT_EQ(browser.parameter("state").length(), 43);
    EXPECT_EQ(browser.parameter("code_challenge").length(), 43);

    // Browsers ask for their icon first.
    const auto icon = browserGet(port, "/favicon.ico");
    EXPECT_EQ(statusLine(icon), "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(auth->isConnecting());
    EXPECT_EQ(completions, 0);

    const auto reply = browserGet(port, callbackTarget("code=good-code&state=" + state()));
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(reply.find("CONNECTED"), std::string::npos);
    EXPECT_NE(reply.find("Your TONE3000 account is connected. You can close this tab and return to Zefrig."),
              std::string::npos);
    EXPECT_NE(reply.find("Content-Length: " + std::to_string(bodyOf(reply).size())), std::string::npos);
    waitForCompletion();
    EXPECT_TRUE(outcome.ok);
    EXPECT_TRUE(outcome.error.isEmpty());
    EXPECT_FALSE(auth->isConnecting());
    EXPECT_TRUE(auth->isSignedIn());

    // The exchange's form fields in their order.
    const auto exchanges = service.requestsTo("/api/v1/oauth/token");
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].body.rfind("grant_type=authorization_code&code=good-code&code_verifier=", 0), 0u);
    EXPECT_NE(exchanges[0].body.find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A" + std::to_string(port) +
                                     "%2Fcallback&client_id="),
              std::string::npos);
    EXPECT_FALSE(exchanges[0].hasAuthorization);

    // One line, owner-only.
    const auto file = tokenFile();
    ASSERT_TRUE(file.existsAsFile());
    struct stat info
    {
    };
    ASSERT_EQ(::stat(file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(file.loadFileAsString().containsAnyOf("\r\n"));
    const auto stored = storedTokens();
    EXPECT_EQ(stored["access_token"].toString(), "access-1");
    EXPECT_EQ(stored["refresh_token"].toString(), "refresh-1");
    const auto expiresAt = static_cast<juce::int64>(stored["expires_at"]);
    EXPECT_GE(expiresAt, nowSeconds() + 3600 - 120);
    EXPECT_LE(expiresAt, nowSeconds() + 3600);
    EXPECT_EQ(auth->getAccessToken(), "access-1");

    // Another start reads the file; signing out deletes it.
    auth.reset();
    auto& again = makeAuth();
    EXPECT_TRUE(again.isSignedIn());
    again.signOut();
    EXPECT_FALSE(again.isSignedIn());
    EXPECT_FALSE(tokenFile().exists());
    auth.reset();
    EXPECT_FALSE(makeAuth().isSignedIn());
}

TEST_F(Tone3000AuthTest, ForgedOrMissingStateIsRefusedAndTheSignInKeepsWaiting)
{
    const int port = freePort();
    makeAuth({port});
    start();

    for (const std::string& query : std::vector<std::string>{"code=good-code&state=forged", "code=good-code",
                                                             "error=access_denied&state=" + state() + "x"})
    {
        const auto reply = browserGet(port, callbackTarget(query));
        EXPECT_EQ(statusLine(reply), "HTTP/1.1 400 Bad Request") << query;
        EXPECT_NE(reply.find("NOT CONNECTED"), std::string::npos);
        EXPECT_NE(
            reply.find("Security check failed (state mismatch). Close this tab and press CONNECT again."),
            std::string::npos);
    }
    EXPECT_TRUE(auth->isConnecting());
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(service.requestsTo("/api/v1/oauth/token").empty());
    EXPECT_FALSE(tokenFile().exists());

    // The real callback still connects.
    const auto reply = browserGet(port, callbackTarget("state=" + state() + "&code=good-code"));
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
    waitForCompletion();
    EXPECT_TRUE(outcome.ok);
}

// A local program that sends its request a byte at a time, for as long as it likes, holds the
// sign-in no longer than one request may take: the browser's callback behind it still connects.
TEST_F(Tone3000AuthTest, ARequestSentAByteAtATimeDoesNotHoldTheCallbackBehindIt)
{
    const int port = freePort();
    makeAuth({port}, 600000, appKey, 200);
    start();
    juce::StreamingSocket slow;
    ASSERT_TRUE(slow.connect("127.0.0.1", port, 10000));
    ASSERT_EQ(slow.write("GET /callback?", 14), 14);
    std::atomic<bool> stop{false};
    std::thread dripping(
        [&]
        {
            // Until the test ends or the listener closes the connection.
            while (!stop && ::send(slow.getRawSocketHandle(), "a", 1, MSG_NOSIGNAL) == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
    const auto reply = browserGet(port, callbackTarget("state=" + state() + "&code=good-code"));
    stop = true;
    dripping.join();
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
    waitForCompletion();
    EXPECT_TRUE(outcome.ok);
}

TEST_F(Tone3000AuthTest, DeniedAccessShowsTheServiceErrorEscapedAndEndsTheSignIn)
{
    const int port = freePort();
    makeAuth({port});
    start();
    const auto reply = browserGet(
        port, callbackTarget("state=" + state() + "&error=access_denied%3Cscript%3Ealert(1)%3C%2Fscript%3E"));
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.find("NOT CONNECTED"), std::string::npos);
    EXPECT_EQ(reply.find("<script>"), std::string::npos);
    EXPECT_NE(
        reply.find("TONE3000 reported: access_denied&lt;script&gt;alert(1)&lt;/script&gt;. You can close "
                   "this tab."),
        std::string::npos);
    waitForCompletion();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "TONE3000: access_denied<script>alert(1)</script>");
    EXPECT_FALSE(auth->isSignedIn());
    EXPECT_FALSE(tokenFile().exists());
}

TEST_F(Tone3000AuthTest, CallbackWithoutCodeOrWithAFailedExchangeKeepsTheOldTokens)
{
    storeTokens("old-access", "old-refresh", nowSeconds() + 3600);
    const int port = freePort();
    makeAuth({port});

    start();
    auto reply = browserGet(port, callbackTarget("state=" + state()));
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 400 Bad Request");
    EXPECT_NE(reply.find("No authorization code in the response. Close this tab and press CONNECT again."),
              std::string::npos);
    waitForCompletion();
    EXPECT_EQ(outcome.error, "No authorization code in the response");

    completions = 0;
    start();
    reply = browserGet(port, callbackTarget("state=" + state() + "&code=stolen-code"));
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.find("Token exchange failed (HTTP 400): invalid_grant. Close this tab and try again."),
              std::string::npos);
    waitForCompletion();
    EXPECT_EQ(outcome.error, "Token exchange failed (HTTP 400): invalid_grant");

    EXPECT_EQ(storedTokens()["access_token"].toString(), "old-access");
    EXPECT_EQ(auth->getAccessToken(), "old-access");
}

// Tokens that could not be stored would be gone at the next start: the sign-in fails and says why.
TEST_F(Tone3000AuthTest, ASignInWhoseTokensCannotBeStoredFailsAndKeepsTheOldTokens)
{
    for (const bool diskFull : {false, true})
    {
        SCOPED_TRACE(diskFull ? "disk full" : "folder in the way");
        forgetSignIn();
        storeTokens("old-access", "old-refresh", nowSeconds() + 3600);
        const int port = freePort();
        makeAuth({port});
        if (!diskFull)
            blockTokenFile();
        completions = 0;
        start();
        std::string reply;
        {
            std::unique_ptr<DiskFull> full;
            if (diskFull)
                full = std::make_unique<DiskFull>();
            reply = browserGet(port, callbackTarget("state=" + state() + "&code=good-code"));
            waitForCompletion();
        }
        const auto error = "Could not store the TONE3000 sign-in in " + tokenFile().getFullPathName();
        EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
        EXPECT_NE(reply.find("NOT CONNECTED"), std::string::npos);
        EXPECT_NE(reply.find(error.toStdString()), std::string::npos);
        EXPECT_FALSE(outcome.ok);
        EXPECT_TRUE(outcome.error.startsWith(error)) << outcome.error;
        EXPECT_EQ(auth->getAccessToken(), "old-access");
        if (diskFull)
        {
            EXPECT_EQ(storedTokens()["access_token"].toString(), "old-access");
        }
        else
        {
            EXPECT_TRUE(tokenFile().isDirectory());
        }
    }
}

TEST_F(Tone3000AuthTest, HeadsSplitOverTwoWritesOrOverSixteenKilobytesAreHandled)
{
    const int port = freePort();
    makeAuth({port});
    start();

    // A head of more than 16 KB without an end is answered, not waited on for ever.
    const std::string flood = "GET /" + std::string(20000, 'a');
    const auto floodReply = browserRequest(port, {flood});
    // The listener may hang up before the whole flood was read, so the reply can be cut off.
    if (!floodReply.empty())
    {
        EXPECT_EQ(statusLine(floodReply), "HTTP/1.1 404 Not Found");
    }
    EXPECT_TRUE(auth->isConnecting());

    const auto head =
        "GET /callback?state=" + state() + "&code=good-code HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const auto reply = browserRequest(port, {head.substr(0, 17), head.substr(17)});
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
    waitForCompletion();
    EXPECT_TRUE(outcome.ok);
}

TEST_F(Tone3000AuthTest, BusyPortsAreSkippedAndAllBusyIsRefusedAtOnce)
{
    juce::StreamingSocket first, second;
    ASSERT_TRUE(first.createListener(0, "127.0.0.1"));
    ASSERT_TRUE(second.createListener(0, "127.0.0.1"));
    const int free = freePort();
    makeAuth({first.getBoundPort(), second.getBoundPort(), free});
    start();
    EXPECT_EQ(browser.callbackPort(), free);
    auth->cancelFlow();

    makeAuth({first.getBoundPort(), second.getBoundPort()});
    bool called = false;
    auth->startFlow(
        [&](const Library::Tone3000Auth::FlowResult& result)
        {
            called = true;
            outcome = result;
        });
    EXPECT_TRUE(called);
    EXPECT_EQ(outcome.error,
              juce::String::fromUTF8("No local callback port free (43117-43120) \xe2\x80\x94 close "
                                     "the app blocking them and retry"));
    EXPECT_FALSE(auth->isConnecting());
}

TEST_F(Tone3000AuthTest, RefusalsAndTheDeadline)
{
    juce::StringArray errors;
    const auto record = [&](const Library::Tone3000Auth::FlowResult& result) { errors.add(result.error); };

    makeAuth({}, 600000, {}).startFlow(record);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0],
              juce::String::fromUTF8("This build has no TONE3000 app key yet \xe2\x80\x94 coming in "
                                     "the next update"));

    makeAuth();
    start();
    auth->startFlow(record);
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[1], "A TONE3000 connection attempt is already open in your browser");
    EXPECT_TRUE(auth->isConnecting());
    auth->cancelFlow();

    makeAuth({}, 0);
    start();
    waitForCompletion();
    EXPECT_EQ(outcome.error,
              juce::String::fromUTF8("Timed out waiting for the browser \xe2\x80\x94 try CONNECT again"));
    EXPECT_FALSE(auth->isConnecting());
}

TEST_F(Tone3000AuthTest, CancelEndsTheWaitForTheBrowserAndAnExchangeInFlight)
{
    const int port = freePort();
    makeAuth({port});
    start();
    auth->cancelFlow();
    EXPECT_FALSE(auth->isConnecting());
    // The port is free again.
    juce::StreamingSocket probe;
    EXPECT_TRUE(probe.createListener(port, "127.0.0.1"));
    probe.close();

    holdExchange = true;
    start();
    std::string reply;
    std::thread player([&]
                       { reply = browserGet(port, callbackTarget("state=" + state() + "&code=good-code")); });
    exchangeGate.waitForArrival();
    auth->cancelFlow(); // returns although the service has not answered
    exchangeGate.open();
    player.join();
    EXPECT_FALSE(auth->isConnecting());
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(auth->isSignedIn());
    EXPECT_FALSE(tokenFile().exists());
}

TEST_F(Tone3000AuthTest, AccessTokensAreRefreshedWithinSixtySecondsOfExpiry)
{
    storeTokens("fresh", "refresh-1", nowSeconds() + 65);
    auto& tokens = makeAuth();
    EXPECT_EQ(tokens.getAccessToken(), "fresh");
    EXPECT_EQ(refreshCount, 0);
    auth.reset();

    storeTokens("expiring", "refresh-1", nowSeconds() + 59);
    refreshReply = tokenReply("access-2", "", 0); // no new refresh token, no lifetime
    auto& refreshed = makeAuth();
    EXPECT_EQ(refreshed.getAccessToken(), "access-2");
    EXPECT_EQ(refreshCount, 1);
    const auto request = service.requestsTo("/api/v1/oauth/token").back();
    EXPECT_EQ(request.body, "grant_type=refresh_token&refresh_token=refresh-1&client_id=" +
                                juce::URL::addEscapeChars(appKey, true).toStdString());
    const auto stored = storedTokens();
    EXPECT_EQ(stored["access_token"].toString(), "access-2");
    EXPECT_EQ(stored["refresh_token"].toString(), "refresh-1");
    EXPECT_GE(static_cast<juce::int64>(stored["expires_at"]), nowSeconds() + 3600 - 120);

    // After a 401 the client forgets the access token; the next one is refreshed.
    refreshed.invalidateAccessToken();
    refreshReply = tokenReply("access-3", "refresh-3");
    EXPECT_EQ(refreshed.getAccessToken(), "access-3");
    EXPECT_EQ(storedTokens()["refresh_token"].toString(), "refresh-3");
}

TEST_F(Tone3000AuthTest, TokensWithLineBreaksAreNeitherTakenNorSent)
{
    // From a token file: as good as none.
    storeTokens("old\r\nX-Injected: 1", "refresh\nX-Injected: 2", nowSeconds() + 3600);
    auto& fromFile = makeAuth();
    EXPECT_FALSE(fromFile.isSignedIn());
    EXPECT_EQ(fromFile.getAccessToken(), "");
    EXPECT_EQ(refreshCount, 0);

    // From a refresh: refused like any malformed reply, and the held tokens stay.
    storeTokens("", "refresh-1", 0);
    refreshReply = tokenReply("fresh\\r\\nX-Injected: 1", "refresh-2");
    auto& tokens = makeAuth();
    EXPECT_EQ(tokens.getAccessToken(), "");
    EXPECT_EQ(refreshCount, 1);
    EXPECT_TRUE(tokens.isSignedIn());
    EXPECT_EQ(storedTokens()["refresh_token"].toString(), "refresh-1");
    EXPECT_EQ(storedTokens()["access_token"].toString(), "");
}

TEST_F(Tone3000AuthTest, InvalidGrantDisconnectsWhileAnOutageKeepsTheTokens)
{
    storeTokens("", "refresh-1", 0);
    refreshStatus = 503;
    refreshReply = "Service Unavailable";
    auto& tokens = makeAuth();
    EXPECT_TRUE(tokens.isSignedIn());
    EXPECT_EQ(tokens.getAccessToken(), "");
    EXPECT_TRUE(tokens.isSignedIn());
    EXPECT_EQ(storedTokens()["refresh_token"].toString(), "refresh-1");

    refreshStatus = 400;
    refreshReply = R"({"error":"invalid_grant"})";
    EXPECT_EQ(tokens.getAccessToken(), "");
    EXPECT_FALSE(tokens.isSignedIn());
    EXPECT_FALSE(tokenFile().exists());
}

// New tokens that a refresh cannot store are kept for the session, since a rotating service has
// spent the old refresh token; the older token the file still holds is then not taken for another
// instance's newer one.
TEST_F(Tone3000AuthTest, RefreshedTokensThatCannotBeStoredAreKept)
{
    // A folder in the file's place is no sign-out.
    storeTokens("", "refresh-1", 0);
    auto& blocked = makeAuth();
    blockTokenFile();
    EXPECT_EQ(blocked.getAccessToken(), "access-2");
    EXPECT_TRUE(blocked.isSignedIn());

    forgetSignIn();
    rotating = true;
    storeTokens("", "refresh-1", 0);
    auto& tokens = makeAuth();
    {
        const DiskFull full;
        EXPECT_EQ(tokens.getAccessToken(), "access-2");
    }
    EXPECT_EQ(storedTokens()["refresh_token"].toString(), "refresh-1");
    tokens.invalidateAccessToken();
    refreshReply = tokenReply("access-3", "refresh-3");
    EXPECT_EQ(tokens.getAccessToken(), "access-3");
    EXPECT_TRUE(tokens.isSignedIn());
    EXPECT_EQ(storedTokens()["refresh_token"].toString(), "refresh-3");
}

TEST_F(Tone3000AuthTest, ARefreshEndingAfterSignOutRestoresNothing)
{
    storeTokens("", "refresh-1", 0);
    holdRefresh = true;
    auto& tokens = makeAuth();
    juce::String token = "unset";
    std::thread worker([&] { token = tokens.getAccessToken(); });
    refreshGate.waitForArrival();
    tokens.signOut();
    refreshGate.open();
    worker.join();
    EXPECT_EQ(token, "");
    EXPECT_FALSE(tokens.isSignedIn());
    EXPECT_FALSE(tokenFile().exists());
}

TEST_F(Tone3000AuthTest, ASignOutInAnotherInstanceIsNotUndoneByARefresh)
{
    storeTokens("", "refresh-1", 0);
    auto& tokens = makeAuth();
    const auto other = makeOtherInstance();
    other->signOut();
    EXPECT_EQ(tokens.getAccessToken(), "");
    EXPECT_EQ(refreshCount, 0);
    EXPECT_FALSE(tokens.isSignedIn());
    EXPECT_FALSE(tokenFile().exists());

    // Also when the sign-out lands while the refresh is on its way.
    storeTokens("", "refresh-1", 0);
    auto& again = makeAuth();
    holdRefresh = true;
    juce::String token = "unset";
    std::thread worker([&] { token = again.getAccessToken(); });
    refreshGate.waitForArrival();
    makeOtherInstance()->signOut();
    refreshGate.open();
    worker.join();
    EXPECT_EQ(token, "");
    EXPECT_FALSE(again.isSignedIn());
    EXPECT_FALSE(tokenFile().exists());
}

// Instances sharing the token file (plug-ins on two tracks) follow each other's sign-out and sign-in
// at once, without a refresh; a token this instance dropped after a refusal is not taken back from
// the file it last read.
TEST_F(Tone3000AuthTest, ASignOutOrSignInInAnotherInstanceReachesThisOneAtOnce)
{
    storeTokens("access-1", "refresh-1", nowSeconds() + 3600);
    auto& tokens = makeAuth();
    const auto other = makeOtherInstance();
    ASSERT_TRUE(tokens.isSignedIn());
    ASSERT_TRUE(other->signOut());
    EXPECT_FALSE(tokens.isSignedIn());
    EXPECT_EQ(tokens.getAccessToken(), "");

    storeTokens("access-9", "refresh-9", nowSeconds() + 3600); // the other instance's sign-in
    EXPECT_TRUE(tokens.isSignedIn());
    EXPECT_EQ(tokens.getAccessToken(), "access-9");
    EXPECT_EQ(refreshCount, 0);

    tokens.invalidateAccessToken();
    EXPECT_EQ(tokens.getAccessToken(), "access-2");
    EXPECT_EQ(refreshCount, 1);
    EXPECT_EQ(storedTokens()["refresh_token"].toString(), "refresh-2");
    EXPECT_TRUE(other->isSignedIn());
    EXPECT_EQ(other->getAccessToken(), "access-2") << "the refreshed tokens, from the file";
    EXPECT_EQ(refreshCount, 1);
}

// A sign-out that cannot delete the token file empties it, and a file without tokens counts as none.
// Neither deleted nor emptied, the sign-out says so.
TEST_F(Tone3000AuthTest, ASignOutThatCannotDeleteTheFileEmptiesItOrSaysSo)
{
    storeTokens("", "refresh-1", 0);
    auto& tokens = makeAuth();
    storeTokens("", "", 0); // what another instance's sign-out left
    EXPECT_EQ(tokens.getAccessToken(), "");
    EXPECT_EQ(refreshCount, 0);
    EXPECT_FALSE(tokens.isSignedIn());
    EXPECT_FALSE(makeOtherInstance()->isSignedIn());

    storeTokens("access-1", "refresh-1", nowSeconds() + 3600);
    auto& held = makeAuth();
    ASSERT_TRUE(held.isSignedIn());
    blockTokenFile();
    EXPECT_FALSE(held.signOut());
    EXPECT_FALSE(held.isSignedIn());
}

TEST_F(Tone3000AuthTest, RotatedTokensOfAnotherInstanceAreTakenNotDeleted)
{
    rotating = true;
    storeTokens("", "refresh-1", 0);
    auto& first = makeAuth();
    const auto second = makeOtherInstance();
    EXPECT_EQ(first.getAccessToken(), "access-2");
    // The second still holds the spent refresh token: it takes the newer one from the file.
    EXPECT_EQ(second->getAccessToken(), "access-2");
    EXPECT_EQ(refreshCount, 1);
    EXPECT_EQ(storedTokens()["refresh_token"].toString(), "refresh-2");

    // A refusal of a token the file no longer holds deletes nothing: the instance goes on with the
    // file's tokens.
    ASSERT_TRUE(second->isSignedIn());
    second->invalidateAccessToken();
    holdRefresh = true;
    juce::String token = "unset";
    std::thread worker([&] { token = second->getAccessToken(); });
    refreshGate.waitForArrival();
    storeTokens("access-3", "refresh-3", nowSeconds() + 3600); // the first instance refreshed meanwhile
    {
        const std::lock_guard guard(challengeLock);
        spentRefreshTokens.insert("refresh-2");
    }
    refreshGate.open();
    worker.join();
    EXPECT_EQ(token, "access-3");
    EXPECT_EQ(storedTokens()["refresh_token"].toString(), "refresh-3");
    EXPECT_TRUE(second->isSignedIn());
    EXPECT_EQ(second->getAccessToken(), "access-3");
    EXPECT_EQ(refreshCount, 2);
}

// Two instances whose access tokens ran out at once: the second waits for the first one's refresh
// and takes its rotated tokens, rather than sending the spent refresh token and, refused, signing
// both out.
TEST_F(Tone3000AuthTest, TwoInstancesRefreshingAtOnceTakeTurnsAndKeepTheRotatedToken)
{
    rotating = true;
    storeTokens("", "refresh-1", 0);
    auto& first = makeAuth();
    const auto second = makeOtherInstance();
    holdRefreshNumber = 1;
    juce::String firstToken = "unset", secondToken = "unset";
    std::thread one([&] { firstToken = first.getAccessToken(); });
    refreshGate.waitForArrival();
    std::thread two([&] { secondToken = second->getAccessToken(); });
    // Sent at once, the second refresh would be refused while the first is still out; waiting its
    // turn, it is not sent at all, and this gives up after a while.
    pumpUntil([this] { return refreshCount >= 2; }, 3000);
    refreshGate.open();
    one.join();
    two.join();
    EXPECT_EQ(firstToken, "access-2");
    EXPECT_EQ(secondToken, "access-2");
    EXPECT_EQ(refreshCount, 1);
    EXPECT_EQ(storedTokens()["refresh_token"].toString(), "refresh-2");
    EXPECT_TRUE(first.isSignedIn());
    EXPECT_TRUE(second->isSignedIn());
}

// A token goes into a header as it is: one holding a line break, a space or any character outside
// visible ASCII would let the service write headers of its choosing into our requests.
TEST(Tone3000TokenReply, OnlyTokensOfVisibleAsciiAreAccepted)
{
    for (const auto* reply :
         {R"({"access_token":"a\r\nX-Injected: 1"})", R"({"access_token":"a\nb"})",
          R"({"access_token":"a b"})", R"({"access_token":"a\u0001"})", R"({"access_token":"a\u007f"})",
          R"({"access_token":"caf\u00e9"})", R"({"access_token":"a","refresh_token":"r\r\nX-Injected: 1"})"})
        EXPECT_FALSE(Library::Tone3000Auth::readTokenReply(juce::JSON::parse(reply), 200).accepted) << reply;
    const auto plain = Library::Tone3000Auth::readTokenReply(
        juce::JSON::parse(R"({"access_token":"aZ09-._~+/=!","refresh_token":"r"})"), 200);
    EXPECT_TRUE(plain.accepted);
    EXPECT_EQ(plain.accessToken, "aZ09-._~+/=!");
}

TEST(Tone3000TokenReply, ALifetimeThatIsNoneOrNotPositiveCountsAsAnHour)
{
    const std::vector<std::pair<const char*, juce::int64>> cases{
        {R"({"access_token":"a"})", 3600},
        {R"({"access_token":"a","expires_in":null})", 3600},
        {R"({"access_token":"a","expires_in":"soon"})", 3600},
        {R"({"access_token":"a","expires_in":{}})", 3600},
        {R"({"access_token":"a","expires_in":0})", 3600},
        {R"({"access_token":"a","expires_in":-30})", 3600},
        {R"({"access_token":"a","expires_in":120})", 120},
        {R"({"access_token":"a","expires_in":7200.9})", 7200},
    };
    for (const auto& [reply, seconds] : cases)
    {
        const auto read = Library::Tone3000Auth::readTokenReply(juce::JSON::parse(reply), 200);
        EXPECT_TRUE(read.accepted) << reply;
        EXPECT_EQ(read.lifetimeSeconds, seconds) << reply;
    }
}

TEST(SecretStore, ItemsAreOwnerOnlyFilesReplacedWhole)
{
    const juce::TemporaryFile folder;
    const Library::SecretStore store(folder.getFile());
    EXPECT_EQ(store.read("secret.txt"), "");
    ASSERT_TRUE(store.write("secret.txt", "first"));
    ASSERT_TRUE(store.write("secret.txt", "second"));
    EXPECT_EQ(store.read("secret.txt"), "second");
    struct stat info
    {
    };
    ASSERT_EQ(::stat(store.fileFor("secret.txt").getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing but the item is left in the folder.
    EXPECT_EQ(folder.getFile().getNumberOfChildFiles(
                  juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
              1);
    EXPECT_EQ(folder.getFile().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);
    EXPECT_TRUE(store.remove("secret.txt"));
    EXPECT_FALSE(store.contains("secret.txt"));
    EXPECT_TRUE(store.remove("secret.txt"));
}
