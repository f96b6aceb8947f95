// The library index: folders, the scan of the library folders, sidecars, "library.json", the
// metadata setters, and the list filter.
#include "engine/content_reader.h"
#include "hosting_test_models.h"
#include "library/library_filter.h"
#include "library/library_index.h"
#include "library/library_io.h"
#include "library/pack_manager.h"
#include "library_test_fixture.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using hosting_test::ScopedContentReader;
using Library::LibraryEntry;
using Library::LibraryIndex;

// Fixture for the index tests; it adds one lookup helper to the fixture's root folder and its
// rootFile, writeText, readText and readJson helpers, which every test here builds its library
// with.
class LibraryIndexTest : public zef_test::LibraryFixture
{
protected:
    // findByPath compares exact full path strings (the lookup test shows a change of letter case
    // misses), so a relative test path has to go through rootFile to get the spelling the scan
    // stored.
    [[nodiscard]] const LibraryEntry* entryFor(const LibraryIndex& index,
                                               const juce::String& relativePath) const
    {
        return index.findByPath(rootFile(relativePath).getFullPathName());
    }
};

TEST_F(LibraryIndexTest, FoldersLiveUnderTheSettingsRoot)
{
    // The expected settings root is the user's application data folder plus "ZEFPlugin";
    // appDataFolder must return that same folder and it must already exist.
    const auto expectedRoot =
        juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("ZEFPlugin");
    EXPECT_EQ(Library::appDataFolder(), expectedRoot);
    EXPECT_TRUE(expectedRoot.isDirectory());
    // Both HOME checks read the environment, so the test expects HOME to be set; the second only
    // means something when the first holds.
    EXPECT_TRUE(juce::String(getenv("HOME")).isNotEmpty());
    EXPECT_TRUE(expectedRoot.isAChildOf(juce::File(juce::String(getenv("HOME")))));

    // The factory and user folders are children of the root; only Factory is checked to exist at
    // this point.
    EXPECT_EQ(Library::factoryFolder(), rootFile("Factory"));
    EXPECT_EQ(Library::userFolder(), rootFile("User"));
    EXPECT_TRUE(rootFile("Factory").isDirectory());

    // Only the exact lower-case tab names "cabs" and "presets" pick their folders; any other text,
    // upper-case spellings and the empty string included, falls back to User/Amps.
    const std::pair<const char*, const char*> tabs[] = {{"cabs", "User/Cabs"},    {"presets", "User/Presets"},
                                                        {"amps", "User/Amps"},    {"Cabs", "User/Amps"},
                                                        {"PRESETS", "User/Amps"}, {"", "User/Amps"}};
    for (const auto& [tab, folder] : tabs)
        EXPECT_EQ(LibraryIndex::folderForTab(tab), rootFile(folder)) << tab;
    // folderForTab only resolves a path: asking for the Cabs tab must not create User/Cabs.
    EXPECT_FALSE(rootFile("User/Cabs").exists()) << "folderForTab creates only the root and User";

    // Constructing an index, with no rebuild, creates the five library folders; there is no
    // Factory/Presets folder among them.
    LibraryIndex index;
    for (const auto* folder : {"Factory/Amps", "Factory/Cabs", "User/Amps", "User/Cabs", "User/Presets"})
        EXPECT_TRUE(rootFile(folder).isDirectory()) << folder;
    EXPECT_FALSE(rootFile("Factory/Presets").exists());
}

TEST_F(LibraryIndexTest, ScanIndexesTheVisibleLibraryFiles)
{
    struct Case
    {
        const char* path;
        // Each row gives a file and what the scan must make of it; in these rows source 0 marks
        // factory and pack files and 1 user files, and modelType 1 marks a full-range capture, 0
        // an amp-only one.
        std::optional<int> type; // nullopt: not indexed
        int source = 1;
        const char* name = "";
        const char* category = "";
        int modelType = 0;
    };
    // Rules the rows pin down: a file at the top of Factory is skipped while one at the top of
    // User is indexed as an amp; folders and files whose names start with "_" or "." are hidden;
    // amp and cab extensions match in any case, including the zefx and wavx forms, but the preset
    // double extension only in lower case; Crunch_FR, My_friend and a name holding "Full Range"
    // are taken as full-range by their names alone; a pack's files count only inside a pack with a
    // manifest and only in its Amps folder.
    const Case cases[] = {
        {"Factory/Lead.zef", std::nullopt},
        {"User/Lead.zef", LibraryEntry::amp, 1, "Lead", "Amp"},
        {"User/Amps/_old/A.zef", std::nullopt},
        {"User/Amps/.x.zef", std::nullopt},
        {"User/Amps/_B.zef", std::nullopt},
        {"Factory/Cabs/_rates/48000/C.wav", std::nullopt},
        {"Factory/Cabs/C.wav", LibraryEntry::cab, 0, "C", "Uncategorized"},
        {"User/Amps/Crunch_FR.zef", LibraryEntry::amp, 1, "Crunch_FR", "Amp+Cab", 1},
        {"User/Amps/My_friend.zef", LibraryEntry::amp, 1, "My_friend", "Amp+Cab", 1},
        {"User/Amps/Deep/Er/Full Range Plexi.zefx", LibraryEntry::amp, 1, "Full Range Plexi", "Amp+Cab", 1},
        {"User/Amps/Lead.ZEF", LibraryEntry::amp, 1, "Lead", "Amp"},
        {"User/Cabs/Room.WAVX", LibraryEntry::cab, 1, "Room", "Uncategorized"},
        {"User/Amps/notes.txt", std::nullopt},
        {"User/Presets/Lead.PRESET.JSON", std::nullopt},
        {"User/Presets/Big_Lead.preset.json", LibraryEntry::preset, 1, "Big Lead", "Uncategorized"},
        {"User/Presets/Named.preset.json", LibraryEntry::preset, 1, "Cool Tone", "Rock"},
        {"User/Presets/Broken_One.preset.json", LibraryEntry::preset, 1, "Broken One", "Uncategorized"},
        {"Packs/P1/Amps/PackAmp.zef", LibraryEntry::amp, 0, "PackAmp", "Amp"},
        {"Packs/P1/Top.zef", std::nullopt},
        {"Packs/P2/Amps/Unlisted.zef", std::nullopt},
    };
    // Every file first gets the body "x"; the three presets and the pack manifest are overwritten
    // next with the contents their rows depend on.
    for (const auto& c : cases)
        writeText(c.path, "x");
    // Big_Lead has no presetName, so its name comes from the file name with underscores turned
    // into spaces, unlike amp captures such as Crunch_FR, which keep theirs.
    writeText("User/Presets/Big_Lead.preset.json", R"({"presetVersion":1})");
    writeText("User/Presets/Named.preset.json", R"({"presetName":"Cool Tone","category":"Rock"})");
    // A preset that does not parse is still indexed, named from its file name like Big_Lead.
    writeText("User/Presets/Broken_One.preset.json", "{ not json");
    // Only P1 gets a manifest, which is what makes its Amps folder scanned and its id listed by
    // installedPackIds.
    writeText("Packs/P1/manifest.json", "{}");

    LibraryIndex index;
    index.rebuild();

    // Counting only the rows expected in the index lets the size check below prove that no other
    // file was indexed.
    size_t expectedCount = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        const auto* entry = entryFor(index, c.path);
        if (!c.type.has_value())
        {
            EXPECT_EQ(entry, nullptr);
            continue;
        }
        ++expectedCount;
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->type, *c.type);
        EXPECT_EQ(entry->source, c.source);
        EXPECT_EQ(entry->name, c.name);
        EXPECT_EQ(entry->category, c.category);
        EXPECT_EQ(entry->modelType, c.modelType);
    }
    EXPECT_EQ(index.entries.size(), expectedCount);
    // Three presets: Big_Lead, Named and Broken_One; the upper-case Lead.PRESET.JSON is not among
    // them.
    EXPECT_EQ(index.entriesOfType(LibraryEntry::preset).size(), 3u);
    EXPECT_EQ(Library::PackManager::installedPackIds(), juce::StringArray("P1"));
}

