// The online-service page events against loopback fakes of TONE3000 and the content server: the
// sign-in, search, download into the right slot, pack cycling, links, the update check, catalogue
// pedal downloads and choosing captures by gain group, with the replies the page receives.
#include "editor_test_fixture.h"
#include "hosting_test_models.h"
#include "library/content_crypto.h"
#include "library/content_fetch.h"
#include "library/library_folders.h"
#include "library/library_io.h"
#include "library/service_config.h"
#include "tone3000_fakes.h"
#include "wav_test_files.h"

// After the model headers: the HTTP library's system headers define a macro that Eigen uses as a name.
#include "content_test_support.h"

namespace
{
// The dash is built from its UTF-8 bytes and used to compose the exact error texts the page must
// receive for a missing sign-in and for a pack whose list file is gone.
const juce::String emDash = juce::String::fromUTF8("\xe2\x80\x94");

// Every model the fakes serve carries these bytes: a model document from the hosting test helpers.
// Any file fetched from /files or /held can therefore be loaded into a slot and indexed as a real
// capture.
std::string modelText()
{
    return hosting_test::modelDocument(hosting_test::delayModel(0, 0.5f));
}

// The order of setup matters. The processor reads the service settings when it is constructed, so
// SetUp registers the fake routes, starts the server and writes the settings file before
// EditorFixture::SetUp builds the processor. Tests then emit page events and read the scripts that
// the page bridge records.
class OnlineEventsTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        // The processor reads the service settings when it is made: point them at the fakes first.
        Library::appDataFolder().deleteRecursively();
        // The token endpoint accepts only the code "good-code". Any other code gets a 400 with
        // invalid_grant, so a sign-in succeeds only when the test itself plays the browser and
        // sends that code to the callback.
        service.server.Post("/api/v1/oauth/token",
                            [](const httplib::Request& request, httplib::Response& response)
                            {
                                if (request.get_param_value("code") != "good-code")
                                {
                                    response.status = 400;
                                    response.set_content(R"({"error":"invalid_grant"})", "application/json");
                                    return;
                                }
                                response.set_content(t3k_test::tokenReply("access-1", "refresh-1"),
                                                     "application/json");
                            });
        // The captured file name picks the reply. "missing.zef" gets a 404 (the fourth model of
        // the five-model pack is named "missing"). "room.wav" gets an impulse response WAV. Every
        // other name gets the model document.
        service.server.Get("/files/(.*)",
                           [](const httplib::Request& request, httplib::Response& response)
                           {
                               if (request.matches[1] == "missing.zef")
                               {
                                   response.status = 404;
                                   return;
                               }
                               if (request.matches[1] == "room.wav")
                               {
                                   // A 256-sample buffer at 48 kHz with 1.0 at index 0 and zeros
                                   // after it: a unit impulse, the smallest valid cabinet response
                                   // for the IR download case.
                                   std::vector<float> impulse(256, 0.0f);
                                   impulse[0] = 1.0f;
                                   const auto wav = wav_test_files::wavBytes({impulse}, 48000.0);
                                   response.set_content(static_cast<const char*>(wav.getData()),
                                                        wav.getSize(), "audio/wav");
                                   return;
                               }
                               response.set_content(modelText(), "application/octet-stream");
                           });
        // The server must be running before base() is read, because the settings written below
        // embed its loopback address and port.
        service.start();
        // The API URL points at the fake. The siteUrl names a second site that is never served
        // here; it decides which other host's home pages openUrl accepts.
        const auto api = juce::String(service.base()) + "/api/v1";
        const auto settings = Library::ServiceConfig::settingsFile();
        settings.getParentDirectory().createDirectory();
        // Asserting here stops the test before the processor is built against a missing or stale
        // settings file.
        ASSERT_TRUE(settings.replaceWithText("{\"t3kApiUrl\": \"" + api +
                                             "\", \"siteUrl\": \"https://site.example\"}"));
        EditorFixture::SetUp();
    }

    void TearDown() override
    {
        // The editor fixture is torn down before the server stops, so work the processor still has
        // in flight can reach the fake up to that point.
        EditorFixture::TearDown();
        service.stop();
    }

    // Writes tokens straight into the store with an expiry one hour ahead, skipping the browser
    // flow. Tests call remakeEditorAndProcessor afterwards, so the new processor finds them.
    void signIn() { t3k_test::storeTokens("access-1", "refresh-1", t3k_test::nowSeconds() + 3600); }

    // Waits for the page call `name` (its count grows past `already`) and returns its payload.
    juce::var awaitCall(const juce::String& name, size_t already = 0)
    {
        // Dispatches messages until the named call's count passes `already`. For example,
        // awaitCall("onT3KStatus", 1) waits for the second status call and returns its payload. On
        // a timeout the EXPECT names the call, and a void var is returned instead of indexing past
        // the end.
        t3k_test::pumpUntil([&] { return callsOf(name).size() > already; });
        const auto calls = callsOf(name);
        EXPECT_GT(calls.size(), already) << name;
        return calls.size() > already ? payloadOf(calls[already]) : juce::var();
    }

    // A tone whose models the fake offers: one standard model per name, architecture 1, and a room
    // impulse response.
    void serveTone(int toneId, const std::vector<std::pair<int, std::string>>& models)
    {
        // Builds the "data" array of the fake's models reply. For serveTone(7, {{71, "Crunch"}}),
        // it yields one standard model with id 71 and url base/files/Crunch.zef, followed by the
        // room IR with id 99. Callers always pass at least one model, because the room entry below
        // is joined with a leading comma.
        std::string data;
        for (const auto& [id, name] : models)
        {
            if (!data.empty())
                data += ',';
            data += R"({"id":)" + std::to_string(id) + R"(,"name":")" + name +
                    R"(","size":"standard","architecture_version":1,"model_url":")" + service.base() +
                    "/files/" + name + R"(.zef"})";
        }
        data += R"(,{"id":99,"name":"Room","format":"ir","model_url":")" + service.base() +
                R"(/files/room.wav"})";
        const auto reply = "{\"data\":[" + data + "]}";
        const auto wanted = std::to_string(toneId);
        // The reply is answered only when the tone_id query parameter equals this tone's id; any
        // other tone gets a 404. The download test relies on this for tone 8 to produce its
        // failure case.
        service.server.Get("/api/v1/models",
                           [reply, wanted](const httplib::Request& request, httplib::Response& response)
                           {
                               if (request.get_param_value("tone_id") != wanted)
                                   response.status = 404;
                               else
                                   response.set_content(reply, "application/json");
                           });
    }

    void remakeEditorAndProcessor()
    {
        // The editor goes first because it is constructed over the processor and must not outlive
        // it.
        editor.reset();
        processor.reset();
        processor = std::make_unique<ZefPluginProcessor>();
        editor = std::make_unique<ZefPluginEditor>(*processor);
        // With the timer stopped, tests drive timerCallback themselves, which makes the "once per
        // change" status checks deterministic.
        editor->stopTimer();
        // The observer is attached again so `scripts` keeps recording the page calls of the new
        // editor.
        editor->getPageBridge()->setScriptObserver([this](const juce::String& script)
                                                   { scripts.push_back(script); });
    }

    // `service` is the fake TONE3000 server that every route above is registered on. `browser`
    // records the URLs the plug-in asks to open, and the sign-in tests read the callback port and
    // state from it.
    t3k_test::FakeServer service;
    t3k_test::BrowserHook browser;
};

