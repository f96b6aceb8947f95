// The capture jobs with the trainer's three-minute sweep. On the job worker: reading the sweep, the
// alignment (a shifted copy) and writing the training WAV file. What stays on the message thread:
// arming the read recording and putting the alignment in place (each must stay well under 100 ms).

#include "bench_util.h"
#include "capture/capture_engine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
// 190 s at 48 kHz is 9,120,000 samples.
constexpr int sweepSeconds = 190;

juce::File benchFolder()
{
    // Built on the first call only: the folder is wiped and recreated once per run, and later
    // calls return the same folder.
    static const juce::File folder = []
    {
        auto f = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("zef-bench-capture");
        (void)f.deleteRecursively();
        (void)f.createDirectory();
        return f;
    }();
    return folder;
}

// A 190 s, 48 kHz, 24-bit mono sweep like the trainer's.
juce::File sweepFile()
{
    // Written once, on the first call. The phase 1e-7 i² rises by 2e-7 i radians per sample, so at
    // the last sample (about 9.12e6) it reaches about 1.82 rad, about 13.9 kHz.
    static const juce::File file = []
    {
        const auto f = benchFolder().getChildFile("input.wav");
        juce::AudioBuffer<float> buffer(1, sweepSeconds * 48000);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(0, i, 0.5f * static_cast<float>(std::sin(1e-7 * double(i) * double(i))));
        auto stream = f.createOutputStream();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), 48000.0, 1, 24, {}, 0));
        (void)stream.release();
        writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
        return f;
    }();
    return file;
}

// An engine holding a finished recording of the whole sweep, with a measured latency of 10 ms.
std::unique_ptr<Capture::CaptureEngine> finishedEngine()
{
    auto engine = std::make_unique<Capture::CaptureEngine>();
    engine->sampleRate.store(48000.0);
    (void)engine->startIoTest();
    juce::AudioBuffer<float> block(1, 4800);
    // The I/O test is fed 100 ms blocks until it leaves its running phase. The input steps to 0.5
    // at 19680, 480 samples (10 ms at 48 kHz) after 19200.
    for (int start = 0; engine->testPhase() == Capture::CaptureEngine::testRunning; start += 4800)
    {
        for (int i = 0; i < 4800; ++i)
            block.setSample(0, i, start + i >= 19200 + 480 ? 0.5f : 0.0f);
        (void)engine->processIoTestBlock(block);
    }
    (void)engine->startCapture(sweepFile(), 0.0f);
    // The block left from the test loop is fed until the recording of the sweep completes.
    while (engine->recordingState() == Capture::CaptureEngine::recordingInProgress)
        (void)engine->processCaptureBlock(block);
    return engine;
}

// The worker's part and the message thread's together.
void BM_ArmRecordingOf190sSweep(benchmark::State& state)
{
    // One engine for every iteration. Cancel, outside the timing, lets the next startCapture be
    // accepted.
    Capture::CaptureEngine engine;
    engine.sampleRate.store(48000.0);
    const auto file = sweepFile();
    for (auto _ : state)
    {
        // A non-empty result is taken as a refusal.
        if (engine.startCapture(file, 0.0f).isNotEmpty())
        {
            state.SkipWithError("the sweep was refused");
            break;
        }
        state.PauseTiming();
        (void)engine.cancel();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ArmRecordingOf190sSweep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AlignRecordingOf190s(benchmark::State& state)
{
    // Only alignRecording is timed. Building an engine plays the whole sweep, so setup and
    // teardown are paused and the count is fixed at 5.
    for (auto _ : state)
    {
        state.PauseTiming();
        auto engine = finishedEngine();
        state.ResumeTiming();
        benchmark::DoNotOptimize(engine->alignRecording());
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AlignRecordingOf190s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_MessageThreadArmsReadRecordingOf190s(benchmark::State& state)
{
    Capture::CaptureEngine engine;
    engine.sampleRate.store(48000.0);
    const auto file = sweepFile();
    for (auto _ : state)
    {
        state.PauseTiming();
        (void)engine.cancel();
        // Reading the sweep is the worker's part and stays outside the timing. Only the check and
        // the arming with the prepared read are timed.
        auto prepared = Capture::CaptureEngine::prepareCapture(file, 0.0f);
        state.ResumeTiming();
        if (engine.checkCaptureStart(file).isNotEmpty() ||
            engine.startCapture(std::move(prepared)).isNotEmpty())
        {
            state.SkipWithError("the sweep was refused");
            break;
        }
    }
}
BENCHMARK(BM_MessageThreadArmsReadRecordingOf190s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MessageThreadPlacesAlignmentOf190s(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto engine = finishedEngine();
        state.ResumeTiming();
        // prepareAlignment and finishAlignment are timed as the message thread's part. run(), the
        // worker's shifted copy, is paused.
        auto alignment = engine->prepareAlignment();
        state.PauseTiming();
        alignment.run();
        state.ResumeTiming();
        benchmark::DoNotOptimize(engine->finishAlignment(alignment));
        state.PauseTiming();
        alignment = {};
        engine.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MessageThreadPlacesAlignmentOf190s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_WriteTrainingWavOf190s(benchmark::State& state)
{
    // Built once. Each iteration overwrites the same take.wav.
    const auto engine = finishedEngine();
    const auto target = benchFolder().getChildFile("take.wav");
    for (auto _ : state)
        benchmark::DoNotOptimize(engine->exportRecordingWav(target));
}
BENCHMARK(BM_WriteTrainingWavOf190s)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
