// Library, preset and file events: the library list, entry metadata, presets, removal, folders,
// dropped files, bundles, hardware export, packs and the preset hover card.
#include "editor/events/library_events.h"

#include "editor/events/page_events.h"
#include "editor/library_push.h"
#include "editor/plugin_editor.h"
#include "library/library_io.h"
#include "library/library_names.h"
#include "library/pack_manager.h"
#include "library/read_preset_text.h"
#include "processor/plugin_processor.h"

#include <cstring>

namespace
{
using PageEvents::payloadObject;
using PageEvents::readSwitch;
using PageEvents::readText;

Library::LibraryIndex& indexOf(ZefPluginEditor& editor)
{
    return editor.getProcessor().libraryIndex;
}

// Only an absolute path becomes a file. An empty or relative path from the page gives the default
// juce::File(), which the handlers below compare against to mean "no file".
juce::File fileOf(const juce::String& path)
{
    return juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
}

// Whether the path names a file inside the user library folder of the tab ("amps", "cabs" or
// "presets"); links and ".." are resolved first, so no such path leads elsewhere.
bool inUserTab(const juce::String& path, const juce::String& tab)
{
    const auto file = fileOf(path);
    return file != juce::File() && Library::isInsideFolder(file, Library::LibraryIndex::folderForTab(tab));
}

// Turns a page list into texts, each element converted with toString. A value that is not an
// array, such as a missing property, gives an empty list, so loops over it run zero times.
juce::StringArray textsOf(const juce::var& list)
{
    juce::StringArray texts;
    if (const auto* array = list.getArray())
        for (const auto& item : *array)
            texts.add(item.toString());
    return texts;
}

// The reverse of textsOf, used for lists sent back to the page.
juce::var arrayOf(const juce::StringArray& texts)
{
    juce::Array<juce::var> array;
    for (const auto& text : texts)
        array.add(text);
    return array;
}

// The bare object is reference-counted. Each caller wraps it in a juce::var before handing it to
// callPageFunction, and that var then holds it.
juce::DynamicObject* reply()
{
    return new juce::DynamicObject();
}

// The user's desktop, where export dialogs propose their file.
juce::File desktop()
{
    return juce::File::getSpecialLocation(juce::File::userDesktopDirectory);
}

void sendList(ZefPluginEditor& editor, const LibraryPush::Request& request)
{
    editor.sendLibraryList(request);
}

void getLibrary(ZefPluginEditor& editor, const juce::var& payload)
{
    LibraryPush::Request request;
    auto* object = payloadObject(payload);
    // With no object payload the amps tab is listed. With one, the tab is whatever text it
    // carries, even empty.
    request.tab = object == nullptr ? juce::String("amps") : readText(*object, "tab");
    sendList(editor, request);
}

void searchLibrary(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    // The braces fill Request's fields in their declaration order: tab, query, category, the
    // favorites switch, then usage.
    sendList(editor, {readText(*object, "tab"), readText(*object, "query"), readText(*object, "category"),
                      readSwitch(*object, "favoritesOnly"), readText(*object, "usage")});
}

void setProfileMeta(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    // An entry edit with no path is dropped. Neither this nor the review tag edit sends any answer
    // to the page.
    if (object == nullptr || readText(*object, "path").isEmpty())
        return;
    indexOf(editor).setEntryMeta(readText(*object, "path"), readText(*object, "name"),
                                 readText(*object, "category"), {});
}

void setReviewTag(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr || readText(*object, "path").isEmpty())
        return;
    indexOf(editor).setReviewTag(readText(*object, "path"), readText(*object, "tag"));
}

void toggleFavorite(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    const auto path = readText(*object, "path");
    // The flag is flipped from the stored value, not taken from the page, so a path the index does
    // not know changes nothing.
    if (const auto* entry = indexOf(editor).findByPath(path))
        indexOf(editor).setFavorite(path, !entry->favorite);
}

// Every preset file outcome goes through "onPresetIO", told apart by mode: save, delete, export,
// hwexport, import, rename or move. The path is added only when one is given.
void sendPresetIO(ZefPluginEditor& editor, bool ok, const char* mode, const juce::String& message,
                  const juce::String& path = {})
{
    auto* result = reply();
    result->setProperty("ok", ok);
    result->setProperty("mode", mode);
    result->setProperty("message", message);
    if (path.isNotEmpty())
        result->setProperty("path", path);
    editor.callPageFunction("onPresetIO", juce::var(result));
}