TEST_F(OnlineEventsTest, OpenUrlOpensOnlyTheFourHomesOfTheTwoSites)
{
    // Only exact https home pages of the two sites open, with a lowercase host and a path that
    // starts with "/". Refused cases: an uppercase scheme, plain http, a missing trailing slash,
    // the allowed host used as a prefix of a longer host, the allowed URL carried inside a query,
    // an embedded space, and a javascript: URL.
    const std::vector<std::pair<const char*, bool>> cases{
        {"https://www.tone3000.com/", true},
        {"https://tone3000.com/tones/42", true},
        {"https://site.example/download", true},
        {"https://www.site.example/", true},
        {"HTTPS://WWW.TONE3000.COM/", false},
        {"http://www.tone3000.com/", false},
        {"https://www.tone3000.com", false}, // without the closing "/"
        {"https://www.tone3000.com.evil.example/", false},
        {"https://evil.example/?https://www.tone3000.com/", false},
        {"https://www.tone3000.com/ x", false},
        {"javascript:alert(1)", false},
    };
    for (const auto& [url, opens] : cases)
    {
        // The list is cleared for each case, so a case is judged only by what its own emit opened.
        browser.opened.clear();
        emit("openUrl", object({{"url", url}}));
        EXPECT_EQ(browser.opened.size(), opens ? 1u : 0u) << url;
        if (opens && !browser.opened.empty())
        {
            EXPECT_EQ(browser.opened[0], url);
        }
    }
    // openUrl answers the page with nothing, whether or not the link opened.
    EXPECT_TRUE(scripts.empty());
}

TEST_F(OnlineEventsTest, ConnectSignsInThroughTheBrowserAndDisconnectSignsOut)
{
    emit("t3kConnect");
    // The first status reply comes at once, with connecting set before any browser round trip.
    auto status = awaitCall("onT3KStatus");
    EXPECT_TRUE(static_cast<bool>(status["connecting"]));
    EXPECT_FALSE(static_cast<bool>(status["authed"]));

    // The test plays the browser: the service sends it back to the listener with a code.
    const auto port = browser.callbackPort();
    ASSERT_GT(port, 0) << browser.last();
    // The state value is echoed back from the opened URL, as the service would do, together with
    // the only code the token endpoint accepts.
    const auto reply = t3k_test::browserGet(
        port, "/callback?state=" + browser.parameter("state").toStdString() + "&code=good-code");
    EXPECT_EQ(t3k_test::statusLine(reply), "HTTP/1.1 200 OK");
    const auto auth = awaitCall("onT3KAuth");
    EXPECT_TRUE(static_cast<bool>(auth["ok"]));
    EXPECT_EQ(auth["error"].toString(), "");
    // Index 1 is the second status call. After a successful exchange, the flags flip to authed and
    // not connecting, and the token file is written.
    status = awaitCall("onT3KStatus", 1);
    EXPECT_TRUE(static_cast<bool>(status["authed"]));
    EXPECT_FALSE(static_cast<bool>(status["connecting"]));
    EXPECT_TRUE(t3k_test::tokenFile().existsAsFile());

    emit("t3kDisconnect", juce::var());
    // Disconnect sends the third status call and deletes the stored token file.
    status = awaitCall("onT3KStatus", 2);
    EXPECT_FALSE(static_cast<bool>(status["authed"]));
    EXPECT_FALSE(t3k_test::tokenFile().exists());

    // A cancelled sign-in answers with the status only, never with onT3KAuth.
    emit("t3kConnect");
    EXPECT_TRUE(static_cast<bool>(awaitCall("onT3KStatus", 3)["connecting"]));
    emit("t3kCancelConnect");
    EXPECT_FALSE(static_cast<bool>(awaitCall("onT3KStatus", 4)["connecting"]));
    // The loop runs for 50 ms to give any late onT3KAuth a chance to arrive; the count must stay
    // at the one from the successful sign-in.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(callsOf("onT3KAuth").size(), 1u);

    // The count is checked without pumping, so t3kStatus replies within the emit itself. The five
    // earlier status calls (connecting, authed, signed out, connecting, cancelled) plus this one
    // make six.
    emit("t3kStatus", juce::var(3));
    EXPECT_EQ(callsOf("onT3KStatus").size(), 6u);
}

// The editor that started a sign-in was closed; the one open when it ends tells its page, which would
// otherwise wait on "connecting" forever.
TEST_F(OnlineEventsTest, ASignInEndingUnderAnotherEditorReachesItsPage)
{
    emit("t3kConnect");
    ASSERT_TRUE(static_cast<bool>(awaitCall("onT3KStatus")["connecting"]));
    editor.reset();
    scripts.clear();
    // A new editor over the same processor, as when the host closes and reopens the window while
    // the sign-in waits in the browser.
    editor = std::make_unique<ZefPluginEditor>(*processor);
    editor->stopTimer();
    editor->getPageBridge()->setScriptObserver([this](const juce::String& script)
                                               { scripts.push_back(script); });
    // The first tick reports nothing: the state it opened with (connecting) has not changed yet.
    editor->timerCallback();
    EXPECT_TRUE(callsOf("onT3KStatus").empty()); // nothing changed since it opened

    const auto port = browser.callbackPort();
    ASSERT_GT(port, 0) << browser.last();
    (void)t3k_test::browserGet(port, "/callback?state=" + browser.parameter("state").toStdString() +
                                         "&code=good-code");
    // The test waits on the processor's own auth, which finishes without any editor; only the next
    // timer tick passes the change on to the page.
    t3k_test::pumpUntil([&] { return processor->tone3000Client.getAuth().isSignedIn(); });
    editor->timerCallback();
    const auto status = awaitCall("onT3KStatus");
    EXPECT_TRUE(static_cast<bool>(status["authed"]));
    EXPECT_FALSE(static_cast<bool>(status["connecting"]));
    // A further tick with no change sends no new status.
    editor->timerCallback();
    EXPECT_EQ(callsOf("onT3KStatus").size(), 1u); // once per change
}

// A second plug-in in the host disconnects or connects the account: this page hears of it.
TEST_F(OnlineEventsTest, ASignOutOrSignInInAnotherInstanceReachesThisPage)
{
    signIn();
    remakeEditorAndProcessor();
    editor->timerCallback();
    scripts.clear();
    const auto api = juce::String(service.base()) + "/api/v1";
    // A second auth object over the same settings store acts as another plug-in instance. Its
    // signOut removes the stored tokens that this processor also reads, and the next tick of this
    // editor reports authed false.
    Library::Tone3000Auth other({api, api, "t3k_pub_other"}, t3k_test::settingsStore());
    ASSERT_TRUE(other.signOut());
    editor->timerCallback();
    EXPECT_FALSE(static_cast<bool>(awaitCall("onT3KStatus")["authed"]));
    // Writing tokens again from outside is picked up by the next tick as authed true.
    signIn();
    editor->timerCallback();
    EXPECT_TRUE(static_cast<bool>(awaitCall("onT3KStatus", 1)["authed"]));
}

