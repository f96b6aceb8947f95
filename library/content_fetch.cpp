#include "library/content_fetch.h"

#include "library/library_folders.h"
#include "library/library_names.h"

#include <algorithm>

namespace Library::ContentFetch
{

juce::File contentFolder()
{
    return appDataFolder().getChildFile("Content");
}

juce::File pedalFolder(const juce::String& pedalName)
{
    // Pedal names reach here from presets and saved states, so they must stay one folder name.
    if (!isSingleLegalFileName(pedalName))
        return {};
    return contentFolder().getChildFile("Pedals").getChildFile(pedalName);
}

std::vector<std::pair<int, juce::String>> listPedalGainFiles(const juce::String& pedalName)
{
    std::vector<std::pair<int, juce::String>> files;
    const auto folder = pedalFolder(pedalName);
    if (folder == juce::File() || !folder.isDirectory())
        return files;

    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*.zefx"))
    {
        const auto name = file.getFileNameWithoutExtension();
        const int marker = name.lastIndexOf(" - G");
        const int gain = marker >= 0 ? name.substring(marker + 4).getIntValue() : name.getIntValue();
        files.emplace_back(gain, file.getFullPathName());
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return files;
}

} // namespace Library::ContentFetch
