// The local trainer client: its command line, how it reads the trainer's output, and whole jobs run
// against the stand-in trainer in each of its modes, cancelled, refused and busy.
#include "capture/trainer_arguments.h"
#include "capture/trainer_output.h"
#include "support/child_routine.h"
#include "support/scoped_environment.h"
#include "trainer_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

using Capture::TrainerClient;
using namespace trainer_test;

namespace
{
// The separator between the exit code and "see log" in a failure message; failedText builds the
// expected failure message with it.
const juce::String dash = juce::String(juce::CharPointer_UTF8("\xe2\x80\x94"));

// ---------------------------------------------------------------- the command line
TEST(TrainerArguments, CommandLineHoldsItsOptionsInOrder)
{
    const juce::File python("/t/venv/bin/python"), script("/t/train_zef.py"), sweep("/t/input_v3_0_0.wav");
    Capture::TrainerJob job;
    job.outputWav = juce::File("/t/captures/My Amp.wav");
    job.name = "My Amp";
    job.epochs = 100;
    // The fixed head that every case shares: the interpreter, "-u", the script, then input,
    // output, name and epochs, always in that order. Each case appends its own tail after it.
    const juce::StringArray base{"/t/venv/bin/python",
                                 "-u",
                                 "/t/train_zef.py",
                                 "--input",
                                 "/t/input_v3_0_0.wav",
                                 "--output",
                                 "/t/captures/My Amp.wav",
                                 "--name",
                                 "My Amp",
                                 "--epochs",
                                 "100"};

    // An empty gear or tone leaves out that flag, and latencyKnown adds "--latency 0". Only a
    // positive targetEsr adds "--esr", written with six decimals, so 0.01 becomes "0.010000". The
    // 0.0 and -1.0 cases add nothing.
    struct Case
    {
        const char* gear;
        const char* tone;
        bool latencyKnown;
        double targetEsr;
        juce::StringArray tail;
    };
    // The last case fixes the order of the optional flags when all are present: gear, tone,
    // latency, esr.
    const Case cases[] = {
        {"", "", false, 0.0, {}},
        {"amp_cab", "", false, 0.0, {"--gear", "amp_cab"}},
        {"", "crunch", false, 0.0, {"--tone", "crunch"}},
        {"", "", true, 0.0, {"--latency", "0"}},
        {"", "", false, 0.01, {"--esr", "0.010000"}},
        {"", "", false, -1.0, {}},
        {"pedal",
         "hi_gain",
         true,
         0.002,
         {"--gear", "pedal", "--tone", "hi_gain", "--latency", "0", "--esr", "0.002000"}},
    };
    // One job is reused, so each case overwrites all four varying fields and none carries over
    // from the case before.
    for (const auto& c : cases)
    {
        job.gear = c.gear;
        job.tone = c.tone;
        job.latencyKnown = c.latencyKnown;
        job.targetEsr = c.targetEsr;
        auto expected = base;
        expected.addArray(c.tail);
        EXPECT_EQ(Capture::trainerArguments(python, script, sweep, job), expected)
            << c.gear << "|" << c.tone << "|" << c.latencyKnown << "|" << c.targetEsr;
    }
}

TEST(TrainerArguments, GearAndToneMustBeKnownLabels)
{
    // The cases show which labels are accepted: lowercase ASCII letters, digits, '_' and '-', not
    // starting with '-', and up to 32 characters. The 32-character string passes and the
    // 33-character one fails. A leading dash would let a label pose as an option such as
    // "--output".
    const std::pair<const char*, bool> cases[] = {
        {"amp", true},
        {"amp_cab", true},
        {"studio", true},
        {"hi_gain", true},
        {"my-gear_2", true},
        {"x", true},
        {"", false},
        {"-x", false},
        {"--output", false},
        {"Amp", false},
        {"amp cab", false},
        {"amp;rm", false},
        {"a/b", false},
        {"\"amp\"", false},
        {"ampé", false},
        {"abcdefghijklmnopqrstuvwxyz012345", true},
        {"abcdefghijklmnopqrstuvwxyz0123456", false},
    };
    // The label goes through CharPointer_UTF8 so the accented case reaches the check as one
    // non-ASCII character.
    for (const auto& [label, accepted] : cases)
        EXPECT_EQ(Capture::isAcceptedTrainerLabel(juce::String(juce::CharPointer_UTF8(label))), accepted)
            << label;
}

// The C run time's rules (backslashes are literal unless they come before a quote), written out.
TEST(TrainerArguments, WindowsCommandLineEscapesByTheRuntimeRules)
{
    // Worked example: in "a\"b" the backslash before the quote is doubled and the quote escaped,
    // giving a\\\"b inside quotes. Trailing backslashes are doubled before the closing quote ("my
    // dir\" becomes "my dir\\"). Backslashes elsewhere stay single. Empty arguments and those
    // holding a space, tab or quote are quoted; plain ones pass through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {R"(C:\Users\me\python.exe)", R"(C:\Users\me\python.exe)"},
        {R"(C:\Program Files\python.exe)", R"("C:\Program Files\python.exe")"},
        {"", R"("")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(my dir\)", R"("my dir\\")"},
        {R"(my dir\\)", R"("my dir\\\\")"},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& [argument, escaped] : cases)
        EXPECT_EQ(Capture::windowsCommandLine({argument}), juce::String(escaped)) << argument;
    // Each argument is escaped on its own and the results are joined by single spaces.
    EXPECT_EQ(Capture::windowsCommandLine({"a b", "c", "--name", "x\"y"}), R"("a b" c --name "x\"y")");
}