// A stored sign-in that could be neither deleted nor emptied would come back at the next start.
TEST_F(OnlineEventsTest, ASignOutThatCannotEraseTheStoredSignInTellsThePage)
{
    signIn();
    remakeEditorAndProcessor();
    const auto tokenFile = t3k_test::tokenFile();
    // The token file is replaced by a non-empty directory at the same path, which can be neither
    // deleted nor overwritten with text.
    ASSERT_TRUE(tokenFile.deleteFile());
    ASSERT_TRUE(tokenFile.getChildFile("in-the-way").create());
    emit("t3kDisconnect", juce::var());
    // The page gets ok false with the explanation, yet the following status still reports signed
    // out for this session.
    const auto auth = awaitCall("onT3KAuth");
    EXPECT_FALSE(static_cast<bool>(auth["ok"]));
    EXPECT_TRUE(auth["error"].toString().startsWith(
        "Signed out for now, but the saved TONE3000 sign-in could not be deleted"))
        << auth["error"].toString();
    EXPECT_FALSE(static_cast<bool>(awaitCall("onT3KStatus")["authed"]));
}

TEST_F(OnlineEventsTest, SearchAsksFromPageOneAndRepliesWithTheTones)
{
    signIn();
    remakeEditorAndProcessor();
    service.server.Get(
        "/api/v1/tones/search",
        [](const httplib::Request&, httplib::Response& response)
        {
            response.set_content(
                R"({"total":1,"total_pages":1,"page":1,"data":[{"id":5,"title":"<b>Plexi</b>",)"
                R"("gear":"amp","user":{"username":"ana"},"downloads_count":12,"models_count":4,)"
                R"("irs_count":0,"a2_models_count":1}]})",
                "application/json");
        });

    // Each case gives the page payload and the page, query and gears parameters the search request
    // must carry. Sort and arch are sent but not checked.
    struct Case
    {
        juce::var payload;
        const char* page;
        const char* query;
        const char* gears;
    };
    // Page 0 and page -3 are both asked for as page 1, page 3 stays 3, and a void payload becomes
    // page 1 with no query or gears.
    const std::vector<Case> cases{
        {object({{"query", "plexi"}, {"page", 0}, {"gear", "amp"}, {"sort", "trending"}, {"arch", "2"}}), "1",
         "plexi", "amp"},
        {object({{"page", -3}}), "1", "", ""},
        {object({{"page", 3}}), "3", "", ""},
        {juce::var(), "1", "", ""},
    };
    size_t replies = 0;
    for (const auto& [payload, page, query, gears] : cases)
    {
        emit("t3kSearch", payload);
        const auto reply = awaitCall("onT3KResults", replies++);
        // The last recorded request is the one this emit caused, because each case waits for its
        // reply before the next emit.
        const auto params = service.requests().back().params; // requests() returns a copy
        // A missing parameter reads as an empty string, so "" covers both an absent and an empty
        // query or gears value.
        const auto param = [&](const char* key)
        {
            const auto found = params.find(key);
            return found == params.end() ? std::string() : found->second;
        };
        EXPECT_EQ(param("page"), page);
        EXPECT_EQ(param("query"), query);
        EXPECT_EQ(param("gears"), gears);
        EXPECT_TRUE(static_cast<bool>(reply["ok"]));
        ASSERT_EQ(reply["items"].size(), 1);
        // Each reply item is checked for how fields map from the service: user.username becomes
        // user, models_count becomes models, a nonzero a2_models_count sets a2, and the title is
        // passed on unescaped.
        const auto& item = reply["items"][0];
        EXPECT_EQ(static_cast<int>(item["id"]), 5);
        EXPECT_EQ(item["title"].toString(), "<b>Plexi</b>");
        EXPECT_EQ(item["user"].toString(), "ana");
        EXPECT_EQ(static_cast<int>(item["models"]), 4);
        EXPECT_TRUE(static_cast<bool>(item["a2"]));
        EXPECT_EQ(static_cast<int>(reply["totalPages"]), 1);
    }
}

TEST_F(OnlineEventsTest, SearchWithoutASignInRepliesWithTheReconnectText)
{
    emit("t3kSearch", object({}));
    const auto reply = awaitCall("onT3KResults");
    EXPECT_FALSE(static_cast<bool>(reply["ok"]));
    EXPECT_EQ(reply["error"].toString(), "Not connected to TONE3000 " + emDash + " reconnect your account");
    // Without stored tokens, the reply is built locally and no search request reaches the server.
    EXPECT_TRUE(service.requestsTo("/api/v1/tones/search").empty());
}

TEST_F(OnlineEventsTest, DownloadsGoToTheirFolderTaggedAndLoadedIntoTheirSlot)
{
    signIn();
    remakeEditorAndProcessor();
    serveTone(7, {{71, "Crunch"}, {72, "Lead"}});
    auto& state = processor->parameterState;

    struct Case
    {
        const char* gear;
        const char* format;
        const char* slot;
        const char* folder;
        const char* category;
    };
    // Each case gives the gear and format sent, and the slot, folder and index category the
    // download must end up with. Amp-cab and pedal models both go to Amps. A pedal tone's IR goes
    // to Cabs, loads into the cab slot and gets no category.
    const std::vector<Case> cases{
        {"amp-cab", "zef", "amp", "Amps", "Amp+Cab"},
        {"pedal", "zef", "pedal", "Amps", "Pedal"},
        {"pedal", "ir", "cab", "Cabs", ""},
    };
    size_t replies = 0;
    for (const auto& c : cases)
    {
        emit("t3kDownload", object({{"toneId", 7},
                                    {"title", "Plexi"},
                                    {"gear", c.gear},
                                    {"user", "ana"},
                                    {"format", c.format}}));
        const auto reply = awaitCall("onT3KDownload", replies++);
        ASSERT_TRUE(static_cast<bool>(reply["ok"])) << reply["message"].toString();
        EXPECT_TRUE(static_cast<bool>(reply["loaded"]));
        EXPECT_EQ(reply["slot"].toString(), c.slot) << c.gear << c.format;
        // The reply's message is the saved file's base name; the extension follows the format
        // (.wav for IR, .zef for models).
        const auto file = Library::userFolder().getChildFile(c.folder).getChildFile(
            reply["message"].toString() + (juce::String(c.format) == "ir" ? ".wav" : ".zef"));
        ASSERT_TRUE(file.existsAsFile()) << file.getFullPathName();
        // Index type 1 holds IRs and type 0 holds models. Matching by full path proves the file
        // was indexed where it was saved.
        const auto meta = processor->libraryIndex.entriesOfType(juce::String(c.format) == "ir" ? 1 : 0);
        const auto entry = std::find_if(meta.begin(), meta.end(),
                                        [&](const auto& e) { return e.filePath == file.getFullPathName(); });
        ASSERT_NE(entry, meta.end());
        EXPECT_EQ(entry->category, c.category);
        EXPECT_EQ(entry->author, "ana");
        if (juce::String(c.slot) == "amp")
        {
            EXPECT_EQ(state.getModelPath(), file.getFullPathName());
            // Tone 7 offers two models, so the amp and pedal packs count 2. The IR is a single
            // file, so its packCount is 1.
            EXPECT_EQ(static_cast<int>(reply["packCount"]), 2);
            // The model type follows once the model is in place.
            t3k_test::pumpUntil([&] { return !processor->awaitsLoad(ZefPluginProcessor::ModelSlot::ampA); });
            EXPECT_TRUE(state.getModelType() == "FullRange" || state.getModelType() == "Amp+Cab")
                << state.getModelType();
            EXPECT_EQ(static_cast<int>(state.apvts.state.getProperty(StateKeys::modelPackCount)), 2);
        }
        else if (juce::String(c.slot) == "pedal")
        {
            EXPECT_EQ(state.getPedalModelPath(), file.getFullPathName());
            EXPECT_EQ(static_cast<int>(state.apvts.state.getProperty(StateKeys::pedalModelPackCount)), 2);
        }
        else
        {
            EXPECT_EQ(state.getCabPath(), file.getFullPathName());
            EXPECT_EQ(static_cast<int>(reply["packCount"]), 1);
        }
    }

    // A failure is passed on word for word and loads nothing.
    emit("t3kDownload", object({{"toneId", 8}, {"title", "Gone"}, {"gear", "amp"}, {"format", "zef"}}));
    const auto failed = awaitCall("onT3KDownload", replies++);
    EXPECT_FALSE(static_cast<bool>(failed["ok"]));
    EXPECT_TRUE(failed["message"].toString().isNotEmpty());
    EXPECT_EQ(failed["slot"].toString(), "amp");
}

