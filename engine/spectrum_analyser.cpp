/*
 * Builds the editor's 64 log-spaced dB levels from the engine's newest analysis samples. The FFT
 * order grows by one per doubling of rate above 48 kHz, up to maxOrder, and the FFT and buffer are
 * rebuilt only when the order changes. The samples lose their mean, get a Hann window and go
 * through a magnitude transform. Each band then takes the interpolated bin at its centre when it
 * spans fewer than two bins, or else the largest bin it spans.
 */
#include "engine/spectrum_analyser.h"

#include "engine/audio_engine.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int spectrumBands = 64;
constexpr float silenceDb = -100.0f;
} // namespace

SpectrumAnalyser::SpectrumAnalyser() = default;

void SpectrumAnalyser::analyse(const AudioEngine& engine, double sampleRate, std::vector<float>& bands)
{
    // A zero or negative rate counts as 48 kHz.
    const double fs = sampleRate > 0.0 ? sampleRate : 48000.0;
    // One doubling per octave of rate above 48 kHz (88.2 kHz counts as 96).
    const int order =
        std::clamp(baseOrder + static_cast<int>(std::round(std::log2(fs / 48000.0))), baseOrder, maxOrder);
    // Room beyond the longest window, so that blocks pushed while it is read replace none of it.
    static_assert((1 << maxOrder) * 2 <= AudioEngine::analysisRingSize);
    if (fft == nullptr || fft->getSize() != 1 << order)
    {
        fft = std::make_unique<juce::dsp::FFT>(order);
        // Twice the FFT size, since JUCE's frequency-only transform works in a 2N-float array.
        buffer.assign(static_cast<size_t>(2 << order), 0.0f);
    }
    const int spectrumSize = fft->getSize();

    // The whole buffer is zeroed each call, including the upper half the transform uses as
    // scratch.
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    engine.readAnalysisSamples(buffer.data(), spectrumSize);

    double sum = 0.0;
    for (int i = 0; i < spectrumSize; ++i)
        sum += buffer[static_cast<size_t>(i)];
    // The mean is removed so a DC offset does not spread into the low bins through the window.
    const auto mean = static_cast<float>(sum / spectrumSize);
    for (int i = 0; i < spectrumSize; ++i)
    {
        const double window =
            0.5 * (1.0 - std::cos(2.0 * juce::MathConstants<double>::pi * i / (spectrumSize - 1)));
        auto& sample = buffer[static_cast<size_t>(i)];
        sample = static_cast<float>((sample - mean) * window);
    }

    fft->performFrequencyOnlyForwardTransform(buffer.data());

    // Bins 1..lastBin are used; bin 0, the DC bin, is never read.
    const int lastBin = spectrumSize / 2 - 1;
    bands.resize(static_cast<size_t>(spectrumBands));
    const auto bin = [this](int k) { return buffer[static_cast<size_t>(k)]; };
    for (int j = 0; j < spectrumBands; ++j)
    {
        // Edges run from 20 Hz to 20 kHz in steps of 1000^(1/64) ≈ 1.114: band 0 spans 20 to 22.28
        // Hz.
        const double lower = 20.0 * std::pow(1000.0, j / 64.0);
        const double upper = 20.0 * std::pow(1000.0, (j + 1) / 64.0);
        const double centre = 20.0 * std::pow(1000.0, (j + 0.5) / 64.0);
        const int lo = static_cast<int>(std::floor(lower * spectrumSize / fs));
        const int hi = static_cast<int>(std::ceil(upper * spectrumSize / fs));
        const double x = centre * spectrumSize / fs;

        float magnitude = 0.0f;
        // Band 0 at 48 kHz with 4096 points: lo = floor(1.71) = 1 and hi = ceil(1.90) = 2, so it
        // interpolates at x = 1.80, with k 1 and weight 0.80.
        if (hi - lo < 2)
        {
            // k is kept in 1..lastBin-1, so k + 1 stays a valid bin.
            const int k = std::clamp(static_cast<int>(std::floor(x)), 1, lastBin - 1);
            const auto w = static_cast<float>(std::clamp(x - k, 0.0, 1.0));
            magnitude = (1.0f - w) * bin(k) + w * bin(k + 1);
        }
        else
        {
            const int first = std::clamp(lo, 1, lastBin);
            const int last = std::clamp(hi, 1, lastBin);
            for (int k = first; k <= last; ++k)
                magnitude = std::max(magnitude, bin(k));
        }

        // A Hann window halves a sinusoid's peak and one side holds half its energy, so 4/N maps a
        // bin peak back to amplitude; the dB result is clamped to -100..12.
        const float level = magnitude * 4.0f / spectrumSize;
        bands[static_cast<size_t>(j)] =
            level > 0.0f ? std::clamp(20.0f * std::log10(level), silenceDb, 12.0f) : silenceDb;
    }
}
