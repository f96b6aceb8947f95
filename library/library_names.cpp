#include "library/library_names.h"

#include <cstddef>

namespace Library
{

juce::String stripHiddenPrefix(const juce::String& name)
{
    int start = 0;
    while (start < name.length() && (name[start] == '.' || name[start] == '_' || name[start] == '~'))
        ++start;
    return name.substring(start);
}

juce::String sanitizeFolderName(const juce::String& text)
{
    auto name = juce::File::createLegalFileName(text.trim()).removeCharacters("/\\").trim();
    // Trimming can bare another hidden prefix ("_ .x"), so strip until nothing changes.
    for (auto stripped = stripHiddenPrefix(name).trim(); stripped != name;
         stripped = stripHiddenPrefix(name).trim())
        name = stripped;
    // Checked on the final text: "_ .." must never become the parent folder.
    if (name.isEmpty() || name == "." || name == "..")
        return {};
    return name;
}

juce::String safePresetStem(const juce::String& presetName)
{
    const auto stem = stripHiddenPrefix(presetName.removeCharacters("/\\:*?\"<>|").replace(" ", "_"));
    if (stem.isEmpty())
        return "Preset";

    // The largest numbered name that freeChildFile tries, "(10000)", and its sidecar ending
    // ".preset.meta.json" still fit the usual 255 bytes.
    return cutToUtf8Bytes(stem, 255 - 7 - 17);
}

juce::String cutToUtf8Bytes(const juce::String& text, int maxBytes)
{
    const auto start = text.getCharPointer();
    for (auto p = start; !p.isEmpty();)
    {
        auto next = p;
        (void)next.getAndAdvance();
        if (next.getAddress() - start.getAddress() > static_cast<std::ptrdiff_t>(maxBytes))
            return juce::String(start, p);
        p = next;
    }
    return text;
}

bool isSingleLegalFileName(const juce::String& name)
{
    // Only a whole "." or ".." leads elsewhere; "Lead..v2.zef" is one plain name.
    if (name.isEmpty() || name == "." || name == ".." || name.startsWithChar('~'))
        return false;
    if (name.containsAnyOf("/\\:*?\"<>|"))
        return false;
    if (name.endsWithChar('.') || name.endsWithChar(' '))
        return false;
    if (name.getNumBytesAsUTF8() > 255)
        return false;
    // getAndAdvance stops at the terminator after a cut multi-byte sequence, where ++ would not.
    for (auto p = name.getCharPointer(); !p.isEmpty(); (void)p.getAndAdvance())
        if (*p < 32 || *p == 127)
            return false;
    return true;
}

} // namespace Library
