/*
 * Checks a WAV file and rewrites it in a minimal form. plainWav checks the RIFF/WAVE header and
 * walks the chunks, keeping the first "fmt " and first "data" chunk. It then accepts only PCM of
 * 8, 16, 24 or 32 bits, or floats of 32 or 64 bits, with 1..maxChannels channels, 8..384 kHz and a
 * block align that matches. What passes is written out as a fresh RIFF file with a 16-byte format
 * chunk and at most maxFrames whole frames of data.
 */
#include "engine/wav_structure.h"

#include <cstring>

namespace WavStructure
{
namespace
{
constexpr int formatPcm = 1;
constexpr int formatFloat = 3;
constexpr int formatExtensible = 0xfffe;
constexpr juce::uint32 minRate = 8000;
constexpr juce::uint32 maxRate = 384000;

juce::uint32 read32(const juce::uint8* p)
{
    return juce::ByteOrder::littleEndianInt(p);
}

juce::uint16 read16(const juce::uint8* p)
{
    return juce::ByteOrder::littleEndianShort(p);
}

void write32(juce::MemoryOutputStream& out, juce::uint32 value)
{
    (void)out.writeInt(static_cast<int>(value));
}

void write16(juce::MemoryOutputStream& out, int value)
{
    (void)out.writeShort(static_cast<short>(value));
}
} // namespace

std::optional<juce::MemoryBlock> plainWav(const juce::MemoryBlock& bytes, int maxFrames)
{
    const auto* data = static_cast<const juce::uint8*>(bytes.getData());
    const auto size = bytes.getSize();
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return std::nullopt;

    const juce::uint8* format = nullptr;
    std::size_t formatSize = 0;
    const juce::uint8* samples = nullptr;
    std::size_t sampleBytes = 0;
    // A chunk is entered only when its 8-byte header lies inside the file.
    for (std::size_t at = 12; at + 8 <= size;)
    {
        const auto chunkSize = static_cast<std::size_t>(read32(data + at + 4));
        const auto body = at + 8;
        // The comparison is written against size − body so that body + chunkSize cannot overflow;
        // the loop condition keeps body ≤ size.
        if (chunkSize > size - body)
        {
            // A data chunk cut short (a file written without its final sizes) plays what is there.
            if (std::memcmp(data + at, "data", 4) != 0)
                return std::nullopt;
            samples = data + body;
            sampleBytes = size - body;
            break;
        }
        // Only the first chunk of each kind counts; later duplicates are ignored.
        if (std::memcmp(data + at, "fmt ", 4) == 0 && format == nullptr)
        {
            format = data + body;
            formatSize = chunkSize;
        }
        else if (std::memcmp(data + at, "data", 4) == 0 && samples == nullptr)
        {
            samples = data + body;
            sampleBytes = chunkSize;
        }
        // Padding can push `at` past the end, which ends the loop.
        at = body + chunkSize + (chunkSize & 1); // chunks are padded to even sizes
    }
    // A format body of at least 16 bytes covers every field read below.
    if (format == nullptr || formatSize < 16 || samples == nullptr)
        return std::nullopt;

    int tag = read16(format);
    const int channels = read16(format + 2);
    const auto rate = read32(format + 4);
    const int blockAlign = read16(format + 12);
    const int bits = read16(format + 14);
    if (tag == formatExtensible)
    {
        if (formatSize < 40)
            return std::nullopt;
        // The sub-format tag sits at byte 24, inside the 40 bytes required above.
        tag = read16(format + 24); // the sub-format's first two bytes name PCM or float
    }
    const bool pcm = tag == formatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool floats = tag == formatFloat && (bits == 32 || bits == 64);
    if ((!pcm && !floats) || channels < 1 || channels > maxChannels || rate < minRate || rate > maxRate ||
        blockAlign != channels * bits / 8)
        return std::nullopt;

    // Only whole frames are kept, up to maxFrames: 1000 bytes at block align 4 gives 250 frames,
    // and a negative maxFrames gives 0 and is rejected.
    const auto frames = std::min<std::size_t>(sampleBytes / static_cast<std::size_t>(blockAlign),
                                              static_cast<std::size_t>(std::max(0, maxFrames)));
    if (frames == 0)
        return std::nullopt;
    const auto dataBytes = static_cast<juce::uint32>(frames * static_cast<std::size_t>(blockAlign));

    juce::MemoryOutputStream out;
    (void)out.write("RIFF", 4);
    // The RIFF size covers "WAVE" (4), the fmt header and body (8 + 16), the data header (8) and
    // the data, so 1000 data bytes give 1036.
    write32(out, 4 + 8 + 16 + 8 + dataBytes);
    (void)out.write("WAVEfmt ", 8);
    write32(out, 16);
    // An extensible file is written with its sub-format tag in the plain 16-byte layout.
    write16(out, tag);
    write16(out, channels);
    write32(out, rate);
    // This is the byte rate: 48000 Hz at block align 4 gives 192000.
    write32(out, rate * static_cast<juce::uint32>(blockAlign));
    write16(out, blockAlign);
    write16(out, bits);
    (void)out.write("data", 4);
    write32(out, dataBytes);
    (void)out.write(samples, dataBytes);
    return out.getMemoryBlock();
}

} // namespace WavStructure
