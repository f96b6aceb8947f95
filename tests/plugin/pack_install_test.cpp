// Content packs install only when the signature and every listed file verify, never write
// outside their folder, and replace an earlier install only once everything verified.
#include "library/library_io.h"
#include "library/pack_manager.h"
#include "pack_builder.h"
#include "support/child_routine.h"
#include "support/scoped_environment.h"
#include "support/scoped_file_size_limit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{

using namespace zef_test;
using Library::PackManager::installedPackIds;
using Library::PackManager::installPack;
using Library::PackManager::packsFolder;

// The message expected for every signature failure below, whether the bytes were changed, signed
// with another signer or cut to the wrong length. It is built with fromUTF8 because the literal
// holds escaped non-ASCII bytes.
const juce::String badSignature = juce::String::fromUTF8(
    "Pack signature check failed \xe2\x80\x94 the file is damaged or not an official pack.");

// Fills a block from a Random seeded with the given seed, so the same size and seed always give
// the same bytes. Tests compare installed files against a fresh call, for example patterned(5000,
// 2), and change a file's content by changing the seed.
juce::MemoryBlock patterned(size_t size, int seed)
{
    juce::MemoryBlock bytes(size);
    juce::Random random(seed);
    random.fillBitsRandomly(bytes.getData(), bytes.getSize());
    return bytes;
}

// The fixture supplies the signer used by writePackBytes and the root folder used by some tests.
class PackInstallTest : public OnlineFixture
{
protected:
    // The three files are listed in this order, so entries[0] of the manifest and files[0] both
    // describe "Amps/Lead - G50.zef", the file that the damage cases below edit.
    static PackParts studioPack()
    {
        return makePack("studio", {{"Amps/Lead - G50.zef", patterned(3000, 1)},
                                   {"Cabs/Room/Room 1.wav", patterned(5000, 2)},
                                   {"Presets/Lead.preset.json", bytesOf("{\"presetName\":\"Lead\"}")}});
    }

    // Every call with the default name writes to the same temporary file, replacing the previous
    // pack.
    juce::File writePack(const PackParts& parts, const juce::String& name = "test.zefpack")
    {
        const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name);
        const auto bytes = writePackBytes(parts, signer);
        EXPECT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        return file;
    }

    // Lists files only, recursively, as paths relative to the folder, so empty folders do not
    // show. sort(true) ignores case, which is why "cover.png" comes between "Cabs/…" and
    // "manifest.json", and "Presets/…" comes after "manifest.json".
    [[nodiscard]] juce::StringArray filesBelow(const juce::File& folder) const
    {
        juce::StringArray names;
        for (const auto& file : folder.findChildFiles(juce::File::findFiles, true, "*"))
            names.add(file.getRelativePathFrom(folder));
        names.sort(true);
        return names;
    }
};

TEST_F(PackInstallTest, AVerifiedPackInstallsIntoItsOwnFolder)
{
    // cover.png is added to the archive but not to the manifest, yet it is still expected in the
    // installed folder.
    auto parts = studioPack();
    parts.files.push_back({"cover.png", bytesOf("PNG")});
    // A stale value proves that installPack overwrites the id on success rather than leaving it as
    // it was.
    juce::String packId = "stale";
    EXPECT_EQ(installPack(writePack(parts), &packId), "");
    EXPECT_EQ(packId, "studio");
    EXPECT_EQ(installedPackIds(), juce::StringArray("studio"));

    const auto folder = packsFolder().getChildFile("studio");
    EXPECT_EQ(filesBelow(folder),
              juce::StringArray({"Amps/Lead - G50.zef", "Cabs/Room/Room 1.wav", "cover.png", "manifest.json",
                                 "Presets/Lead.preset.json"}));
    juce::MemoryBlock written;
    ASSERT_TRUE(folder.getChildFile("Cabs/Room/Room 1.wav").loadFileAsData(written));
    EXPECT_EQ(written, patterned(5000, 2));
    // The installed manifest must match, byte for byte, the JSON that writePackBytes signed.
    EXPECT_EQ(folder.getChildFile("manifest.json").loadFileAsString(),
              juce::JSON::toString(parts.manifest, true));
    // The work area under the packs folder must be gone after a successful install.
    EXPECT_FALSE(packsFolder().getChildFile(".incoming").exists());
}

