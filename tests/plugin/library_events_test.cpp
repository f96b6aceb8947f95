// The library list push and the library, preset and file events: what each event replies, what it
// changes on disk, and that hostile payloads never touch a file outside the user library.
#include "content_test_support.h"
#include "editor/events/library_events.h"
#include "editor/events/page_events.h"
#include "editor/library_push.h"
#include "editor_test_fixture.h"
#include "library/library_folders.h"
#include "library/service_config.h"
#include "library_test_fixture.h"
#include "pack_builder.h"

#include <sys/stat.h>

#include <functional>
#include <map>

namespace
{
using zef_test::LibraryFixture;

// Paths here are relative to the application data folder, which holds the User and Factory trees
// these tests write into.
juce::File rootOf(const juce::String& relativePath)
{
    return Library::appDataFolder().getChildFile(relativePath);
}

// Parent folders are created first. A failed write is flagged, but the file is still returned so
// the test goes on.
juce::File write(const juce::String& relativePath, const juce::String& text)
{
    const auto file = rootOf(relativePath);
    (void)file.getParentDirectory().createDirectory();
    EXPECT_TRUE(file.replaceWithText(text, false, false, nullptr));
    return file;
}

// A preset naming a capture (stored relative to the settings root, as presets keep them).
juce::File writePreset(const juce::String& relativePath, const juce::String& name,
                       const juce::String& modelPath, const juce::String& extra = {})
{
    // The name and path are escaped as JSON strings. `extra` is spliced in unescaped just before
    // the closing brace, so it must start with a comma, as in `,"pedal":{"path":...}`.
    return write(relativePath, "{\"presetName\":" + juce::JSON::toString(name) + ",\"model\":{\"path\":" +
                                   juce::JSON::toString(modelPath) + "}" + extra + "}");
}

// The object that a list script hands to onLibraryData.
juce::var listOf(const std::string& script)
{
    // The payload is the text between the call head and the four closing characters "); }". Both
    // ends are checked before parsing, so a reply in another shape fails the test.
    const juce::String text(script);
    const juce::String head = "if (typeof onLibraryData === 'function') { onLibraryData(";
    EXPECT_TRUE(text.startsWith(head));
    EXPECT_TRUE(text.endsWith("); }"));
    return juce::JSON::parse(text.substring(head.length(), text.length() - 4));
}

juce::var itemAt(const juce::var& list, const juce::String& name)
{
    // The first item with that name wins. When none matches, the failure is recorded and a void
    // var is returned.
    if (const auto* items = list["items"].getArray())
        for (const auto& item : *items)
            if (item["name"].toString() == name)
                return item;
    ADD_FAILURE() << "no item " << name;
    return {};
}

class LibraryPushTest : public LibraryFixture
{
protected:
    // A fresh index is rebuilt from disk on every call, so files written just before are listed.
    // The processor's own index is not used.
    juce::var list(const juce::String& tab, const juce::String& query = {}, const juce::String& category = {},
                   bool favoritesOnly = false, const juce::String& usage = {})
    {
        const LibraryPush::Request request{tab, query, category, favoritesOnly, usage};
        Library::LibraryIndex index;
        index.rebuild();
        return listOf(LibraryPush::build(index, request));
    }
};

TEST_F(LibraryPushTest, TabsSelectTheirKindAndAreEchoedAsSent)
{
    writeText("Factory/Amps/Set/Factory Amp.zef", "a");
    writeText("User/Amps/Mine.zef", "a");
    writeText("User/Cabs/Room.wav", "w");
    writePreset("User/Presets/Lead.preset.json", "Lead", "User/Amps/Mine.zef");
    struct Case
    {
        const char* tab;
        int total;
        const char* type;
    };
    // Tab names are matched without regard to case, yet echoed exactly as sent. An empty or
    // unknown tab lists amps. Amps total 2 here, one factory and one user capture, and "showing"
    // equals "total" because nothing filters.
    for (const auto& c : {Case{"", 2, "amp"}, Case{"amps", 2, "amp"}, Case{"Presets", 1, "preset"},
                          Case{"CABS", 1, "cab"}, Case{"anything", 2, "amp"}})
    {
        const auto got = list(c.tab);
        EXPECT_EQ(got["tab"].toString(), c.tab);
        EXPECT_EQ(static_cast<int>(got["total"]), c.total) << c.tab;
        EXPECT_EQ(static_cast<int>(got["showing"]), c.total) << c.tab;
        for (const auto& item : *got["items"].getArray())
            EXPECT_EQ(item["type"].toString(), c.type) << c.tab;
    }
    // Every key of an item, in order.
    const auto item = itemAt(list("amps"), "Mine");
    // Properties are gathered in stored order, so an added, dropped or reordered key fails the
    // comparison.
    juce::StringArray keys;
    for (const auto& property : item.getDynamicObject()->getProperties())
        keys.add(property.name.toString());
    EXPECT_EQ(keys.joinIntoString(","), "name,path,type,modelType,category,folder,author,used,favorite,"
                                        "review,gainGroup,gainPct,dynGain,tags");
}

TEST_F(LibraryPushTest, FoldersUsedFlagsAndGainSweeps)
{
    // The Review/Old folder makes "Deep" show a nested folder path. The factory capture's folder
    // is "Set", taken relative to its own Amps root.
    writeText("User/Amps/Review/Old/Deep.zef", "a");
    writeText("User/Amps/Plain.zef", "a");
    writeText("User/Amps/Used.zef", "a");
    writeText("User/Amps/Pedal.zef", "a");
    writeText("User/Amps/Hidden Use.zef", "a");
    writeText("Factory/Amps/Set/Factory Amp.zef", "a");
    writeText("User/Cabs/Mine.wav", "w");
    writeText("Factory/Cabs/Set/Factory Cab.wav", "w");
    writeText("User/Amps/Sweep - G050.zef", "a");
    // The meta file beside a capture gives it its gain group, gain percentage and tags.
    writeText("User/Amps/Sweep - G050.meta.json",
              R"({"name":"Sweep - G050","gainGroup":"Sweep","gainPct":50,"tags":["Brit","Crunch"]})");
    // A preset counts its pedal slot as well as its model slot, so both Used and Pedal become
    // used.
    writePreset("User/Presets/Uses.preset.json", "Uses", "User/Amps/Used.zef",
                R"(,"pedal":{"path":"User/Amps/Pedal.zef"})");
    // A preset in the player's folders counts; one the library does not list ("_" or ".") does not.
    writePreset("User/Presets/Sub/Deeper.preset.json", "Deeper", "User/Amps/Hidden Use.zef");
    writePreset("User/Presets/_old/Aside.preset.json", "Aside", "User/Amps/Plain.zef");
    writePreset("User/Presets/Sub/.trash/Aside.preset.json", "Aside", "User/Amps/Plain.zef");
    writePreset("User/Presets/_Aside.preset.json", "Aside", "User/Amps/Plain.zef");
    // This preset names its capture by full path, not relative to the root, and it still marks the
    // sweep member used.
    writePreset("User/Presets/On Sweep.preset.json", "On Sweep",
                rootOf("User/Amps/Sweep - G050.zef").getFullPathName());

    const auto amps = list("amps");
    // Pairs of expected folder and used flag. The factory capture is used though no preset names
    // it, and Plain is unused though three presets in hidden places name it.
    const std::map<juce::String, std::pair<const char*, bool>> expected{
        {"Deep", {"Review/Old", false}}, {"Plain", {"", false}},     {"Used", {"", true}},
        {"Pedal", {"", true}},           {"Hidden Use", {"", true}}, {"Factory Amp", {"Set", true}}};
    for (const auto& [name, folderAndUsed] : expected)
    {
        const auto item = itemAt(amps, name);
        EXPECT_EQ(item["folder"].toString(), folderAndUsed.first) << name;
        EXPECT_EQ(static_cast<bool>(item["used"]), folderAndUsed.second) << name;
    }
    const auto sweep = itemAt(amps, "Sweep - G050");
    // Belonging to a gain group makes the capture a dynamic-gain sweep.
    EXPECT_TRUE(static_cast<bool>(sweep["dynGain"]));
    EXPECT_EQ(sweep["gainGroup"].toString(), "Sweep");
    EXPECT_EQ(static_cast<int>(sweep["gainPct"]), 50);
    ASSERT_EQ(sweep["tags"].size(), 2);
    EXPECT_EQ(sweep["tags"][0].toString(), "Brit");
    EXPECT_EQ(sweep["tags"][1].toString(), "Crunch");
    // A capture without meta reports -1 as its gain percentage.
    EXPECT_EQ(static_cast<int>(itemAt(amps, "Plain")["gainPct"]), -1);

    // The usage filter keeps the used or the unused ones, in list order.
    juce::StringArray usedNames, unusedNames;
    // The usage value is matched without regard to case ("USED" works). Each list comes back in
    // alphabetical order of name.
    const auto usedList = list("amps", "", "", false, "USED");
    const auto unusedList = list("amps", "", "", false, "unused");
    for (const auto& item : *usedList["items"].getArray())
        usedNames.add(item["name"].toString());
    for (const auto& item : *unusedList["items"].getArray())
        unusedNames.add(item["name"].toString());
    // Sweep - G050 is here only because the "On Sweep" preset names it by full path.
    EXPECT_EQ(usedNames.joinIntoString(","), "Factory Amp,Hidden Use,Pedal,Sweep - G050,Used");
    EXPECT_EQ(unusedNames.joinIntoString(","), "Deep,Plain");

    // On the cabs tab only factory impulse responses count as used.
    const auto cabs = list("cabs");
    // A user impulse response stays unused even though no preset was checked against it.
    EXPECT_FALSE(static_cast<bool>(itemAt(cabs, "Mine")["used"]));
    EXPECT_TRUE(static_cast<bool>(itemAt(cabs, "Factory Cab")["used"]));

    // A preset on a sweep member plays as a sweep though its own group is empty.
    const auto presets = list("presets");
    EXPECT_TRUE(static_cast<bool>(itemAt(presets, "On Sweep")["dynGain"]));
    EXPECT_FALSE(static_cast<bool>(itemAt(presets, "Uses")["dynGain"]));
    // A preset's folder is relative to the Presets root.
    EXPECT_EQ(itemAt(presets, "Deeper")["folder"].toString(), "Sub");
}

TEST_F(LibraryPushTest, FiltersCategoriesAndAnEmptyLibrary)
{
    // A missing library gives zero counts and empty arrays, not an error.
    const auto empty = list("cabs");
    EXPECT_EQ(static_cast<int>(empty["total"]), 0);
    EXPECT_EQ(static_cast<int>(empty["showing"]), 0);
    EXPECT_EQ(empty["categories"].size(), 0);
    EXPECT_EQ(empty["items"].size(), 0);

    writeText("User/Amps/Lead.zef", "a");
    writeText("User/Amps/Lead.meta.json", R"({"name":"Lead","category":"amp","favorite":true})");
    writeText("User/Amps/Clean.zef", "a");
    writeText("User/Amps/Drive.zef", "a");
    writeText("User/Amps/Drive.meta.json", R"({"name":"Drive","category":"Pedal"})");
    const auto all = list("amps");
    // Only captures with a category add one, and each category appears once: Clean has none, so
    // there are two.
    ASSERT_EQ(all["categories"].size(), 2);
    EXPECT_TRUE(all["categories"][0].toString().equalsIgnoreCase("amp"));
    EXPECT_EQ(all["categories"][1].toString(), "Pedal");
    EXPECT_EQ(itemAt(all, "Lead")["path"].toString(), rootOf("User/Amps/Lead.zef").getFullPathName());
    const auto found = list("amps", "DRI");
    // The query matches regardless of case. "total" still counts the whole tab, while "showing"
    // counts what passed the filter.
    EXPECT_EQ(static_cast<int>(found["total"]), 3);
    EXPECT_EQ(static_cast<int>(found["showing"]), 1);
    EXPECT_EQ(static_cast<int>(list("amps", "", "", true)["showing"]), 1);
    // The category filter matches "Pedal" from "pedal" regardless of case.
    EXPECT_EQ(static_cast<int>(list("amps", "", "pedal")["showing"]), 1);
}

TEST_F(LibraryPushTest, OutsideTextStaysTextInThePage)
{
    // The text carries quotes, a backslash, a closing script tag, markup and a multibyte
    // character. It is used as the name, the category and the requested tab.
    const juce::String hostile = juce::String::fromUTF8("Bad'\"\\ </script><b>x</b>\xe2\x80\xa8 end");
    writeText("User/Amps/Hostile.zef", "a");
    auto* meta = new juce::DynamicObject();
    meta->setProperty("name", hostile);
    meta->setProperty("category", hostile);
    writeText("User/Amps/Hostile.meta.json", juce::JSON::toString(juce::var(meta)));
    Library::LibraryIndex index;
    index.rebuild();
    const auto script = LibraryPush::build(index, {hostile, {}, {}, false, {}});
    // The page runs the script: the names arrive exactly, and nothing else runs.
    bool nodeFound = false;
    // The runtime evaluates the built script itself and prints what onLibraryData received, so the
    // test sees exactly what a page would see.
    const auto output =
        runNode("const fs = require('fs'); let got = null;"
                "function onLibraryData(o) { got = o; }"
                "eval(fs.readFileSync(process.argv[2], 'utf8'));"
                "process.stdout.write(JSON.stringify([got.tab, got.items[0].name, got.categories]));",
                juce::String(script), nodeFound);
    // Without the runtime there is nothing to run the script in, so the test skips instead of
    // failing.
    if (!nodeFound)
        GTEST_SKIP() << "Node is not installed";
    const auto parsed = juce::JSON::parse(output);
    EXPECT_EQ(parsed[0].toString(), hostile);
    EXPECT_EQ(parsed[1].toString(), hostile);
    EXPECT_EQ(parsed[2][0].toString(), hostile);
}

TEST(LibraryEventsBase64, DecodesStandardBase64Only)
{
    struct Case
    {
        const char* text;
        bool ok;
        const char* bytes;
    };
    // Only padded text in the standard alphabet is accepted. A trailing newline or space, a wrong
    // length, padding in mid-text, a '-' or a data-URL prefix each makes the decode fail.
    for (const auto& c :
         {Case{"", true, ""}, Case{"QQ==", true, "A"}, Case{"QUI=", true, "AB"}, Case{"QUJD", true, "ABC"},
          Case{"QUJDRA==", true, "ABCD"}, Case{"Pz8/", true, "???"}, Case{"Pj4+", true, ">>>"},
          Case{"QUJD\n", false, ""}, Case{"QUJ", false, ""}, Case{"Q===", false, ""},
          Case{"QQ==QUJD", false, ""}, Case{"QU-D", false, ""},
          Case{"data:application/octet-stream;base64,QUJD", false, ""}, Case{"QUJD ", false, ""}})
    {
        std::vector<std::uint8_t> bytes;
        EXPECT_EQ(LibraryEvents::decodeBase64(c.text, bytes), c.ok) << c.text;
        if (c.ok)
        {
            // The bytes are compared only for accepted cases; a refused decode may leave the
            // vector in any state.
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.text;
        }
    }
    // Every byte value survives.
    juce::MemoryBlock all;
    for (int i = 0; i < 256; ++i)
        all.append(&i, 1);
    std::vector<std::uint8_t> bytes;
    // The text comes from JUCE's own encoder, so padding and alphabet are whatever it produces.
    ASSERT_TRUE(LibraryEvents::decodeBase64(juce::Base64::toBase64(all.getData(), all.getSize()), bytes));
    ASSERT_EQ(bytes.size(), 256u);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(bytes[static_cast<std::size_t>(i)], i);
}

// ---------------------------------------------------------------- events

class LibraryEventsTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        // The hook records each dialog and keeps its callback in place of a real dialog. Only the
        // latest callback is kept, so an unanswered dialog is dropped when the next one opens.
        ZefPluginEditor::fileDialogHook =
            [this](const ZefPluginEditor::FileDialog& dialog, ZefPluginEditor::FileDialogResult result)
        {
            dialogs.push_back(dialog);
            pendingResult = std::move(result);
        };
    }

    void TearDown() override
    {
        // The hook is static and captures this fixture, so it is cleared before the fixture goes.
        ZefPluginEditor::fileDialogHook = nullptr;
        EditorFixture::TearDown();
    }

    // Answers the last dialog as the player would.
    void choose(const juce::File& file)
    {
        ASSERT_TRUE(static_cast<bool>(pendingResult));
        // The callback is moved out and the slot cleared before it runs, so a callback that opens
        // another dialog leaves that dialog's callback in place.
        auto result = std::move(pendingResult);
        pendingResult = nullptr;
        result(file);
    }

    [[nodiscard]] juce::var lastReply(const char* function) const
    {
        const auto calls = callsOf(function);
        // Returns a void var when the function was never called, so a test can tell "no reply"
        // from a reply.
        return calls.empty() ? juce::var() : payloadOf(calls.back());
    }

    static juce::var array(std::initializer_list<juce::var> items) { return juce::Array<juce::var>(items); }

    // A file outside the settings root that hostile payloads aim at.
    static juce::File outsider()
    {
        const auto file =
            juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("victim.preset.json");
        EXPECT_TRUE(file.replaceWithText("{\"presetName\":\"Victim\"}"));
        return file;
    }

    std::vector<ZefPluginEditor::FileDialog> dialogs;
    ZefPluginEditor::FileDialogResult pendingResult;
};

