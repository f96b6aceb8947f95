#include "library/update_check.h"

#include "library/library_folders.h"
#include "library/library_io.h"
#include "library/service_config.h"

#include <string>

namespace Library
{
namespace
{

constexpr juce::int64 maxStateFileBytes = 256 * 1024;
constexpr size_t maxReplyBytes = 256 * 1024;
constexpr juce::int64 dayMs = 24LL * 60 * 60 * 1000;

// The job and the message thread both rewrite the state file; one process-wide lock keeps a
// switch change from being lost between another writer's read and write.
std::mutex& stateFileLock()
{
    static std::mutex lock;
    return lock;
}

juce::var readState()
{
    const auto file = UpdateCheck::stateFile();
    juce::var state;
    if (file.existsAsFile() && file.getSize() <= maxStateFileBytes)
        state = readJsonFile(file);
    if (!state.isObject())
        state = juce::var(new juce::DynamicObject());
    return state;
}

void writeState(const juce::var& state)
{
    // Multi-line JSON with CRLF line ends; a failed write is ignored.
    const auto text = juce::JSON::toString(state, false, 15);
    juce::ignoreUnused(
        writeFileAtomically(UpdateCheck::stateFile(), text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

// A version part read as the framework reads an integer (white space, an optional minus sign, the
// leading digits), but kept as its digits: a part of any length compares by its value instead of
// wrapping around. Zero has no digits.
struct VersionPart
{
    bool negative = false;
    std::string digits; // without leading zeros
};

VersionPart versionPart(const juce::StringArray& parts, int index)
{
    VersionPart part;
    if (index >= parts.size())
        return part;
    auto text = parts[index].getCharPointer().findEndOfWhitespace();
    if (*text == '-')
    {
        part.negative = true;
        ++text;
    }
    for (; *text >= '0' && *text <= '9'; ++text)
        if (!part.digits.empty() || *text != '0')
            part.digits += static_cast<char>(*text);
    return part;
}

// Below 0, 0 or above 0 as a is below, equal to or above b.
int compareParts(const VersionPart& a, const VersionPart& b)
{
    const auto sign = [](const VersionPart& part) {
        return part.digits.empty() ? 0 : part.negative ? -1 : 1;
    };
    if (sign(a) != sign(b))
        return sign(a) < sign(b) ? -1 : 1;
    const int digitOrder = a.digits.compare(b.digits);
    const int magnitude = a.digits.size() != b.digits.size() ? (a.digits.size() < b.digits.size() ? -1 : 1)
                                                             : (digitOrder > 0) - (digitOrder < 0);
    return sign(a) < 0 ? -magnitude : magnitude;
}

} // namespace

UpdateCheck::UpdateCheck(int readTimeoutLimitMs)
    : request(readTimeoutLimitMs)
{
}

UpdateCheck::~UpdateCheck()
{
    alive->store(false);
    // A request caught while its connection opens notices the cancel only at its next step.
    request.cancelUntil([this] { return worker.dropJobsAndWait(50); });
}

juce::File UpdateCheck::stateFile()
{
    return appDataFolder().getChildFile("update_check.json");
}

UpdateCheck::Due UpdateCheck::dueState(const juce::var& state)
{
    const auto enabled = state["enabled"];
    if (enabled.isBool() && !static_cast<bool>(enabled))
        return Due::disabled;
    const auto lastCheck = juce::Time::fromISO8601(state["lastCheck"].toString());
    const auto now = juce::Time::getCurrentTime();
    // A time in the future (a clock set back) makes the check due rather than silencing it.
    if (lastCheck.toMilliseconds() > 0 && lastCheck <= now && (now - lastCheck).inMilliseconds() < dayMs)
        return Due::fresh;
    return Due::due;
}

void UpdateCheck::checkIfDue(Callback callback)
{
    juce::var state;
    {
        std::lock_guard lock(stateFileLock());
        state = readState();
    }
    if (answeredWithoutCheck(state, callback))
        return;
    worker.addJob([this, callback = std::move(callback)] { runCheck(callback); });
}

bool UpdateCheck::isEnabled() const
{
    std::lock_guard lock(stateFileLock());
    const auto enabled = readState()["enabled"];
    return !enabled.isBool() || static_cast<bool>(enabled);
}

void UpdateCheck::setEnabled(bool enabled)
{
    std::lock_guard lock(stateFileLock());
    auto state = readState();
    state.getDynamicObject()->setProperty("enabled", enabled);
    writeState(state);
}

UpdateCheck::Info UpdateCheck::infoFromState(const juce::var& state)
{
    Info info;
    info.version = state["latest"].toString();
    info.notes = state["notes"].toString();
    info.url = state["url"].toString();
    info.available = info.version.isNotEmpty() && info.url.isNotEmpty() && isNewerVersion(info.version);
    return info;
}

bool UpdateCheck::isNewerVersion(const juce::String& version)
{
    juce::StringArray reported, current;
    reported.addTokens(version, ".", {});
    current.addTokens(currentVersion(), ".", {});
    for (int i = 0; i < 3; ++i)
        if (const int order = compareParts(versionPart(reported, i), versionPart(current, i)); order != 0)
            return order > 0;
    return false;
}

juce::String UpdateCheck::downloadAddress(const juce::String& win, const juce::String& siteUrl)
{
    if (win.isEmpty())
        return {};
    juce::String address;
    if (win.startsWith("http"))
        address = win;
    else
        address = siteUrl + (win.startsWithChar('/') ? "" : "/") + win;
    // The player opens this address: only a secure one (or the local test server) is offered.
    const auto [origin, path] = HttpRequest::splitAllowedUrl(address);
    return origin.isEmpty() ? juce::String() : address;
}

bool UpdateCheck::answeredWithoutCheck(const juce::var& state, const Callback& callback) const
{
    switch (dueState(state))
    {
    case Due::disabled:
        post({}, callback);
        return true;
    case Due::fresh:
        post(infoFromState(state), callback);
        return true;
    case Due::due:
        break;
    }
    return false;
}

void UpdateCheck::post(const Info& info, const Callback& callback) const
{
    if (!callback)
        return;
    juce::MessageManager::callAsync(
        [guard = alive, info, callback]
        {
            if (guard->load())
                callback(info);
        });
}

void UpdateCheck::runCheck(const Callback& callback)
{
    // Another check may have finished, or the player switched checks off, since this was queued.
    {
        std::lock_guard lock(stateFileLock());
        const auto state = readState();
        if (answeredWithoutCheck(state, callback))
            return;
    }

    const auto config = ServiceConfig::load();
    HttpOptions options;
    options.connectTimeoutMs = connectTimeoutMs;
    options.readTimeoutMs = readTimeoutMs;
    options.maxRedirects = maxRedirects;
    options.maxBodyBytes = maxReplyBytes;
    options.headers.emplace_back("Accept", "application/json");
    const auto reply = request.get(config.siteUrl + "/api/version?v=" + currentVersion(), options);
    if (reply.cancelled)
        return;

    juce::var body;
    const bool answered = reply.connected && reply.status == 200 && !reply.bodyTooLarge &&
                          parseJson(reply.body.toString(), body) && body.isObject();

    juce::var state;
    {
        // Read, change and write under the lock, so the player's switch is never overwritten.
        std::lock_guard lock(stateFileLock());
        state = readState();
        auto* object = state.getDynamicObject();
        object->setProperty("lastCheck", juce::Time::getCurrentTime().toISO8601(true));
        if (answered)
        {
            object->setProperty("latest", body["version"].toString());
            object->setProperty("notes", body["notes"].toString());
            object->setProperty("url", downloadAddress(body["urls"]["win"].toString(), config.siteUrl));
        }
        writeState(state);
    }
    post(infoFromState(state), callback);
}

} // namespace Library
