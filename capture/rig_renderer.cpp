#include "capture/rig_renderer.h"

#include "engine/zef_model_processor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <memory>

namespace Capture
{
namespace
{
using Swap =
    std::unique_ptr<Model::IModelProcessor> (AudioEngine::*)(std::unique_ptr<Model::IModelProcessor>);

juce::String utf8(const char* text)
{
    return juce::String(juce::CharPointer_UTF8(text));
}

// Loads a model into one of the engine's slots. Returns the error text, empty on success.
juce::String installModel(AudioEngine& engine, Swap swap, const juce::String& path, const char* failure)
{
    auto model = std::make_unique<Model::ZefModelProcessor>();
    if (const auto error = model->loadModelFile(path); error.isNotEmpty())
        return utf8(failure) + juce::File(path).getFileName() + ": " + error;
    (void)(engine.*swap)(std::move(model)); // the slot was empty
    return {};
}

// Writes the mono signal through a temporary file beside the output, so that a failed write
// leaves no partial file. Returns false when nothing could be written.
bool writeWav(const juce::File& output, const juce::AudioBuffer<float>& signal)
{
    if (output == juce::File())
        return false;
    (void)output.getParentDirectory().createDirectory();
    juce::TemporaryFile temporary(output);
    {
        auto stream =
            std::make_unique<juce::FileOutputStream>(temporary.getFile(), RigRenderer::streamBufferBytes);
        if (!stream->openedOk())
            return false;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), RigRenderer::sampleRate, 1, RigRenderer::bitsPerSample, {}, 0));
        if (writer == nullptr)
            return false;
        (void)stream.release(); // the writer owns it now
        if (!writer->writeFromAudioSampleBuffer(signal, 0, signal.getNumSamples()))
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}
} // namespace

RigRenderer::RigRenderer()
    : juce::Thread("RigRenderer")
{
}

RigRenderer::~RigRenderer()
{
    (void)stopThread(stopWaitMs);
    onDone = nullptr;
    request = Request{};
}

bool RigRenderer::start(Request newRequest, DoneCallback newOnDone)
{
    if (isThreadRunning())
        return false;
    request = std::move(newRequest);
    onDone = std::move(newOnDone);
    return startThread();
}

void RigRenderer::run()
{
    const auto outcome = render(request, [this] { return threadShouldExit(); });
    if (onDone)
        juce::MessageManager::callAsync([callback = onDone, outcome]
                                        { callback(outcome.ok, outcome.message); });
}

RigRenderer::Outcome RigRenderer::render(const Request& job, const std::function<bool()>& shouldStop)
{
    const juce::ScopedNoDenormals noDenormals;
    const Outcome cancelled{false, "cancelled"};

    if (job.prepare)
        if (auto error = job.prepare(); error.isNotEmpty())
            return {false, error};
    if (shouldStop())
        return cancelled;

    AudioEngine engine;
    engine.prepare(sampleRate, blockSize, 1);

    struct Slot
    {
        const juce::String& path;
        Swap swap;
        const char* failure;
        bool required;
    };
    const Slot slots[] = {
        {job.amp, &AudioEngine::swapAmpModel, "Amp model failed to load \xe2\x80\x94 ", true},
        {job.ampB, &AudioEngine::swapAmpBModel, "Amp B model failed to load \xe2\x80\x94 ", false},
        {job.pedal, &AudioEngine::swapZefPedalModel, "Pedal capture failed to load \xe2\x80\x94 ", false},
        {job.variant, &AudioEngine::swapDriveModel, "TS9 capture failed to load \xe2\x80\x94 ", false},
    };
    for (const auto& slot : slots)
        if (slot.required || slot.path.isNotEmpty())
            if (const auto error = installModel(engine, slot.swap, slot.path, slot.failure);
                error.isNotEmpty())
                return {false, error};

    // A response that does not load leaves its cabinet empty. Preparing the cabinet again builds its
    // convolution at once, instead of on the convolver's background thread some blocks later, so
    // every render is the same.
    if (job.cabA.isNotEmpty())
    {
        engine.cabA.load(juce::File(job.cabA));
        engine.cabA.prepare(sampleRate, blockSize);
    }
    if (job.cabB.isNotEmpty())
    {
        engine.cabB.load(juce::File(job.cabB));
        engine.cabB.prepare(sampleRate, blockSize);
        engine.cabBEnabled.store(true, std::memory_order_relaxed);
    }

    if (job.setup)
        job.setup(engine);

    juce::AudioBuffer<float> block(1, blockSize);
    for (int i = 0; i < warmUpBlocks; ++i)
    {
        if (shouldStop())
            return cancelled;
        block.clear();
        engine.process(block);
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(juce::File(job.input)));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > maxInputSamples)
        return {false, "Could not read the trainer sweep at " + job.input};
    if (juce::roundToInt(reader->sampleRate) != static_cast<int>(sampleRate))
        return {false, "Trainer sweep is not 48 kHz"};

    // The sweep's first channel, read once; each rendered block replaces the input it came from.
    const auto length = static_cast<int>(reader->lengthInSamples);
    juce::AudioBuffer<float> signal(1, length);
    if (!reader->read(&signal, 0, length, 0, true, false))
        return {false, "Could not read the trainer sweep at " + job.input};

    for (int offset = 0; offset < length; offset += blockSize)
    {
        if (shouldStop())
            return cancelled;
        const int count = std::min(blockSize, length - offset);
        block.clear(); // the last block is padded with silence
        block.copyFrom(0, 0, signal, 0, offset, count);
        engine.process(block);
        signal.copyFrom(0, offset, block, 0, 0, count);
    }

    // A model that produced something that is not a number must not reach the file as noise.
    auto* samples = signal.getWritePointer(0);
    float peak = 0.0f;
    for (int i = 0; i < length; ++i)
    {
        if (!std::isfinite(samples[i]))
            samples[i] = 0.0f;
        peak = std::max(peak, std::abs(samples[i]));
    }
    if (peak > peakLimit)
        signal.applyGain(peakLimit / peak);

    if (shouldStop())
        return cancelled;
    if (!writeWav(juce::File(job.output), signal))
        return {false, "Could not write " + job.output};
    return {true, {}};
}

} // namespace Capture