TEST_F(LibraryEventsTest, NonObjectPayloadsDoNothing)
{
    // Each library event gets four non-object payloads: void, a string, a number and an array. The
    // four skipped ids read no key, so they would answer anyway.
    for (const auto& row : PageEvents::libraryEvents())
    {
        if (juce::String(row.id) == "getLibrary" || juce::String(row.id) == "updatePreset" ||
            juce::String(row.id) == "importPreset" || juce::String(row.id) == "importPack")
            continue; // these read no key
        for (const auto& payload : {juce::var(), juce::var("path"), juce::var(3), array({"a"})})
            emit(row.id, payload);
    }
    EXPECT_TRUE(scripts.empty());
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(LibraryEventsTest, GetLibraryAsksForTheGivenTabOrAmps)
{
    // A non-object payload asks for amps. An empty object asks for the empty tab, which is echoed
    // as empty.
    emit("getLibrary", juce::var(5));
    emit("getLibrary", object({}));
    emit("getLibrary", object({{"tab", "Presets"}}));
    const auto calls = callsOf("onLibraryData");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(listOf(calls[0].toStdString())["tab"].toString(), "amps");
    EXPECT_EQ(listOf(calls[1].toStdString())["tab"].toString(), "");
    const auto presets = listOf(calls[2].toStdString());
    EXPECT_EQ(presets["tab"].toString(), "Presets");
    // A fresh start lists the generated factory presets.
    EXPECT_GT(static_cast<int>(presets["total"]), 0);
    for (const auto& item : *presets["items"].getArray())
        EXPECT_TRUE(static_cast<bool>(item["used"]));

    scripts.clear();
    // A search that matches nothing still sends one list, with zero showing.
    emit("searchLibrary", object({{"tab", "presets"}, {"query", "zzz-nothing"}}));
    ASSERT_EQ(callsOf("onLibraryData").size(), 1u);
    EXPECT_EQ(static_cast<int>(listOf(callsOf("onLibraryData")[0].toStdString())["showing"]), 0);
}

TEST_F(LibraryEventsTest, MetadataFavouritesAndReviewTags)
{
    const auto capture = write("User/Amps/Mine.zef", "a").getFullPathName();
    processor->libraryIndex.rebuild();
    // Metadata is written through the event and read back from the processor's index, which the
    // event updates.
    emit("setProfileMeta", object({{"path", capture}, {"name", "Renamed"}, {"category", "Pedal"}}));
    EXPECT_EQ(processor->libraryIndex.findByPath(capture)->name, "Renamed");
    EXPECT_EQ(processor->libraryIndex.findByPath(capture)->category, "Pedal");
    // No name keeps the name; no category clears it.
    emit("setProfileMeta", object({{"path", capture}, {"name", "Again"}}));
    EXPECT_EQ(processor->libraryIndex.findByPath(capture)->name, "Again");
    EXPECT_EQ(processor->libraryIndex.findByPath(capture)->category, "");
    emit("setProfileMeta", object({{"path", capture}, {"category", "Amp"}}));
    EXPECT_EQ(processor->libraryIndex.findByPath(capture)->name, "Again");

    // Two toggles bring the flag back to where it started.
    emit("toggleFavorite", object({{"path", capture}}));
    EXPECT_TRUE(processor->libraryIndex.findByPath(capture)->favorite);
    emit("toggleFavorite", object({{"path", capture}}));
    EXPECT_FALSE(processor->libraryIndex.findByPath(capture)->favorite);
    emit("toggleFavorite", object({{"path", capture + "x"}})); // not in the index: nothing

    emit("setReviewTag", object({{"path", capture}, {"tag", "keep"}}));
    EXPECT_EQ(processor->libraryIndex.findByPath(capture)->review, "keep");
    // A missing tag clears the review tag.
    emit("setReviewTag", object({{"path", capture}}));
    EXPECT_EQ(processor->libraryIndex.findByPath(capture)->review, "");
    EXPECT_TRUE(scripts.empty()) << "these events answer with nothing";
}

TEST_F(LibraryEventsTest, PresetsAreSavedRenamedLoadedAndDeleted)
{
    // An empty name is sent first; the test then checks only the named save.
    emit("savePreset", object({{"name", ""}}));
    emit("savePreset", object({{"name", "My Tone"}}));
    // Preset files take the name with spaces as underscores.
    const auto saved = Library::userFolder().getChildFile("Presets").getChildFile("My_Tone.preset.json");
    ASSERT_TRUE(saved.existsAsFile());
    EXPECT_EQ(processor->parameterState.getPresetPath(), saved.getFullPathName());

    emit("renamePreset",
         object({{"path", saved.getFullPathName()}, {"name", "Lead Tone"}, {"category", "Full Rig"}}));
    // Renaming moves the file to the new name and files the new category in the index.
    const auto renamed = saved.getSiblingFile("Lead_Tone.preset.json");
    ASSERT_TRUE(renamed.existsAsFile());
    EXPECT_FALSE(saved.existsAsFile());
    EXPECT_EQ(processor->libraryIndex.findByPath(renamed.getFullPathName())->category, "Full Rig");

    // The current preset is cleared first, so only the load can set it again.
    processor->parameterState.setPresetPath({});
    emit("loadPreset", object({{"path", renamed.getFullPathName()}}));
    EXPECT_EQ(processor->parameterState.getPresetPath(), renamed.getFullPathName());

    emit("deletePreset", object({{"path", renamed.getFullPathName()}}));
    EXPECT_FALSE(renamed.existsAsFile());
    // Deleting removes the file and its index entry together.
    EXPECT_EQ(processor->libraryIndex.findByPath(renamed.getFullPathName()), nullptr);
}

// The list follows the library when it changes behind this editor's back: another plug-in in the
// host saves or deletes a preset, a file manager adds a capture, a listed file is gone when the
// player clicks or removes its row. The page gets the list it asked for last without asking again.
TEST_F(LibraryEventsTest, TheListFollowsChangesMadeOutsideThisEditor)
{
    // Only the most recent list counts. Having no list at all is a failure, not a false.
    const auto lastListHas = [this](const juce::String& name)
    {
        const auto calls = callsOf("onLibraryData");
        if (calls.empty())
        {
            ADD_FAILURE() << "no list was sent";
            return false;
        }
        const auto list = listOf(calls.back().toStdString());
        for (const auto& item : *list["items"].getArray())
            if (item["name"].toString() == name)
                return true;
        return false;
    };
    emit("searchLibrary", object({{"tab", "presets"}}));
    // A second processor writes into the same user library, as another instance in the same host
    // would.
    ZefPluginProcessor other;
    ASSERT_TRUE(other.savePreset("Two Track"));
    scripts.clear();
    // followLibrary reports whether it found a change and sent the last requested tab. A second
    // call with nothing new sends nothing.
    EXPECT_TRUE(editor->followLibrary());
    EXPECT_TRUE(lastListHas("Two Track"));
    scripts.clear();
    EXPECT_FALSE(editor->followLibrary());
    EXPECT_TRUE(callsOf("onLibraryData").empty()) << "nothing changed, nothing sent";

    // The timer looks now and then.
    ASSERT_TRUE(other.deletePreset(juce::File(other.parameterState.getPresetPath())));
    // The timer checks only from time to time, so it is ticked up to a thousand times until a list
    // appears.
    for (int tick = 0; tick < 1000 && callsOf("onLibraryData").empty(); ++tick)
        editor->timerCallback();
    EXPECT_FALSE(lastListHas("Two Track"));

    // A file manager: the page's next ask finds the new file.
    zef_test::ageFolders(Library::appDataFolder());
    // The index is rebuilt before the file exists, so the capture can be listed only if getLibrary
    // itself looks at the disk again.
    processor->libraryIndex.rebuild();
    write("User/Amps/Added By FM.zef", "a");
    emit("getLibrary", object({{"tab", "amps"}}));
    EXPECT_TRUE(lastListHas("Added By FM"));

    // A row whose file went by other means: clicking or removing it rebuilds and sends the list.
    struct Case
    {
        const char* event;
        const char* tab;
        const char* file;
        std::function<juce::var(const juce::String&)> payload;
    };
    // Each event is given a path whose file was deleted after it was listed. Each must drop the
    // row from both the sent list and the index.
    const Case cases[] = {
        {"loadAsset", "amps", "User/Amps/Ghost.zef",
         [](const juce::String& path) {
             return object({{"type", "amp"}, {"path", path}});
         }},
        {"removeProfile", "amps", "User/Amps/Ghost.zef",
         [](const juce::String& path) {
             return object({{"path", path}});
         }},
        {"libRemoveItems", "amps", "User/Amps/Ghost.zef",
         [](const juce::String& path) {
             return object({{"paths", array({path})}});
         }},
        {"loadPreset", "presets", "User/Presets/Ghost.preset.json",
         [](const juce::String& path) {
             return object({{"path", path}});
         }},
    };
    for (const auto& c : cases)
    {
        // "{}" stands for both a capture and a preset file here; only presence on disk matters.
        const auto ghost = write(c.file, "{}");
        processor->libraryIndex.rebuild();
        emit("getLibrary", object({{"tab", c.tab}}));
        ASSERT_TRUE(lastListHas("Ghost")) << c.event;
        ASSERT_TRUE(ghost.deleteFile());
        scripts.clear();
        emit(c.event, c.payload(ghost.getFullPathName()));
        EXPECT_FALSE(lastListHas("Ghost")) << c.event;
        EXPECT_EQ(processor->libraryIndex.findByPath(ghost.getFullPathName()), nullptr) << c.event;
    }
}

// The page shows a save as done when it sends it: a write that failed answers, a good one does not.
TEST_F(LibraryEventsTest, APresetWriteThatFailsIsAnswered)
{
    emit("savePreset", object({{"name", "Gig Tone"}}));
    const auto saved = Library::userFolder().getChildFile("Presets").getChildFile("Gig_Tone.preset.json");
    ASSERT_TRUE(saved.existsAsFile());
    // A good update answers nothing, since the page already shows it as done.
    emit("updatePreset");
    EXPECT_TRUE(callsOf("onPresetIO").empty());

    // The preset is now a folder, and no new file can be made beside it.
    const auto presets = saved.getParentDirectory();
    ASSERT_TRUE(presets.deleteRecursively());
    // The guard turns Presets back into a folder even when an assertion ends the test early, so
    // later tests find a folder.
    const juce::ScopeGuard folderBack{[&presets]
                                      {
                                          (void)presets.deleteFile();
                                          (void)presets.createDirectory();
                                      }};
    ASSERT_TRUE(presets.replaceWithText("a file where the folder should be"));
    for (const char* id : {"updatePreset", "savePreset"})
    {
        scripts.clear();
        // The name key is sent to both events; the same failure reply is expected from each.
        emit(id, object({{"name", "Another Tone"}}));
        EXPECT_EQ(juce::JSON::toString(lastReply("onPresetIO"), true),
                  R"({"ok": false, "mode": "save", "message": "the preset file could not be written"})")
            << id;
    }
}

// The page tells a deletion only from the answer; a rename that did not happen is answered too.
TEST_F(LibraryEventsTest, PresetDeletesAndRenamesSayWhetherTheFileChanged)
{
    emit("savePreset", object({{"name", "Gig Tone"}}));
    const auto saved = Library::userFolder().getChildFile("Presets/Gig_Tone.preset.json");
    ASSERT_TRUE(saved.existsAsFile());
    // A folder that only looks like a preset stays, as a preset in a read-only folder would.
    const auto stuck = write("User/Presets/Stuck.preset.json/inside.txt", "x").getParentDirectory();
    const auto garbled = write("User/Presets/Garbled.preset.json", "not json");
    // Factory presets use the .presetx extension; the first one found is used.
    const auto factory = Library::factoryFolder().getChildFile("Presets").findChildFiles(
        juce::File::findFiles, false, "*.presetx")[0];
    processor->libraryIndex.rebuild();

    // Renaming to the same name with a new category succeeds, and a success gets no onPresetIO
    // reply.
    emit("renamePreset",
         object({{"path", saved.getFullPathName()}, {"name", "Gig Tone"}, {"category", "Amp"}}));
    EXPECT_TRUE(callsOf("onPresetIO").empty()) << "a rename that happened is seen in the list";
    emit("deletePreset", object({{"path", saved.getFullPathName()}}));
    // A deletion answers even when it succeeds, with the preset name and its full path.
    EXPECT_EQ(juce::JSON::toString(lastReply("onPresetIO"), true),
              R"({"ok": true, "mode": "delete", "message": "Gig Tone", "path": ")" + saved.getFullPathName() +
                  "\"}");
    EXPECT_FALSE(saved.existsAsFile());

    struct Case
    {
        juce::String path;
        const char* deleteMessage;
        const char* renameMessage;
    };
    // The first case is the file just deleted, so both operations fail on it. Garbled gives a null
    // delete message, which means only its rename is checked.
    for (const auto& c : {Case{saved.getFullPathName(), "the preset file could not be deleted",
                               "the preset file could not be rewritten"},
                          Case{stuck.getFullPathName(), "the preset file could not be deleted",
                               "the preset file could not be rewritten"},
                          Case{garbled.getFullPathName(), nullptr, "the preset file could not be rewritten"},
                          Case{factory.getFullPathName(), "factory and pack presets are read-only",
                               "factory and pack presets are read-only"}})
    {
        scripts.clear();
        emit("renamePreset", object({{"path", c.path}, {"name", "Renamed"}, {"category", "Amp"}}));
        auto reply = lastReply("onPresetIO");
        EXPECT_FALSE(static_cast<bool>(reply["ok"])) << c.path;
        EXPECT_EQ(reply["mode"].toString(), "rename");
        EXPECT_EQ(reply["message"].toString(), c.renameMessage) << c.path;
        if (c.deleteMessage == nullptr)
            continue;
        emit("deletePreset", object({{"path", c.path}}));
        reply = lastReply("onPresetIO");
        EXPECT_FALSE(static_cast<bool>(reply["ok"])) << c.path;
        EXPECT_EQ(reply["mode"].toString(), "delete");
        EXPECT_EQ(reply["message"].toString(), c.deleteMessage) << c.path;
    }
    // No failed rename left a Renamed file behind, and neither the folder nor the factory preset
    // was changed.
    EXPECT_TRUE(stuck.isDirectory());
    EXPECT_TRUE(factory.existsAsFile());
    EXPECT_FALSE(Library::userFolder().getChildFile("Presets/Renamed.preset.json").exists());

    scripts.clear();
    // An empty path gets no reply at all.
    emit("deletePreset", object({{"path", ""}}));
    EXPECT_TRUE(scripts.empty());
}