TEST_F(OnlineEventsTest, AnAmpCabDownloadStaysFullRangeThroughPackStepsAndLibraryLoads)
{
    signIn();
    remakeEditorAndProcessor();
    serveTone(6, {{61, "Clean"}, {62, "Dirty"}});
    auto& state = processor->parameterState;
    // Waits until the amp slot has finished loading, then requires that the model type is
    // FullRange and that the cab is bypassed (raw value above 0.5). Both must hold for an amp-cab
    // capture to play without a second cabinet.
    const auto playsFullRange = [&]
    {
        // The model type follows once the model is in place.
        t3k_test::pumpUntil([&] { return !processor->awaitsLoad(ZefPluginProcessor::ModelSlot::ampA); });
        return state.getModelType() == "FullRange" &&
               state.apvts.getRawParameterValue("cab_bypass")->load() > 0.5f;
    };

    emit("t3kDownload", object({{"toneId", 6}, {"title", "Rig"}, {"gear", "amp-cab"}, {"format", "zef"}}));
    ASSERT_TRUE(static_cast<bool>(awaitCall("onT3KDownload")["ok"]));
    const auto downloaded = state.getModelPath();
    EXPECT_TRUE(playsFullRange());
    // The entry says so too, in its sidecar as well, for loads that come without the hint.
    const auto* entry = processor->libraryIndex.findByPath(downloaded);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->category, "Amp+Cab");
    // modelType 1 is the value the index stores for this full-range capture; the sidecar spells it
    // "FullRange" for loads that come without a hint.
    EXPECT_EQ(entry->modelType, 1);
    EXPECT_EQ(juce::JSON::parse(Library::sidecarFileFor(juce::File(downloaded)))["modelType"].toString(),
              "FullRange");

    // Steps to a model that is downloaded first, and back to one on disk, keep the slot full range.
    emit("cyclePack", object({{"slot", "amp"}, {"dir", 1}}));
    EXPECT_TRUE(static_cast<bool>(awaitCall("onPackCycle")["downloading"]));
    ASSERT_TRUE(static_cast<bool>(awaitCall("onPackCycle", 1)["ok"]));
    EXPECT_NE(state.getModelPath(), downloaded);
    EXPECT_TRUE(playsFullRange()) << state.getModelType();
    // Stepping back reaches the file already on disk, so a single reply (the third) follows.
    emit("cyclePack", object({{"slot", "amp"}, {"dir", -1}}));
    ASSERT_TRUE(static_cast<bool>(awaitCall("onPackCycle", 2)["ok"]));
    EXPECT_EQ(state.getModelPath(), downloaded);
    EXPECT_TRUE(playsFullRange()) << state.getModelType();

    // Loaded again from the library after another capture, also after a rescan.
    const auto plain = Library::userFolder().getChildFile("Plain.zef");
    ASSERT_TRUE(plain.replaceWithText(modelText()));
    processor->loadAmp(plain.getFullPathName());
    t3k_test::pumpUntil([&] { return !processor->awaitsLoad(ZefPluginProcessor::ModelSlot::ampA); });
    EXPECT_EQ(state.getModelType(), "AmpOnly");
    processor->libraryIndex.rebuild();
    processor->loadAmp(downloaded);
    // After rebuild, the index is read from disk again. Loading by path alone with no hint must
    // still play full range from the stored sidecar.
    EXPECT_TRUE(playsFullRange()) << state.getModelType();
}

// A model fetched by a step is filed as the tone's first download: its category (so that the
// library loads it into the right slot), its author, and whether it holds its cabinet.
TEST_F(OnlineEventsTest, ModelsFetchedByPackStepsAreFiledWithTheTonesTags)
{
    signIn();
    remakeEditorAndProcessor();
    serveTone(7, {{71, "Low"}, {72, "High"}});
    struct Case
    {
        const char* title;
        const char* gear;
        const char* slot;
        const char* category;
    };
    size_t steps = 0;
    size_t downloads = 0;
    // The pedal runs first, then the amp-cab, both on tone 7 (models Low and High). The download
    // loads Low, and a forward step fetches High, named "<title> - High [72].zef" in Amps for both
    // gears.
    for (const auto& c : {Case{"Fuzz", "pedal", "pedal", "Pedal"}, Case{"Rig", "amp-cab", "amp", "Amp+Cab"}})
    {
        emit(
            "t3kDownload",
            object(
                {{"toneId", 7}, {"title", c.title}, {"gear", c.gear}, {"user", "maker"}, {"format", "zef"}}));
        ASSERT_TRUE(static_cast<bool>(awaitCall("onT3KDownload", downloads++)["ok"])) << c.gear;
        emit("cyclePack", object({{"slot", c.slot}, {"dir", 1}}));
        // Each step takes two pack replies, "downloading" and then "ok", so `steps` advances twice
        // per case.
        EXPECT_TRUE(static_cast<bool>(awaitCall("onPackCycle", steps++)["downloading"])) << c.gear;
        ASSERT_TRUE(static_cast<bool>(awaitCall("onPackCycle", steps++)["ok"])) << c.gear;

        const auto fetched = Library::userFolder()
                                 .getChildFile("Amps")
                                 .getChildFile(juce::String(c.title) + " - High [72].zef")
                                 .getFullPathName();
        const auto& state = processor->parameterState;
        EXPECT_EQ(c.slot == juce::String("pedal") ? state.getPedalModelPath() : state.getModelPath(),
                  fetched);
        const auto* entry = processor->libraryIndex.findByPath(fetched);
        ASSERT_NE(entry, nullptr) << c.gear;
        EXPECT_EQ(entry->category, c.category);
        EXPECT_EQ(entry->author, "maker");
        // Only the amp-cab capture is marked as holding its cabinet (1); the pedal stays 0.
        EXPECT_EQ(entry->modelType, c.slot == juce::String("amp") ? 1 : 0) << c.gear;
    }
}

