#include "library/tone3000_auth.h"

#include "library/launch_url.h"
#include "library/library_io.h"
#include "library/named_lock.h"

#include <sodium.h>

#include <chrono>
#include <cmath>

namespace Library
{

namespace
{
constexpr int tokenTimeoutMs = 15000;
constexpr int tokenMaxRedirects = 2;
constexpr juce::int64 refreshMarginSeconds = 60;
constexpr juce::int64 defaultLifetimeSeconds = 3600;
constexpr int maxRequestHeadBytes = 16384;
constexpr int readChunkBytes = 2048;
constexpr size_t maxTokenReplyBytes = 1024 * 1024;
// Longer than a token request may take; a process that hangs in one is then gone around.
constexpr int refreshTurnWaitMs = 45000;
// A file written this recently may be written again without its modification time changing (file
// systems keep times in steps of up to two seconds): it is read to tell.
constexpr auto sameTimeSpan = std::chrono::seconds(3);

struct FileStamp
{
    std::filesystem::file_time_type time = std::filesystem::file_time_type::min();
    std::uintmax_t size = 0;
};

FileStamp stampOf(const juce::File& file)
{
    FileStamp stamp;
    const auto path = fileSystemPath(file);
    std::error_code error;
    stamp.time = std::filesystem::last_write_time(path, error);
    if (error)
        stamp.time = std::filesystem::file_time_type::min();
    stamp.size = std::filesystem::file_size(path, error);
    if (error)
        stamp.size = 0;
    return stamp;
}

juce::String utf8(const char* text)
{
    return juce::String::fromUTF8(text);
}

juce::int64 nowSeconds()
{
    return juce::Time::currentTimeMillis() / 1000;
}

// The reply's "expires_in" in whole seconds, kept to a sane range. A lifetime that is null, not a
// number or under a second counts as none (3600): taken as given, the token would expire at once.
juce::int64 lifetimeOf(const juce::var& reply)
{
    const auto seconds = jsonDouble(reply["expires_in"]);
    if (!std::isfinite(seconds) || seconds < 1.0)
        return defaultLifetimeSeconds;
    return static_cast<juce::int64>(juce::jmin(seconds, 10.0 * 365 * 24 * 3600));
}

// A token goes into a header as it is: only visible ASCII without spaces may stand in one.
bool isPlainToken(const juce::String& token)
{
    for (auto c = token.getCharPointer(); !c.isEmpty(); ++c)
    {
        if (*c < 0x21 || *c > 0x7e)
            return false;
    }
    return true;
}

juce::String base64Url(const unsigned char* bytes, size_t size)
{
    std::vector<char> text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING));
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return juce::String(text.data());
}

// Query text split at "&" and "=", names and values decoded ("+" is a space, then %XX).
juce::StringPairArray parseQuery(const juce::String& query)
{
    juce::StringPairArray fields;
    for (const auto& piece : juce::StringArray::fromTokens(query, "&", ""))
    {
        if (piece.isEmpty())
            continue;
        const auto decode = [](const juce::String& text)
        { return juce::URL::removeEscapeChars(text.replaceCharacter('+', ' ')); };
        const auto name = decode(piece.upToFirstOccurrenceOf("=", false, false));
        // The first value of a name counts; a later copy cannot replace it.
        if (!fields.containsKey(name))
            fields.set(name, decode(piece.fromFirstOccurrenceOf("=", false, false)));
    }
    return fields;
}

juce::String escapeHtml(const juce::String& text)
{
    return text.replace("&", "&amp;")
        .replace("<", "&lt;")
        .replace(">", "&gt;")
        .replace("\"", "&quot;")
        .replace("'", "&#39;");
}
} // namespace

Tone3000Auth::Tone3000Auth(Tone3000Endpoints endpointsToUse, SecretStore storeToUse, Timing timingToUse)
    : juce::Thread("T3K OAuth")
    , endpoints(std::move(endpointsToUse))
    , store(std::move(storeToUse))
    , timing(std::move(timingToUse))
{
    loadTokens();
}

Tone3000Auth::~Tone3000Auth()
{
    refreshRequest.cancel();
    cancelFlow();
}

// ---------------------------------------------------------------- helpers

juce::String Tone3000Auth::randomToken()
{
    if (sodium_init() < 0)
        return {};
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof(bytes));
    auto token = base64Url(bytes, sizeof(bytes));
    sodium_memzero(bytes, sizeof(bytes));
    return token;
}