TEST_F(LibraryEventsTest, HostilePathsNeverTouchFilesOutsideTheUserLibrary)
{
    const auto victim = outsider();
    const auto user = Library::userFolder();
    const auto factoryPreset = Library::factoryFolder().getChildFile("Presets").findChildFiles(
        juce::File::findFiles, false, "*.presetx")[0];
    // The targets are an absolute path outside the root, a ".." climb from the user Presets folder
    // down to that same file, a factory preset, a relative path and the empty string.
    const juce::String hostile[] = {victim.getFullPathName(),
                                    user.getChildFile("Presets").getFullPathName() + "/../../" +
                                        victim.getRelativePathFrom(Library::appDataFolder()),
                                    factoryPreset.getFullPathName(), "relative/victim.preset.json", ""};
    // The climb must reach a file that really exists; otherwise a refusal could only mean "not
    // found".
    ASSERT_TRUE(juce::File(hostile[1]).existsAsFile()) << hostile[1];
    // Each path goes through every event that can delete, rewrite or move. That includes a forced
    // removal and a move into a folder named with "..".
    for (const auto& path : hostile)
    {
        emit("deletePreset", object({{"path", path}}));
        emit("renamePreset", object({{"path", path}, {"name", "Stolen"}, {"category", "x"}}));
        emit("removeProfile", object({{"path", path}}));
        emit("libRemoveItems", object({{"paths", array({path})}, {"force", true}}));
        emit("libMoveItems", object({{"paths", array({path})}, {"folder", "Moved"}, {"tab", "presets"}}));
        emit("libMoveItems", object({{"paths", array({path})}, {"folder", "../../.."}, {"tab", "amps"}}));
    }
    EXPECT_EQ(victim.loadFileAsString(), "{\"presetName\":\"Victim\"}");
    EXPECT_TRUE(factoryPreset.existsAsFile());
    EXPECT_FALSE(user.getChildFile("Presets").getChildFile("Stolen.preset.json").exists());
    EXPECT_FALSE(user.getChildFile("Presets").getChildFile("Moved").exists());

    // Every removal answered, the factory and outside files as failures.
    const auto removed = callsOf("onItemsRemoved");
    // Each libRemoveItems call answers once, so there are as many replies as paths. The outside
    // file counts as failed, and the factory one names its reason.
    ASSERT_EQ(removed.size(), std::size(hostile));
    EXPECT_EQ(static_cast<int>(payloadOf(removed[0])["removed"]), 0);
    EXPECT_EQ(static_cast<int>(payloadOf(removed[0])["failedCount"]), 1);
    EXPECT_TRUE(payloadOf(removed[2])["failed"].toString().contains("factory content cannot be removed"));
}

