#include "capture/trainer_client.h"

#include "capture/trainer_folder.h"
#include "capture/trainer_output.h"
#include "engine/zef_model_processor.h"
#include "library/library_folders.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <filesystem>

namespace Capture
{
namespace
{
constexpr int readWaitMs = 50;

std::filesystem::path toPath(const juce::String& path)
{
#if JUCE_WINDOWS
    return std::filesystem::path(path.toWideCharPointer());
#else
    return std::filesystem::path(path.toStdString());
#endif
}
} // namespace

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
    args = trainerArguments(trainerPythonFile(), trainerScriptFile(), captureInputFile(), job);
    onLog = std::move(newOnLog);
    onProgress = std::move(newOnProgress);
    onDone = std::move(newOnDone);
    if (!startThread())
    {
        onLog = nullptr;
        onProgress = nullptr;
        onDone = nullptr;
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
    const auto cancelled = [this]
    {
        process.killAndWait();
        Result result;
        result.message = "Cancelled";
        post(result);
    };
    if (threadShouldExit())
        return cancelled();

    Result result;
    if (!process.start(args))
    {
        result.message = "Failed to start the trainer process";
        return post(result);
    }

    TrainerLineSplitter splitter;
    const auto onLine = [this, &result](const juce::String& line) { handleLine(line, result); };
    std::array<char, 8192> chunk{};
    const int capacity = static_cast<int>(chunk.size());
    for (;;)
    {
        if (threadShouldExit())
            return cancelled(); // a partial line is dropped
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
            while (!threadShouldExit() && (rest = process.read(chunk.data(), capacity, 0)) > 0)
                splitter.feed(chunk.data(), rest, onLine);
            break;
        }
        if (count < 0)
            wait(readWaitMs); // the output is closed but the trainer still runs
    }
    if (threadShouldExit())
        return cancelled();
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
        if (parsed.reportsProgress && onProgress)
            juce::MessageManager::callAsync(
                [callback = onProgress, epoch = parsed.epoch, epochs = parsed.epochs, esr = parsed.esr]
                { callback(epoch, epochs, esr); });
        return;
    }
    if (parsed.exportedModel)
        result.modelPath = *parsed.exportedModel;
    if (parsed.validationEsr)
        result.esr = *parsed.validationEsr;
    if (onLog)
        juce::MessageManager::callAsync([callback = onLog, text = parsed.text] { callback(text); });
}

void TrainerClient::finishJob(Result& result)
{
    const int exitCode = process.exitCode();
    if (exitCode == 0 && result.modelPath.isNotEmpty())
    {
        const auto refusal = checkExportedModel(result.modelPath);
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
        if (onLog)
            juce::MessageManager::callAsync([callback = onLog, text = "Exported model refused: " + refusal]
                                            { callback(text); });
    }
    result.ok = false;
    result.modelPath = {};
    result.message = "Training failed (exit code " + juce::String(exitCode) +
                     juce::String(juce::CharPointer_UTF8(") \xe2\x80\x94 see log"));
    post(result);
}

void TrainerClient::post(Result result)
{
    if (!onDone)
        return;
    juce::MessageManager::callAsync([callback = onDone, result = std::move(result)] { callback(result); });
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
    const auto status = fs::symlink_status(file, error);
    if (error || !fs::exists(status))
        return "the model file does not exist";
    if (fs::is_symlink(status))
        return "the model file is a link";
    if (!fs::is_regular_file(status))
        return "the model path is not a regular file";
    if (!juce::File(path).hasFileExtension(".zef"))
        return "the model file is not a .zef file";

    const auto amps =
        fs::canonical(toPath(Library::userFolder().getChildFile("Amps").getFullPathName()), error);
    const auto real = error ? fs::path() : fs::canonical(file, error);
    if (error)
        return "the model file lies outside the library's Amps folder";
    const auto [folderEnd, fileAt] = std::mismatch(amps.begin(), amps.end(), real.begin(), real.end());
    if (folderEnd != amps.end() || fileAt == real.end())
        return "the model file lies outside the library's Amps folder";

    Model::ZefModelProcessor model;
    if (const auto loadError = model.loadModelFile(path); loadError.isNotEmpty())
        return "the model file does not load: " + loadError;
    return {};
}

} // namespace Capture
