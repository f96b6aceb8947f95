// Online-service events: the TONE3000 connection, search and download, links, the update check,
// catalogue pedal downloads, choosing captures by gain group and pack cycling.
#include "editor/events/online_events.h"

#include "editor/events/page_events.h"
#include "editor/plugin_editor.h"
#include "library/content_fetch.h"
#include "library/launch_url.h"
#include "library/library_folders.h"
#include "library/library_io.h"
#include "library/service_config.h"
#include "processor/plugin_processor.h"

#include <optional>

namespace
{
using PageEvents::payloadObject;
using PageEvents::readSwitch;
using PageEvents::readText;
using EditorRef = juce::Component::SafePointer<ZefPluginEditor>;
using Client = Library::Tone3000Client;

int readInt(juce::DynamicObject& object, const char* key)
{
    return Library::jsonInt(object.getProperty(key));
}

juce::var record(std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        object->setProperty(key, value);
    return juce::var(object);
}

// The TONE3000 web site's home (the API lives below it on the same host).
constexpr const char* tone3000SiteUrl = "https://www.tone3000.com";

// The https home addresses (with and without "www.") of the TONE3000 site and of the product's site.
juce::StringArray openableUrlPrefixes()
{
    const auto config = Library::ServiceConfig::load();
    juce::StringArray prefixes;
    for (const auto& base : {juce::String(tone3000SiteUrl), config.siteUrl})
    {
        if (!base.startsWith("https://"))
            continue;
        const auto host =
            base.fromFirstOccurrenceOf("https://", false, false).upToFirstOccurrenceOf("/", false, false);
        const auto bare = host.startsWith("www.") ? host.substring(4) : host;
        prefixes.add("https://" + bare + "/");
        prefixes.add("https://www." + bare + "/");
    }
    return prefixes;
}

// ---------------------------------------------------------------- TONE3000 connection

void t3kStatus(ZefPluginEditor& editor, const juce::var&)
{
    editor.sendT3KStatus();
}

void t3kConnect(ZefPluginEditor& editor, const juce::var&)
{
    editor.getProcessor().tone3000Client.getAuth().startFlow(
        [safe = EditorRef(&editor)](const Library::Tone3000Auth::FlowResult& result)
        {
            if (safe == nullptr)
                return;
            safe->callPageFunction("onT3KAuth", record({{"ok", result.ok}, {"error", result.error}}));
            safe->sendT3KStatus();
        });
    editor.sendT3KStatus();
}

void t3kCancelConnect(ZefPluginEditor& editor, const juce::var&)
{
    editor.getProcessor().tone3000Client.getAuth().cancelFlow();
    editor.sendT3KStatus();
}

void t3kDisconnect(ZefPluginEditor& editor, const juce::var&)
{
    // The page shows a failed sign-out the way it shows a failed sign-in.
    if (!editor.getProcessor().tone3000Client.disconnect())
    {
        editor.callPageFunction(
            "onT3KAuth",
            record({{"ok", false},
                    {"error",
                     juce::String::fromUTF8("Signed out for now, but the saved TONE3000 sign-in could "
                                            "not be deleted \xe2\x80\x94 it comes back when Zefrig "
                                            "restarts. Check that the settings folder can be written.")}}));
    }
    editor.sendT3KStatus();
}

// ---------------------------------------------------------------- search and download

void t3kSearch(ZefPluginEditor& editor, const juce::var& payload)
{
    Client::SearchFilters filters;
    if (auto* object = payloadObject(payload))
    {
        filters.query = readText(*object, "query");
        filters.gears = readText(*object, "gear");
        filters.sort = readText(*object, "sort");
        filters.architecture = readText(*object, "arch");
        filters.format = readText(*object, "format");
        filters.page = readInt(*object, "page");
    }
    filters.page = juce::jmax(1, filters.page);
    editor.getProcessor().tone3000Client.search(
        filters,
        [safe = EditorRef(&editor)](const Client::SearchResult& result)
        {
            if (safe == nullptr)
                return;
            juce::Array<juce::var> items;
            for (const auto& item : result.items)
                items.add(record({{"id", item.id},
                                  {"title", item.title},
                                  {"gear", item.gear},
                                  {"user", item.user},
                                  {"downloads", item.downloads},
                                  {"models", item.models},
                                  {"irs", item.irs},
                                  {"a2", item.a2}}));
            safe->callPageFunction("onT3KResults", record({{"ok", result.ok},
                                                           {"error", result.error},
                                                           {"page", result.page},
                                                           {"totalPages", result.totalPages},
                                                           {"total", result.total},
                                                           {"items", items}}));
        });
}

juce::String categoryOfGear(const juce::String& gear)
{
    if (gear == "pedal")
        return "Pedal";
    if (gear == "amp-cab")
        return "Amp+Cab";
    if (gear == "outboard")
        return "Outboard";
    if (gear == "amp")
        return "Amp";
    return {};
}

using Slot = ZefPluginProcessor::ModelSlot;

// The count of loads, clears and claims of the slot a download goes to.
std::uint64_t changesOfSlot(ZefPluginProcessor& processor, bool wantIr, bool isPedal)
{
    return wantIr ? processor.cabChanges() : processor.slotChanges(isPedal ? Slot::pedal : Slot::ampA);
}

// A download starting for the slot: the player's newest choice is this one, not one still on its way.
std::uint64_t claimSlot(ZefPluginProcessor& processor, bool wantIr, bool isPedal)
{
    return wantIr ? processor.claimCab() : processor.claimSlot(isPedal ? Slot::pedal : Slot::ampA);
}

// A downloaded model or IR enters the library with the tone's category and author.
void fileDownload(ZefPluginProcessor& processor, const juce::String& file, const juce::String& category,
                  const juce::String& author)
{
    processor.libraryIndex.rebuild();
    if (category.isNotEmpty() || author.isNotEmpty())
        processor.libraryIndex.setEntryMeta(file, {}, category, author);
}

// Loads a downloaded amplifier with the tone's gear as its hint. The entry keeps what the hint
// decided: a later load from the library has no hint.
void loadDownloadedAmp(ZefPluginProcessor& processor, const juce::String& file, const juce::String& hint)
{
    processor.libraryIndex.setFullRange(file, processor.loadAmpWithTypeHint(file, hint));
}

// Indexes, tags and loads a finished download. Runs whether or not the editor still exists: the
// player asked for the tone, and the processor outlives every callback of its client. Returns
// whether it loaded: a slot the player filled or emptied while the download ran keeps his choice.
bool takeDownload(ZefPluginProcessor& processor, const Client::DownloadResult& result, bool wantIr,
                  bool isPedal, const juce::String& gear, const juce::String& user,
                  std::uint64_t changesAtStart)
{
    fileDownload(processor, result.file, wantIr ? juce::String() : categoryOfGear(gear), user);
    if (changesOfSlot(processor, wantIr, isPedal) != changesAtStart)
        return false;
    if (wantIr)
    {
        processor.loadCab(result.file);
        return true;
    }
    if (isPedal)
        processor.loadPedal(result.file, ZefPluginProcessor::PedalEngage::yes);
    else
        loadDownloadedAmp(processor, result.file, gear);
    processor.setModelPackState(isPedal, result.packFile, result.packIndex, result.packCount);
    return true;
}

void t3kDownload(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    const auto gear = readText(*object, "gear");
    const auto user = readText(*object, "user");
    const bool wantIr = readText(*object, "format") == "ir";
    const bool isPedal = !wantIr && gear == "pedal";
    const auto folder = Library::userFolder().getChildFile(wantIr ? "Cabs" : "Amps");
    auto& processor = editor.getProcessor();
    const auto changesAtStart = claimSlot(processor, wantIr, isPedal);
    processor.tone3000Client.downloadBestModel(
        readInt(*object, "toneId"), readText(*object, "title"), folder,
        [safe = EditorRef(&editor), &processor, wantIr, isPedal, gear, user,
         changesAtStart](const Client::DownloadResult& result)
        {
            const bool loaded =
                result.ok && takeDownload(processor, result, wantIr, isPedal, gear, user, changesAtStart);
            if (safe == nullptr)
                return;
            safe->callPageFunction("onT3KDownload",
                                   record({{"ok", result.ok},
                                           {"loaded", loaded},
                                           {"message", result.message},
                                           {"a2", result.a2},
                                           {"slot", wantIr ? "cab" : (isPedal ? "pedal" : "amp")},
                                           {"packCount", wantIr ? 1 : result.packCount}}));
        },
        wantIr, gear, user);
}

// ---------------------------------------------------------------- pack cycling

// A pack file as steps read it. Pack files made before it named the tone's gear and author have
// neither: their steps play a model as the slot plays the one before.
struct Pack
{
    juce::File file;
    juce::String title, gear, author;
    juce::Array<juce::var> models;

