#pragma once

#include "capture/trainer_arguments.h"
#include "capture/trainer_process.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace Capture
{

// Runs the local trainer on a recording, on a thread of its own: starts the child process, reads
// its output, and hands log lines, epoch reports and the final result to the message thread. One
// job at a time; the client never restarts one by itself.
//
// Log lines and epoch reports wait in a bounded backlog and reach the message thread in batches,
// one delivery on its way at a time, so a trainer that prints faster than the message thread can
// follow neither floods its queue nor holds back the result.
class TrainerClient : public juce::Thread
{
public:
    struct Result
    {
        bool ok = false;
        juce::String message;   // the error text, empty on success
        juce::String modelPath; // the exported model, empty when none was announced and accepted
        double esr = -1.0;      // the validation ESR; -1 when the trainer printed none
    };

    // Receives the output lines in order, a batch at a time. A batch that follows skipped lines starts
    // with a line saying how many.
    using LogCallback = std::function<void(const juce::StringArray& lines)>;
    using ProgressCallback = std::function<void(int epoch, int epochs, double esr)>;
    using DoneCallback = std::function<void(const Result& result)>;

    static constexpr int cancelWaitMs = 5000;
    // The backlog of log lines waiting for the message thread: beyond either bound the oldest lines
    // are skipped and counted.
    static constexpr int maxPendingLines = 20000;
    static constexpr int maxPendingChars = 1 << 21;
    // Waiting epoch reports: one for every epoch of the longest training the page asks for; beyond
    // that the oldest are superseded by later ones and dropped.
    static constexpr int maxPendingReports = 5000;

    TrainerClient();
    // Message thread: cancels a running job first.
    ~TrainerClient() override;

    // Message thread. Returns false, keeping none of the callbacks, when a job runs, the trainer is
    // not installed, or gear or tone is neither empty nor an accepted label (isAcceptedTrainerLabel).
    // Otherwise builds the command line, takes the callbacks over and starts the job. The name must
    // already be a legal file name. Every callback is later posted to the message thread with its
    // own copies, so it stays valid when the client starts another job or is destroyed.
    bool start(const juce::File& outputWav, const juce::String& name, const juce::String& gear,
               const juce::String& tone, int epochs, LogCallback onLog, ProgressCallback onProgress,
               DoneCallback onDone, bool latencyKnown, double targetEsr);

    // Message thread; blocks up to cancelWaitMs. Ends the trainer process, then the job, which reports
    // "Cancelled" (never success), however silent the trainer is.
    void cancel();

    // The command line of the current (or last) job.
    [[nodiscard]] const juce::StringArray& getArguments() const noexcept { return args; }

    // Any thread, no side effects: the announced model file is used only when this returns an empty
    // text. It must be an existing regular file (not a link) with the ".zef" extension, inside the
    // library's user "Amps" folder, that loads as a model. Otherwise the reason it was refused.
    [[nodiscard]] static juce::String checkExportedModel(const juce::String& path);

private:
    class Outbox;

    void run() override;
    void handleLine(const juce::String& line, Result& result);
    void finishJob(Result& result);
    void post(Result result);

    TrainerProcess process;
    juce::StringArray args;
    // The current (or last) job's callbacks and backlog, shared with what the job has posted.
    std::shared_ptr<Outbox> outbox;

    JUCE_DECLARE_NON_COPYABLE(TrainerClient)
};

} // namespace Capture
