// The content index and pedal downloads against a loopback content server: the index cache, the
// checks that stop a download before anything is written, progress, joined requests, a trickling
// reply, and cancel and destruction while the server holds a reply.
#include "content_test_support.h"
#include "library/content_crypto.h"
#include "library/content_fetch.h"
#include "library/library_io.h"
#include "library/pedal_downloads.h"
#include "support/scoped_file_size_limit.h"

#include <gtest/gtest.h>

namespace
{

using namespace zef_test;
namespace ContentFetch = Library::ContentFetch;

// Compared for exact equality with the reported error, so the escaped bytes must stay valid UTF-8
// and fromUTF8 must decode them; a plain char* literal would not turn them into the same
// characters.
const juce::String integrityFailure = juce::String::fromUTF8(
    "A downloaded file failed its integrity check \xe2\x80\x94 nothing was installed.");
const juce::String malformedCatalog =
    juce::String::fromUTF8("The download catalog is malformed \xe2\x80\x94 nothing was installed.");
const juce::String badIndex =
    juce::String::fromUTF8("The content index failed its signature check \xe2\x80\x94 not downloading.");

// Each gain gives different bytes, so a file stored under the wrong name, or bytes altered in
// transit, show up as a mismatch; capture(99) serves as the tampered G100 file.
juce::MemoryBlock capture(int gain)
{
    return bytesOf("capture of the pedal at gain " + juce::String(gain));
}

// One file entry of the index: a file name under the pedal's folder, and the bytes whose digest
// indexText writes as its hash and serveFiles serves.
struct Anchor
{
    juce::String file;
    juce::MemoryBlock bytes;
};

// The server and signer come from OnlineFixture; each test serves a signed index and the files it
// lists, then drives PedalDownloads or ContentFetch against them.
class ContentFetchTest : public OnlineFixture
{
protected:
    void SetUp() override
    {
        OnlineFixture::SetUp();
        // The content server lives below the site.
        anchors = {{"Fuzz - G0.zefx", capture(0)},
                   {"Fuzz - G50.zefx", capture(50)},
                   {"Fuzz - G100.zefx", capture(100)}};
    }

    // Builds a one-entry index for the pedal "Fuzz", hashing each anchor's bytes, so an index
    // built from a damaged copy still carries digests that match its own bytes.
    [[nodiscard]] juce::String indexText(const std::vector<Anchor>& pedalAnchors,
                                         const juce::String& format = "zefcontent/1") const
    {
        juce::Array<juce::var> list;
        for (const auto& anchor : pedalAnchors)
        {
            // The raw DynamicObject is owned by the var it is added to, which reference-counts it,
            // so no delete is needed.
            auto* object = new juce::DynamicObject();
            object->setProperty("file", anchor.file);
            object->setProperty("hash", Library::ContentCrypto::digestHex(anchor.bytes));
            list.add(object);
        }
        auto* pedal = new juce::DynamicObject();
        pedal->setProperty("pedal", "Fuzz");
        // The 64-bit literal keeps the size above the 32-bit range;
        // APedalDownloadsVerifiesAndReportsEachFile reads 123456789012 back through
        // pedalDownloadBytes.
        pedal->setProperty("bytes", 123456789012LL);
        pedal->setProperty("anchors", list);
        auto* index = new juce::DynamicObject();
        index->setProperty("format", format);
        index->setProperty("entries", juce::Array<juce::var>{juce::var(pedal)});
        return juce::JSON::toString(juce::var(index), true);
    }

    // Serves a signed index; the signature may be damaged.
    void serveIndex(const juce::String& text, bool goodSignature = true)
    {
        // The signature covers these exact bytes; flipping one bit of its first byte leaves the
        // index parseable but failing verification.
        const auto bytes = bytesOf(text);
        auto signature = signer.sign(bytes);
        if (!goodSignature)
            static_cast<char*>(signature.getData())[0] ^= 1;
        server.serveBytes("/content/content-manifest.json", bytes, "application/json");
        server.serveBytes("/content/content-manifest.sig", signature);
    }