TEST_F(LibraryIndexTest, SidecarsNameTheFileAndGiveWayOnKindAndSource)
{
    // The sidecar name replaces the last extension with ".meta.json"; a ".preset.json" file keeps
    // its "preset" part, while a ".presetx" file just loses its extension.
    EXPECT_EQ(Library::sidecarFileFor(rootFile("User/Amps/Lead.zef")), rootFile("User/Amps/Lead.meta.json"));
    EXPECT_EQ(Library::sidecarFileFor(rootFile("User/Presets/Lead.preset.json")),
              rootFile("User/Presets/Lead.preset.meta.json"));
    EXPECT_EQ(Library::sidecarFileFor(rootFile("User/Presets/Lead.presetx")),
              rootFile("User/Presets/Lead.meta.json"));

    writeText("User/Amps/Empty.zef", "x");
    // An empty sidecar still wins for the name, leaving it blank rather than the file name, while
    // the category falls back to the scan's "Amp".
    writeText("User/Amps/Empty.meta.json", "{}");
    writeText("User/Amps/Stack.zef", "x");
    // The sidecar's modelType text "full-range" sets modelType 1, and its category "UNCATEGORIZED"
    // counts as no category in any letter case, so the full-range default "Amp+Cab" applies.
    writeText("User/Amps/Stack.meta.json", R"({"modelType":"full-range","category":"UNCATEGORIZED"})");
    writeText("User/Amps/Other.zef", "x");
    // The sidecar's type, source and filePath are overruled by where the file really lies, while
    // its name, author, gain fields and tags are taken.
    writeText(
        "User/Amps/Other.meta.json",
        R"({"name":"Side","type":"cab","source":"factory","filePath":"/elsewhere/x.zef","author":"Ann",)"
        R"("gainPct":40,"gainGroup":"Brit","tags":["a","b"]})");
    writeText("User/Cabs/Keep.wav", "x");
    // A cab whose sidecar says "Uncategorized" keeps it, as cabs have no other default.
    writeText("User/Cabs/Keep.meta.json", R"({"name":"Kept","category":"Uncategorized"})");
    // A sidecar that does not parse is ignored: the entry keeps the scan's name and full-range
    // category, and the rebuild leaves the damaged file's text untouched.
    const auto damaged = writeText("User/Amps/Damaged_FR.zef", "x");
    writeText("User/Amps/Damaged_FR.meta.json", "{\"name\": ");
    // For a preset, the sidecar's name and category win over the presetName stored in the preset
    // file itself.
    writeText("User/Presets/P.preset.json", R"({"presetName":"From File"})");
    writeText("User/Presets/P.preset.meta.json", R"({"name":"From Sidecar","category":"Blues"})");

    LibraryIndex index;
    index.rebuild();

    const auto* empty = entryFor(index, "User/Amps/Empty.zef");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->name, "");
    EXPECT_EQ(empty->category, "Amp");

    const auto* stack = entryFor(index, "User/Amps/Stack.zef");
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->category, "Amp+Cab");
    EXPECT_EQ(stack->modelType, 1);

    const auto* other = entryFor(index, "User/Amps/Other.zef");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->name, "Side");
    EXPECT_EQ(other->type, LibraryEntry::amp);
    EXPECT_EQ(other->source, 1);
    EXPECT_EQ(other->filePath, rootFile("User/Amps/Other.zef").getFullPathName());
    EXPECT_EQ(other->author, "Ann");
    EXPECT_EQ(other->gainPct, 40);
    EXPECT_EQ(other->gainGroup, "Brit");
    EXPECT_EQ(other->tags, juce::StringArray({"a", "b"}));

    const auto* keep = entryFor(index, "User/Cabs/Keep.wav");
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(keep->category, "Uncategorized") << "only captures get a category in place of Uncategorized";

    const auto* fallback = entryFor(index, "User/Amps/Damaged_FR.zef");
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->name, "Damaged_FR");
    EXPECT_EQ(fallback->category, "Amp+Cab");
    EXPECT_EQ(readText(Library::sidecarFileFor(damaged)), "{\"name\": ")
        << "a damaged sidecar is left as it is";

    const auto* preset = entryFor(index, "User/Presets/P.preset.json");
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->name, "From Sidecar");
    EXPECT_EQ(preset->category, "Blues");
}

TEST_F(LibraryIndexTest, EntryJsonKeepsItsKeyOrderAndRoundTrips)
{
    // A default entry with only a name and path shows the fixed key order and which keys are
    // always written.
    LibraryEntry plain;
    plain.name = "A";
    plain.filePath = "/x/A.zef";
    const auto plainJson = plain.toJson();
    juce::StringArray keys;
    for (const auto& property : plainJson.getDynamicObject()->getProperties())
        keys.add(property.name.toString());
    EXPECT_EQ(keys, juce::StringArray({"name", "filePath", "type", "modelType", "source", "author",
                                       "category", "favorite", "fileHash", "tags", "matchedCabs"}))
        << "never loaded, no review, not in a sweep: the optional keys are absent";
    // The enum fields are written as text; a default entry is a user amp-only amp.
    EXPECT_EQ(plainJson["type"].toString(), "amp");
    EXPECT_EQ(plainJson["modelType"].toString(), "AmpOnly");
    EXPECT_EQ(plainJson["source"].toString(), "user");

    LibraryEntry full;
    full.name = "Lead";
    full.filePath = "/x/Lead.wav";
    full.type = LibraryEntry::cab;
    full.modelType = 1;
    full.source = 0;
    full.author = "Bo";
    full.category = "Room";
    full.tags = {"t1", "t2"};
    full.favorite = true;
    full.review = "keep";
    full.lastUsed = 1700000000123;
    full.matchedCabs = {"c"};
    full.fileHash = "abc";
    // gainPct 0 is a real value and is written; the loose entry below shows a missing gainPct
    // reads back as -1.
    full.gainPct = 0;
    full.gainGroup = "G";
    const auto json = full.toJson();
    keys.clear();
    for (const auto& property : json.getDynamicObject()->getProperties())
        keys.add(property.name.toString());
    EXPECT_EQ(keys, juce::StringArray({"name", "filePath", "type", "modelType", "source", "author",
                                       "category", "favorite", "review", "fileHash", "gainPct", "gainGroup",
                                       "lastUsed", "tags", "matchedCabs"}));
    // lastUsed is held in milliseconds but written as date-time text, which the round trip below
    // must turn back into the same millisecond value.
    EXPECT_TRUE(json["lastUsed"].toString().containsChar('T'));

    // Through the written text, as the files hold it.
    const auto back = LibraryEntry::fromJson(juce::JSON::parse(juce::JSON::toString(json, true, 15)));
    EXPECT_EQ(back.name, full.name);
    EXPECT_EQ(back.filePath, full.filePath);
    EXPECT_EQ(back.type, full.type);
    EXPECT_EQ(back.modelType, full.modelType);
    EXPECT_EQ(back.source, full.source);
    EXPECT_EQ(back.author, full.author);
    EXPECT_EQ(back.category, full.category);
    EXPECT_EQ(back.tags, full.tags);
    EXPECT_EQ(back.favorite, full.favorite);
    EXPECT_EQ(back.review, full.review);
    EXPECT_EQ(back.lastUsed, full.lastUsed);
    EXPECT_EQ(back.matchedCabs, full.matchedCabs);
    EXPECT_EQ(back.fileHash, full.fileHash);
    EXPECT_EQ(back.gainPct, full.gainPct);
    EXPECT_EQ(back.gainGroup, full.gainGroup);

    // Reading is lenient: type, modelType and source text match in any case, "Full-Range" gives
    // modelType 1, and lastUsed text that is no date gives 0.
    const auto loose = LibraryEntry::fromJson(juce::JSON::parse(
        R"({"type":"PRESET","modelType":"Full-Range","source":"Factory","lastUsed":"yesterday"})"));
    EXPECT_EQ(loose.type, LibraryEntry::preset);
    EXPECT_EQ(loose.modelType, 1);
    EXPECT_EQ(loose.source, 0);
    EXPECT_EQ(loose.lastUsed, 0);
    EXPECT_EQ(loose.gainPct, -1);

    // With no JSON, fromJson takes filePath from the file passed in, but only when that file
    // exists; a missing file leaves the path empty.
    const auto fallback = writeText("User/Amps/F.zef", "x");
    EXPECT_EQ(LibraryEntry::fromJson(juce::var(), fallback).filePath, fallback.getFullPathName());
    EXPECT_EQ(LibraryEntry::fromJson(juce::var(), rootFile("User/Amps/Missing.zef")).filePath, "");
}

