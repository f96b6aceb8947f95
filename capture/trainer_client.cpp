/*
 * Runs one trainer job on the client's thread. It starts the process with arguments built on the
 * message thread, reads the output in chunks, splits it into lines, and parses those into log
 * lines, epoch reports and result fields. An announced model must pass a check before the job
 * counts as a success. Everything bound for the message thread goes through the Outbox, which
 * queued deliveries hold by shared pointer, so it outlives a client that has moved on. A cancel is
 * checked before the start, between reads and after the model check, and a cancelled job posts
 * "Cancelled" in place of any result.
 */
#include "capture/trainer_client.h"

#include "capture/trainer_folder.h"
#include "capture/trainer_output.h"
#include "engine/zef_model_processor.h"
#include "library/library_folders.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <deque>
#include <filesystem>
#include <mutex>
#include <vector>

namespace Capture
{
namespace
{
// How long one read waits for output, and how long the loop sleeps when the output is closed but
// the trainer still runs. It bounds how late a cancel is noticed between reads.
constexpr int readWaitMs = 50;

// On Windows the wide form keeps the path's non-ASCII characters. Elsewhere toStdString gives
// UTF-8.
std::filesystem::path toPath(const juce::String& path)
{
#if JUCE_WINDOWS
    return std::filesystem::path(path.toWideCharPointer());
#else
    return std::filesystem::path(path.toStdString());
#endif
}
} // namespace

// One job's log lines and epoch reports on their way to the message thread, and its callbacks. The
// job's thread adds; a delivery posted to the message thread takes everything gathered so far. A
// delivery is posted only when none is on its way, so the message queue never holds more than one.
class TrainerClient::Outbox : public std::enable_shared_from_this<Outbox>
{
public:
    Outbox(LogCallback logCallback, ProgressCallback progressCallback, DoneCallback doneCallback)
        : onLog(std::move(logCallback))
        , onProgress(std::move(progressCallback))
        , onDone(std::move(doneCallback))
    {
    }

    // Job thread.
    void addLine(const juce::String& line)
    {
        // With no log callback, lines are neither kept nor posted.
        if (!onLog)
            return;
        {
            const std::lock_guard guard(lock);
            lines.push_back(line);
            pendingChars += line.length();
            // The oldest lines go first until both bounds hold, but the character bound never
            // removes the newest line, so one huge line still arrives. For example, with 20000
            // lines waiting, the next one pushes out the first and skippedLines becomes 1.
            while (static_cast<int>(lines.size()) > maxPendingLines ||
                   (pendingChars > maxPendingChars && lines.size() > 1))
            {
                pendingChars -= lines.front().length();
                lines.pop_front();
                ++skippedLines;
            }
        }
        postDelivery();
    }

    // Job thread.
    void addReport(int epoch, int epochs, double esr)
    {
        if (!onProgress)
            return;
        {
            const std::lock_guard guard(lock);
            reports.push_back({epoch, epochs, esr});
            // Only the newest maxPendingReports are kept.
            if (static_cast<int>(reports.size()) > maxPendingReports)
                reports.pop_front();
        }
        postDelivery();
    }

    // Any thread: what is still waiting, then the result.
    void postResult(Result result)
    {
        // The result is posted on its own rather than through postDelivery, so it goes out even
        // while a delivery is queued. deliver runs first, so lines and reports still waiting reach
        // their callbacks before onDone does.
        juce::MessageManager::callAsync(
            [self = shared_from_this(), result = std::move(result)]
            {
                self->deliver();
                if (self->onDone)
                    self->onDone(result);
            });
    }

private:
    struct Report
    {
        int epoch = 0;
        int epochs = 0;
        double esr = -1.0;
    };

    void postDelivery()
    {
        {
            const std::lock_guard guard(lock);
            // exchange sets the flag and returns its old value. If a delivery is already queued,
            // it will take this item too, so nothing more is posted.
            if (std::exchange(deliveryPosted, true))
                return;
        }
        // The captured shared pointer keeps this outbox alive until the delivery runs, even after
        // the client has replaced it with a new one.
        juce::MessageManager::callAsync([self = shared_from_this()] { self->deliver(); });
    }