    // Files are served at the path built from each anchor's name, so a download of an index whose
    // names were damaged finds no reply for them.
    void serveFiles(const std::vector<Anchor>& files)
    {
        for (const auto& anchor : files)
            server.serveBytes(("/content/pedals/Fuzz/" + anchor.file).toStdString(), anchor.bytes);
    }

    // Stores an index in the cache as if downloaded the given number of hours ago.
    void cacheIndex(const juce::String& text, double hoursAgo, bool goodSignature = true)
    {
        const auto bytes = bytesOf(text);
        auto signature = signer.sign(bytes);
        if (!goodSignature)
            static_cast<char*>(signature.getData())[0] ^= 1;
        ASSERT_TRUE(ContentFetch::contentFolder().createDirectory());
        ASSERT_TRUE(ContentFetch::contentIndexFile().replaceWithData(bytes.getData(), bytes.getSize()));
        ASSERT_TRUE(ContentFetch::contentFolder()
                        .getChildFile("content-manifest.sig")
                        .replaceWithData(signature.getData(), signature.getSize()));
        // A negative hoursAgo stamps the file in the future, which IndexCache uses with -2.
        const auto time = juce::Time::getCurrentTime() - juce::RelativeTime::hours(hoursAgo);
        ASSERT_TRUE(ContentFetch::contentIndexFile().setLastModificationTime(time));
    }

    // Counts only the index itself, not its signature, so one refresh adds exactly one.
    [[nodiscard]] int indexRequests() { return server.count("/content/content-manifest.json"); }

    // Runs one download through its own downloads object and waits for its report.
    juce::String fetchAndWait(std::vector<std::pair<int, int>>* progress = nullptr)
    {
        Library::PedalDownloads downloads;
        std::optional<juce::String> result;
        downloads.fetch(
            "Fuzz",
            [progress](int verified, int total)
            {
                if (progress != nullptr)
                    progress->emplace_back(verified, total);
            },
            [&result](const juce::String& error) { result = error; });
        // Reports are delivered through the message loop, so the test must pump it rather than
        // just wait.
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }));
        return result.value_or("no report");
    }

    // Names come in the order listPedalGainFiles gives, which GainFilesAreListedByGain shows is by
    // gain, not by name.
    [[nodiscard]] static juce::StringArray pedalFiles()
    {
        juce::StringArray names;
        for (const auto& [gain, path] : ContentFetch::listPedalGainFiles("Fuzz"))
            names.add(juce::File(path).getFileName());
        return names;
    }

    std::vector<Anchor> anchors;
};

TEST_F(ContentFetchTest, APedalDownloadsVerifiesAndReportsEachFile)
{
    serveIndex(indexText(anchors));
    serveFiles(anchors);
    std::vector<std::pair<int, int>> progress;
    EXPECT_EQ(fetchAndWait(&progress), "");
    // One report per verified file, counting up to the number of anchors.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(pedalFiles(), juce::StringArray({"Fuzz - G0.zefx", "Fuzz - G50.zefx", "Fuzz - G100.zefx"}));
    EXPECT_TRUE(ContentFetch::pedalContentPresent("Fuzz"));
    juce::MemoryBlock stored;
    ASSERT_TRUE(ContentFetch::pedalFolder("Fuzz").getChildFile("Fuzz - G50.zefx").loadFileAsData(stored));
    EXPECT_EQ(stored, capture(50));
    EXPECT_EQ(ContentFetch::pedalDownloadBytes("Fuzz"), 123456789012LL);
    EXPECT_EQ(ContentFetch::pedalDownloadBytes("Other"), 0);
    // The staging area is gone after a successful download.
    EXPECT_FALSE(ContentFetch::contentFolder().getChildFile(".incoming").exists());
}