TEST_F(LibraryIndexTest, RebuildKeepsRememberedMetadataUntilLibraryJsonIsGone)
{
    // One user amp is scanned, then given a favourite, a review tag and new name, category and
    // author; setEntryMeta writes the sidecar, as the next lines check.
    const auto amp = writeText("User/Amps/Lead.zef", "x");
    const auto path = amp.getFullPathName();
    LibraryIndex index;
    index.rebuild();

    index.setFavorite(path, true);
    index.setReviewTag(path, "keeper");
    index.setEntryMeta(path, "Lead Renamed", "Rock", "Ann");
    ASSERT_TRUE(Library::sidecarFileFor(amp).existsAsFile());
    EXPECT_EQ(readJson(Library::sidecarFileFor(amp))["name"].toString(), "Lead Renamed");

    // The sidecar wins for the name and author, "library.json" for the favourite.
    writeText(Library::sidecarFileFor(amp), R"({"name":"Edited","author":"Bea","category":"Uncategorized"})");
    index.rebuild();
    auto* entry = index.findByPath(path);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->favorite);
    EXPECT_EQ(entry->name, "Edited");
    EXPECT_EQ(entry->author, "Bea");
    EXPECT_EQ(entry->review, "keeper");
    EXPECT_EQ(entry->category, "Rock")
        << "a remembered category replaces the scan's Amp only when it is real";

    // With the sidecar gone the favourite survives, because library.json also remembers it.
    ASSERT_TRUE(Library::sidecarFileFor(amp).deleteFile());
    index.rebuild();
    ASSERT_NE(index.findByPath(path), nullptr);
    EXPECT_TRUE(index.findByPath(path)->favorite) << "library.json wins over a lost sidecar";

    // Once library.json is deleted as well nothing is remembered, and the entry is back to the
    // scan's defaults.
    ASSERT_TRUE(LibraryIndex::indexFile().deleteFile());
    index.rebuild();
    ASSERT_NE(index.findByPath(path), nullptr);
    EXPECT_FALSE(index.findByPath(path)->favorite);
    EXPECT_EQ(index.findByPath(path)->category, "Amp");

    // Entries whose file is gone are dropped.
    ASSERT_TRUE(amp.deleteFile());
    // A rebuild drops the entry of a deleted file and saves library.json as an empty array.
    index.rebuild();
    EXPECT_TRUE(index.entries.empty());
    EXPECT_EQ(readJson(LibraryIndex::indexFile()).size(), 0);
}

// Two indexes over one library (a plug-in and the standalone program, or two plug-ins): each
// change reaches "library.json" without undoing what the other saved there in the meantime.
TEST_F(LibraryIndexTest, TwoIndexesSharingTheLibraryKeepEachOthersChanges)
{
    // Three amps, each changed by only one of the two indexes, so any lost change shows up as a
    // default field.
    const auto x = writeText("User/Amps/X.zef", "x").getFullPathName();
    const auto y = writeText("User/Amps/Y.zef", "y").getFullPathName();
    const auto z = writeText("User/Amps/Z.zef", "z").getFullPathName();
    // Both indexes are built before either changes anything, so each holds the other's entries as
    // they were at that point.
    LibraryIndex one;
    one.rebuild();
    LibraryIndex two;
    two.rebuild();

    one.setFavorite(x, true);
    one.setEntryMeta(x, "Renamed X", "Clean", "");
    one.setFavorite(y, true);
    // Two still holds X and Y as they were before.
    two.setReviewTag(z, "later");
    // markUsed on Y from the index whose copy of Y is not a favourite must not clear the favourite
    // saved by the first index.
    two.markUsed(y);

    const auto check = [&](const LibraryIndex& index)
    {
        const auto* entryX = index.findByPath(x);
        const auto* entryY = index.findByPath(y);
        const auto* entryZ = index.findByPath(z);
        ASSERT_TRUE(entryX != nullptr && entryY != nullptr && entryZ != nullptr);
        EXPECT_TRUE(entryX->favorite);
        EXPECT_EQ(entryX->category, "Clean");
        EXPECT_EQ(entryX->name, "Renamed X");
        EXPECT_TRUE(entryY->favorite) << "a load elsewhere keeps the favourite";
        EXPECT_GT(entryY->lastUsed, 0);
        EXPECT_EQ(entryZ->review, "later");
    };
    // An index sees the other's changes only after a rebuild; a third index built from scratch
    // must see the same state.
    one.rebuild();
    check(one);
    LibraryIndex third;
    third.rebuild();
    check(third);

    // The file reads as a whole save of the same entries writes it.
    const auto text = readText(LibraryIndex::indexFile());
    // Loading library.json and saving it again must give the same text, so the piecemeal saves of
    // both indexes left it in the form a full save writes.
    LibraryIndex reader;
    ASSERT_TRUE(reader.loadIndex());
    ASSERT_TRUE(reader.saveIndex());
    EXPECT_EQ(readText(LibraryIndex::indexFile()), text);
}

