#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace LibraryEvents
{
// The hover card reads presets up to this size only.
inline constexpr juce::int64 maxPresetInfoBytes = 1024 * 1024;

// Standard Base64 (A-Z, a-z, 0-9, "+", "/", "=" padding at the end only). Any other character,
// a line break included, or a length that is not a multiple of four fails. Any thread.
[[nodiscard]] bool decodeBase64(const juce::String& text, std::vector<std::uint8_t>& bytes);
} // namespace LibraryEvents
