// Organising the user library: folder names, renaming and deleting folders, moving items, and
// storing dropped or picked files.
#include "library/library_index.h"
#include "library/library_io.h"
#include "library/library_names.h"
#include "library/resolve_content_file.h"
#include "library_test_fixture.h"
#include "support/scoped_file_size_limit.h"
#include "wav_test_files.h"

#include <filesystem>

namespace
{
using Library::LibraryIndex;

// A model the engine loads: y(t) = 0.5 x(t) + 0.25 x(t - 1).
const juce::String linearModelText = R"({"version":"0.7.0","architecture":"Linear",)"
                                     R"("config":{"receptive_field":2,"bias":false},)"
                                     R"("weights":[0.5,0.25],"sample_rate":48000})";

class LibraryFileOpsTest : public zef_test::LibraryFixture
{
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        index = std::make_unique<LibraryIndex>();
    }

    std::unique_ptr<LibraryIndex> index;
};

TEST(LibraryNames, FolderNamesAreCleanedOrRefused)
{
    const std::pair<const char*, const char*> cases[] = {{" Crunch ", "Crunch"},
                                                         {"A/B", "AB"},
                                                         {"a\\b", "ab"},
                                                         {"x:y", "xy"},
                                                         {"..", ""},
                                                         {".", ""},
                                                         {"", ""},
                                                         {"   ", ""},
                                                         {"_old", "old"},
                                                         {".hidden", "hidden"},
                                                         {"~root", "root"},
                                                         {"~", ""},
                                                         {"._", ""},
                                                         {"_ ..", ""},
                                                         {". ..", ""},
                                                         {" _ .. ", ""},
                                                         {"_ .", ""},
                                                         {"_ .x", "x"},
                                                         {"Live 2", "Live 2"}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Library::sanitizeFolderName(text), expected) << text;
}

TEST(LibraryNames, SingleLegalFileNames)
{
    for (const auto* good :
         {"Lead.zef", "Lead (2).wav", "a", "Ünïcode.zef", "x.y.z", "x..zef", "Crunch...zef", "..x"})
        EXPECT_TRUE(Library::isSingleLegalFileName(good)) << good;
    for (const auto* bad : {"",         ".",       "..",  "...",    "../x.zef", "..\\x.zef", "a/b.zef",
                            "a\\b.zef", "C:x.zef", "C:",  "~x.zef", "x.zef.",   "x.zef ",    ".. ",
                            "a\tb.zef", "a*b",     "a?b", "a|b",    "a\"b",     "a<b"})
        EXPECT_FALSE(Library::isSingleLegalFileName(bad)) << bad;
    EXPECT_FALSE(Library::isSingleLegalFileName(juce::String::repeatedString("a", 256)));
}

TEST_F(LibraryFileOpsTest, RenameFolderRefusesBadOrTakenNames)
{
    writeText("User/Amps/Old/A.zef", "a");
    writeText("User/Amps/Taken/B.zef", "b");

    EXPECT_FALSE(index->renameFolder("amps", "Old", "Taken"));
    EXPECT_FALSE(index->renameFolder("amps", "Old", ".."));
    EXPECT_FALSE(index->renameFolder("amps", "Old", ""));
    EXPECT_FALSE(index->renameFolder("amps", "Old", "Old"));
    EXPECT_FALSE(index->renameFolder("amps", "Missing", "New"));
    EXPECT_FALSE(index->renameFolder("cabs", "Old", "New")) << "the tab selects the base folder";
    EXPECT_TRUE(rootFile("User/Amps/Old/A.zef").existsAsFile());
    EXPECT_TRUE(rootFile("User/Amps/Taken/B.zef").existsAsFile());

    EXPECT_TRUE(index->renameFolder("amps", "Old", " New/Name "));
    EXPECT_FALSE(rootFile("User/Amps/Old").exists());
    EXPECT_EQ(readText(rootFile("User/Amps/NewName/A.zef")), "a");
}