// Two indexes over one library, the second built before the first changed an entry: the second's
// change of another field of that entry keeps the first one's, on disk and in its own list.
TEST_F(LibraryIndexTest, AChangeFromAnOutOfDateIndexKeepsTheOtherFieldsOfTheEntry)
{
    using Change = std::function<void(LibraryIndex&, const juce::String&)>;
    using Check = std::function<void(const LibraryEntry&)>;
    // Each Change sets one kind of metadata on one path; the matching Check tests that kind on an
    // entry.
    const Change favourite = [](LibraryIndex& index, const juce::String& path)
    { index.setFavorite(path, true); };
    const Change review = [](LibraryIndex& index, const juce::String& path)
    { index.setReviewTag(path, "keeper"); };
    const Change rename = [](LibraryIndex& index, const juce::String& path)
    { index.setEntryMeta(path, "Plexi Lead", "Crunch", "Ann"); };
    const Change fullRange = [](LibraryIndex& index, const juce::String& path)
    { index.setFullRange(path, true); };
    const Check isFavourite = [](const LibraryEntry& entry) { EXPECT_TRUE(entry.favorite); };
    const Check isReviewed = [](const LibraryEntry& entry) { EXPECT_EQ(entry.review, "keeper"); };
    const Check isRenamed = [](const LibraryEntry& entry)
    {
        EXPECT_EQ(entry.name, "Plexi Lead");
        EXPECT_EQ(entry.category, "Crunch");
        EXPECT_EQ(entry.author, "Ann");
    };
    const Check isFullRange = [](const LibraryEntry& entry) { EXPECT_EQ(entry.modelType, 1); };
    struct Case
    {
        const char* name;
        Change first, second;
        Check firstDid, secondDid;
    };
    // Each case has the first index change one field and then the out-of-date second index change
    // another; the rename case covers both orders against the favourite.
    const Case cases[] = {
        {"favourite, then review", favourite, review, isFavourite, isReviewed},
        {"rename, then favourite", rename, favourite, isRenamed, isFavourite},
        {"favourite, then rename", favourite, rename, isFavourite, isRenamed},
        {"review, then full range", review, fullRange, isReviewed, isFullRange},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The whole library is deleted before each case, so no sidecar or library.json from the
        // previous case takes part.
        ASSERT_TRUE(root.deleteRecursively());
        const auto amp = writeText("User/Amps/Lead.zef", "x");
        const auto path = amp.getFullPathName();
        LibraryIndex first;
        first.rebuild();
        LibraryIndex second;
        second.rebuild();
        c.first(first, path);
        c.second(second, path);

        LibraryIndex reader;
        ASSERT_TRUE(reader.loadIndex());
        auto sidecar = LibraryEntry::fromJson(readJson(Library::sidecarFileFor(amp)), amp);
        // Both changes must show in three places: the second index's own list, library.json as a
        // fresh index loads it, and the sidecar read back through fromJson.
        for (const auto* entry : {second.findByPath(path), reader.findByPath(path), &sidecar})
        {
            ASSERT_NE(entry, nullptr);
            c.firstDid(*entry);
            c.secondDid(*entry);
        }
    }
}

// A file manager, another program or another index of the process changes the library: the index
// notices it without reading a file, and its own metadata changes do not count for itself.
TEST_F(LibraryIndexTest, AnIndexNoticesChangesMadeOnDiskByOthers)
{
    // Lead gets its sidecar written in one case; Gone and Old Name are deleted and renamed in
    // others.
    const auto lead = writeText("User/Amps/Lead.zef", "x");
    writeText("User/Amps/Gone.zef", "x");
    writeText("User/Amps/Old Name.zef", "x");
    writeText("User/Amps/_old/Hidden.zef", "x");
    // An empty folder is needed for the case that puts the first file into one.
    ASSERT_TRUE(rootFile("User/Amps/Empty").createDirectory());
    struct Case
    {
        const char* change;
        std::function<void()> make;
        bool shows;
    };
    // Each case makes one change by hand; shows says whether the index must report it, and only a
    // file in a hidden folder must not.
    const Case cases[] = {
        {"a file added", [&] { writeText("User/Amps/Added.zef", "x"); }, true},
        {"a file deleted", [&] { ASSERT_TRUE(rootFile("User/Amps/Gone.zef").deleteFile()); }, true},
        {"a file renamed",
         [&]
         { ASSERT_TRUE(rootFile("User/Amps/Old Name.zef").moveFileTo(rootFile("User/Amps/New Name.zef"))); },
         true},
        {"a file put into an empty folder", [&] { writeText("User/Amps/Empty/In.zef", "x"); }, true},
        {"a new folder", [&] { writeText("User/Cabs/New/Room.wav", "x"); }, true},
        {"a factory file", [&] { writeText("Factory/Amps/Set/F.zef", "x"); }, true},
        {"a pack installed", [&] { writeText("Packs/pack-1/manifest.json", "{}"); }, true},
        {"a sidecar written by another program",
         [&]
         {
             ASSERT_TRUE(Library::writeJsonFile(Library::sidecarFileFor(lead),
                                                juce::JSON::parse(R"({"name":"Edited"})")));
         },
         true},
        {"a file in a hidden folder", [&] { writeText("User/Amps/_old/More.zef", "x"); }, false},
    };
    // One index runs all cases in turn, so each change builds on the library left by the previous
    // cases.
    LibraryIndex index;
    for (const auto& c : cases)
    {
        // Every case starts from a fresh rebuild that must report no change; changedOnDisk must
        // then report the change exactly when shows is true, rebuildIfChanged must return the same
        // answer and rebuild, and afterwards nothing must be reported.
        zef_test::ageFolders(root);
        index.rebuild();
        EXPECT_FALSE(index.changedOnDisk()) << c.change;
        c.make();
        EXPECT_EQ(index.changedOnDisk(), c.shows) << c.change;
        EXPECT_EQ(index.rebuildIfChanged(), c.shows) << c.change;
        EXPECT_FALSE(index.changedOnDisk()) << c.change;
    }
    // The rebuilds driven by the cases must have picked up the rename and the deletion.
    EXPECT_NE(entryFor(index, "User/Amps/New Name.zef"), nullptr);
    EXPECT_EQ(entryFor(index, "User/Amps/Gone.zef"), nullptr);

    // Another index of the process: its rebuild after a change of its own and its metadata changes
    // reach this one, whose following rebuild does not send them back.
    zef_test::ageFolders(root);
    index.rebuild();
    LibraryIndex other;
    other.rebuild();
    // The other index's rebuild counts as a change for this one, and rebuildIfChanged clears it.
    EXPECT_TRUE(index.changedOnDisk());
    EXPECT_TRUE(index.rebuildIfChanged());
    EXPECT_FALSE(other.changedOnDisk());
    // A setter saving from the other index does not make that index see a change of its own, but
    // this index picks it up on its next rebuildIfChanged.
    other.setFavorite(lead.getFullPathName(), true);
    EXPECT_FALSE(other.changedOnDisk()) << "its own change";
    EXPECT_TRUE(index.rebuildIfChanged());
    EXPECT_TRUE(index.findByPath(lead.getFullPathName())->favorite);
    EXPECT_FALSE(other.changedOnDisk());
}

// Stands for another process saving while this one scans: the scan reads an enciphered preset
// through the content reader, which first runs the other index's changes.
class ReaderThatSavesFirst final : public ContentReader
{
public:
    // Holds a callback that runs once, the first time the scan asks for a file's text.
    explicit ReaderThatSavesFirst(std::function<void()> save)
        : pendingSave(std::move(save))
    {
    }

