#include "editor/library_push.h"

#include "editor/page_json.h"
#include "library/library_filter.h"
#include "library/library_folders.h"
#include "library/library_io.h"
#include "library/preset_store.h"
#include "library/read_preset_text.h"

#include <array>
#include <set>

namespace LibraryPush
{
namespace
{
using Library::LibraryEntry;

// The preset's rig file of one slot ("model", "pedal"), resolved to a full path; empty when the
// preset names none.
juce::String slotPath(const juce::var& preset, const char* slot)
{
    const auto stored = preset[slot].getProperty("path", {}).toString();
    return stored.isEmpty() ? juce::String() : Library::PresetStore::resolveStoredPath(stored);
}

juce::var readPreset(const juce::File& file)
{
    juce::var preset;
    if (!Library::parseJson(Library::readPresetText(file), preset) || preset.getDynamicObject() == nullptr)
        return {};
    return preset;
}

// Presets whose amplifier is a member of a gain sweep (by the preset's own path).
std::set<juce::String> gainSweepPresets(const Library::LibraryIndex& index,
                                        const std::vector<LibraryEntry>& presets)
{
    std::set<juce::String> found;
    for (const auto& entry : presets)
    {
        const auto preset = readPreset(juce::File(entry.filePath));
        const auto model = slotPath(preset, "model");
        if (model.isEmpty())
            continue;
        if (const auto* amp = index.findByPath(model); amp != nullptr && amp->gainGroup.isNotEmpty())
            found.insert(entry.filePath);
    }
    return found;
}

// The captures named by the presets directly inside the user and factory preset folders.
std::set<juce::String> usedCaptures()
{
    std::set<juce::String> used;
    for (const auto& folder :
         {Library::userFolder().getChildFile("Presets"), Library::factoryFolder().getChildFile("Presets")})
    {
        for (const auto& item :
             juce::RangedDirectoryIterator(folder, false, "*.preset.json;*.presetx", juce::File::findFiles))
        {
            const auto preset = readPreset(item.getFile());
            for (const auto* slot : {"model", "pedal"})
                if (const auto path = slotPath(preset, slot); path.isNotEmpty())
                    used.insert(path);
        }
    }
    return used;
}

// The sub-folder (with "/") below the library folder that holds the file; "" directly inside one
// or outside all of them (a pack's file).
class FolderNamer
{
public:
    FolderNamer()
    {
        const auto factory = Library::factoryFolder();
        const auto user = Library::userFolder();
        roots = {factory.getChildFile("Amps"), factory.getChildFile("Cabs"), factory.getChildFile("Presets"),
                 user.getChildFile("Amps"),    user.getChildFile("Cabs"),    user.getChildFile("Presets")};
    }

    [[nodiscard]] juce::String folderOf(const juce::String& path) const
    {
        const juce::File file(path);
        for (const auto& root : roots)
        {
            if (!file.isAChildOf(root))
                continue;
            const auto parent = file.getParentDirectory();
            if (parent == root)
                return {};
            return parent.getRelativePathFrom(root).replaceCharacter('\\', '/');
        }
        return {};
    }

private:
    std::array<juce::File, 6> roots;
};

void appendText(std::string& out, const juce::String& text)
{
    PageJson::appendQuoted(out, text);
}

void appendBool(std::string& out, bool value)
{
    out += value ? "true" : "false";
}

const char* typeText(int kind)
{
    switch (kind)
    {
    case LibraryEntry::cab:
        return "cab";
    case LibraryEntry::preset:
        return "preset";
    default:
        return "amp";
    }
}
} // namespace

std::string build(const Library::LibraryIndex& index, const Request& request)
{
    const int kind = request.tab.equalsIgnoreCase("presets") ? LibraryEntry::preset
                     : request.tab.equalsIgnoreCase("cabs")  ? LibraryEntry::cab
                                                             : LibraryEntry::amp;
    const auto all = index.entriesOfType(kind);
    const auto sweepPresets =
        kind == LibraryEntry::preset ? gainSweepPresets(index, all) : std::set<juce::String>{};
    const auto used = kind == LibraryEntry::amp ? usedCaptures() : std::set<juce::String>{};
    const auto isUsed = [&](const LibraryEntry& entry)
    { return entry.source == 0 || (kind == LibraryEntry::amp && used.count(entry.filePath) > 0); };

    Library::LibraryFilter filter;
    filter.query = request.query;
    filter.category = request.category;
    filter.favoritesOnly = request.favoritesOnly;
    auto items = Library::filterLibraryItems(all, filter);
    if (kind == LibraryEntry::amp && request.usage.isNotEmpty())
    {
        const bool keepUsed = request.usage.equalsIgnoreCase("used");
        std::erase_if(items, [&](const LibraryEntry& entry) { return isUsed(entry) != keepUsed; });
    }

    const FolderNamer folders;
    std::string out;
    out.reserve(256 + items.size() * 320);
    out += "if (typeof onLibraryData === 'function') { onLibraryData({\"tab\":";
    appendText(out, request.tab);
    out += ",\"total\":" + std::to_string(all.size());
    out += ",\"showing\":" + std::to_string(items.size());
    out += ",\"categories\":[";
    const auto categories = Library::categoryNames(all);
    for (int i = 0; i < categories.size(); ++i)
    {
        if (i > 0)
            out += ',';
        appendText(out, categories[i]);
    }
    out += "],\"items\":[";
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        const auto& entry = items[i];
        if (i > 0)
            out += ',';
        out += "{\"name\":";
        appendText(out, entry.name);
        out += ",\"path\":";
        appendText(out, entry.filePath);
        out += ",\"type\":";
        appendText(out, typeText(entry.type));
        out += ",\"modelType\":";
        appendText(out, entry.modelType == 1 ? "FullRange" : "AmpOnly");
        out += ",\"category\":";
        appendText(out, entry.category);
        out += ",\"folder\":";
        appendText(out, folders.folderOf(entry.filePath));
        out += ",\"author\":";
        appendText(out, entry.author);
        out += ",\"used\":";
        appendBool(out, isUsed(entry));
        out += ",\"favorite\":";
        appendBool(out, entry.favorite);
        out += ",\"review\":";
        appendText(out, entry.review);
        out += ",\"gainGroup\":";
        appendText(out, entry.gainGroup);
        out += ",\"gainPct\":" + std::to_string(entry.gainPct);
        out += ",\"dynGain\":";
        appendBool(out, entry.gainGroup.isNotEmpty() || sweepPresets.count(entry.filePath) > 0);
        out += ",\"tags\":[";
        for (int t = 0; t < entry.tags.size(); ++t)
        {
            if (t > 0)
                out += ',';
            appendText(out, entry.tags[t]);
        }
        out += "]}";
    }
    out += "]}); }";
    return out;
}
} // namespace LibraryPush
