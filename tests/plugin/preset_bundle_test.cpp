// Preset bundles: export with the user files a preset uses, import on another system, re-import,
// and bundles that try to write where they should not.
#include "library/library_io.h"
#include "library/preset_store.h"
#include "library_test_fixture.h"
#include "preset_test_processor.h"
#include "wav_test_files.h"

#include <juce_events/juce_events.h>

#include <cstring>
#include <map>

namespace
{
using Library::PresetStore;
using Entries = std::vector<std::pair<juce::String, std::string>>;

// Fixture for bundle tests: it saves presets through a real PresetStore, writes and reads raw
// bytes, and builds or inspects zip archives. Members are constructed in declaration order, so the
// GUI initialiser exists before the processor and store are built and is destroyed after them.
class PresetBundleTest : public zef_test::LibraryFixture
{
protected:
    // Saves a preset for the given model, cab, pedal and second model, leaving the flag after the
    // cab false and the last text empty. It returns the file savePresetFile wrote, and tests then
    // use that file as the export source.
    juce::File savePreset(const juce::String& name, const juce::String& model, const juce::String& cab,
                          const juce::String& pedal = {}, const juce::String& model2 = {})
    {
        return store.savePresetFile(name, processor.apvts, model, cab, false, pedal, model2, "");
    }

    // Bundles carry only files their slot plays: a model the engine loads (these differ by their
    // gain; gains of as many digits give files of the same size) and an impulse response.
    static std::string model(const char* gain)
    {
        // Builds a small model text whose only difference is the first weight, spliced in as
        // given. "0.1" and "0.2" have equal length, so their files are the same size and only
        // their bytes tell them apart.
        return std::string(R"({"version":"0.7.0","architecture":"Linear",)"
                           R"("config":{"receptive_field":2,"bias":false},"weights":[)") +
               gain + R"(,0.25],"sample_rate":48000})";
    }
    static std::string impulseResponse()
    {
        // A short WAV at 48 kHz, copied byte for byte into a std::string so it can be compared
        // directly with zip entry contents.
        const auto bytes = wav_test_files::wavBytes({{1.0f, 0.5f, 0.25f}}, 48000.0);
        return {static_cast<const char*>(bytes.getData()), bytes.getSize()};
    }
    static juce::File writeBytes(const juce::File& file, const std::string& bytes)
    {
        // Creating the parent first lets tests write into User folders that an earlier step
        // removed with deleteRecursively.
        file.getParentDirectory().createDirectory();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // that return void.
        EXPECT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
        return file;
    }
    [[nodiscard]] juce::File writeBytes(const juce::String& relativePath, const std::string& bytes) const
    {
        // The path is taken relative to the library root through rootFile.
        return writeBytes(rootFile(relativePath), bytes);
    }
    static std::string readBytes(const juce::File& file)
    {
        juce::MemoryBlock bytes;
        (void)file.loadFileAsData(bytes);
        return {static_cast<const char*>(bytes.getData()), bytes.getSize()};
    }

    // Maps each entry name to its bytes. When names repeat, the map keeps only the last entry's
    // content, so tests of duplicate names use zipNames or on-disk results instead.
    static std::map<juce::String, std::string> readZip(const juce::File& file)
    {
        std::map<juce::String, std::string> entries;
        juce::ZipFile zip(file);
        for (int i = 0; i < zip.getNumEntries(); ++i)
        {
            std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(i));
            juce::MemoryBlock bytes;
            // The whole entry is read into memory, which is fine for the small archives built
            // here.
            stream->readIntoMemoryBlock(bytes);
            entries[zip.getEntry(i)->filename] =
                std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
        }
        return entries;
    }

    // Keeps archive order and any duplicates, so comparing with a StringArray checks both the
    // entry names and their order.
    static juce::StringArray zipNames(const juce::File& file)
    {
        juce::StringArray names;
        juce::ZipFile zip(file);
        for (int i = 0; i < zip.getNumEntries(); ++i)
            names.add(zip.getEntry(i)->filename);
        return names;
    }