juce::String Tone3000Auth::codeChallenge(const juce::String& verifier)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    const auto* text = verifier.toRawUTF8();
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text),
                       static_cast<unsigned long long>(verifier.getNumBytesAsUTF8()));
    return base64Url(digest, sizeof(digest));
}

juce::String Tone3000Auth::formEncode(const juce::StringPairArray& fields)
{
    juce::StringArray pairs;
    for (int i = 0; i < fields.size(); ++i)
        pairs.add(fields.getAllKeys()[i] + "=" + juce::URL::addEscapeChars(fields.getAllValues()[i], true));
    return pairs.joinIntoString("&");
}

juce::String Tone3000Auth::callbackPage(bool connected, const juce::String& message)
{
    const auto title =
        utf8(connected ? "Zefrig \xe2\x80\x94 CONNECTED" : "Zefrig \xe2\x80\x94 NOT CONNECTED");
    const juce::String colour = connected ? "#d4af37" : "#e05555";
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head><body style=\"margin:0;background:#111114;color:#e8e8ec;"
           "font-family:system-ui,sans-serif;display:flex;align-items:center;justify-content:center;"
           "min-height:100vh\"><div style=\"max-width:420px;text-align:center\">"
           "<div style=\"font-size:22px;letter-spacing:2px;margin-bottom:12px;color:" +
           colour + "\">" + title + "</div><div style=\"font-size:14px;color:#9a9aa2;line-height:1.6\">" +
           escapeHtml(message) + "</div></div></body></html>";
}

juce::String Tone3000Auth::redirectAddress() const
{
    return "http://127.0.0.1:" + juce::String(port) + "/callback";
}

// ---------------------------------------------------------------- starting and ending a sign-in

void Tone3000Auth::startFlow(Completion completion)
{
    const auto refuse = [&completion](const juce::String& error)
    {
        if (completion)
            completion(FlowResult{false, error});
    };
    if (flowActive.load())
        return refuse("A TONE3000 connection attempt is already open in your browser");
    if (!hasAppKey())
        return refuse(utf8("This build has no TONE3000 app key yet \xe2\x80\x94 coming in the next update"));

    // A sign-in that has just ended may still be closing its listener.
    waitForThreadToExit(-1);

    port = 0;
    listener.reset();
    for (const int candidate : timing.ports)
    {
        auto socket = std::make_unique<juce::StreamingSocket>();
        if (socket->createListener(candidate, "127.0.0.1"))
        {
            listener = std::move(socket);
            port = candidate;
            break;
        }
    }
    if (port == 0)
        return refuse(utf8("No local callback port free (43117-43120) \xe2\x80\x94 close the app blocking "
                           "them and retry"));

    codeVerifier = randomToken();
    expectedState = randomToken();
    {
        const juce::ScopedLock guard(completionLock);
        pendingCompletion = std::move(completion);
    }

    const auto address = juce::URL(endpoints.oauthBase + "/oauth/authorize")
                             .withParameter("client_id", endpoints.appKey)
                             .withParameter("redirect_uri", redirectAddress())
                             .withParameter("response_type", "code")
                             .withParameter("code_challenge", codeChallenge(codeVerifier))
                             .withParameter("code_challenge_method", "S256")
                             .withParameter("state", expectedState);

    exchangeRequest.reset();
    flowActive = true;
    startThread();
    launchUrl(address);
}

void Tone3000Auth::cancelFlow()
{
    flowActive = false;
    {
        const juce::ScopedLock guard(completionLock);
        pendingCompletion = nullptr;
    }
    signalThreadShouldExit();
    notify();
    // Every wait of the thread is short or cancelled here, so it ends soon; it is never killed.
    exchangeRequest.cancelUntil([this] { return waitForThreadToExit(50); });
    listener.reset();
}

void Tone3000Auth::finishFlow(bool ok, const juce::String& error)
{
    if (listener != nullptr)
        listener->close();
    Completion completion;
    {
        const juce::ScopedLock guard(completionLock);
        std::swap(completion, pendingCompletion);
    }
    flowActive = false;
    if (completion)
    {
        juce::MessageManager::callAsync([completion = std::move(completion), result = FlowResult{ok, error}]
                                        { completion(result); });
    }
}