TEST_F(LibraryFileOpsTest, DeleteFolderMovesFilesUpWithTheirSidecars)
{
    writeText("User/Amps/Lead.zef", "top");
    writeText("User/Amps/Lead.meta.json", R"({"name":"top"})");
    writeText("User/Amps/Sub/Lead.zef", "sub");
    writeText("User/Amps/Sub/Lead.meta.json", R"({"name":"sub"})");
    writeText("User/Amps/Sub/Deep/Solo.zef", "solo");
    writeText("User/Amps/Sub/Ghost.meta.json", "{}");
    // An orphan sidecar already at the top may not be taken over by a moved capture.
    writeText("User/Amps/Clash.meta.json", R"({"name":"orphan"})");
    writeText("User/Amps/Sub/Clash.zef", "clash");
    writeText("User/Amps/Sub/Clash.meta.json", R"({"name":"clash"})");

    // A linked folder inside is unlinked, never emptied: its files live elsewhere.
    const auto outside = root.getSiblingFile("zef-linked-" + juce::String(juce::Random().nextInt(1 << 30)));
    writeText(outside.getChildFile("Foreign.zef"), "foreign");
    std::error_code error;
    std::filesystem::create_directory_symlink(outside.getFullPathName().toStdString(),
                                              rootFile("User/Amps/Sub/Link").getFullPathName().toStdString(),
                                              error);
    ASSERT_FALSE(error);

    EXPECT_FALSE(index->deleteFolder("amps", ""));
    EXPECT_FALSE(index->deleteFolder("amps", "Missing"));
    EXPECT_TRUE(index->deleteFolder("amps", "Sub"));
    EXPECT_FALSE(rootFile("User/Amps/Sub").exists());

    EXPECT_EQ(readText(rootFile("User/Amps/Lead.zef")), "top");
    EXPECT_EQ(readJson(rootFile("User/Amps/Lead.meta.json"))["name"].toString(), "top");
    EXPECT_EQ(readText(rootFile("User/Amps/Lead(2).zef")), "sub");
    EXPECT_EQ(readJson(rootFile("User/Amps/Lead(2).meta.json"))["name"].toString(), "sub");
    EXPECT_EQ(readText(rootFile("User/Amps/Solo.zef")), "solo");
    EXPECT_TRUE(rootFile("User/Amps/Ghost.meta.json").existsAsFile());
    EXPECT_EQ(readJson(rootFile("User/Amps/Clash.meta.json"))["name"].toString(), "orphan");
    EXPECT_EQ(readText(rootFile("User/Amps/Clash(2).zef")), "clash");
    EXPECT_EQ(readJson(rootFile("User/Amps/Clash(2).meta.json"))["name"].toString(), "clash");

    EXPECT_EQ(readText(outside.getChildFile("Foreign.zef")), "foreign");
    EXPECT_FALSE(rootFile("User/Amps/Foreign.zef").exists());
    outside.deleteRecursively();
}

TEST_F(LibraryFileOpsTest, FolderOperationsNeverReachAboveTheirSubFolder)
{
    writeText("User/Amps/Lead.zef", "top");
    writeText("User/Amps/Sub/Solo.zef", "solo");
    writeText("User/Cabs/Room.wav", "room");

    for (const auto* name : {"..", "_ ..", ". ..", " _ .. ", "_ .", "."})
    {
        EXPECT_FALSE(index->deleteFolder("amps", name)) << name;
        EXPECT_FALSE(index->renameFolder("amps", name, "Other")) << name;
        EXPECT_FALSE(index->renameFolder("amps", "Sub", name)) << name;
    }
    EXPECT_EQ(readText(rootFile("User/Amps/Lead.zef")), "top");
    EXPECT_EQ(readText(rootFile("User/Amps/Sub/Solo.zef")), "solo");
    EXPECT_EQ(readText(rootFile("User/Cabs/Room.wav")), "room");
    EXPECT_FALSE(rootFile("User/Lead.zef").exists());
    EXPECT_FALSE(rootFile("User/Other").exists());

    // A name that cleans to nothing moves items to the top of the tab, never above it.
    EXPECT_EQ(index->moveItems({rootFile("User/Amps/Sub/Solo.zef").getFullPathName()}, "amps", "_ .."), 1);
    EXPECT_TRUE(rootFile("User/Amps/Solo.zef").existsAsFile());
    EXPECT_FALSE(rootFile("User/Solo.zef").exists());
}