    // Writes the entries exactly as given, so tests can create names and layouts that exportBundle
    // never produces, such as traversal paths, backslashes and repeated names.
    static juce::File makeZip(const juce::File& file, const Entries& entries)
    {
        juce::ZipFile::Builder builder;
        for (const auto& [name, content] : entries)
            builder.addEntry(new juce::MemoryInputStream(content.data(), content.size(), true), 6, name,
                             juce::Time::getCurrentTime());
        // juce::FileOutputStream appends to an existing file, so the old archive is deleted first;
        // otherwise the new zip would follow stale bytes.
        file.deleteFile();
        juce::FileOutputStream out(file);
        EXPECT_TRUE(builder.writeToStream(out, nullptr));
        return file;
    }

    // Rewrites the uncompressed size that the archive declares for one entry.
    static void declareSize(const juce::File& file, const juce::String& entryName, juce::uint32 size)
    {
        // Loads the whole archive and patches it in memory. Only central directory headers are
        // matched, so the local header keeps the true size and the two records disagree.
        juce::MemoryBlock data;
        ASSERT_TRUE(file.loadFileAsData(data));
        auto* bytes = static_cast<juce::uint8*>(data.getData());
        const auto name = entryName.toStdString();
        int patched = 0;
        // The bound keeps the 46-byte fixed header plus the name inside the buffer before any
        // field or the name is read.
        for (size_t i = 0; i + 46 + name.size() <= data.getSize(); ++i)
        {
            const auto signature = juce::ByteOrder::littleEndianInt(bytes + i);
            // 0x02014b50 is the ZIP central directory signature. The little-endian short at offset
            // 28 is the name length, and the name starts at offset 46.
            if (signature == 0x02014b50 &&
                juce::ByteOrder::littleEndianShort(bytes + i + 28) == name.size() &&
                std::memcmp(bytes + i + 46, name.data(), name.size()) == 0)
            {
                // Writes the 32-bit uncompressed size at offset 24, least significant byte first.
                // For example, 1000 becomes E8 03 00 00, and 0xF0000000 becomes 00 00 00 F0.
                bytes[i + 24] = static_cast<juce::uint8>(size);
                bytes[i + 25] = static_cast<juce::uint8>(size >> 8);
                bytes[i + 26] = static_cast<juce::uint8>(size >> 16);
                bytes[i + 27] = static_cast<juce::uint8>(size >> 24);
                ++patched;
            }
        }
        // Exactly one header must match. A fatal gtest failure inside this helper returns only
        // from the helper, not from the calling test.
        ASSERT_EQ(patched, 1);
        ASSERT_TRUE(file.replaceWithData(data.getData(), data.getSize()));
    }

    // Every file below HOME whose name contains the text.
    static juce::StringArray filesNamed(const juce::String& text)
    {
        // Walks every file below HOME recursively, so a file written anywhere outside the library
        // is found. The cost grows with the size of HOME.
        juce::StringArray found;
        const juce::File home(juce::String(getenv("HOME")));
        for (const auto& entry : juce::RangedDirectoryIterator(home, true, "*", juce::File::findFiles))
            if (entry.getFile().getFileName().contains(text))
                found.add(entry.getFile().getFullPathName());
        return found;
    }

    // Keeps JUCE's message and GUI support alive for the whole test.
    juce::ScopedJuceInitialiser_GUI gui;
    zef_test::PresetTestProcessor processor;
    PresetStore store;
};