// Undo and redo of a step load its model again as any load from the page does: the slot keeps its
// pack, at that model, and plays it as the tone's gear says even where the library does not know.
TEST_F(OnlineEventsTest, LoadingAModelOfTheSlotsPackKeepsThePackAtThatModel)
{
    const auto folder = Library::userFolder().getChildFile("Amps");
    ASSERT_TRUE(folder.createDirectory());
    juce::Array<juce::var> models;
    std::vector<juce::String> files;
    for (const int id : {1, 2})
    {
        const auto name = "M" + juce::String(id);
        // Empty urls mean neither model can be fetched, so every step here must load from disk
        // through localModelFile's naming.
        models.add(object({{"id", id}, {"name", name}, {"url", ""}}));
        const auto file = Library::Tone3000Client::localModelFile(folder, "Rig", name, id, ".zef");
        ASSERT_TRUE(file.replaceWithText(modelText()));
        files.push_back(file.getFullPathName());
    }
    const auto pack = folder.getChildFile("Rig [6].t3kpack.json");
    ASSERT_TRUE(pack.replaceWithText(
        juce::JSON::toString(object({{"title", "Rig"}, {"gear", "amp-cab"}, {"models", models}}))));
    const auto plain = folder.getChildFile("Plain.zef");
    ASSERT_TRUE(plain.replaceWithText(modelText()));
    auto& state = processor->parameterState;
    // Formats a slot's pack state as "path index/count" from the state tree, with `isPedal`
    // choosing the pedal keys. For example, the amp pack at its second model reads "<pack path>
    // 1/2".
    const auto packPosition = [&](bool isPedal)
    {
        const auto& tree = state.apvts.state;
        return tree.getProperty(isPedal ? StateKeys::pedalModelPackPath : StateKeys::modelPackPath)
                   .toString() +
               " " +
               tree.getProperty(isPedal ? StateKeys::pedalModelPackIndex : StateKeys::modelPackIndex)
                   .toString() +
               "/" +
               tree.getProperty(isPedal ? StateKeys::pedalModelPackCount : StateKeys::modelPackCount)
                   .toString();
    };
    const auto playsFullRange = [&]
    {
        t3k_test::pumpUntil([&] { return !processor->awaitsLoad(ZefPluginProcessor::ModelSlot::ampA); });
        return state.getModelType() == "FullRange" &&
               state.apvts.getRawParameterValue("cab_bypass")->load() > 0.5f;
    };

    // As a download leaves the slot, then a step.
    processor->loadAmpWithTypeHint(files[0], "amp-cab");
    processor->setModelPackState(false, pack.getFullPathName(), 0, 2);
    emit("cyclePack", object({{"slot", "amp"}, {"dir", 1}}));
    ASSERT_EQ(static_cast<int>(awaitCall("onPackCycle")["index"]), 1);

    // Undo, redo: what the page sends.
    for (const int index : {0, 1})
    {
        // loadAsset of a file listed in the slot's pack moves the pack index to that model instead
        // of ending the pack, and the hint-less load still plays full range from the pack's gear.
        emit("loadAsset", object({{"path", files[static_cast<size_t>(index)]}, {"type", "amp"}}));
        EXPECT_EQ(state.getModelPath(), files[static_cast<size_t>(index)]);
        EXPECT_EQ(packPosition(false), pack.getFullPathName() + " " + juce::String(index) + "/2");
        EXPECT_TRUE(playsFullRange()) << index;
    }

    // Another model ends the pack.
    emit("loadAsset", object({{"path", plain.getFullPathName()}, {"type", "amp"}}));
    // With the pack ended, the path is empty, the index 0 and the count 1, giving " 0/1".
    EXPECT_EQ(packPosition(false), " 0/1");

    // The pedal's pack alike.
    processor->setModelPackState(true, pack.getFullPathName(), 0, 2);
    // The same rule holds for the pedal: loading the pack's second file into the pedal slot leaves
    // the pedal pack at 1/2.
    emit("loadAsset", object({{"path", files[1]}, {"type", "amp"}, {"slot", "pedal"}}));
    EXPECT_EQ(state.getPedalModelPath(), files[1]);
    EXPECT_EQ(packPosition(true), pack.getFullPathName() + " 1/2");
}

TEST_F(OnlineEventsTest, ADownloadFinishingAfterTheEditorClosedIsStillIndexedAndLoaded)
{
    signIn();
    remakeEditorAndProcessor();
    serveTone(9, {{91, "Solo"}});
    emit("t3kDownload", object({{"toneId", 9}, {"title", "Late"}, {"gear", "amp"}, {"format", "zef"}}));
    // The editor is destroyed right after the request. The processor finishes the download alone,
    // loads it, and files it with category "Amp" from the gear sent.
    editor.reset();
    const auto file = Library::userFolder().getChildFile("Amps/Late - Solo [91].zef");
    t3k_test::pumpUntil([&] { return processor->parameterState.getModelPath() == file.getFullPathName(); });
    EXPECT_EQ(processor->parameterState.getModelPath(), file.getFullPathName());
    const auto entries = processor->libraryIndex.entriesOfType(0);
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [&](const auto& e)
                            { return e.filePath == file.getFullPathName() && e.category == "Amp"; }));
    // No script is recorded, because the only editor that could receive a reply was gone before
    // the download ended.
    EXPECT_TRUE(scripts.empty());
}

