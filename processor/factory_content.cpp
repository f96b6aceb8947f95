/*
 * Copies the program's embedded resources out to the factory folder and moves user library files
 * aside. findResource finds a resource by matching its source file name against the generated name
 * tables. The capture tables, findPayload and embeddedPayloads all reach resources this way. The
 * install functions pass each payload to writePayloadIfChanged, which compares bytes before
 * writing, so running the install again leaves unchanged files alone. installFactoryContent sorts
 * payloads into groups by name, deletes files in Amps and Presets that are outside the kept sets,
 * and then writes each group unless the user folder holds a file of the same name.
 */
#include "processor/factory_content.h"

#include "library/library_io.h"

#include <BinaryData.h>

#include <cstring>
#include <set>

namespace
{
// The resource made from the file name: walks the source file names and fetches the bytes under
// the resource name at the same index. Plain C strings only, so the tables below can use it while
// static objects are being initialised.
const char* findResource(const char* fileName, int& size)
{
    // Reset first, so a name with no resource returns null with size 0. The search is linear, and
    // the first resource whose source name matches wins.
    size = 0;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        if (std::strcmp(BinaryData::originalFilenames[i], fileName) == 0)
            return BinaryData::getNamedResource(BinaryData::namedResourceList[i], size);
    return nullptr;
}

// Runs during static initialisation of driveVariantFactoryCaptures. A name without a resource
// gives an entry with null data and size 0.
FactoryCaptureEntry captureEntry(const char* fileName)
{
    FactoryCaptureEntry entry;
    entry.fileName = fileName;
    entry.data = findResource(fileName, entry.size);
    return entry;
}

// Same as captureEntry, plus the knob position the caller passes in; the position is not read from
// the file name.
FactorySweepCaptureEntry sweepEntry(const char* fileName, int knobPosition)
{
    FactorySweepCaptureEntry entry;
    entry.fileName = fileName;
    entry.knobPosition = knobPosition;
    entry.data = findResource(fileName, entry.size);
    return entry;
}

constexpr const char* sweepPrefix = "Brit 800 - G";
constexpr const char* britishPrefix = "JCM800 British - ";
constexpr std::array<const char*, 2> factoryAmpNames{"ZefRig High Gain.zefx", "ZefRig Clean.zefx"};

// Factory presets whose embedded file name is not the name they are installed under.
juce::String installedPresetName(const juce::String& fileName)
{
    if (fileName == "FacZrRhythm.presetx")
        return "Rhythm ZefRig.presetx";
    if (fileName == "FacZrLead.presetx")
        return "Lead ZefRig.presetx";
    if (fileName == "FacZrClean.presetx")
        return "Clean ZefRig.presetx";
    return fileName;
}

// The file name up to its last dot.
juce::String baseName(const juce::String& fileName)
{
    // Only the last dot counts: "a.b.zefx" gives "a.b". A name without a dot comes back whole.
    return fileName.upToLastOccurrenceOf(".", false, false);
}

juce::File sidecarBeside(const juce::File& folder, const juce::String& fileName)
{
    // For example, "GD9_G000.zefx" gives "GD9_G000.meta.json" in that folder.
    return folder.getChildFile(baseName(fileName) + ".meta.json");
}

// Writes the sidecar when the file is missing or its text differs.
void writeSidecarIfChanged(const juce::File& target, const juce::var& value)
{
    // The JSON is written on one line with up to 15 decimal places. The comparison below checks
    // this exact text, so an unchanged sidecar is not rewritten. A failed write is ignored.
    const auto text = juce::JSON::toString(value, true, 15);
    if (target.existsAsFile() && target.loadFileAsString() == text)
        return;
    (void)Library::writeFileAtomically(target, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::var object(std::initializer_list<std::pair<const char*, juce::var>> members)
{
    // The var takes over the object by reference count. If a key is given twice, the later value
    // is kept.
    auto* dynamic = new juce::DynamicObject();
    for (const auto& [key, value] : members)
        dynamic->setProperty(key, value);
    return juce::var(dynamic);
}

juce::var sweepSidecar(const juce::String& fileName, int gainPct)
{
    // gainPct is the percentage that installFactoryContent parses from the file name. Every sweep
    // file gets the same gainGroup value.
    return object({{"name", baseName(fileName)},
                   {"type", "amp"},
                   {"modelType", "FullRange"},
                   {"category", "Amp+Cab"},
                   {"source", "factory"},
                   {"gainPct", gainPct},
                   {"gainGroup", "Brit 800"}});
}

juce::var britishSidecar(const juce::String& fileName)
{
    const auto base = baseName(fileName);
    // A base name ending in " DI" gives "AmpOnly" in category "Amp". Any other name gives
    // "FullRange" in "Amp+Cab".
    const bool directInput = base.endsWith(" DI");
    juce::Array<juce::var> tags{"Brit", "Crunch"};
    return object({{"name", base},
                   {"type", "amp"},
                   {"modelType", directInput ? "AmpOnly" : "FullRange"},
                   {"category", directInput ? "Amp" : "Amp+Cab"},
                   {"source", "factory"},
                   {"tags", tags}});
}

// Files directly in the folder (no links followed).
juce::Array<juce::File> filesIn(const juce::File& folder)
{
    // Not recursive: files in subfolders are not listed, so the stale-file sweep does not delete
    // them.
    return folder.findChildFiles(juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no);
}

// The part of a stored preset path that names a file: absolute as it is, relative below the root.
juce::File storedPathFile(const juce::String& storedPath, const juce::File& settingsRoot)
{
    // Backslashes in relative paths become forward slashes before joining, so a stored path such
    // as Amps\x.zefx resolves below the root.
    if (juce::File::isAbsolutePath(storedPath))
        return juce::File(storedPath);
    return settingsRoot.getChildFile(storedPath.replaceCharacter('\\', '/'));
}
} // namespace

// Each entry is looked up once, during static initialisation. Positions run from 0 to 100 in
// ascending order, and a missing resource leaves that entry's data null.
const std::array<FactorySweepCaptureEntry, 9> driveSweepFactoryCaptures{
    sweepEntry("GD9_G000.zefx", 0),  sweepEntry("GD9_G013.zefx", 13), sweepEntry("GD9_G024.zefx", 24),
    sweepEntry("GD9_G036.zefx", 36), sweepEntry("GD9_G048.zefx", 48), sweepEntry("GD9_G061.zefx", 61),
    sweepEntry("GD9_G073.zefx", 73), sweepEntry("GD9_G086.zefx", 86), sweepEntry("GD9_G100.zefx", 100)};

// An entry's index is the variant choice index, so reordering these entries changes which capture
// each choice gets.
const std::array<FactoryCaptureEntry, 9> driveVariantFactoryCaptures{
    captureEntry("TS9 Drive 8 Tone 4 Level 5.zefx"), captureEntry("TS9 Drive 0 Tone 9 Level 9.zefx"),
    captureEntry("TS9 Drive 0 Tone 6 Level 6.zefx"), captureEntry("TS9 Drive 2 Tone 7 Level 10.zefx"),
    captureEntry("TS9 Drive 0 Tone 7 Level 7.zefx"), captureEntry("TS9 Drive 7 Tone 7 Level 7.zefx"),
    captureEntry("TS9 Drive 7 Tone 7 Level 9.zefx"), captureEntry("TS9 Drive 10 Tone 9 Level 7.zefx"),
    captureEntry("TS9 Drive 8 Tone 8 Level 8.zefx")};

namespace FactoryContent
{
std::vector<Payload> embeddedPayloads()
{
    std::vector<Payload> payloads;
    // One payload per resource, in generated table order. The data pointers point into the
    // resource tables; they are not copies.
    payloads.reserve(static_cast<size_t>(BinaryData::namedResourceListSize));
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        Payload payload;
        payload.data = BinaryData::getNamedResource(BinaryData::namedResourceList[i], payload.size);
        payload.fileName = juce::String::fromUTF8(BinaryData::originalFilenames[i]);
        payloads.push_back(payload);
    }
    return payloads;
}

Payload findPayload(const juce::String& fileName)
{
    Payload payload;
    // fileName stays empty when nothing matched; callers test data against null.
    payload.data = findResource(fileName.toRawUTF8(), payload.size);
    if (payload.data != nullptr)
        payload.fileName = fileName;
    return payload;
}

bool writePayloadIfChanged(const juce::File& target, const char* data, int size)
{
    // Nothing to write: returns false and leaves the target untouched.
    if (data == nullptr || size <= 0)
        return false;
    // A different size already means the bytes differ, so only a file of the same size is read
    // back and compared. A match returns true without writing.
    if (target.existsAsFile() && target.getSize() == size)
    {
        juce::MemoryBlock existing;
        if (target.loadFileAsData(existing) && existing.matches(data, static_cast<size_t>(size)))
            return true;
    }
    // Reached for a missing file, a different size, different bytes or a failed read.
    return Library::writeFileAtomically(target, data, static_cast<size_t>(size));
}

void cleanFactoryCache(const juce::File& factoryFolder)
{
    // Names are lowercased before the suffix test, so "Amp.ZEF" is deleted too. The embedded forms
    // .zefx, .wavx and .presetx do not match these suffixes and stay. Failed deletions are
    // ignored.
    Library::forEachFileBelow(factoryFolder, false,
                              [](const juce::File& file)
                              {
                                  const auto name = file.getFileName().toLowerCase();
                                  if (name.endsWith(".zef") || name.endsWith(".wav") ||
                                      name.endsWith(".preset.json"))
                                      file.deleteFile();
                              });
}

void installFactoryCabs(const juce::File& factoryFolder)
{
    const auto cabs = factoryFolder.getChildFile("Cabs");
    (void)cabs.getChildFile("_rates/44100").createDirectory();
    (void)cabs.getChildFile("_rates/96000").createDirectory();
    (void)cabs.getChildFile("Speakers Blended").deleteRecursively();

    // The 48000 Hz response goes straight into Cabs. The other two rates go into the _rates
    // folders created above, which must exist before the write.
    const std::pair<const char*, juce::File> responses[] = {
        {"ZefRig_48000.wavx", cabs.getChildFile("ZefRig.wavx")},
        {"ZefRig_44100.wavx", cabs.getChildFile("_rates/44100/ZefRig.wavx")},
        {"ZefRig_96000.wavx", cabs.getChildFile("_rates/96000/ZefRig.wavx")}};
    for (const auto& [resource, target] : responses)
    {
        // A missing resource gives a null payload, and writePayloadIfChanged then writes nothing;
        // its result is ignored here.
        const auto payload = findPayload(resource);
        writePayloadIfChanged(target, payload.data, payload.size);
    }

    const auto sidecar = cabs.getChildFile("ZefRig.meta.json");
    // Written only when missing, so an existing sidecar is kept as it is.
    if (!sidecar.exists())
        (void)Library::writeJsonFile(
            sidecar,
            object({{"name", "ZefRig"}, {"type", "cab"}, {"category", "Factory"}, {"source", "factory"}}));
}

void installFactoryContent(const juce::File& factoryFolder, const juce::File& userFolder)
{
    // gainPct stays -1 except for sweep items, which parse it from their name.
    struct Item
    {
        Payload payload;
        juce::String name; // the name it is installed under
        int gainPct = -1;
    };
    std::vector<Item> amps, presets, sweep, captures;
    // The fixed amplifier names are looked up directly, so they join amps even when no resource
    // matches; in that case their payload is null.
    for (const auto* name : factoryAmpNames)
        amps.push_back({findPayload(name), name});
    for (const auto& payload : embeddedPayloads())
    {
        const auto& name = payload.fileName;
        // Each payload goes into at most one group, and names that fit no branch, such as the cab
        // responses, are skipped. For a sweep name ending " - G050.zefx", the text after the first
        // " - G" up to the first dot is read as an integer, giving gainPct 50.
        if (name.endsWith(".presetx"))
            presets.push_back({payload, installedPresetName(name)});
        else if (name.startsWith(sweepPrefix) && name.endsWith(".zefx"))
            sweep.push_back({payload, name,
                             name.fromFirstOccurrenceOf(" - G", false, false)
                                 .upToFirstOccurrenceOf(".", false, false)
                                 .getIntValue()});
        else if (name.startsWith(britishPrefix) && name.endsWith(".zefx"))
            captures.push_back({payload, name});
    }

    // Both factory folders are created. On the user side only Presets is created; Amps is only
    // read.
    const auto factoryAmps = factoryFolder.getChildFile("Amps");
    const auto factoryPresets = factoryFolder.getChildFile("Presets");
    (void)factoryAmps.createDirectory();
    (void)factoryPresets.createDirectory();
    const auto userAmps = userFolder.getChildFile("Amps");
    const auto userPresets = userFolder.getChildFile("Presets");
    (void)userPresets.createDirectory();

    // Stale factory files: anything in Amps or Presets that is not (or no longer) embedded.
    std::set<juce::String> keptAmps;
    // Names kept in Amps: the fixed amplifiers (the file only), plus sweep and capture files
    // together with their sidecars. A capture skipped further down stays in this set, so its
    // existing factory copy is not deleted.
    for (const auto& item : amps)
        keptAmps.insert(item.name);
    for (const auto* group : {&sweep, &captures})
        for (const auto& item : *group)
        {
            keptAmps.insert(item.name);
            keptAmps.insert(baseName(item.name) + ".meta.json");
        }
    // Only files directly inside Amps are checked, and any file not in the kept set is deleted.
    for (const auto& file : filesIn(factoryAmps))
        if (keptAmps.count(file.getFileName()) == 0)
            file.deleteFile();
    std::set<juce::String> keptPresets;
    for (const auto& item : presets)
        keptPresets.insert(item.name);
    for (const auto& file : filesIn(factoryPresets))
        if (keptPresets.count(file.getFileName()) == 0)
            file.deleteFile();

    // Skipped when the user's Amps folder directly holds the same name, in either its .zefx or its
    // .zef form.
    for (const auto& item : amps)
    {
        if (userAmps.getChildFile(item.name).exists() ||
            userAmps.getChildFile(item.name.replace(".zefx", ".zef")).exists())
            continue;
        writePayloadIfChanged(factoryAmps.getChildFile(item.name), item.payload.data, item.payload.size);
    }

    // Presets follow the same rule: the installed .presetx name, or its .preset.json form, in the
    // user's Presets folder.
    for (const auto& item : presets)
    {
        if (userPresets.getChildFile(item.name).exists() ||
            userPresets.getChildFile(item.name.replace(".presetx", ".preset.json")).exists())
            continue;
        writePayloadIfChanged(factoryPresets.getChildFile(item.name), item.payload.data, item.payload.size);
    }

    // Sweep captures are always written, whatever the user folder holds. Each gets a sidecar
    // carrying the gain parsed from its name.
    for (const auto& item : sweep)
    {
        writePayloadIfChanged(factoryAmps.getChildFile(item.name), item.payload.data, item.payload.size);
        writeSidecarIfChanged(sidecarBeside(factoryAmps, item.name), sweepSidecar(item.name, item.gainPct));
    }

    // A capture the user keeps as a plain file anywhere below their Amps folder is theirs.
    std::set<juce::String> userPlainCaptures;
    Library::forEachFileBelow(userAmps, false,
                              [&userPlainCaptures](const juce::File& file)
                              { userPlainCaptures.insert(file.getFileName()); });
    // Matched by file name alone: a capture "X.zefx" is skipped when any file the walk reaches is
    // named "X.zef", whatever folder it is in.
    for (const auto& item : captures)
    {
        if (userPlainCaptures.count(baseName(item.name) + ".zef") > 0)
            continue;
        writePayloadIfChanged(factoryAmps.getChildFile(item.name), item.payload.data, item.payload.size);
        writeSidecarIfChanged(sidecarBeside(factoryAmps, item.name), britishSidecar(item.name));
    }
}

juce::String removeLibraryFile(const juce::File& file, bool force, const juce::File& settingsRoot,
                               const juce::File& userFolder)
{
    // The refusals run first, in this order, so nothing moves unless the file exists, lies inside
    // the user folder and, without force, no preset names it.
    if (!file.existsAsFile())
        return "file not found";
    if (!Library::isInsideFolder(file, userFolder))
        return "factory content cannot be removed";
    // Files below the user's Cabs go to _removed/Cabs; all others go to _removed/Amps.
    const bool isImpulseResponse = Library::isInsideFolder(file, userFolder.getChildFile("Cabs"));

    if (!force)
    {
        // The player files presets in folders of their own: those count as much as the others.
        for (const auto& presetFile : Library::presetFilesBelow(userFolder.getChildFile("Presets")))
        {
            // A preset that cannot be read as an object is skipped and does not block removal.
            const auto preset = Library::readJsonFile(presetFile);
            if (!preset.isObject())
                continue;
            // Each slot's path is resolved against the settings root and compared with the file.
            // The first match ends the search.
            for (const auto* slot : {"model", "model2", "pedal", "cab", "cab2"})
            {
                const auto storedPath = preset[slot]["path"].toString();
                if (storedPath.isEmpty() || storedPathFile(storedPath, settingsRoot) != file)
                    continue;
                // The preset's own name is preferred; the preset's file name is used when it has
                // none.
                auto name = preset["presetName"].toString();
                if (name.isEmpty())
                    name = presetFile.getFileName();
                return "in use by preset \"" + name + "\"";
            }
        }
    }

    const auto targetFolder =
        settingsRoot.getChildFile(isImpulseResponse ? "_removed/Cabs" : "_removed/Amps");
    (void)targetFolder.createDirectory();
    // If the name is taken (a link counts, even a dangling one), getNonexistentChildFile picks a
    // numbered free name such as "Amp (2).zefx".
    auto target = targetFolder.getChildFile(file.getFileName());
    if (target.exists() || target.isSymbolicLink())
        target = targetFolder.getNonexistentChildFile(file.getFileNameWithoutExtension(),
                                                      file.getFileExtension(), true);
    // If this move fails, the sidecars stay where they are as well.
    if (!file.moveFileTo(target))
        return "could not move the file";

    for (const auto* ending : {".meta.json", ".t3kpack.json"})
    {
        // Sidecars are siblings named after the file's base name: "Amp.zefx" goes with
        // "Amp.meta.json" and the file with the other ending.
        const auto sidecar = file.getSiblingFile(file.getFileNameWithoutExtension() + ending);
        if (!sidecar.existsAsFile())
            continue;
        // Under its own name; a name taken by an earlier removal's sidecar gets a number instead of
        // replacing it.
        auto sidecarTarget = targetFolder.getChildFile(sidecar.getFileName());
        if (sidecarTarget.exists() || sidecarTarget.isSymbolicLink())
            sidecarTarget = Library::freeChildFile(targetFolder, sidecar.getFileName());
        // An empty File from freeChildFile leaves that sidecar in place. A failed move is ignored.
        if (sidecarTarget != juce::File())
            sidecar.moveFileTo(sidecarTarget);
    }
    return {};
}
} // namespace FactoryContent
