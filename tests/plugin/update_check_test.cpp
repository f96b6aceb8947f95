// The update check against a loopback site: the replies it accepts, when it asks at all, and
// that the player's switch and a held or hostile server never get the better of it.
#include "content_test_support.h"
#include "library/update_check.h"

#include <gtest/gtest.h>

namespace
{

using namespace zef_test;
using Library::UpdateCheck;

// Every helper works through the fixture's loopback server and the one path /api/version that the
// check asks; the stored state lives in UpdateCheck::stateFile().
class UpdateCheckTest : public OnlineFixture
{
protected:
    // Asks once and waits for the answer.
    UpdateCheck::Info checkAndWait(UpdateCheck& check)
    {
        std::optional<UpdateCheck::Info> answer;
        check.checkIfDue([&answer](const UpdateCheck::Info& info) { answer = info; });
        EXPECT_FALSE(answer.has_value()); // never answered on the calling thread
        // pumpUntil runs the message loop until the callback has fired; value_or gives an empty
        // Info if it never does, so the test fails on its expectations instead of throwing.
        EXPECT_TRUE(pumpUntil([&] { return answer.has_value(); }));
        return answer.value_or(UpdateCheck::Info{});
    }

    UpdateCheck::Info checkAndWait()
    {
        UpdateCheck check;
        return checkAndWait(check);
    }

    void replyWith(const std::string& body, int status = 200, const std::string& type = "application/json")
    {
        LoopbackServer::Reply reply;
        reply.status = status;
        reply.body = body;
        reply.type = type;
        server.setReply("/api/version", reply);
    }

    void writeState(const juce::String& json) { writeText(UpdateCheck::stateFile(), json); }

    [[nodiscard]] juce::var state() const { return readJson(UpdateCheck::stateFile()); }

    [[nodiscard]] static juce::String hoursAgo(double hours)
    {
        // A negative count gives a time in the future, as WhenToAsk uses for a clock set back.
        return (juce::Time::getCurrentTime() - juce::RelativeTime::hours(hours)).toISO8601(true);
    }

    [[nodiscard]] int requests() { return server.count("/api/version"); }
};

struct ReplyCase
{
    const char* name;
    int status;
    std::string body;
    bool available;
    juce::String version;
    juce::String url; // "<site>" stands for the loopback site
};

TEST_F(UpdateCheckTest, RepliesAndWhatTheyAnswer)
{
    // The running version is 1.8.0, as the request sends it in v. Equal, older or fourth-part-only
    // versions are not newer, and relative addresses are joined to the site. A newer version
    // without an https download address is not offered, and replies that fail or are not a JSON
    // object give no version at all.
    const std::vector<ReplyCase> cases = {
        {"newer, relative address", 200,
         R"({"version":"1.10.0","notes":"Faster","urls":{"win":"/download/zefrig-1.10.0.exe"}})", true,
         "1.10.0", "<site>/download/zefrig-1.10.0.exe"},
        {"newer, absolute https address", 200,
         R"({"version":"2","notes":"","urls":{"win":"https://dl.example/z.exe"}})", true, "2",
         "https://dl.example/z.exe"},
        {"equal version", 200, R"({"version":"1.8.0","notes":"","urls":{"win":"/d.exe"}})", false, "1.8.0",
         "<site>/d.exe"},
        {"fourth part only", 200, R"({"version":"1.8.0.1","notes":"","urls":{"win":"/d.exe"}})", false,
         "1.8.0.1", "<site>/d.exe"},
        {"older version", 200, R"({"version":"1.7.9","urls":{"win":"/d.exe"}})", false, "1.7.9",
         "<site>/d.exe"},
        {"no download address", 200, R"({"version":"1.9.0","notes":"n"})", false, "1.9.0", ""},
        {"plain http download address", 200,
         R"({"version":"1.9.0","urls":{"win":"http://dl.example/z.exe"}})", false, "1.9.0", ""},
        {"server error", 500, R"({"version":"9.0.0","urls":{"win":"/d.exe"}})", false, "", ""},
        {"HTML page", 200, "<html><body>Maintenance</body></html>", false, "", ""},
        {"array", 200, R"([{"version":"9.0.0"}])", false, "", ""},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        // Each case starts over and then expects exactly one request of its own.
        startOver();
        replyWith(testCase.body, testCase.status,
                  testCase.body.front() == '<' ? "text/html" : "application/json");
        const auto info = checkAndWait();
        EXPECT_EQ(requests(), 1);
        EXPECT_EQ(info.available, testCase.available);
        EXPECT_EQ(info.version, testCase.version);
        // Cases with an empty url have nothing to replace, so they expect an empty address.
        EXPECT_EQ(info.url, testCase.url.replace("<site>", server.base()));
        // The time of the request is stored whether or not the reply was usable.
        const auto lastCheck = juce::Time::fromISO8601(state()["lastCheck"].toString());
        EXPECT_LT(std::abs((juce::Time::getCurrentTime() - lastCheck).inSeconds()), 3600.0);
    }
}

TEST_F(UpdateCheckTest, AnUnusableReplyKeepsTheStoredAnswer)
{
    // Thirty hours since the last check makes it due, so a request is made. Its 500 leaves the
    // stored 1.9.0 as the answer, and the unknown "extra" key survives in the state file.
    writeState(R"({"lastCheck":")" + hoursAgo(30) +
               R"(","latest":"1.9.0","notes":"Kept","url":"https://dl.example/z.exe","extra":7})");
    replyWith("oops", 500, "text/plain");
    const auto info = checkAndWait();
    EXPECT_TRUE(info.available);
    EXPECT_EQ(info.version, "1.9.0");
    EXPECT_EQ(info.notes, "Kept");
    EXPECT_EQ(static_cast<int>(state()["extra"]), 7);
}

