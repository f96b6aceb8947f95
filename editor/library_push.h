#pragma once

#include "library/library_index.h"

#include <string>

// The library list for the page's browser: one call of onLibraryData with the counts, the tab's
// categories and the filtered items, including two flags only this push works out (whether a
// capture is used by a preset, whether an item plays as a gain sweep). Every string is written as
// a JSON string and the object as a whole is JSON. Message thread: reads preset files and the
// library index.
namespace LibraryPush
{
struct Request
{
    juce::String tab; // "presets" or "cabs" (any case); anything else lists the captures
    juce::String query;
    juce::String category;
    bool favoritesOnly = false;
    juce::String usage; // amps only: "used", any other non-empty text keeps the unused ones
};

// The whole script: "if (typeof onLibraryData === 'function') { onLibraryData({...}); }".
[[nodiscard]] std::string build(const Library::LibraryIndex& index, const Request& request);
} // namespace LibraryPush
