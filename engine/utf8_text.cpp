/*
 * validSequenceLength checks one sequence against the well-formed byte ranges. wellFormedText
 * copies valid sequences and replaces each byte that starts none with U+FFFD, then moves on by
 * that single byte. isWellFormedUtf8 runs the same check and stops at the first failure.
 */
#include "engine/utf8_text.h"

#include <string>

namespace
{
// The length of the valid UTF-8 sequence at `bytes`, 0 when there is none.
std::size_t validSequenceLength(const unsigned char* bytes, std::size_t available)
{
    const unsigned char lead = bytes[0];
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    // The default range is narrowed per lead: E0 requires A0 or above, ED at most 9F, F0 at least
    // 90 and F4 at most 8F.
    unsigned char low = 0x80, high = 0xbf; // range of the second byte
    // C0, C1, continuation bytes 80..BF and F5..FF are rejected as leads.
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0; // overlong
        if (lead == 0xed)
            high = 0x9f; // surrogates
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        if (lead == 0xf4)
            high = 0x8f;
    }
    else
        return 0;
    // The length check comes first, so no byte past `available` is read.
    if (available < length || bytes[1] < low || bytes[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (bytes[i] < 0x80 || bytes[i] > 0xbf)
            return 0;
    return length;
}

} // namespace

juce::String wellFormedText(const char* text, std::size_t size)
{
    std::string clean;
    clean.reserve(size);
    const auto* data = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < size)
    {
        const auto length = validSequenceLength(data + i, size - i);
        if (length == 0)
        {
            clean += "\xef\xbf\xbd";
            // Skipping a single byte means a cut sequence such as E2 82 yields two replacements,
            // and a valid sequence after it is kept.
            ++i;
            continue;
        }
        clean.append(text + i, length);
        i += length;
    }
    return juce::String::fromUTF8(clean.data(), static_cast<int>(clean.size()));
}

bool isWellFormedUtf8(const char* text, std::size_t size)
{
    const auto* data = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < size;)
    {
        const auto length = validSequenceLength(data + i, size - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}