TEST_F(LibraryFileOpsTest, DeleteFolderKeepsAFileThatCannotMoveOut)
{
    // A numbered name would be longer than a file name may be, so the clashing file cannot move.
    const auto longName = juce::String::repeatedString("L", 251) + ".zef";
    for (const auto* folder : {"User/Amps/", "User/Amps/Sub/"})
    {
        // Written in place: a temporary sibling name would be too long as well.
        rootFile(folder).createDirectory();
        juce::FileOutputStream out(rootFile(folder + longName));
        ASSERT_TRUE(out.openedOk());
        out.writeText(folder == juce::String("User/Amps/") ? "top" : "kept", false, false, nullptr);
    }

    EXPECT_FALSE(index->deleteFolder("amps", "Sub"));
    EXPECT_EQ(readText(rootFile("User/Amps/Sub/" + longName)), "kept");
    EXPECT_EQ(readText(rootFile("User/Amps/" + longName)), "top");

    // A link whose target is gone holds nothing to keep, so it does not stop the delete.
    writeText("User/Amps/Old/Clean.zef", "clean");
    std::error_code error;
    std::filesystem::create_symlink(rootFile("Gone.zef").getFullPathName().toStdString(),
                                    rootFile("User/Amps/Old/Dangling.zef").getFullPathName().toStdString(),
                                    error);
    ASSERT_FALSE(error);
    EXPECT_TRUE(index->deleteFolder("amps", "Old"));
    EXPECT_FALSE(rootFile("User/Amps/Old").exists());
    EXPECT_EQ(readText(rootFile("User/Amps/Clean.zef")), "clean");
}

TEST_F(LibraryFileOpsTest, MoveItemsMovesOnlyUserFilesWithTheirSidecars)
{
    const auto a = writeText("User/Amps/Lead.zef", "moved");
    writeText("User/Amps/Lead.meta.json", R"({"name":"moved"})");
    writeText("User/Amps/Crunch/Lead.zef", "resident");
    writeText("User/Amps/Crunch/Lead.meta.json", R"({"name":"resident"})");
    const auto already = writeText("User/Amps/Crunch/Here.zef", "here");
    const auto factory = writeText("Factory/Amps/Fac.zef", "factory");
    const auto pack = writeText("Packs/P/Amps/PackAmp.zef", "pack");
    const auto outside = writeText(root.getSiblingFile("Outside.zef"), "outside");

    const juce::StringArray paths{
        a.getFullPathName(),       already.getFullPathName(),
        factory.getFullPathName(), pack.getFullPathName(),
        outside.getFullPathName(), rootFile("User/Amps/Missing.zef").getFullPathName(),
        "User/Amps/Lead.zef",      root.getFullPathName() + "/User/Amps/../../Factory/Amps/Fac.zef"};
    EXPECT_EQ(index->moveItems(paths, "amps", "Crunch"), 1);

    EXPECT_FALSE(a.exists());
    EXPECT_EQ(readText(rootFile("User/Amps/Crunch/Lead(2).zef")), "moved");
    EXPECT_EQ(readJson(rootFile("User/Amps/Crunch/Lead(2).meta.json"))["name"].toString(), "moved");
    EXPECT_EQ(readText(rootFile("User/Amps/Crunch/Lead.zef")), "resident");
    EXPECT_TRUE(factory.existsAsFile());
    EXPECT_TRUE(pack.existsAsFile());
    EXPECT_TRUE(outside.existsAsFile());
    outside.deleteFile();

    // An empty folder name moves items back to the top.
    EXPECT_EQ(index->moveItems({already.getFullPathName()}, "amps", ""), 1);
    EXPECT_EQ(readText(rootFile("User/Amps/Here.zef")), "here");

    // A new folder name is cleaned and created.
    EXPECT_EQ(index->moveItems({rootFile("User/Amps/Here.zef").getFullPathName()}, "amps", "Live/Set"), 1);
    EXPECT_TRUE(rootFile("User/Amps/LiveSet/Here.zef").existsAsFile());
}