// The cached index is read without its signature, so its size may be anything JSON holds.
TEST_F(ContentFetchTest, APedalsDownloadSizeIsABoundedNumberOfBytes)
{
    // Finite sizes above the bound are capped rather than rejected: "1e34" gives 10^15. Negative,
    // out-of-range (1e400), string, null and boolean values all give 0.
    const std::vector<std::pair<const char*, juce::int64>> cases{
        {"1234", 1234}, {"-5", 0},    {"2.5e9", 2500000000LL}, {"1e34", 1000000000000000LL},
        {"-1e400", 0},  {"1e400", 0}, {"\"12\"", 0},           {"null", 0},
        {"true", 0}};
    ASSERT_TRUE(ContentFetch::contentFolder().createDirectory());
    for (const auto& [bytes, expected] : cases)
    {
        // Written straight into the cached index file with no signature, as the comment above
        // describes.
        const auto text =
            juce::String(R"({"format":"zefcontent/1","entries":[{"pedal":"Fuzz","bytes":)") + bytes + "}]}";
        ASSERT_TRUE(ContentFetch::contentIndexFile().replaceWithText(text));
        EXPECT_EQ(ContentFetch::pedalDownloadBytes("Fuzz"), expected) << bytes;
    }
}

TEST_F(ContentFetchTest, OneAlteredFileWritesNothing)
{
    // An earlier download stays as it was.
    serveIndex(indexText({anchors[0], anchors[1]}));
    serveFiles(anchors);
    ASSERT_EQ(fetchAndWait(), "");

    // The earlier download does not survive startOver, so the test re-creates the folder with a G0
    // file whose text "old" marks an earlier download.
    startOver();
    auto altered = anchors;
    altered[2].bytes = capture(99);
    serveIndex(indexText(anchors));
    serveFiles(altered);
    // 48 hours old is stale, so the index is fetched from the server.
    cacheIndex(indexText(anchors), 48);
    const auto folder = ContentFetch::pedalFolder("Fuzz");
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(folder.getChildFile("Fuzz - G0.zefx").replaceWithData("old", 3));
    std::vector<std::pair<int, int>> progress;
    EXPECT_EQ(fetchAndWait(&progress), integrityFailure);
    // G0 and G50 verify before the altered G100 fails, and neither of them reaches the pedal
    // folder.
    EXPECT_EQ(progress.size(), 2u);
    EXPECT_EQ(pedalFiles(), juce::StringArray("Fuzz - G0.zefx"));
    EXPECT_EQ(folder.getChildFile("Fuzz - G0.zefx").loadFileAsString(), "old");
    EXPECT_FALSE(ContentFetch::contentFolder().getChildFile(".incoming").exists());
}

// A full disk is reported, and the pedal's earlier download stays whole.
TEST_F(ContentFetchTest, AFullDiskKeepsTheEarlierDownload)
{
    serveIndex(indexText(anchors));
    serveFiles(anchors);
    ASSERT_EQ(fetchAndWait(), "");

    {
        // A zero file-size limit makes writes fail as on a full disk; isActive is asserted so the
        // test cannot pass on a system where the limit did not take.
        const ScopedFileSizeLimit fullDisk(0);
        ASSERT_TRUE(fullDisk.isActive());
        EXPECT_EQ(fetchAndWait(), juce::String::fromUTF8(
                                      "Could not save the downloaded pedal \xe2\x80\x94 is the disk full?"));
    }
    EXPECT_EQ(pedalFiles(), juce::StringArray({"Fuzz - G0.zefx", "Fuzz - G50.zefx", "Fuzz - G100.zefx"}));
    for (const auto gain : {0, 50, 100})
    {
        juce::MemoryBlock stored;
        ASSERT_TRUE(ContentFetch::pedalFolder("Fuzz")
                        .getChildFile("Fuzz - G" + juce::String(gain) + ".zefx")
                        .loadFileAsData(stored));
        EXPECT_EQ(stored, capture(gain));
    }
    EXPECT_FALSE(ContentFetch::contentFolder().getChildFile(".incoming").exists());
}