// The page shows a save as done when it sends it; only a write that failed is answered, so the
// player sees it and the edits show as unsaved again.
void reportUnwrittenPreset(ZefPluginEditor& editor)
{
    sendPresetIO(editor, false, "save", "the preset file could not be written");
}

void savePreset(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    // A save without a name is dropped with no answer.
    if (object == nullptr || readText(*object, "name").isEmpty())
        return;
    if (!editor.getProcessor().savePreset(readText(*object, "name")))
        reportUnwrittenPreset(editor);
}

void updatePreset(ZefPluginEditor& editor, const juce::var&)
{
    if (!editor.getProcessor().updatePreset())
        reportUnwrittenPreset(editor);
}

// The name the library shows for a preset, taken before its file goes.
juce::String presetNameOf(ZefPluginEditor& editor, const juce::String& path)
{
    // An indexed entry with a name wins. Otherwise the file name is used; "Lead.preset.json" gives
    // "Lead", since the suffix is 12 characters long. A name without that suffix, such as
    // "Lead.json", stays whole.
    if (const auto* entry = indexOf(editor).findByPath(path); entry != nullptr && entry->name.isNotEmpty())
        return entry->name;
    const auto fileName = fileOf(path).getFileName();
    return fileName.endsWith(".preset.json") ? fileName.dropLastCharacters(12) : fileName;
}

// Deleting and renaming are refused for presets outside the user's preset folder.
constexpr const char* readOnlyPreset = "factory and pack presets are read-only";

// The page shows a deletion only from this answer: the preset's name, or why it stayed.
void deletePreset(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    const auto path = readText(*object, "path");
    if (path.isEmpty())
        return;
    // Read before the deletion, while the index still lists the entry and its name.
    const auto name = presetNameOf(editor, path);
    // The folder check comes first, so a factory or pack preset is refused without the processor
    // ever being asked.
    if (!inUserTab(path, "presets"))
        sendPresetIO(editor, false, "delete", readOnlyPreset);
    else if (editor.getProcessor().deletePreset(juce::File(path)))
        sendPresetIO(editor, true, "delete", name, path);
    else
        sendPresetIO(editor, false, "delete", "the preset file could not be deleted");
}

void removeProfile(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    const auto path = readText(*object, "path");
    // A relative path yields the default file and is answered as "file not found", the same as a
    // file that has gone.
    const auto file = fileOf(path);
    // The removal rescans the library itself when it removed the file.
    const auto error = file == juce::File()
                           ? juce::String("file not found")
                           : editor.getProcessor().removeLibraryFile(file, readSwitch(*object, "force"));
    // A row whose file went by other means: the list is out of date.
    if (error == "file not found")
        editor.followLibrary(true);
    auto* result = reply();
    result->setProperty("ok", error.isEmpty());
    result->setProperty("message", error);
    // The page learns that a file is in use only through this prefix of the message.
    result->setProperty("inUse", error.startsWith("in use"));
    // A relative path is echoed back exactly as sent; otherwise the full path is given. This name
    // is empty for the default file.
    result->setProperty("path", file == juce::File() ? path : file.getFullPathName());
    result->setProperty("name", file.getFileNameWithoutExtension());
    editor.callPageFunction("onProfileRemoved", juce::var(result));
}