TEST_F(LibraryEventsTest, RemovalRepliesCountAndNameWhatStayed)
{
    const auto model = write("User/Amps/Used Amp.zef", "a");
    const auto preset = writePreset("User/Presets/Uses It.preset.json", "Uses It", "User/Amps/Used Amp.zef");
    const auto factory = Library::factoryFolder().getChildFile("Amps").findChildFiles(juce::File::findFiles,
                                                                                      true, "*.zefx")[0];
    processor->libraryIndex.rebuild();

    // The model is in use, so it is held back and named with the preset that uses it. The factory
    // capture fails, with its name, a separator and the reason.
    emit("libRemoveItems", object({{"paths", array({model.getFullPathName(), factory.getFullPathName()})}}));
    auto reply = lastReply("onItemsRemoved");
    EXPECT_EQ(static_cast<int>(reply["removed"]), 0);
    EXPECT_EQ(reply["inUsePaths"][0].toString(), model.getFullPathName());
    EXPECT_EQ(reply["inUseText"].toString(), "Used Amp (in use by preset \"Uses It\")");
    EXPECT_EQ(reply["failed"].toString(), factory.getFileNameWithoutExtension() +
                                              juce::String::fromUTF8(" \xe2\x80\x94 ") +
                                              "factory content cannot be removed");
    EXPECT_EQ(static_cast<int>(reply["failedCount"]), 1);
    EXPECT_TRUE(model.existsAsFile());

    // The preset goes outright; the model then goes too when forced.
    emit("libRemoveItems",
         object({{"paths", array({preset.getFullPathName(), model.getFullPathName()})}, {"force", true}}));
    reply = lastReply("onItemsRemoved");
    EXPECT_EQ(static_cast<int>(reply["removed"]), 2);
    EXPECT_EQ(reply["failed"].toString(), "");
    EXPECT_FALSE(preset.existsAsFile());
    EXPECT_FALSE(model.existsAsFile());
    EXPECT_EQ(processor->libraryIndex.findByPath(model.getFullPathName()), nullptr);

    // A preset that cannot be deleted counts as failed, not removed.
    emit("libRemoveItems", object({{"paths", array({preset.getFullPathName()})}}));
    reply = lastReply("onItemsRemoved");
    EXPECT_EQ(static_cast<int>(reply["removed"]), 0);
    EXPECT_EQ(static_cast<int>(reply["failedCount"]), 1);

    // No paths gives an answer with zero removed and an empty list of files in use.
    emit("libRemoveItems", object({}));
    reply = lastReply("onItemsRemoved");
    EXPECT_EQ(static_cast<int>(reply["removed"]), 0);
    EXPECT_EQ(reply["inUsePaths"].size(), 0);

    const auto single = write("User/Cabs/Single.wav", "w");
    processor->libraryIndex.rebuild();
    emit("removeProfile", object({{"path", single.getFullPathName()}}));
    reply = lastReply("onProfileRemoved");
    // Success returns the file name without its extension, plus the full path.
    EXPECT_TRUE(static_cast<bool>(reply["ok"]));
    EXPECT_EQ(reply["name"].toString(), "Single");
    EXPECT_EQ(reply["path"].toString(), single.getFullPathName());
    // A second removal finds no file and says so, with inUse false.
    emit("removeProfile", object({{"path", single.getFullPathName()}}));
    reply = lastReply("onProfileRemoved");
    EXPECT_FALSE(static_cast<bool>(reply["ok"]));
    EXPECT_EQ(reply["message"].toString(), "file not found");
    EXPECT_FALSE(static_cast<bool>(reply["inUse"]));
}