// ---------------------------------------------------------------- waiting for the browser

void Tone3000Auth::run()
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    while (!threadShouldExit())
    {
        if (juce::Time::getMillisecondCounterHiRes() - start > timing.deadlineMs)
        {
            finishFlow(false, utf8("Timed out waiting for the browser \xe2\x80\x94 try CONNECT again"));
            break;
        }
        const int ready = listener != nullptr ? listener->waitUntilReady(true, timing.pollMs) : -1;
        if (ready < 0)
            wait(timing.pollMs); // no listener to wait on; still keep to the deadline and stop checks
        if (ready != 1)
            continue;
        std::unique_ptr<juce::StreamingSocket> connection(listener->waitForNextConnection());
        if (connection == nullptr)
            continue;
        // One connection that sends its request a byte at a time holds neither the callback that
        // follows nor the deadline.
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (handleConnection(*connection, std::min(now + timing.requestWaitMs, start + timing.deadlineMs)))
            break;
    }
    if (listener != nullptr)
        listener->close();
}

bool Tone3000Auth::handleConnection(juce::StreamingSocket& connection, double readDeadline)
{
    juce::MemoryBlock head;
    char buffer[readChunkBytes];
    while (head.getSize() < static_cast<size_t>(maxRequestHeadBytes) && !threadShouldExit())
    {
        const double left = readDeadline - juce::Time::getMillisecondCounterHiRes();
        if (left <= 0.0 || connection.waitUntilReady(
                               true, std::min(timing.readWaitMs, static_cast<int>(std::ceil(left)))) != 1)
            break;
        const int read = connection.read(buffer, readChunkBytes, false);
        if (read <= 0)
            break;
        head.append(buffer, static_cast<size_t>(read));
        if (head.toString().contains("\r\n\r\n"))
            break;
    }
    const auto text = head.toString();
    const auto firstLine = text.upToFirstOccurrenceOf("\r\n", false, false);
    const auto afterMethod = firstLine.fromFirstOccurrenceOf(" ", false, false);
    const auto versionAt = afterMethod.lastIndexOf(" HTTP");
    const auto target = versionAt >= 0 ? afterMethod.substring(0, versionAt) : juce::String();

    const auto path = target.upToFirstOccurrenceOf("?", false, false);
    if (!target.startsWith("/callback") || (path != "/callback" && path != "/callback/"))
    {
        // Browsers also ask for icons; only the callback counts.
        sendHttpResponse(connection, "404 Not Found", {});
        return false;
    }

    const auto fields = parseQuery(target.fromFirstOccurrenceOf("?", false, false));
    const auto state = fields.getValue("state", {});
    // Compared in constant time; a forged or stale callback is refused and the sign-in goes on
    // waiting for the real one.
    const bool stateMatches =
        state.getNumBytesAsUTF8() == expectedState.getNumBytesAsUTF8() && expectedState.isNotEmpty() &&
        sodium_memcmp(state.toRawUTF8(), expectedState.toRawUTF8(), expectedState.getNumBytesAsUTF8()) == 0;
    if (!stateMatches)
    {
        sendHttpResponse(connection, "400 Bad Request",
                         callbackPage(false, "Security check failed (state mismatch). Close this tab and "
                                             "press CONNECT again."));
        return false;
    }

    const auto error = fields.getValue("error", {});
    if (error.isNotEmpty())
    {
        sendHttpResponse(connection, "200 OK",
                         callbackPage(false, "TONE3000 reported: " + error + ". You can close this tab."));
        finishFlow(false, "TONE3000: " + error);
        return true;
    }
    const auto code = fields.getValue("code", {});
    if (code.isEmpty())
    {
        sendHttpResponse(connection, "400 Bad Request",
                         callbackPage(false, "No authorization code in the response. Close this tab and "
                                             "press CONNECT again."));
        finishFlow(false, "No authorization code in the response");
        return true;
    }

    juce::String exchangeError;
    if (exchangeCode(code, exchangeError))
    {
        sendHttpResponse(connection, "200 OK",
                         callbackPage(true, "Your TONE3000 account is connected. You can close this tab and "
                                            "return to Zefrig."));
        finishFlow(true, {});
    }
    else if (!threadShouldExit())
    {
        sendHttpResponse(connection, "200 OK",
                         callbackPage(false, exchangeError + ". Close this tab and try again."));
        finishFlow(false, exchangeError);
    }
    return true;
}

