// The drain of the web view's command channel, against a reader thread that works as the framework's
// Linux one: it reads a command's length, then its text, hands the command to the message thread and
// waits for it there, and polls its pipes with a zero time-out between reads. Then the pipes the
// framework leaves open when a browser quits, made as it makes them, and the real editor's web view.
#include "editor/plugin_editor.h"
#include "editor/webview_helper_guard.h"
#include "processor/plugin_processor.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
// One command as the helper writes it: the length as a native size_t, then the JSON.
std::string commandFrame(const juce::String& command, const juce::String& url)
{
    auto* params = new juce::DynamicObject();
    params->setProperty("url", url);
    auto* object = new juce::DynamicObject();
    object->setProperty("cmd", command);
    object->setProperty("params", juce::var(params));
    const auto json = juce::JSON::toString(juce::var(object), true);
    const auto length = static_cast<std::size_t>(json.getNumBytesAsUTF8());
    std::string bytes(sizeof(length), '\0');
    std::memcpy(bytes.data(), &length, sizeof(length));
    return bytes.append(json.toRawUTF8(), length);
}

class FrameworkLikeReader final : public juce::Thread
{
public:
    using Handler = std::function<void(const juce::String& command, const juce::String& url)>;

    FrameworkLikeReader(int channelToRead, Handler onCommand)
        : juce::Thread("Webview")
        , channel(channelToRead)
        , handle(std::move(onCommand))
    {
        if (::pipe2(control, O_CLOEXEC | O_NONBLOCK) != 0)
            control[0] = control[1] = -1;
    }

    ~FrameworkLikeReader() override
    {
        stop();
        for (const int fd : control)
            if (fd >= 0)
                ::close(fd);
    }

    void stop()
    {
        signalThreadShouldExit();
        [[maybe_unused]] const auto written = control[1] >= 0 ? ::write(control[1], "x", 1) : 0;
        stopThread(-1);
    }

    // Set before the start: the thread stops right after the first length it reads, signals
    // lengthRead and goes on when resumed.
    bool pauseAfterFirstLength = false;
    juce::WaitableEvent lengthRead, resume;

private:
    void run() override
    {
        while (!threadShouldExit())
        {
            readWhatCame();
            pollfd polled[2] = {{control[0], POLLIN, 0}, {channel, POLLIN, 0}};
            int ready = 0;
            while (ready == 0 && !threadShouldExit())
                ready = ::poll(polled, 2, 0);
        }
    }

    void readWhatCame()
    {
        for (;;)
        {
            char* into = receivingLength ? lengthBytes : text.data();
            const std::size_t wanted = receivingLength ? sizeof(std::size_t) : text.size();
            const auto got = ::read(channel, into + filled, wanted - filled);
            if (got <= 0)
                return;
            filled += static_cast<std::size_t>(got);
            if (filled < wanted)
                continue;
            filled = 0;
            if (receivingLength)
            {
                std::size_t length = 0;
                std::memcpy(&length, lengthBytes, sizeof(length));
                text.assign(std::min<std::size_t>(length, 1 << 16), '\0');
                if (std::exchange(pauseAfterFirstLength, false))
                {
                    lengthRead.signal();
                    resume.wait(-1);
                }
            }
            else
                handOver(
                    juce::JSON::parse(juce::String::fromUTF8(text.data(), static_cast<int>(text.size()))));
            receivingLength = !receivingLength;
        }
    }

    void handOver(const juce::var& object)
    {
        if (!object.isObject())
            return;
        const auto command = object.getProperty("cmd", {}).toString();
        const auto url = object.getProperty("params", {}).getProperty("url", {}).toString();
        auto done = std::make_shared<juce::WaitableEvent>();
        juce::MessageManager::callAsync(
            [this, done, command, url]
            {
                handle(command, url);
                done->signal();
            });
        while (!done->wait(50) && !threadShouldExit())
        {
        }
    }

    int channel;
    Handler handle;
    int control[2] = {-1, -1};
    bool receivingLength = true;
    std::size_t filled = 0;
    char lengthBytes[sizeof(std::size_t)] = {};
    std::string text;
};

