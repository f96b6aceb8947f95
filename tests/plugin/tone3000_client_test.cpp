// The TONE3000 client against a loopback fake of the API: search, the best-model choice, downloads,
// where the bearer token may go, and cancellation.
#include "library/tone3000_client.h"

#include "hosting_test_models.h"
#include "tone3000_fakes.h"
#include "wav_test_files.h"

#include <atomic>

using namespace t3k_test;
using Client = Library::Tone3000Client;

namespace
{
const juce::String appKey = "t3k_pub_TestKey_0123456789abcdefghijklmnopq";
// The error texts put this between the reason and the advice; fromUTF8 reads the escaped bytes as
// UTF-8, so the expected strings compare equal to the client's.
const juce::String emDash = juce::String::fromUTF8("\xe2\x80\x94");

// Returns size bytes that cycle through the 26 lowercase letters, so 28 gives the alphabet
// followed by "ab"; the tests rely only on the length.
std::string modelBytes(size_t size)
{
    std::string bytes;
    for (size_t i = 0; i < size; ++i)
        bytes += static_cast<char>('a' + i % 26);
    return bytes;
}

// A model file our own model code loads, and an impulse response the cabinet reads.
std::string modelText()
{
    // A full model document built from one delay model; every download these tests expect to
    // succeed as a model serves this text, so the client's load check accepts it.
    return hosting_test::modelDocument(hosting_test::delayModel(0, 0.5f));
}

std::string impulseBytes()
{
    // One channel of 256 samples with a single 1.0 at index 0, written as a 48 kHz WAV.
    std::vector<float> impulse(256, 0.0f);
    impulse[0] = 1.0f;
    const auto wav = wav_test_files::wavBytes({impulse}, 48000.0);
    // The bytes are copied out of the memory block into a string so the fake's handlers can serve
    // them like the other bodies.
    return {static_cast<const char*>(wav.getData()), wav.getSize()};
}

// The client is built by startClient only after a test has written its stored sign-in, and its
// callbacks arrive through the JUCE message loop that gui sets up; gui is declared first, so it is
// destroyed after the client and both servers.
class Tone3000ClientTest : public ::testing::Test
{
protected:
    // Clearing runs before each test rather than after, so a failed test's downloads stay on disk
    // until the next test starts.
    void SetUp() override
    {
        forgetSignIn();
        folder().deleteRecursively(); // the downloads of earlier tests in this process
    }

    // The gate opens first so any server handler waiting at it can return; the client is destroyed
    // while both fakes still run, and only then are the servers stopped.
    void TearDown() override
    {
        gate.open();
        client.reset();
        service.stop();
        foreign.stop();
    }

    // Starts both fakes and builds the client (which reads the stored tokens and key).
    Client& startClient()
    {
        // Every test writes its stored tokens or key before calling this, because the client reads
        // them only while it is being built.
        service.start();
        foreign.start();
        // The same base fills the first two endpoint fields, so whichever field a request is built
        // from, it lands on this fake under "/api/v1", the token route of serveTokens included.
        const auto base = juce::String(service.base()) + "/api/v1";
        client = std::make_unique<Client>(Library::Tone3000Endpoints{base, base, appKey}, settingsStore());
        return *client;
    }

    Client::SearchResult search(const Client::SearchFilters& filters)
    {
        // The callback fills this local and pumpUntil runs the message loop until it is set; a
        // reply that never comes fails through EXPECT_TRUE and returns a default result rather
        // than throwing from value().
        std::optional<Client::SearchResult> result;
        client->search(filters, [&](const Client::SearchResult& r) { result = r; });
        pumpUntil([&] { return result.has_value(); });
        EXPECT_TRUE(result.has_value());
        return result.value_or(Client::SearchResult{});
    }

    Client::DownloadResult downloadBest(int toneId, const juce::String& title, bool wantIr,
                                        const juce::String& gear = {}, const juce::String& author = {})
    {
        std::optional<Client::DownloadResult> result;
        // Models are written into folder(), the one SetUp clears; gear and author default to empty
        // strings.
        client->downloadBestModel(
            toneId, title, folder(), [&](const Client::DownloadResult& r) { result = r; }, wantIr, gear,
            author);
        pumpUntil([&] { return result.has_value(); });
        EXPECT_TRUE(result.has_value());
        return result.value_or(Client::DownloadResult{});
    }

    std::pair<bool, juce::String> download(const std::string& url, const juce::File& file)
    {
        std::optional<std::pair<bool, juce::String>> result;
        client->downloadModelFile(url, file,
                                  [&](bool ok, const juce::String& error) { result.emplace(ok, error); });
        pumpUntil([&] { return result.has_value(); });
        EXPECT_TRUE(result.has_value());
        // A callback that never ran is reported as failure with the text "no result", so a test's
        // check on the error text shows the timeout.
        return result.value_or(std::pair<bool, juce::String>{false, "no result"});
    }

    // It lives under the application data folder, not a temporary one, which is why SetUp deletes
    // it before each test.
    static juce::File folder() { return Library::appDataFolder().getChildFile("User/Amps"); }

    // What the fake API serves for a route, by the bearer token it is given.
    void serveJson(const std::string& path,
                   std::function<std::pair<int, std::string>(const std::string&)> reply)
    {
        // Passes the request's Authorization header to reply (an empty string when the header is
        // absent, as httplib's get_header_value returns by default) and sends back the status and
        // JSON body it returns.
        service.server.Get(path,
                           [reply](const httplib::Request& request, httplib::Response& response)
                           {
                               const auto [status, body] = reply(request.get_header_value("Authorization"));
                               response.status = status;
                               response.set_content(body, "application/json");
                           });
    }

    void serveTokens(std::string reply)
    {
        // Every token request gets this same body with httplib's default status 200, whatever
        // refresh token it carries, so a test that refreshes twice receives the same access token
        // both times.
        service.server.Post("/api/v1/oauth/token",
                            [reply](const httplib::Request&, httplib::Response& response)
                            { response.set_content(reply, "application/json"); });
    }