// ---------------------------------------------------------------- output lines
TEST(TrainerOutput, LinesAreReadAsTheirKind)
{
    using Kind = Capture::TrainerLine::Kind;
    // reports says whether epoch and epochs are checked. epoch and epochs are the trainer's
    // zero-based "N/M" plus one, so "Epoch 4/99" gives epoch 5 of 100. An esr of -1 means the line
    // carried no readable ESR.
    struct Case
    {
        const char* line;
        Kind kind;
        bool reports;
        int epoch, epochs;
        double esr;
        std::optional<juce::String> exported;
        std::optional<double> validation;
    };
    // Points the cases fix: a total of 0 or a missing total keeps the progress kind but reports
    // nothing. A leading space makes the line a plain log line. An unreadable ESR gives -1. An
    // exported path loses the spaces around it but keeps inner ones. "Done. Exported:" with
    // nothing after it yields no path.
    const Case cases[] = {
        {"Epoch 4/99 loss 0.31 ESR 0.0213", Kind::progress, true, 5, 100, 0.0213, {}, {}},
        {"Epoch 4/99 loss 0.31", Kind::progress, true, 5, 100, -1.0, {}, {}},
        {"Epoch 0/99", Kind::progress, true, 1, 100, -1.0, {}, {}},
        {"Epoch 3/0 ESR 0.5", Kind::progress, false, 0, 0, 0.5, {}, {}},
        {"Epoch 2", Kind::progress, false, 0, 0, -1.0, {}, {}},
        {"Epoch 1/9 ESR n/a", Kind::progress, true, 2, 10, -1.0, {}, {}},
        {"Epoch 1/9 ESR 0.25  \t ", Kind::progress, true, 2, 10, 0.25, {}, {}},
        {"  Epoch 4/99 ESR 0.1", Kind::log, false, 0, 0, -1.0, {}, {}},
        {"Epochs: 100", Kind::log, false, 0, 0, -1.0, {}, {}},
        {"Done. Exported: /lib/User/Amps/My Amp.zef  ",
         Kind::log,
         false,
         0,
         0,
         -1.0,
         juce::String("/lib/User/Amps/My Amp.zef"),
         {}},
        {"Done. Exported:    /a b.zef", Kind::log, false, 0, 0, -1.0, juce::String("/a b.zef"), {}},
        {"Validation ESR: 0.0123 (best epoch)", Kind::log, false, 0, 0, -1.0, {}, 0.0123},
        {"Validation ESR: 0.5", Kind::log, false, 0, 0, -1.0, {}, 0.5},
        {"Validation ESR: none", Kind::log, false, 0, 0, -1.0, {}, {}},
        {"Done. Exported:", Kind::log, false, 0, 0, -1.0, {}, {}},
        {"some log line", Kind::log, false, 0, 0, -1.0, {}, {}},
        {"   \t", Kind::empty, false, 0, 0, -1.0, {}, {}},
        {"", Kind::empty, false, 0, 0, -1.0, {}, {}},
    };
    for (const auto& c : cases)
    {
        const auto parsed = Capture::parseTrainerLine(c.line);
        EXPECT_EQ(parsed.kind, c.kind) << c.line;
        EXPECT_EQ(parsed.reportsProgress, c.reports) << c.line;
        // Epoch numbers only mean something on a line that reports progress, so they are checked
        // only then.
        if (c.reports)
        {
            EXPECT_EQ(parsed.epoch, c.epoch) << c.line;
            EXPECT_EQ(parsed.epochs, c.epochs) << c.line;
        }
        // ESR is checked on every progress line, even one that reports no progress: "Epoch 3/0 ESR
        // 0.5" still carries 0.5.
        if (c.kind == Kind::progress)
        {
            EXPECT_DOUBLE_EQ(parsed.esr, c.esr) << c.line;
        }
        EXPECT_EQ(parsed.exportedModel, c.exported) << c.line;
        EXPECT_EQ(parsed.validationEsr, c.validation) << c.line;
        // Log text loses only trailing whitespace; leading spaces stay, as in "  Epoch 4/99 ESR
        // 0.1".
        if (c.kind == Kind::log)
        {
            EXPECT_EQ(parsed.text, juce::String(c.line).trimEnd());
        }
    }
}