TEST_F(PackInstallTest, CoverIsOptionalAndAnEmptyOneIsNotWritten)
{
    EXPECT_EQ(installPack(writePack(studioPack())), "");
    EXPECT_FALSE(packsFolder().getChildFile("studio/cover.png").exists());

    auto parts = studioPack();
    // The empty block makes an archive entry with no bytes; the install succeeds but writes no
    // cover.
    parts.files.push_back({"cover.png", {}});
    EXPECT_EQ(installPack(writePack(parts)), "");
    EXPECT_FALSE(packsFolder().getChildFile("studio/cover.png").exists());
}

TEST_F(PackInstallTest, UpperCaseDigestsAreAccepted)
{
    auto parts = studioPack();
    // The digests are changed after makePack but before writePackBytes signs, so the signature
    // still matches and only the letter case of the hex digits is being tested.
    for (auto& entry : *parts.manifest["entries"].getArray())
        entry.getDynamicObject()->setProperty("hash", entry["hash"].toString().toUpperCase());
    EXPECT_EQ(installPack(writePack(parts)), "");
}

// A new version replaces the files it lists; the player's sidecars, the files the earlier version
// had and the new one no longer lists, and links (as links) stay.
TEST_F(PackInstallTest, ANewVersionReplacesItsFilesAndKeepsTheRest)
{
    auto first = studioPack();
    first.files.push_back({"cover.png", patterned(400, 3)});
    ASSERT_EQ(installPack(writePack(first)), "");
    const auto folder = packsFolder().getChildFile("studio");
    // A file the player writes next to a pack file. The expected list below shows its name as
    // "Amps/Lead - G50.meta.json".
    const auto sidecar = writeText(Library::sidecarFileFor(folder.getChildFile("Amps/Lead - G50.zef")),
                                   "{\"name\":\"My Lead\"}");
    const auto elsewhere = writeText(root.getChildFile("Elsewhere/Far.wav"), "far");
    // Makes "Cabs/Linked" a link to a folder outside the packs folder. filesBelow follows it,
    // which is why "Cabs/Linked/Far.wav" appears in the expected list.
    ASSERT_TRUE(elsewhere.getParentDirectory().createSymbolicLink(folder.getChildFile("Cabs/Linked"), false));

    // This version lists only Lead, with new bytes, and a new Crunch file. Room 1.wav, the preset
    // and the cover come only from the first install and must remain.
    const auto second = makePack("studio", {{"Amps/Lead - G50.zef", patterned(3100, 7)},
                                            {"Amps/Crunch - G20.zef", patterned(1000, 8)}});
    EXPECT_EQ(installPack(writePack(second)), "");
    EXPECT_EQ(installedPackIds(), juce::StringArray("studio"));
    EXPECT_EQ(filesBelow(folder),
              juce::StringArray({"Amps/Crunch - G20.zef", "Amps/Lead - G50.meta.json", "Amps/Lead - G50.zef",
                                 "Cabs/Linked/Far.wav", "Cabs/Room/Room 1.wav", "cover.png", "manifest.json",
                                 "Presets/Lead.preset.json"}));
    juce::MemoryBlock lead, room;
    ASSERT_TRUE(folder.getChildFile("Amps/Lead - G50.zef").loadFileAsData(lead));
    EXPECT_EQ(lead, patterned(3100, 7));
    ASSERT_TRUE(folder.getChildFile("Cabs/Room/Room 1.wav").loadFileAsData(room));
    EXPECT_EQ(room, patterned(5000, 2));
    EXPECT_EQ(readText(sidecar), "{\"name\":\"My Lead\"}");
    EXPECT_EQ(folder.getChildFile("manifest.json").loadFileAsString(),
              juce::JSON::toString(second.manifest, true));
    EXPECT_TRUE(folder.getChildFile("Cabs/Linked").isSymbolicLink());
    EXPECT_EQ(folder.getChildFile("Cabs/Linked").getLinkedTarget(), elsewhere.getParentDirectory());
    EXPECT_FALSE(packsFolder().getChildFile(".incoming").exists());
}