TEST_F(LibraryEventsTest, FoldersAreRenamedDeletedAndFilledByMoves)
{
    const auto a = write("User/Amps/A.zef", "a");
    const auto cab = write("User/Cabs/C.wav", "w");
    processor->libraryIndex.rebuild();
    // On the amps tab only the capture moves into Live; the impulse response stays.
    emit("libMoveItems", object({{"paths", array({a.getFullPathName(), cab.getFullPathName()})},
                                 {"folder", "Live"},
                                 {"tab", "amps"}}));
    const auto moved = Library::userFolder().getChildFile("Amps/Live/A.zef");
    EXPECT_TRUE(moved.existsAsFile());
    EXPECT_TRUE(cab.existsAsFile()) << "an impulse response never moves on the amps tab";
    EXPECT_NE(processor->libraryIndex.findByPath(moved.getFullPathName()), nullptr);

    // Renaming the folder moves its files, and the index follows the new paths.
    emit("libFolderOp", object({{"op", "rename"}, {"tab", "amps"}, {"folder", "Live"}, {"name", "Stage"}}));
    const auto renamed = Library::userFolder().getChildFile("Amps/Stage/A.zef");
    EXPECT_TRUE(renamed.existsAsFile());
    EXPECT_NE(processor->libraryIndex.findByPath(renamed.getFullPathName()), nullptr);
    // An unknown op changes nothing.
    emit("libFolderOp", object({{"op", "explode"}, {"tab", "amps"}, {"folder", "Stage"}}));
    EXPECT_TRUE(renamed.existsAsFile());
    // Deleting a folder moves its files back to the tab root, which is A.zef's first path, and
    // removes the folder.
    emit("libFolderOp", object({{"op", "delete"}, {"tab", "amps"}, {"folder", "Stage"}}));
    EXPECT_TRUE(a.existsAsFile());
    EXPECT_FALSE(renamed.getParentDirectory().exists());
    EXPECT_NE(processor->libraryIndex.findByPath(a.getFullPathName()), nullptr);
}