void libRemoveItems(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    // One force switch applies to every non-preset path in the list.
    const bool force = readSwitch(*object, "force");
    int removed = 0;
    bool missing = false;
    juce::StringArray failed, inUsePaths, inUse;
    for (const auto& path : textsOf(object->getProperty("paths")))
    {
        const auto file = fileOf(path);
        const auto name = file.getFileNameWithoutExtension();
        // Presets are told apart by their suffix alone, before any check that the file exists.
        if (path.endsWith(".preset.json"))
        {
            // Presets are deleted outright, and only from the user's preset folder.
            if (inUserTab(path, "presets") && editor.getProcessor().deletePreset(file))
                ++removed;
            else
                failed.add(name + " \xe2\x80\x94 could not delete the preset");
            continue;
        }
        const auto error = file == juce::File() ? juce::String("file not found")
                                                : editor.getProcessor().removeLibraryFile(file, force);
        // One resync at the end covers any number of missing files.
        missing = missing || error == "file not found";
        if (error.isEmpty())
            ++removed;
        else if (error.startsWith("in use"))
        {
            inUsePaths.add(file.getFullPathName());
            // The page receives the full paths and, separately, a readable line for each file in
            // use.
            inUse.add(name + " (" + error + ")");
        }
        else
            failed.add(name + " \xe2\x80\x94 " + error);
    }
    // Each removal and deletion rescanned the library already; a file found missing was gone before.
    if (missing)
        editor.followLibrary(true);
    auto* result = reply();
    result->setProperty("removed", removed);
    result->setProperty("failed", failed.joinIntoString(" \xc2\xb7 "));
    // The count is sent beside the joined text, since that text alone cannot be counted reliably.
    result->setProperty("failedCount", failed.size());
    result->setProperty("inUsePaths", arrayOf(inUsePaths));
    result->setProperty("inUseText", inUse.joinIntoString(" \xc2\xb7 "));
    editor.callPageFunction("onItemsRemoved", juce::var(result));
}

void exportPreset(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    const auto preset = fileOf(readText(*object, "path"));
    // A preset that is not a file now gets no answer at all.
    if (!preset.existsAsFile())
        return;
    const auto fileName = preset.getFileName();
    // "Lead.preset.json" proposes "Lead.zefpreset"; "Lead.json" keeps its extension and proposes
    // "Lead.json.zefpreset".
    const auto base = fileName.contains(".preset.json")
                          ? fileName.upToLastOccurrenceOf(".preset.json", false, false)
                          : fileName;
    const juce::Component::SafePointer<ZefPluginEditor> safeEditor(&editor);
    editor.openFileDialog(
        {"Export preset bundle...", "*.zefpreset", true, desktop().getChildFile(base + ".zefpreset"),
         ".zefpreset"},
        [safeEditor, preset](const juce::File& destination)
        {
            // A closed editor makes the result go nowhere, and a default file from the dialog is
            // ignored.
            if (safeEditor == nullptr || destination == juce::File())
                return;
            const bool ok = safeEditor->getProcessor().presetStore.exportBundle(preset, destination);
            sendPresetIO(*safeEditor, ok, "export",
                         ok ? destination.getFullPathName() : juce::String("export failed"));
        });
}

// The model a hardware player gets from a model file: the file itself, or the second sub-model of
// a container with more than one, named and marked in its metadata. Void when there is none.
juce::var hardwareModelOf(const juce::File& file)
{
    // The page names the file: only a regular file under the model size cap is read.
    auto root = Library::readJsonFile(file);
    // Anything that does not parse to a JSON object gives void, and exportHardwareZef then stops
    // without an answer.
    if (root.getDynamicObject() == nullptr)
        return {};
    auto model = root;
    // Each subscript on a missing key yields a void var, so getArray gives null here rather than
    // failing.
    const auto* submodels = root["config"]["submodels"].getArray();
    if (root["architecture"].toString() == "SlimmableContainer" && submodels != nullptr &&
        submodels->size() > 1)
        model = (*submodels)[1]["model"];
    auto* modelObject = model.getDynamicObject();
    // A sub-model whose "model" is not an object gives void.
    if (modelObject == nullptr)
        return {};
    if (modelObject->getProperty("metadata").getDynamicObject() == nullptr)
        modelObject->setProperty("metadata", juce::var(new juce::DynamicObject()));
    // The name always comes from the root, even when a sub-model is exported, and falls back to
    // the file name.
    auto name = root["name"].toString();
    if (name.isEmpty())
        name = file.getFileNameWithoutExtension();
    auto* metadata = modelObject->getProperty("metadata").getDynamicObject();
    metadata->setProperty("name", name);
    metadata->setProperty("exported_by", "Zefrig");
    return model;
}