    // Sets up the JUCE message manager for the fixture's lifetime; the last test drives it
    // directly with runDispatchLoopUntil.
    juce::ScopedJuceInitialiser_GUI gui;
    FakeServer service;
    FakeServer foreign; // another host: a download mirror the token must never reach
    std::unique_ptr<Client> client;
    Gate gate;
};

// Three listed tones: a full one, one without an id that search drops (two items come back), and
// one whose user is a bare string instead of an object; total_pages is 0, yet search reports one
// page.
const std::string tonesReply = R"({"total":3,"total_pages":0,"page":1,"data":[
    {"id":5,"title":"Plexi Crunch","gear":"amp","user":{"username":"ana"},"downloads_count":120,
     "models_count":4,"irs_count":0,"a2_models_count":1},
    {"title":"No id"},
    {"id":9,"title":"Room","gear":"cab","user":"bob","irs_count":2}]})";
} // namespace

TEST(Tone3000ClientParts, ExtensionsComeFromTheAddressPath)
{
    // Each case is address, fallback, expected: the query string is ignored and the extension's
    // case is kept, while an address with no extension or no path, a ten-letter extension or one
    // holding a hyphen gets the fallback.
    const std::vector<std::tuple<const char*, const char*, const char*>> cases{
        {"https://cdn.example/files/lead.zef?sig=abc.def", ".zef", ".zef"},
        {"https://cdn.example/files/room.WAV", ".zef", ".WAV"},
        {"https://cdn.example/files/model.json", ".zef", ".json"},
        {"https://cdn.example/files/model", ".zef", ".zef"},
        {"https://cdn.example/files/model", ".wav", ".wav"},
        {"https://cdn.example", ".zef", ".zef"},
        {"https://cdn.example/a.toolongext", ".zef", ".zef"},
        {"https://cdn.example/a.z-f", ".zef", ".zef"},
    };
    for (const auto& [url, fallback, expected] : cases)
        EXPECT_EQ(Client::extensionFromUrl(url, fallback), expected) << url;
}

TEST(Tone3000ClientParts, FileNamesCarryTheModelIdAndStayVisible)
{
    const juce::File folder("/tmp/amps");
    // Names take four forms: "title - name [id]", "title [id]" when both are equal, "title -
    // capture id" without a name, and "tone3000 - capture id" with neither.
    EXPECT_EQ(Client::localModelFile(folder, "Plexi", "Crunch", 12, ".zef").getFileName(),
              "Plexi - Crunch [12].zef");
    EXPECT_EQ(Client::localModelFile(folder, "Plexi", "Plexi", 12, ".zef").getFileName(), "Plexi [12].zef");
    EXPECT_EQ(Client::localModelFile(folder, "Plexi", "", 12, ".zef").getFileName(),
              "Plexi - capture 12.zef");
    EXPECT_EQ(Client::localModelFile(folder, "", "", 3, ".wav").getFileName(), "tone3000 - capture 3.wav");
    // Control characters of the service's names never reach a file name.
    EXPECT_EQ(Client::localModelFile(folder, "Lead\nTone\x01", "Crunch\x7f\t", 7, ".zef").getFileName(),
              "LeadTone - Crunch [7].zef");
    // Separators and ".." in the names may neither lead out of the folder nor start the file name
    // with a dot, which would hide it on Unix-like systems.
    const auto hostile = Client::localModelFile(folder, "../../etc/x", "a/b", 4, ".zef");
    EXPECT_EQ(hostile.getParentDirectory(), folder);
    EXPECT_FALSE(hostile.getFileName().startsWithChar('.'));

    // Long names in three-byte characters are cut at a whole character, so that the name and the
    // download's hidden temporary name ("." "_temp" and eight hex digits more) fit 255 bytes; the
    // model id always stays.
    const auto kana = juce::String::fromUTF8("\xe3\x81\x82"); // one character, three bytes
    // Ninety characters make 270 bytes, more than the 255 a file name may take, so the title alone
    // forces a cut.
    juce::String title;
    for (int i = 0; i < 90; ++i)
        title += kana;
    // The ids cover seven digits and the lowest int, written as -2147483647 - 1 because the
    // literal 2147483648 does not fit an int; the names are short, longer than the budget, empty,
    // and equal to the title.
    for (const auto& [name, id] : std::vector<std::pair<juce::String, int>>{
             {"Lead", 1234567}, {title + "x", -2147483647 - 1}, {"", 5}, {title, 9}})
    {
        const auto fileName = Client::localModelFile(folder, title, name, id, ".zef").getFileName();
        // The 14 bytes added are the temporary suffix: one for the dot, five for "_temp" and eight
        // hex digits.
        EXPECT_LE(fileName.getNumBytesAsUTF8() + 14, 255u) << fileName;
        // Together with the previous line this keeps the total from 246 to 255 bytes:
        // whole-character cuts may leave a little room, but not a needless cut.
        EXPECT_GT(fileName.getNumBytesAsUTF8() + 14, 245u) << fileName; // cut no shorter than needed
        // Removing every kana must leave exactly " [id].zef": once the title fills the budget, the
        // name, its " - " and the "capture" wording are all dropped, while the id stays, even the
        // eleven characters of the lowest int.
        EXPECT_EQ(fileName.removeCharacters(kana), " [" + juce::String(id) + "].zef") << fileName;
    }
}