    // std::exchange empties pendingSave before the callback runs, so later reads in the same scan
    // do nothing more; the returned "{}" reads as an empty preset object.
    std::string readPlainText(const juce::File&) const override
    {
        if (auto save = std::exchange(pendingSave, {}))
            save();
        return "{}";
    }

private:
    // Mutable because readPlainText is const yet has to clear the callback.
    mutable std::function<void()> pendingSave;
};

TEST_F(LibraryIndexTest, ARebuildKeepsWhatAnotherIndexSavedDuringItsScan)
{
    const auto x = writeText("User/Amps/X.zef", "x").getFullPathName();
    const auto y = writeText("User/Amps/Y.zef", "y").getFullPathName();
    const auto z = writeText("User/Amps/Z.zef", "z").getFullPathName();
    // The presetx file is what makes the scan go through the content reader, and so run the other
    // index's save partway through the rebuild.
    writeText("User/Presets/Scanned.presetx", "p");
    LibraryIndex one;
    one.rebuild();
    LibraryIndex two;
    two.rebuild();

    // Z is changed by the first index itself before its rebuild, so the rebuild's save must keep
    // its own change as well as the one made during the scan.
    one.setFavorite(z, true);
    {
        // The reader is installed only for this block, so the later rebuilds read files without
        // it.
        const ScopedContentReader installed(std::make_shared<ReaderThatSavesFirst>(
            [&]
            {
                two.setFavorite(x, true);
                two.setEntryMeta(y, "", "Clean", "");
                two.markUsed(x);
            }));
        one.rebuild();
    }

    LibraryIndex reader;
    ASSERT_TRUE(reader.loadIndex());
    LibraryIndex fresh;
    fresh.rebuild();
    // The rebuilt index, a plain load of library.json and a fresh scan must all agree; lastUsed of
    // X can only come from library.json, since markUsed writes no sidecar.
    for (const auto* index : {&one, &reader, &fresh})
    {
        const auto* entryX = index->findByPath(x);
        const auto* entryY = index->findByPath(y);
        const auto* entryZ = index->findByPath(z);
        ASSERT_TRUE(entryX != nullptr && entryY != nullptr && entryZ != nullptr);
        EXPECT_TRUE(entryX->favorite);
        EXPECT_GT(entryX->lastUsed, 0) << "saved in library.json only";
        EXPECT_EQ(entryY->category, "Clean");
        EXPECT_TRUE(entryZ->favorite);
    }
}

// Threads stand for processes here: two indexes change different entries at once, and every
// change reaches "library.json".
TEST_F(LibraryIndexTest, TwoThreadsSavingDifferentEntriesKeepEveryChange)
{
    // Thirty amps per thread, sixty in all, each thread changing only its own.
    constexpr int entriesPerThread = 30;
    std::vector<juce::String> paths[2];
    for (int thread = 0; thread < 2; ++thread)
        for (int i = 0; i < entriesPerThread; ++i)
            paths[thread].push_back(
                writeText("User/Amps/T" + juce::String(thread) + "_" + juce::String(i) + ".zef", "x")
                    .getFullPathName());
    // Both indexes scan all sixty files before the threads start, so each holds every entry and
    // saves from a list that goes out of date while the other thread writes.
    LibraryIndex indexes[2];
    for (auto& index : indexes)
        index.rebuild();

    // Each thread sets two fields on each of its paths, giving many saves that can overlap with
    // the other thread's.
    const auto change = [&](int thread)
    {
        for (const auto& path : paths[thread])
        {
            indexes[thread].setFavorite(path, true);
            indexes[thread].setEntryMeta(path, "", "Set by " + juce::String(thread), "");
        }
    };
    std::thread first(change, 0);
    std::thread second(change, 1);
    first.join();
    second.join();

    // Only library.json is checked: a fresh load must show every entry with its favourite and the
    // category naming the thread that set it.
    LibraryIndex reader;
    ASSERT_TRUE(reader.loadIndex());
    for (int thread = 0; thread < 2; ++thread)
        for (const auto& path : paths[thread])
        {
            const auto* entry = reader.findByPath(path);
            ASSERT_NE(entry, nullptr) << path;
            EXPECT_TRUE(entry->favorite) << path;
            EXPECT_EQ(entry->category, "Set by " + juce::String(thread)) << path;
        }
}

TEST_F(LibraryIndexTest, DamagedLibraryJsonIsIgnoredAndReplaced)
{
    writeText("User/Amps/A.zef", "x");
    LibraryIndex index;
    // A blank entry is put in beforehand so that a failed load can be seen to leave the list
    // alone.
    index.entries.push_back({});

    // Empty text, a cut object, an object where an array belongs, text that is not JSON and
    // unclosed arrays must each fail to load.
    for (const auto* damaged : {"", "{\"name\":", "{\"an\":\"object\"}", "garbage", "[[[[[[[[[["})
    {
        writeText(LibraryIndex::indexFile(), damaged);
        EXPECT_FALSE(index.loadIndex()) << damaged;
        EXPECT_EQ(index.entries.size(), 1u) << "a failed load leaves the entries as they were";
    }

    // Nesting deeper than the parser can follow safely is refused without a crash.
    writeText(LibraryIndex::indexFile(), juce::String::repeatedString("[", 200000));
    EXPECT_FALSE(index.loadIndex());

    // The rebuild saves over the damaged file with the one scanned amp.
    index.rebuild();
    ASSERT_EQ(index.entries.size(), 1u);
    const auto saved = readJson(LibraryIndex::indexFile());
    ASSERT_TRUE(saved.isArray());
    EXPECT_EQ(saved.size(), 1);
    EXPECT_FALSE(readText(LibraryIndex::indexFile()).containsChar('\n')) << "written as one line";

    // A fresh index must load the file just written and find the same amp.
    LibraryIndex reader;
    EXPECT_TRUE(reader.loadIndex());
    ASSERT_EQ(reader.entries.size(), 1u);
    EXPECT_EQ(reader.entries[0].filePath, index.entries[0].filePath);
}

// Outside JSON that the framework's reader cannot take safely is refused: an integer part beyond
// 64 bits (its digits are read without a range check) and text cut inside a multi-byte character.
TEST(LibraryJsonTest, NumbersBeyondSixtyFourBitsAndCutCharactersAreRefused)
{
    juce::var parsed;
    // Accepted: the largest 64-bit integer, its negation, leading zeros (0001 reads as 1), a large
    // double, and a long run of digits inside a string, which stays text.
    ASSERT_TRUE(Library::parseJson(
        R"([9223372036854775807, -9223372036854775807, 0001, 1.5e300, 2.5, "123456789012345678901234"])",
        parsed));
    EXPECT_EQ(static_cast<juce::int64>(parsed[0]), std::numeric_limits<juce::int64>::max());
    EXPECT_EQ(static_cast<juce::int64>(parsed[1]), -std::numeric_limits<juce::int64>::max());
    EXPECT_EQ(static_cast<int>(parsed[2]), 1);
    EXPECT_DOUBLE_EQ(static_cast<double>(parsed[3]), 1.5e300);
    EXPECT_DOUBLE_EQ(static_cast<double>(parsed[4]), 2.5);
    EXPECT_EQ(parsed[5].toString(), "123456789012345678901234");

    // Each text is refused because of a number: an integer one past the 64-bit maximum, integer or
    // exponent parts of too many digits, a doubled or dangling minus; in the last, a double quote
    // inside single quotes must not make the check skip the long number after it.
    for (const auto* text :
         {"[9223372036854775808]", "{\"bytes\":44444444444444444444}", "[1, 123456789012345678901.5]",
          "[-99999999999999999999e2]", "[5e2222222222222222222]", "[1.5E-3000000000]", "[2e+0001000000000]",
          "[--1000000000000000000]", "[-a99999999999999999]", "[-", "['\"', 99999999999999999999]"})
    {
        EXPECT_FALSE(Library::parseJson(text, parsed)) << text;
        // A refused parse leaves parsed void, although it held the array from the parse before.
        EXPECT_TRUE(parsed.isVoid());
    }

    // The byte table has no terminating zero, so its length is passed with sizeof; it ends inside
    // an unclosed string.
    const char cut[] = {'[', '"', 'a', '"', ',', '"', '\xc9'};
    EXPECT_FALSE(Library::parseJson(juce::String::fromUTF8(cut, static_cast<int>(sizeof(cut))), parsed));

    // What counts is the value, not the digit count: an exponent with many leading zeros reads as
    // 5, an exponent beyond the double range reads as 0.0, and spaces between a minus and its
    // digits are allowed.
    ASSERT_TRUE(Library::parseJson("[1e0000000000000000000005, 1e-400, -  7]", parsed));
    EXPECT_DOUBLE_EQ(static_cast<double>(parsed[0]), 1e5);
    EXPECT_EQ(static_cast<double>(parsed[1]), 0.0);
    EXPECT_EQ(static_cast<int>(parsed[2]), -7);
}