void exportHardwareZef(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    const auto source = fileOf(readText(*object, "path"));
    if (!source.existsAsFile())
        return;
    // The model is parsed before the dialog opens, so a file with no usable model opens no dialog.
    const auto model = hardwareModelOf(source);
    if (model.getDynamicObject() == nullptr)
        return;
    const juce::Component::SafePointer<ZefPluginEditor> safeEditor(&editor);
    editor.openFileDialog(
        {"Export for hardware...", "*.zef", true,
         desktop().getChildFile(source.getFileNameWithoutExtension() + " (Hardware).zef"), ".zef"},
        [safeEditor, source, model](const juce::File& destination)
        {
            if (safeEditor == nullptr || destination == juce::File())
                return;
            // The export is a new file; the model it came from stays as it is.
            const bool ok = destination != source && Library::writeJsonFile(destination, model);
            sendPresetIO(*safeEditor, ok, "hwexport",
                         ok ? destination.getFullPathName() : juce::String("write failed"));
        });
}

void importPreset(ZefPluginEditor& editor, const juce::var&)
{
    const juce::Component::SafePointer<ZefPluginEditor> safeEditor(&editor);
    editor.openFileDialog({"Import preset...", "*.zefpreset;*.json", false, {}, {}},
                          [safeEditor](const juce::File& file)
                          {
                              if (safeEditor == nullptr || !file.existsAsFile())
                                  return;
                              // The processor's result carries both the outcome and the message
                              // the page shows.
                              const auto result = safeEditor->getProcessor().importPreset(file);
                              sendPresetIO(*safeEditor, result.ok, "import", result.message);
                          });
}

void importPack(ZefPluginEditor& editor, const juce::var&)
{
    const juce::Component::SafePointer<ZefPluginEditor> safeEditor(&editor);
    editor.openFileDialog({"Install preset pack...", "*.zefpack", false, {}, {}},
                          [safeEditor](const juce::File& file)
                          {
                              if (safeEditor == nullptr || !file.existsAsFile())
                                  return;
                              juce::String packId;
                              const auto error = Library::PackManager::installPack(file, &packId);
                              // The library is rebuilt only after a successful install. The pack
                              // id is sent either way and may be empty.
                              if (error.isEmpty())
                                  indexOf(*safeEditor).rebuild();
                              auto* result = reply();
                              result->setProperty("ok", error.isEmpty());
                              result->setProperty("message", error);
                              result->setProperty("packId", packId);
                              safeEditor->callPageFunction("onPackInstalled", juce::var(result));
                          });
}

void renamePreset(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    const auto path = readText(*object, "path");
    const auto name = readText(*object, "name");
    if (path.isEmpty() || name.isEmpty())
        return;
    // The renamed preset shows in the next list; only a rename that did not happen is answered.
    if (!inUserTab(path, "presets"))
        sendPresetIO(editor, false, "rename", readOnlyPreset);
    else if (!editor.getProcessor().renamePreset(juce::File(path), name, readText(*object, "category")))
        sendPresetIO(editor, false, "rename", "the preset file could not be rewritten");
}

void loadPreset(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    // The file declared in the if stays in scope for the else. An absolute path whose file is gone
    // triggers a resync, while a relative path does nothing.
    if (const auto file = fileOf(readText(*object, "path")); file.existsAsFile())
        editor.getProcessor().loadPreset(file);
    else if (file != juce::File())
        editor.followLibrary(true); // listed, but gone by other means
}

void libFolderOp(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    const auto op = readText(*object, "op");
    const auto tab = readText(*object, "tab");
    auto& index = indexOf(editor);
    bool changed = false;
    std::vector<Library::MovedFile> moved;
    // An unknown op changes nothing, moves nothing and leaves the index as it is.
    if (op == "rename")
        changed = index.renameFolder(tab, readText(*object, "folder"), readText(*object, "name"), &moved);
    else if (op == "delete")
        changed = index.deleteFolder(tab, readText(*object, "folder"), &moved);
    // Files moved out of a folder that then could not be deleted have moved all the same.
    editor.getProcessor().followMovedFiles(moved);
    if (changed || !moved.empty())
        index.rebuild();
}