TEST(Tone3000ClientParts, ModelsCompareByContentInAnyKeyOrder)
{
    // Against a, b differs only in key order and in writing 1 as 1.0, and compares equal.
    const auto a = juce::JSON::parse(R"({"id":1,"tags":["x",{"k":1,"j":2}],"meta":{"a":1,"b":null}})");
    const auto b = juce::JSON::parse(R"({"meta":{"b":null,"a":1.0},"tags":["x",{"j":2,"k":1}],"id":1})");
    const auto c = juce::JSON::parse(R"({"meta":{"b":null,"a":1},"tags":[{"j":2,"k":1},"x"],"id":1})");
    const auto d = juce::JSON::parse(R"({"id":1,"tags":["x",{"k":1,"j":2}],"meta":{"a":1}})");
    EXPECT_TRUE(Client::sameContent(a, b));
    EXPECT_FALSE(Client::sameContent(a, c)); // array order counts
    EXPECT_FALSE(Client::sameContent(a, d)); // a missing key counts
    // A string against a number differs even when both read as 2.
    EXPECT_FALSE(Client::sameContent(juce::JSON::parse(R"({"v":"2"})"), juce::JSON::parse(R"({"v":2})")));

    // Architecture 2 may be the number 2, 2.0 or the string "2"; 1, the string "2.1" and a missing
    // key are not.
    for (const auto* text : {R"({"architecture_version":2})", R"({"architecture_version":"2"})",
                             R"({"architecture_version":2.0})"})
        EXPECT_TRUE(Client::isArchitecture2(juce::JSON::parse(text))) << text;
    for (const auto* text : {R"({"architecture_version":1})", R"({"architecture_version":"2.1"})", R"({})"})
        EXPECT_FALSE(Client::isArchitecture2(juce::JSON::parse(text))) << text;
}

// The queries ask for pages of 25: a reply listing far more models is read up to its first 100, so
// comparing each with the ones before stays small.
TEST(Tone3000ClientParts, AModelsReplyCountsItsFirstHundredModels)
{
    juce::Array<juce::var> models;
    // Five thousand standard models with ids 1 to 5000, of which only index 150 (id 151) has
    // architecture 2; the best being id 1 shows that id 151 was never in the list, and that among
    // the rest, all alike, the earliest wins.
    for (int i = 0; i < 5000; ++i)
        models.add(juce::JSON::parse(
            R"({"id":)" + juce::String(i + 1) + R"(,"size":"standard","model_url":"https://x/)" +
            juce::String(i) + R"(.zef","architecture_version":)" + juce::String(i == 150 ? 2 : 1) + "}"));
    // The juce::var it is wrapped in reference-counts the object, so no delete is needed.
    auto* reply = new juce::DynamicObject();
    reply->setProperty("data", models);
    const auto list = Client::modelCandidates({juce::var(reply)}, false);
    ASSERT_EQ(list.size(), Client::maxModelsPerReply);
    EXPECT_EQ(static_cast<int>(list[Client::bestModelIndex(list)]["id"]), 1) << "model 151 is not read";
}

// A search asks for one page: a reply listing thousands of tones gives the page no more than that
// to draw, counted in listed tones (an element without id takes no place).
TEST(Tone3000ClientParts, ASearchReplyKeepsOnePageOfTones)
{
    // The id-less element comes first; the page still starts at id 1 and ends at id
    // searchPageSize, so it was skipped without taking a place.
    juce::Array<juce::var> tones;
    tones.add(juce::JSON::parse(R"({"title":"No id"})"));
    for (int i = 1; i <= 5000; ++i)
        tones.add(juce::JSON::parse(R"({"id":)" + juce::String(i) + R"(,"title":"Tone )" + juce::String(i) +
                                    "\"}"));
    auto* reply = new juce::DynamicObject();
    reply->setProperty("total", 5000);
    reply->setProperty("data", tones);
    const auto result = Client::readSearchReply(juce::var(reply), 200, 1);
    ASSERT_TRUE(result.ok);
    // The total is the reply's own field, not the number of tones kept.
    EXPECT_EQ(result.total, 5000);
    ASSERT_EQ(result.items.size(), Client::searchPageSize);
    EXPECT_EQ(result.items.getFirst().id, 1);
    EXPECT_EQ(result.items.getLast().id, Client::searchPageSize);
}

TEST_F(Tone3000ClientTest, SearchAsksInTheFixedOrderAndReadsTheTones)
{
    // Stored before startClient, with an expiry an hour ahead.
    storeTokens("good", "refresh-1", nowSeconds() + 3600);
    serveJson("/api/v1/tones/search", [](const std::string&) { return std::pair{200, tonesReply}; });
    startClient();

    // Only the filled filters reach the query: the target starts with page, page size 25, format
    // and query in that order, then gears and architecture, and the empty fields add no parameter
    // such as sort.
    const auto result = search({"brit plexi", 0, "amp", "", "2", ""});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.page, 1);
    // The reply said total_pages 0, but search reports page 1 of 1.
    EXPECT_EQ(result.totalPages, 1);
    EXPECT_EQ(result.total, 3);
    ASSERT_EQ(result.items.size(), 2);
    EXPECT_EQ(result.items[0].id, 5);
    EXPECT_EQ(result.items[0].title, "Plexi Crunch");
    EXPECT_EQ(result.items[0].user, "ana");
    EXPECT_EQ(result.items[0].downloads, 120);
    EXPECT_EQ(result.items[0].models, 4);
    EXPECT_TRUE(result.items[0].a2);
    // Tone 9's user is the bare string "bob", not an object with a username, so it reads as empty;
    // its irs_count fills irs, and without a2_models_count, a2 stays false.
    EXPECT_EQ(result.items[1].user, "");
    EXPECT_EQ(result.items[1].irs, 2);
    EXPECT_FALSE(result.items[1].a2);

    const auto requests = service.requestsTo("/api/v1/tones/search");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].authorization, "Bearer good");
    const auto& target = requests[0].target;
    // rfind from position 0 only matches at the start, so this checks a prefix; the query value is
    // compared through the decoded params because the target carries it escaped.
    EXPECT_EQ(target.rfind("/api/v1/tones/search?page=1&page_size=25&format=zef&query=", 0), 0u) << target;
    EXPECT_NE(target.find("&gears=amp&architecture=2"), std::string::npos) << target;
    EXPECT_EQ(target.find("sort="), std::string::npos);
    EXPECT_EQ(requests[0].params.find("query")->second, "brit plexi");
}