TEST_F(ContentFetchTest, MalformedCatalogEntriesStopBeforeAnyFileIsRequested)
{
    struct Case
    {
        const char* name;
        std::function<void(std::vector<Anchor>&)> damage;
        juce::String error;
    };
    // Each case damages one entry of a copy of the index while the intact files stay served;
    // totalCount then proves only the index and its signature were requested.
    const std::vector<Case> cases = {
        {"file name with two dots", [](auto& a) { a[1].file = "../Fuzz - G50.zefx"; }, malformedCatalog},
        {"file name with two dots inside", [](auto& a) { a[1].file = "Fuzz..G50.zefx"; }, malformedCatalog},
        {"file name with a slash", [](auto& a) { a[1].file = "sub/Fuzz - G50.zefx"; }, malformedCatalog},
        {"file name in the home folder", [](auto& a) { a[1].file = "~"; }, malformedCatalog},
        {"file name with a drive letter", [](auto& a) { a[1].file = "C:x.zefx"; }, malformedCatalog},
        {"empty file name", [](auto& a) { a[1].file = ""; }, malformedCatalog},
        // Fewer files than listed would be stored.
        {"one file listed twice", [](auto& a) { a[2] = a[0]; }, malformedCatalog},
        {"one file listed twice in two letter cases",
         [](auto& a) {
             // Names that differ only in letter case count as the same file.
             a[2] = {"fuzz - g0.zefx", capture(0)};
         },
         malformedCatalog},
        {"one anchor", [](auto& a) { a.resize(1); },
         "The download catalog entry for that pedal is incomplete."},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        startOver();
        auto damaged = anchors;
        testCase.damage(damaged);
        serveIndex(indexText(damaged));
        serveFiles(anchors);
        EXPECT_EQ(fetchAndWait(), testCase.error);
        EXPECT_EQ(server.totalCount(), 2); // the index and its signature
        EXPECT_FALSE(ContentFetch::pedalFolder("Fuzz").exists());
        // Checks that the "../" name did not place a file one level above the settings root.
        EXPECT_FALSE(root.getParentDirectory().getChildFile("Fuzz - G50.zefx").exists());
    }

    // A digest of 63 digits.
    startOver();
    auto text = indexText(anchors);
    const auto digest = Library::ContentCrypto::digestHex(anchors[0].bytes);
    text = text.replace(digest, digest.dropLastCharacters(1));
    serveIndex(text);
    serveFiles(anchors);
    EXPECT_EQ(fetchAndWait(), malformedCatalog);
    EXPECT_FALSE(ContentFetch::pedalFolder("Fuzz").exists());
}

// A download killed in the middle leaves its work folder behind; the next download removes it, and
// what earlier versions left, but not the folder of a download still running.
TEST_F(ContentFetchTest, ADownloadRemovesWhatEndedJobsLeftBehind)
{
    // Leftovers both directly under .incoming and in an older job folder must go; the live
    // WorkFolder below, held for the whole test, must stay.
    const auto incoming = ContentFetch::contentFolder().getChildFile(".incoming");
    writeText(incoming.getChildFile("staging/Fuzz - G0.zefx"), "half");
    writeText(incoming.getChildFile("job2/previous/Fuzz - G0.zefx"), "old");
    const Library::WorkFolder running(incoming);
    // A default File would mean the work folder was not created, making the check at the end
    // meaningless.
    ASSERT_NE(running.folder(), juce::File());
    writeText(running.folder().getChildFile("staging/Boost - G0.zefx"), "busy");

    serveIndex(indexText(anchors));
    serveFiles(anchors);
    EXPECT_EQ(fetchAndWait(), "");
    juce::StringArray left;
    for (const auto& file : incoming.findChildFiles(juce::File::findFiles, true, "*"))
        left.add(file.getRelativePathFrom(incoming));
    // Paths are relative to .incoming, so the only file left is the running folder's own.
    EXPECT_EQ(left, juce::StringArray(running.folder().getFileName() + "/staging/Boost - G0.zefx"));
    EXPECT_EQ(pedalFiles(), juce::StringArray({"Fuzz - G0.zefx", "Fuzz - G50.zefx", "Fuzz - G100.zefx"}));
}