void libMoveItems(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    const auto tab = readText(*object, "tab");
    const auto folder = readText(*object, "folder");
    const auto target = Library::LibraryIndex::moveTarget(tab, folder);
    // Only files of the tab's own user folder move; anything else named here stays where it is.
    // Files already in the folder need no move and count as neither moved nor failed.
    juce::StringArray paths;
    int asked = 0;
    for (const auto& path : textsOf(object->getProperty("paths")))
    {
        // Files already in the target folder are skipped before counting.
        if (const auto file = fileOf(path); file.existsAsFile() && file.getParentDirectory() == target)
            continue;
        // Paths outside the tab's user folder still count as asked, so a refusal shows up as moved
        // falling short of asked.
        ++asked;
        if (inUserTab(path, tab))
            paths.add(path);
    }
    auto& index = indexOf(editor);
    std::vector<Library::MovedFile> movedFiles;
    const int moved = paths.isEmpty() ? 0 : index.moveItems(paths, tab, folder, &movedFiles);
    editor.getProcessor().followMovedFiles(movedFiles);
    if (moved > 0)
        index.rebuild();

    // The page says "moved" only from this answer: the folder's name, or what stayed behind.
    const auto name = Library::sanitizeFolderName(folder);
    // An empty sanitized folder name means the root of the library.
    const auto where = name.isEmpty() ? juce::String("the library root") : name;
    // When every path was already in the folder, asked and moved are both 0 and the page still
    // gets success. With 3 asked and 2 moved, the page reads "only 2 of 3 items could be moved to"
    // the folder.
    if (moved == asked)
        sendPresetIO(editor, true, "move", name);
    else if (moved == 0)
        sendPresetIO(editor, false, "move", "nothing could be moved to " + where);
    else
        sendPresetIO(editor, false, "move",
                     "only " + juce::String(moved) + " of " + juce::String(asked) +
                         " items could be moved to " + where);
}

// The last component of a dropped file's name; empty for names that are no file name at all.
juce::String droppedFileName(const juce::String& name)
{
    // Both separators are stripped, so "C:\amps\Lead.nam" gives "Lead.nam". A trailing separator,
    // ".", or ".." gives empty, and that file is skipped.
    const auto last = name.fromLastOccurrenceOf("/", false, false).fromLastOccurrenceOf("\\", false, false);
    return last == "." || last == ".." ? juce::String() : last;
}

void libImportFiles(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    auto& index = indexOf(editor);
    int imported = 0;
    juce::StringArray skipped;
    if (const auto* files = object->getProperty("files").getArray())
    {
        for (const auto& file : *files)
        {
            const auto name = file.getProperty("name", {}).toString();
            const auto fileName = droppedFileName(name);
            std::vector<std::uint8_t> bytes;
            // Decoded for every file, even when the name was already rejected.
            const bool decoded = LibraryEvents::decodeBase64(file.getProperty("b64", {}).toString(), bytes);
            // The checks short-circuit, so importFileData runs only for a good name and non-empty
            // bytes. An empty result from it counts as a failed import.
            if (fileName.isEmpty() || !decoded || bytes.empty() ||
                index.importFileData(fileName, bytes.data(), bytes.size()).isEmpty())
                skipped.add(name);
            else
                ++imported;
        }
    }
    // The index is rebuilt once for the whole drop, and only if something landed.
    if (imported > 0)
        index.rebuild();
    auto* result = reply();
    result->setProperty("imported", imported);
    // Skipped files are reported by the name the page sent, not the cleaned one.
    result->setProperty("skipped", skipped.joinIntoString(", "));
    result->setProperty("skippedCount", skipped.size());
    editor.callPageFunction("onImportDone", juce::var(result));
}

// The display name of a preset's rig entry: its file name without the last extension.
juce::String entryName(const juce::var& entry)
{
    // "C:\x\Lead.v2.nam" gives "Lead.v2". An entry without a path, or a preset without that entry,
    // gives an empty name.
    const auto path = entry.getProperty("path", {}).toString().replaceCharacter('\\', '/');
    const auto name = path.fromLastOccurrenceOf("/", false, false);
    return name.containsChar('.') ? name.upToLastOccurrenceOf(".", false, false) : name;
}