TEST_F(UpdateCheckTest, RequestCarriesTheVersionAndAskForJson)
{
    replyWith(R"({"version":"1.8.0"})");
    checkAndWait();
    EXPECT_EQ(requests(), 1);
    // The query parameter v carries the running version, 1.8.0, which the version rules below
    // compare against.
    EXPECT_EQ(server.lastParam("/api/version", "v"), "1.8.0");
    EXPECT_EQ(server.lastHeader("/api/version", "Accept"), "application/json");
}

TEST_F(UpdateCheckTest, RedirectsAreFollowedUpToFive)
{
    // For n hops, /api/version redirects by 302 to a relative /hop/n-1, and each /hop/k redirects
    // by 301 (even k) or 307 (odd k) to an absolute /hop/k-1; /hop/0 holds the reply. Five
    // redirects reach it; with six, /hop/0 is never asked and nothing is offered.
    for (const int hops : {5, 6})
    {
        SCOPED_TRACE(hops);
        startOver();
        LoopbackServer::Reply first;
        first.status = 302;
        first.location = "/hop/" + std::to_string(hops - 1);
        server.setReply("/api/version", first);
        for (int k = hops - 1; k > 0; --k)
        {
            LoopbackServer::Reply hop;
            hop.status = k % 2 == 0 ? 301 : 307;
            hop.location = server.base().toStdString() + "/hop/" + std::to_string(k - 1);
            server.setReply("/hop/" + std::to_string(k), hop);
        }
        LoopbackServer::Reply last;
        last.body = R"({"version":"1.9.0","urls":{"win":"/d.exe"}})";
        server.setReply("/hop/0", last);

        const auto info = checkAndWait();
        EXPECT_EQ(info.available, hops == 5);
        EXPECT_EQ(server.count("/hop/0"), hops == 5 ? 1 : 0);
    }
}

TEST_F(UpdateCheckTest, ARedirectToAPlainHttpHostIsRefused)
{
    LoopbackServer::Reply away;
    away.status = 302;
    // A redirect to a plain http address on another host ends the check with no version.
    away.location = "http://zefrig.example/api/version";
    server.setReply("/api/version", away);
    const auto info = checkAndWait();
    EXPECT_FALSE(info.available);
    EXPECT_EQ(info.version, "");
}

