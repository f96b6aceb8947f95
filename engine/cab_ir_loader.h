#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>

// One cabinet: loads an impulse response (its per-rate variant when there is one), reduces it to mono,
// aligns its onset, normalises its loudness and convolves with it.
struct CabIrLoader
{
    juce::dsp::Convolution leftConvolver;
    juce::dsp::Convolution rightConvolver;
    bool bypassed = false;
    std::atomic<bool> loaded{false}; // written by the loading thread, read by the audio thread
    double sampleRate = 48000.0;
    int onsetShift = 0;
    juce::File impulseResponseFile;
    juce::File variantFile;

    // Message thread (or the render thread); may block on file reading.
    void load(const juce::File& file);
    // Thread that prepares the engine.
    void prepare(double fs, int blockSize);
    void reset() noexcept;
    // Audio thread.
    void process(juce::AudioBuffer<float>& buffer, bool stereo) noexcept;
    void setBypass(bool shouldBypass) noexcept;
    [[nodiscard]] bool isLoaded() const noexcept { return loaded.load(std::memory_order_acquire); }
    [[nodiscard]] juce::File rateVariantFile(const juce::File& file) const;
    void readImpulseResponse(const juce::File& file);
};