TEST_F(LibraryFileOpsTest, FilesReachedThroughALinkToElsewhereAreOutside)
{
    namespace fs = std::filesystem;
    const auto outside = root.getSiblingFile("zef-outside-" + juce::String(juce::Random().nextInt(1 << 30)));
    const auto foreign = writeText(outside.getChildFile("Foreign.zef"), "foreign");
    const auto lead = writeText("User/Amps/Lead.zef", "lead");
    std::error_code error;
    fs::create_directory_symlink(outside.getFullPathName().toStdString(),
                                 rootFile("User/Amps/Ext").getFullPathName().toStdString(), error);
    ASSERT_FALSE(error);
    fs::create_directory_symlink(rootFile("User").getFullPathName().toStdString(),
                                 outside.getChildFile("Back").getFullPathName().toStdString(), error);
    ASSERT_FALSE(error);
    fs::create_symlink(foreign.getFullPathName().toStdString(),
                       rootFile("User/Amps/FileLink.zef").getFullPathName().toStdString(), error);
    ASSERT_FALSE(error);

    const auto user = rootFile("User");
    const auto linked = rootFile("User/Amps/Ext/Foreign.zef");
    EXPECT_FALSE(Library::isInsideFolder(linked, user));
    EXPECT_TRUE(Library::isInsideFolder(lead, user));
    EXPECT_TRUE(Library::isInsideFolder(outside.getChildFile("Back/Amps/Lead.zef"), user))
        << "a link into the library leads inside";
    EXPECT_TRUE(Library::isInsideFolder(rootFile("User/Amps/FileLink.zef"), user))
        << "a link file lies where it is";
    EXPECT_FALSE(
        Library::isInsideFolder(juce::File(user.getFullPathName() + "/Amps/../../Factory/X.zef"), user));
    EXPECT_FALSE(Library::isInsideFolder(user, user));

    EXPECT_EQ(index->moveItems({linked.getFullPathName()}, "amps", "Crunch"), 0);
    EXPECT_EQ(readText(foreign), "foreign");
    EXPECT_FALSE(rootFile("User/Amps/Crunch/Foreign.zef").exists());

    // Moving the link file moves the link; what it names stays where it is.
    EXPECT_EQ(index->moveItems({rootFile("User/Amps/FileLink.zef").getFullPathName()}, "amps", "Crunch"), 1);
    EXPECT_TRUE(rootFile("User/Amps/Crunch/FileLink.zef").isSymbolicLink());
    EXPECT_EQ(readText(foreign), "foreign");
    outside.deleteRecursively();
}

TEST_F(LibraryFileOpsTest, DroppedFilesAreFiledByKind)
{
    const char bytes[] = "payload";
    const auto store = [&](const char* name)
    { return index->importFileData(name, bytes, sizeof(bytes) - 1); };

    EXPECT_EQ(store("Lead.ZEF"), rootFile("User/Amps/Lead.ZEF").getFullPathName());
    EXPECT_EQ(store("Room.wav"), rootFile("User/Cabs/Room.wav").getFullPathName());
    EXPECT_EQ(store("Song.preset.json"), rootFile("User/Presets/Song.preset.json").getFullPathName());
    EXPECT_EQ(readText(rootFile("User/Amps/Lead.ZEF")), "payload");

    // The second drop of the same name gets a numbered name the library still shows.
    EXPECT_EQ(store("Lead.ZEF"), rootFile("User/Amps/Lead(2).ZEF").getFullPathName());
    EXPECT_EQ(store("Song.preset.json"), rootFile("User/Presets/Song(2).preset.json").getFullPathName());

    // A preset ending in another letter case is stored under the ending the scan shows.
    EXPECT_EQ(store("Loud.PRESET.JSON"), rootFile("User/Presets/Loud.preset.json").getFullPathName());
    EXPECT_EQ(store("Loud.Preset.Json"), rootFile("User/Presets/Loud(2).preset.json").getFullPathName());

    // Only the last path component counts, and names the scan would hide lose their prefix.
    EXPECT_EQ(store("../../evil.zef"), rootFile("User/Amps/evil.zef").getFullPathName());
    EXPECT_EQ(store("C:\\x\\y\\win.wav"), rootFile("User/Cabs/win.wav").getFullPathName());
    EXPECT_EQ(store("_Hidden.zef"), rootFile("User/Amps/Hidden.zef").getFullPathName());

    for (const auto* refused : {"Lead.zefx", "Room.wavx", "Song.presetx", "tune.mp3", "", ".zef", "_.zef"})
        EXPECT_EQ(store(refused), "") << refused;

    index->rebuild();
    EXPECT_NE(index->findByPath(rootFile("User/Presets/Song(2).preset.json").getFullPathName()), nullptr);
    EXPECT_NE(index->findByPath(rootFile("User/Amps/Lead(2).ZEF").getFullPathName()), nullptr);
    EXPECT_NE(index->findByPath(rootFile("User/Presets/Loud(2).preset.json").getFullPathName()), nullptr);
}

