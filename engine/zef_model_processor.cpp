/*
 * Loads a model through ContentReader or from a file and accepts it only with one input and one
 * output channel. configure adapts it to the host rate. If the model's rate differs by more than 1
 * Hz, it plays through a ResamplingWrapper in bounded chunks and reports that wrapper's latency;
 * otherwise it plays directly. process runs channel 0 in chunks and then applies an optional
 * loudness gain. loadModelFile reuses the last rate and block size, and prepare skips
 * reconfiguring when nothing changed and no block has played since.
 */
#include "engine/zef_model_processor.h"

#include "engine/content_reader.h"
#include "engine/utf8_text.h"
#include "model_core/dsp.h"
#include "model_core/slimmable_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

namespace Model
{
namespace
{
std::filesystem::path toFileSystemPath(const juce::String& path)
{
    // Passing char8_t makes std::filesystem read the bytes as UTF-8, so non-ASCII paths are not
    // interpreted in the narrow locale encoding.
    return std::filesystem::path(reinterpret_cast<const char8_t*>(path.toRawUTF8()));
}
} // namespace

ZefModelProcessor::ZefModelProcessor() noexcept = default;

ZefModelProcessor::~ZefModelProcessor()
{
    // The callback captures this and calls the model, so it is cleared before the resampler and
    // the model are released.
    processCallback = nullptr;
    resampler.reset();
    model.reset();
}

juce::String ZefModelProcessor::loadModelFile(const juce::String& path)
{
    try
    {
        zef::register_builtin_config_parsers();

        std::unique_ptr<zef::DSP> built;
        if (ContentReader::isEncipheredCapture(path))
        {
            // A relative path is resolved against the current working directory.
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
            const std::string text = ContentReader::current()->readPlainText(file);
            // Empty text is treated as a failed read.
            if (text.empty())
                return "Failed to decrypt factory capture.";
            built = zef::load_model_text(text);
        }
        else
        {
            built = zef::load_model_file(toFileSystemPath(path));
        }

        // The engine plays one mono signal through every model.
        if (built != nullptr && (built->num_input_channels() != 1 || built->num_output_channels() != 1))
            return "The model must have one input and one output channel (it has " +
                   juce::String(built->num_input_channels()) + " in and " +
                   juce::String(built->num_output_channels()) + " out).";

        // A null result still replaces the previous model, and process then does nothing because
        // model is null.
        model = std::move(built);
        if (model == nullptr)
            return "Failed to parse the .zef file correctly (Engine returned null).";

        loaded.store(true, std::memory_order_relaxed);
        // This applies the stored quality choice to the new model, since the choice may have been
        // set before any model existed.
        setFullQuality(isFullQuality());
        // The new model is configured with the rate and block size from the last prepare.
        configure(hostRate, blockSize);
        return {};
    }
    catch (const std::exception& e)
    {
        loaded.store(false, std::memory_order_relaxed);
        // The reader's message may quote ill-formed bytes of the file.
        return "Exception while loading ZEF model: " + wellFormedText(e.what(), std::strlen(e.what()));
    }
}

void ZefModelProcessor::configure(double sampleRate, int newBlockSize)
{
    hostRate = sampleRate;
    blockSize = newBlockSize;
    // This stays false until the end, so an early return without a model makes the next prepare
    // configure again.
    freshlyConfigured = false;
    if (model == nullptr)
        return;

    const double expected = model->expected_sample_rate();
    modelRate = expected > 0.0 ? expected : defaultModelRate;
    // For example, a 48000 Hz model at a 44100 Hz host resamples, while 48000 against 48000.5
    // plays directly.
    resampling = std::abs(hostRate - modelRate) > 1.0;

    float gain = 1.0f;
    if (normaliseLoudness && model->has_loudness())
        gain = static_cast<float>(std::pow(10.0, (targetLoudnessDb - model->loudness()) / 20.0));
    outputGain.store(gain, std::memory_order_relaxed);

    if (resampling)
    {
        // A chunk fills the resampler's rings on both sides of the conversion before they are read,
        // so it has to stay well inside them whatever block the host prepares.
        const double longestSide = std::max(1.0, modelRate / hostRate);
        // When the model runs faster than the host, its side of the conversion is longer: a 96 kHz
        // model on a 48 kHz host halves the longest chunk.
        const int longestChunk = std::max(1, static_cast<int>(longestResampledChunk / longestSide));
        chunkSize = std::clamp(blockSize, 1, longestChunk);
        auto wrapper = std::make_unique<ResamplingWrapper>(modelRate);
        wrapper->prepare(hostRate, chunkSize);
        resampler = std::move(wrapper);
        // The delay the signal really has through both conversions, not the pre-fill count alone.
        latency.store(resampler->getLatencySamples(), std::memory_order_relaxed);
        // The model's block covers one chunk converted to its rate plus one sample: a 512-sample
        // chunk at 44100 Hz for a 48000 Hz model gives ceil(557.3) + 1 = 559.
        model->reset(modelRate, static_cast<int>(std::ceil(chunkSize * modelRate / hostRate)) + 1);
    }
    else
    {
        chunkSize = std::max(1, blockSize);
        resampler.reset();
        latency.store(0, std::memory_order_relaxed);
        model->reset(hostRate, blockSize);
    }

    processCallback = [this](float** input, float** output, int frames)
    { model->process(input, output, frames); };
    freshlyConfigured = true;
}

void ZefModelProcessor::prepare(double sampleRate, int newBlockSize)
{
    // process clears freshlyConfigured, so once audio has played, even a prepare at the same rate
    // and block size reconfigures and resets the model.
    if (freshlyConfigured && sampleRate == hostRate && newBlockSize == blockSize)
        return;
    configure(sampleRate, newBlockSize);
}

void ZefModelProcessor::process(juce::AudioBuffer<float>& buffer) noexcept
{
    if (model == nullptr || !isLoaded())
        return;
    const int n = buffer.getNumSamples();
    if (n <= 0 || buffer.getNumChannels() < 1)
        return;

    freshlyConfigured = false;
    float* samples = buffer.getWritePointer(0);
    // The block is played in chunks: 1000 samples with chunkSize 256 play as 256, 256, 256 and
    // 232.
    for (int start = 0; start < n; start += chunkSize)
        playChunk(samples + start, std::min(chunkSize, n - start));

    // The loudness gain is applied after the model, to the whole block.
    if (const float gain = getOutputGain(); gain != 1.0f)
        juce::FloatVectorOperations::multiply(samples, gain, n);
}

void ZefModelProcessor::playChunk(float* samples, int n) noexcept
{
    float* channels[1] = {samples};
    if (resampling && resampler != nullptr)
        resampler->process(channels, channels, n, processCallback);
    else
        model->process(channels, channels, n);
}

void ZefModelProcessor::setFullQuality(bool full)
{
    fullQuality.store(full, std::memory_order_relaxed);
    // A model that is not a SlimmableModel ignores this; the flag is stored anyway, so the next
    // load applies it.
    if (auto* slimmable = dynamic_cast<zef::SlimmableModel*>(model.get()))
        slimmable->set_slimmable_size(full ? 1.0 : 0.0);
}
} // namespace Model