TEST_F(PackInstallTest, AFailedInstallLeavesTheEarlierOneUntouched)
{
    ASSERT_EQ(installPack(writePack(studioPack())), "");
    const auto before = filesBelow(packsFolder().getChildFile("studio"));

    auto broken = makePack("studio", {{"Amps/Lead - G50.zef", patterned(3100, 7)},
                                      {"Amps/Crunch - G20.zef", patterned(1000, 8)}});
    // makePack has already recorded the digest of seed 8, so the archive now holds seed-9 bytes
    // under that digest. Lead itself still verifies, yet the earlier Lead must survive.
    broken.files[1].second = patterned(1000, 9); // the second file no longer matches its digest
    juce::String packId = "stale";
    EXPECT_EQ(installPack(writePack(broken), &packId),
              "Pack file failed its integrity check: Amps/Crunch - G20.zef");
    // On failure the id comes back empty.
    EXPECT_EQ(packId, "");
    EXPECT_EQ(filesBelow(packsFolder().getChildFile("studio")), before);
    juce::MemoryBlock kept;
    ASSERT_TRUE(packsFolder().getChildFile("studio/Amps/Lead - G50.zef").loadFileAsData(kept));
    EXPECT_EQ(kept, patterned(3000, 1));
    EXPECT_FALSE(packsFolder().getChildFile(".incoming").exists());
}

// A disk that fills up while a pack unpacks: the install names the file it could not write, and the
// earlier install stays whole. The listed file fits; the cover, the manifest or an earlier file kept
// for the new version does not.
TEST_F(PackInstallTest, AFullDiskLeavesTheEarlierInstallUntouched)
{
    auto first = studioPack();
    first.files.push_back({"cover.png", patterned(400, 3)});
    ASSERT_EQ(installPack(writePack(first)), "");
    const auto folder = packsFolder().getChildFile("studio");
    const auto before = filesBelow(folder);
    const auto manifest = folder.getChildFile("manifest.json").loadFileAsString();

    // limit is the size that ScopedFileSizeLimit is given, and unwritten is the file the error
    // must name.
    struct Case
    {
        const char* name;
        juce::int64 limit;
        bool withCover;
        const char* unwritten;
    };
    // With a limit of 100, the new 40-byte Lead fits, but a 400-byte cover does not, and without a
    // cover the manifest JSON (which carries a full digest) does not either. With a limit of 1000,
    // the 400-byte cover and the small preset fit, but the kept 5000-byte Room 1.wav does not.
    for (const auto& testCase :
         {Case{"cover", 100, true, "cover.png"}, Case{"manifest", 100, false, "manifest.json"},
          Case{"earlier file", 1000, false, "Cabs/Room/Room 1.wav"}})
    {
        SCOPED_TRACE(testCase.name);
        auto next = makePack("studio", {{"Amps/Lead - G50.zef", patterned(40, 7)}});
        if (testCase.withCover)
            next.files.push_back({"cover.png", patterned(400, 4)});
        // The pack is written before the limit applies, since the archive is larger than 100
        // bytes. The block ends the limit before the checks and the next case's write.
        const auto packFile = writePack(next);
        {
            const ScopedFileSizeLimit fullDisk(testCase.limit);
            ASSERT_TRUE(fullDisk.isActive());
            EXPECT_EQ(installPack(packFile),
                      "Could not write " + folder.getChildFile(testCase.unwritten).getFullPathName());
        }
        EXPECT_EQ(filesBelow(folder), before);
        juce::MemoryBlock lead, cover;
        ASSERT_TRUE(folder.getChildFile("Amps/Lead - G50.zef").loadFileAsData(lead));
        EXPECT_EQ(lead, patterned(3000, 1));
        ASSERT_TRUE(folder.getChildFile("cover.png").loadFileAsData(cover));
        EXPECT_EQ(cover, patterned(400, 3));
        EXPECT_EQ(folder.getChildFile("manifest.json").loadFileAsString(), manifest);
        EXPECT_FALSE(packsFolder().getChildFile(".incoming").exists());
    }
}

// An install killed in the middle leaves its work folder behind; the next install removes it, and
// what earlier versions left, but not the folder of a job still running.
TEST_F(PackInstallTest, AnInstallRemovesWhatEndedJobsLeftBehind)
{
    const auto incoming = packsFolder().getChildFile(".incoming");
    // These three paths stand in for folders left by earlier, ended installs. Each of them must be
    // removed.
    writeText(incoming.getChildFile("staging/Amps/Lead - G50.zef"), "half");
    writeText(incoming.getChildFile("previous2/manifest.json"), "{}");
    writeText(incoming.getChildFile("job3/staging/Cabs/Room 1.wav"), "half");
    // Holds a folder inside the work area while this object lives. A default File means no folder
    // was obtained.
    const Library::WorkFolder running(incoming);
    ASSERT_NE(running.folder(), juce::File());
    writeText(running.folder().getChildFile("staging/Busy.wav"), "busy");

    EXPECT_EQ(installPack(writePack(studioPack())), "");
    // Only the held folder's file may survive, at a path one level below the work area.
    EXPECT_EQ(filesBelow(incoming), juce::StringArray(running.folder().getFileName() + "/staging/Busy.wav"));
}