// The framework writes a character beyond the first 65536 (an emoji in a preset's name) as two
// escapes; the text reads back as it was written, in objects and arrays, and a lone half stays.
TEST(LibraryJsonTest, CharactersBeyondTheFirstPlaneReadBackWhole)
{
    // The name is built from UTF-8 bytes; the test only needs it to hold characters outside the
    // first plane.
    const auto name = juce::String::fromUTF8("\xf0\x9f\x94\xa5 Lead \xf0\x9d\x84\x9e");
    auto* object = new juce::DynamicObject();
    const juce::var written(object);
    object->setProperty("presetName", name);
    object->setProperty("tags", juce::Array<juce::var>{name, "plain"});
    // Written on one line; the check after it confirms that the framework escaped a character as a
    // pair of escapes.
    const auto text = juce::JSON::toString(written, true);
    ASSERT_TRUE(text.contains("\\ud83d")) << text; // written as escapes

    juce::var parsed;
    ASSERT_TRUE(Library::parseJson(text, parsed));
    EXPECT_EQ(parsed["presetName"].toString(), name);
    EXPECT_EQ(parsed["tags"][0].toString(), name);
    EXPECT_EQ(parsed["tags"][1].toString(), "plain");

    // A high half with no low half after it, or a low half with none before, is kept as one code
    // unit next to the plain text.
    ASSERT_TRUE(Library::parseJson(R"(["a\ud83d", "\ude00b"])", parsed));
    EXPECT_EQ(parsed[0].toString(), juce::String("a") + juce::String::charToString(0xD83D));
    EXPECT_EQ(parsed[1].toString(), juce::String::charToString(0xDE00) + "b");
}

// Numbers from outside JSON become ints without the framework's undefined conversions: infinite
// values (an exponent the reader takes but a double cannot hold) give 0, and anything beyond a
// billion that bound.
TEST(LibraryJsonTest, NumbersBecomeIntsWithinABillion)
{
    juce::var parsed;
    // Traced one by one: 7.9 and -7.9 cut toward zero; "12" and " -34x" read their leading number;
    // true gives 1; both infinities give 0; 3e9, 2^40-sized and huge numbers, as numbers or as
    // text, give 1000000000 and their negatives -1000000000; objects, arrays, null and "x" give 0.
    ASSERT_TRUE(Library::parseJson(
        R"([5, 7.9, -7.9, "12", true, 1e20328, -1e400, 3e9, -3e20, 1099511627776, {"a": 1}, [1], null, "x",)"
        R"( " -34x", "-2147483648", "4294967308", "99999999999999999999999"])",
        parsed));
    const std::vector<int> expected{5,          7, -7, 12, 1, 0,   0,           1000000000, -1000000000,
                                    1000000000, 0, 0,  0,  0, -34, -1000000000, 1000000000, 1000000000};
    ASSERT_EQ(parsed.size(), static_cast<int>(expected.size()));
    for (int i = 0; i < parsed.size(); ++i)
        EXPECT_EQ(Library::jsonInt(parsed[i]), expected[static_cast<size_t>(i)]) << i;
    // NaN gives 0 like the infinities.
    EXPECT_EQ(Library::jsonInt(std::numeric_limits<double>::quiet_NaN()), 0);
}

// A string's number becomes a double as the framework reads it, but an exponent of more than nine
// digits, which the framework reads into an overflowing int, gives the number's limit.
TEST(LibraryJsonTest, StringsBecomeDoublesWithoutOverflowingTheExponent)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Strings are read from their leading number with any sign: " -1.5e3x" gives -1500 and "+25"
    // gives 25; a long exponent that is still small, like 12 with leading zeros, reads normally;
    // an exponent too large gives the signed infinity or 0; a zero mantissa or no mantissa gives
    // 0.
    const std::vector<std::pair<juce::var, double>> cases{
        {2.5, 2.5},
        {true, 1.0},
        {"x", 0.0},
        {" -1.5e3x", -1500.0},
        {"+25", 25.0},
        {"7e000000000012", 7e12},
        {"7e77777777777", inf},
        {"-7.5E+77777777777", -inf},
        {"7e-77777777777", 0.0},
        {"0.000e77777777777", 0.0},
        {"e77777777777", 0.0},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(Library::jsonDouble(value), expected) << value.toString();
}

// The framework's XML reader never returns from a processing instruction followed by text inside
// an element, and carries on after errors where it may recurse without bound: only text it reads
// without an error is given to it. A processing instruction before the root element still reads.
TEST(LibraryXmlTest, TextTheReaderReadsOnlyWithErrorsIsRefused)
{
    // A processing instruction followed by text inside an element is refused, also with whitespace
    // and a comment between them.
    EXPECT_EQ(Library::parseXml("<?xml version=\"1.0\"?><a><?x?>text</a>"), nullptr);
    EXPECT_EQ(Library::parseXml("<a><b/>\n  <?x y?> <!-- c --> text</a>"), nullptr);
    // After an error the reader carries on: here it reads the nesting as the content of <r>, where
    // the attribute value seemed to hold it.
    std::string hidden = "<r><a b <c x=\"";
    for (int i = 0; i < 100000; ++i)
        hidden += "<d>";
    EXPECT_EQ(Library::parseXml(hidden + "\"/></r>"), nullptr);
    // Each text holds an error the reader reports: an empty comment, an unquoted attribute, an
    // empty or unknown reference, a DOCTYPE with an internal subset, an unclosed element and a
    // repeated attribute.
    for (const auto* text : {"<a><!-->x</a>", "<a b=c/>", "<a>&#;</a>", "<a x=\"&nope;\"/>",
                             "<!DOCTYPE a []><a/>", "<a>", "<a><b v=\"\" v=\"1\"/></a>"})
        EXPECT_EQ(Library::parseXml(text), nullptr) << text;
    // Still accepted: a declaration, comment and processing instruction before the root, attribute
    // names differing only in case, CDATA, a comment inside the element and text after the root.
    const auto parsed =
        Library::parseXml("<?xml version=\"1.0\"?>\n<!-- c --><?x y?><a v=\"1 &amp;&#x41;&#66;\" V=\"2\">"
                          "<b/><![CDATA[<z>]]> t &lt;<!-- d --></a> after");
    ASSERT_NE(parsed, nullptr);
    // The attribute's entity and its hex and decimal character references are resolved.
    EXPECT_EQ(parsed->getStringAttribute("v"), "1 &AB");
    EXPECT_NE(parsed->getChildByName("b"), nullptr);
}