void presetInfo(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    const auto path = readText(*object, "path");
    const auto file = fileOf(path);
    // The size cap is checked before anything is read. An unreadable or oversized preset gets no
    // answer.
    if (!file.existsAsFile() || file.getSize() > LibraryEvents::maxPresetInfoBytes)
        return;
    juce::var preset;
    if (!Library::parseJson(Library::readPresetText(file), preset) || preset.getDynamicObject() == nullptr)
        return;
    auto* result = reply();
    result->setProperty("path", path);
    result->setProperty("category", preset["category"].toString());
    result->setProperty("amp", entryName(preset["model"]));
    result->setProperty("amp2", entryName(preset["model2"]));
    result->setProperty("cab", entryName(preset["cab"]));
    result->setProperty("cab2", entryName(preset["cab2"]));
    result->setProperty("pedalCapture", entryName(preset["pedal"]));
    result->setProperty("pedalChain", preset["pedalChain"].toString());
    auto* values = new juce::DynamicObject();
    const auto* stored = preset["parameters"].getDynamicObject();
    // Only the parameter ids the page asks for are looked up. With no stored parameters, or at an
    // empty id, the loop ends, so ids after it are left out.
    for (const auto& id : textsOf(object->getProperty("params")))
    {
        if (stored == nullptr || id.isEmpty())
            break;
        const auto& value = stored->getProperty(id);
        // Stored values are sent as numbers. An id with no stored value is absent from the reply,
        // not zero.
        if (!value.isVoid() && !value.isUndefined())
            values->setProperty(id, static_cast<double>(value));
    }
    result->setProperty("values", juce::var(values));
    editor.callPageFunction("onPresetInfo", juce::var(result));
}

// Maps each event name the page sends to its handler.
constexpr PageEvents::Row rows[]{
    {"getLibrary", getLibrary},         {"searchLibrary", searchLibrary},
    {"setProfileMeta", setProfileMeta}, {"setReviewTag", setReviewTag},
    {"toggleFavorite", toggleFavorite}, {"savePreset", savePreset},
    {"updatePreset", updatePreset},     {"deletePreset", deletePreset},
    {"removeProfile", removeProfile},   {"libRemoveItems", libRemoveItems},
    {"exportPreset", exportPreset},     {"exportHardwareZef", exportHardwareZef},
    {"importPreset", importPreset},     {"importPack", importPack},
    {"renamePreset", renamePreset},     {"loadPreset", loadPreset},
    {"libFolderOp", libFolderOp},       {"libMoveItems", libMoveItems},
    {"libImportFiles", libImportFiles}, {"presetInfo", presetInfo},
};
} // namespace

// The table is static, so the span stays valid for the program's lifetime.
std::span<const PageEvents::Row> PageEvents::libraryEvents() noexcept
{
    return rows;
}

// Standard base64 alphabet with no whitespace. "TWE=" has one pad and yields the bytes 77 and 97.
// On any failure the bytes decoded so far are left in the vector.
bool LibraryEvents::decodeBase64(const juce::String& text, std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    const auto* chars = text.toRawUTF8();
    // Measured on the raw UTF-8 bytes. Any non-ASCII character maps to -1 in the loop below and
    // fails the decode.
    const auto length = std::strlen(chars);
    // An empty text passes this check and returns true with no bytes; libImportFiles then skips
    // that file because its bytes are empty.
    if (length % 4 != 0)
        return false;
    const auto value = [](char c) -> int
    {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    bytes.reserve(length / 4 * 3);
    for (std::size_t i = 0; i < length; i += 4)
    {
        const bool last = i + 4 == length;
        // "=" pads only the end: "xx==" or "xxx=".
        const int padding = last ? (chars[i + 3] == '=' ? (chars[i + 2] == '=' ? 2 : 1) : 0) : 0;
        // Padded positions stay 0, so they add nothing to the 24-bit group.
        int quad[4]{};
        for (int k = 0; k < 4 - padding; ++k)
            if ((quad[k] = value(chars[i + static_cast<std::size_t>(k)])) < 0)
                return false;
        const auto group =
            static_cast<std::uint32_t>((quad[0] << 18) | (quad[1] << 12) | (quad[2] << 6) | quad[3]);
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        // Two pads leave one byte and one pad leaves two; an unpadded group gives all three.
        if (padding < 2)
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1)
            bytes.push_back(static_cast<std::uint8_t>(group));
    }
    return true;
}
