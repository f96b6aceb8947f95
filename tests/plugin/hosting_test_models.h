/*
 * Builds model documents in memory and writes them as files under a temporary home folder, then
 * measures tones in what the host played. A ModelShape starts as the identity model; delayModel or
 * probeModel reshape it, modelDocument turns it into JSON text and writeModel saves it. probeModel
 * must run before any probe document is parsed, because it is what registers the "HostingProbe"
 * parser. Every ProbeModel writes into the single record that probeRecord returns, so a test
 * clears that record, plays, then reads it. toneAt is the measurement the other signal functions
 * build on.
 */
#pragma once

// Model files and signal measurements shared by the model hosting tests. Every model file is written
// here at test time; the "HostingProbe" architecture is a pass-through model that records how the
// host drives it.

#include "engine/content_reader.h"
#include "model_core/dsp.h"
#include "model_core/slimmable_model.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <complex>
#include <optional>
#include <string>
#include <vector>

namespace hosting_test
{
inline constexpr double pi = 3.14159265358979323846;

// A file in the test process's own temporary HOME.
inline juce::File modelFolder()
{
    // Calling this from every writer lets any test write first; the createDirectory result is
    // ignored.
    auto folder =
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("hosting-models");
    (void)folder.createDirectory();
    return folder;
}

// The defaults describe an identity Linear model: receptive field 1, no bias, one weight of 1.0,
// at 48 kHz and with no loudness.
struct ModelShape
{
    std::string architecture = "Linear";
    nlohmann::json config = {{"receptive_field", 1}, {"bias", false}};
    std::vector<float> weights = {1.0f};
    std::optional<double> sampleRate = 48000.0;
    std::optional<double> loudness;
};

// A key is written only when its optional is set, so a sampleRate of nullopt gives a document with
// no "sample_rate" at all.
inline std::string modelDocument(const ModelShape& description)
{
    nlohmann::json document = {{"version", "0.7.0"},
                               {"architecture", description.architecture},
                               {"config", description.config},
                               {"weights", description.weights}};
    if (description.sampleRate)
        document["sample_rate"] = *description.sampleRate;
    if (description.loudness)
        document["metadata"] = {{"loudness", *description.loudness}};
    return document.dump();
}

// A second write under the same name replaces the earlier file.
inline juce::File writeModel(const juce::String& name, const ModelShape& description)
{
    const auto file = modelFolder().getChildFile(name);
    (void)file.replaceWithText(modelDocument(description));
    return file;
}

// y(t) = gain * x(t - delay) at the model's rate.
inline ModelShape delayModel(int delay, float gain = 1.0f, std::optional<double> sampleRate = 48000.0)
{
    // Example: delay 3, gain 0.5 gives receptive_field 4 and weights {0, 0, 0, 0.5}, with the gain
    // in the last slot.
    ModelShape description;
    description.config = {{"receptive_field", delay + 1}, {"bias", false}};
    description.weights.assign(static_cast<std::size_t>(delay) + 1, 0.0f);
    description.weights.back() = gain;
    description.sampleRate = sampleRate;
    return description;
}

// Installs a content reader for one test and puts the default back afterwards.
class ScopedContentReader
{
public:
    // The reader stays installed for the whole life of this object.
    explicit ScopedContentReader(std::shared_ptr<const ContentReader> reader)
    {
        ContentReader::install(std::move(reader));
    }
    // Installing nullptr on destruction is what restores the default reader; copying is deleted so
    // that happens once per install.
    ~ScopedContentReader() { ContentReader::install(nullptr); }
    ScopedContentReader(const ScopedContentReader&) = delete;
    ScopedContentReader& operator=(const ScopedContentReader&) = delete;
};

// ---------------------------------------------------------------- the probe architecture
struct ProbeRecord
{
    // Atomic because the audio thread writes these while the test thread reads them. The rate and
    // block size are those of the last reset.
    std::atomic<double> resetRate{0.0};
    std::atomic<int> resetBlockSize{0};
    // The largest frame count ever passed to process; chunkBeyondReset turns true when a call
    // passed more frames than the last reset allowed.
    std::atomic<int> largestChunk{0};
    std::atomic<bool> chunkBeyondReset{false};
    // Minus one means set_slimmable_size was never called.
    std::atomic<double> slimmableSize{-1.0};

    // Puts back the same sentinels the fields start with. The record is shared by the whole
    // process, so a test clears it before playing.
    void clear()
    {
        resetRate = 0.0;
        resetBlockSize = 0;
        largestChunk = 0;
        chunkBeyondReset = false;
        slimmableSize = -1.0;
    }
};

inline ProbeRecord& probeRecord()
{
    // A function-local static: one record for every probe instance, built on first use.
    static ProbeRecord record;
    return record;
}

class ProbeModel final : public zef::DSP, public zef::SlimmableModel
{
public:
    explicit ProbeModel(double expectedRate)
        : zef::DSP(1, 1, expectedRate)
    {
    }