TEST_F(ContentFetchTest, IndexCache)
{
    Library::HttpRequest request;
    juce::String error;
    const auto text = indexText(anchors);
    serveIndex(text);

    // Fresh: no request.
    cacheIndex(text, 1);
    EXPECT_EQ(ContentFetch::loadContentIndex(error, false, request).toString(), text);
    EXPECT_EQ(server.totalCount(), 0);

    // Forced, stale, stamped in the future, or no longer verifying: downloaded again.
    EXPECT_EQ(ContentFetch::loadContentIndex(error, true, request).toString(), text);
    EXPECT_EQ(indexRequests(), 1);
    cacheIndex(text, 25);
    EXPECT_EQ(ContentFetch::loadContentIndex(error, false, request).toString(), text);
    EXPECT_EQ(indexRequests(), 2);
    cacheIndex(text, -2);
    EXPECT_EQ(ContentFetch::loadContentIndex(error, false, request).toString(), text);
    EXPECT_EQ(indexRequests(), 3);
    // The cached copy is rechecked against its signature on each load; a bad one triggers a
    // download although it is only one hour old.
    cacheIndex(text, 1, false);
    EXPECT_EQ(ContentFetch::loadContentIndex(error, false, request).toString(), text);
    EXPECT_EQ(indexRequests(), 4);
    EXPECT_EQ(error, "");
}

TEST_F(ContentFetchTest, ABadlySignedDownloadLeavesTheCacheAsItWas)
{
    const auto cached = indexText({anchors[0], anchors[1]});
    // The cache is stale at 30 hours, yet the failed refresh must neither replace it nor return
    // it.
    cacheIndex(cached, 30);
    serveIndex(indexText(anchors), false);
    Library::HttpRequest request;
    juce::String error;
    EXPECT_TRUE(ContentFetch::loadContentIndex(error, false, request).isEmpty());
    EXPECT_EQ(error, badIndex);
    EXPECT_EQ(ContentFetch::contentIndexFile().loadFileAsString(), cached);
}

TEST_F(ContentFetchTest, APedalMissingFromTheCacheRefreshesTheIndexOnce)
{
    // With format zefcontent/0 the pedal counts as missing; the refreshed index has the same
    // format, so the refresh happens once and the pedal is reported missing.
    cacheIndex(indexText(anchors, "zefcontent/0"), 1);
    serveIndex(indexText(anchors, "zefcontent/0"));
    EXPECT_EQ(fetchAndWait(), "That pedal isn't in the download catalog.");
    EXPECT_EQ(indexRequests(), 1);

    // The refreshed index has it.
    startOver();
    cacheIndex(indexText(anchors, "zefcontent/0"), 1);
    // Only the served index has the current format, so the single refresh finds the pedal and the
    // download succeeds.
    serveIndex(indexText(anchors));
    serveFiles(anchors);
    EXPECT_EQ(fetchAndWait(), "");
    EXPECT_EQ(indexRequests(), 1);
}

TEST_F(ContentFetchTest, ServerFailuresAreReported)
{
    // Nothing served: the server answers 404 with an empty body.
    EXPECT_EQ(fetchAndWait(),
              juce::String::fromUTF8("The download came back empty \xe2\x80\x94 try again in a moment."));

    // No server at all.
    startOver();
    // Nothing is expected to listen on port 1 of the loopback address; the message names the
    // site's host, not the content URL's.
    writeText(Library::ServiceConfig::settingsFile(),
              "{\"siteUrl\": \"https://zefrig.example\", \"contentUrl\": "
              "\"http://127.0.0.1:1\"}");
    EXPECT_EQ(fetchAndWait(),
              juce::String::fromUTF8("Could not reach zefrig.example \xe2\x80\x94 check your connection."));
}