void Tone3000Auth::sendHttpResponse(juce::StreamingSocket& socket, const juce::String& statusText,
                                    const juce::String& html)
{
    const auto body = html.toStdString();
    const auto response =
        "HTTP/1.1 " + statusText.toStdString() +
        "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    socket.write(response.data(), static_cast<int>(response.size()));
}

// ---------------------------------------------------------------- tokens

Tone3000Auth::TokenReply Tone3000Auth::readTokenReply(const juce::var& reply, int status)
{
    TokenReply result;
    result.accessToken = reply.getProperty("access_token", {}).toString();
    result.refreshToken = reply.getProperty("refresh_token", {}).toString();
    result.accepted = status > 0 && status < 400 && result.accessToken.isNotEmpty() &&
                      isPlainToken(result.accessToken) && isPlainToken(result.refreshToken);
    result.lifetimeSeconds = lifetimeOf(reply);
    result.error = reply.getProperty("error", {}).toString();
    return result;
}

juce::var Tone3000Auth::postTokenRequest(const juce::String& body, int& status, HttpRequest& request)
{
    status = 0;
    HttpOptions options;
    options.connectTimeoutMs = tokenTimeoutMs;
    options.readTimeoutMs = tokenTimeoutMs;
    options.maxRedirects = tokenMaxRedirects;
    options.maxBodyBytes = maxTokenReplyBytes;
    options.headers.emplace_back("Accept", "application/json");
    const auto response = request.post(endpoints.oauthBase + "/oauth/token", body,
                                       "application/x-www-form-urlencoded", options);
    if (!response.connected)
        return {};
    status = response.status;
    juce::var reply;
    if (!response.complete() || !parseJson(response.body.toString(), reply))
        return {};
    return reply;
}

bool Tone3000Auth::exchangeCode(const juce::String& code, juce::String& error)
{
    juce::StringPairArray fields(false);
    fields.set("grant_type", "authorization_code");
    fields.set("code", code);
    fields.set("code_verifier", codeVerifier);
    fields.set("redirect_uri", redirectAddress());
    fields.set("client_id", endpoints.appKey);

    int status = 0;
    const auto answer = postTokenRequest(formEncode(fields), status, exchangeRequest); // sets status
    const auto reply = readTokenReply(answer, status);
    if (reply.accepted)
    {
        // Stored first, then held: tokens that would be gone at the next start are no connection, and
        // a failed sign-in keeps the tokens held before it.
        const auto expiry = nowSeconds() + reply.lifetimeSeconds;
        const juce::ScopedLock order(saveLock);
        if (!writeTokens(reply.accessToken, reply.refreshToken, expiry))
        {
            error = "Could not store the TONE3000 sign-in in " +
                    store.fileFor(tokenFileName).getFullPathName() +
                    utf8(" \xe2\x80\x94 check that the disk has space and the folder can be written");
            return false;
        }
        noteTokenFileSeen({true, reply.accessToken, reply.refreshToken, expiry});
        const juce::ScopedLock guard(tokenLock);
        accessToken = reply.accessToken;
        refreshToken = reply.refreshToken;
        expiresAt = expiry;
        staleStoredRefresh.clear();
        ++tokenGeneration;
        return true;
    }
    error = "Token exchange failed (HTTP " + juce::String(status) + ")";
    if (reply.error.isNotEmpty())
        error += ": " + reply.error;
    return false;
}

