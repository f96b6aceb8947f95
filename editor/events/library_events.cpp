// Library, preset and file events: the library list, entry metadata, presets, removal, folders,
// dropped files, bundles, hardware export, packs and the preset hover card.
#include "editor/events/page_events.h"

namespace
{
// Registered so that the page's calls arrive; the library browser's handlers fill these rows.
constexpr PageEvents::Row rows[]{
    {"getLibrary", nullptr},     {"searchLibrary", nullptr},  {"setProfileMeta", nullptr},
    {"setReviewTag", nullptr},   {"toggleFavorite", nullptr}, {"savePreset", nullptr},
    {"updatePreset", nullptr},   {"deletePreset", nullptr},   {"removeProfile", nullptr},
    {"libRemoveItems", nullptr}, {"exportPreset", nullptr},   {"exportHardwareZef", nullptr},
    {"importPreset", nullptr},   {"importPack", nullptr},     {"renamePreset", nullptr},
    {"loadPreset", nullptr},     {"libFolderOp", nullptr},    {"libMoveItems", nullptr},
    {"libImportFiles", nullptr}, {"presetInfo", nullptr},
};
} // namespace

std::span<const PageEvents::Row> PageEvents::libraryEvents() noexcept
{
    return rows;
}