TEST_F(Tone3000ClientTest, ARejectedTokenIsRefreshedOnceAndASecondRejectionReportsTheSession)
{
    storeTokens("stale", "refresh-1", nowSeconds() + 3600);
    serveTokens(tokenReply("fresh", "refresh-2"));
    // Atomic because the handler reads it on the server's thread while the test writes it.
    std::atomic<bool> revoked{false};
    serveJson("/api/v1/tones/search",
              [&](const std::string& authorization)
              {
                  // Only the refreshed token is accepted, and only until revoked is set; anything
                  // else gets 401 with an error text.
                  if (authorization == "Bearer fresh" && !revoked)
                      return std::pair{200, tonesReply};
                  return std::pair{401, std::string(R"({"error":"token revoked"})")};
              });
    startClient();

    // The stale token is refused, the client refreshes once and repeats the search with the new
    // token, which it also stores.
    auto result = search({});
    ASSERT_TRUE(result.ok) << result.error;
    auto requests = service.requestsTo("/api/v1/tones/search");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].authorization, "Bearer stale");
    EXPECT_EQ(requests[1].authorization, "Bearer fresh");
    EXPECT_EQ(storedTokens()["access_token"].toString(), "fresh");

    revoked = true;
    // Now the fresh token is refused too: the client refreshes again (the fake hands out "fresh"
    // once more), retries, is refused and gives up; each search thus sends at most two requests
    // and one refresh, for 4 searches and 2 token posts in all.
    result = search({});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error,
              "TONE3000 session rejected (HTTP 401) " + emDash + " reconnect your account: token revoked");
    EXPECT_EQ(service.requestsTo("/api/v1/tones/search").size(), 4u);
    EXPECT_EQ(service.requestsTo("/api/v1/oauth/token").size(), 2u);
}

// A download is never repeated, but the token it was refused with is not sent again either: the
// next request refreshes it.
TEST_F(Tone3000ClientTest, ADownloadRefusedWith401LeavesTheNextRequestARefreshedToken)
{
    storeTokens("stale", "refresh-1", nowSeconds() + 3600);
    serveTokens(tokenReply("fresh", "refresh-2"));
    const auto body = modelText();
    service.server.Get("/files/m.zef",
                       [&](const httplib::Request& request, httplib::Response& response)
                       {
                           if (request.get_header_value("Authorization") == "Bearer fresh")
                           {
                               response.set_content(body, "application/octet-stream");
                               return;
                           }
                           response.status = 401;
                           response.set_content("{}", "application/json");
                       });
    startClient();

    const auto target = folder().getChildFile("M [1].zef");
    const auto url = service.base() + "/files/m.zef";
    // The refused download is neither retried nor followed by a refresh, and the error has no ": "
    // suffix because the body "{}" carries no error text.
    const auto refused = download(url, target);
    EXPECT_FALSE(refused.first);
    EXPECT_EQ(refused.second, "TONE3000 session rejected (HTTP 401) " + emDash + " reconnect your account");
    EXPECT_EQ(service.requestsTo("/files/m.zef").size(), 1u);
    EXPECT_TRUE(service.requestsTo("/api/v1/oauth/token").empty());

    // The second download first refreshes the refused token, so one token post comes with the
    // request that carries "Bearer fresh".
    const auto again = download(url, target);
    EXPECT_TRUE(again.first) << again.second;
    const auto requests = service.requestsTo("/files/m.zef");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].authorization, "Bearer fresh");
    EXPECT_EQ(service.requestsTo("/api/v1/oauth/token").size(), 1u);
}

TEST_F(Tone3000ClientTest, SearchFailuresGiveTheirTexts)
{
    // Stored with surrounding spaces and a newline, the key is sent trimmed as "Bearer
    // legacy-key"; with no sign-in stored there is no refresh token, so nothing is retried.
    ASSERT_TRUE(settingsStore().write(Client::apiKeyFileName, "  legacy-key\n"));
    // Atomic because the handler reads it on the server's thread.
    std::atomic<int> mode{0};
    serveJson("/api/v1/tones/search",
              [&](const std::string&)
              {
                  switch (mode.load())
                  {
                  case 0:
                      return std::pair{401, std::string("{}")};
                  case 1:
                      return std::pair{403, std::string(R"({"error":"forbidden"})")};
                  case 2:
                      return std::pair{500, std::string("<html>oops</html>")};
                  default:
                      return std::pair{502, std::string(R"({"error":"bad gateway"})")};
                  }
              });
    startClient();
    EXPECT_TRUE(client->hasApiKey());

    // 401 and 403 give the session text, with the server's error after a colon when the body has
    // one; 500 and 502 give the unreachable text with the status alone, whether the body is HTML
    // or a JSON error.
    const std::vector<std::pair<int, juce::String>> cases{
        {0, "TONE3000 session rejected (HTTP 401) " + emDash + " reconnect your account"},
        {1, "TONE3000 session rejected (HTTP 403) " + emDash + " reconnect your account: forbidden"},
        {2, "TONE3000 unreachable (HTTP 500)"},
        {3, "TONE3000 unreachable (HTTP 502)"},
    };
    size_t expectedRequests = 0;
    for (const auto& [which, text] : cases)
    {
        mode = which;
        const auto result = search({});
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, text);
        // Without a sign-in nothing is tried again.
        EXPECT_EQ(service.requestsTo("/api/v1/tones/search").size(), ++expectedRequests);
        EXPECT_EQ(service.requestsTo("/api/v1/tones/search").back().authorization, "Bearer legacy-key");
    }

    // Forgetting the key disconnects, and nothing is asked any more.
    client->disconnect();
    EXPECT_FALSE(client->hasApiKey());
    // Disconnecting removes the stored key file as well, so a client built later would not find
    // it.
    EXPECT_FALSE(settingsStore().contains(Client::apiKeyFileName));
    const auto result = search({});
    EXPECT_EQ(result.error, "Not connected to TONE3000 " + emDash + " reconnect your account");
    EXPECT_EQ(service.requestsTo("/api/v1/tones/search").size(), expectedRequests);

    // The fake stops before the new client is built, so its search cannot connect, and the status
    // reads as 0.
    service.stop();
    // Written again because disconnect removed it, and the new client reads it only while it is
    // built.
    ASSERT_TRUE(settingsStore().write(Client::apiKeyFileName, "legacy-key"));
    client.reset();
    const auto base = juce::String(service.base()) + "/api/v1";
    client = std::make_unique<Client>(Library::Tone3000Endpoints{base, base, appKey}, settingsStore());
    EXPECT_EQ(search({}).error, "TONE3000 unreachable (HTTP 0)");
}

