#include "library/library_filter.h"

#include <algorithm>

namespace Library
{
namespace
{
bool passes(const LibraryEntry& entry, const LibraryFilter& filter, const juce::String& query)
{
    if (filter.favoritesOnly && !entry.favorite)
        return false;
    if (filter.category.isNotEmpty() && !filter.category.equalsIgnoreCase(entry.category))
        return false;
    if (!filter.tags.isEmpty())
    {
        const bool anyTag =
            std::any_of(filter.tags.begin(), filter.tags.end(),
                        [&](const juce::String& tag) { return entry.tags.contains(tag, true); });
        if (!anyTag)
            return false;
    }
    if (query.isEmpty())
        return true;
    if (entry.listName().toLowerCase().contains(query) || entry.author.toLowerCase().contains(query))
        return true;
    return std::any_of(entry.tags.begin(), entry.tags.end(),
                       [&](const juce::String& tag) { return tag.toLowerCase().contains(query); });
}
} // namespace

juce::StringArray categoryNames(const std::vector<LibraryEntry>& entries)
{
    juce::StringArray names;
    for (const auto& entry : entries)
        if (entry.category.isNotEmpty() && !names.contains(entry.category, true))
            names.add(entry.category);
    names.sort(true);
    return names;
}

bool listOrderLess(const LibraryEntry& a, const LibraryEntry& b)
{
    if (a.favorite != b.favorite)
        return a.favorite;
    return a.listName().compareIgnoreCase(b.listName()) < 0;
}

std::vector<LibraryEntry> filterLibraryItems(const std::vector<LibraryEntry>& entries,
                                             const LibraryFilter& filter)
{
    const auto query = filter.query.toLowerCase();
    std::vector<LibraryEntry> result;
    for (const auto& entry : entries)
        if (passes(entry, filter, query))
            result.push_back(entry);
    std::sort(result.begin(), result.end(), listOrderLess);
    return result;
}

} // namespace Library