// Tidying the library moves files the rig plays and presets name: the rig, the current preset and
// every user preset follow them, so nothing loses its files and a save writes where they are.
TEST_F(LibraryEventsTest, MovedFilesAndFoldersAreFollowedByTheRigAndThePresets)
{
    const auto plexi = write("User/Amps/Plexi.zef", "a");
    const auto room = write("User/Cabs/Room.wav", "w");
    // The Lead preset stores both paths relative to the root and is loaded, so the rig plays them.
    const auto lead = writePreset("User/Presets/Lead.preset.json", "Lead", "User/Amps/Plexi.zef",
                                  R"(,"cab":{"path":"User/Cabs/Room.wav"})");
    // Named by its full path, as presets from outside the library may name it.
    const auto deep = write("User/Presets/Gig/Set 2/Deep.preset.json",
                            R"({"presetName":"Deep","pedal":{"path":)" +
                                juce::JSON::toString(plexi.getFullPathName()) + "}}");
    // Else.zef does not exist; this preset names nothing that moves.
    const auto other = writePreset("User/Presets/Other.preset.json", "Other", "User/Amps/Else.zef");
    const auto otherText = other.loadFileAsString();
    processor->libraryIndex.rebuild();
    processor->loadPreset(lead);
    auto& state = processor->parameterState;

    // Backslashes become slashes, so the stored path compares the same on every platform.
    const auto stored = [](const juce::File& preset, const char* slot)
    { return juce::JSON::parse(preset)[slot]["path"].toString().replaceCharacter('\\', '/'); };
    const auto paths = [](const juce::String& text) { return juce::Array<juce::var>(juce::var(text)); };
    const auto user = Library::userFolder();
    // Each step: what the page asks, then where the capture and the impulse response are.
    struct Step
    {
        const char* event;
        juce::var payload;
        const char* capture;
        const char* response;
    };
    // Each step lists where the files should be after it, counting every earlier step. Deleting
    // V30 on the cabs tab brings Room.wav back to the Cabs root.
    const Step steps[] = {
        {"libMoveItems",
         object({{"paths", paths(plexi.getFullPathName())}, {"folder", "Marshall"}, {"tab", "amps"}}),
         "Amps/Marshall/Plexi.zef", "Cabs/Room.wav"},
        {"libMoveItems",
         object({{"paths", paths(room.getFullPathName())}, {"folder", "V30"}, {"tab", "cabs"}}),
         "Amps/Marshall/Plexi.zef", "Cabs/V30/Room.wav"},
        {"libFolderOp", object({{"op", "rename"}, {"tab", "amps"}, {"folder", "Marshall"}, {"name", "Brit"}}),
         "Amps/Brit/Plexi.zef", "Cabs/V30/Room.wav"},
        {"libFolderOp", object({{"op", "delete"}, {"tab", "cabs"}, {"folder", "V30"}}), "Amps/Brit/Plexi.zef",
         "Cabs/Room.wav"},
    };
    for (const auto& step : steps)
    {
        emit(step.event, step.payload);
        const auto capture = user.getChildFile(step.capture);
        const auto response = user.getChildFile(step.response);
        const auto where = juce::String(step.event) + " " + step.capture + " " + step.response;
        ASSERT_TRUE(capture.existsAsFile()) << where;
        ASSERT_TRUE(response.existsAsFile()) << where;
        // The rig's state, its render snapshot and both presets must all name the new place.
        // Deep's full path is rewritten into the relative User/ form.
        EXPECT_EQ(state.getModelPath(), capture.getFullPathName()) << where;
        EXPECT_EQ(processor->snapshotRigForRender().amp, capture.getFullPathName()) << where;
        EXPECT_EQ(state.getCabPath(), response.getFullPathName()) << where;
        EXPECT_EQ(stored(lead, "model"), juce::String("User/") + step.capture) << where;
        EXPECT_EQ(stored(lead, "cab"), juce::String("User/") + step.response) << where;
        EXPECT_EQ(stored(deep, "pedal"), juce::String("User/") + step.capture) << where;
    }
    EXPECT_EQ(other.loadFileAsString(), otherText) << "a preset naming none of them is not rewritten";

    // The pack file a folder holds is followed too.
    const auto pack = write("User/Amps/Brit/Plexi [7].t3kpack.json", "{}");
    // A pack file sits in the folder so the rename below has it to move.
    processor->setModelPackState(false, pack.getFullPathName(), 1, 3);
    // Renaming the folder must also change the model_pack_path property in the state to the file's
    // new place.
    emit("libFolderOp", object({{"op", "rename"}, {"tab", "amps"}, {"folder", "Brit"}, {"name", "Stack"}}));
    EXPECT_EQ(state.apvts.state.getProperty("model_pack_path").toString(),
              user.getChildFile("Amps/Stack/Plexi [7].t3kpack.json").getFullPathName());

    // The current preset moved into a folder is the one an update rewrites.
    emit("libMoveItems",
         object({{"paths", paths(lead.getFullPathName())}, {"folder", "Live"}, {"tab", "presets"}}));
    // The current preset's path follows the move, so the update below rewrites the moved file and
    // leaves nothing at the old place.
    const auto movedLead = user.getChildFile("Presets/Live/Lead.preset.json");
    EXPECT_EQ(state.getPresetPath(), movedLead.getFullPathName());
    emit("setParameter", object({{"id", "delay_mix"}, {"value", 33}}));
    emit("updatePreset");
    EXPECT_FALSE(lead.exists());
    // The parameter change and the earlier Brit to Stack rename both show up in the rewritten
    // file.
    EXPECT_NEAR(static_cast<float>(juce::JSON::parse(movedLead)["parameters"]["delay_mix"]), 33.0f, 1e-3f);
    EXPECT_EQ(stored(movedLead, "model"), "User/Amps/Stack/Plexi.zef");
}

// The page tells a move only from the answer: all moved, or how many of those asked stayed.
TEST_F(LibraryEventsTest, MovesSayWhatMovedAndWhatStayed)
{
    const auto a = write("User/Amps/A.zef", "a");
    const auto b = write("User/Amps/B.zef", "b");
    const auto there = write("User/Amps/Live/There.zef", "t");
    processor->libraryIndex.rebuild();
    // Each move clears old scripts and returns the onPresetIO reply as text for an exact compare.
    const auto move = [this](const juce::StringArray& paths, const juce::String& folder)
    {
        juce::Array<juce::var> list;
        for (const auto& path : paths)
            list.add(path);
        scripts.clear();
        emit("libMoveItems", object({{"paths", list}, {"folder", folder}, {"tab", "amps"}}));
        return juce::JSON::toString(lastReply("onPresetIO"), true);
    };
    const auto amps = Library::userFolder().getChildFile("Amps");

    // A file already in the folder needs no move.
    EXPECT_EQ(move({a.getFullPathName(), there.getFullPathName()}, " Live "),
              R"({"ok": true, "mode": "move", "message": "Live"})");
    EXPECT_TRUE(amps.getChildFile("Live/A.zef").existsAsFile());

    // A plain file where the folder would go takes nothing.
    ASSERT_TRUE(amps.getChildFile("Blocked").replaceWithText("in the way"));
    // A plain file named like the folder blocks every move into it.
    EXPECT_EQ(move({b.getFullPathName()}, "Blocked"),
              R"({"ok": false, "mode": "move", "message": "nothing could be moved to Blocked"})");
    EXPECT_TRUE(b.existsAsFile());

    // A file gone since the list was drawn stays unmoved; the other moves.
    EXPECT_EQ(move({b.getFullPathName(), amps.getChildFile("Gone.zef").getFullPathName()}, "Stage"),
              R"({"ok": false, "mode": "move", "message": "only 1 of 2 items could be moved to Stage"})");
    EXPECT_TRUE(amps.getChildFile("Stage/B.zef").existsAsFile());

    // An empty folder name moves to the tab root; a success names no folder.
    EXPECT_EQ(move({amps.getChildFile("Stage/B.zef").getFullPathName()}, ""),
              R"({"ok": true, "mode": "move", "message": ""})");
    // Failing with an empty folder name names "the library root". B.zef is back at its first path
    // because of the move before.
    EXPECT_EQ(move({amps.getChildFile("Gone.zef").getFullPathName()}, ""),
              R"({"ok": false, "mode": "move", "message": "nothing could be moved to the library root"})");
    EXPECT_TRUE(b.existsAsFile());
}