TEST_F(Tone3000ClientTest, TheBestModelIsDownloadedOnceWithItsPackAndTheTokenStaysHome)
{
    storeTokens("good", "refresh-1", nowSeconds() + 3600);
    // The first reply holds 11 (standard, architecture 1, a ".json" address), 12 (standard,
    // architecture "2"), 13 (lite, architecture 2) and 14, an impulse response whose address has
    // no extension.
    const auto files = service.base() + "/files";
    // The same model comes back from the architecture query with its keys in another order.
    const std::string first = R"({"data":[
        {"id":11,"name":"Edge","size":"standard","architecture_version":1,"model_url":")" +
                              files + R"(/a.json"},
        {"id":12,"name":"Drive","size":"standard","architecture_version":"2","model_url":")" +
                              files + R"(/b.zef?sig=x.y",
         "meta":{"a":1,"b":[1,2]}},
        {"id":13,"name":"Lite","size":"lite","architecture_version":2,"model_url":")" +
                              files + R"(/c.zef"},
        {"id":14,"name":"Room","format":"ir","model_url":")" +
                              files + R"(/room"}]})";
    const std::string second = R"({"data":[
        {"meta":{"b":[1,2],"a":1},"model_url":")" +
                               files + R"(/b.zef?sig=x.y","architecture_version":"2",
         "size":"standard","name":"Drive","id":12},
        {"id":15,"name":"Drive 2","size":"standard","architecture_version":2,"model_url":")" +
                               files + R"(/d.zef"}]})";
    // The fake tells the two model queries apart only by the architecture parameter.
    service.server.Get(
        "/api/v1/models", [&](const httplib::Request& request, httplib::Response& response)
        { response.set_content(request.has_param("architecture") ? second : first, "application/json"); });
    const auto body = modelText();
    const auto room = impulseBytes();
    service.server.Get("/files/b.zef", [&](const httplib::Request&, httplib::Response& response)
                       { response.set_content(body, "application/octet-stream"); });
    service.server.Get("/files/room", [&](const httplib::Request&, httplib::Response& response)
                       { response.set_content(room, "application/octet-stream"); });
    startClient();

    // 12 is picked over 11, whose architecture is 1, over lite 13 and over 15; its ".zef" comes
    // from the address even with the query string after it.
    const auto result = downloadBest(7, "Plexi", false, "amp-cab", "ana");
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "Plexi - Drive [12]");
    EXPECT_EQ(result.file, folder().getChildFile("Plexi - Drive [12].zef").getFullPathName());
    EXPECT_EQ(juce::File(result.file).loadFileAsString().toStdString(), body);
    EXPECT_TRUE(result.a2);
    // The chosen model sits at index 1 of a pack of three, and 14 is not among them.
    EXPECT_EQ(result.packIndex, 1);
    EXPECT_EQ(result.packCount, 3);

    // The two queries, in order.
    const auto queries = service.requestsTo("/api/v1/models");
    ASSERT_EQ(queries.size(), 2u);
    // The plain query comes first and the architecture query second, each asking for 25 models of
    // tone 7.
    EXPECT_EQ(queries[0].target, "/api/v1/models?tone_id=7&page_size=25");
    EXPECT_EQ(queries[1].target, "/api/v1/models?tone_id=7&page_size=25&architecture=2");

    // The pack file is named from the title and the tone id, and sits next to the model files.
    const auto pack = juce::JSON::parse(folder().getChildFile("Plexi [7].t3kpack.json"));
    EXPECT_EQ(result.packFile, folder().getChildFile("Plexi [7].t3kpack.json").getFullPathName());
    EXPECT_EQ(static_cast<int>(pack["toneId"]), 7);
    EXPECT_EQ(pack["title"].toString(), "Plexi");
    // The tone's tags, for the models fetched from the pack later.
    EXPECT_EQ(pack["gear"].toString(), "amp-cab");
    EXPECT_EQ(pack["author"].toString(), "ana");
    ASSERT_EQ(pack["models"].size(), 3);
    EXPECT_EQ(static_cast<int>(pack["models"][0]["id"]), 11);
    // The architecture is stored as text: the number 1 becomes "1".
    EXPECT_EQ(pack["models"][0]["arch"].toString(), "1");
    EXPECT_EQ(pack["models"][1]["name"].toString(), "Drive");
    // The address is stored whole, query string included.
    EXPECT_EQ(pack["models"][1]["url"].toString().toStdString(), files + "/b.zef?sig=x.y");
    EXPECT_EQ(pack["models"][2]["arch"].toString(), "2");

    const auto downloads = service.requestsTo("/files/b.zef");
    ASSERT_EQ(downloads.size(), 1u);
    // The download goes to the service's own host, so it carries the token.
    EXPECT_EQ(downloads[0].authorization, "Bearer good");

    // A second time the file is there: no download.
    const auto again = downloadBest(7, "Plexi", false);
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.file, result.file);
    EXPECT_EQ(service.requestsTo("/files/b.zef").size(), 1u);

    // The impulse response of the same tone is stored as ".wav" whatever its address says.
    const auto ir = downloadBest(7, "Plexi", true);
    ASSERT_TRUE(ir.ok) << ir.message;
    EXPECT_EQ(juce::File(ir.file).getFileName(), "Plexi - Room [14].wav");
    // Only model 14 is an impulse response, so the pack holds one entry and no pack file is
    // written.
    EXPECT_EQ(ir.packCount, 1);
    EXPECT_TRUE(ir.packFile.isEmpty());
}