// Either line end ends a line wherever the chunks are cut; the partial line waits for the rest.
TEST(TrainerOutput, SplitterCutsLinesAtEitherEndWhateverTheChunks)
{
    // CR and LF each end a line on their own, so "\r\n" yields "first" and then an empty line, and
    // "\n\n" yields another empty line.
    const std::string bytes = "first\r\nbar 1\rbar 2\rthird\n\nlast";
    const std::vector<juce::String> expected{"first", "", "bar 1", "bar 2", "third", "", "last"};
    // Chunks of 1, 2, 3 and 7 bytes cut inside "\r\n" and inside words. A chunk of 64 covers all
    // 30 bytes in one feed.
    for (const int chunk : {1, 2, 3, 7, 64})
    {
        Capture::TrainerLineSplitter splitter;
        std::vector<juce::String> lines;
        const auto collect = [&](const juce::String& line) { lines.push_back(line); };
        // The last chunk is shortened to what remains, so feed never reads past the string.
        for (std::size_t at = 0; at < bytes.size(); at += static_cast<std::size_t>(chunk))
            splitter.feed(bytes.data() + at,
                          static_cast<int>(std::min<std::size_t>(chunk, bytes.size() - at)), collect);
        EXPECT_EQ(lines.size(), expected.size() - 1) << chunk; // "last" has no line end yet
        // finish delivers the unterminated tail ("last") as the final line.
        splitter.finish(collect);
        EXPECT_EQ(lines, expected) << chunk;
    }
}

TEST(TrainerOutput, BadBytesAndOverlongLinesAreContained)
{
    // toText replaces each bad byte or malformed sequence with replacement characters instead of
    // dropping it. The cut-off two-byte lead and the stray 0xff give one replacement each. The
    // three-byte sequence gives one per byte.
    const auto replacement = juce::String(juce::CharPointer_UTF8("\xef\xbf\xbd"));
    EXPECT_EQ(Capture::TrainerLineSplitter::toText("Caf\xc3\xa9"),
              juce::String(juce::CharPointer_UTF8("Caf\xc3\xa9")));
    EXPECT_EQ(Capture::TrainerLineSplitter::toText("Caf\xc3 \xff"), "Caf" + replacement + " " + replacement);
    EXPECT_EQ(Capture::TrainerLineSplitter::toText("\xed\xa0\x80"), replacement + replacement + replacement);
    EXPECT_EQ(Capture::TrainerLineSplitter::toText("\xc0\xaf"), replacement + replacement); // overlong '/'

    Capture::TrainerLineSplitter splitter;
    std::vector<juce::String> lines;
    // 200000 bytes with no line end. The line that arrives is exactly maxLineBytes long, and
    // "next" still arrives whole, so the excess does not spill into the following line.
    const std::string longLine(200000, 'y');
    splitter.feed(longLine.data(), static_cast<int>(longLine.size()),
                  [&](const juce::String& l) { lines.push_back(l); });
    splitter.feed("\nnext\n", 6, [&](const juce::String& l) { lines.push_back(l); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].length(), static_cast<int>(Capture::TrainerLineSplitter::maxLineBytes));
    EXPECT_EQ(lines[1], "next");
}

// ---------------------------------------------------------------- whole jobs
struct JobRecord
{
    // Every delivered line, in arrival order across all batches.
    std::vector<juce::String> logs;
    // Counts log callback calls, not lines; the flood test expects its whole backlog in one call.
    int logBatches = 0;
    // One (epoch, total epochs, ESR) entry per progress report.
    std::vector<std::tuple<int, int, double>> progress;
    std::optional<TrainerClient::Result> result;
    // Tests expect exactly one done call per started job and none for a refused one.
    int doneCalls = 0;
    // The log count at the moment the result arrived; comparing it with logs.size() afterwards
    // shows whether anything was logged after the result.
    std::size_t logsAtResult = 0;

