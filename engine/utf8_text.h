#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Text from outside (a child process's output, a reader's message quoting a file) as well-formed
// UTF-8: each byte that starts no valid sequence becomes U+FFFD. The framework's strings size
// ill-formed bytes by decoding them but copy them raw, which can write past their buffer.
[[nodiscard]] juce::String wellFormedText(const char* bytes, std::size_t size);

// Whether the bytes are well-formed UTF-8: no cut or overlong sequence, surrogate or value past
// U+10FFFF.
[[nodiscard]] bool isWellFormedUtf8(const char* bytes, std::size_t size);