TEST_F(Tone3000ClientTest, ATitleLongInThreeByteCharactersStillDownloadsWithItsPack)
{
    storeTokens("good", "refresh-1", nowSeconds() + 3600);
    // The model's name is as long as the title, so both the model file name and the pack file name
    // must be cut.
    std::string title;
    for (int i = 0; i < 90; ++i)
        title += "\xe3\x81\x82"; // 270 bytes
    const auto files = service.base() + "/files";
    const std::string models =
        R"({"data":[{"id":31,"name":")" + title + R"(","size":"standard","model_url":")" + files +
        R"(/a.zef"},{"id":32,"name":"B","size":"standard","model_url":")" + files + R"(/b.zef"}]})";
    service.server.Get("/api/v1/models", [&](const httplib::Request&, httplib::Response& response)
                       { response.set_content(models, "application/json"); });
    service.server.Get("/files/a.zef", [&](const httplib::Request&, httplib::Response& response)
                       { response.set_content(modelText(), "application/octet-stream"); });
    startClient();

    // The title is passed as a juce::String decoded from the UTF-8 bytes.
    const auto result = downloadBest(8, juce::String::fromUTF8(title.c_str()), false);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(juce::File(result.file).existsAsFile());
    // Model 31 is picked, and its id survives the cut at the end of the message.
    EXPECT_TRUE(result.message.endsWith(" [31]")) << result.message;
    ASSERT_TRUE(result.packFile.isNotEmpty());
    EXPECT_TRUE(juce::File(result.packFile).existsAsFile());
    // The pack name is cut too, yet keeps the tone id 8.
    EXPECT_TRUE(juce::File(result.packFile).getFileName().endsWith(" [8].t3kpack.json"));
}

TEST_F(Tone3000ClientTest, ToneChoicesWithoutAUsableModelGiveTheirTexts)
{
    storeTokens("good", "refresh-1", nowSeconds() + 3600);
    const auto files = service.base() + "/files";
    // Tone 1 lists only a lite model, tone 2 a model with an empty address, tone 3 answers 403,
    // and every other tone, such as 4, an empty list.
    const std::string lite =
        R"({"data":[{"id":21,"name":"Only","size":"lite","model_url":")" + files + R"(/only"}]})";
    service.server.Get("/api/v1/models",
                       [&](const httplib::Request& request, httplib::Response& response)
                       {
                           // Each tone gets its reply by the tone_id parameter alone.
                           const auto tone = request.get_param_value("tone_id");
                           if (tone == "1")
                               response.set_content(lite, "application/json");
                           else if (tone == "2")
                               response.set_content(R"({"data":[{"id":22,"name":"X","model_url":""}]})",
                                                    "application/json");
                           else if (tone == "3")
                           {
                               response.status = 403;
                               response.set_content(R"({"error":"nope"})", "application/json");
                           }
                           else
                               response.set_content(R"({"data":[]})", "application/json");
                       });
    service.server.Get("/files/only", [&](const httplib::Request&, httplib::Response& response)
                       { response.set_content(modelText(), "application/octet-stream"); });
    startClient();

    // Only other sizes than "standard": the best of all; a single model writes no pack.
    const auto only = downloadBest(1, "", false);
    ASSERT_TRUE(only.ok) << only.message;
    // With an empty title the name begins with "tone3000_" and the tone id, not the "capture" form
    // of localModelFile, and ".zef" is the fallback because "/only" has no extension.
    EXPECT_EQ(juce::File(only.file).getFileName(), "tone3000_1 - Only [21].zef");
    EXPECT_EQ(only.packCount, 1);
    EXPECT_TRUE(only.packFile.isEmpty());
    EXPECT_FALSE(only.a2);

    // The same tone, asked for an impulse response, has none among its models.
    EXPECT_EQ(downloadBest(1, "T", true).message, "No impulse responses found for this tone");
    EXPECT_EQ(downloadBest(4, "T", false).message, "No downloadable models found for this tone");
    EXPECT_EQ(downloadBest(2, "T", false).message, "Model has no download URL");
    // The expected text carries no ": nope", although the 403 body has an error field.
    EXPECT_EQ(downloadBest(3, "T", false).message,
              "TONE3000 session rejected (HTTP 403) " + emDash + " reconnect your account");
}