// Set for the second process of the test below: the work area it holds a folder of.
constexpr const char* holdWorkAreaVariable = "ZEF_TEST_HOLD_WORK_AREA";

// A standalone and a plug-in may install at the same time: a job of another process keeps its
// folder while it runs, and once that process is killed, the next install removes what it left.
TEST_F(PackInstallTest, AJobOfAnotherProcessKeepsItsFolderUntilThatProcessEnds)
{
    const auto incoming = packsFolder().getChildFile(".incoming");
    struct OtherProcess
    {
        juce::ChildProcess process;
        bool killed = false;
        // The || short-circuits, so a process already killed is not killed twice. If kill fails,
        // killed stays false and the destructor tries again.
        bool kill() { return killed = killed || process.kill(); }
        // However the test ends.
        ~OtherProcess() { kill(); }
    } other;
    {
        // The variables are set only while the child starts, so it inherits them and this
        // process's environment is restored afterwards. The second variable names the routine
        // defined below.
        const ScopedEnvironment area(holdWorkAreaVariable, incoming.getFullPathName().toRawUTF8());
        const ScopedEnvironment child(zef_test::childRoutineVariable, "holdWorkFolder");
        ASSERT_TRUE(other.process.start(
            juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName(),
            juce::ChildProcess::wantStdOut));
    }
    // Its output up to the line that names the folder it holds.
    std::string line;
    // Reads one byte at a time and drops each complete line that does not start with "holding ".
    // An empty line stops at rfind before back() is reached.
    while (line.rfind("holding ", 0) != 0 || line.back() != '\n')
    {
        if (!line.empty() && line.back() == '\n')
            line.clear();
        char c = 0;
        // Any other result means the child closed its output, for example because its routine
        // returned 1 before printing.
        ASSERT_EQ(other.process.readProcessOutput(&c, 1), 1) << "the other process ended";
        line += c;
    }
    // Skips the 8 characters of "holding "; trimEnd drops the newline.
    const juce::File held(juce::String::fromUTF8(line.c_str() + 8).trimEnd());
    ASSERT_TRUE(held.isDirectory());
    ASSERT_TRUE(held.isAChildOf(incoming));

    EXPECT_EQ(installPack(writePack(studioPack())), "");
    // The folder held by the live process must survive an install.
    EXPECT_TRUE(held.isDirectory());

    ASSERT_TRUE(other.kill());
    ASSERT_TRUE(other.process.waitForProcessToFinish(60000));
    EXPECT_EQ(installPack(writePack(studioPack())), "");
    // With the holder gone and nothing else left, the whole work area is removed, not just the
    // held folder.
    EXPECT_FALSE(incoming.exists());
}

// The second process of the test above.
ZEF_TEST_CHILD_ROUTINE(holdWorkFolder)
{
    const auto area = juce::SystemStats::getEnvironmentVariable(holdWorkAreaVariable, {});
    const Library::WorkFolder work{juce::File(area)};
    // Returning without printing makes the parent's read loop fail instead of waiting.
    if (area.isEmpty() || work.folder() == juce::File())
        return 1;
    std::printf("holding %s\n", work.folder().getFullPathName().toRawUTF8());
    // Flushes so the line reaches the parent's pipe at once instead of sitting in a buffer.
    std::fflush(stdout);
    // An event that is never signalled keeps the folder held until the parent kills this process.
    juce::WaitableEvent().wait();
    return 0;
}

// name labels the trace, damage edits a fresh studio pack before it is written, and error is the
// exact message expected.
struct DamagedPack
{
    const char* name;
    std::function<void(PackParts&)> damage;
    juce::String error;
};

// Changes are made before signing, so the signature stays valid and the install reaches the
// manifest checks.
void setManifest(PackParts& parts, const char* key, const juce::var& value)
{
    parts.manifest.getDynamicObject()->setProperty(key, value);
}