    [[nodiscard]] juce::File modelFile(int index) const
    {
        const auto& model = models.getReference(index);
        const auto& idValue = model["id"];
        const int modelId = idValue.isVoid() || idValue.isUndefined() ? 0 : static_cast<int>(idValue);
        const auto name = model["name"].isString() ? model["name"].toString() : juce::String();
        return Client::localModelFile(file.getParentDirectory(), title, name, modelId, ".zef");
    }

    [[nodiscard]] juce::String url(int index) const
    {
        const auto& url = models.getReference(index)["url"];
        return url.isString() ? url.toString() : juce::String();
    }
};

juce::String packPathOf(ZefPluginProcessor& processor, bool isPedal)
{
    return processor.parameterState.apvts.state
        .getProperty(isPedal ? StateKeys::pedalModelPackPath : StateKeys::modelPackPath)
        .toString();
}

// The slot's pack, when its file exists and lists models.
std::optional<Pack> packOfSlot(ZefPluginProcessor& processor, bool isPedal)
{
    const auto path = packPathOf(processor, isPedal);
    Pack pack;
    pack.file = juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
    if (!pack.file.existsAsFile())
        return std::nullopt;
    // The path comes from a state or preset: only a regular file under the size cap is read.
    const auto content = Library::readJsonFile(pack.file);
    const auto* models = content["models"].getArray();
    if (models == nullptr || models->isEmpty())
        return std::nullopt;
    const auto text = [&](const char* key)
    { return content[key].isString() ? content[key].toString() : juce::String(); };
    pack.title = text("title");
    pack.gear = text("gear");
    pack.author = text("author");
    pack.models = *models;
    return pack;
}

struct PackStep
{
    bool isPedal = false;
    juce::File packFile;
    juce::File modelFile;
    int index = 0;
    int count = 0;
    juce::String gear, author;        // the tone's, when the pack names them
    bool fullRange = false;           // an older pack's amplifier slot holds its cabinet
    std::uint64_t changesAtStart = 0; // the count its claim of the slot gave
};

PackStep stepTo(ZefPluginProcessor& processor, const Pack& pack, bool isPedal, int index)
{
    PackStep step;
    step.isPedal = isPedal;
    step.packFile = pack.file;
    step.count = pack.models.size();
    step.index = index;
    step.modelFile = pack.modelFile(index);
    step.gear = pack.gear;
    step.author = pack.author;
    // The models of one tone are the same gear: without the pack's word a step plays the next one
    // as the slot plays this one.
    step.fullRange =
        !isPedal && ZefPluginProcessor::isFullRangeModelType(processor.parameterState.getModelType());
    return step;
}

void loadPackModel(ZefPluginProcessor& processor, const PackStep& step)
{
    const auto path = step.modelFile.getFullPathName();
    if (step.isPedal)
        processor.loadPedal(path, ZefPluginProcessor::PedalEngage::yes);
    else
        loadDownloadedAmp(processor, path,
                          step.gear.isNotEmpty() ? step.gear : juce::String(step.fullRange ? "amp-cab" : ""));
    // The load forgets the slot's pack; the step keeps it.
    processor.setModelPackState(step.isPedal, step.packFile.getFullPathName(), step.index, step.count);
}

void replyPackLoaded(ZefPluginEditor& editor, const PackStep& step)
{
    editor.callPageFunction("onPackCycle", record({{"ok", true},
                                                   {"slot", step.isPedal ? "pedal" : "amp"},
                                                   {"index", step.index},
                                                   {"count", step.count},
                                                   {"name", step.modelFile.getFileNameWithoutExtension()}}));
}

void cyclePack(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    auto& processor = editor.getProcessor();
    const bool isPedal = readText(*object, "slot") == "pedal";
    const int direction = readInt(*object, "dir") < 0 ? -1 : 1;
    const auto slot = isPedal ? Slot::pedal : Slot::ampA;

    const auto packPath = packPathOf(processor, isPedal);
    if (packPath.isEmpty())
        return;
    const auto pack = packOfSlot(processor, isPedal);
    if (!pack.has_value())
    {
        // The arrows showed for it: a press that does nothing would leave the player guessing.
        if (!juce::File::isAbsolutePath(packPath) || !juce::File(packPath).existsAsFile())
            editor.callPageFunction(
                "onPackCycle",
                record({{"ok", false},
                        {"error", juce::String::fromUTF8("The list of this tone's captures is missing "
                                                         "\xe2\x80\x94 download the tone again")}}));
        return;
    }

    // A step still downloading, or one that failed, is where the next press goes on from, as long
    // as nothing else changed the slot or its pack position since.
    auto& asked = isPedal ? processor.pedalPackStepAsked : processor.ampPackStepAsked;
    const int stored = static_cast<int>(processor.parameterState.apvts.state.getProperty(
        isPedal ? StateKeys::pedalModelPackIndex : StateKeys::modelPackIndex));
    int current = stored;
    if (asked.packFile == packPath && asked.storedIndex == stored &&
        asked.slotChanges == processor.slotChanges(slot))
        current = asked.index;
    const int count = pack->models.size();
    auto step = stepTo(processor, *pack, isPedal, ((current + direction) % count + count) % count);
    const auto url = pack->url(step.index);

    if (step.modelFile.existsAsFile())
    {
        loadPackModel(processor, step);
        asked = {};
        replyPackLoaded(editor, step);
        return;
    }
    editor.callPageFunction("onPackCycle", record({{"downloading", true},
                                                   {"name", step.modelFile.getFileNameWithoutExtension()}}));
    step.changesAtStart = claimSlot(processor, false, isPedal);
    asked = {packPath, step.index, stored, step.changesAtStart};
    processor.tone3000Client.downloadModelFile(
        url, step.modelFile,
        [safe = EditorRef(&editor), &processor, step](bool ok, const juce::String& error)
        {
            // Filed as the tone's first download was.
            if (ok)
                fileDownload(processor, step.modelFile.getFullPathName(), categoryOfGear(step.gear),
                             step.author);
            // A later step, or a model the player chose himself, has the slot now: the file stays
            // in the library and the slot keeps the newer choice, without another reply.
            if (ok && changesOfSlot(processor, false, step.isPedal) != step.changesAtStart)
                return;
            if (ok)
                loadPackModel(processor, step);
            if (safe == nullptr)
                return;
            if (ok)
                replyPackLoaded(*safe, step);
            else
                safe->callPageFunction("onPackCycle", record({{"ok", false}, {"error", error}}));
        });
}

// ---------------------------------------------------------------- links and the update check

void openUrl(ZefPluginEditor&, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    const auto url = readText(*object, "url");
    // Characters that could end the address or hide another in it are never passed on.
    if (url.containsAnyOf(" \t\r\n\\\"'<>`"))
        return;
    for (const auto& prefix : openableUrlPrefixes())
    {
        if (url.startsWith(prefix))
        {
            Library::launchUrl(url);
            return;
        }
    }
}

void updateCheck(ZefPluginEditor& editor, const juce::var&)
{
    editor.getProcessor().updateChecker.checkIfDue(
        [safe = EditorRef(&editor)](const Library::UpdateCheck::Info& info)
        {
            if (safe == nullptr)
                return;
            safe->callPageFunction("onUpdateInfo",
                                   record({{"available", info.available},
                                           {"version", info.version},
                                           {"notes", info.notes},
                                           {"url", info.url},
                                           {"current", Library::UpdateCheck::currentVersion()},
                                           {"enabled", safe->getProcessor().updateChecker.isEnabled()}}));
        });
}

void updateSetEnabled(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    editor.getProcessor().updateChecker.setEnabled(readSwitch(*object, "enabled"));
}

// ---------------------------------------------------------------- content pedals and gain groups

void fetchPedalContent(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    const auto pedal = readText(*object, "pedal");
    if (pedal.isEmpty())
        return;
    const EditorRef safe(&editor);
    Library::ContentFetch::fetchPedal(
        pedal,
        [safe, pedal](int done, int total)
        {
            if (safe != nullptr)
                safe->callPageFunction("onPedalFetch", record({{"pedal", pedal},
                                                               {"done", done},
                                                               {"total", total},
                                                               {"finished", false},
                                                               {"error", juce::String()}}));
        },
        [safe, pedal](const juce::String& error)
        {
            if (safe != nullptr)
                safe->callPageFunction(
                    "onPedalFetch",
                    record(
                        {{"pedal", pedal}, {"done", 0}, {"total", 0}, {"finished", true}, {"error", error}}));
        });
}

void loadScreamerByGroup(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    auto& processor = editor.getProcessor();
    const auto group = readText(*object, "group");
    const bool ok = processor.selectDriveSweepGroup(group, ZefPluginProcessor::RememberGroup::yes);
    auto* reply = new juce::DynamicObject();
    reply->setProperty("ok", ok);
    reply->setProperty("group", ok ? group : processor.parameterState.getDriveSweepGroup());
    reply->setProperty("wanted", group);
    if (!ok && group.isNotEmpty() && !Library::ContentFetch::pedalContentPresent(group))
    {
        reply->setProperty("canDownload", true);
        const auto bytes = Library::ContentFetch::pedalDownloadBytes(group);
        if (bytes > 0)
            reply->setProperty("downloadMb", juce::String(static_cast<double>(bytes) / 1048576.0, 1));
    }
    editor.callPageFunction("onScreamerSwapped", juce::var(reply));
}

void loadPedalByGroup(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    const auto group = readText(*object, "group");
    if (group.isEmpty())
        return;
    auto& processor = editor.getProcessor();
    juce::String best;
    int bestDistance = 1000;
    for (const auto& entry : processor.libraryIndex.entriesOfType(Library::LibraryEntry::amp))
    {
        if (entry.gainGroup != group || entry.gainPct < 0)
            continue;
        const int distance = std::abs(50 - entry.gainPct);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = entry.filePath;
        }
    }
    if (best.isNotEmpty())
        processor.loadPedal(best, ZefPluginProcessor::PedalEngage::yes);
}