TEST_F(PresetBundleTest, RoundTripCarriesUserFilesAndReimportReusesThem)
{
    // Two user files that export should carry, a factory file, and a pedal outside the library
    // root.
    const auto lead = writeBytes("User/Amps/Lead.zef", model("0.5"));
    const auto room = writeBytes("User/Cabs/Room.wav", impulseResponse());
    // Only the enciphered ".zefx" exists, while the preset names "Fac.zef"; loading later resolves
    // the reference to the sibling.
    writeText("Factory/Amps/Fac.zefx", "factory");
    const auto outside = writeBytes(root.getSiblingFile("Outside/Pedal.zef"), model("0.7"));
    const auto preset =
        savePreset("Big Tone", lead.getFullPathName(), room.getFullPathName(), outside.getFullPathName(),
                   rootFile("Factory/Amps/Fac.zef").getFullPathName());

    const auto bundle = root.getSiblingFile("Big Tone.zefpreset");
    ASSERT_TRUE(store.exportBundle(preset, bundle));
    // Only the user files become entries. The factory model and the pedal outside the root stay as
    // plain references.
    EXPECT_EQ(zipNames(bundle), juce::StringArray({"preset.json", "assets/Lead.zef", "assets/Room.wav"}));
    auto entries = readZip(bundle);
    // Export copies the preset bytes unchanged. Stored paths are rewritten only on import.
    EXPECT_EQ(entries["preset.json"], readBytes(preset)) << "the preset travels unchanged";
    EXPECT_EQ(entries["assets/Lead.zef"], model("0.5"));
    EXPECT_EQ(entries["assets/Room.wav"], impulseResponse());

    // The receiving system has none of the user's files.
    ASSERT_TRUE(rootFile("User").deleteRecursively());
    // Starting at -1 shows that importBundle really wrote the count of carried files it left out.
    int unused = -1;
    const auto imported = store.importBundle(bundle, &unused);
    // The name comes from presetName, with the space stored as an underscore.
    EXPECT_EQ(imported, rootFile("User/Presets/Big_Tone.preset.json"));
    EXPECT_EQ(unused, 0);
    EXPECT_EQ(readBytes(rootFile("User/Amps/Lead.zef")), model("0.5"));
    EXPECT_EQ(readBytes(rootFile("User/Cabs/Room.wav")), impulseResponse());
    const auto json = readJson(imported);
    // Carried assets land in the user folder matching their kind, and the preset's paths are
    // rewritten to point at them.
    EXPECT_EQ(json["model"]["path"].toString(), "User/Amps/Lead.zef");
    EXPECT_EQ(json["cab"]["path"].toString(), "User/Cabs/Room.wav");
    EXPECT_EQ(json["model2"]["path"].toString(), "Factory/Amps/Fac.zef");
    // A path outside the library was stored absolute and is left as it was.
    EXPECT_EQ(json["pedal"]["path"].toString(), outside.getFullPathName());

    const auto loaded = store.loadPresetFile(imported, processor.apvts);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.modelPath, rootFile("User/Amps/Lead.zef").getFullPathName());
    // The stored factory reference resolves to the receiving system's own .zefx file.
    EXPECT_EQ(loaded.model2Path, rootFile("Factory/Amps/Fac.zefx").getFullPathName())
        << "the receiving system's factory file";

    // Importing again reuses the identical files and makes a second preset.
    EXPECT_EQ(store.importBundle(bundle), rootFile("User/Presets/Big_Tone(2).preset.json"));
    // The second import created Big_Tone(2) but found identical Lead and Room files already
    // present, so each folder still holds one file.
    EXPECT_EQ(rootFile("User/Amps").getNumberOfChildFiles(juce::File::findFiles), 1);
    EXPECT_EQ(rootFile("User/Cabs").getNumberOfChildFiles(juce::File::findFiles), 1);
    // Files created beside the root are removed by the test itself.
    outside.getParentDirectory().deleteRecursively();
    bundle.deleteFile();
}

TEST_F(PresetBundleTest, AnAssetNeverReplacesADifferentFileOfTheSameSize)
{
    const auto lead = writeBytes("User/Amps/Lead.zef", model("0.1"));
    const auto preset = savePreset("Tone", lead.getFullPathName(), "");
    const auto bundle = root.getSiblingFile("Tone.zefpreset");
    ASSERT_TRUE(store.exportBundle(preset, bundle));

    // The replacement has the same size but different bytes, so import must compare content, not
    // only size, before reusing a file.
    writeBytes(lead, model("0.2")); // same size, other content
    const auto imported = store.importBundle(bundle);
    EXPECT_EQ(readBytes(lead), model("0.2"));
    // The carried model goes to the next numbered name instead of overwriting the changed file.
    EXPECT_EQ(readBytes(rootFile("User/Amps/Lead(2).zef")), model("0.1"));
    EXPECT_EQ(readJson(imported)["model"]["path"].toString(), "User/Amps/Lead(2).zef");

    // A second import finds the identical Lead(2) and reuses it, so no Lead(3) appears.
    const auto again = store.importBundle(bundle);
    EXPECT_EQ(readJson(again)["model"]["path"].toString(), "User/Amps/Lead(2).zef");
    EXPECT_FALSE(rootFile("User/Amps/Lead(3).zef").exists());
    bundle.deleteFile();
}