struct HelperPipe
{
    HelperPipe()
    {
        if (::pipe2(ends, O_CLOEXEC) == 0)
            ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK); // as the framework makes it
    }
    ~HelperPipe()
    {
        if (ends[1] >= 0)
            ::close(ends[1]);
    }
    void send(const std::string& frame) const
    {
        ASSERT_EQ(::write(ends[1], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }
    int readEnd() const { return ends[0]; }

    int ends[2] = {-1, -1};
};

class WebViewCommandDrainTest : public ::testing::Test
{
protected:
    void onCommand(const juce::String& command, const juce::String& url)
    {
        commands.emplace_back(command, url);
        if (drain != nullptr && command == "newWindowAttemptingToLoad")
            drain->noteNewWindowRequest(url);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    HelperPipe helper;
    WebViewCommandDrain* drain = nullptr;
    std::vector<std::pair<juce::String, juce::String>> commands;
    FrameworkLikeReader reader{helper.readEnd(),
                               [this](const auto& command, const auto& url) { onCommand(command, url); }};
};

// The swap used to happen at once: begun between a command's length and its text, it made the
// reader take the marker for the rest of that command, and the wait ran out.
TEST_F(WebViewCommandDrainTest, ADrainBegunInsideACommandLetsItArriveWholeAndSeesItsMarker)
{
    reader.pauseAfterFirstLength = true;
    reader.startThread();
    helper.send(commandFrame("pageFinishedLoading", "http://127.0.0.1:1/page"));
    reader.lengthRead.wait(-1);
    {
        WebViewCommandDrain commandDrain(helper.readEnd());
        drain = &commandDrain;
        reader.resume.signal();
        EXPECT_TRUE(commandDrain.waitForMarker());
        drain = nullptr;
        reader.stop(); // the browser is gone before its drain
    }
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(),
              std::make_pair(juce::String("pageFinishedLoading"), juce::String("http://127.0.0.1:1/page")));
}

// A browser that cannot be destroyed lives on with its reader thread: the channel that thread polls
// stays open and quiet, where a closed one made it spin.
TEST_F(WebViewCommandDrainTest, TheChannelOfABrowserLeftAliveStaysOpenAndQuiet)
{
    reader.startThread();
    {
        WebViewCommandDrain commandDrain(helper.readEnd());
        drain = &commandDrain;
        ASSERT_TRUE(commandDrain.waitForMarker());
        drain = nullptr;
        commandDrain.keepOpenForLiveBrowser();
    }
    pollfd channel{helper.readEnd(), POLLIN, 0};
    EXPECT_EQ(::poll(&channel, 1, 0), 0) << "revents " << channel.revents;
    helper.send(commandFrame("pageFinishedLoading", "http://127.0.0.1:1/late"));
    EXPECT_EQ(::poll(&channel, 1, 0), 0) << "the helper's later commands reach the reader";
    reader.stop();
}
// The standalone program quits right after a drain, from inside a callback of the main loop. A wait
// that ran out used to leave that loop taking the turn for an idle one and sleeping on, quit received.
TEST_F(WebViewCommandDrainTest, TheMainLoopEndsAfterAWaitThatRanOut)
{
    bool drained = true;
    juce::MessageManager::callAsync(
        [this, &drained]
        {
            WebViewCommandDrain commandDrain(helper.readEnd()); // no reader: the marker stays unread
            drained = commandDrain.waitForMarker(50);
            juce::JUCEApplicationBase::quit();
        });
    juce::MessageManager::getInstance()->runDispatchLoop();
    EXPECT_FALSE(drained);
}

// The pipe a descriptor is open on, or {0, 0} when it is closed.
std::pair<dev_t, ino_t> pipeOf(int fd)
{
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0)
        return {0, 0};
    return {info.st_dev, info.st_ino};
}

int openDescriptors()
{
    int count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr)
        return -1;
    while (const dirent* entry = ::readdir(folder))
        count += entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(folder) ? 1 : 0;
    ::closedir(folder);
    return count;
}

// The pipes the framework's Linux web view opens for a browser, in its order, of which it keeps the
// read end of the helper's commands, its write end of the pipe to the helper (the other two ends
// leave with the helper: here they are closed) and both ends of its reader thread's control pipe.
struct FrameworkLikeBrowserPipes
{
    FrameworkLikeBrowserPipes()
    {
        int fromHelper[2] = {-1, -1};
        int toHelper[2] = {-1, -1};
        EXPECT_EQ(::pipe(fromHelper), 0);
        EXPECT_EQ(::pipe(toHelper), 0);
        ::close(fromHelper[1]);
        ::close(toHelper[0]);
        commandChannel = fromHelper[0];
        writeToHelper = toHelper[1];
        EXPECT_EQ(::pipe(control), 0);
    }