// A lead byte without its continuation bytes reads as one character, but the framework's reader
// steps over it as whitespace by the lead's full length: a string opened in the skipped bytes
// must not hide a number or nesting from the checks, in JSON or in XML. Such text still reads
// otherwise.
TEST(LibraryJsonTest, MalformedUtf8HidesNothingFromTheChecks)
{
    // Builds a String from a raw byte range, so malformed UTF-8 reaches the parsers as it is.
    const auto raw = [](const std::string& bytes)
    {
        return juce::String(juce::CharPointer_UTF8(bytes.data()),
                            juce::CharPointer_UTF8(bytes.data() + bytes.size()));
    };
    juce::var parsed;
    // A lone lead byte followed by a quote, ahead of an over-long number in JSON and of deep
    // nesting in JSON and in XML: each must still be refused.
    EXPECT_FALSE(Library::parseJson(raw("[\xeb\"x99999999999999999999999]"), parsed));
    EXPECT_FALSE(Library::parseJson(raw("[\xeb\"x" + std::string(100000, '[')), parsed));
    std::string nested = "<a \xeb\"x>";
    for (int i = 0; i < 100000; ++i)
        nested += "<b>";
    EXPECT_EQ(Library::parseXml(raw(nested)), nullptr);

    // A lone lead byte inside an ordinary string does not stop the parse; only the ends of the
    // name are checked, not how the bad byte reads.
    ASSERT_TRUE(Library::parseJson(raw("{\"name\": \"Cr\xe8me\"}"), parsed));
    EXPECT_TRUE(parsed["name"].toString().startsWith("Cr"));
    EXPECT_TRUE(parsed["name"].toString().endsWith("me"));
}

TEST_F(LibraryIndexTest, LookupsAreExactAndUnknownPathsWriteNothing)
{
    const auto amp = writeText("User/Amps/Lead.zef", "x");
    LibraryIndex index;
    index.rebuild();
    // library.json is deleted so the checks below can see whether a call writes it again.
    ASSERT_TRUE(LibraryIndex::indexFile().deleteFile());

    EXPECT_NE(index.findByPath(amp.getFullPathName()), nullptr);
    // Lookups are exact: the same path in upper case, or with only the file name's case changed,
    // finds nothing.
    EXPECT_EQ(index.findByPath(amp.getFullPathName().toUpperCase()), nullptr);
    EXPECT_EQ(index.findByPath(rootFile("User/Amps/lead.zef").getFullPathName()), nullptr);

    const auto unknown = rootFile("User/Amps/Nope.zef").getFullPathName();
    // Every setter and markUsed do nothing for a path that is not in the index: no library.json
    // and no sidecar appear.
    index.setFavorite(unknown, true);
    index.setReviewTag(unknown, "x");
    index.setEntryMeta(unknown, "n", "c", "a");
    index.markUsed(unknown);
    EXPECT_FALSE(LibraryIndex::indexFile().exists());
    EXPECT_FALSE(rootFile("User/Amps/Nope.meta.json").exists());

    // An entry whose file was deleted outside the program gets no sidecar, which would describe a
    // later file of that name.
    const auto gone = writeText("User/Amps/Gone.zef", "x");
    // The entry is scanned and then its file deleted, so it stays in the list with no file behind
    // it.
    index.rebuild();
    ASSERT_TRUE(gone.deleteFile());
    index.setFavorite(gone.getFullPathName(), true);
    index.setReviewTag(gone.getFullPathName(), "x");
    index.setEntryMeta(gone.getFullPathName(), "n", "c", "a");
    EXPECT_FALSE(Library::sidecarFileFor(gone).exists());
    // This delete must succeed, which shows those setters still saved library.json even though
    // they wrote no sidecar.
    ASSERT_TRUE(LibraryIndex::indexFile().deleteFile());

    // markUsed saves the index but not the sidecar.
    const auto before = juce::Time::getCurrentTime().toMilliseconds();
    index.markUsed(amp.getFullPathName());
    const auto* entry = index.findByPath(amp.getFullPathName());
    ASSERT_NE(entry, nullptr);
    EXPECT_GE(entry->lastUsed, before);
    EXPECT_LE(entry->lastUsed, juce::Time::getCurrentTime().toMilliseconds());
    EXPECT_TRUE(LibraryIndex::indexFile().existsAsFile());
    EXPECT_FALSE(Library::sidecarFileFor(amp).exists());

    // setEntryMeta keeps name and author for empty texts and always replaces the category.
    index.setEntryMeta(amp.getFullPathName(), "New", "Rock", "Ann");
    index.setEntryMeta(amp.getFullPathName(), "", "", "");
    entry = index.findByPath(amp.getFullPathName());
    EXPECT_EQ(entry->name, "New");
    EXPECT_EQ(entry->author, "Ann");
    EXPECT_EQ(entry->category, "");
    // An empty review tag drops the key from the sidecar, while the lastUsed set earlier by
    // markUsed is now written to it along with the other fields.
    index.setReviewTag(amp.getFullPathName(), "");
    EXPECT_FALSE(readJson(Library::sidecarFileFor(amp)).hasProperty("review"));
    EXPECT_TRUE(readJson(Library::sidecarFileFor(amp)).hasProperty("lastUsed"));
}

TEST_F(LibraryIndexTest, ScanFollowsLinksButNoLinkCycles)
{
    namespace fs = std::filesystem;
    writeText("User/Amps/A.zef", "x");
    // The outside folder sits next to root with a random number in its name, so separate runs do
    // not share it.
    const auto outside = root.getSiblingFile("zef-outside-" + juce::String(juce::Random().nextInt(1 << 30)));
    writeText(outside.getChildFile("Linked.zef"), "x");
    std::error_code error;
    // Loop points User/Amps back at itself, and Back, inside the outside folder, points at User:
    // two cycles reached by different paths.
    fs::create_directory_symlink(rootFile("User/Amps").getFullPathName().toStdString(),
                                 rootFile("User/Amps/Loop").getFullPathName().toStdString(), error);
    ASSERT_FALSE(error);
    fs::create_directory_symlink(outside.getFullPathName().toStdString(),
                                 rootFile("User/Amps/Outside").getFullPathName().toStdString(), error);
    ASSERT_FALSE(error);
    fs::create_directory_symlink(rootFile("User").getFullPathName().toStdString(),
                                 outside.getChildFile("Back").getFullPathName().toStdString(), error);
    ASSERT_FALSE(error);

    LibraryIndex index;
    index.rebuild();
    // The linked file is indexed under the link's own path inside the library.
    EXPECT_NE(entryFor(index, "User/Amps/A.zef"), nullptr);
    EXPECT_NE(entryFor(index, "User/Amps/Outside/Linked.zef"), nullptr);
    // Two entries: A is not indexed again through Loop or through Outside/Back.
    EXPECT_EQ(index.entries.size(), 2u) << "every real folder is scanned once";
    // The outside folder is not under root, so the test removes it itself.
    outside.deleteRecursively();
}