    [[nodiscard]] bool logged(const juce::String& text) const
    {
        return std::find(logs.begin(), logs.end(), text) != logs.end();
    }
    // Prefix match, for lines whose end varies, such as a loader's error detail.
    [[nodiscard]] bool loggedStart(const juce::String& text) const
    {
        return std::any_of(logs.begin(), logs.end(),
                           [&](const juce::String& l) { return l.startsWith(text); });
    }
};

// Captures the shared pointer by value, so the record stays alive for as long as the client holds
// the callback.
TrainerClient::LogCallback collectLogs(const std::shared_ptr<JobRecord>& record)
{
    return [record](const juce::StringArray& lines)
    {
        ++record->logBatches;
        record->logs.insert(record->logs.end(), lines.begin(), lines.end());
    };
}

// Whether the process runs: killed, it may stay a zombie until its new parent reaps it.
bool processRuns(int pid)
{
    // Reads the state letter after the last ") ", because the command name in parentheses may
    // itself contain ") ". An empty read means there is no such process. Z (zombie) and X (dead)
    // count as not running.
    const auto stat = juce::File("/proc/" + juce::String(pid) + "/stat").loadFileAsString();
    const auto state = stat.fromLastOccurrenceOf(") ", false, false).substring(0, 1);
    return stat.isNotEmpty() && state != "Z" && state != "X";
}

// Expects the process to end (the limit is only a safety net) and kills it should it not.
void expectProcessEnds(int pid)
{
    // The guard runs on every way out, including a failed expectation, so a process that is still
    // alive is killed and does not outlive the test.
    const juce::ScopeGuard endIt{[pid]
                                 {
                                     if (processRuns(pid))
                                         ::kill(pid, SIGKILL);
                                 }};
    EXPECT_TRUE(dispatchUntil([pid] { return !processRuns(pid); }, std::chrono::seconds(20)));
}

class TrainerClientTest : public ::testing::Test
{
protected:
    // Each job needs the installed trainer and a mono recording at 48000 Hz where the fixture's
    // jobs read it.
    void SetUp() override
    {
        ASSERT_TRUE(trainer.installed);
        ASSERT_TRUE(Capture::isTrainerInstalled());
        ASSERT_TRUE(writeMonoWav(recording, sweepSignal(4800), 48000.0));
    }

    // Defaults: gear "amp", no tone, 5 epochs, known latency and a targetEsr of 0, which adds no
    // "--esr". The done callback also notes how many lines were logged when the result came.
    bool start(const std::shared_ptr<JobRecord>& record, const juce::String& gear = "amp",
               const juce::String& tone = "", int epochs = 5, bool latencyKnown = true,
               double targetEsr = 0.0)
    {
        return client.start(
            recording, "My Amp", gear, tone, epochs, collectLogs(record),
            [record](int epoch, int totalEpochs, double esr)
            { record->progress.emplace_back(epoch, totalEpochs, esr); },
            [record](const TrainerClient::Result& result)
            {
                record->result = result;
                record->logsAtResult = record->logs.size();
                ++record->doneCalls;
            },
            latencyKnown, targetEsr);
    }

    // Starts a job in the given mode and waits for its result and then its thread. It then
    // dispatches 20 ms more, so any late post would show as an extra log line or done call.
    std::shared_ptr<JobRecord> run(const juce::String& mode, int epochs = 5)
    {
        trainer.setMode(mode);
        auto record = std::make_shared<JobRecord>();
        EXPECT_TRUE(start(record, "amp", "", epochs));
        EXPECT_TRUE(dispatchUntil([&] { return record->result.has_value(); })) << mode;
        // The thread ends just after it posts the result.
        EXPECT_TRUE(client.waitForThreadToExit(10000));
        // Anything posted after the result would show up here.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        return record;
    }

    // For example, failedText(3) gives "Training failed (exit code 3) ", then dash, then " see
    // log".
    static juce::String failedText(int code)
    {
        return "Training failed (exit code " + juce::String(code) + ") " + dash + " see log";
    }

