#include "editor/library_push.h"

#include "editor/page_json.h"
#include "library/library_filter.h"
#include "library/library_folders.h"
#include "library/library_io.h"
#include "library/read_preset_text.h"

#include <array>
#include <filesystem>
#include <map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace LibraryPush
{
namespace
{
using Library::LibraryEntry;

// The rig files a preset names in its "model" and "pedal" slots, as stored. Presets are read
// again only when their size or modification time changed: every list of the captures tab
// looks at every preset, and parsing hundreds of them each time would stall the page.
struct PresetRefs
{
    std::filesystem::file_time_type time{};
    std::uintmax_t size = 0;
    juce::String model;
    juce::String pedal;
};

const PresetRefs& presetRefs(const juce::File& file)
{
    static std::map<juce::String, PresetRefs> cache; // message thread only
    std::error_code error;
    const std::filesystem::path fsPath(file.getFullPathName().toStdString());
    const auto time = std::filesystem::last_write_time(fsPath, error);
    const auto size = error ? 0 : std::filesystem::file_size(fsPath, error);
    auto& refs = cache[file.getFullPathName()];
    if (!error && refs.time == time && refs.size == size && refs.time != std::filesystem::file_time_type{})
        return refs;
    refs = {};
    if (error)
        return refs;
    refs.time = time;
    refs.size = size;
    juce::var preset;
    if (Library::parseJson(Library::readPresetText(file), preset) && preset.getDynamicObject() != nullptr)
    {
        refs.model = preset["model"].getProperty("path", {}).toString();
        refs.pedal = preset["pedal"].getProperty("path", {}).toString();
    }
    return refs;
}

// The full paths a stored path may name: the plain file and, for content kinds, its enciphered
// sibling (factory content is kept enciphered). Both are taken without asking the disk which
// exists: whichever the library lists is the one meant.
std::vector<juce::String> candidatesOf(const juce::String& stored, const juce::File& root)
{
    if (stored.isEmpty())
        return {};
    const auto separator = juce::File::getSeparatorChar();
    const auto file =
        juce::File::isAbsolutePath(stored)
            ? juce::File(stored)
            : root.getChildFile(stored.replaceCharacter('\\', separator).replaceCharacter('/', separator));
    std::vector<juce::String> paths{file.getFullPathName()};
    const auto name = file.getFileName();
    for (const auto& [plain, enciphered] : {std::pair{".zef", ".zefx"}, std::pair{".wav", ".wavx"}})
        if (name.endsWithIgnoreCase(plain))
            paths.push_back(
                file.getSiblingFile(name.dropLastCharacters(juce::String(plain).length()) + enciphered)
                    .getFullPathName());
    return paths;
}

// Presets whose amplifier is a member of a gain sweep (by the preset's own path).
std::unordered_set<juce::String> gainSweepPresets(const Library::LibraryIndex& index,
                                                  const std::vector<LibraryEntry>& presets)
{
    const auto root = Library::appDataFolder();
    std::unordered_set<juce::String> found;
    for (const auto& entry : presets)
    {
        for (const auto& model : candidatesOf(presetRefs(juce::File(entry.filePath)).model, root))
            if (const auto* amp = index.findByPath(model); amp != nullptr && amp->gainGroup.isNotEmpty())
                found.insert(entry.filePath);
    }
    return found;
}

// The captures named by the user's presets (at any depth, as the library lists them: the player
// files presets in folders) and by the presets directly inside the factory preset folder.
std::unordered_set<juce::String> usedCaptures()
{
    const auto root = Library::appDataFolder();
    std::unordered_set<juce::String> used;
    const auto addUsesOf = [&](const juce::File& preset)
    {
        const auto& refs = presetRefs(preset);
        for (const auto& stored : {refs.model, refs.pedal})
            for (const auto& path : candidatesOf(stored, root))
                used.insert(path);
    };
    for (const auto& preset : Library::presetFilesBelow(Library::userFolder().getChildFile("Presets")))
        addUsesOf(preset);

    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(
             Library::factoryFolder().getChildFile("Presets").getFullPathName().toStdString(), error))
    {
        const auto name = item.path().filename().string();
        const bool preset = name.ends_with(".preset.json") || name.ends_with(".presetx");
        if (preset && item.is_regular_file(error))
            addUsesOf(juce::File(juce::String::fromUTF8(item.path().c_str())));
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
        for (const auto& root :
             {factory.getChildFile("Amps"), factory.getChildFile("Cabs"), factory.getChildFile("Presets"),
              user.getChildFile("Amps"), user.getChildFile("Cabs"), user.getChildFile("Presets")})
            roots.push_back(root.getFullPathName() + juce::File::getSeparatorString());
    }

    // By the path's text alone: the list names thousands of files.
    [[nodiscard]] juce::String folderOf(const juce::String& path) const
    {
        for (const auto& root : roots)
        {
            if (!path.startsWith(root))
                continue;
            const auto below = path.substring(root.length());
            const auto slash = below.lastIndexOfChar(juce::File::getSeparatorChar());
            return slash < 0 ? juce::String() : below.substring(0, slash).replaceCharacter('\\', '/');
        }
        return {};
    }

private:
    std::vector<juce::String> roots;
};

void appendText(std::string& out, const juce::String& text)
{
    PageJson::appendQuoted(out, text);
}

void appendBool(std::string& out, bool value)
{
    out += value ? "true" : "false";
}
} // namespace

std::string build(const Library::LibraryIndex& index, const Request& request)
{
    const int kind = request.tab.equalsIgnoreCase("presets") ? LibraryEntry::preset
                     : request.tab.equalsIgnoreCase("cabs")  ? LibraryEntry::cab
                                                             : LibraryEntry::amp;
    const auto all = index.entriesOfType(kind);
    const auto sweepPresets =
        kind == LibraryEntry::preset ? gainSweepPresets(index, all) : std::unordered_set<juce::String>{};
    const auto used = kind == LibraryEntry::amp ? usedCaptures() : std::unordered_set<juce::String>{};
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
        appendText(out, entry.listName());
        out += ",\"path\":";
        appendText(out, entry.filePath);
        out += ",\"type\":";
        appendText(out, LibraryEntry::typeName(entry.type));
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
