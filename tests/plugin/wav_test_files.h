/*
 * Builds a complete WAV image in memory from one float vector per channel, using JUCE's WAV writer
 * at 32 bits. writeWav gets its bytes from wavBytes and first creates the target's folder so the
 * write can succeed.
 */
#pragma once

// WAV files that tests write for themselves: one vector of samples per channel, 32-bit float.

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace wav_test_files
{
using Channels = std::vector<std::vector<float>>;

inline juce::MemoryBlock wavBytes(const Channels& channels, double rate)
{
    juce::MemoryBlock bytes;
    const int numChannels = static_cast<int>(channels.size());
    // The length comes from the first channel, so there must be at least one channel, and every
    // channel must hold at least this many samples.
    const int n = static_cast<int>(channels.front().size());
    juce::AudioBuffer<float> buffer(numChannels, n);
    for (int ch = 0; ch < numChannels; ++ch)
        buffer.copyFrom(ch, 0, channels[static_cast<size_t>(ch)].data(), n);
    {
        // Kept in an inner scope so the writer, and the stream it takes over, are destroyed before
        // bytes is returned; only then does the block hold the finished file.
        auto stream = std::make_unique<juce::MemoryOutputStream>(bytes, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), rate, static_cast<unsigned int>(numChannels), 32, {}, 0));
        // On failure the unique_ptr still owns the stream and frees it, and the caller gets an
        // empty block.
        if (writer == nullptr)
            return {};
        (void)stream.release(); // the writer owns it now
        writer->writeFromAudioSampleBuffer(buffer, 0, n);
    }
    return bytes;
}

inline void writeWav(const juce::File& file, const Channels& channels, double rate)
{
    file.getParentDirectory().createDirectory();
    const auto bytes = wavBytes(channels, rate);
    file.replaceWithData(bytes.getData(), bytes.getSize());
}
} // namespace wav_test_files
