#pragma once

#include "library/library_entry.h"

#include <vector>

namespace Library
{

// What the library list asks for. An empty field does not filter.
struct LibraryFilter
{
    juce::String query; // matched against name, author and tags, ignoring case
    juce::String category;
    juce::StringArray tags; // an entry passes when it has at least one of them
    bool favoritesOnly = false;
};

// The distinct non-empty categories of the entries (first spelling met wins, letter case
// ignored), sorted ignoring case. Message thread.
[[nodiscard]] juce::StringArray categoryNames(const std::vector<LibraryEntry>& entries);

// Favourites first, then by name ignoring case.
[[nodiscard]] bool listOrderLess(const LibraryEntry& a, const LibraryEntry& b);

// The entries that pass the filter, in list order. Message thread.
[[nodiscard]] std::vector<LibraryEntry> filterLibraryItems(const std::vector<LibraryEntry>& entries,
                                                           const LibraryFilter& filter);

} // namespace Library