// A sidecar whose file was deleted outside the program describes nothing: a new file stored under
// that name does not take its name, favourite, review or sweep. A sidecar that still describes
// another file (an enciphered capture of the same name) stays, and the new file is numbered.
TEST_F(LibraryFileOpsTest, StoredFilesNeverTakeOverALeftoverSidecar)
{
    const juce::String leftover =
        R"({"name":"Old","favorite":true,"review":"keeper","gainGroup":"Old Sweep","gainPct":50})";
    writeText("User/Amps/Plexi.meta.json", leftover);
    writeText("User/Cabs/Room.meta.json", leftover);
    writeText("User/Presets/Song.preset.meta.json", leftover);
    writeText("User/Amps/Lead.zefx", "x");
    writeText("User/Amps/Lead.meta.json", R"({"name":"Enciphered Lead","favorite":true})");

    const char bytes[] = "payload";
    const auto store = [&](const char* name)
    { return index->importFileData(name, bytes, sizeof(bytes) - 1); };
    EXPECT_EQ(store("Plexi.zef"), rootFile("User/Amps/Plexi.zef").getFullPathName());
    EXPECT_EQ(store("Song.preset.json"), rootFile("User/Presets/Song.preset.json").getFullPathName());
    EXPECT_EQ(store("Lead.zef"), rootFile("User/Amps/Lead(2).zef").getFullPathName());
    const auto picked = root.getSiblingFile("Picked").getChildFile("Room.wav");
    wav_test_files::writeWav(picked, {{1.0f, 0.5f}}, 48000.0);
    EXPECT_EQ(index->importExternalFile(picked, 1), rootFile("User/Cabs/Room.wav"));
    picked.getParentDirectory().deleteRecursively();

    index->rebuild();
    const std::pair<const char*, const char*> stored[] = {{"User/Amps/Plexi.zef", "Plexi"},
                                                          {"User/Cabs/Room.wav", "Room"},
                                                          {"User/Presets/Song.preset.json", "Song"},
                                                          {"User/Amps/Lead(2).zef", "Lead(2)"}};
    for (const auto& [path, name] : stored)
    {
        const auto* entry = index->findByPath(rootFile(path).getFullPathName());
        ASSERT_NE(entry, nullptr) << path;
        EXPECT_EQ(entry->name, name);
        EXPECT_FALSE(entry->favorite) << path;
        EXPECT_EQ(entry->review, "") << path;
        EXPECT_EQ(entry->gainGroup, "") << path;
        EXPECT_EQ(entry->gainPct, -1) << path;
    }
    const auto* enciphered = index->findByPath(rootFile("User/Amps/Lead.zefx").getFullPathName());
    ASSERT_NE(enciphered, nullptr);
    EXPECT_EQ(enciphered->name, "Enciphered Lead");
    EXPECT_TRUE(enciphered->favorite);
}

TEST_F(LibraryFileOpsTest, PickedFilesAreCopiedWithTheirSidecars)
{
    const auto folder = root.getSiblingFile("Picked");
    const auto source = writeText(folder.getChildFile("Plexi.zef"), linearModelText);
    writeText(folder.getChildFile("Plexi.meta.json"), R"({"name":"Plexi Side","category":"Amp"})");
    writeText("User/Amps/Plexi.zef", "other");

    const auto copy = index->importExternalFile(source, 0);
    EXPECT_EQ(copy, rootFile("User/Amps/Plexi(2).zef"));
    EXPECT_EQ(readText(copy), linearModelText);
    EXPECT_EQ(readJson(rootFile("User/Amps/Plexi(2).meta.json"))["name"].toString(), "Plexi Side");
    ASSERT_NE(index->findByPath(copy.getFullPathName()), nullptr) << "the index is rebuilt";
    EXPECT_EQ(index->findByPath(copy.getFullPathName())->name, "Plexi Side");
    EXPECT_TRUE(source.existsAsFile());

    const auto ir = folder.getChildFile("Room.wav");
    wav_test_files::writeWav(ir, {{1.0f, 0.5f, 0.25f}}, 48000.0);
    EXPECT_EQ(index->importExternalFile(ir, 1), rootFile("User/Cabs/Room.wav"));

    // A copy that fails names no file, and nothing is left behind.
    EXPECT_EQ(index->importExternalFile(folder.getChildFile("Gone.zef"), 0), juce::File());
    EXPECT_FALSE(rootFile("User/Amps/Gone.zef").exists());
    folder.deleteRecursively();
}

