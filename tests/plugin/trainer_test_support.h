#pragma once

// The trainer's folder as tests build it: the stand-in trainer copied in as the interpreter, an
// empty script and a generated capture sweep; and the sweep generator itself.

#include "capture/trainer_client.h"
#include "capture/trainer_folder.h"
#include "library/library_folders.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace trainer_test
{
inline constexpr double pi = 3.14159265358979323846;

// An exponential sine sweep from 20 Hz to 20 kHz (our stand-in for the trainer's capture sweep).
inline std::vector<float> sweepSignal(int length, double rate = 48000.0, float amplitude = 0.5f)
{
    std::vector<float> samples(static_cast<std::size_t>(length));
    const double seconds = length / rate;
    const double octaves = std::log(20000.0 / 20.0);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        samples[static_cast<std::size_t>(i)] =
            static_cast<float>(amplitude * std::sin(2.0 * pi * 20.0 * seconds / octaves *
                                                    (std::exp(t * octaves / seconds) - 1.0)));
    }
    return samples;
}

// Writes samples as a mono WAV (24-bit unless told otherwise).
inline bool writeMonoWav(const juce::File& file, const std::vector<float>& samples, double rate = 48000.0,
                         int bits = 24)
{
    (void)file.getParentDirectory().createDirectory();
    (void)file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 1, bits, {}, 0));
    if (writer == nullptr)
        return false;
    (void)stream.release();
    const float* channels[] = {samples.data()};
    return writer->writeFromFloatArrays(channels, 1, static_cast<int>(samples.size()));
}

// The first channel of a WAV file, with its rate and bit depth.
struct WavContents
{
    std::vector<float> samples;
    double rate = 0.0;
    int bits = 0;
    int channels = 0;
};

inline WavContents readWav(const juce::File& file)
{
    WavContents contents;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr)
        return contents;
    contents.rate = reader->sampleRate;
    contents.bits = static_cast<int>(reader->bitsPerSample);
    contents.channels = static_cast<int>(reader->numChannels);
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels),
                                    static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    contents.samples.assign(buffer.getReadPointer(0), buffer.getReadPointer(0) + buffer.getNumSamples());
    return contents;
}

// A trainer folder of its own for one test, with the stand-in as its interpreter; the client looks
// there until the folder is destroyed.
class StandInTrainer
{
public:
    explicit StandInTrainer(int sweepLength = 4800)
    {
        static int counter = 0;
        folder = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                     .getChildFile("trainer-" + juce::String(++counter));
        (void)folder.deleteRecursively();
        (void)folder.createDirectory();
        Capture::overrideTrainerFolderForTests(folder);
        const auto python = Capture::trainerPythonFile();
        (void)python.getParentDirectory().createDirectory();
        installed = juce::File(ZEF_TRAINER_STANDIN).copyFileTo(python) && python.setExecutePermission(true) &&
                    Capture::trainerScriptFile().replaceWithText("# the trainer\n") &&
                    writeMonoWav(Capture::captureInputFile(), sweepSignal(sweepLength));
        setMode("");
    }

    ~StandInTrainer() { Capture::overrideTrainerFolderForTests({}); }

    StandInTrainer(const StandInTrainer&) = delete;
    StandInTrainer& operator=(const StandInTrainer&) = delete;

    static juce::File exportFolder() { return Library::userFolder().getChildFile("Amps"); }

    void setMode(const juce::String& mode) const
    {
        (void)folder.getChildFile("standin_mode.txt")
            .replaceWithText("mode=" + mode + "\nexport=" + exportFolder().getFullPathName() + "\n");
    }

    // The arguments the stand-in was started with, the interpreter first.
    [[nodiscard]] juce::StringArray receivedArguments() const
    {
        juce::StringArray lines;
        lines.addLines(folder.getChildFile("standin_args.txt").loadFileAsString());
        lines.removeEmptyStrings(false);
        return lines;
    }

    // Lets a stand-in that waits for it ("flood") go on.
    void letGo() const { (void)folder.getChildFile("standin_go.txt").replaceWithText("go"); }

    [[nodiscard]] int processId() const
    {
        return folder.getChildFile("standin_pid.txt").loadFileAsString().trim().getIntValue();
    }

    juce::File folder;
    bool installed = false;
};

// Runs the message loop until `done` holds; false when it did not within the limit (a safety net,
// never a measure of speed).
inline bool dispatchUntil(const std::function<bool()>& done,
                          std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}
} // namespace trainer_test