bool Tone3000Auth::refreshAccessToken()
{
    // Instances on these settings (plug-ins in one host, the standalone beside them) refresh one at
    // a time. A service that rotates refresh tokens refuses whichever sends the old token second;
    // taking turns, the second finds the first one's new tokens in the file instead.
    const auto turn = NamedLock::waitFor(
        NamedLock::nameFor("zefrig-t3k-refresh", store.fileFor(tokenFileName)), refreshTurnWaitMs);

    // Another instance sharing these settings (a second plug-in) may have signed out or refreshed
    // since this one last looked: the file says which account is current.
    const auto stored = readTokenFile();
    juce::String heldRefresh;
    juce::uint64 generation = 0;
    {
        const juce::ScopedLock guard(tokenLock);
        if (refreshToken.isEmpty())
            return false;
        if (!stored.present)
        {
            forgetTokensLocked();
            return false;
        }
        // A service that rotates refresh tokens has refused ours once the other instance used it.
        if (stored.refreshToken.isNotEmpty() && stored.refreshToken != refreshToken &&
            stored.refreshToken != staleStoredRefresh)
        {
            takeStoredLocked(stored);
            if (accessTokenFreshLocked())
                return true;
        }
        heldRefresh = refreshToken;
        generation = tokenGeneration;
    }

    juce::StringPairArray fields(false);
    fields.set("grant_type", "refresh_token");
    fields.set("refresh_token", heldRefresh);
    fields.set("client_id", endpoints.appKey);
    int status = 0;
    const auto answer = postTokenRequest(formEncode(fields), status, refreshRequest); // sets status
    const auto reply = readTokenReply(answer, status);
    if (!reply.accepted && reply.error != "invalid_grant")
        return false;

    const juce::ScopedLock order(saveLock);
    const auto now = readTokenFile();
    {
        const juce::ScopedLock guard(tokenLock);
        // Signed out or signed in again meanwhile: this reply belongs to an account that is gone.
        if (generation != tokenGeneration)
            return false;
        if (!now.present)
        {
            forgetTokensLocked(); // signed out elsewhere while the request ran
            return false;
        }
        if (!reply.accepted)
        {
            // Refused: the account is disconnected, unless the file already holds newer tokens.
            if (now.refreshToken.isNotEmpty() && now.refreshToken != heldRefresh &&
                now.refreshToken != staleStoredRefresh)
            {
                takeStoredLocked(now);
                return accessTokenFreshLocked();
            }
            forgetTokensLocked();
        }
        else
        {
            accessToken = reply.accessToken;
            if (reply.refreshToken.isNotEmpty())
                refreshToken = reply.refreshToken;
            expiresAt = nowSeconds() + reply.lifetimeSeconds;
        }
    }
    // New tokens that cannot be stored (a full disk) are kept all the same: a rotating service has
    // spent the old refresh token, so dropping them would disconnect the account. The file then holds
    // our own older tokens, which must not be taken for another instance's newer ones.
    const bool saved = saveTokens();
    const juce::ScopedLock guard(tokenLock);
    if (generation == tokenGeneration)
        staleStoredRefresh = saved ? juce::String() : now.refreshToken;
    return reply.accepted;
}

void Tone3000Auth::followTokenFile() const
{
    const juce::ScopedLock order(saveLock);
    const auto file = store.fileFor(tokenFileName);
    const auto stamp = stampOf(file);
    const bool recent = stamp.time != std::filesystem::file_time_type::min() &&
                        std::filesystem::file_time_type::clock::now() - stamp.time < sameTimeSpan;
    if (stamp.time == seenTime && stamp.size == seenSize && !recent)
        return;
    seenTime = stamp.time;
    seenSize = stamp.size;
    const auto stored = readTokenFile();
    if (stored.present == seenTokens.present && stored.accessToken == seenTokens.accessToken &&
        stored.refreshToken == seenTokens.refreshToken && stored.expiresAt == seenTokens.expiresAt)
        return;
    seenTokens = stored;

    const juce::ScopedLock guard(tokenLock);
    if (!stored.present)
    {
        // Signed out in another instance.
        if (accessToken.isNotEmpty() || refreshToken.isNotEmpty())
            forgetTokensLocked();
        return;
    }
    // Something unreadable in the file's place is no sign-out, and our own older tokens, left there
    // by a refresh that could not store its successor, are no news.
    if ((stored.accessToken.isEmpty() && stored.refreshToken.isEmpty()) ||
        (stored.refreshToken.isNotEmpty() && stored.refreshToken == staleStoredRefresh))
        return;
    if (stored.accessToken != accessToken || stored.refreshToken != refreshToken)
        takeStoredLocked(stored);
}

void Tone3000Auth::noteTokenFileSeen(const StoredTokens& stored) const
{
    const auto stamp = stampOf(store.fileFor(tokenFileName));
    seenTime = stamp.time;
    seenSize = stamp.size;
    seenTokens = stored;
}

juce::String Tone3000Auth::getAccessToken()
{
    followTokenFile();
    {
        const juce::ScopedLock guard(tokenLock);
        if (accessTokenFreshLocked())
            return accessToken;
        if (refreshToken.isEmpty())
            return {};
    }
    if (!refreshAccessToken())
        return {};
    const juce::ScopedLock guard(tokenLock);
    return accessToken;
}