TEST_F(OnlineEventsTest, CyclePackStepsRoundTheModelsAndDownloadsOnDemand)
{
    // A five-model pack whose first and last models are on disk.
    const auto folder = Library::userFolder().getChildFile("Amps");
    ASSERT_TRUE(folder.createDirectory());
    juce::Array<juce::var> models;
    for (int i = 0; i < 5; ++i)
    {
        // Ids run from 100 to 104 and names M0 to M4, with index 3 named "missing" so its URL hits
        // the 404 route. Only M0 and M4 get files on disk below.
        const juce::String name = i == 3 ? "missing" : "M" + juce::String(i);
        models.add(object({{"id", 100 + i},
                           {"name", name},
                           {"url", juce::String(service.base()) + "/files/" + name + ".zef"}}));
    }
    const auto pack = folder.getChildFile("Stack [4].t3kpack.json");
    ASSERT_TRUE(pack.replaceWithText(juce::JSON::toString(object({{"title", "Stack"}, {"models", models}}))));
    for (const int i : {0, 4})
        ASSERT_TRUE(
            Library::Tone3000Client::localModelFile(folder, "Stack", "M" + juce::String(i), 100 + i, ".zef")
                .replaceWithText(modelText()));

    // Nothing happens without a pack.
    emit("cyclePack", object({{"slot", "amp"}, {"dir", 1}}));
    EXPECT_TRUE(scripts.empty());

    processor->setModelPackState(false, pack.getFullPathName(), 0, 5);
    // Stepping back from index 0 wraps to the last of five, index 4, which is loaded from disk at
    // once.
    emit("cyclePack", object({{"slot", "amp"}, {"dir", -1}}));
    auto reply = awaitCall("onPackCycle");
    EXPECT_TRUE(static_cast<bool>(reply["ok"]));
    EXPECT_EQ(reply["slot"].toString(), "amp");
    EXPECT_EQ(static_cast<int>(reply["index"]), 4);
    EXPECT_EQ(static_cast<int>(reply["count"]), 5);
    EXPECT_EQ(reply["name"].toString(), "Stack - M4 [104]");
    EXPECT_EQ(processor->parameterState.getModelPath(),
              folder.getChildFile("Stack - M4 [104].zef").getFullPathName());
    EXPECT_EQ(static_cast<int>(processor->parameterState.apvts.state.getProperty(StateKeys::modelPackIndex)),
              4);

    // Forward from the last wraps to the first; dir 0 steps forward.
    emit("cyclePack", object({{"slot", "amp"}, {"dir", 0}}));
    EXPECT_EQ(static_cast<int>(awaitCall("onPackCycle", 1)["index"]), 0);

    // The second model is not on disk: "downloading" first, then loaded.
    emit("cyclePack", object({{"slot", "amp"}, {"dir", 1}}));
    reply = awaitCall("onPackCycle", 2);
    EXPECT_TRUE(static_cast<bool>(reply["downloading"]));
    EXPECT_EQ(reply["name"].toString(), "Stack - M1 [101]");
    reply = awaitCall("onPackCycle", 3);
    EXPECT_TRUE(static_cast<bool>(reply["ok"]));
    EXPECT_EQ(static_cast<int>(reply["index"]), 1);
    EXPECT_TRUE(folder.getChildFile("Stack - M1 [101].zef").existsAsFile());

    // A download that fails says why and loads nothing.
    processor->setModelPackState(false, pack.getFullPathName(), 2, 5);
    emit("cyclePack", object({{"slot", "amp"}, {"dir", 1}}));
    EXPECT_TRUE(static_cast<bool>(awaitCall("onPackCycle", 4)["downloading"]));
    reply = awaitCall("onPackCycle", 5);
    EXPECT_FALSE(static_cast<bool>(reply["ok"]));
    EXPECT_EQ(reply["error"].toString(), "Download failed (HTTP 404)");
    EXPECT_EQ(processor->parameterState.getModelPath(),
              folder.getChildFile("Stack - M1 [101].zef").getFullPathName());
    // The next press goes past the model that failed.
    emit("cyclePack", object({{"slot", "amp"}, {"dir", 1}}));
    EXPECT_EQ(static_cast<int>(awaitCall("onPackCycle", 6)["index"]), 4);

    // The pedal slot has a pack of its own; an empty model list does nothing.
    const auto empty = folder.getChildFile("Empty [5].t3kpack.json");
    ASSERT_TRUE(empty.replaceWithText(R"({"title":"Empty","models":[]})"));
    // `true` selects the pedal slot. With an empty model list the step sends nothing; the 20 ms
    // loop gives it time to, and the count stays at the seven earlier replies.
    processor->setModelPackState(true, empty.getFullPathName(), 0, 1);
    emit("cyclePack", object({{"slot", "pedal"}, {"dir", 1}}));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(callsOf("onPackCycle").size(), 7u);

    // A pack whose file has gone says so instead of doing nothing.
    ASSERT_TRUE(pack.deleteFile());
    // Once the pack file is deleted, a step answers with an error telling the page to download the
    // tone again.
    emit("cyclePack", object({{"slot", "amp"}, {"dir", 1}}));
    reply = awaitCall("onPackCycle", 7);
    EXPECT_FALSE(static_cast<bool>(reply["ok"]));
    EXPECT_EQ(reply["error"].toString(),
              "The list of this tone's captures is missing " + emDash + " download the tone again");
}

TEST_F(OnlineEventsTest, APackStepFinishingAfterTheEditorClosedStillLoads)
{
    const auto folder = Library::userFolder().getChildFile("Amps");
    ASSERT_TRUE(folder.createDirectory());
    juce::Array<juce::var> models;
    for (const juce::String name : {"A", "B"})
        models.add(object({{"id", name == "A" ? 1 : 2},
                           {"name", name},
                           {"url", juce::String(service.base()) + "/files/" + name + ".zef"}}));
    const auto pack = folder.getChildFile("Duo [3].t3kpack.json");
    ASSERT_TRUE(pack.replaceWithText(juce::JSON::toString(object({{"title", "Duo"}, {"models", models}}))));
    // A pedal pack with neither model on disk, so the forward step from A to B must download.
    processor->setModelPackState(true, pack.getFullPathName(), 0, 2);

    emit("cyclePack", object({{"slot", "pedal"}, {"dir", 1}}));
    EXPECT_TRUE(static_cast<bool>(awaitCall("onPackCycle")["downloading"]));
    // The editor closes while B downloads. The processor still loads it into the pedal slot and
    // moves the pedal pack index to 1.
    editor.reset();
    const auto file = folder.getChildFile("Duo - B [2].zef");
    EXPECT_TRUE(zef_test::pumpUntil(
        [&] { return processor->parameterState.getPedalModelPath() == file.getFullPathName(); }));
    EXPECT_EQ(
        static_cast<int>(processor->parameterState.apvts.state.getProperty(StateKeys::pedalModelPackIndex)),
        1);
    // Only the "downloading" reply was recorded; the later "ok" had no editor to reach.
    EXPECT_EQ(callsOf("onPackCycle").size(), 1u);
}