    // Members are built in declaration order, so the GUI initialiser exists before the trainer and
    // client, and the client is destroyed first.
    juce::ScopedJuceInitialiser_GUI gui;
    StandInTrainer trainer;
    // Depends on trainer being declared above, since it is built from trainer.folder.
    juce::File recording = trainer.folder.getChildFile("captures/My Amp.wav");
    TrainerClient client;
};

TEST_F(TrainerClientTest, ANormalRunReportsEveryEpochAndTheExportedModel)
{
    auto record = std::make_shared<JobRecord>();
    // amp_cab, crunch, a known latency and 0.01 exercise every optional flag at once.
    ASSERT_TRUE(start(record, "amp_cab", "crunch", 5, true, 0.01));
    ASSERT_TRUE(dispatchUntil([&] { return record->result.has_value(); }));

    // The stand-in received exactly the client's command line and accepted it.
    EXPECT_EQ(trainer.receivedArguments(), client.getArguments());
    // The first argument is the interpreter from trainerPythonFile, not a path given by the test.
    EXPECT_EQ(client.getArguments()[0], Capture::trainerPythonFile().getFullPathName());
    EXPECT_TRUE(client.getArguments().joinIntoString(" ").endsWith(
        "--epochs 5 --gear amp_cab --tone crunch --latency 0 --esr 0.010000"));

    // The model is expected in the export folder, named after the job with a .zef extension.
    const auto expectedModel = StandInTrainer::exportFolder().getChildFile("My Amp.zef").getFullPathName();
    EXPECT_TRUE(record->result->ok);
    EXPECT_EQ(record->result->message, "");
    EXPECT_EQ(record->result->modelPath, expectedModel);
    EXPECT_DOUBLE_EQ(record->result->esr, 0.0123);
    EXPECT_EQ(record->doneCalls, 1);

    // Epochs 1 to 5 of 5, each with the ESR the trainer printed, in order.
    const std::vector<std::tuple<int, int, double>> expectedProgress{
        {1, 5, 0.5}, {2, 5, 0.25}, {3, 5, 0.1667}, {4, 5, 0.125}, {5, 5, 0.1}};
    EXPECT_EQ(record->progress, expectedProgress);
    EXPECT_TRUE(record->logged("ZEF stand-in trainer"));
    EXPECT_TRUE(record->logged("Validation ESR: 0.0123 (best epoch)"));
    EXPECT_TRUE(record->logged("Done. Exported: " + expectedModel));
    // Epoch lines become progress reports and never appear in the log.
    EXPECT_FALSE(record->loggedStart("Epoch "));
    EXPECT_FALSE(client.isThreadRunning());
}

TEST_F(TrainerClientTest, EveryStandInModeEndsAsTheTrainerSaid)
{
    // A fixed prefix followed by the reason the exported model was refused.
    const auto refused = [](const char* reason) { return "Exported model refused: " + juce::String(reason); };
    struct Case
    {
        const char* mode;
        bool ok;
        // 0 for jobs whose trainer exited cleanly but still failed, so their message reads "exit
        // code 0".
        int exitCode; // of the failure message
        std::size_t progressReports;
        juce::String expectedLog;
    };
    // "nodone" fails despite exit 0 because no "Done. Exported:" line came. "epoch00" yields no
    // progress reports. "garbage" ends in ": " because the loader's detail follows it.
    const Case cases[] = {
        {"exit3", false, 3, 0, "Training diverged"},
        {"nomodel", false, 0, 5, refused("the model file does not exist")},
        {"nodone", false, 0, 5, "Validation ESR: 0.0123 (best epoch)"},
        {"cr", true, 0, 5, "ZEF stand-in trainer"},
        {"nonewline", true, 0, 5, "ZEF stand-in trainer"},
        {"slow", true, 0, 5, "ZEF stand-in trainer"},
        {"badutf8", true, 0, 5,
         "Caf" + juce::String(juce::CharPointer_UTF8("\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd")) + " bytes"},
        {"stderr", true, 0, 5, "warning: stderr line 3"},
        {"epoch00", true, 0, 0, "ZEF stand-in trainer"},
        {"link", false, 0, 5, refused("the model file is a link")},
        {"outside", false, 0, 5, refused("the model file lies outside the library's Amps folder")},
        {"garbage", false, 0, 5, "Exported model refused: the model file does not load: "},
    };
    for (const auto& c : cases)
    {
        const auto record = run(c.mode);
        ASSERT_TRUE(record->result) << c.mode;
        EXPECT_EQ(record->doneCalls, 1) << c.mode;
        EXPECT_EQ(record->result->ok, c.ok) << c.mode;
        EXPECT_EQ(record->result->message, c.ok ? juce::String() : failedText(c.exitCode)) << c.mode;
        EXPECT_EQ(record->result->modelPath.isNotEmpty(), c.ok) << c.mode;
        EXPECT_EQ(record->progress.size(), c.progressReports) << c.mode;
        // An expected line ending in ": " has a varying end, so only its start is compared.
        EXPECT_TRUE(c.expectedLog.endsWith(": ") ? record->loggedStart(c.expectedLog)
                                                 : record->logged(c.expectedLog))
            << c.mode << " did not log " << c.expectedLog;
        // The export folder is removed after each case so the next mode cannot find an earlier
        // model.
        EXPECT_FALSE(record->loggedStart("Epoch ")) << c.mode;
        (void)StandInTrainer::exportFolder().deleteRecursively();
    }
}