bool Tone3000Auth::isSignedIn() const
{
    followTokenFile();
    const juce::ScopedLock guard(tokenLock);
    return accessToken.isNotEmpty() || refreshToken.isNotEmpty();
}

void Tone3000Auth::invalidateAccessToken()
{
    const juce::ScopedLock guard(tokenLock);
    accessToken.clear();
}

bool Tone3000Auth::signOut()
{
    {
        const juce::ScopedLock guard(tokenLock);
        forgetTokensLocked();
    }
    return saveTokens();
}

bool Tone3000Auth::accessTokenFreshLocked() const
{
    return accessToken.isNotEmpty() && nowSeconds() < expiresAt - refreshMarginSeconds;
}

void Tone3000Auth::forgetTokensLocked() const
{
    accessToken.clear();
    refreshToken.clear();
    expiresAt = 0;
    staleStoredRefresh.clear();
    ++tokenGeneration;
}

void Tone3000Auth::takeStoredLocked(const StoredTokens& stored) const
{
    accessToken = stored.accessToken;
    refreshToken = stored.refreshToken;
    expiresAt = stored.expiresAt;
    staleStoredRefresh.clear();
    ++tokenGeneration;
}

void Tone3000Auth::cancelRequests()
{
    refreshRequest.cancel();
}

bool Tone3000Auth::saveTokens()
{
    const juce::ScopedLock order(saveLock);
    juce::String access, refresh;
    juce::int64 expiry = 0;
    {
        const juce::ScopedLock guard(tokenLock);
        access = accessToken;
        refresh = refreshToken;
        expiry = expiresAt;
    }
    // What the file holds after our own write, or after one that failed, is not another instance's.
    const bool written = writeTokens(access, refresh, expiry);
    noteTokenFileSeen(written
                          ? StoredTokens{access.isNotEmpty() || refresh.isNotEmpty(), access, refresh, expiry}
                          : readTokenFile());
    return written;
}

bool Tone3000Auth::writeTokens(const juce::String& access, const juce::String& refresh,
                               juce::int64 expiry) const
{
    auto* object = new juce::DynamicObject();
    object->setProperty("access_token", access);
    object->setProperty("refresh_token", refresh);
    object->setProperty("expires_at", expiry);
    const auto text = juce::JSON::toString(juce::var(object), true, 15);
    if (access.isNotEmpty() || refresh.isNotEmpty())
        return store.write(tokenFileName, text);
    // A file that cannot be deleted is emptied instead: one without tokens counts as none.
    return store.remove(tokenFileName) || store.write(tokenFileName, text);
}

Tone3000Auth::StoredTokens Tone3000Auth::readTokenFile() const
{
    StoredTokens tokens;
    // Whatever stands in the file's place (a folder, a file that cannot be read) is not a sign-out.
    tokens.present = store.fileFor(tokenFileName).exists();
    juce::var stored;
    if (!tokens.present || !parseJson(store.read(tokenFileName), stored) || !stored.isObject())
        return tokens;
    const auto access = stored.getProperty("access_token", {}).toString();
    const auto refresh = stored.getProperty("refresh_token", {}).toString();
    // Tokens no reply is accepted with make the file as good as broken.
    if (!isPlainToken(access) || !isPlainToken(refresh))
        return tokens;
    // Emptied by a sign-out that could not delete it.
    tokens.present = access.isNotEmpty() || refresh.isNotEmpty();
    tokens.accessToken = access;
    tokens.refreshToken = refresh;
    tokens.expiresAt = static_cast<juce::int64>(stored.getProperty("expires_at", 0));
    return tokens;
}

void Tone3000Auth::loadTokens()
{
    const juce::ScopedLock order(saveLock);
    // Stamped before it is read: a write in between shows as a change later.
    const auto stamp = stampOf(store.fileFor(tokenFileName));
    const auto stored = readTokenFile();
    seenTime = stamp.time;
    seenSize = stamp.size;
    seenTokens = stored;
    const juce::ScopedLock guard(tokenLock);
    accessToken = stored.accessToken;
    refreshToken = stored.refreshToken;
    expiresAt = stored.expiresAt;
}

} // namespace Library