TEST_F(PresetBundleTest, AssetsWithTheSameNameGetDistinctEntries)
{
    // Two different files share one name. The first serves model and model2; the second serves the
    // pedal.
    const auto first = writeBytes("User/Amps/A/Lead.zef", model("0.1"));
    const auto second = writeBytes("User/Amps/B/Lead.zef", model("0.2"));
    const auto preset =
        savePreset("Two", first.getFullPathName(), "", second.getFullPathName(), first.getFullPathName());
    const auto bundle = root.getSiblingFile("Two.zefpreset");
    ASSERT_TRUE(store.exportBundle(preset, bundle));
    // One entry per distinct file: the first keeps its name, and the second gets "(2)".
    EXPECT_EQ(zipNames(bundle), juce::StringArray({"preset.json", "assets/Lead.zef", "assets/Lead(2).zef"}));

    ASSERT_TRUE(rootFile("User").deleteRecursively());
    const auto json = readJson(store.importBundle(bundle));
    // Both references to the first file map to one imported file, while the pedal maps to the
    // numbered one.
    EXPECT_EQ(json["model"]["path"].toString(), "User/Amps/Lead.zef");
    EXPECT_EQ(json["model2"]["path"].toString(), "User/Amps/Lead.zef");
    EXPECT_EQ(json["pedal"]["path"].toString(), "User/Amps/Lead(2).zef");
    EXPECT_EQ(readBytes(rootFile("User/Amps/Lead.zef")), model("0.1"));
    EXPECT_EQ(readBytes(rootFile("User/Amps/Lead(2).zef")), model("0.2"));
    bundle.deleteFile();
}

TEST_F(PresetBundleTest, CarriedFilesTravelUnderNamesEveryImportAccepts)
{
    // Names a Linux library may hold that other systems refuse, or that only look like a way out.
    const std::vector<std::pair<juce::String, juce::String>> names{{"Plexi: Lead.zef", "Plexi_ Lead.zef"},
                                                                   {"AC30 \"Top\".zef", "AC30 _Top_.zef"},
                                                                   {"What?.zef", "What_.zef"},
                                                                   {"A|B<1>*.zef", "A_B_1__.zef"},
                                                                   {"Tab\there.zef", "Tab_here.zef"},
                                                                   {"~Home.zef", "_Home.zef"},
                                                                   {"Crunch...zef", "Crunch...zef"},
                                                                   {"Lead..v2.zef", "Lead..v2.zef"}};
    // One bundle path is reused on every pass. A successful export replaces the earlier bundle.
    const auto bundle = root.getSiblingFile("Odd.zefpreset");
    for (const auto& [fileName, entryName] : names)
    {
        // Each pass starts with an empty User folder, so every file name is fresh and no numbering
        // comes into play.
        const auto amp = writeBytes("User/Amps/" + fileName, model("0.5"));
        ASSERT_TRUE(store.exportBundle(savePreset("Odd", amp.getFullPathName(), ""), bundle)) << fileName;
        // Exactly two entries, with the asset under its translated name from the table.
        EXPECT_EQ(zipNames(bundle), juce::StringArray("preset.json", "assets/" + entryName));

        // The User folder is removed before import, so the asset can only come from the bundle.
        ASSERT_TRUE(rootFile("User").deleteRecursively());
        int unused = -1;
        const auto json = readJson(store.importBundle(bundle, &unused));
        EXPECT_EQ(unused, 0) << fileName;
        // The file is read through the stored path, because the on-disk name after import may
        // differ from the original name.
        EXPECT_EQ(readBytes(rootFile(json["model"]["path"].toString())), model("0.5")) << fileName;
        // Removes what the import wrote so the next pass starts empty.
        ASSERT_TRUE(rootFile("User").deleteRecursively());
    }

    // A name that only becomes another carried file's name still gets an entry of its own.
    const auto asked = writeBytes("User/Amps/What?.zef", model("0.1"));
    // "What?" translates to "What_", which is already the real name of the second file.
    const auto plain = writeBytes("User/Amps/What_.zef", model("0.2"));
    ASSERT_TRUE(
        store.exportBundle(savePreset("Two", asked.getFullPathName(), "", plain.getFullPathName()), bundle));
    // The translated name of the model takes "What_", so the pedal's file, whose name was already
    // "What_", gets "(2)".
    EXPECT_EQ(zipNames(bundle),
              juce::StringArray({"preset.json", "assets/What_.zef", "assets/What_(2).zef"}));
    ASSERT_TRUE(rootFile("User").deleteRecursively());
    const auto json = readJson(store.importBundle(bundle));
    // Each slot still reads its own bytes, 0.1 for the model and 0.2 for the pedal, so the
    // colliding names were not swapped.
    EXPECT_EQ(readBytes(rootFile(json["model"]["path"].toString())), model("0.1"));
    EXPECT_EQ(readBytes(rootFile(json["pedal"]["path"].toString())), model("0.2"));
    bundle.deleteFile();
}