    // Output is the first input channel copied unchanged, so the probe sounds like a wire.
    void process(float** input, float** output, int frames) override
    {
        auto& record = probeRecord();
        if (frames > record.largestChunk)
            record.largestChunk = frames;
        if (frames > max_buffer_size())
            record.chunkBeyondReset = true;
        for (int t = 0; t < frames; ++t)
            output[0][t] = input[0][t];
    }

    // The base reset runs first, so max_buffer_size() already holds the new limit when process
    // checks chunks against it.
    void reset(double sampleRate, int maxBufferSize) override
    {
        zef::DSP::reset(sampleRate, maxBufferSize);
        probeRecord().resetRate = sampleRate;
        probeRecord().resetBlockSize = maxBufferSize;
    }

    // The size is only recorded. The single breakpoint at 0.5 gives the host one size to pick.
    void set_slimmable_size(double size) override { probeRecord().slimmableSize = size; }
    [[nodiscard]] std::vector<double> size_breakpoints() const override { return {0.5}; }
};

class ProbeConfig final : public zef::ModelConfig
{
public:
    // The weights are ignored; only the expected rate reaches the model.
    [[nodiscard]] std::unique_ptr<zef::DSP> create(std::vector<float>, double expectedRate) override
    {
        return std::make_unique<ProbeModel>(expectedRate);
    }
};

inline ModelShape probeModel(std::optional<double> sampleRate = 48000.0)
{
    // The initializer of the static runs once per process. The built-in parsers are registered
    // before the probe's own entry is added.
    static const bool registered = []
    {
        zef::register_builtin_config_parsers();
        zef::ConfigParserRegistry::instance().register_parser(
            "HostingProbe", [](const nlohmann::json&, double) { return std::make_unique<ProbeConfig>(); });
        return true;
    }();
    (void)registered;
    ModelShape description;
    description.architecture = "HostingProbe";
    // An empty config object and no weights: the probe parser reads neither.
    description.config = nlohmann::json::object();
    description.weights.clear();
    description.sampleRate = sampleRate;
    return description;
}

// ---------------------------------------------------------------- signals and measurements
inline std::vector<float> sine(double frequency, double sampleRate, int length, float amplitude = 0.5f)
{
    // Sample t is amplitude * sin(2π f t / sampleRate); for example, 1000 Hz at 48000 repeats
    // every 48 samples.
    std::vector<float> x(static_cast<std::size_t>(length));
    for (int t = 0; t < length; ++t)
        x[static_cast<std::size_t>(t)] =
            amplitude * static_cast<float>(std::sin(2.0 * pi * frequency * t / sampleRate));
    return x;
}

// Complex amplitude of the component at `frequency`, phase referred to sample 0, over a Hann window.
inline std::complex<double> toneAt(const std::vector<float>& x, int start, int length, double frequency,
                                   double sampleRate)
{
    // The window uses (t + 0.5), so no sample gets zero weight. The phasor uses the absolute index
    // n, so windows with different starts share one phase reference. Scaling by 2 / windowSum
    // makes a sine of amplitude 0.5 come out with magnitude close to 0.5.
    std::complex<double> sum = 0.0;
    double windowSum = 0.0;
    for (int t = 0; t < length; ++t)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * (t + 0.5) / length);
        windowSum += w;
        const int n = start + t;
        sum += w * x[static_cast<std::size_t>(n)] * std::polar(1.0, -2.0 * pi * frequency * n / sampleRate);
    }
    return sum * (2.0 / windowSum);
}

// Delay of y against x at `frequency`, in samples, in [0, one period).
inline double delayAt(const std::vector<float>& x, const std::vector<float>& y, int start, int length,
                      double frequency, double sampleRate)
{
    // The argument of x over y is the phase by which y lags x. Example: at 1000 Hz and 48000 Hz, a
    // 12-sample delay lags π/2 and converts back to 12. A delay of a whole period or more folds
    // back into [0, one period).
    double phase = std::arg(toneAt(x, start, length, frequency, sampleRate) /
                            toneAt(y, start, length, frequency, sampleRate));
    if (phase < 0.0)
        phase += 2.0 * pi;
    return phase / (2.0 * pi * frequency) * sampleRate;
}

// Everything in y over the window that is not the fitted tone at `frequency`, relative to it, in dB.
inline double residualDb(const std::vector<float>& y, int start, int length, double frequency,
                         double sampleRate)
{
    // The fit is rebuilt as a cosine from the tone's magnitude and phase, and it is compared
    // against the raw, unwindowed samples. A pure tone gives a strongly negative result; a
    // residual as strong as the tone gives 0 dB.
    const auto tone = toneAt(y, start, length, frequency, sampleRate);
    double residual = 0.0;
    double signal = 0.0;
    for (int n = start; n < start + length; ++n)
    {
        const double fit = std::abs(tone) * std::cos(2.0 * pi * frequency * n / sampleRate + std::arg(tone));
        const double e = y[static_cast<std::size_t>(n)] - fit;
        residual += e * e;
        signal += fit * fit;
    }
    return 10.0 * std::log10(residual / signal);
}

// Example: a gain of 0.5 gives about -6.02 dB.
inline double toDb(double gain)
{
    return 20.0 * std::log10(gain);
}
} // namespace hosting_test
