// The web view reader thread's zero-time-out polls wait a little instead of spinning; every other
// poll keeps its time-out, and the program's poll is ours, not the C library's.
#include "editor/webview_poll.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#if JUCE_LINUX
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>
#endif

// Only a zero time-out asked for on the reader thread becomes readerWaitMs. Zero elsewhere, -1
// (wait for ever) and positive time-outs pass through unchanged.
TEST(WebViewPollTest, OnlyTheReadersZeroTimeOutsWait)
{
    struct Row
    {
        int requested;
        bool reader;
        int used;
    };
    for (const auto& row : {Row{0, true, WebViewPoll::readerWaitMs}, Row{0, false, 0}, Row{-1, true, -1},
                            Row{5, true, 5}, Row{100, false, 100}})
        EXPECT_EQ(WebViewPoll::timeoutFor(row.requested, row.reader), row.used)
            << row.requested << (row.reader ? " on the reader" : " elsewhere");
}

#if JUCE_LINUX
// dladdr reports the loaded object each symbol lives in. poll must come from a different object
// than the C library's ppoll, which shows the program's own poll is the one called.
TEST(WebViewPollTest, TheProgramsPollIsOursAndStillReportsReadyPipes)
{
    Dl_info ours{}, library{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&::poll), &ours), 0);
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&::ppoll), &library), 0);
    EXPECT_NE(ours.dli_fbase, library.dli_fbase) << "poll comes from " << ours.dli_fname;

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The thread is named as the framework's reader. The test expects onReaderThread to be true
    // inside it and false on the test's own thread.
    struct Reader : juce::Thread
    {
        explicit Reader(int fd)
            : juce::Thread("Webview")
            , readEnd(fd)
        {
        }
        void run() override
        {
            named = WebViewPoll::onReaderThread();
            // The byte is already written when this poll runs, so the poll must report the pipe
            // ready (1) even though its zero time-out is turned into a wait.
            ready.wait(-1);
            pollfd watched{readEnd, POLLIN, 0};
            readable = ::poll(&watched, 1, 0);
        }
        int readEnd;
        bool named = false;
        // Stays -2 if the poll never ran.
        int readable = -2;
        juce::WaitableEvent ready;
    } reader(ends[0]);
    reader.startThread();
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    reader.ready.signal();
    // Waiting without limit for run to end makes the fields read below final.
    reader.stopThread(-1);
    ::close(ends[0]);
    ::close(ends[1]);

    EXPECT_TRUE(reader.named);
    EXPECT_FALSE(WebViewPoll::onReaderThread());
    EXPECT_EQ(reader.readable, 1);
}
#endif
