/*
 * Builds the table the editor registers with the page bridge. For each ID in registrationOrder, it
 * finds the row with the matching id in one of the four family spans. The table is assembled once,
 * on the first call to table(), and every later call returns that same array. An ID that no family
 * holds keeps a null handler, so it is received and ignored, and debug builds assert that each ID
 * has exactly one owner. The small payload readers below are shared by the handlers in every
 * family.
 */
#include "editor/events/page_events.h"

#include <cstring>

namespace PageEvents
{
// Holds exactly count entries, and this order is the order of registration. A new event needs its
// ID here, count raised to match, and a row in exactly one family's table.
const std::array<const char*, count> registrationOrder{"setParameter",
                                                       "loadModel",
                                                       "loadModel2",
                                                       "clearModel",
                                                       "clearCab",
                                                       "clearModel2",
                                                       "clearCab2",
                                                       "profileInfo",
                                                       "loadPedalModel",
                                                       "loadCab",
                                                       "toggleMaximize",
                                                       "setTunerEnabled",
                                                       "getLibrary",
                                                       "searchLibrary",
                                                       "setProfileMeta",
                                                       "setReviewTag",
                                                       "loadAsset",
                                                       "toggleFavorite",
                                                       "savePreset",
                                                       "updatePreset",
                                                       "deletePreset",
                                                       "removeProfile",
                                                       "libRemoveItems",
                                                       "exportPreset",
                                                       "exportHardwareZef",
                                                       "renderRig",
                                                       "importPreset",
                                                       "importPack",
                                                       "renamePreset",
                                                       "loadPreset",
                                                       "swapAB",
                                                       "gateLearn",
                                                       "setPedalChain",
                                                       "t3kStatus",
                                                       "openUrl",
                                                       "updateCheck",
                                                       "updateSetEnabled",
                                                       "t3kConnect",
                                                       "t3kCancelConnect",
                                                       "t3kDisconnect",
                                                       "t3kSearch",
                                                       "t3kDownload",
                                                       "clearPedalModel",
                                                       "clearClip",
                                                       "outputLearn",
                                                       "fetchPedalContent",
                                                       "loadScreamerByGroup",
                                                       "loadPedalByGroup",
                                                       "libFolderOp",
                                                       "libMoveItems",
                                                       "libImportFiles",
                                                       "saveIoSettings",
                                                       "captureStart",
                                                       "captureGetIo",
                                                       "captureSetIo",
                                                       "captureLiveAB",
                                                       "presetInfo",
                                                       "captureTest",
                                                       "captureCompare",
                                                       "captureExportOnline",
                                                       "captureCancel",
                                                       "captureTrain",
                                                       "cyclePack",
                                                       "paramDragStart",
                                                       "paramDragEnd"};

const std::array<Row, count>& table() noexcept
{
    // Runs once, at the first call: the static local keeps the result for the life of the program,
    // so the family spans are searched only once.
    static const auto rows = []
    {
        std::array<Row, count> result{};
        for (std::size_t i = 0; i < result.size(); ++i)
        {
            // Starts as the bare ID with no handler, so an ID that no family claims still gets a
            // row and its event does nothing.
            result[i] = {registrationOrder[i], nullptr};
            // Only the jassert reads this counter, and the jassert is compiled out of release
            // builds, so the attribute silences the unused warning there.
            [[maybe_unused]] int owners = 0;
            // Searches the families in the order rig, library, online, capture, comparing names as
            // C strings. Building all 65 IDs costs one linear pass over every family row per ID,
            // once.
            for (const auto family : {rigEvents(), libraryEvents(), onlineEvents(), captureEvents()})
                for (const auto& row : family)
                    if (std::strcmp(row.id, registrationOrder[i]) == 0)
                    {
                        // Without the assert, an ID held by two families keeps the row of the last
                        // family searched.
                        result[i] = row;
                        ++owners;
                    }
            // Catches an ID misspelled in a family table, or left out of all of them, in a debug
            // build.
            jassert(owners == 1); // every ID belongs to exactly one family
        }
        return result;
    }();
    return rows;
}

juce::DynamicObject* payloadObject(const juce::var& payload)
{
    // Gives null for a payload that is not an object, such as a number, a string or an empty var;
    // handlers that read keys return at once on null.
    return payload.getDynamicObject();
}

juce::String readText(juce::DynamicObject& object, const char* key)
{
    const auto& value = object.getProperty(key);
    // An absent key gives a void var and reads as an empty string. Any other value is converted as
    // text, so a number 3 reads as "3".
    return value.isVoid() || value.isUndefined() ? juce::String() : value.toString();
}

bool readSwitch(juce::DynamicObject& object, const char* key)
{
    // Uses var's conversion to bool: an absent key reads as false, and a number reads as true when
    // it is not zero.
    return static_cast<bool>(object.getProperty(key));
}
} // namespace PageEvents