// A download that is slow lands in the library, but the slot keeps what the player chose while it
// ran: a later pack step, a model of his own.
TEST_F(OnlineEventsTest, ASlowDownloadLoadsNothingOverALaterChoice)
{
    signIn();
    remakeEditorAndProcessor();
    // Each gate holds one /held request until the test opens it, so the test decides when each
    // slow download finishes.
    t3k_test::Gate gates[5];
    // Opening every gate at scope exit releases server threads still waiting in arriveAndWait when
    // an ASSERT returns early, so the server can stop in TearDown.
    struct OpenAll
    {
        t3k_test::Gate (&gates)[5];
        ~OpenAll()
        {
            for (auto& gate : gates)
                gate.open();
        }
    } const openAll{gates};
    // The first capture, a digit, selects the gate, so /held/2/Solo.zef waits on gates[2].
    service.server.Get("/held/(\\d)/(.*)",
                       [&](const httplib::Request& request, httplib::Response& response)
                       {
                           gates[std::stoi(request.matches[1])].arriveAndWait();
                           response.set_content(modelText(), "application/octet-stream");
                       });
    // The pool runs one job after another and posts in order: a search asked for behind a download
    // replies after the download's callback has run.
    size_t searches = 0;
    // Queues a search behind the pending download, releases the download, then waits for the
    // search reply. Since jobs run and post in order, the download's callback has run by then, so
    // the checks after it see the final state.
    const auto afterTheDownload = [&](t3k_test::Gate& gate)
    {
        emit("t3kSearch", object({}));
        gate.open();
        awaitCall("onT3KResults", searches++);
    };

    // A four-model pack whose first and last models are on disk.
    const auto folder = Library::userFolder().getChildFile("Amps");
    ASSERT_TRUE(folder.createDirectory());
    // M1 and M2 are served behind gates 0 and 1, and M0 and M3 have empty URLs and files on disk,
    // so only the middle two steps download.
    const std::vector<juce::String> urls{"", service.base() + "/held/0/M1.zef",
                                         service.base() + "/held/1/M2.zef", ""};
    juce::Array<juce::var> models;
    for (int i = 0; i < 4; ++i)
        models.add(object(
            {{"id", 100 + i}, {"name", "M" + juce::String(i)}, {"url", urls[static_cast<size_t>(i)]}}));
    const auto pack = folder.getChildFile("Quad [4].t3kpack.json");
    ASSERT_TRUE(pack.replaceWithText(juce::JSON::toString(object({{"title", "Quad"}, {"models", models}}))));
    const auto modelFile = [&](int i) {
        return Library::Tone3000Client::localModelFile(folder, "Quad", "M" + juce::String(i), 100 + i,
                                                       ".zef");
    };
    for (const int i : {0, 3})
        ASSERT_TRUE(modelFile(i).replaceWithText(modelText()));
    auto& state = processor->parameterState;
    const auto packIndex = [&]
    { return static_cast<int>(state.apvts.state.getProperty(StateKeys::modelPackIndex)); };

    // Forward to a model that downloads slowly, then back from it to one on disk at once.
    processor->setModelPackState(false, pack.getFullPathName(), 0, 4);
    emit("cyclePack", object({{"slot", "amp"}, {"dir", 1}}));
    EXPECT_TRUE(static_cast<bool>(awaitCall("onPackCycle")["downloading"]));
    // Waiting for arrival proves the download is in flight before the player steps back to M0.
    gates[0].waitForArrival();
    emit("cyclePack", object({{"slot", "amp"}, {"dir", -1}}));
    EXPECT_EQ(static_cast<int>(awaitCall("onPackCycle", 1)["index"]), 0);
    afterTheDownload(gates[0]);
    EXPECT_TRUE(modelFile(1).existsAsFile());
    EXPECT_EQ(state.getModelPath(), modelFile(0).getFullPathName());
    EXPECT_EQ(packIndex(), 0);
    // The late M1 download is saved but sends no further pack reply and leaves the slot and index
    // at M0.
    EXPECT_EQ(callsOf("onPackCycle").size(), 2u);

    // A slow step, and the player loads an amplifier of his own meanwhile.
    const auto plain = Library::userFolder().getChildFile("Plain.zef");
    ASSERT_TRUE(plain.replaceWithText(modelText()));
    // At index 1, a forward step fetches M2 behind gate 1; meanwhile loadAmp of a file outside the
    // pack ends the pack.
    processor->setModelPackState(false, pack.getFullPathName(), 1, 4);
    emit("cyclePack", object({{"slot", "amp"}, {"dir", 1}}));
    EXPECT_TRUE(static_cast<bool>(awaitCall("onPackCycle", 2)["downloading"]));
    gates[1].waitForArrival();
    processor->loadAmp(plain.getFullPathName());
    afterTheDownload(gates[1]);
    EXPECT_TRUE(modelFile(2).existsAsFile());
    EXPECT_EQ(state.getModelPath(), plain.getFullPathName());
    // The pack path stays empty after the late download: a stale step does not restore the pack it
    // came from.
    EXPECT_EQ(state.apvts.state.getProperty(StateKeys::modelPackPath).toString(), "");
    EXPECT_EQ(callsOf("onPackCycle").size(), 3u);

    // A tone of his choice, and another amplifier meanwhile: indexed and tagged, not loaded.
    service.server.Get("/api/v1/models",
                       [this](const httplib::Request&, httplib::Response& response)
                       {
                           response.set_content(R"({"data":[{"id":81,"name":"Solo","size":"standard",)"
                                                R"("architecture_version":1,"model_url":")" +
                                                    service.base() + R"(/held/2/Solo.zef"}]})",
                                                "application/json");
                       });
    emit("t3kDownload", object({{"toneId", 8}, {"title", "Late"}, {"gear", "amp"}, {"format", "zef"}}));
    gates[2].waitForArrival();
    // The player chooses M0 while the download waits. The download then reports ok but loaded
    // false, and the file is indexed with category "Amp" without being loaded.
    processor->loadAmp(modelFile(0).getFullPathName());
    gates[2].open();
    const auto reply = awaitCall("onT3KDownload");
    EXPECT_TRUE(static_cast<bool>(reply["ok"])) << reply["message"].toString();
    EXPECT_FALSE(static_cast<bool>(reply["loaded"]));
    const auto file = folder.getChildFile("Late - Solo [81].zef");
    EXPECT_TRUE(file.existsAsFile());
    EXPECT_EQ(state.getModelPath(), modelFile(0).getFullPathName());
    const auto* entry = processor->libraryIndex.findByPath(file.getFullPathName());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->category, "Amp");

    // Two slow steps in a row: the second press goes on from the first, the downloads finish in the
    // order they were asked for, and the second, the player's last press, is the one that plays.
    for (const int i : {1, 2})
        ASSERT_TRUE(modelFile(i).deleteFile());
    const std::vector<juce::String> heldUrls{"", service.base() + "/held/3/M1.zef",
                                             service.base() + "/held/4/M2.zef", ""};
    for (int i = 0; i < 4; ++i)
        models.getReference(i).getDynamicObject()->setProperty("url", heldUrls[static_cast<size_t>(i)]);
    ASSERT_TRUE(pack.replaceWithText(juce::JSON::toString(object({{"title", "Quad"}, {"models", models}}))));
    processor->setModelPackState(false, pack.getFullPathName(), 0, 4);
    emit("cyclePack", object({{"slot", "amp"}, {"dir", 1}}));
    EXPECT_TRUE(static_cast<bool>(awaitCall("onPackCycle", 3)["downloading"]));
    gates[3].waitForArrival();
    // The second press goes on from index 1, the first press's target, although that model has not
    // loaded yet; its reply already names the M2 file.
    emit("cyclePack", object({{"slot", "amp"}, {"dir", 1}}));
    EXPECT_EQ(awaitCall("onPackCycle", 4)["name"].toString(), modelFile(2).getFileNameWithoutExtension());
    gates[3].open();
    gates[4].open();
    // Both downloads are released; the M2 step, the last one pressed, is the one loaded, and M1's
    // file is still saved.
    EXPECT_EQ(static_cast<int>(awaitCall("onPackCycle", 5)["index"]), 2);
    EXPECT_EQ(state.getModelPath(), modelFile(2).getFullPathName());
    EXPECT_EQ(packIndex(), 2);
    EXPECT_TRUE(modelFile(1).existsAsFile());
}