// Path cases keep the true Lead digest, so only the path is wrong; digest cases keep the true
// path.
void setFirstEntry(PackParts& parts, const juce::String& path, const juce::String& hash)
{
    auto* entry = (*parts.manifest["entries"].getArray())[0].getDynamicObject();
    entry->setProperty("path", path);
    entry->setProperty("hash", hash);
}

TEST_F(PackInstallTest, DamagedOrHostilePacksInstallNothing)
{
    const auto leadHash = Library::ContentCrypto::digestHex(patterned(3000, 1));
    const auto path = juce::String("Amps/Lead - G50.zef");
    const std::vector<DamagedPack> cases = {
        {"manifest changed after signing",
         [](PackParts& p)
         {
             // Flips one bit of manifest byte 5 after signing, so the archive's manifest no longer
             // matches its signature.
             p.afterSigning = [](juce::MemoryBlock& manifest, juce::MemoryBlock&)
             { static_cast<char*>(manifest.getData())[5] ^= 0x20; };
         },
         badSignature},
        {"signed with another key",
         [](PackParts& p)
         {
             // The same bytes are signed by a newly made TestSigner instead of the fixture's, and
             // the install still reports a signature failure.
             p.afterSigning = [](juce::MemoryBlock& manifest, juce::MemoryBlock& signature)
             { signature = TestSigner().sign(manifest); };
         },
         badSignature},
        {"signature of 63 bytes",
         [](PackParts& p) {
             p.afterSigning = [](juce::MemoryBlock&, juce::MemoryBlock& signature) { signature.setSize(63); };
         },
         badSignature},
        {"signature of 65 bytes",
         [](PackParts& p) {
             // The true flag pads with a zero byte. Both wrong lengths count as a bad signature,
             // not as a format error.
             p.afterSigning = [](juce::MemoryBlock&, juce::MemoryBlock& signature)
             { signature.setSize(65, true); };
         },
         badSignature},
        {"no signature", [](PackParts& p) { p.includeSignature = false; },
         "Pack is missing its manifest or signature."},
        {"format in capitals", [](PackParts& p) { setManifest(p, "format", "ZEFPACK/1"); },
         "Unsupported pack format."},
        {"format of another version", [](PackParts& p) { setManifest(p, "format", "zefpack/2"); },
         "Unsupported pack format."},
        {"empty pack id", [](PackParts& p) { setManifest(p, "packId", ""); }, "Unsupported pack format."},
        {"pack id leaving the packs folder", [](PackParts& p) { setManifest(p, "packId", "../studio"); },
         "Unsupported pack format."},
        {"pack id with a separator", [](PackParts& p) { setManifest(p, "packId", "a/b"); },
         "Unsupported pack format."},
        {"pack id a number", [](PackParts& p) { setManifest(p, "packId", 7); }, "Unsupported pack format."},
        {"pack id a fraction", [](PackParts& p) { setManifest(p, "packId", 1.5); },
         "Unsupported pack format."},
        {"pack id true", [](PackParts& p) { setManifest(p, "packId", true); }, "Unsupported pack format."},
        {"pack id an array",
         [](PackParts& p) { setManifest(p, "packId", juce::Array<juce::var>{juce::var("studio")}); },
         "Unsupported pack format."},
        {"pack id an object", [](PackParts& p) { setManifest(p, "packId", new juce::DynamicObject()); },
         "Unsupported pack format."},
        {"no entries", [](PackParts& p) { setManifest(p, "entries", juce::Array<juce::var>()); },
         "Pack manifest lists no content."},
        {"entries not an array", [](PackParts& p) { setManifest(p, "entries", "all"); },
         "Pack manifest lists no content."},
        {"path with two dots", [&](PackParts& p) { setFirstEntry(p, "../x", leadHash); },
         "Pack manifest entry is malformed: ../x"},
        {"absolute path", [&](PackParts& p) { setFirstEntry(p, "/tmp/x", leadHash); },
         "Pack manifest entry is malformed: /tmp/x"},
        {"path in the home folder", [&](PackParts& p) { setFirstEntry(p, "~/x", leadHash); },
         "Pack manifest entry is malformed: ~/x"},
        {"path with a drive letter", [&](PackParts& p) { setFirstEntry(p, "C:x", leadHash); },
         "Pack manifest entry is malformed: C:x"},
        {"path with a backslash", [&](PackParts& p) { setFirstEntry(p, "Amps\\..\\x", leadHash); },
         "Pack manifest entry is malformed: Amps\\..\\x"},
        {"empty path", [&](PackParts& p) { setFirstEntry(p, "", leadHash); },
         "Pack manifest entry is malformed: "},
        {"digest of 63 digits", [&](PackParts& p) { setFirstEntry(p, path, leadHash.dropLastCharacters(1)); },
         "Pack manifest entry is malformed: " + path},
        {"digest of 65 digits", [&](PackParts& p) { setFirstEntry(p, path, leadHash + "0"); },
         "Pack manifest entry is malformed: " + path},
        {"listed file absent", [](PackParts& p) { p.files.erase(p.files.begin()); },
         "Pack is missing a listed file: " + path},
        {"listed file with another letter case",
         [](PackParts& p) { p.files[0].first = "amps/lead - g50.zef"; },
         "Pack is missing a listed file: " + path},
        {"listed file empty",
         [&](PackParts& p)
         {
             p.files[0].second = {};
             // The digest really does match the empty bytes, yet an empty entry counts as absent,
             // just as an empty cover is not written.
             setFirstEntry(p, path, Library::ContentCrypto::digestHex(juce::MemoryBlock()));
         },
         "Pack is missing a listed file: " + path},
        {"listed file altered",
         [](PackParts& p) { static_cast<char*>(p.files[0].second.getData())[100] ^= 1; },
         "Pack file failed its integrity check: " + path},
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        // Each case starts from an untouched pack, so damage from one case does not carry into the
        // next.
        auto parts = studioPack();
        testCase.damage(parts);
        juce::String packId = "stale";
        EXPECT_EQ(installPack(writePack(parts), &packId), testCase.error);
        EXPECT_EQ(packId, "");
        EXPECT_TRUE(installedPackIds().isEmpty());
        EXPECT_FALSE(packsFolder().getChildFile(".incoming").exists());
        // The escaping paths above end in "x"; no such file may appear beside the test root.
        EXPECT_FALSE(root.getParentDirectory().getChildFile("x").exists());
    }
}