    // Message thread.
    void deliver()
    {
        juce::StringArray batch;
        std::vector<Report> taken;
        {
            const std::lock_guard guard(lock);
            // The flag is cleared under the lock before the items are taken, so anything added
            // after this point posts a fresh delivery.
            deliveryPosted = false;
            // The count of skipped lines leads the batch, ahead of the lines that survived.
            if (skippedLines > 0)
                batch.add(juce::String(juce::CharPointer_UTF8("\xe2\x80\xa6 ")) + juce::String(skippedLines) +
                          (skippedLines == 1 ? " line skipped" : " lines skipped"));
            for (auto& line : lines)
                batch.add(std::move(line));
            lines.clear();
            pendingChars = 0;
            skippedLines = 0;
            taken.assign(reports.begin(), reports.end());
            reports.clear();
        }
        // The callbacks run outside the lock, so the job thread can keep adding while they work.
        if (!batch.isEmpty())
            onLog(batch);
        for (const auto& report : taken)
            onProgress(report.epoch, report.epochs, report.esr);
    }

    const LogCallback onLog;
    const ProgressCallback onProgress;
    const DoneCallback onDone;

    std::mutex lock;
    std::deque<juce::String> lines;
    juce::int64 pendingChars = 0;
    juce::int64 skippedLines = 0;
    std::deque<Report> reports;
    bool deliveryPosted = false;
};

TrainerClient::TrainerClient()
    : juce::Thread("ZEF Trainer")
{
}

TrainerClient::~TrainerClient()
{
    cancel();
}

bool TrainerClient::start(const juce::File& outputWav, const juce::String& name, const juce::String& gear,
                          const juce::String& tone, int epochs, LogCallback newOnLog,
                          ProgressCallback newOnProgress, DoneCallback newOnDone, bool latencyKnown,
                          double targetEsr)
{
    // This is checked first, so a running job's arguments and outbox are never replaced.
    if (isThreadRunning() || !isTrainerInstalled())
        return false;
    if ((gear.isNotEmpty() && !isAcceptedTrainerLabel(gear)) ||
        (tone.isNotEmpty() && !isAcceptedTrainerLabel(tone)))
        return false;

    TrainerJob job;
    job.outputWav = outputWav;
    job.name = name;
    job.gear = gear;
    job.tone = tone;
    job.epochs = epochs;
    job.latencyKnown = latencyKnown;
    job.targetEsr = targetEsr;
    // The arguments are built here, once per job, and run reads them from args.
    args = trainerArguments(trainerPythonFile(), trainerScriptFile(), captureInputFile(), job);
    // Each job gets a fresh outbox. An earlier job's outbox lives on only in the deliveries it has
    // already queued.
    outbox = std::make_shared<Outbox>(std::move(newOnLog), std::move(newOnProgress), std::move(newOnDone));
    // If the thread fails to start, the new outbox is dropped, so none of its callbacks ever runs.
    if (!startThread())
    {
        outbox = nullptr;
        return false;
    }
    return true;
}

void TrainerClient::cancel()
{
    // The stop request first, so the job cannot take the killed trainer for a finished one; then the
    // trainer, so a silent one cannot hold the job.
    signalThreadShouldExit();
    process.kill();
    (void)stopThread(cancelWaitMs);
}

void TrainerClient::run()
{
    // Each cancelled exit of run comes through here. The process is killed and reaped before
    // "Cancelled" is posted.
    const auto cancelled = [this]
    {
        process.killAndWait();
        Result result;
        result.message = "Cancelled";
        post(result);
    };
    // A cancel that arrives before the thread gets going means the trainer is never started.
    if (threadShouldExit())
        return cancelled();

    Result result;
    if (!process.start(args))
    {
        result.message = "Failed to start the trainer process";
        return post(result);
    }

    TrainerLineSplitter splitter;
    // Parsed lines fill in result as they arrive, setting the exported path and the validation
    // ESR.
    const auto onLine = [this, &result](const juce::String& line) { handleLine(line, result); };
    std::array<char, 8192> chunk{};
    const int capacity = static_cast<int>(chunk.size());
    for (;;)
    {
        if (threadShouldExit())
            return cancelled(); // a partial line is dropped
        // count is positive for data, 0 when nothing arrived in time, and negative once the output
        // is closed.
        const int count = process.read(chunk.data(), capacity, readWaitMs);
        if (count > 0)
        {
            splitter.feed(chunk.data(), count, onLine);
            continue;
        }
        if (process.hasEnded())
        {
            // Whatever the trainer wrote before it exited is still in the pipe.
            int rest = 0;
            // Reads without waiting until the pipe is empty. A cancel stops this drain, and the
            // check after the loop catches it.
            while (!threadShouldExit() && (rest = process.read(chunk.data(), capacity, 0)) > 0)
                splitter.feed(chunk.data(), rest, onLine);
            break;
        }
        if (count < 0)
            wait(readWaitMs); // the output is closed but the trainer still runs
    }
    if (threadShouldExit())
        return cancelled();
    // This runs only after a full drain. A last line without a line end is passed on here, and it
    // may carry the exported path.
    splitter.finish(onLine);
    finishJob(result);
}

void TrainerClient::handleLine(const juce::String& line, Result& result)
{
    const auto parsed = parseTrainerLine(line);
    if (parsed.kind == TrainerLine::Kind::empty)
        return;
    if (parsed.kind == TrainerLine::Kind::progress)
    {
        // Progress lines are never logged. Those without a usable epoch count are dropped
        // entirely.
        if (parsed.reportsProgress)
            outbox->addReport(parsed.epoch, parsed.epochs, parsed.esr);
        return;
    }
    // A later announcement replaces an earlier one, so the last line of each kind wins.
    if (parsed.exportedModel)
        result.modelPath = *parsed.exportedModel;
    if (parsed.validationEsr)
        result.esr = *parsed.validationEsr;
    outbox->addLine(parsed.text);
}

void TrainerClient::finishJob(Result& result)
{
    // This is read after hasEnded has reaped the process, which is where the exit code is stored.
    const int exitCode = process.exitCode();
    // Success needs both a zero exit and an announced model that passes checkExportedModel. A zero
    // exit with no announcement is reported as a failure.
    if (exitCode == 0 && result.modelPath.isNotEmpty())
    {
        const auto refusal = checkExportedModel(result.modelPath);
        // The check loads the model and can take a while. A cancel during it wins over the
        // outcome, and the cleared result carries no model path or ESR.
        if (threadShouldExit())
        {
            result = Result{};
            result.message = "Cancelled";
            return post(result);
        }
        if (refusal.isEmpty())
        {
            result.ok = true;
            result.message = {};
            return post(result);
        }
        // The refusal is logged, and control falls through to the failure result below.
        outbox->addLine("Exported model refused: " + refusal);
    }
    // A printed validation ESR is kept on failure, but the model path is cleared so a failed
    // result names no model.
    result.ok = false;
    result.modelPath = {};
    result.message = "Training failed (exit code " + juce::String(exitCode) +
                     juce::String(juce::CharPointer_UTF8(") \xe2\x80\x94 see log"));
    post(result);
}

void TrainerClient::post(Result result)
{
    outbox->postResult(std::move(result));
}

juce::String TrainerClient::checkExportedModel(const juce::String& path)
{
    namespace fs = std::filesystem;
    if (path.isEmpty())
        return "no model file was announced";
    const auto file = toPath(path);
    if (!file.is_absolute())
        return "the model path is not a full path";
    std::error_code error;
    // symlink_status looks at the entry itself, so a link is seen as a link and not as its target.
    const auto status = fs::symlink_status(file, error);
    if (error || !fs::exists(status))
        return "the model file does not exist";
    if (fs::is_symlink(status))
        return "the model file is a link";
    if (!fs::is_regular_file(status))
        return "the model path is not a regular file";
    if (!juce::File(path).hasFileExtension(".zef"))
        return "the model file is not a .zef file";

    // Both the Amps folder and the file are resolved to canonical form, so ".." parts and linked
    // folders cannot make an outside path look inside.
    const auto amps =
        fs::canonical(toPath(Library::userFolder().getChildFile("Amps").getFullPathName()), error);
    const auto real = error ? fs::path() : fs::canonical(file, error);
    if (error)
        return "the model file lies outside the library's Amps folder";
    // Paths are compared component by component. /u/Amps/x.zef is inside /u/Amps, while
    // /u/AmpsOld/x.zef differs at its second component and is outside. The folder itself, with
    // nothing after it, is also refused.
    const auto [folderEnd, fileAt] = std::mismatch(amps.begin(), amps.end(), real.begin(), real.end());
    if (folderEnd != amps.end() || fileAt == real.end())
        return "the model file lies outside the library's Amps folder";

    // Loading is the last check, made only on a file that has passed all the cheaper ones.
    Model::ZefModelProcessor model;
    if (const auto loadError = model.loadModelFile(path); loadError.isNotEmpty())
        return "the model file does not load: " + loadError;
    return {};
}

} // namespace Capture