TEST_F(PresetBundleTest, LinkedFilesTravelWithTheirContents)
{
    // Large captures kept on another disk and linked into the library; the preset linked in too.
    const auto elsewhere = root.getSiblingFile("BigDisk");
    // The library entry is a link to a file on another disk; the model's bytes live only at the
    // link target.
    const auto amp = rootFile("User/Amps/Plexi.zef");
    ASSERT_TRUE(amp.getParentDirectory().createDirectory());
    // createSymbolicLink makes amp a link pointing at the file just written.
    ASSERT_TRUE(writeBytes(elsewhere.getChildFile("Plexi.zef"), model("0.5")).createSymbolicLink(amp, false));
    const auto preset = savePreset("Linked", amp.getFullPathName(), "");
    const auto presetTarget = elsewhere.getChildFile("Linked.preset.json");
    // The preset itself is moved away and replaced by a link, so both the preset and its asset are
    // reached through links.
    ASSERT_TRUE(preset.moveFileTo(presetTarget));
    ASSERT_TRUE(presetTarget.createSymbolicLink(preset, false));

    const auto bundle = root.getSiblingFile("Linked.zefpreset");
    ASSERT_TRUE(store.exportBundle(preset, bundle));
    {
        juce::ZipFile zip(bundle);
        // Exactly the preset and one asset, and neither is stored as a link: export copies the
        // contents behind each link.
        ASSERT_EQ(zip.getNumEntries(), 2);
        for (int i = 0; i < zip.getNumEntries(); ++i)
            EXPECT_FALSE(zip.getEntry(i)->isSymbolicLink) << zip.getEntry(i)->filename;
    }
    auto entries = readZip(bundle);
    // The preset entry matches the bytes at the link target.
    EXPECT_EQ(entries["preset.json"], readBytes(presetTarget));
    EXPECT_EQ(entries["assets/Plexi.zef"], model("0.5"));

    // Removing the User folder also removes the links, so the import has to recreate the model
    // from the bundle.
    ASSERT_TRUE(rootFile("User").deleteRecursively());
    int unused = -1;
    const auto imported = store.importBundle(bundle, &unused);
    EXPECT_EQ(unused, 0);
    EXPECT_EQ(readJson(imported)["model"]["path"].toString(), "User/Amps/Plexi.zef");
    EXPECT_EQ(readBytes(rootFile("User/Amps/Plexi.zef")), model("0.5"));
    elsewhere.deleteRecursively();
    bundle.deleteFile();
}

TEST_F(PresetBundleTest, ExportNeverDestroysItsSources)
{
    // Sets up one preset and its model so exports onto them can be checked.
    const auto lead = writeBytes("User/Amps/Lead.zef", model("0.5"));
    const auto preset = savePreset("Keep", lead.getFullPathName(), "");
    const auto presetText = readText(preset);

    // Exporting onto the preset itself fails and leaves its text intact.
    EXPECT_FALSE(store.exportBundle(preset, preset));
    EXPECT_EQ(readText(preset), presetText);
    // Exporting onto the carried asset fails too, and the model's bytes remain.
    EXPECT_FALSE(store.exportBundle(preset, lead));
    EXPECT_EQ(readBytes(lead), model("0.5"));

    // An existing bundle at the destination must survive every failed export below.
    const auto destination = writeText(root.getSiblingFile("Existing.zefpreset"), "earlier bundle");
    const auto broken = writeText("User/Presets/Broken.preset.json", "{ not json");
    // A source that is not JSON and a source that is missing both fail without touching the
    // destination.
    EXPECT_FALSE(store.exportBundle(broken, destination));
    EXPECT_FALSE(store.exportBundle(rootFile("User/Presets/Missing.preset.json"), destination));
    EXPECT_EQ(readText(destination), "earlier bundle");
    // A destination whose folder does not exist fails.
    EXPECT_FALSE(store.exportBundle(preset, root.getSiblingFile("Missing/Out.zefpreset")));

    // A valid export replaces the earlier bundle at the same path.
    EXPECT_TRUE(store.exportBundle(preset, destination));
    EXPECT_EQ(zipNames(destination), juce::StringArray({"preset.json", "assets/Lead.zef"}));
    destination.deleteFile();
}