// A text file, a zero-byte file and a path with no file all get the same message.
TEST_F(PackInstallTest, FilesThatAreNotPacksAreRefused)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory);
    const auto text = folder.getChildFile("text.zefpack");
    ASSERT_TRUE(text.replaceWithText("not a zip"));
    EXPECT_EQ(installPack(text), "Not a valid .zefpack file.");
    const auto empty = folder.getChildFile("empty.zefpack");
    ASSERT_TRUE(empty.replaceWithData("", 0));
    EXPECT_EQ(installPack(empty), "Not a valid .zefpack file.");
    EXPECT_EQ(installPack(folder.getChildFile("absent.zefpack")), "Not a valid .zefpack file.");
}

TEST_F(PackInstallTest, SizesDeclaredByTheArchiveAreCheckedBeforeUnpacking)
{
    const auto path = juce::String("Amps/Lead - G50.zef");
    // An entry that claims to unpack to 3 GB is refused before a byte is read.
    auto bomb = writePackBytes(studioPack(), signer);
    // Rewrites the size recorded in the archive's directory for Lead to 3,000,000,000, which still
    // fits in 32 bits. The install refuses it by that claim alone.
    declareEntrySize(bomb, path, 3000000000u);
    const auto bombFile =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("bomb.zefpack");
    ASSERT_TRUE(bombFile.replaceWithData(bomb.getData(), bomb.getSize()));
    EXPECT_EQ(installPack(bombFile), "Pack is larger than a pack may be: " + path);

    // An entry that unpacks to more than it declares is stopped at the declared size.
    for (const int level : {0, 9})
    {
        auto parts = studioPack();
        parts.compressionLevel = level;
        auto liar = writePackBytes(parts, signer);
        // The real Lead is 3000 bytes but now claims 100, so reading stops early and the digest no
        // longer matches.
        declareEntrySize(liar, path, 100);
        ASSERT_TRUE(bombFile.replaceWithData(liar.getData(), liar.getSize()));
        EXPECT_EQ(installPack(bombFile), "Pack file failed its integrity check: " + path);
    }
    EXPECT_TRUE(installedPackIds().isEmpty());
    EXPECT_FALSE(packsFolder().getChildFile(".incoming").exists());
}

} // namespace
