#pragma once

#include "library/http_request.h"
#include "library/job_worker.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

// Asks the product's web site at most once a day whether a newer version exists. Owns one worker
// thread for the request; remembers the last answer and the player's switch in
// "update_check.json" below the settings root. Public operations run on the message thread;
// answers always arrive there, posted, and are dropped once this object is gone.
namespace Library
{

class UpdateCheck
{
public:
    struct Info
    {
        bool available = false; // a newer version exists and has a download address
        juce::String version;
        juce::String notes;
        juce::String url;
    };
    using Callback = std::function<void(const Info&)>;

    // readTimeoutLimitMs replaces the request's read time-out when not zero (tests hold replies).
    explicit UpdateCheck(int readTimeoutLimitMs = 0);
    // Drops queued checks, cancels a running request and joins the worker. Message thread.
    ~UpdateCheck();

    // Answers exactly once, posted to the message thread: empty when checks are switched off,
    // from the stored state when the last check lies less than 24 hours in the past, otherwise
    // after a request on the worker thread. Never blocks.
    void checkIfDue(Callback callback);

    [[nodiscard]] bool isEnabled() const;
    // Switching checks off and on keeps the time of the last check.
    void setEnabled(bool enabled);

    [[nodiscard]] static juce::String currentVersion() { return "1.8.0"; }
    [[nodiscard]] static juce::File stateFile();

    // The answer the stored state gives.
    [[nodiscard]] static Info infoFromState(const juce::var& state);
    // True when the first three dot-separated parts of the version, compared as integers, make it
    // newer than the program's version.
    [[nodiscard]] static bool isNewerVersion(const juce::String& version);
    // The download address of a reply's "urls" -> "win": absolute https (or http to 127.0.0.1)
    // addresses as they are, other texts below the site; empty when it is not such an address.
    [[nodiscard]] static juce::String downloadAddress(const juce::String& win, const juce::String& siteUrl);

    // Limits of the version request.
    static constexpr int connectTimeoutMs = 10000;
    static constexpr int readTimeoutMs = 15000;
    static constexpr int maxRedirects = 5;

private:
    enum class Due
    {
        disabled,
        fresh,
        due
    };
    [[nodiscard]] static Due dueState(const juce::var& state);
    void post(const Info& info, const Callback& callback) const;
    // Answers at once when checks are off or the stored answer is still fresh; false when a
    // request is due.
    bool answeredWithoutCheck(const juce::var& state, const Callback& callback) const;
    void runCheck(const Callback& callback);

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    HttpRequest request; // the worker's requests
    JobWorker worker;    // last: its job uses the members above
};

} // namespace Library