TEST_F(PresetBundleTest, PlainPresetFilesImportUnderTheirName)
{
    // A bare JSON preset, not a zip, is imported as a preset.
    const auto named =
        writeText(root.getSiblingFile("Shared.json"), R"({"presetName":"Shared Tone","category":"x"})");
    const auto imported = store.importBundle(named);
    // The file is named after presetName, with the space stored as an underscore.
    EXPECT_EQ(imported, rootFile("User/Presets/Shared_Tone.preset.json"));
    EXPECT_EQ(readJson(imported)["category"].toString(), "x");

    // No presetName is given, so the source file's stem names the preset; an upper-case ".JSON"
    // extension is accepted.
    const auto nameless =
        writeText(root.getSiblingFile("Nameless.JSON"), R"({"model":{"path":"User/Amps/X.zef"}})");
    EXPECT_EQ(store.importBundle(nameless), rootFile("User/Presets/Nameless.preset.json"));
    EXPECT_EQ(readJson(rootFile("User/Presets/Nameless.preset.json"))["model"]["path"].toString(),
              "User/Amps/X.zef");

    // A top-level array, invalid text, an empty file, and 50000 levels of nested objects all give
    // an empty File.
    for (const auto& text :
         juce::StringArray{"[1]", "not json", "", juce::String::repeatedString("{\"a\":", 50000)})
        EXPECT_EQ(store.importBundle(writeText(root.getSiblingFile("Bad.json"), text)), juce::File())
            << text.substring(0, 20);
    // A missing bundle fails.
    EXPECT_EQ(store.importBundle(root.getSiblingFile("Absent.zefpreset")), juce::File());
    // A file that begins like a zip but is not one fails.
    EXPECT_EQ(store.importBundle(writeText(root.getSiblingFile("Noise.zefpreset"), "PK not really a zip")),
              juce::File());
    // Cleans up the sources created beside the root.
    for (const auto* name : {"Shared.json", "Nameless.JSON", "Bad.json", "Noise.zefpreset"})
        root.getSiblingFile(name).deleteFile();
}