TEST_F(TrainerClientTest, AMegabyteOfOutputArrivesWholeAndInOrder)
{
    const auto record = run("big");
    ASSERT_TRUE(record->result);
    EXPECT_TRUE(record->result->ok);
    std::vector<int> numbers;
    const juce::String* longLine = nullptr;
    for (const auto& line : record->logs)
    {
        if (line.startsWith("log line "))
        {
            // The line number sits at characters 9 to 13. Every such line is 63 characters long,
            // which shows lines were neither merged nor cut.
            numbers.push_back(line.substring(9, 14).getIntValue());
            EXPECT_EQ(line.length(), 63);
        }
        if (line.startsWith("yyyy"))
            longLine = &line;
    }
    // 16384 lines of 63 characters make about a megabyte. Numbers 0 to 16383 in sequence show that
    // none were lost or reordered.
    ASSERT_EQ(numbers.size(), 16384u);
    for (int i = 0; i < 16384; ++i)
        ASSERT_EQ(numbers[static_cast<std::size_t>(i)], i);
    ASSERT_NE(longLine, nullptr);
    // The one overlong line in the output is cut to maxLineBytes, as in the splitter test.
    EXPECT_EQ(longLine->length(), static_cast<int>(Capture::TrainerLineSplitter::maxLineBytes));
    EXPECT_EQ(record->progress.size(), 5u);
}