TEST_F(LibraryEventsTest, DroppedFilesAreImportedByNameAndKind)
{
    const auto b64 = [](const juce::String& text)
    { return juce::Base64::toBase64(text.toRawUTF8(), text.length()); };
    // The kind comes from the extension: .zef goes to Amps, .wav to Cabs and .preset.json to
    // Presets. Folder parts of a name, in either slash style, are dropped.
    emit("libImportFiles",
         object({{"files", array({object({{"name", "Lead.zef"}, {"b64", b64("model")}}),
                                  object({{"name", "../../../escape.wav"}, {"b64", b64("wave")}}),
                                  object({{"name", "C:\\Users\\x\\Tone.preset.json"}, {"b64", b64("{}")}}),
                                  object({{"name", ".."}, {"b64", b64("x")}}),
                                  object({{"name", "Empty.zef"}, {"b64", ""}}),
                                  object({{"name", "Url.zef"}, {"b64", "data:;base64," + b64("m")}}),
                                  object({{"name", "notes.txt"}, {"b64", b64("text")}}), juce::var(7)})}}));
    const auto reply = lastReply("onImportDone");
    EXPECT_EQ(static_cast<int>(reply["imported"]), 3);
    // Skipped are "..", an empty payload, a data-URL payload that the strict decoder refuses, and
    // an unknown extension. The non-object entry adds an empty name, so the list ends in ", " and
    // counts five.
    EXPECT_EQ(reply["skipped"].toString(), ".., Empty.zef, Url.zef, notes.txt, ");
    EXPECT_EQ(static_cast<int>(reply["skippedCount"]), 5);
    const auto user = Library::userFolder();
    EXPECT_EQ(user.getChildFile("Amps/Lead.zef").loadFileAsString(), "model");
    EXPECT_EQ(user.getChildFile("Cabs/escape.wav").loadFileAsString(), "wave");
    EXPECT_TRUE(user.getChildFile("Presets/Tone.preset.json").existsAsFile());
    // The "../../../escape.wav" entry was stored as Cabs/escape.wav; nothing was written beside
    // the application data folder.
    EXPECT_FALSE(Library::appDataFolder().getParentDirectory().getChildFile("escape.wav").exists());
    EXPECT_NE(processor->libraryIndex.findByPath(user.getChildFile("Amps/Lead.zef").getFullPathName()),
              nullptr);

    // No files key gives zero imported and an empty skipped list.
    emit("libImportFiles", object({}));
    EXPECT_EQ(static_cast<int>(lastReply("onImportDone")["imported"]), 0);
    EXPECT_EQ(lastReply("onImportDone")["skipped"].toString(), "");
}

TEST_F(LibraryEventsTest, TheLargestDropImportsWhole)
{
    // 16 MiB of random bytes from a fixed seed, sent as one base64 string and checked byte for
    // byte once stored.
    juce::MemoryBlock bytes(16 * 1024 * 1024);
    juce::Random(7).fillBitsRandomly(bytes.getData(), bytes.getSize());
    emit("libImportFiles",
         object({{"files",
                  array({object({{"name", "Big.wav"},
                                 {"b64", juce::Base64::toBase64(bytes.getData(), bytes.getSize())}})})}}));
    EXPECT_EQ(static_cast<int>(lastReply("onImportDone")["imported"]), 1);
    juce::MemoryBlock stored;
    ASSERT_TRUE(Library::userFolder().getChildFile("Cabs/Big.wav").loadFileAsData(stored));
    EXPECT_EQ(stored, bytes);
}

TEST_F(LibraryEventsTest, BundleExportProposesTheDesktopAndAddsTheExtensionOnlyWhenNoneWasTyped)
{
    emit("savePreset", object({{"name", "My Tone"}}));
    const auto preset = Library::userFolder().getChildFile("Presets/My_Tone.preset.json");
    const auto out = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("exports");
    ASSERT_TRUE(out.createDirectory());

    // A path with no file opens no dialog.
    emit("exportPreset", object({{"path", preset.getFullPathName() + "x"}})); // no such file
    EXPECT_TRUE(dialogs.empty());
    emit("exportPreset", object({{"path", preset.getFullPathName()}}));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Export preset bundle...");
    EXPECT_EQ(dialogs[0].patterns, "*.zefpreset");
    EXPECT_TRUE(dialogs[0].save);
    // The proposal is the desktop, with the preset file's stem and the bundle extension.
    EXPECT_EQ(
        dialogs[0].proposed,
        juce::File::getSpecialLocation(juce::File::userDesktopDirectory).getChildFile("My_Tone.zefpreset"));
    // A name typed with no extension gets .zefpreset added, and the reply gives the full path
    // written.
    choose(out.getChildFile("Backup"));
    auto reply = lastReply("onPresetIO");
    EXPECT_TRUE(static_cast<bool>(reply["ok"]));
    EXPECT_EQ(reply["mode"].toString(), "export");
    EXPECT_EQ(reply["message"].toString(), out.getChildFile("Backup.zefpreset").getFullPathName());
    EXPECT_TRUE(out.getChildFile("Backup.zefpreset").existsAsFile());

    emit("exportPreset", object({{"path", preset.getFullPathName()}}));
    // A typed extension is kept as typed.
    choose(out.getChildFile("Backup.zip"));
    EXPECT_TRUE(out.getChildFile("Backup.zip").existsAsFile());
    EXPECT_FALSE(out.getChildFile("Backup.zip.zefpreset").exists());

    // Cancelled: no reply. The bundle imports again as a preset that is loaded.
    scripts.clear();
    emit("exportPreset", object({{"path", preset.getFullPathName()}}));
    // An empty file stands for a cancelled dialog.
    choose({});
    EXPECT_TRUE(callsOf("onPresetIO").empty());

    emit("importPreset", juce::var());
    ASSERT_EQ(dialogs.back().title, "Import preset...");
    EXPECT_EQ(dialogs.back().patterns, "*.zefpreset;*.json");
    EXPECT_FALSE(dialogs.back().save);
    choose(out.getChildFile("Backup.zefpreset"));
    reply = lastReply("onPresetIO");
    EXPECT_TRUE(static_cast<bool>(reply["ok"])) << reply["message"].toString();
    EXPECT_EQ(reply["mode"].toString(), "import");
    // Importing writes a new preset into the user folder and loads it, so the current path is not
    // the source preset's.
    EXPECT_NE(processor->parameterState.getPresetPath(), preset.getFullPathName());
    EXPECT_TRUE(
        processor->parameterState.getPresetPath().startsWith(Library::userFolder().getFullPathName()));

    // A file that has gone by the time the dialog answers imports nothing and says nothing.
    scripts.clear();
    emit("importPreset", object({}));
    // The file never existed, so the import neither loads nor replies.
    choose(out.getChildFile("Missing.zefpreset"));
    EXPECT_TRUE(callsOf("onPresetIO").empty());
}

