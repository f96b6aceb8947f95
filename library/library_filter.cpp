/*
 * Filters and orders library entries for the list. filterLibraryItems folds the filter's texts
 * once, keeps the entries that pass, and sorts them with listOrderLess. passes folds each entry's
 * fields as it compares them, so Latin, Greek and Cyrillic letters match regardless of case
 * without touching the locale.
 */
#include "library/library_filter.h"

#include <algorithm>

namespace Library
{
namespace
{
// The framework's case functions go through the C library, which in the "C" locale (a plug-in
// must not set the host's locale) folds only A to Z. Matching folds these scripts itself.
juce::juce_wchar foldLetter(juce::juce_wchar c)
{
    // 0xD7 is left out of the range and comes back unchanged from the next test.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) // ASCII, Latin-1
        return c + 32;
    if (c < 0x100)
        return c;
    if (c <= 0x17F) // Latin Extended-A: mostly upper and lower in pairs
    {
        if (c == 0x130)
            return 'i';
        if (c == 0x178)
            return 0xFF;
        // Pairs start on even codes up to 0x137 and from 0x14A to 0x177, and on odd codes
        // elsewhere. The first of a pair gets +1, so 0x100 gives 0x101 and 0x139 gives 0x13A,
        // while 0x101 and 0x17F stay.
        const bool pairFromEven = c <= 0x137 || (c >= 0x14A && c <= 0x177);
        const bool pairFromOdd = (c >= 0x139 && c <= 0x148) || c >= 0x179;
        if ((pairFromEven && c % 2 == 0) || (pairFromOdd && c % 2 == 1 && c != 0x17F))
            return c + 1;
        return c;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) // Greek capitals
        return c + 32;
    switch (c)
    {
    case 0x386:
        return 0x3AC;
    case 0x388:
    case 0x389:
    case 0x38A:
        // For example, 0x388 + 37 = 0x3AD and 0x38E + 63 = 0x3CD.
        return c + 37;
    case 0x38C:
        return 0x3CC;
    case 0x38E:
    case 0x38F:
        return c + 63;
    case 0x3C2: // final sigma
        return 0x3C3;
    default:
        break;
    }
    // For example, 0x400 + 80 = 0x450 and 0x410 + 32 = 0x430.
    if (c >= 0x400 && c <= 0x40F) // Cyrillic
        return c + 80;
    if (c >= 0x410 && c <= 0x42F)
        return c + 32;
    return c;
}

juce::String foldCase(const juce::String& text)
{
    juce::String folded;
    folded.preallocateBytes(text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        folded += foldLetter(p.getAndAdvance());
    return folded;
}

// `filter` has its texts folded already.
bool passes(const LibraryEntry& entry, const LibraryFilter& filter)
{
    if (filter.favoritesOnly && !entry.favorite)
        return false;
    // Compared whole after folding, not as a substring.
    if (filter.category.isNotEmpty() && filter.category != foldCase(entry.category))
        return false;
    if (!filter.tags.isEmpty() &&
        std::none_of(entry.tags.begin(), entry.tags.end(),
                     [&](const juce::String& tag) { return filter.tags.contains(foldCase(tag)); }))
        return false;
    const auto& query = filter.query;
    if (query.isEmpty())
        return true;
    // The list name lets an entry with a blank name be found by its file name.
    if (foldCase(entry.listName()).contains(query) || foldCase(entry.author).contains(query))
        return true;
    return std::any_of(entry.tags.begin(), entry.tags.end(),
                       [&](const juce::String& tag) { return foldCase(tag).contains(query); });
}
} // namespace

juce::StringArray categoryNames(const std::vector<LibraryEntry>& entries)
{
    juce::StringArray names;
    for (const auto& entry : entries)
        if (entry.category.isNotEmpty() && !names.contains(entry.category, true))
            names.add(entry.category);
    // The ignore-case contains keeps the first spelling met; the sort ignores case too.
    names.sort(true);
    return names;
}

bool listOrderLess(const LibraryEntry& a, const LibraryEntry& b)
{
    // When just one is a favourite, a comes first only if it is that one.
    if (a.favorite != b.favorite)
        return a.favorite;
    return a.listName().compareIgnoreCase(b.listName()) < 0;
}

std::vector<LibraryEntry> filterLibraryItems(const std::vector<LibraryEntry>& entries,
                                             const LibraryFilter& filter)
{
    auto folded = filter;
    folded.query = foldCase(filter.query);
    folded.category = foldCase(filter.category);
    for (auto& tag : folded.tags)
        tag = foldCase(tag);
    std::vector<LibraryEntry> result;
    for (const auto& entry : entries)
        if (passes(entry, folded))
            result.push_back(entry);
    // std::sort is not stable, so entries equal in favourite state and in name ignoring case may
    // come in any order.
    std::sort(result.begin(), result.end(), listOrderLess);
    return result;
}

} // namespace Library