TEST_F(ContentFetchTest, ASecondRequestInFlightReceivesThatDownloadsReports)
{
    serveIndex(indexText(anchors));
    serveFiles({anchors[0], anchors[2]});
    // Holding G50 keeps the first download in flight until releaseHeld, so the second fetch joins
    // it.
    server.holdPath("/content/pedals/Fuzz/Fuzz - G50.zefx", anchors[1].bytes);

    Library::PedalDownloads downloads;
    std::vector<std::pair<int, int>> firstProgress, secondProgress;
    std::vector<juce::String> firstDone, secondDone;
    downloads.fetch(
        "Fuzz", [&](int v, int t) { firstProgress.emplace_back(v, t); },
        [&](const juce::String& e) { firstDone.push_back(e); });
    server.waitUntilHolding();
    // Delivers the first download's posted progress before the second caller joins, so the joiner
    // has past progress to be told.
    pumpPosted();
    downloads.fetch(
        "Fuzz", [&](int v, int t) { secondProgress.emplace_back(v, t); },
        [&](const juce::String& e) { secondDone.push_back(e); });
    EXPECT_TRUE(downloads.isFetching("Fuzz"));
    server.releaseHeld();
    EXPECT_TRUE(pumpUntil([&] { return !firstDone.empty() && !secondDone.empty(); }));
    pumpPosted();

    EXPECT_EQ(firstDone, std::vector<juce::String>{""});
    EXPECT_EQ(secondDone, std::vector<juce::String>{""});
    EXPECT_EQ(firstProgress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    // The joining caller first hears how far the download had come.
    EXPECT_EQ(secondProgress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    // One request for G0 shows the joining caller started no download of its own.
    EXPECT_EQ(server.count("/content/pedals/Fuzz/Fuzz - G0.zefx"), 1);

    // Once finished, a new request downloads again.
    EXPECT_FALSE(downloads.isFetching("Fuzz"));
    std::optional<juce::String> again;
    // An empty progress callback is accepted.
    downloads.fetch("Fuzz", {}, [&](const juce::String& e) { again = e; });
    EXPECT_TRUE(pumpUntil([&] { return again.has_value(); }));
    EXPECT_EQ(again, juce::String());
    EXPECT_EQ(server.count("/content/pedals/Fuzz/Fuzz - G0.zefx"), 2);
}

TEST_F(ContentFetchTest, CancelAndDestructionDuringAHeldReplyReturn)
{
    serveIndex(indexText(anchors));
    serveFiles({anchors[0], anchors[2]});
    server.holdPath("/content/pedals/Fuzz/Fuzz - G50.zefx", anchors[1].bytes);

    // Read time-outs far beyond the test's life: only the cancel can end the wait.
    constexpr int neverMs = 3600 * 1000;
    std::optional<juce::String> cancelled;
    {
        // PedalDownloads takes the read time-out in milliseconds.
        Library::PedalDownloads downloads(neverMs);
        downloads.fetch("Fuzz", {}, [&](const juce::String& e) { cancelled = e; });
        server.waitUntilHolding(1);
        downloads.cancel("Fuzz");
        EXPECT_TRUE(pumpUntil([&] { return cancelled.has_value(); }));
        EXPECT_EQ(cancelled, juce::String("The download was cancelled."));
        // Cancel reported while the server still holds the reply, so cancelling does not wait for
        // the server.
        EXPECT_EQ(server.heldNow(), 1);
    }

    std::vector<juce::String> reports;
    {
        Library::PedalDownloads downloads(neverMs);
        downloads.fetch(
            "Fuzz", [&](int, int) { reports.push_back("progress"); },
            [&](const juce::String& e) { reports.push_back(e); });
        // Two held requests at once: the cancelled download's request is still held beside this
        // one.
        server.waitUntilHolding(2);
    }
    // Destroyed while both replies are still held; its reports are dropped.
    EXPECT_EQ(server.heldNow(), 2);
    // Flushes whatever the destroyed object posted; reports must not reach the callbacks.
    pumpPosted();
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(ContentFetch::pedalFolder("Fuzz").exists());
}

// A server that sends a byte now and then is given up like one that stopped sending: the staging
// folder goes, and the next request starts a download of its own instead of joining that one.
TEST_F(ContentFetchTest, ATricklingReplyEndsTheDownloadAsUnreachable)
{
    // The cached index is fresh, so no index is served and the trickling G0 file is the first
    // request.
    cacheIndex(indexText(anchors), 1);
    serveFiles({anchors[1], anchors[2]});
    const std::string trickled = "/content/pedals/Fuzz/Fuzz - G0.zefx";
    LoopbackServer::Reply trickle;
    trickle.body.assign(1024 * 1024, 'x');
    trickle.trickleMs = 10;
    // At one byte every 10 ms, at most about 10 bytes arrive in a 100 ms window of a 1 MiB body.
    server.setReply(trickled, trickle);

    // Read time-outs beyond the test's life, so only the progress rule can end the wait. The
    // server sends far less than a window asks for, however slowly the test runs.
    constexpr int neverMs = 3600 * 1000;
    constexpr int windowMs = 100;
    Library::PedalDownloads downloads(neverMs, windowMs);
    std::vector<juce::String> done;
    downloads.fetch("Fuzz", {}, [&](const juce::String& e) { done.push_back(e); });
    EXPECT_TRUE(pumpUntil([&] { return !done.empty(); }));
    pumpPosted();
    const auto unreachable =
        juce::String::fromUTF8("Could not reach 127.0.0.1 \xe2\x80\x94 check your connection.");
    EXPECT_EQ(done, std::vector<juce::String>{unreachable});
    EXPECT_FALSE(downloads.isFetching("Fuzz"));
    EXPECT_FALSE(ContentFetch::contentFolder().getChildFile(".incoming").exists());
    EXPECT_FALSE(ContentFetch::pedalFolder("Fuzz").exists());

    std::vector<juce::String> again;
    downloads.fetch("Fuzz", {}, [&](const juce::String& e) { again.push_back(e); });
    EXPECT_TRUE(pumpUntil([&] { return !again.empty(); }));
    pumpPosted();
    EXPECT_EQ(again, std::vector<juce::String>{unreachable});
    // Two requests for G0 show the second fetch started anew; done keeps one entry, so the ended
    // download reported only once.
    EXPECT_EQ(server.count(trickled), 2);
    EXPECT_EQ(done.size(), 1u);
}

TEST(ContentFetchFiles, GainFilesAreListedByGain)
{
    // The variable is unset for the scope of this test only.
    zef_test::ScopedEnvironment noVariable("ZEF_CONTENT_URL", nullptr);
    const auto folder = ContentFetch::pedalFolder("Order Test");
    ASSERT_TRUE(folder.createDirectory());
    // Created out of order; the listing must come back 0, 50, 100, whereas name order would put
    // G100 before G50.
    for (const auto* name : {"Order Test - G100.zefx", "Order Test - G0.zefx", "Order Test - G50.zefx"})
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText("x"));
    std::vector<int> gains;
    for (const auto& [gain, path] : ContentFetch::listPedalGainFiles("Order Test"))
        gains.push_back(gain);
    EXPECT_EQ(gains, (std::vector<int>{0, 50, 100}));
    EXPECT_TRUE(ContentFetch::pedalContentPresent("Order Test"));

    ASSERT_TRUE(folder.getChildFile("Order Test - G0.zefx").deleteFile());
    ASSERT_TRUE(folder.getChildFile("Order Test - G50.zefx").deleteFile());
    // A lone G100 file does not count as the pedal's content being present.
    EXPECT_FALSE(ContentFetch::pedalContentPresent("Order Test"));
    // A pedal name with ".." yields no folder at all.
    EXPECT_TRUE(ContentFetch::pedalFolder("../Order Test") == juce::File());
    folder.deleteRecursively();
}

} // namespace
