#pragma once

#include "library/http_request.h"
#include "library/secret_store.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace Library
{

// Where the TONE3000 service lives and how the program identifies itself to it.
struct Tone3000Endpoints
{
    juce::String apiBase;   // ends in "/api/v1"; API requests go below it
    juce::String oauthBase; // "/oauth/authorize" and "/oauth/token" go below it
    juce::String appKey;    // the publishable application key, sent as client_id
};

// The sign-in's fixed values; tests shorten them.
struct Tone3000SignInTiming
{
    std::vector<int> ports{43117, 43118, 43119, 43120}; // the first free one is used
    int deadlineMs = 300000;                            // waiting for the browser
    int pollMs = 500;                                   // listener wait between stop checks
    int readWaitMs = 300;                               // per read of a browser request
    int requestWaitMs = 2000;                           // for the whole of one browser request
};

// Connects the player's TONE3000 account: OAuth 2 authorisation code with PKCE (S256) through the
// default browser and a listener on 127.0.0.1, then keeps the tokens in the secret store and
// refreshes the access token before it expires.
//
// Threads: the message thread starts and cancels sign-ins and signs out; the sign-in thread
// ("T3K OAuth") waits for the browser and exchanges the code; the TONE3000 client's pool thread asks
// for tokens, which may refresh. The token lock is never held across a request or a file write.
class Tone3000Auth : private juce::Thread
{
public:
    struct FlowResult
    {
        bool ok = false;
        juce::String error; // empty on success
    };
    using Completion = std::function<void(const FlowResult&)>;

    using Timing = Tone3000SignInTiming;

    static constexpr const char* tokenFileName = "tone3000_oauth.json";

    // Reads the stored tokens. Message thread.
    Tone3000Auth(Tone3000Endpoints endpoints, SecretStore store, Timing timing = {});
    // Stops a sign-in and a refresh in flight and waits for them; a pending completion is dropped.
    ~Tone3000Auth() override;

    // Message thread. Opens the listener and the authorisation page. Refusals (already waiting, no
    // application key, no free port) call the completion at once; every other end except a cancel
    // calls it later on the message thread, once.
    void startFlow(Completion completion);
    // Message thread. Ends a waiting sign-in without calling its completion and waits for its
    // thread (a token exchange in flight is stopped).
    void cancelFlow();
    // Any thread: a sign-in is waiting for the browser or exchanging its code.
    [[nodiscard]] bool isConnecting() const noexcept { return flowActive.load(); }

    // Any thread: an access token or a refresh token is held. Like getAccessToken it first takes
    // a sign-in, sign-out or refresh that another instance sharing the token file made.
    [[nodiscard]] bool isSignedIn() const;
    [[nodiscard]] bool hasAppKey() const noexcept { return endpoints.appKey.isNotEmpty(); }

    // Worker thread (it may block on a refresh): a token valid for at least 60 more seconds,
    // refreshed first when needed; empty when none can be had.
    [[nodiscard]] juce::String getAccessToken();
    // Any thread: forgets the access token only, so the next getAccessToken refreshes.
    void invalidateAccessToken();
    // Any thread: forgets both tokens and deletes the token file (empties it when it cannot be
    // deleted). A refresh still in flight restores nothing. False when the file could be neither
    // deleted nor emptied: the account then comes back at the next start.
    bool signOut();
    // Any thread: stops a refresh in flight and every later one (for shutting down).
    void cancelRequests();

    // Security helpers. 32 random bytes from a cryptographic source as 43 characters of
    // base64url without padding.
    [[nodiscard]] static juce::String randomToken();
    // The S256 code challenge of a verifier: base64url of the SHA-256 of its UTF-8 bytes.
    [[nodiscard]] static juce::String codeChallenge(const juce::String& verifier);
    // "name=value" pairs joined with "&", the values escaped as query parameters.
    [[nodiscard]] static juce::String formEncode(const juce::StringPairArray& fields);
    // The page the browser shows after the callback; the message is escaped as HTML text.
    [[nodiscard]] static juce::String callbackPage(bool connected, const juce::String& message);

    // What a reply of the token endpoint holds. accepted: a status below 400 with an access token,
    // both tokens plain printable ASCII without spaces.
    struct TokenReply
    {
        bool accepted = false;
        juce::String accessToken, refreshToken;
        juce::int64 lifetimeSeconds = 0; // "expires_in", 3600 without one, within ten years
        juce::String error;              // the reply's "error", as text
    };
    [[nodiscard]] static TokenReply readTokenReply(const juce::var& reply, int status);

private:
    void run() override;
    // Sign-in thread: one browser request, read until `readDeadline` (a millisecond counter time) at
    // the latest; returns true when it ended the sign-in.
    bool handleConnection(juce::StreamingSocket& connection, double readDeadline);
    void finishFlow(bool ok, const juce::String& error);
    bool exchangeCode(const juce::String& code, juce::String& error);
    bool refreshAccessToken();
    juce::var postTokenRequest(const juce::String& body, int& status, HttpRequest& request);
    static void sendHttpResponse(juce::StreamingSocket& socket, const juce::String& statusText,
                                 const juce::String& html);
    // False when the file could not be written (or, without tokens, neither deleted nor emptied).
    bool saveTokens();
    [[nodiscard]] bool writeTokens(const juce::String& access, const juce::String& refresh,
                                   juce::int64 expiry) const;
    void loadTokens();

    // The token file as it is now; present is false only when there is no file or it holds no
    // tokens.
    struct StoredTokens
    {
        bool present = false;
        juce::String accessToken, refreshToken;
        juce::int64 expiresAt = 0;
    };
    [[nodiscard]] StoredTokens readTokenFile() const;
    // Clears the three token fields and starts a new generation; the token lock is held.
    void forgetTokensLocked() const;
    // Takes the token file's tokens, or forgets ours, when another instance changed the file since
    // this one last read or wrote it. Only a changed modification time or size, or one too recent
    // to tell a later write by, makes it read the file.
    void followTokenFile() const;
    // After this instance read or wrote the file: what it holds now is no news. The save lock is held.
    void noteTokenFileSeen(const StoredTokens& stored) const;
    // An access token that outlasts the refresh margin; the token lock is held.
    [[nodiscard]] bool accessTokenFreshLocked() const;
    // Takes the file's tokens, which another instance wrote, and starts a new generation; the token
    // lock is held.
    void takeStoredLocked(const StoredTokens& stored) const;
    [[nodiscard]] juce::String redirectAddress() const;

    const Tone3000Endpoints endpoints;
    const SecretStore store;
    const Timing timing;

    // The tokens are mutable: the token file, which other instances write too, is their truth, and
    // the const questions follow it.
    juce::CriticalSection tokenLock; // guards the three token fields and tokenGeneration
    mutable juce::String accessToken;
    mutable juce::String refreshToken;
    mutable juce::int64 expiresAt = 0; // seconds since 1970; 0 when none
    // Changed whenever the account changes (sign-in, sign-out, a refused refresh), so a refresh
    // that started before the change does not write over it.
    mutable juce::uint64 tokenGeneration = 0;
    // The refresh token the file still holds after a refresh could not store its successor: our own
    // older one, not another instance's newer one. Guarded by the token lock.
    mutable juce::String staleStoredRefresh;
    // Held from taking the copy of the tokens to the end of their write, so writes land in order.
    juce::CriticalSection saveLock;
    // The token file as this instance last read or wrote it: its tokens, and its modification time
    // and size then. Guarded by the save lock.
    mutable StoredTokens seenTokens;
    mutable std::filesystem::file_time_type seenTime{};
    mutable std::uintmax_t seenSize = 0;

    // Written by startFlow before the thread starts, then read by the thread only.
    juce::String codeVerifier;
    juce::String expectedState;
    int port = 0;
    std::unique_ptr<juce::StreamingSocket> listener;

    juce::CriticalSection completionLock;
    Completion pendingCompletion;
    std::atomic<bool> flowActive{false};

    HttpRequest exchangeRequest; // the sign-in thread's token exchange
    HttpRequest refreshRequest;  // refreshes on the client's thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Tone3000Auth)
};

} // namespace Library