TEST_F(Tone3000ClientTest, DownloadsAreWholeOrNothingAndTheTokenNeverLeavesItsHost)
{
    storeTokens("good", "refresh-1", nowSeconds() + 3600);
    const auto body = modelText();
    // 200 filler bytes, from which the cut route sends 500 in three writes.
    const auto filler = modelBytes(200);
    service.server.Get("/files/short", [](const httplib::Request&, httplib::Response& response)
                       { response.set_content("0123456789", "application/octet-stream"); });
    service.server.Get("/files/empty", [](const httplib::Request&, httplib::Response& response)
                       { response.set_content("", "application/octet-stream"); });
    service.server.Get("/files/cut",
                       [&](const httplib::Request&, httplib::Response& response)
                       {
                           // Promises 1000 bytes, sends 500 and hangs up.
                           response.set_content_provider(1000, "application/octet-stream",
                                                         [&](size_t offset, size_t, httplib::DataSink& sink)
                                                         {
                                                             // The first call, at offset 0, writes 500 bytes and
                                                             // returns true; the next call comes at offset 500
                                                             // and returns false, which makes httplib drop the
                                                             // connection short of the 1000 bytes the length
                                                             // promised.
                                                             if (offset > 0)
                                                                 return false;
                                                             sink.write(filler.data(), 200);
                                                             sink.write(filler.data(), 200);
                                                             sink.write(filler.data(), 100);
                                                             return true;
                                                         });
                       });
    // An absolute redirect to the other fake, a second host.
    service.server.Get("/files/moved", [&](const httplib::Request&, httplib::Response& response)
                       { response.set_redirect(foreign.base() + "/mirror/m.zef"); });
    service.server.Get("/files/here", [&](const httplib::Request&, httplib::Response& response)
                       { response.set_redirect("/files/ok"); });
    service.server.Get("/files/ok", [&](const httplib::Request&, httplib::Response& response)
                       { response.set_content(body, "application/octet-stream"); });
    // The file server names files as they are called, escaped.
    service.server.Get("/files/escaped", [&](const httplib::Request&, httplib::Response& response)
                       { response.set_redirect("/files/Lead%20-%20G5%C3%A9%2525.zef"); });
    // httplib matches routes against the decoded path, so this handler is registered under the
    // unescaped name that the redirect's escapes stand for.
    service.server.Get("/files/Lead - G5\xc3\xa9%25.zef",
                       [&](const httplib::Request&, httplib::Response& response)
                       { response.set_content(body, "application/octet-stream"); });
    service.server.Get("/files/page",
                       [](const httplib::Request&, httplib::Response& response)
                       {
                           response.set_content("<!doctype html><html><head><title>Sign in</title></head>"
                                                "<body><p>Your session has ended: please sign in again to "
                                                "download this file.</p></body></html>",
                                                "text/html");
                       });
    // It redirects to itself on every hop, so the client eventually stops following and reports
    // the last status, 302.
    service.server.Get("/files/loop", [&](const httplib::Request&, httplib::Response& response)
                       { response.set_redirect(service.base() + "/files/loop"); });
    service.server.Get("/files/plain", [](const httplib::Request&, httplib::Response& response)
                       { response.set_redirect("http://mirror.example/m.zef"); }); // never requested
    service.server.Get("/files/gone",
                       [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    service.server.Get("/files/denied",
                       [](const httplib::Request&, httplib::Response& response)
                       {
                           response.status = 403;
                           response.set_content(R"({"error":"not yours"})", "application/json");
                       });
    foreign.server.Get("/mirror/m.zef", [&](const httplib::Request&, httplib::Response& response)
                       { response.set_content(body, "application/octet-stream"); });
    foreign.server.Get("/mirror/back", [&](const httplib::Request&, httplib::Response& response)
                       { response.set_redirect(service.base() + "/files/ok"); });
    startClient();

    // All the failing downloads share one target, which must not exist after any of them.
    const auto target = folder().getChildFile("Model [1].zef");
    const std::vector<std::pair<std::string, juce::String>> failures{
        {service.base() + "/files/short", "Download was empty or truncated"},
        {service.base() + "/files/empty", "Download was empty or truncated"},
        {service.base() + "/files/cut", "Download was empty or truncated"},
        {service.base() + "/files/page", "The download is not a model that loads"},
        {service.base() + "/files/gone", "Download failed (HTTP 404)"},
        {service.base() + "/files/loop", "Download failed (HTTP 302)"},
        {service.base() + "/files/plain", "Download failed (HTTP 302)"},
        {service.base() + "/files/denied",
         "TONE3000 session rejected (HTTP 403) " + emDash + " reconnect your account: not yours"},
    };
    for (const auto& [url, text] : failures)
    {
        const auto [ok, error] = download(url, target);
        EXPECT_FALSE(ok) << url;
        EXPECT_EQ(error, text) << url;
        EXPECT_FALSE(target.exists()) << url;
    }
    // Nothing half-written is left behind, hidden or not.
    EXPECT_EQ(folder().getNumberOfChildFiles(juce::File::findFiles, "*"), 0);

    // Redirected to another host: the file arrives, the token does not.
    EXPECT_TRUE(download(service.base() + "/files/moved", target).first);
    EXPECT_EQ(target.loadFileAsString().toStdString(), body);
    ASSERT_EQ(foreign.requestsTo("/mirror/m.zef").size(), 1u);
    // The other host receives no Authorization header at all, while the service's first hop
    // carried the token.
    EXPECT_FALSE(foreign.requestsTo("/mirror/m.zef")[0].hasAuthorization);
    EXPECT_EQ(service.requestsTo("/files/moved")[0].authorization, "Bearer good");

    // An address on another host gets no token either, not even when it sends us back home.
    const auto other = folder().getChildFile("Other [2].zef");
    // When the chain starts on the other host, no hop carries the token, not even the one that
    // lands on the service.
    EXPECT_TRUE(download(foreign.base() + "/mirror/back", other).first);
    EXPECT_FALSE(foreign.requestsTo("/mirror/back")[0].hasAuthorization);
    ASSERT_EQ(service.requestsTo("/files/ok").size(), 1u);
    EXPECT_FALSE(service.requestsTo("/files/ok")[0].hasAuthorization);

    // A redirect within the service keeps it.
    const auto home = folder().getChildFile("Home [3].zef");
    // A relative redirect stays on the service, so the token goes with it.
    EXPECT_TRUE(download(service.base() + "/files/here", home).first);
    EXPECT_EQ(service.requestsTo("/files/ok").back().authorization, "Bearer good");

    // A redirect to an escaped name asks for that name, escaped as it was sent.
    const auto escaped = folder().getChildFile("Escaped [5].zef");
    // The redirect's percent escapes reach the service as they were sent, neither decoded nor
    // escaped a second time.
    EXPECT_TRUE(download(service.base() + "/files/escaped", escaped).first);
    ASSERT_EQ(service.requestsTo("/files/Lead - G5\xc3\xa9%25.zef").size(), 1u);
    EXPECT_EQ(service.requestsTo("/files/Lead - G5\xc3\xa9%25.zef")[0].target,
              "/files/Lead%20-%20G5%C3%A9%2525.zef");

    // An existing file is not asked for again.
    const auto before = service.requests().size();
    EXPECT_TRUE(download(service.base() + "/files/ok", home).first);
    EXPECT_EQ(service.requests().size(), before);

    // Nor does a reply a cabinet cannot read take an impulse response's name, model or not.
    const auto room = folder().getChildFile("Room [4].wav");
    // The check follows the target's ".wav" extension: the HTML page and even the model text that
    // downloaded fine above are both refused.
    for (const auto* path : {"/files/page", "/files/ok"})
    {
        EXPECT_EQ(download(service.base() + path, room).second,
                  "The download is not an impulse response the cabinet can read")
            << path;
        EXPECT_FALSE(room.exists()) << path;
    }
}

// A line break in a header value would end the header and start another: such a request is never
// sent, whether the text comes from a stored key, a token or a header of the caller's.
TEST_F(Tone3000ClientTest, ARequestWithALineBreakInAHeaderIsNeverSent)
{
    // A stored key holding CR LF: the client will not build that header, so no request reaches the
    // fake and the failure reads as status 0.
    ASSERT_TRUE(settingsStore().write(Client::apiKeyFileName, "legacy\r\nX-Injected: 1"));
    serveJson("/api/v1/tones/search", [](const std::string&) { return std::pair{200, tonesReply}; });
    startClient();
    EXPECT_EQ(search({}).error, "TONE3000 unreachable (HTTP 0)");
    EXPECT_TRUE(service.requests().empty());

    const auto url = juce::String(service.base()) + "/api/v1/tones/search";
    // Each case puts a line break in one place: a header value with CR LF, a value with a bare LF,
    // a header name, and the bearer token with a bare CR.
    const std::vector<std::tuple<juce::String, juce::String, juce::String>> cases{
        {"Accept", "application/json\r\nX-Injected: 1", ""},
        {"Accept", "application/json\nX-Injected: 1", ""},
        {"X-Injected: 1\r\nAccept", "application/json", ""},
        {"", "", "token\rX-Injected: 1"},
    };
    Library::HttpRequest request;
    for (const auto& [name, value, token] : cases)
    {
        Library::HttpOptions options;
        if (name.isNotEmpty())
            options.headers.emplace_back(name, value);
        options.bearerToken = token;
        options.bearerOrigin = service.base();
        const auto response = request.get(url, options);
        // A refused header means no connection is opened and the response is never complete.
        EXPECT_TRUE(response.headerRefused) << name << value << token;
        EXPECT_FALSE(response.connected);
        EXPECT_FALSE(response.complete());
    }
    // The content type of a POST is checked the same way.
    const auto post = request.post(url, "a=1", "text/plain\r\nX-Injected: 1", {});
    EXPECT_TRUE(post.headerRefused);
    EXPECT_TRUE(service.requests().empty());

    // A clean header on the same request object completes, so the refusals above come from the
    // header text alone.
    Library::HttpOptions plain;
    plain.headers.emplace_back("Accept", "application/json");
    EXPECT_TRUE(request.get(url, plain).complete());
}

TEST_F(Tone3000ClientTest, DestructionStopsEachWaitAndPostsNothing)
{
    enum class Hold
    {
        search,
        refresh,
        body
    };
    // In each round the fake holds the client's first request at the gate: the search itself, the
    // token refresh, or the rest of a download body.
    for (const auto hold : {Hold::search, Hold::refresh, Hold::body})
    {
        // A fresh server and gate each round, so one round's routes and waits do not reach the
        // next.
        FakeServer api;
        Gate held;
        // An empty access token with a refresh token sends the client to the token route first;
        // the refresh round needs this to reach its held handler.
        storeTokens(hold == Hold::refresh ? "" : "good", "refresh-1", nowSeconds() + 3600);
        api.server.Get("/api/v1/tones/search",
                       [&](const httplib::Request&, httplib::Response& response)
                       {
                           held.arriveAndWait();
                           response.set_content(tonesReply, "application/json");
                       });
        api.server.Post("/api/v1/oauth/token",
                        [&](const httplib::Request&, httplib::Response& response)
                        {
                            held.arriveAndWait();
                            response.set_content(tokenReply("fresh", "r"), "application/json");
                        });
        const auto body = modelBytes(100);
        api.server.Get("/files/slow",
                       [&](const httplib::Request&, httplib::Response& response)
                       {
                           // Promises 200 bytes, but the first call writes only 100; the second
                           // waits at the gate and then returns false.
                           response.set_content_provider(200, "application/octet-stream",
                                                         [&](size_t offset, size_t, httplib::DataSink& sink)
                                                         {
                                                             if (offset == 0)
                                                                 return sink.write(body.data(), 100);
                                                             held.arriveAndWait();
                                                             return false;
                                                         });
                       });
        api.start();
        const auto base = juce::String(api.base()) + "/api/v1";
        auto subject =
            std::make_unique<Client>(Library::Tone3000Endpoints{base, base, appKey}, settingsStore());
        int callbacks = 0;
        const auto file = folder().getChildFile("Slow [5].zef");
        if (hold == Hold::body)
            subject->downloadModelFile(api.base() + "/files/slow", file,
                                       [&](bool, const juce::String&) { ++callbacks; });
        else
            subject->search({}, [&](const Client::SearchResult&) { ++callbacks; });
        // Its callback is counted too, so a request still waiting its turn must post nothing
        // either.
        subject->search({}, [&](const Client::SearchResult&) { ++callbacks; }); // queued behind it

        // Waiting for arrival makes sure the client is inside the held request before it is
        // destroyed.
        held.waitForArrival();
        subject.reset(); // returns while the service still holds the request
        held.open();
        // Runs the message loop for 50 ms, so any callback the destroyed client had posted would
        // be delivered and counted.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_EQ(callbacks, 0);
        // The half-received download leaves no file behind.
        EXPECT_FALSE(file.exists());
        // Stopped each round after the gate is open, so no handler is still held when the server
        // shuts down.
        api.stop();
    }
}