    int commandChannel = -1;
    int writeToHelper = -1;
    int control[2] = {-1, -1};
};

// Each browser closed used to leave its control pipe and its end of the pipe to the helper open. The
// drain closes them once the browser is gone, but only while each number still refers to the pipe
// it had, and none of a kind that cannot be told apart from a pipe opened elsewhere meanwhile.
TEST(WebViewBrowserPipes, TheDrainClosesWhatTheBrowserLeftOpenAndNothingElse)
{
    struct Case
    {
        const char* what;
        bool pipeOpenedMeanwhile;
        bool controlWriteEndTakenOver; // closed and its number taken by another pipe
        bool browserLeftAlive;
    };
    const Case cases[] = {{"a closed browser", false, false, false},
                          {"a browser left alive", false, false, true},
                          {"a number taken over", false, true, false},
                          {"another pipe made meanwhile", true, false, false}};
    const std::pair<dev_t, ino_t> closed{0, 0};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::unique_ptr<FrameworkLikeBrowserPipes> browser;
        int elsewhere[2] = {-1, -1};
        std::vector<WebViewPipeEnd> noted;
        {
            const WebViewHelperGuard guard;
            browser = std::make_unique<FrameworkLikeBrowserPipes>();
            if (c.pipeOpenedMeanwhile)
            {
                ASSERT_EQ(::pipe(elsewhere), 0);
            }
            EXPECT_EQ(guard.helperCommandChannel(), browser->commandChannel);
            noted = guard.pipesLeftOpenByBrowser();
        }
        ::close(browser->commandChannel); // the drain's own business, tested above

        const bool controlKept = c.browserLeftAlive || c.pipeOpenedMeanwhile;
        std::vector<std::pair<int, std::pair<dev_t, ino_t>>> expected; // each descriptor's pipe after
        {
            WebViewCommandDrain drain(-1, noted);
            if (c.controlWriteEndTakenOver)
            {
                int other[2] = {-1, -1};
                ASSERT_EQ(::pipe(other), 0);
                ::close(browser->control[1]);
                ASSERT_EQ(::dup2(other[1], browser->control[1]), browser->control[1]);
                ::close(other[1]);
                expected.emplace_back(other[0], pipeOf(other[0]));
            }
            const auto keptIf = [&closed](bool kept, int fd)
            { return std::make_pair(fd, kept ? pipeOf(fd) : closed); };
            expected.push_back(keptIf(c.browserLeftAlive, browser->writeToHelper));
            expected.push_back(keptIf(controlKept, browser->control[0]));
            expected.push_back(keptIf(controlKept || c.controlWriteEndTakenOver, browser->control[1]));
            for (const int fd : elsewhere)
                if (fd >= 0)
                    expected.push_back(keptIf(true, fd));
            if (c.browserLeftAlive)
                drain.keepOpenForLiveBrowser();
        }
        for (const auto& [fd, pipe] : expected)
        {
            EXPECT_EQ(pipeOf(fd), pipe) << "descriptor " << fd;
            if (pipe != closed)
                ::close(fd);
        }
    }
}

// Hosts open and close the editor often: each closed web view used to leave three descriptors open,
// until the process could open no file.
TEST(WebViewBrowserPipes, EachClosedEditorGivesBackEveryDescriptor)
{
    juce::ScopedJuceInitialiser_GUI gui;
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display: no web view";
    ZefPluginEditor::pageViewMode = ZefPluginEditor::PageViewMode::webView;
    ZefPluginProcessor processor;
    const auto openAndClose = [&processor]
    {
        ZefPluginEditor editor(processor);
        return editor.getBrowser() != nullptr;
    };
    // The first also opens what the process keeps from then on, such as its display connection.
    if (!openAndClose())
        GTEST_SKIP() << "no web view on this system";
    const int start = openDescriptors();
    for (int opened = 1; opened <= 3; ++opened)
    {
        ASSERT_TRUE(openAndClose());
        EXPECT_EQ(openDescriptors(), start) << "after closing editor " << opened;
    }
}
} // namespace
#endif