TEST_F(LibraryEventsTest, HardwareExportWritesTheSecondSubModelAndLeavesTheSourceAlone)
{
    const auto sub = [](int weight)
    {
        return R"({"architecture":"Linear","config":{"receptive_field":1,"bias":false},"weights":[)" +
               juce::String(weight) + R"(],"sample_rate":48000})";
    };
    // A container with two submodels, at max_value 0.5 and 1.0, whose weights are 1 and 2.
    const juce::String sourceText =
        R"({"architecture":"SlimmableContainer","name":"Stack","config":{"submodels":[)"
        R"({"max_value":0.5,"model":)" +
        sub(1) + R"(},{"max_value":1.0,"model":)" + sub(2) + R"(}]}})";
    const auto source = write("User/Amps/Stack Source.zef", sourceText);
    const auto plain = write("User/Amps/Plain.zef", sub(3));
    const auto out = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("hw");
    ASSERT_TRUE(out.createDirectory());

    emit("exportHardwareZef", object({{"path", source.getFullPathName()}}));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Export for hardware...");
    // The proposed name is the source stem followed by " (Hardware).zef".
    EXPECT_EQ(dialogs[0].proposed.getFileName(), "Stack Source (Hardware).zef");
    choose(out.getChildFile("Stage"));
    auto written = juce::JSON::parse(out.getChildFile("Stage.zef"));
    // The second submodel, weight 2, is written, with the container's name and an exported_by
    // entry in its metadata.
    EXPECT_EQ(static_cast<int>(written["weights"][0]), 2);
    EXPECT_EQ(written["metadata"]["name"].toString(), "Stack");
    EXPECT_EQ(written["metadata"]["exported_by"].toString(), "Zefrig");
    EXPECT_EQ(lastReply("onPresetIO")["mode"].toString(), "hwexport");

    // The source file is never the destination, and never changes.
    emit("exportHardwareZef", object({{"path", source.getFullPathName()}}));
    // Choosing the source itself fails with "write failed", and the source text stays as it was.
    choose(source);
    EXPECT_FALSE(static_cast<bool>(lastReply("onPresetIO")["ok"]));
    EXPECT_EQ(lastReply("onPresetIO")["message"].toString(), "write failed");
    EXPECT_EQ(source.loadFileAsString(), sourceText);

    emit("exportHardwareZef", object({{"path", plain.getFullPathName()}}));
    choose(out.getChildFile("Plain.zef"));
    written = juce::JSON::parse(out.getChildFile("Plain.zef"));
    // A plain model is exported as it stands, with the file stem as its name.
    EXPECT_EQ(static_cast<int>(written["weights"][0]), 3);
    EXPECT_EQ(written["metadata"]["name"].toString(), "Plain");

    const auto notJson = write("User/Amps/Broken.zef", "[1,2]");
    const auto before = dialogs.size();
    // A JSON array is not a model document, so no dialog opens.
    emit("exportHardwareZef", object({{"path", notJson.getFullPathName()}}));
    EXPECT_EQ(dialogs.size(), before);

    // A FIFO would block the message thread for ever and /dev/zero never ends: neither is read.
    const auto fifo = out.getChildFile("fifo.zef");
    (void)fifo.deleteFile();
    // POSIX mkfifo makes a named pipe in the export folder. Neither the pipe nor /dev/zero opens a
    // dialog.
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    for (const auto& path : {fifo, juce::File("/dev/zero")})
    {
        emit("exportHardwareZef", object({{"path", path.getFullPathName()}}));
        EXPECT_EQ(dialogs.size(), before) << path.getFullPathName();
    }
    (void)fifo.deleteFile();
}

TEST_F(LibraryEventsTest, PresetInfoReadsSmallPresetsOnly)
{
    const auto preset =
        writePreset("User/Presets/Card.preset.json", "Card", "User/Amps/Lead Amp.zef",
                    R"(,"category":"Full Rig","cab":{"path":"C:\\Cabs\\Room 1.wav"},)"
                    R"("pedalChain":"ts9,zef","parameters":{"input_gain":-3.5,"gate_release":null}})");
    // Only names that exist and hold numbers come back. The unknown name and the null gate_release
    // are dropped, which leaves one value.
    emit("presetInfo", object({{"path", preset.getFullPathName()},
                               {"params", array({"input_gain", "no_such_parameter", "gate_release"})}}));
    const auto reply = lastReply("onPresetInfo");
    EXPECT_EQ(reply["category"].toString(), "Full Rig");
    EXPECT_EQ(reply["amp"].toString(), "Lead Amp");
    // Names are file stems taken from stored paths, even Windows-style ones with backslashes. An
    // empty slot gives an empty string.
    EXPECT_EQ(reply["cab"].toString(), "Room 1");
    EXPECT_EQ(reply["amp2"].toString(), "");
    EXPECT_EQ(reply["pedalChain"].toString(), "ts9,zef");
    auto* values = reply["values"].getDynamicObject();
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->getProperties().size(), 1);
    EXPECT_DOUBLE_EQ(static_cast<double>(values->getProperty("input_gain")), -3.5);

    scripts.clear();
    // A preset over 1 MiB, a JSON array and a missing file each give no reply at all.
    const auto big =
        write("User/Presets/Big.preset.json",
              "{\"presetName\":\"Big\",\"pad\":\"" + juce::String::repeatedString("x", 1024 * 1024) + "\"}");
    emit("presetInfo", object({{"path", big.getFullPathName()}}));
    emit("presetInfo", object({{"path", write("User/Presets/List.preset.json", "[]").getFullPathName()}}));
    emit("presetInfo", object({{"path", "/no/such.preset.json"}}));
    for (const auto& call : callsOf("onPresetInfo"))
        ADD_FAILURE() << call;
}

TEST_F(LibraryEventsTest, PacksInstallFromAPickedFile)
{
    zef_test::TestSigner signer;
    // The service settings are given the test signer's public key, so a pack signed by that signer
    // installs.
    ASSERT_TRUE(Library::ServiceConfig::settingsFile().replaceWithText("{\"contentPublicKey\": \"" +
                                                                       signer.publicKeyHex() + "\"}"));
    // The pack holds one capture and is written signed to a temp file that the dialog then picks.
    const auto parts = zef_test::makePack("stage-pack", {{"Amps/Stage Amp.zef", zef_test::bytesOf("amp")}});
    const auto bytes = zef_test::writePackBytes(parts, signer);
    const auto pack = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("stage.zefpack");
    ASSERT_TRUE(pack.replaceWithData(bytes.getData(), bytes.getSize()));

    emit("importPack", object({}));
    ASSERT_EQ(dialogs.back().title, "Install preset pack...");
    EXPECT_EQ(dialogs.back().patterns, "*.zefpack");
    choose(pack);
    auto reply = lastReply("onPackInstalled");
    EXPECT_TRUE(static_cast<bool>(reply["ok"])) << reply["message"].toString();
    // The reply names the pack id, and the index is rebuilt, so the pack's capture is listed.
    EXPECT_EQ(reply["packId"].toString(), "stage-pack");
    // The index was rebuilt: the pack's capture is listed.
    bool listed = false;
    for (const auto& entry : processor->libraryIndex.entries)
        listed = listed || entry.name == "Stage Amp";
    EXPECT_TRUE(listed);

    const auto damaged = pack.getSiblingFile("damaged.zefpack");
    ASSERT_TRUE(damaged.replaceWithText("not a pack"));
    emit("importPack", object({}));
    choose(damaged);
    reply = lastReply("onPackInstalled");
    // A file that is not a pack fails with a message and no pack id.
    EXPECT_FALSE(static_cast<bool>(reply["ok"]));
    EXPECT_NE(reply["message"].toString(), "");
    EXPECT_EQ(reply["packId"].toString(), "");
}
} // namespace
