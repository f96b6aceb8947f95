#pragma once

#include "library/http_request.h"
#include "library/job_worker.h"
#include "library/secret_store.h"
#include "library/tone3000_auth.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace Library
{

// The TONE3000 web API: searching its tones, picking the best model of a tone and downloading it
// (with a pack file for tones of several models), and single model downloads. Requests carry the
// sign-in's bearer token, or a legacy API key, and only to the API's own origin.
//
// The operations are called on the message thread and return at once; the work runs one job at a
// time on the client's pool thread and every callback is posted to the message thread. Destruction
// stops the running job's request and waits for it.
class Tone3000Client
{
public:
    struct SearchFilters
    {
        juce::String query;
        int page = 1;
        juce::String gears;
        juce::String sort;
        juce::String architecture;
        juce::String format;
    };

    struct SearchItem
    {
        int id = 0;
        juce::String title, gear, user;
        int downloads = 0;
        int models = 0;
        int irs = 0;
        bool a2 = false; // the tone has at least one architecture-2 model
    };

    struct SearchResult
    {
        bool ok = false;
        juce::String error;
        int page = 0;
        int totalPages = 1;
        int total = 0;
        juce::Array<SearchItem> items;
    };

    struct DownloadResult
    {
        bool ok = false;
        juce::String message; // the error, or the downloaded file's name without extension
        juce::String file;    // full path
        bool a2 = false;
        juce::String packFile; // full path of the pack file, or empty
        int packIndex = 0;
        int packCount = 1;
    };

    static constexpr const char* apiKeyFileName = "tone3000_api_key.txt";

    // Message thread. Reads the legacy API key and the stored sign-in tokens.
    Tone3000Client(Tone3000Endpoints endpoints, SecretStore store, Tone3000Auth::Timing signInTiming = {});
    ~Tone3000Client();

    void search(const SearchFilters& filters, std::function<void(const SearchResult&)> callback);
    // Finds the best model (or impulse response, with wantIr) of a tone and downloads it into the
    // folder, unless it is there already. The tone's gear and author go into its pack file, so that
    // the models fetched from the pack later are filed as this one.
    void downloadBestModel(int toneId, const juce::String& title, const juce::File& destFolder,
                           std::function<void(const DownloadResult&)> callback, bool wantIr,
                           const juce::String& gear = {}, const juce::String& author = {});
    // Downloads one address into the file, unless the file exists already.
    void downloadModelFile(const juce::String& url, const juce::File& file,
                           std::function<void(bool ok, const juce::String& error)> callback);

    // Message thread. Signs out, forgets the legacy key and deletes its file. False when the stored
    // sign-in or key could not be erased, so it would come back at the next start.
    bool disconnect();
    // Any thread: a legacy API key is held.
    [[nodiscard]] bool hasApiKey() const;
    // Whether search and downloads can authenticate: signed in, or a legacy key.
    [[nodiscard]] bool isConnected() const;

    [[nodiscard]] Tone3000Auth& getAuth() noexcept { return auth; }

    // Pure parts of the jobs, public for tests.
    // The address's extension (".zef", ".wav", ".json" ...) from its path, or the default.
    [[nodiscard]] static juce::String extensionFromUrl(const juce::String& url, const juce::String& fallback);
    // Where a downloaded model of a tone goes: the title, the model's name, and its id, so two
    // tones of the same title never share a file. A name too long for the file system is cut at a
    // whole character and keeps the id.
    [[nodiscard]] static juce::File localModelFile(const juce::File& folder, const juce::String& title,
                                                   const juce::String& modelName, int modelId,
                                                   const juce::String& extension);
    // Equal in content: the same keys with equal values, at every depth, in any key order.
    [[nodiscard]] static bool sameContent(const juce::var& a, const juce::var& b);
    // "architecture_version" is 2, as a number or as text.
    [[nodiscard]] static bool isArchitecture2(const juce::var& model);
    [[nodiscard]] static juce::String sessionRejectedMessage(const juce::var& reply, int status);

    // Reading the API's replies (any thread).
    // A search reply of the given HTTP status; a refused or failed request gives an error. At most
    // searchPageSize tones are kept, however many the reply lists: the page draws each one.
    [[nodiscard]] static SearchResult readSearchReply(const juce::var& reply, int status, int requestedPage);
    static constexpr int searchPageSize = 25; // the tones a search asks for
    // The models the replies to the models queries list, each once, that are of the asked kind
    // (impulse responses or models), the standard sized ones alone when there are any. Only the
    // first maxModelsPerReply entries of a reply count: the queries ask for pages of 25.
    [[nodiscard]] static juce::Array<juce::var> modelCandidates(const juce::Array<juce::var>& replies,
                                                                bool wantIr);
    static constexpr int maxModelsPerReply = 100;
    // The first architecture-2 model of the list, else the first.
    [[nodiscard]] static int bestModelIndex(const juce::Array<juce::var>& list);
    // The pack file's content for a tone of several models, in the list's order, with the tone's
    // gear and author (pack files made before they were written lack both).
    [[nodiscard]] static juce::var packOf(const juce::Array<juce::var>& list, int toneId,
                                          const juce::String& title, const juce::String& gear,
                                          const juce::String& author);

private:
    // Pool thread.
    [[nodiscard]] juce::String bearerToken();
    [[nodiscard]] juce::var getJson(const juce::URL& url, int& status);
    [[nodiscard]] bool downloadToFile(const juce::String& url, const juce::File& file, juce::String& error);
    [[nodiscard]] SearchResult runSearch(const SearchFilters& filters);
    [[nodiscard]] DownloadResult runBestModel(int toneId, const juce::String& title, const juce::File& folder,
                                              bool wantIr, const juce::String& gear,
                                              const juce::String& author);
    [[nodiscard]] HttpOptions optionsFor(const juce::String& url, int timeoutMs);

    const Tone3000Endpoints endpoints;
    const SecretStore store;
    JobWorker pool;
    HttpRequest request; // the pool thread's requests
    // Cleared first on destruction; results posted earlier are then dropped.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    mutable juce::CriticalSection keyLock;
    juce::String apiKey; // guarded by keyLock
    Tone3000Auth auth;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Tone3000Client)
};

} // namespace Library
