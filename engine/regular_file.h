#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Files named from outside (a page event, a preset, a host's state) may be anything: a FIFO blocks
// its reader for ever and a device such as /dev/zero never ends. Readers of such files read them
// through here: regular files only (a link is followed to one), never more than a cap.
namespace RegularFile
{
// Any thread; blocks on the file. The whole file, or nothing when it is not a regular file, is
// larger than maxBytes, or cannot be read.
[[nodiscard]] std::optional<juce::MemoryBlock> read(const juce::File& file, juce::int64 maxBytes);

// The same as UTF-8 text (ill-formed bytes are kept as they stand); empty when it cannot be read.
[[nodiscard]] juce::String readText(const juce::File& file, juce::int64 maxBytes);
} // namespace RegularFile