constexpr PageEvents::Row rows[]{
    {"t3kStatus", t3kStatus},
    {"openUrl", openUrl},
    {"updateCheck", updateCheck},
    {"updateSetEnabled", updateSetEnabled},
    {"t3kConnect", t3kConnect},
    {"t3kCancelConnect", t3kCancelConnect},
    {"t3kDisconnect", t3kDisconnect},
    {"t3kSearch", t3kSearch},
    {"t3kDownload", t3kDownload},
    {"fetchPedalContent", fetchPedalContent},
    {"loadScreamerByGroup", loadScreamerByGroup},
    {"loadPedalByGroup", loadPedalByGroup},
    {"cyclePack", cyclePack},
};
} // namespace

std::span<const PageEvents::Row> PageEvents::onlineEvents() noexcept
{
    return rows;
}

bool OnlineEvents::loadPackMember(ZefPluginProcessor& processor, bool isPedal, const juce::String& path)
{
    if (packPathOf(processor, isPedal).isEmpty() || !juce::File::isAbsolutePath(path))
        return false;
    const auto pack = packOfSlot(processor, isPedal);
    if (!pack.has_value())
        return false;
    const juce::File file(path);
    for (int i = 0; i < pack->models.size(); ++i)
    {
        if (pack->modelFile(i) == file)
        {
            loadPackModel(processor, stepTo(processor, *pack, isPedal, i));
            return true;
        }
    }
    return false;
}

void OnlineEvents::sendTone3000Status(ZefPluginEditor& editor)
{
    auto& client = editor.getProcessor().tone3000Client;
    auto& signIn = client.getAuth();
    const bool hasKey = client.hasApiKey();
    auto* status = new juce::DynamicObject();
    status->setProperty("authed", signIn.isSignedIn() || hasKey);
    status->setProperty("connecting", signIn.isConnecting());
    status->setProperty("configured", signIn.hasAppKey() || hasKey);
    editor.callPageFunction("onT3KStatus", juce::var(status));
}