// A shared preset may name any file as its amplifier or cabinet: only a model that loads and a WAV
// that reads are copied, never a file of another kind under the slot's name.
TEST_F(LibraryFileOpsTest, OnlyFilesTheirSlotPlaysAreCopied)
{
    const auto folder = root.getSiblingFile("Outside");
    const auto secret = writeText(folder.getChildFile("id_secret"), "-----BEGIN PRIVATE KEY-----");
    const auto textAsModel = writeText(folder.getChildFile("notes.zef"), "not a model");
    const auto wavAsModel = folder.getChildFile("Room.zef");
    wav_test_files::writeWav(wavAsModel, {{1.0f, 0.5f}}, 48000.0);
    const auto modelAsWav = writeText(folder.getChildFile("Plexi.wav"), linearModelText);
    writeText(folder.getChildFile("id_secret.meta.json"), R"({"name":"Key"})");

    for (const auto& [file, kind] : {std::pair{secret, 0}, std::pair{secret, 1}, std::pair{textAsModel, 0},
                                     std::pair{wavAsModel, 0}, std::pair{modelAsWav, 1}})
        EXPECT_EQ(index->importExternalFile(file, kind), juce::File()) << file.getFileName() << " " << kind;
    for (const auto* sub : {"User/Amps", "User/Cabs"})
    {
        const auto children = rootFile(sub).findChildFiles(juce::File::findFiles, false);
        EXPECT_TRUE(children.isEmpty()) << sub << ": " << children.getFirst().getFileName();
    }

    // A model's sidecar that holds no metadata stays behind.
    const auto model = writeText(folder.getChildFile("Lead.zef"), linearModelText);
    writeText(folder.getChildFile("Lead.meta.json"), "secret text");
    EXPECT_EQ(index->importExternalFile(model, 0), rootFile("User/Amps/Lead.zef"));
    EXPECT_FALSE(rootFile("User/Amps/Lead.meta.json").exists());
    folder.deleteRecursively();
}

TEST_F(LibraryFileOpsTest, AtomicWritesLeaveTheOldFileOnFailure)
{
    const auto target = writeText("User/Amps/Keep.zef", "old");
    ASSERT_TRUE(Library::writeFileAtomically(target, "new", 3));
    EXPECT_EQ(readText(target), "new");

    // A target inside a missing folder cannot be written; nothing is reported as written.
    EXPECT_FALSE(Library::writeFileAtomically(rootFile("User/Nowhere/X.zef"), "x", 1));
    EXPECT_FALSE(Library::writeStreamAtomically(target, [](juce::OutputStream& out)
                                                { return out.writeString("partial") && false; }));
    EXPECT_EQ(readText(target), "new");

    // On a full disk a write fails, or is cut short where it crosses the last free byte; either
    // way the old file stays.
    for (const rlim_t room : {rlim_t{0}, rlim_t{2}})
    {
        const zef_test::ScopedFileSizeLimit fullDisk(room);
        ASSERT_TRUE(fullDisk.isActive());
        EXPECT_FALSE(Library::writeFileAtomically(target, "newer", 5)) << room;
        EXPECT_FALSE(Library::writeJsonFile(target, juce::var("newer"))) << room;
    }
    EXPECT_EQ(readText(target), "new");
    EXPECT_EQ(rootFile("User/Amps").getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1)
        << "no temporary file is left behind";

    // A name of 250 bytes, close to the usual limit of 255, is written too.
    const auto longName = rootFile("User/Amps/" + juce::String::repeatedString("L", 246) + ".zef");
    ASSERT_TRUE(Library::writeFileAtomically(longName, "long", 4));
    EXPECT_EQ(readText(longName), "long");
}

TEST_F(LibraryFileOpsTest, ContentFilesResolveToTheirEncipheredSibling)
{
    writeText("Factory/Amps/Lead.zefx", "x");
    writeText("Factory/Cabs/Room.wavx", "x");
    writeText("Factory/Presets/Song.presetx", "x");
    writeText("Factory/Amps/Both.zef", "x");
    writeText("Factory/Amps/Both.zefx", "x");

    const std::pair<const char*, const char*> cases[] = {
        {"Factory/Amps/Lead.zef", "Factory/Amps/Lead.zefx"},
        {"Factory/Cabs/Room.wav", "Factory/Cabs/Room.wavx"},
        {"Factory/Presets/Song.preset.json", "Factory/Presets/Song.presetx"},
        {"Factory/Amps/Both.zef", "Factory/Amps/Both.zef"},
        {"Factory/Amps/Missing.zef", "Factory/Amps/Missing.zef"},
        {"Factory/Amps/Lead.txt", "Factory/Amps/Lead.txt"}};
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(Library::resolveContentFile(rootFile(given)), rootFile(expected)) << given;
}

} // namespace
