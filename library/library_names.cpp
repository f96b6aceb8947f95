#include "library/library_names.h"

namespace Library
{

juce::String stripHiddenPrefix(const juce::String& name)
{
    int start = 0;
    while (start < name.length() && (name[start] == '.' || name[start] == '_'))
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
    return stem.isEmpty() ? juce::String("Preset") : stem;
}

bool isSingleLegalFileName(const juce::String& name)
{
    if (name.isEmpty() || name == "." || name.contains("..") || name.startsWithChar('~'))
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