// A trainer that prints faster than the message thread takes its lines (here the message thread takes
// none until the trainer has ended) leaves a bounded backlog: its latest lines in order, after one
// that counts the skipped ones, and the result right behind them.
TEST_F(TrainerClientTest, AFloodOfOutputKeepsItsLatestLinesAndCountsTheRest)
{
    // The job is started and the thread awaited without dispatching, so every line piles up in the
    // client's backlog before anything is taken.
    trainer.setMode("flood");
    auto record = std::make_shared<JobRecord>();
    ASSERT_TRUE(start(record));
    trainer.letGo();
    ASSERT_TRUE(client.waitForThreadToExit(60000));
    ASSERT_TRUE(dispatchUntil([&] { return record->result.has_value(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_TRUE(record->result->ok);
    EXPECT_EQ(record->progress.size(), 5u);
    // Nothing was logged after the result arrived.
    EXPECT_EQ(record->logsAtResult, record->logs.size());
    EXPECT_EQ(record->logBatches, 1); // the whole backlog in one delivery

    // Two lines before the flood of 200000 and two after it: 200004 logged in all.
    ASSERT_GT(record->logs.size(), 3u);
    const auto& counted = record->logs.front();
    const auto ellipsis = juce::String(juce::CharPointer_UTF8("\xe2\x80\xa6 "));
    ASSERT_TRUE(counted.startsWith(ellipsis) && counted.endsWith(" lines skipped")) << counted;
    // kept counts the lines after the count line. The skipped count plus kept must make 200004, so
    // every line is either kept or counted.
    const auto kept = static_cast<juce::int64>(record->logs.size()) - 1;
    EXPECT_EQ(counted.substring(ellipsis.length()).getLargeIntValue() + kept, 200004);
    // The backlog respects both the line limit and the character limit.
    EXPECT_LE(kept, TrainerClient::maxPendingLines);
    juce::int64 keptChars = 0;
    for (std::size_t i = 1; i < record->logs.size(); ++i)
        keptChars += record->logs[i].length();
    EXPECT_LE(keptChars, TrainerClient::maxPendingChars);

    const auto size = record->logs.size();
    EXPECT_EQ(record->logs[size - 1],
              "Done. Exported: " +
                  StandInTrainer::exportFolder().getChildFile("My Amp.zef").getFullPathName());
    EXPECT_EQ(record->logs[size - 2], "Validation ESR: 0.0123 (best epoch)");
    // The last flood line sits right before the two closing lines, showing that the newest lines
    // are the ones kept.
    ASSERT_TRUE(record->logs[size - 3].startsWith("flood line 199999 "));
    // Kept flood lines carry consecutive numbers at characters 11 to 16, so the kept run has no
    // gaps.
    for (std::size_t i = 2; i < size - 2; ++i)
        ASSERT_EQ(record->logs[i].substring(11, 17).getIntValue(),
                  record->logs[i - 1].substring(11, 17).getIntValue() + 1)
            << i;
}

// A worker the trainer started and left behind does not run on once the trainer has ended.
TEST_F(TrainerClientTest, AWorkerTheTrainerLeftEndsWithIt)
{
    const auto record = run("worker");
    ASSERT_TRUE(record->result);
    EXPECT_TRUE(record->result->ok);
    // The worker's process id, as written to this file; a missing or unreadable file gives 0,
    // which the next check rejects.
    const int worker =
        trainer.folder.getChildFile("standin_worker_pid.txt").loadFileAsString().trim().getIntValue();
    ASSERT_GT(worker, 0);
    expectProcessEnds(worker);
}

#if defined(__linux__)
// Carries the job's arguments to the child copy of this program, one argument per line.
constexpr const char* trainerArgumentsVariable = "ZEF_TEST_TRAINER_ARGUMENTS";

// A trainer does not outlive the program that started it: killed with no chance to clean up, the
// program takes its trainer along instead of leaving it to train for hours and file nothing.
TEST_F(TrainerClientTest, TheTrainerEndsWhenTheProgramIsKilled)
{
    // In this mode the trainer does not finish on its own.
    trainer.setMode("hang");
    Capture::TrainerJob job;
    job.outputWav = recording;
    job.name = "Orphan";
    job.epochs = 1;
    const auto arguments = Capture::trainerArguments(
        Capture::trainerPythonFile(), Capture::trainerScriptFile(), Capture::captureInputFile(), job);
    // The destructor kills the child program however the test leaves this scope, including a
    // failed assertion.
    struct Program
    {
        juce::ChildProcess process;
        // However the test ends.
        ~Program() { process.kill(); }
    } program;
    {
        // The variables are set only while the child starts, and the child inherits them.
        const zef_test::ScopedEnvironment passed(trainerArgumentsVariable,
                                                 arguments.joinIntoString("\n").toRawUTF8());
        // Makes the child run the startTrainer routine below.
        const zef_test::ScopedEnvironment child(zef_test::childRoutineVariable, "startTrainer");
        ASSERT_TRUE(program.process.start(
            juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName(),
            juce::ChildProcess::wantStdOut));
    }
    // The child passes on a single byte, and it is read before the kill so the trainer is known to
    // be running.
    char first = 0;
    ASSERT_EQ(program.process.readProcessOutput(&first, 1), 1) << "the program ended";
    ASSERT_EQ(first, 'Z') << "the stand-in did not start";
    const int pid = trainer.processId();
    ASSERT_GT(pid, 0);
    // Only the program is killed, never the trainer; the trainer must then end on its own account.
    ASSERT_TRUE(program.process.kill());
    expectProcessEnds(pid);
}

// The program of the test above: starts the trainer, passes on its first byte of output, and waits
// to be killed.
ZEF_TEST_CHILD_ROUTINE(startTrainer)
{
    juce::StringArray arguments;
    // addLines splits at line ends, matching how the test joined the arguments.
    arguments.addLines(juce::SystemStats::getEnvironmentVariable(trainerArgumentsVariable, {}));
    Capture::TrainerProcess process;
    if (arguments.isEmpty() || !process.start(arguments))
        return 1;
    char first = 0;
    // Retries until read returns something other than 0, with a 1000 ms wait per try.
    while (process.read(&first, 1, 1000) == 0)
    {
    }
    std::fwrite(&first, 1, 1, stdout);
    std::fflush(stdout);
    // Waits on an event that nothing signals, so the routine ends only when it is killed.
    juce::WaitableEvent().wait();
    return 0;
}
#endif

// A silent trainer cannot hold a cancel: the child is gone and the job reports "Cancelled".
TEST_F(TrainerClientTest, CancelEndsAHangingTrainer)
{
    trainer.setMode("hang");
    auto record = std::make_shared<JobRecord>();
    ASSERT_TRUE(start(record));
    // Waits until the trainer is running, so the cancel meets a live child.
    ASSERT_TRUE(dispatchUntil([&] { return record->logged("Training started"); }));
    const int pid = trainer.processId();
    ASSERT_GT(pid, 0);
    // Signal 0 only tests whether the process exists.
    ASSERT_EQ(::kill(pid, 0), 0); // it runs

    // The next check expects the thread to have ended by the time cancel returns.
    client.cancel();
    EXPECT_FALSE(client.isThreadRunning());
    // Cleared first so that a stale errno is not what gets checked.
    errno = 0;
    // A zombie still answers kill with success, so -1 with ESRCH shows the child was also reaped.
    EXPECT_EQ(::kill(pid, 0), -1); // gone, and reaped
    EXPECT_EQ(errno, ESRCH);

    ASSERT_TRUE(dispatchUntil([&] { return record->result.has_value(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_FALSE(record->result->ok);
    EXPECT_EQ(record->result->message, "Cancelled");
    EXPECT_EQ(record->doneCalls, 1);
}

TEST_F(TrainerClientTest, ASecondStartWhileRunningIsRefusedAndLeavesTheFirstJob)
{
    trainer.setMode("hang");
    auto first = std::make_shared<JobRecord>();
    ASSERT_TRUE(start(first));
    // Saved to show that the refused start leaves the first job's arguments untouched.
    const auto arguments = client.getArguments();

    auto second = std::make_shared<JobRecord>();
    // Refused while the first job runs; the second job's callbacks are never called.
    EXPECT_FALSE(client.start(
        trainer.folder.getChildFile("captures/Other.wav"), "Other", "", "", 7, collectLogs(second), {},
        [second](const TrainerClient::Result&) { ++second->doneCalls; }, false, 0.0));
    EXPECT_EQ(client.getArguments(), arguments);

    ASSERT_TRUE(dispatchUntil([&] { return first->logged("Training started"); }));
    client.cancel();
    ASSERT_TRUE(dispatchUntil([&] { return first->result.has_value(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(first->result->message, "Cancelled");
    EXPECT_EQ(second->doneCalls, 0);
    EXPECT_TRUE(second->logs.empty());
}

TEST_F(TrainerClientTest, NothingStartsWithoutATrainerOrWithAnUnknownLabel)
{
    auto record = std::make_shared<JobRecord>();
    // "--help" is not an accepted gear, and "Crunch Tone" is not an accepted tone.
    EXPECT_FALSE(start(record, "--help"));
    EXPECT_FALSE(start(record, "amp", "Crunch Tone"));

    // Without the capture input file the trainer no longer counts as installed, and start refuses.
    ASSERT_TRUE(Capture::captureInputFile().deleteFile());
    EXPECT_FALSE(Capture::isTrainerInstalled());
    EXPECT_FALSE(start(record));

    // Dispatching here would reveal any late done call.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_FALSE(client.isThreadRunning());
    EXPECT_EQ(record->doneCalls, 0);
}

TEST_F(TrainerClientTest, AnInterpreterThatCannotRunFailsToStart)
{
    // Without execute permission start still succeeds, but the job then fails to launch the
    // process and reports that as its result.
    ASSERT_TRUE(Capture::trainerPythonFile().setExecutePermission(false));
    const auto record = run("");
    ASSERT_TRUE(record->result);
    EXPECT_FALSE(record->result->ok);
    EXPECT_EQ(record->result->message, "Failed to start the trainer process");
}

// The client outlives nothing it posted: a job still running when the client goes is cancelled and
// its result still arrives.
TEST_F(TrainerClientTest, DestroyingTheClientCancelsItsJob)
{
    trainer.setMode("hang");
    auto record = std::make_shared<JobRecord>();
    {
        // Destroyed at the end of this block while the trainer still hangs, so its destructor must
        // cancel the job.
        TrainerClient other;
        ASSERT_TRUE(other.start(
            recording, "My Amp", "", "", 5, collectLogs(record), {},
            [record](const TrainerClient::Result& result)
            {
                record->result = result;
                ++record->doneCalls;
            },
            false, 0.0));
        ASSERT_TRUE(dispatchUntil([&] { return record->logged("Training started"); }));
    }
    // The result still reaches the record after the client is gone.
    ASSERT_TRUE(dispatchUntil([&] { return record->result.has_value(); }));
    EXPECT_EQ(record->result->message, "Cancelled");
}
} // namespace
