#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// WAV files from outside (impulse responses) are checked here before the framework's reader sees
// them: the RIFF chunks must lie inside the file and the format must be one a cabinet can play.
// What passes is rewritten as a plain WAV of the format and the first frames of sample data only,
// so the framework never parses metadata chunks or sizes anything from unchecked header fields.
namespace WavStructure
{
// Files larger than this are not read at all.
inline constexpr juce::int64 maxFileBytes = 64 * 1024 * 1024;
inline constexpr int maxChannels = 8;

// Any thread. `bytes` holds a whole file; the result keeps at most maxFrames frames.
[[nodiscard]] std::optional<juce::MemoryBlock> plainWav(const juce::MemoryBlock& bytes, int maxFrames);
} // namespace WavStructure