TEST_F(UpdateCheckTest, WhenToAsk)
{
    replyWith(R"({"version":"1.9.0","urls":{"win":"/d.exe"}})");

    // Switched off: an empty answer and no request.
    writeState(R"({"enabled":false,"latest":"1.9.0","url":"https://dl.example/z.exe"})");
    auto info = checkAndWait();
    EXPECT_FALSE(info.available);
    EXPECT_EQ(info.version, "");
    EXPECT_EQ(requests(), 0);

    // Checked an hour ago: the stored answer, no request.
    writeState(R"({"lastCheck":")" + hoursAgo(1) + R"(","latest":"1.9.1","url":"https://dl.example/z.exe"})");
    info = checkAndWait();
    EXPECT_TRUE(info.available);
    EXPECT_EQ(info.version, "1.9.1");
    EXPECT_EQ(requests(), 0);

    // A last check in the future (a clock set back), a day ago, or none at all: due.
    int expected = 0;
    // The request count is not reset inside the loop, so it grows by one per state. A state
    // without "enabled" counts as switched on, and an unreadable lastCheck counts as no check.
    for (const auto& stored :
         {R"({"lastCheck":")" + hoursAgo(-5) + "\"}", R"({"lastCheck":")" + hoursAgo(25) + "\"}",
          juce::String(R"({"enabled":true})"), juce::String(R"({"lastCheck":"garbage"})")})
    {
        SCOPED_TRACE(stored);
        writeState(stored);
        info = checkAndWait();
        EXPECT_EQ(requests(), ++expected);
        EXPECT_EQ(info.version, "1.9.0");
    }

    // Two checks asked at once make one request; the second is answered from what the first stored.
    startOver();
    replyWith(R"({"version":"1.9.0","urls":{"win":"/d.exe"}})");
    UpdateCheck check;
    std::vector<UpdateCheck::Info> answers;
    // Both calls are made before the message loop runs at all, so the first is still in flight
    // when the second arrives.
    check.checkIfDue([&](const UpdateCheck::Info& answer) { answers.push_back(answer); });
    check.checkIfDue([&](const UpdateCheck::Info& answer) { answers.push_back(answer); });
    EXPECT_TRUE(pumpUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(requests(), 1);
    EXPECT_TRUE(answers[0].available);
    EXPECT_TRUE(answers[1].available);
}

TEST_F(UpdateCheckTest, TheSwitch)
{
    UpdateCheck check;
    // Before anything sets it, the check starts switched on.
    EXPECT_TRUE(check.isEnabled());
    writeState(R"({"lastCheck":"2020-01-01T00:00:00.000Z","other":"kept"})");
    // Turning the switch off and on rewrites the state but keeps lastCheck and any other keys in
    // it.
    check.setEnabled(false);
    EXPECT_FALSE(check.isEnabled());
    check.setEnabled(true);
    EXPECT_TRUE(check.isEnabled());
    EXPECT_EQ(state()["lastCheck"].toString(), "2020-01-01T00:00:00.000Z");
    EXPECT_EQ(state()["other"].toString(), "kept");

    // The state file is indented JSON with CRLF line ends.
    const auto text = UpdateCheck::stateFile().loadFileAsString();
    EXPECT_TRUE(text.contains("\r\n"));
    // Every newline must belong to a CRLF pair: with the pairs removed, no bare newline is left.
    EXPECT_FALSE(text.replace("\r\n", "").containsChar('\n'));

    // An unparseable state reads as switched on, and setting the switch still works on top of it.
    writeState("not json");
    EXPECT_TRUE(check.isEnabled());
    check.setEnabled(false);
    EXPECT_FALSE(check.isEnabled());
}

TEST_F(UpdateCheckTest, ThePlayersSwitchSurvivesARunningCheck)
{
    LoopbackServer::Reply reply;
    reply.body = R"({"version":"1.9.0","urls":{"win":"/d.exe"}})";
    reply.type = "application/json";
    reply.held = true;
    server.setReply("/api/version", reply);

    UpdateCheck check;
    std::optional<UpdateCheck::Info> answer;
    check.checkIfDue([&](const UpdateCheck::Info& info) { answer = info; });
    // The request is held open at the server while the player switches off. Once released, the
    // finished check must not turn the switch back on, though it still stores the latest version.
    server.waitUntilHolding();
    check.setEnabled(false);
    server.releaseHeld();
    EXPECT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(check.isEnabled());
    EXPECT_EQ(state()["latest"].toString(), "1.9.0");
}

TEST_F(UpdateCheckTest, DestructionDuringAHeldReplyReturnsAndDropsTheAnswer)
{
    LoopbackServer::Reply reply;
    reply.body = R"({"version":"1.9.0","urls":{"win":"/d.exe"}})";
    reply.held = true;
    server.setReply("/api/version", reply);

    bool answered = false;
    {
        // A read time-out far beyond the test's life: only the cancel can end the wait.
        UpdateCheck check(3600 * 1000);
        check.checkIfDue([&](const UpdateCheck::Info&) { answered = true; });
        check.checkIfDue([&](const UpdateCheck::Info&) { answered = true; });
        server.waitUntilHolding();
    }
    // One held request served both calls. After the destructor has returned, pumpPosted delivers
    // anything already posted, and neither callback may run nor the answer be stored.
    EXPECT_EQ(server.heldNow(), 1);
    pumpPosted();
    EXPECT_FALSE(answered);
    EXPECT_FALSE(state().hasProperty("latest"));
}

TEST(UpdateCheckRules, VersionsCompareAsIntegersOverThreeParts)
{
    // The running version 1.8.0 is compared over major, minor and patch only. Missing parts count
    // as 0 ("1.8" equals it, "1.9" is newer), and a fourth part is ignored. Leading zeros drop out
    // ("0001.0008.0001" is 1.8.1), and a prefix, a sign or an empty string makes nothing newer.
    const std::pair<const char*, bool> cases[] = {
        {"1.10.0", true},
        {"1.9", true},
        {"2", true},
        {"1.8.1", true},
        {"1.8.0", false},
        {"1.8.0.1", false},
        {"1.8", false},
        {"1.7.99", false},
        {"v2.0.0", false},
        {"", false},
        // Parts beyond any integer type compare by their value, never wrapped around.
        {"4294967297.0.0", true},
        {"2147483648.0.0", true},
        {"1.4294967304.0", true},
        {"1.8.18446744073709551616", true},
        {"123456789012345678901234567890", true},
        {"0.99999999999999999999.0", false},
        {"0001.0008.0001", true},
        {"1.08.0", false},
        {"-2.0.0", false},
        {"1.-9.5", false},
    };
    for (const auto& [version, newer] : cases)
        EXPECT_EQ(UpdateCheck::isNewerVersion(version), newer) << version;
}

} // namespace
