#include "library/pack_manager.h"

#include "library/library_folders.h"

namespace Library::PackManager
{

juce::File packsFolder()
{
    return appDataFolder().getChildFile("Packs");
}

juce::StringArray installedPackIds()
{
    juce::StringArray ids;
    const auto packs = packsFolder();
    if (!packs.isDirectory())
        return ids;
    for (const auto& entry : juce::RangedDirectoryIterator(packs, false, "*", juce::File::findDirectories))
        if (entry.getFile().getChildFile("manifest.json").existsAsFile())
            ids.add(entry.getFile().getFileName());
    return ids;
}

} // namespace Library::PackManager
