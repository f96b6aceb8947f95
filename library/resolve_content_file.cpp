/*
 * Maps a stored content path to the file that really holds it: the path itself if present, else
 * the enciphered twin for the first plain ending that matches.
 */
#include "library/resolve_content_file.h"

namespace Library
{

juce::File resolveContentFile(const juce::File& file)
{
    if (file.existsAsFile())
        return file;

    static constexpr const char* endings[][2] = {
        {".preset.json", ".presetx"}, {".zef", ".zefx"}, {".wav", ".wavx"}};
    const auto name = file.getFileName();
    const auto lowerName = name.toLowerCase();
    for (const auto& [plain, enciphered] : endings)
    {
        if (!lowerName.endsWith(plain))
            continue;
        // Example: "Clean.Preset.json" matches ".preset.json" case-insensitively, drops 12
        // characters from the original name and becomes "Clean.presetx", so the stem keeps its
        // case.
        const auto sibling =
            file.getSiblingFile(name.dropLastCharacters(juce::String(plain).length()) + enciphered);
        return sibling.existsAsFile() ? sibling : file;
    }
    return file;
}

} // namespace Library