TEST(LibraryFilter, FiltersAndSortsTheList)
{
    const auto make =
        [](const char* name, const char* author, const char* category, juce::StringArray tags, bool favorite)
    {
        LibraryEntry entry;
        entry.name = name;
        entry.author = author;
        entry.category = category;
        entry.tags = std::move(tags);
        entry.favorite = favorite;
        return entry;
    };
    // Five entries mixing letter case in names, categories and tags; only Zulu and charlie are
    // favourites.
    const std::vector<LibraryEntry> entries{
        make("delta", "", "Amp", {"Crunch"}, false), make("Bravo", "xaby", "amp", {}, false),
        make("alpha", "", "Rock", {"Clean", "Bright"}, false), make("Zulu", "", "Pedal", {}, true),
        make("charlie", "", "", {"crunchy"}, true)};

    const auto names = [](const std::vector<LibraryEntry>& list)
    {
        juce::StringArray result;
        for (const auto& entry : list)
            result.add(entry.name);
        return result;
    };

    // With an empty filter, favourites come first and each group is sorted by name ignoring case:
    // charlie, Zulu, then alpha, Bravo, delta.
    EXPECT_EQ(names(Library::filterLibraryItems(entries, {})),
              juce::StringArray({"charlie", "Zulu", "alpha", "Bravo", "delta"}));

    Library::LibraryFilter byAuthor;
    // The query matches the author too, ignoring case: "AB" is found in Bravo's author "xaby".
    byAuthor.query = "AB";
    EXPECT_EQ(names(Library::filterLibraryItems(entries, byAuthor)), juce::StringArray("Bravo"));

    Library::LibraryFilter byTagText;
    // The query matches inside tag texts, "Crunch" and "crunchy", and the favourite charlie still
    // sorts first.
    byTagText.query = "crunch";
    EXPECT_EQ(names(Library::filterLibraryItems(entries, byTagText)),
              juce::StringArray({"charlie", "delta"}));

    Library::LibraryFilter byCategory;
    // The category filter ignores case, taking both "Amp" and "amp".
    byCategory.category = "AMP";
    EXPECT_EQ(names(Library::filterLibraryItems(entries, byCategory)), juce::StringArray({"Bravo", "delta"}));

    Library::LibraryFilter byTags;
    // An entry needs only one of the listed tags, matched ignoring case: alpha has "Bright" but
    // not "none".
    byTags.tags = {"bright", "none"};
    EXPECT_EQ(names(Library::filterLibraryItems(entries, byTags)), juce::StringArray("alpha"));

    Library::LibraryFilter favourites;
    favourites.favoritesOnly = true;
    // favoritesOnly and the query combine: of the two favourites only Zulu contains a z.
    favourites.query = "z";
    EXPECT_EQ(names(Library::filterLibraryItems(entries, favourites)), juce::StringArray("Zulu"));

    // Category names come once per case-folded name, sorted, with the empty category left out.
    EXPECT_EQ(Library::categoryNames(entries), juce::StringArray({"Amp", "Pedal", "Rock"}));
}

// A sidecar may leave the name blank: the list shows, finds and sorts the entry by its file's name.
TEST(LibraryFilter, AnEntryWithoutANameIsListedByItsFileName)
{
    const auto make = [](const char* name, const char* path)
    {
        LibraryEntry entry;
        entry.name = name;
        // The paths are made absolute from the working directory; only their file names matter to
        // listName.
        entry.filePath = juce::File::getCurrentWorkingDirectory().getChildFile(path).getFullPathName();
        return entry;
    };
    // A blank name and a name of one space both count as no name; the preset's listed name loses
    // the whole ".preset.json".
    const std::vector<LibraryEntry> entries{make("Crunch", "a.zef"), make("", "Bulk 002 - Tone.zef"),
                                            make(" ", "Lead Patch.preset.json")};
    const auto names = [](const std::vector<LibraryEntry>& list)
    {
        juce::StringArray result;
        for (const auto& entry : list)
            result.add(entry.listName());
        return result;
    };
    // Sorting uses the listed name, so the two file-named entries sit on either side of Crunch.
    EXPECT_EQ(names(Library::filterLibraryItems(entries, {})),
              juce::StringArray({"Bulk 002 - Tone", "Crunch", "Lead Patch"}));
    Library::LibraryFilter search;
    // The query also matches the file-derived name, ignoring case.
    search.query = "bulk 002";
    EXPECT_EQ(names(Library::filterLibraryItems(entries, search)), juce::StringArray("Bulk 002 - Tone"));
    EXPECT_EQ(entries[0].listName(), "Crunch");
}

// Letter case is folded the same way whatever the process's locale: accented Latin, Greek and
// Cyrillic letters match in either case, in the query, the category and the tag filter.
TEST(LibraryFilter, LettersBeyondAsciiMatchInEitherCase)
{
    // One entry whose name, author, category and tags all hold letters outside ASCII.
    LibraryEntry entry;
    entry.name = juce::String(
        L"\u00c9cho \u0141\u00f3d\u017a \u039b\u0391\u039c\u03a8\u0397 \u03bf\u03b4\u03bf\u03c2 \u00d72");
    entry.author = juce::String(L"\u00d8rjan \u0401\u043b\u043a\u0430");
    entry.category = juce::String(L"\u00c9t\u00e9");
    entry.tags = {juce::String(L"\u00dcberdrive"), juce::String(L"\u0420\u043e\u043a")};
    const std::vector<LibraryEntry> entries{entry};

    struct Case
    {
        const wchar_t* query;
        bool found;
    };
    for (const auto& [query, found] : {
             Case{L"\u00e9cho", true},                      // lower-case query, upper-case name
             Case{L"\u00c9CHO", true},                      // the name in upper case
             Case{L"\u0142\u00f3d\u017a", true},            // Latin Extended-A
             Case{L"\u03bb\u03b1\u03bc\u03c8\u03b7", true}, // Greek
             Case{L"\u039f\u0394\u039f\u03a3", true},       // final sigma
             Case{L"\u00f8rjan", true},                     // author
             Case{L"\u0451\u041b\u041a\u0410", true},       // Cyrillic author
             Case{L"\u00fcBER", true},                      // tag text
             Case{L"\u0440\u041e\u041a", true},
             Case{L"\u00f72", false}, // the division sign is no lower-case multiplication sign
             Case{L"echo", false},    // accents are not dropped
         })
    {
        // A fresh filter per query, so each case is checked against the one entry alone.
        Library::LibraryFilter filter;
        filter.query = query;
        EXPECT_EQ(Library::filterLibraryItems(entries, filter).size(), found ? 1u : 0u) << filter.query;
    }

    Library::LibraryFilter byCategory;
    // The category filter folds case for accented letters as the query does.
    byCategory.category = juce::String(L"\u00c9T\u00c9");
    EXPECT_EQ(Library::filterLibraryItems(entries, byCategory).size(), 1u);
    Library::LibraryFilter byTags;
    // The tag filter folds case the same way, for a tag that starts with an accented letter.
    byTags.tags = {juce::String(L"\u00fcberDRIVE")};
    EXPECT_EQ(Library::filterLibraryItems(entries, byTags).size(), 1u);
}

} // namespace
