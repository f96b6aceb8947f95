/*
 * Runs TONE3000 searches and downloads as jobs on a worker pool and posts each result to the
 * message thread through `post`, which drops it once the client is gone. Each request goes through
 * the shared `request`, whose cancellation in the destructor stops everything in flight, and
 * authenticates with the OAuth access token from `auth`, falling back to the stored API key. The
 * static helpers hold the reply-reading and decision logic with no network or pool use: parsing
 * search replies, merging and choosing models, comparing JSON values and building file names.
 */
#include "library/tone3000_client.h"

#include "library/library_io.h"
#include "library/library_names.h"
#include "library/rig_file_check.h"

namespace Library
{

namespace
{
// optionsFor uses one value for both the connect and the read timeout, so a JSON request gets 15 s
// for each.
constexpr int jsonTimeoutMs = 15000;
constexpr int jsonMaxRedirects = 5;
constexpr int downloadTimeoutMs = 30000;
// Caps on the body a request keeps: 16 MiB for JSON and 512 MiB for a model or impulse response
// download.
constexpr size_t maxJsonBytes = 16 * 1024 * 1024;
constexpr size_t maxDownloadBytes = 512 * 1024 * 1024;
// A successful download shorter than this is reported as empty or truncated and never reaches the
// rig file check.
constexpr juce::int64 minDownloadBytes = 64;

// Builds strings from byte literals that hold non-ASCII UTF-8, which a plain char* conversion
// would not decode as UTF-8.
juce::String utf8(const char* text)
{
    return juce::String::fromUTF8(text);
}

// The model's "architecture_version" as text ("2" for 2, 2.0 or "2").
juce::String architectureText(const juce::var& value)
{
    // Numbers: 2.0 passes the floor test and becomes the int64 2, giving "2"; 2.5 falls through to
    // toString. The 1e15 bound keeps the cast inside the int64 range.
    if (value.isString())
        return value.toString().trim();
    if (value.isInt() || value.isInt64() || value.isDouble())
    {
        const auto number = static_cast<double>(value);
        if (number == std::floor(number) && std::abs(number) < 1.0e15)
            return juce::String(static_cast<juce::int64>(number));
        return value.toString();
    }
    return {};
}

int intOf(const juce::var& object, const char* key)
{
    return jsonInt(object[key]);
}

juce::String textOf(const juce::var& object, const char* key)
{
    // A missing key gives an empty string rather than whatever toString makes of a void or
    // undefined value.
    const auto& value = object[key];
    return value.isVoid() || value.isUndefined() ? juce::String() : value.toString();
}

// A file name from a title or model name the service chose: legal, visible to the library scan,
// and without control characters (which the framework's cleaning keeps).
juce::String legalFileName(const juce::String& text)
{
    // Built once: the characters 1 to 31 and 127, stripped before createLegalFileName cleans the
    // rest.
    static const auto controls = []
    {
        juce::String characters;
        for (juce::juce_wchar c = 1; c < 0x20; ++c)
            characters += juce::String::charToString(c);
        return characters + juce::String::charToString(0x7f);
    }();
    return stripHiddenPrefix(juce::File::createLegalFileName(text.removeCharacters(controls)));
}

// Delivered only while the client lives: a result posted just before its destruction is dropped.
void post(const std::shared_ptr<std::atomic<bool>>& alive, std::function<void()> call)
{
    // The lambda holds its own copy of the shared flag, so the flag outlives the client; the
    // destructor clears it before anything else, and a call already queued then does nothing.
    juce::MessageManager::callAsync(
        [alive, call = std::move(call)]
        {
            if (alive->load())
                call();
        });
}
} // namespace

// `auth` is given the member `endpoints`, because the parameter has already been moved from. The
// API key is trimmed, so a key file holding only whitespace counts as no key.
Tone3000Client::Tone3000Client(Tone3000Endpoints endpointsToUse, SecretStore storeToUse,
                               Tone3000Auth::Timing signInTiming)
    : endpoints(std::move(endpointsToUse))
    , store(storeToUse)
    , apiKey(storeToUse.read(apiKeyFileName).trim())
    , auth(endpoints, storeToUse, std::move(signInTiming))
{
}

Tone3000Client::~Tone3000Client()
{
    // Cleared first, so a result posted by a job that finishes during the shutdown below is not
    // delivered.
    alive->store(false);
    // Stop the request in flight (and a refresh inside it); later jobs then fail at once. Nothing is
    // killed: every job ends by itself.
    request.cancelUntil(
        [this]
        {
            auth.cancelRequests();
            return pool.dropJobsAndWait(50);
        });
}

// ---------------------------------------------------------------- keys and tokens

bool Tone3000Client::hasApiKey() const
{
    const juce::ScopedLock guard(keyLock);
    return apiKey.isNotEmpty();
}

bool Tone3000Client::isConnected() const
{
    return auth.isSignedIn() || hasApiKey();
}

// The in-memory key is always cleared. The key file is rewritten empty only when removing it
// fails. The result is true only when both the OAuth tokens and the key file were erased.
bool Tone3000Client::disconnect()
{
    const bool signedOut = auth.signOut();
    {
        const juce::ScopedLock guard(keyLock);
        apiKey.clear();
    }
    // An empty key file reads as no key.
    const bool keyErased = store.remove(apiKeyFileName) || store.write(apiKeyFileName, {});
    return signedOut && keyErased;
}

// The OAuth token wins and may block on a refresh; the API key is used only when no access token
// can be had, and the result is empty when neither exists.
juce::String Tone3000Client::bearerToken()
{
    auto token = auth.getAccessToken();
    if (token.isEmpty())
    {
        const juce::ScopedLock guard(keyLock);
        token = apiKey;
    }
    return token;
}

// Example: a model_url on another host fails the origin test, so it gets no Authorization header
// and never triggers a refresh.
HttpOptions Tone3000Client::optionsFor(const juce::String& url, int timeoutMs)
{
    HttpOptions options;
    options.connectTimeoutMs = timeoutMs;
    options.readTimeoutMs = timeoutMs;
    options.maxRedirects = jsonMaxRedirects;
    options.bearerOrigin = originOf(endpoints.apiBase);
    // Never ask for the token (which may refresh it) for an address that would not get it.
    if (originOf(url) == options.bearerOrigin && HttpRequest::splitAllowedUrl(url).first.isNotEmpty())
        options.bearerToken = bearerToken();
    return options;
}

// ---------------------------------------------------------------- requests

juce::var Tone3000Client::getJson(const juce::URL& url, int& status)
{
    // The loop runs at most twice. status stays 0 when no connection was made. An incomplete or
    // unparsable body gives a void reply, but the HTTP status is still reported.
    const auto address = url.toString(true);
    for (int attempt = 0;; ++attempt)
    {
        status = 0;
        auto options = optionsFor(address, jsonTimeoutMs);
        options.maxBodyBytes = maxJsonBytes;
        options.headers.emplace_back("Accept", "application/json");
        const auto response = request.get(address, options);
        if (!response.connected)
            return {};
        status = response.status;
        juce::var reply;
        if (!response.complete() || !parseJson(response.body.toString(), reply))
            reply = juce::var();
        // A rejected access token may only have expired early: refresh once and try again.
        if (status == 401 && attempt == 0 && auth.isSignedIn() && !request.isCancelled())
        {
            // The next optionsFor then asks for a fresh token. With only an API key (not signed
            // in), a 401 is returned to the caller as it is.
            auth.invalidateAccessToken();
            continue;
        }
        return reply;
    }
}

// Example: status 403 with an "error" of "expired" gives the fixed text with "(HTTP 403)",
// followed by ": expired"; without an error the text ends after the reconnect hint.
juce::String Tone3000Client::sessionRejectedMessage(const juce::var& reply, int status)
{
    auto message = utf8("TONE3000 session rejected (HTTP ") + juce::String(status) +
                   utf8(") \xe2\x80\x94 reconnect your account");
    const auto error = textOf(reply, "error");
    if (error.isNotEmpty())
        message += ": " + error;
    return message;
}

bool Tone3000Client::downloadToFile(const juce::String& url, const juce::File& file, juce::String& error)
{
    // The checks run in a fixed order: local write failures, cancellation, no connection, refused
    // redirect, HTTP error, oversize, incomplete or short body, unplayable content, and finally
    // the rename. The temporary file is removed when it goes out of scope unless it has replaced
    // the target.
    const auto couldNotWrite = "Could not write " + file.getFullPathName();
    if (!file.getParentDirectory().createDirectory())
    {
        error = couldNotWrite;
        return false;
    }
    // The body goes to a hidden file beside the target, which takes the target's name only when
    // everything arrived; a cut download never looks like a model.
    juce::TemporaryFile temporary(file, juce::TemporaryFile::useHiddenFile);
    HttpResponse response;
    juce::int64 written = 0;
    {
        // Scoped, so the stream is closed before the temporary file is checked and renamed.
        juce::FileOutputStream out(temporary.getFile());
        if (out.failedToOpen())
        {
            error = couldNotWrite;
            return false;
        }
        auto options = optionsFor(url, downloadTimeoutMs);
        options.maxBodyBytes = maxDownloadBytes;
        response = request.download(url, options, out);
        out.flush();
        if (out.getStatus().failed() || response.sinkFailed)
        {
            error = couldNotWrite;
            return false;
        }
        // Taken after the flush, so it counts the bytes that reached the file, which the
        // minimum-size check uses.
        written = out.getPosition();
    }
    if (response.cancelled)
    {
        error = "Download cancelled";
        return false;
    }
    if (!response.connected)
    {
        error = "Download failed (HTTP 0)";
        return false;
    }
    // A redirect that may not be followed (a loop, another scheme) left no usable reply.
    if (response.redirectRefused)
    {
        error = "Download failed (HTTP " + juce::String(response.status) + ")";
        return false;
    }
    // Checked before bodyTooLarge, so an error status is reported as an HTTP error even when its
    // page was too large.
    if (response.status >= 400)
    {
        juce::var reply;
        if (!response.complete() || !parseJson(response.body.toString(), reply))
            reply = juce::var();
        const int status = response.status;
        error = (status == 401 || status == 403) ? sessionRejectedMessage(reply, status)
                                                 : "Download failed (HTTP " + juce::String(status) + ")";
        // Downloads are not repeated, but a token the service no longer takes is refreshed for the
        // next request rather than sent again.
        if (status == 401 && auth.isSignedIn())
            auth.invalidateAccessToken();
        return false;
    }
    if (response.bodyTooLarge)
    {
        error = "Download failed (file too large)";
        return false;
    }
    // Example: a 200 reply of 40 bytes, or a 204, fails here as empty or truncated.
    if (!response.complete() || response.status < 200 || response.status >= 300 || written < minDownloadBytes)
    {
        error = "Download was empty or truncated";
        return false;
    }
    // A service can answer with anything, an error page with status 200 among it: only a file the
    // slot plays takes a model's or a cabinet's name in the library.
    const bool isCab = file.hasFileExtension(".wav");
    if (!isPlayableRigFile(temporary.getFile(), isCab))
    {
        error = isCab ? "The download is not an impulse response the cabinet can read"
                      : "The download is not a model that loads";
        return false;
    }
    if (!temporary.overwriteTargetFileWithTemporary())
    {
        error = couldNotWrite;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- pure parts

juce::String Tone3000Client::extensionFromUrl(const juce::String& url, const juce::String& fallback)
{
    const auto address = url.upToFirstOccurrenceOf("?", false, false);
    const auto dot = address.lastIndexOfChar('.');
    if (dot < 0)
        return fallback;
    const auto extension = address.substring(dot);
    if (extension.length() < 3 || extension.length() > 6 || extension.containsChar('/'))
        return fallback;
    for (int i = 1; i < extension.length(); ++i)
    {
        const auto c = extension[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return fallback;
    }
    return extension;
}

// Examples with id 7 and ".zef": title "Clean" with no name gives "Clean - capture 7.zef"; name
// "Crunch" gives "Clean - Crunch [7].zef"; name "Clean" gives "Clean [7].zef".
juce::File Tone3000Client::localModelFile(const juce::File& folder, const juce::String& title,
                                          const juce::String& modelName, int modelId,
                                          const juce::String& extension)
{
    const auto base = title.isNotEmpty() ? title : juce::String("tone3000");
    const bool named = modelName.isNotEmpty();
    const auto part = named ? modelName : "capture " + juce::String(modelId);
    const auto stem = part == base ? base : base + " - " + part;
    auto legal = legalFileName(stem).trim();
    // The id keeps same-named models of different tones apart; "capture <id>" carries it already.
    const auto id = " [" + juce::String(modelId) + "]";
    auto idPart = named || part == base ? id : juce::String();
    // The download's hidden temporary name adds "." "_temp" and eight hex digits to the file's name,
    // and that must still fit a file name of 255 bytes.
    const auto roomBefore = [&](const juce::String& tail)
    { return 255 - 14 - static_cast<int>(extension.getNumBytesAsUTF8() + tail.getNumBytesAsUTF8()); };
    // Example: ".zef" and " [7]" take 8 bytes, leaving 255 - 14 - 8 = 233 bytes for the cleaned
    // stem.
    if (static_cast<int>(legal.getNumBytesAsUTF8()) > roomBefore(idPart))
    {
        idPart = id; // a cut "capture <id>" would lose it
        // jmax keeps the cut length at least 1 even when the extension and id leave no room.
        legal = cutToUtf8Bytes(legal, juce::jmax(1, roomBefore(idPart))).trim();
    }
    // Cleaning and trimming can empty a title made only of control or illegal characters.
    if (legal.isEmpty())
        legal = "tone3000";
    return folder.getChildFile(legal + idPart + extension);
}

// Compares JSON values by content: property order is ignored, 2 equals 2.0, and void equals
// undefined. A mismatch of kinds (a string against a number, say) is unequal.
bool Tone3000Client::sameContent(const juce::var& a, const juce::var& b)
{
    if (a.isArray() && b.isArray())
    {
        const auto* first = a.getArray();
        const auto* second = b.getArray();
        if (first->size() != second->size())
            return false;
        for (int i = 0; i < first->size(); ++i)
        {
            if (!sameContent(first->getReference(i), second->getReference(i)))
                return false;
        }
        return true;
    }
    // Arrays count as objects to the framework, so they are told apart first.
    if (a.isArray() || b.isArray())
        return false;
    if (a.isObject() && b.isObject())
    {
        auto* first = a.getDynamicObject();
        auto* second = b.getDynamicObject();
        // Values that claim to be objects without a dynamic object are equal only to one another.
        if (first == nullptr || second == nullptr)
            return first == second;
        const auto& firstProperties = first->getProperties();
        const auto& secondProperties = second->getProperties();
        if (firstProperties.size() != secondProperties.size())
            return false;
        for (int i = 0; i < firstProperties.size(); ++i)
        {
            const auto name = firstProperties.getName(i);
            if (!secondProperties.contains(name) ||
                !sameContent(firstProperties.getValueAt(i), secondProperties[name]))
                return false;
        }
        return true;
    }
    const auto isNumber = [](const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); };
    if (isNumber(a) && isNumber(b))
        return static_cast<double>(a) == static_cast<double>(b);
    if (a.isString() && b.isString())
        return a.toString() == b.toString();
    if (a.isBool() && b.isBool())
        return static_cast<bool>(a) == static_cast<bool>(b);
    const auto isNothing = [](const juce::var& v) { return v.isVoid() || v.isUndefined(); };
    return isNothing(a) && isNothing(b);
}

bool Tone3000Client::isArchitecture2(const juce::var& model)
{
    return architectureText(model["architecture_version"]) == "2";
}

// Replies are merged in order, each giving at most maxModelsPerReply entries, and duplicates by
// content are kept once, so a model returned by both queries counts once. The duplicate check is
// quadratic in the number of models.
juce::Array<juce::var> Tone3000Client::modelCandidates(const juce::Array<juce::var>& replies, bool wantIr)
{
    juce::Array<juce::var> models;
    for (const auto& reply : replies)
    {
        const auto* data = reply["data"].getArray();
        if (data == nullptr)
            continue;
        const int count = juce::jmin(data->size(), maxModelsPerReply);
        for (int i = 0; i < count; ++i)
        {
            const auto& element = data->getReference(i);
            const bool known = std::any_of(models.begin(), models.end(),
                                           [&](const juce::var& m) { return sameContent(m, element); });
            if (!known)
                models.add(element);
        }
    }

    juce::Array<juce::var> candidates;
    for (const auto& model : models)
    {
        const auto format = textOf(model, "format");
        // With no "format", only a model_url ending in ".wav" marks an impulse response; the
        // ".zef" fallback makes an address without a usable extension count as a model.
        const bool isIr = format == "ir" || (format.isEmpty() &&
                                             extensionFromUrl(textOf(model, "model_url"), ".zef") == ".wav");
        if (isIr == wantIr)
            candidates.add(model);
    }
    if (wantIr)
        return candidates;
    juce::Array<juce::var> standard;
    for (const auto& model : candidates)
    {
        if (textOf(model, "size") == "standard")
            standard.add(model);
    }
    // For models, the "standard" size is preferred when any exist; otherwise every candidate
    // stays.
    return standard.isEmpty() ? candidates : standard;
}

// The first architecture 2 entry in list order, else 0. The caller must pass a non-empty list
// before using the index.
int Tone3000Client::bestModelIndex(const juce::Array<juce::var>& list)
{
    for (int i = 0; i < list.size(); ++i)
    {
        if (isArchitecture2(list[i]))
            return i;
    }
    return 0;
}

// Entries keep the list order, so packIndex from bestModelIndex points at the chosen model in
// "models".
juce::var Tone3000Client::packOf(const juce::Array<juce::var>& list, int toneId, const juce::String& title,
                                 const juce::String& gear, const juce::String& author)
{
    juce::Array<juce::var> entries;
    for (const auto& model : list)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty("id", intOf(model, "id"));
        entry->setProperty("name", textOf(model, "name"));
        entry->setProperty("url", textOf(model, "model_url"));
        entry->setProperty("arch", architectureText(model["architecture_version"]));
        entries.add(juce::var(entry));
    }
    auto* pack = new juce::DynamicObject();
    pack->setProperty("toneId", toneId);
    pack->setProperty("title", title);
    pack->setProperty("gear", gear);
    pack->setProperty("author", author);
    pack->setProperty("models", entries);
    return juce::var(pack);
}

// ---------------------------------------------------------------- jobs

void Tone3000Client::search(const SearchFilters& filters, std::function<void(const SearchResult&)> callback)
{
    // The callback is dropped when the request was cancelled or the client has gone, so a caller
    // may never hear back after shutdown.
    pool.addJob(
        [this, filters, callback = std::move(callback)]
        {
            auto result = runSearch(filters);
            if (!request.isCancelled())
                post(alive, [callback, result] { callback(result); });
        });
}

// result.page keeps the requested page even when the URL asks for page 1 because the request was
// for 0 or below.
Tone3000Client::SearchResult Tone3000Client::runSearch(const SearchFilters& filters)
{
    SearchResult result;
    result.page = filters.page;
    if (!isConnected())
    {
        result.error = utf8("Not connected to TONE3000 \xe2\x80\x94 reconnect your account");
        return result;
    }
    // Without a format filter, the search asks for "zef" tones.
    auto url =
        juce::URL(endpoints.apiBase + "/tones/search")
            .withParameter("page", juce::String(juce::jmax(filters.page, 1)))
            .withParameter("page_size", juce::String(searchPageSize))
            .withParameter("format", filters.format.isNotEmpty() ? filters.format : juce::String("zef"));
    if (filters.query.isNotEmpty())
        url = url.withParameter("query", filters.query);
    if (filters.gears.isNotEmpty())
        url = url.withParameter("gears", filters.gears);
    if (filters.sort.isNotEmpty())
        url = url.withParameter("sort", filters.sort);
    if (filters.architecture.isNotEmpty())
        url = url.withParameter("architecture", filters.architecture);

    int status = 0;
    const auto reply = getJson(url, status);
    return readSearchReply(reply, status, filters.page);
}

// 401 and 403 are checked first, whatever the body holds. totalPages is at least 1, and the page
// comes from the reply when it gives one. Items with an id of 0 or below are skipped, and at most
// searchPageSize items are kept.
Tone3000Client::SearchResult Tone3000Client::readSearchReply(const juce::var& reply, int status,
                                                             int requestedPage)
{
    SearchResult result;
    result.page = requestedPage;
    if (status == 401 || status == 403)
    {
        result.error = sessionRejectedMessage(reply, status);
        return result;
    }
    // A failed request is no result, even when its error page was JSON.
    if (reply.getDynamicObject() == nullptr || status >= 400)
    {
        result.error = "TONE3000 unreachable (HTTP " + juce::String(status) + ")";
        return result;
    }
    result.ok = true;
    result.total = intOf(reply, "total");
    result.totalPages = reply.hasProperty("total_pages") ? juce::jmax(intOf(reply, "total_pages"), 1) : 1;
    result.page = reply.hasProperty("page") ? intOf(reply, "page") : requestedPage;
    if (const auto* data = reply["data"].getArray())
    {
        for (const auto& element : *data)
        {
            if (result.items.size() == searchPageSize)
                break;
            SearchItem item;
            item.id = intOf(element, "id");
            if (item.id <= 0)
                continue;
            item.title = textOf(element, "title");
            item.gear = textOf(element, "gear");
            item.downloads = intOf(element, "downloads_count");
            item.models = intOf(element, "models_count");
            item.irs = intOf(element, "irs_count");
            item.a2 = intOf(element, "a2_models_count") > 0;
            if (element["user"].isObject())
                item.user = textOf(element["user"], "username");
            result.items.add(item);
        }
    }
    return result;
}

void Tone3000Client::downloadBestModel(int toneId, const juce::String& title, const juce::File& destFolder,
                                       std::function<void(const DownloadResult&)> callback, bool wantIr,
                                       const juce::String& gear, const juce::String& author)
{
    pool.addJob(
        [this, toneId, title, destFolder, wantIr, gear, author, callback = std::move(callback)]
        {
            auto result = runBestModel(toneId, title, destFolder, wantIr, gear, author);
            if (!request.isCancelled())
                post(alive, [callback, result] { callback(result); });
        });
}

// Two requests: all models for the tone, then only architecture 2 ones, so the merged list can
// hold architecture 2 models the first page of 25 left out. lastStatus holds only the second
// request's status.
Tone3000Client::DownloadResult Tone3000Client::runBestModel(int toneId, const juce::String& givenTitle,
                                                            const juce::File& folder, bool wantIr,
                                                            const juce::String& gear,
                                                            const juce::String& author)
{
    DownloadResult result;
    juce::Array<juce::var> replies;
    int lastStatus = 0;
    for (const bool architectureQuery : {false, true})
    {
        auto url = juce::URL(endpoints.apiBase + "/models")
                       .withParameter("tone_id", juce::String(toneId))
                       .withParameter("page_size", "25");
        if (architectureQuery)
            url = url.withParameter("architecture", "2");
        replies.add(getJson(url, lastStatus));
    }

    const auto list = modelCandidates(replies, wantIr);
    if (list.isEmpty())
    {
        result.message = (lastStatus == 401 || lastStatus == 403)
                             ? sessionRejectedMessage({}, lastStatus)
                             : juce::String(wantIr ? "No impulse responses found for this tone"
                                                   : "No downloadable models found for this tone");
        return result;
    }

    const int bestIndex = bestModelIndex(list);
    const auto best = list[bestIndex];
    const auto bestUrl = textOf(best, "model_url");
    if (bestUrl.isEmpty())
    {
        result.message = "Model has no download URL";
        return result;
    }
    result.a2 = isArchitecture2(best);

    // The result is ignored; downloadToFile creates the folder again and reports a failure.
    folder.createDirectory();
    const auto title = givenTitle.isNotEmpty() ? givenTitle : "tone3000_" + juce::String(toneId);

    // A pack file is written only for models with more than one candidate. A failed write leaves
    // packFile empty, but the download still goes ahead.
    if (!wantIr && list.size() > 1)
    {
        const auto pack = packOf(list, toneId, title, gear, author);
        const auto ending = " [" + juce::String(toneId) + "].t3kpack.json";
        // The title is cut so that the name plus the " [id].t3kpack.json" ending fits 255 bytes.
        auto packName =
            cutToUtf8Bytes(legalFileName(title), 255 - static_cast<int>(ending.getNumBytesAsUTF8())).trim();
        if (packName.isEmpty())
            packName = "tone3000";
        const auto packFile = folder.getChildFile(packName + ending);
        if (writeJsonFile(packFile, pack))
            result.packFile = packFile.getFullPathName();
    }
    result.packIndex = bestIndex;
    result.packCount = list.size();

    // Stored under the library's own extensions, whatever the address ends in.
    const auto file =
        localModelFile(folder, title, textOf(best, "name"), intOf(best, "id"), wantIr ? ".wav" : ".zef");
    // An existing file of the same name is taken as already downloaded: no request is made and the
    // result is still a success.
    if (!file.existsAsFile())
    {
        juce::String error;
        if (!downloadToFile(bestUrl, file, error))
        {
            result.message = error;
            return result;
        }
    }
    result.ok = true;
    // On success, message carries the file's name without its extension.
    result.message = file.getFileNameWithoutExtension();
    result.file = file.getFullPathName();
    return result;
}

// An existing file counts as success with no request. The address may be on any host; optionsFor
// only adds a token for the API's origin.
void Tone3000Client::downloadModelFile(const juce::String& url, const juce::File& file,
                                       std::function<void(bool, const juce::String&)> callback)
{
    pool.addJob(
        [this, url, file, callback = std::move(callback)]
        {
            juce::String error;
            const bool ok = file.existsAsFile() || downloadToFile(url, file, error);
            if (!request.isCancelled())
                post(alive, [callback, ok, error] { callback(ok, error); });
        });
}

} // namespace Library