TEST_F(PresetBundleTest, HostileEntryNamesWriteNothingOutsideTheUserFolders)
{
    // The cab and pedal references have no matching carried file; the cab reference is checked to
    // stay unchanged below.
    const std::string preset = R"({"presetName":"Hostile","model":{"path":"User/Amps/ok.zef"},)"
                               R"("cab":{"path":"evil3.zef"},"pedal":{"path":"..\\evilpedal.zef"}})";
    // Traversal, drive-letter, home and absolute names, backslash variants, dot-only names, one
    // folder entry, two valid assets, and two assets whose content is neither a model nor a WAV.
    const auto bundle =
        makeZip(root.getSiblingFile("Hostile.zefpreset"), {{"preset.json", preset},
                                                           {"assets/../../evil1.zef", "x"},
                                                           {"assets/..\\evil2.zef", "x"},
                                                           {"assets/C:evil3.zef", "x"},
                                                           {"assets/~evil4.zef", "x"},
                                                           {"assets/..", "x"},
                                                           {"assets/.", "x"},
                                                           {"assets/", "x"},
                                                           {"assets/x..evil7.zef", "x"},
                                                           {"assets\\..\\evil8.zef", "x"},
                                                           {"../evil5.zef", "x"},
                                                           {"/tmp/zef-evil6.zef", "x"},
                                                           {"assets/ok.zef", model("0.5")},
                                                           {"assets/_hidden.wav", impulseResponse()},
                                                           {"assets/notes.zef", "plain text"},
                                                           {"assets/notes.wav", "plain text"}});

    // Starts at -1 so the count written by the import is visible.
    int unused = -1;
    const auto imported = store.importBundle(bundle, &unused);
    ASSERT_EQ(imported, rootFile("User/Presets/Hostile.preset.json"));
    // Ten carried files are reported as left out; the folder entry is not counted.
    EXPECT_EQ(unused, 10) << "every carried file left out is counted (a folder entry is none), so the "
                             "player hears of it";
    // No file with "evil" in its name may exist anywhere below HOME. The failure message lists any
    // that do.
    EXPECT_TRUE(filesNamed("evil").isEmpty()) << filesNamed("evil").joinIntoString(", ");
    EXPECT_FALSE(juce::File("/tmp/zef-evil6.zef").exists());
    // The valid model still imports among the refused entries.
    EXPECT_EQ(readBytes(rootFile("User/Amps/ok.zef")), model("0.5"));
    // A ".wav" asset goes to User/Cabs, and the leading underscore is dropped from its name.
    EXPECT_EQ(readBytes(rootFile("User/Cabs/hidden.wav")), impulseResponse())
        << "a name the scan would hide loses its prefix";
    // Counting files and folders shows that nothing else, not even a folder, was created in
    // User/Amps.
    EXPECT_EQ(rootFile("User/Amps").getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ(rootFile("User/Cabs").getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1)
        << "an asset that is no model or impulse response stays out";

    // Checks the preset's stored paths after the partial import.
    const auto json = readJson(imported);
    EXPECT_EQ(json["model"]["path"].toString(), "User/Amps/ok.zef");
    // A reference whose asset was refused keeps the text it had.
    EXPECT_EQ(json["cab"]["path"].toString(), "evil3.zef") << "a refused asset maps nothing";
    bundle.deleteFile();
}

TEST_F(PresetBundleTest, BundlesRepackedByOtherZipToolsImportWhole)
{
    // A folder entry, Windows separators, and a preset saved by an editor that starts it with a
    // byte-order mark.
    const std::string preset = "\xEF\xBB\xBF"
                               R"({"presetName":"Repacked","model":{"path":"User\\Amps\\Amp.zef"},)"
                               R"("cab":{"path":"User/Cabs/Room.wav"}})";
    // The folder entry comes first, and the assets use backslash separators, so order and
    // separators must not matter.
    const auto bundle =
        makeZip(root.getSiblingFile("Repacked.zefpreset"), {{"assets/", ""},
                                                            {"preset.json", preset},
                                                            {"assets\\Amp.zef", model("0.5")},
                                                            {"assets\\Room.wav", impulseResponse()}});
    int unused = -1;
    const auto imported = store.importBundle(bundle, &unused);
    // Import succeeds even though preset.json begins with a byte-order mark.
    ASSERT_EQ(imported, rootFile("User/Presets/Repacked.preset.json"));
    EXPECT_EQ(unused, 0) << "a folder entry is no file left out";
    const auto json = readJson(imported);
    // A backslash path in the preset is stored with forward slashes.
    EXPECT_EQ(json["model"]["path"].toString(), "User/Amps/Amp.zef");
    EXPECT_EQ(json["cab"]["path"].toString(), "User/Cabs/Room.wav");
    // Entries named with backslashes are written as plain files in the right folders.
    EXPECT_EQ(readBytes(rootFile("User/Amps/Amp.zef")), model("0.5"));
    EXPECT_EQ(readBytes(rootFile("User/Cabs/Room.wav")), impulseResponse());
    bundle.deleteFile();
}

TEST_F(PresetBundleTest, EntriesOfOneNameGoToTheirSlotsInOrder)
{
    // Bundles that carry one entry per reference under the file's own name: the model, model2,
    // pedal, cab, cab2 order tells the same-named files apart.
    const std::string dupes =
        R"({"presetName":"Dupes","model":{"path":"User/Amps/A/Lead.zef"},)"
        R"("model2":{"path":"User/Amps/A/Lead.zef"},"pedal":{"path":"User/Amps/B/Lead.zef"}})";
    // Three entries share one name and are matched to references in slot order: the first two,
    // identical, serve model and model2, and the third serves the pedal.
    const auto first = makeZip(root.getSiblingFile("Dupes.zefpreset"), {{"preset.json", dupes},
                                                                        {"assets/Lead.zef", model("0.1")},
                                                                        {"assets/Lead.zef", model("0.1")},
                                                                        {"assets/Lead.zef", model("0.2")}});
    // Import the three same-named entries and check where each slot's reference now points.
    auto json = readJson(store.importBundle(first));
    EXPECT_EQ(json["model"]["path"].toString(), "User/Amps/Lead.zef");
    EXPECT_EQ(json["model2"]["path"].toString(), "User/Amps/Lead.zef");
    // The pedal's content differs from Lead.zef, so it lands under the numbered name.
    EXPECT_EQ(json["pedal"]["path"].toString(), "User/Amps/Lead(2).zef");
    EXPECT_EQ(readBytes(rootFile("User/Amps/Lead.zef")), model("0.1"));
    EXPECT_EQ(readBytes(rootFile("User/Amps/Lead(2).zef")), model("0.2"));

    // An entry left out never sends its slot to the next slot's file.
    const std::string gap = R"({"presetName":"Gap","model":{"path":"User/Amps/A/Solo.zef"},)"
                            R"("pedal":{"path":"User/Amps/B/Solo.zef"}})";
    // The first Solo entry is not a model, so it is refused.
    const auto second =
        makeZip(root.getSiblingFile("Gap.zefpreset"),
                {{"preset.json", gap}, {"assets/Solo.zef", "no model"}, {"assets/Solo.zef", model("0.3")}});
    int unused = -1;
    json = readJson(store.importBundle(second, &unused));
    // One carried file was left out.
    EXPECT_EQ(unused, 1);
    // The model reference keeps its original path instead of taking the pedal's file.
    EXPECT_EQ(json["model"]["path"].toString(), "User/Amps/A/Solo.zef");
    // The pedal still receives the second entry, in its own slot.
    EXPECT_EQ(json["pedal"]["path"].toString(), "User/Amps/Solo.zef");
    first.deleteFile();
    second.deleteFile();
}

TEST_F(PresetBundleTest, OversizedBundlesAreRefusedBeforeAnythingIsWritten)
{
    const std::string preset = R"({"presetName":"Big","model":{"path":"User/Amps/big.zef"}})";

    // An entry that claims about 4 GB.
    const auto huge = makeZip(root.getSiblingFile("Huge.zefpreset"),
                              {{"preset.json", preset}, {"assets/small.zef", "s"}, {"assets/big.zef", "b"}});
    // 0xF0000000 is 4026531840 bytes, declared for an entry that actually holds one byte.
    declareSize(huge, "assets/big.zef", 0xF0000000u);
    EXPECT_EQ(store.importBundle(huge), juce::File());
    // small.zef comes before the oversized entry in the archive yet was not written, so the sizes
    // are checked before any entry is extracted.
    EXPECT_FALSE(rootFile("User/Amps/small.zef").exists());
    // No preset was written either.
    EXPECT_EQ(rootFile("User/Presets").getNumberOfChildFiles(juce::File::findFiles), 0);

    // Too many entries.
    Entries many{{"preset.json", preset}};
    // 80 assets plus the preset make 81 entries, which is refused; the 16-entry hostile bundle
    // above imported.
    for (int i = 0; i < 80; ++i)
        many.emplace_back("assets/a" + juce::String(i) + ".zef", "x");
    // Refused before extraction, so User/Amps has no files.
    EXPECT_EQ(store.importBundle(makeZip(root.getSiblingFile("Many.zefpreset"), many)), juce::File());
    EXPECT_EQ(rootFile("User/Amps").getNumberOfChildFiles(juce::File::findFiles), 0);

    // An entry that claims more bytes than it holds is skipped; the preset still imports.
    const auto lying =
        makeZip(root.getSiblingFile("Lying.zefpreset"), {{"preset.json", preset}, {"assets/big.zef", "b"}});
    // Declares 1000 bytes while the entry holds one.
    declareSize(lying, "assets/big.zef", 1000);
    // The name has no suffix because every earlier bundle in this test was refused.
    EXPECT_EQ(store.importBundle(lying), rootFile("User/Presets/Big.preset.json"));
    // The short entry is skipped, not written in part.
    EXPECT_FALSE(rootFile("User/Amps/big.zef").exists());

    // A bundle without a preset fails; assets it wrote stay.
    const auto noPreset =
        makeZip(root.getSiblingFile("NoPreset.zefpreset"), {{"assets/lone.zef", model("0.5")}});
    // With no preset.json the import fails, yet the asset was already written and stays.
    EXPECT_EQ(store.importBundle(noPreset), juce::File());
    EXPECT_TRUE(rootFile("User/Amps/lone.zef").existsAsFile());

    // Cleans up the four bundles created beside the root.
    for (const auto* name : {"Huge.zefpreset", "Many.zefpreset", "Lying.zefpreset", "NoPreset.zefpreset"})
        root.getSiblingFile(name).deleteFile();
}

} // namespace