TEST_F(OnlineEventsTest, APedalFetchReportsEachVerifiedFileThenItsEnd)
{
    // A signed content index of one pedal with two files, on a loopback content server.
    zef_test::TestSigner signer;
    zef_test::LoopbackServer content;
    // The settings now name only the content server and the public key that verifies the index
    // signature. The processor is remade so it reads them.
    ASSERT_TRUE(Library::ServiceConfig::settingsFile().replaceWithText("{\"siteUrl\": \"" + content.base() +
                                                                       "\", \"contentPublicKey\": \"" +
                                                                       signer.publicKeyHex() + "\"}"));
    remakeEditorAndProcessor();
    juce::Array<juce::var> anchors;
    for (const juce::String name : {"Fuzz - G0.zefx", "Fuzz - G100.zefx"})
    {
        const auto bytes = zef_test::bytesOf("capture " + name);
        content.serveBytes(("/content/pedals/Fuzz/" + name).toStdString(), bytes);
        anchors.add(object({{"file", name}, {"hash", Library::ContentCrypto::digestHex(bytes)}}));
    }
    const auto index = zef_test::bytesOf(juce::JSON::toString(
        object({{"format", "zefcontent/1"},
                {"entries", juce::Array<juce::var>{object({{"pedal", "Fuzz"}, {"anchors", anchors}})}}})));
    content.serveBytes("/content/content-manifest.json", index, "application/json");
    // The signature is made over the same index bytes that are served, so the index verifies
    // against signer.publicKeyHex().
    content.serveBytes("/content/content-manifest.sig", signer.sign(index));

    emit("fetchPedalContent", object({{"pedal", "Fuzz"}}));
    // The loop pumps until the last reply is marked finished.
    t3k_test::pumpUntil(
        [&]
        {
            const auto calls = callsOf("onPedalFetch");
            return !calls.empty() && static_cast<bool>(payloadOf(calls.back())["finished"]);
        });
    std::vector<juce::String> seen;
    for (const auto& call : callsOf("onPedalFetch"))
    {
        const auto reply = payloadOf(call);
        seen.push_back(reply["pedal"].toString() + " " + reply["done"].toString() + "/" +
                       reply["total"].toString() + (static_cast<bool>(reply["finished"]) ? " finished" : "") +
                       " [" + reply["error"].toString() + "]");
    }
    // One reply arrives per verified file, counting 1/2 and 2/2, then a closing reply with 0/0 and
    // finished. All have empty errors.
    EXPECT_EQ(seen, (std::vector<juce::String>{"Fuzz 1/2 []", "Fuzz 2/2 []", "Fuzz 0/0 finished []"}));
    EXPECT_TRUE(Library::ContentFetch::pedalContentPresent("Fuzz"));
}

TEST_F(OnlineEventsTest, UpdateCheckAnswersWithTheRecordAndTheSwitch)
{
    // Turning checks off is applied at once to the processor's update checker.
    emit("updateSetEnabled", object({{"enabled", false}}));
    EXPECT_FALSE(processor->updateChecker.isEnabled());
    // With checks off, the reply reports nothing available and an empty url, together with the
    // current version and the switch's state.
    emit("updateCheck", juce::var());
    const auto reply = awaitCall("onUpdateInfo");
    EXPECT_FALSE(static_cast<bool>(reply["available"]));
    EXPECT_EQ(reply["current"].toString(), "1.8.0");
    EXPECT_FALSE(static_cast<bool>(reply["enabled"]));
    EXPECT_EQ(reply["url"].toString(), "");
    emit("updateSetEnabled", object({{"enabled", true}}));
    EXPECT_TRUE(processor->updateChecker.isEnabled());
}

TEST_F(OnlineEventsTest, APedalFetchReportsItsEndAndGroupsChooseCaptures)
{
    // No content server answers: the fetch ends with the content code's text.
    emit("fetchPedalContent", object({{"pedal", ""}}));
    emit("fetchPedalContent", object({{"pedal", "Fuzz"}}));
    const auto fetched = awaitCall("onPedalFetch");
    EXPECT_EQ(fetched["pedal"].toString(), "Fuzz");
    EXPECT_TRUE(static_cast<bool>(fetched["finished"]));
    EXPECT_TRUE(fetched["error"].toString().isNotEmpty());
    EXPECT_EQ(callsOf("onPedalFetch").size(), 1u);

    // A drive group whose captures are not on disk, with its size in the cached index.
    const auto index = Library::ContentFetch::contentIndexFile();
    index.getParentDirectory().createDirectory();
    ASSERT_TRUE(
        index.replaceWithText(R"({"format":"zefcontent/1","entries":[{"pedal":"Fuzz","bytes":3670016}]})"));
    emit("loadScreamerByGroup", object({{"group", "Fuzz"}}));
    auto reply = awaitCall("onScreamerSwapped");
    EXPECT_FALSE(static_cast<bool>(reply["ok"]));
    EXPECT_EQ(reply["group"].toString(), processor->parameterState.getDriveSweepGroup());
    EXPECT_EQ(reply["wanted"].toString(), "Fuzz");
    EXPECT_TRUE(static_cast<bool>(reply["canDownload"]));
    // 3670016 bytes / 1048576 = 3.5, so the page is offered a 3.5 MB download. The reply's group
    // is the one still loaded, and wanted is the one requested.
    EXPECT_EQ(reply["downloadMb"].toString(), "3.5");

    // The built-in sweep is always there.
    emit("loadScreamerByGroup", object({{"group", ""}}));
    reply = awaitCall("onScreamerSwapped", 1);
    EXPECT_TRUE(static_cast<bool>(reply["ok"]));
    EXPECT_FALSE(reply.hasProperty("canDownload"));
}

TEST_F(OnlineEventsTest, LoadPedalByGroupTakesTheMemberNearestHalfGain)
{
    // Members at 20, 45 and 55: 45 and 55 are both 5 away, so the first in index order wins.
    const auto folder = Library::userFolder().getChildFile("Amps");
    // Each capture gets a sidecar naming its gain group and gain percent, so the rebuilt index can
    // group the three files.
    for (const auto& [name, gain] :
         std::vector<std::pair<const char*, int>>{{"G20", 20}, {"G45", 45}, {"G55", 55}})
    {
        const auto file = folder.getChildFile(juce::String("Grp ") + name + ".zef");
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText(modelText()));
        ASSERT_TRUE(Library::sidecarFileFor(file).replaceWithText(
            R"({"type":"amp","gainGroup":"Grp","gainPct":)" + juce::String(gain) + "}"));
    }
    processor->libraryIndex.rebuild();
    juce::String first;
    // The expected file is the first entry in index order with gain 45 or 55. Both lie 5 from 50,
    // so index order decides the tie.
    for (const auto& entry : processor->libraryIndex.entriesOfType(0))
        if (entry.gainGroup == "Grp" && (entry.gainPct == 45 || entry.gainPct == 55) && first.isEmpty())
            first = entry.filePath;
    ASSERT_TRUE(first.isNotEmpty());

    // A group with no members leaves the pedal slot empty.
    emit("loadPedalByGroup", object({{"group", "Other"}}));
    EXPECT_EQ(processor->parameterState.getPedalModelPath(), "");
    emit("loadPedalByGroup", object({{"group", "Grp"}}));
    EXPECT_EQ(processor->parameterState.getPedalModelPath(), first);
    // loadPedalByGroup answers the page with nothing, whether or not a member was found.
    EXPECT_TRUE(scripts.empty());
}
} // namespace
