#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

// The enciphered form of the factory content (".zefx" captures, ".wavx" impulse responses,
// ".presetx" presets): the 8-byte tag "ZEFX02" and two zero bytes, a 24-byte nonce, then the
// content sealed with XChaCha20-Poly1305 (the tag is the associated data). The key is in the source:
// this only keeps our own content from being read as plain files, it protects nothing else.
//
// Free of the framework, so that the build's content generator seals with the same code the
// program opens with.
namespace FactoryPayload
{
inline constexpr std::size_t tagSize = 8;
inline constexpr std::size_t nonceSize = 24;
inline constexpr std::size_t authenticationSize = 16;
inline constexpr std::size_t overhead = tagSize + nonceSize + authenticationSize;

// True when the bytes start with the payload tag.
[[nodiscard]] bool hasTag(std::span<const unsigned char> bytes) noexcept;

// Any thread. Seals plain content. The nonce is derived from the content, so the same content
// always gives the same payload (builds are reproducible and unchanged content is not rewritten).
[[nodiscard]] std::vector<unsigned char> seal(std::span<const unsigned char> plain);

// Any thread. The plain content of a payload, or nothing when the bytes are not a payload or were
// altered in any way.
[[nodiscard]] std::optional<std::vector<unsigned char>> open(std::span<const unsigned char> payload);
} // namespace FactoryPayload
