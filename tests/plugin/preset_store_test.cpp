// Preset files: saving, loading with the migrations of older presets, stored paths, renaming
// and deleting.
#include "library/library_index.h"
#include "library/library_io.h"
#include "library/preset_store.h"
#include "library_test_fixture.h"
#include "preset_test_processor.h"
#include "processor/parameter_state.h"
#include "state_test_processor.h"
#include "support/scoped_file_size_limit.h"

#include <juce_events/juce_events.h>

#include <filesystem>

namespace
{
using Library::PresetStore;

// Parameters keep normalised values, so a real value comes back within float rounding.
constexpr double tolerance = 1e-4;

// Fixture for preset file tests. The GUI initialiser is declared first, so it is constructed
// before the processor and store and destroyed after them.
class PresetStoreTest : public zef_test::LibraryFixture
{
protected:
    // Saves with every path empty; a non-empty existing file asks the store to update that preset
    // rather than create a new one.
    [[nodiscard]] juce::File save(const juce::String& name, const juce::File& existing = {})
    {
        return store.savePresetFile(name, processor.apvts, "", "", false, "", "", "", existing);
    }

    // Builds a preset named "Old" from a parameters object. Text in extra goes before "parameters"
    // and must end with a comma to keep the JSON valid.
    juce::File writePreset(const juce::String& relativePath, const juce::String& parametersJson,
                           const juce::String& extra = {})
    {
        return writeText(relativePath,
                         R"({"presetName":"Old",)" + extra + R"("parameters":)" + parametersJson + "}");
    }

    juce::ScopedJuceInitialiser_GUI gui;
    zef_test::PresetTestProcessor processor;
    PresetStore store;
};

TEST_F(PresetStoreTest, SaveWritesEveryKeyInOrderWithStoredPaths)
{
    // Values that differ from their defaults, so the saved numbers show that real values, not
    // defaults, were written.
    processor.setRealValue("delay_time", 550.0f);
    processor.setRealValue("mb_solo", 2.0f);
    processor.apvts.state.setProperty("pedal_chain", "zef,ts9,chorus", nullptr);
    // One path inside the library root and one outside it, to check how each is stored.
    const auto inside = rootFile("User/Amps/Lead.zef").getFullPathName();
    const auto outside = juce::File("/mnt/other/Cab.wav").getFullPathName();

    // The true flag is stored as the model's modelType "FullRange", and the name contains
    // characters that cannot appear in a file name.
    const auto file = store.savePresetFile("Lead: Crunch / Take 2", processor.apvts, inside, outside, true,
                                           rootFile("User/Amps/Pedal.zef").getFullPathName(), "", "");
    // The file name translates the colon and slash; the presetName inside keeps them.
    EXPECT_EQ(file, rootFile("User/Presets/Lead_Crunch__Take_2.preset.json"));
    // The preset is written as a single line.
    EXPECT_FALSE(readText(file).containsChar('\n'));

    const auto json = readJson(file);
    juce::StringArray keys;
    for (const auto& property : json.getDynamicObject()->getProperties())
        keys.add(property.name.toString());
    // The keys are written in this fixed order, and every one is present even when empty.
    EXPECT_EQ(keys, juce::StringArray({"presetName", "presetVersion", "author", "category", "tags", "model",
                                       "pedal", "model2", "cab", "cab2", "pedalChain", "parameters"}));
    EXPECT_EQ(json["presetName"].toString(), "Lead: Crunch / Take 2");
    EXPECT_EQ(static_cast<int>(json["presetVersion"]), 1);
    EXPECT_EQ(json["author"].toString(), "User");
    EXPECT_EQ(json["category"].toString(), "");
    EXPECT_EQ(json["tags"].size(), 0);
    // A path under the root is stored relative to it; the outside cab is stored absolute, as
    // given.
    EXPECT_EQ(json["model"]["path"].toString(), "User/Amps/Lead.zef");
    EXPECT_EQ(json["model"]["modelType"].toString(), "FullRange");
    EXPECT_EQ(json["pedal"]["path"].toString(), "User/Amps/Pedal.zef");
    EXPECT_EQ(json["cab"]["path"].toString(), outside);
    EXPECT_EQ(json["model2"]["path"].toString(), "");
    EXPECT_EQ(json["cab2"]["path"].toString(), "");
    // The pedal order comes from the state property, not from a parameter.
    EXPECT_EQ(json["pedalChain"].toString(), "zef,ts9,chorus");

    // Every parameter of the processor, in its order, as a real value.
    const auto& parameters = json["parameters"].getDynamicObject()->getProperties();
    const auto& processorParameters = processor.getParameters();
    // One entry for each processor parameter, in the processor's order.
    ASSERT_EQ(parameters.size(), processorParameters.size());
    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(processorParameters[i]);
        EXPECT_EQ(parameters.getName(i).toString(), ranged->getParameterID());
    }
    EXPECT_NEAR(static_cast<double>(parameters["delay_time"]), 550.0, tolerance);
    EXPECT_NEAR(static_cast<double>(parameters["mb_solo"]), 2.0, tolerance);
    // output_gain was never set; -3 is its default, as the level test below also shows.
    EXPECT_NEAR(static_cast<double>(parameters["output_gain"]), -3.0, tolerance);

    // The same name again gets the next free numbered name.
    EXPECT_EQ(save("Lead: Crunch / Take 2"), rootFile("User/Presets/Lead_Crunch__Take_2(2).preset.json"));
}

TEST_F(PresetStoreTest, SavedNamesNeverHideThePreset)
{
    // A leading "~" would name a home folder instead of a file in the presets folder.
    const std::pair<const char*, const char*> cases[] = {
        {".Lead", "Lead.preset.json"},    {"_Lead", "Lead(2).preset.json"},  {" Lead", "Lead(3).preset.json"},
        {"~Lead", "Lead(4).preset.json"}, {"~/Lead", "Lead(5).preset.json"}, {"~_.~x", "x.preset.json"},
        {"", "Preset.preset.json"},       {"..", "Preset(2).preset.json"},   {"/:*", "Preset(3).preset.json"},
        {"~", "Preset(4).preset.json"}};
    // The cases run in order because each save's number depends on the names taken by earlier
    // saves.
    for (const auto& [name, fileName] : cases)
    {
        const auto file = save(name);
        EXPECT_EQ(file.getFileName(), fileName) << name;
        // No name may place the file outside the presets folder.
        EXPECT_EQ(file.getParentDirectory(), rootFile("User/Presets")) << name;
    }
}

// A name of any length saves under a file name cut at a whole character, short enough for a
// numbered second preset of the name and for its sidecar; the preset keeps the name as typed.
TEST_F(PresetStoreTest, LongNamesAreCutToAFileNameThatFits)
{
    // 255 one-byte characters, 200 two-byte characters (400 bytes), and one byte plus 100
    // three-byte characters (301 bytes).
    const juce::String names[] = {
        juce::String::repeatedString("a", 255),
        juce::String::repeatedString(juce::String::fromUTF8("\xc3\xa9"), 200),            // two bytes each
        "x" + juce::String::repeatedString(juce::String::fromUTF8("\xe2\x99\xaa"), 100)}; // three
    for (const auto& name : names)
    {
        SCOPED_TRACE(name.substring(0, 8));
        const auto first = save(name);
        const auto second = save(name);
        ASSERT_TRUE(first.existsAsFile() && second.existsAsFile());
        // Dropping the 12 characters of ".preset.json" leaves the stem.
        const auto stem = first.getFileName().dropLastCharacters(12);
        // The stem is a prefix of the typed name, so the cut falls between whole characters.
        EXPECT_TRUE(name.startsWith(stem));
        // The cut keeps more than 200 bytes of the name.
        EXPECT_GT(stem.getNumBytesAsUTF8(), 200u);
        EXPECT_EQ(second.getFileName(), stem + "(2).preset.json");
        for (const auto& file : {first, second})
        {
            EXPECT_EQ(readJson(file)["presetName"].toString(), name);
            // The longer sidecar name must also fit within 255 bytes.
            EXPECT_LE(Library::sidecarFileFor(file).getFileName().getNumBytesAsUTF8(), 255u);
        }
        // Even the highest numbered name the store can choose for this file fits within 255 bytes.
        EXPECT_LE(Library::numberedChildFile(first.getParentDirectory(), first.getFileName(),
                                             Library::maxNumberedNames)
                      .getFileName()
                      .getNumBytesAsUTF8(),
                  255u);

        // Renaming to a name one character longer still works.
        const auto renamed = store.renamePresetFile(second, name + "b", "");
        ASSERT_TRUE(renamed.existsAsFile());
        EXPECT_EQ(readJson(renamed)["presetName"].toString(), name + "b");
    }
}

// A sidecar left behind by a preset deleted outside the program describes nothing: a new preset of
// that name keeps the name, and shows none of the old preset's name, favourite or review.
TEST_F(PresetStoreTest, NewPresetsNeverTakeOverALeftoverSidecar)
{
    // Sidecars whose presets no longer exist, each claiming another name, a favourite and a
    // review.
    for (const auto* stem : {"Lead", "Solo", "Song"})
        writeText("User/Presets/" + juce::String(stem) + ".preset.meta.json",
                  R"({"name":"Old","favorite":true,"review":"keeper"})");

    // A preset is created under each leftover sidecar by a different route: save, rename and
    // import.
    EXPECT_EQ(save("Lead"), rootFile("User/Presets/Lead.preset.json"));
    const auto take = writeText("User/Presets/Take.preset.json", R"({"presetName":"Take"})");
    EXPECT_EQ(store.renamePresetFile(take, "Solo", ""), rootFile("User/Presets/Solo.preset.json"));
    const auto plain = writeText(root.getSiblingFile("Shared/Song.json"), R"({"presetName":"Song"})");
    EXPECT_EQ(store.importBundle(plain), rootFile("User/Presets/Song.preset.json"));
    plain.getParentDirectory().deleteRecursively();

    // A freshly built index must take each name from the preset and ignore the stale sidecar.
    Library::LibraryIndex index;
    index.rebuild();
    for (const auto* name : {"Lead", "Solo", "Song"})
    {
        const auto* entry = index.findByPath(
            rootFile("User/Presets/" + juce::String(name) + ".preset.json").getFullPathName());
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->name, name);
        EXPECT_FALSE(entry->favorite) << name;
        EXPECT_EQ(entry->review, "") << name;
    }
}

TEST_F(PresetStoreTest, UpdatingAUserPresetKeepsAuthorAndCategory)
{
    // A user preset with an author and category, passed as the file to update.
    const auto existing = writeText("User/Presets/Mine.preset.json",
                                    R"({"presetName":"Mine","author":"Zed","category":"Rock"})");
    // Updating rewrites the same file.
    const auto file = save("Mine Again", existing);
    EXPECT_EQ(file, existing);
    const auto json = readJson(file);
    // The name changes, author and category survive, and parameters are added.
    EXPECT_EQ(json["presetName"].toString(), "Mine Again");
    EXPECT_EQ(json["author"].toString(), "Zed");
    EXPECT_EQ(json["category"].toString(), "Rock");
    EXPECT_TRUE(json.hasProperty("parameters"));

    // A factory or pack preset is never rewritten: a user copy is saved.
    const auto factory =
        writeText("Factory/Presets/Fac.preset.json", R"({"presetName":"Fac","author":"Zefrig"})");
    const auto pack = writeText("Packs/P/Presets/Pk.preset.json", R"({"presetName":"Pk"})");
    // The factory preset is copied to User/Presets under the given name, and its author travels
    // with it.
    EXPECT_EQ(save("Fac", factory), rootFile("User/Presets/Fac.preset.json"));
    EXPECT_EQ(readJson(rootFile("User/Presets/Fac.preset.json"))["author"].toString(), "Zefrig");
    EXPECT_EQ(save("Pk", pack), rootFile("User/Presets/Pk.preset.json"));
    // The factory and pack files keep their exact text.
    EXPECT_EQ(readText(factory), R"({"presetName":"Fac","author":"Zefrig"})");
    EXPECT_EQ(readText(pack), R"({"presetName":"Pk"})");
}

TEST_F(PresetStoreTest, FailedSaveNamesNoFile)
{
    // Nothing can be written to a full disk.
    const zef_test::ScopedFileSizeLimit fullDisk(0);
    // The test needs the limit to be in force, or it would prove nothing.
    ASSERT_TRUE(fullDisk.isActive());
    EXPECT_EQ(save("Lead"), juce::File());
    // A failed save leaves no file or folder behind.
    EXPECT_EQ(rootFile("User/Presets").getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
}

TEST_F(PresetStoreTest, SaveAndLoadRoundTrip)
{
    // The referenced files exist, so the paths are stored relative to the root.
    writeText("User/Amps/Lead.zef", "x");
    writeText("User/Cabs/Room.wav", "x");
    const auto outsideAmp = root.getSiblingFile("Elsewhere/B.zef").getFullPathName();
    processor.setRealValue("delay_time", 777.0f);
    processor.setRealValue("ts9_drive", 12.5f);
    processor.setRealValue("eq_bypass", 1.0f);
    processor.setRealValue("peq_bypass", 1.0f);
    processor.setRealValue("input_gain", 6.0f);
    processor.apvts.state.setProperty("pedal_chain", "chorus,ts9,zef", nullptr);

    const auto file =
        store.savePresetFile("Round", processor.apvts, rootFile("User/Amps/Lead.zef").getFullPathName(),
                             rootFile("User/Cabs/Room.wav").getFullPathName(), true, "", outsideAmp, "");

    // Loading into a second processor whose input is at -5 shows the preset sets every value
    // except the input level.
    zef_test::PresetTestProcessor other;
    other.setRealValue("input_gain", -5.0f);
    const auto loaded = store.loadPresetFile(file, other.apvts);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.presetName, "Round");
    EXPECT_EQ(loaded.modelPath, rootFile("User/Amps/Lead.zef").getFullPathName());
    EXPECT_EQ(loaded.cabPath, rootFile("User/Cabs/Room.wav").getFullPathName());
    EXPECT_EQ(loaded.model2Path, outsideAmp);
    EXPECT_EQ(loaded.pedalPath, "");
    EXPECT_EQ(loaded.cab2Path, "");
    // The true flag saved with the model loads back as modelFullRange 1.
    EXPECT_EQ(loaded.modelFullRange, 1);
    EXPECT_NEAR(other.realValue("delay_time"), 777.0f, tolerance);
    EXPECT_NEAR(other.realValue("ts9_drive"), 12.5f, tolerance);
    EXPECT_NEAR(other.realValue("eq_bypass"), 1.0f, tolerance);
    EXPECT_NEAR(other.realValue("peq_bypass"), 1.0f, tolerance);
    EXPECT_NEAR(other.realValue("input_gain"), 0.0f, tolerance) << "a preset never sets the input level";
    EXPECT_EQ(other.apvts.state["pedal_chain"].toString(), "chorus,ts9,zef");
}

TEST_F(PresetStoreTest, EveryPluginParameterRoundTripsThroughAPresetFile)
{
    // The full parameter set is used here, not the small test processor's.
    StateTestProcessor source;
    ParameterState sourceState(source);
    // A value away from the default for every parameter.
    for (auto* parameter : source.getParameters())
        parameter->setValueNotifyingHost(parameter->getDefaultValue() < 0.5f ? 0.83f : 0.21f);

    const auto file = store.savePresetFile("All", sourceState.apvts, "", "", false, "", "", "");
    const auto savedJson = readJson(file);
    const auto& saved = savedJson["parameters"].getDynamicObject()->getProperties();
    // Every entry of zef::parameterTable is saved, in table order.
    ASSERT_EQ(saved.size(), zef::parameterCount);
    for (int i = 0; i < zef::parameterCount; ++i)
        EXPECT_EQ(saved.getName(i).toString(),
                  juce::String(zef::parameterTable[static_cast<size_t>(i)].id.data(),
                               zef::parameterTable[static_cast<size_t>(i)].id.size()));

    StateTestProcessor target;
    ParameterState targetState(target);
    ASSERT_TRUE(store.loadPresetFile(file, targetState.apvts).ok);
    for (auto* parameter : target.getParameters())
    {
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        const auto id = ranged->getParameterID();
        const auto* original = sourceState.apvts.getParameter(id);
        // The levels return to their defaults; the model quality stays the target's own (its default).
        const bool kept =
            id == "input_gain" || id == "output_gain" || id == "gate_threshold" || id == "model_quality";
        const auto expected =
            ranged->convertFrom0to1(kept ? ranged->getDefaultValue() : original->getValue());
        // The tolerance is 1e-5 of the parameter's span, so wide and narrow ranges are held to the
        // same relative accuracy.
        const auto span = ranged->getNormalisableRange().end - ranged->getNormalisableRange().start;
        EXPECT_NEAR(ranged->convertFrom0to1(ranged->getValue()), expected, 1e-5 * span) << id;
    }
}

TEST_F(PresetStoreTest, StoredPathsResolveFromEitherSeparatorAndToEncipheredSiblings)
{
    // Only the .zefx file exists, while the preset below names "Gone.zef".
    writeText("Factory/Amps/Gone.zefx", "x");
    // A backslash path, a "full-range" modelType, a slot with no path, an absolute path, and a
    // slot that is not an object.
    const auto file = writeText("User/Presets/Paths.preset.json",
                                R"({"presetName":"Paths","category":"Blues",)"
                                R"("model":{"path":"User\\Amps\\Win.zef","modelType":"full-range"},)"
                                R"("pedal":{"path":"Factory/Amps/Gone.zef"},)"
                                R"("model2":{},"cab":{"path":"/abs/Room.wav"},"cab2":"nonsense"})");
    const auto loaded = store.loadPresetFile(file, processor.apvts);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.category, "Blues");
    EXPECT_EQ(loaded.modelPath, rootFile("User/Amps/Win.zef").getFullPathName());
    EXPECT_EQ(loaded.modelFullRange, 1);
    EXPECT_EQ(loaded.pedalPath, rootFile("Factory/Amps/Gone.zefx").getFullPathName());
    EXPECT_EQ(loaded.model2Path, "");
    EXPECT_EQ(loaded.cabPath, "/abs/Room.wav");
    EXPECT_EQ(loaded.cab2Path, "");
    // The preset has no pedalChain, so the default order is applied.
    EXPECT_EQ(processor.apvts.state["pedal_chain"].toString(), "ts9,zef,chorus")
        << "missing: the default order";

    // The third case appends to the root path without a separator, giving a sibling folder that
    // shares the root's prefix; it stays absolute, so the relative form is used only for paths
    // really inside the root.
    const std::pair<juce::String, juce::String> stored[] = {
        {"", ""},
        {rootFile("User/Amps/X.zef").getFullPathName(), "User/Amps/X.zef"},
        {root.getFullPathName() + "Other/X.zef", root.getFullPathName() + "Other/X.zef"},
        {"/elsewhere/X.zef", "/elsewhere/X.zef"}};
    for (const auto& [full, expected] : stored)
        EXPECT_EQ(PresetStore::toStoredPath(full), expected) << full;
    // An empty stored path resolves to empty, not to the root.
    EXPECT_EQ(PresetStore::resolveStoredPath(""), "");
    EXPECT_EQ(PresetStore::resolveStoredPath("User/Amps/X.zef"),
              rootFile("User/Amps/X.zef").getFullPathName());
}

TEST_F(PresetStoreTest, OldPresetsGetDriveAndToneFromTheirVariant)
{
    struct Case
    {
        const char* variant; // JSON text, or empty when absent
        float drive;
        float tone;
    };
    // Cases on either side of the range share the values of the nearest end: -3 matches 0 and 12
    // matches 8. A missing variant also matches 0, and 2.6 and 3.5 fix how fractions are treated.
    const Case cases[] = {{"0", 80, 4},  {"1", 0, 9},   {"2", 0, 6},   {"2.6", 20, 7},
                          {"3.5", 0, 7}, {"5", 70, 7},  {"6", 70, 7},  {"7", 100, 9},
                          {"8", 80, 8},  {"-3", 80, 4}, {"12", 80, 8}, {"", 80, 4}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.variant);
        // The drive is reset to 33 before each load, so a case that left it untouched would show
        // 33.
        processor.setRealValue("ts9_drive", 33.0f);
        const juce::String parameters = juce::String(c.variant).isEmpty()
                                            ? juce::String("{}")
                                            : juce::String(R"({"ts9_variant":)") + c.variant + "}";
        const auto file = writePreset("User/Presets/Old.preset.json", parameters);
        ASSERT_TRUE(store.loadPresetFile(file, processor.apvts).ok);
        EXPECT_NEAR(processor.realValue("ts9_drive"), c.drive, tolerance);
        EXPECT_NEAR(processor.realValue("ts9_tone"), c.tone, tolerance);
    }

    // A preset that has the drive knob keeps its own values.
    const auto modern =
        writePreset("User/Presets/New.preset.json", R"({"ts9_variant":7,"ts9_drive":10,"ts9_tone":2})");
    // Once ts9_drive and ts9_tone are present, the variant no longer sets them.
    ASSERT_TRUE(store.loadPresetFile(modern, processor.apvts).ok);
    EXPECT_NEAR(processor.realValue("ts9_drive"), 10.0f, tolerance);
    EXPECT_NEAR(processor.realValue("ts9_tone"), 2.0f, tolerance);
}

TEST_F(PresetStoreTest, OldPresetsSwitchOnTheEqualiserTheirTypeSelected)
{
    struct Case
    {
        const char* parameters;
        float eq;
        float peq;
    };
    // Without peq_bypass, eq_bypass 1 with eq_type 1 turns into the second equaliser switched on;
    // a missing type counts as 0. When peq_bypass is present, both values load as written.
    const Case cases[] = {{R"({"eq_bypass":1,"eq_type":1})", 0, 1},
                          {R"({"eq_bypass":1,"eq_type":0})", 1, 0},
                          {R"({"eq_bypass":1})", 1, 0},
                          {R"({"eq_bypass":0,"eq_type":1})", 0, 0},
                          {R"({"eq_bypass":1,"eq_type":1,"peq_bypass":0})", 1, 0},
                          {R"({"eq_bypass":0,"eq_type":1,"peq_bypass":1})", 0, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.parameters);
        const auto file = writePreset("User/Presets/Eq.preset.json", c.parameters);
        ASSERT_TRUE(store.loadPresetFile(file, processor.apvts).ok);
        EXPECT_NEAR(processor.realValue("eq_bypass"), c.eq, tolerance);
        EXPECT_NEAR(processor.realValue("peq_bypass"), c.peq, tolerance);
    }
}

TEST_F(PresetStoreTest, LevelsReturnToDefaultsAndUnknownValuesAreIgnored)
{
    processor.setRealValue("output_gain", 9.0f);
    processor.setRealValue("gate_threshold", -20.0f);
    // model_quality is set away from the preset's value to show the preset cannot change it.
    processor.setRealValue("model_quality", 0.0f); // LITE, the machine's setting
    const auto file = writePreset(
        "User/Presets/Levels.preset.json",
        R"({"input_gain":12,"output_gain":6,"gate_threshold":-10,"model_quality":1,"no_such":5,"delay_time":"fast","mb_solo":9,"ts9_drive":1})");
    ASSERT_TRUE(store.loadPresetFile(file, processor.apvts).ok);
    // The three levels end at their defaults: 0, -3 and -80.
    EXPECT_NEAR(processor.realValue("input_gain"), 0.0f, tolerance);
    EXPECT_NEAR(processor.realValue("output_gain"), -3.0f, tolerance);
    EXPECT_NEAR(processor.realValue("gate_threshold"), -80.0f, tolerance);
    EXPECT_EQ(processor.realValue("model_quality"), 0.0f) << "a preset never changes the model quality";
    // The text value is skipped, and delay_time keeps the 400 it already had.
    EXPECT_NEAR(processor.realValue("delay_time"), 400.0f, tolerance)
        << "a value that is not a number is skipped";
    // 9 is limited to the top of the mb_solo range, 3.
    EXPECT_NEAR(processor.realValue("mb_solo"), 3.0f, tolerance)
        << "values beyond the range are limited to it";

    // A pedal order that is not text counts as missing: the default board, not an empty one.
    processor.apvts.state.setProperty("pedal_chain", "zef", nullptr);
    // A numeric pedalChain is treated as missing, so the chain becomes the default order, not
    // "zef".
    ASSERT_TRUE(store
                    .loadPresetFile(writePreset("User/Presets/Chain.preset.json", R"({"ts9_drive":1})",
                                                R"("pedalChain":7,)"),
                                    processor.apvts)
                    .ok);
    EXPECT_EQ(processor.apvts.state["pedal_chain"].toString(), "ts9,zef,chorus");
}

TEST_F(PresetStoreTest, UnreadablePresetsChangeNothing)
{
    // Values away from the defaults, which every failed load below must leave unchanged.
    processor.setRealValue("delay_time", 999.0f);
    processor.apvts.state.setProperty("pedal_chain", "zef", nullptr);
    // Well-formed JSON that is not an object is not a preset either.
    for (const auto& text : juce::StringArray{"{ broken", "", juce::String::repeatedString("[", 100000),
                                              "[1,2]", "[]", "42", "null"})
    {
        // Broken JSON, an empty file, 100000 nested arrays, and valid JSON that is not an object
        // are each refused.
        const auto file = writeText("User/Presets/Bad.preset.json", text);
        EXPECT_FALSE(store.loadPresetFile(file, processor.apvts).ok);
    }
    EXPECT_FALSE(store.loadPresetFile(rootFile("User/Presets/Missing.preset.json"), processor.apvts).ok);
    // A folder, like a missing file, is refused.
    EXPECT_FALSE(store.loadPresetFile(rootFile("User/Presets"), processor.apvts).ok);
    EXPECT_NEAR(processor.realValue("delay_time"), 999.0f, tolerance);
    EXPECT_EQ(processor.apvts.state["pedal_chain"].toString(), "zef");
}

TEST_F(PresetStoreTest, FilesStartingWithAByteOrderMarkRead)
{
    // As some Windows editors save UTF-8, with CRLF line ends.
    const auto writeBytes = [this](const juce::String& relativePath, const std::string& text)
    {
        const auto file = rootFile(relativePath);
        EXPECT_TRUE(file.getParentDirectory().createDirectory());
        EXPECT_TRUE(file.replaceWithData(text.data(), text.size()));
        return file;
    };
    // A byte-order mark and CRLF line ends around an otherwise valid preset.
    const auto preset =
        writeBytes("User/Presets/Notepad.preset.json",
                   "\xEF\xBB\xBF{\"presetName\":\"Win Tone\",\r\n\"parameters\":{\"delay_time\":777}}\r\n");
    const auto loaded = store.loadPresetFile(preset, processor.apvts);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.presetName, "Win Tone");
    EXPECT_NEAR(processor.realValue("delay_time"), 777.0f, tolerance);

    // The library's other JSON files are read the same way.
    const auto sidecar =
        writeBytes("User/Presets/Notepad.preset.meta.json", "\xEF\xBB\xBF{\"name\":\"Mine\"}");
    // Library::readJsonFile also skips the mark in sidecars.
    EXPECT_EQ(Library::readJsonFile(sidecar)["name"].toString(), "Mine");
}

TEST_F(PresetStoreTest, RenameMovesAUserPresetAndCopiesAReadOnlyOne)
{
    const auto original =
        writeText("User/Presets/Sub/Lead.preset.json", R"({"presetName":"Lead","author":"Ann"})");
    // A sidecar beside the preset, which a rename must remove along with the old file.
    writeText("User/Presets/Sub/Lead.preset.meta.json", "{}");

    // Another letter case of the same name rewrites in place.
    EXPECT_EQ(store.renamePresetFile(original, "LEAD", "Rock"), original);
    EXPECT_EQ(readJson(original)["presetName"].toString(), "LEAD");
    EXPECT_EQ(readJson(original)["category"].toString(), "Rock");
    EXPECT_EQ(readJson(original)["author"].toString(), "Ann");

    // A new name moves it beside the old place; the old file and its sidecar go.
    writeText("User/Presets/Sub/Solo_Tone.preset.json", "{}");
    // Solo_Tone is already taken, so the preset moves to Solo_Tone(2) in the same subfolder.
    const auto renamed = store.renamePresetFile(original, "Solo Tone", "");
    EXPECT_EQ(renamed, rootFile("User/Presets/Sub/Solo_Tone(2).preset.json"));
    EXPECT_FALSE(original.exists());
    EXPECT_FALSE(rootFile("User/Presets/Sub/Lead.preset.meta.json").exists());
    EXPECT_EQ(readJson(renamed)["presetName"].toString(), "Solo Tone");

    // A name of only spaces is refused.
    EXPECT_EQ(store.renamePresetFile(renamed, "  ", "x"), juce::File());
    EXPECT_EQ(store.renamePresetFile(rootFile("User/Presets/Gone.preset.json"), "X", ""), juce::File());
    const auto array = writeText("User/Presets/Array.preset.json", "[1,2]");
    // A file whose JSON is not an object is refused and left in place.
    EXPECT_EQ(store.renamePresetFile(array, "X", ""), juce::File());
    EXPECT_TRUE(array.existsAsFile());

    const auto factory = writeText("Factory/Presets/Fac.preset.json", R"({"presetName":"Fac"})");
    // The factory preset is copied to the top of User/Presets with the new name and category; the
    // original stays as it was.
    const auto copy = store.renamePresetFile(factory, "My Fac", "Live");
    EXPECT_EQ(copy, rootFile("User/Presets/My_Fac.preset.json"));
    EXPECT_EQ(readJson(copy)["category"].toString(), "Live");
    EXPECT_EQ(readText(factory), R"({"presetName":"Fac"})");
}

TEST_F(PresetStoreTest, DeleteRemovesOnlyUserPresets)
{
    const auto preset = writeText("User/Presets/Lead.preset.json", "{}");
    const auto sidecar = writeText("User/Presets/Lead.preset.meta.json", "{}");
    const auto factory = writeText("Factory/Presets/Fac.preset.json", "{}");
    const auto pack = writeText("Packs/P/Presets/Pk.preset.json", "{}");
    const auto capture = writeText("User/Amps/Lead.zef", "x");
    const auto outside = writeText(root.getSiblingFile("Out.preset.json"), "{}");

    // Factory, pack, a capture, a file outside the library, and a path that climbs out of
    // User/Presets through ".." are all refused.
    EXPECT_FALSE(store.deletePresetFile(factory));
    EXPECT_FALSE(store.deletePresetFile(pack));
    EXPECT_FALSE(store.deletePresetFile(capture));
    EXPECT_FALSE(store.deletePresetFile(outside));
    EXPECT_FALSE(store.deletePresetFile(rootFile("User/Presets/../../Factory/Presets/Fac.preset.json")));
    EXPECT_TRUE(factory.existsAsFile() && pack.existsAsFile() && capture.existsAsFile() &&
                outside.existsAsFile());

    // A user preset is deleted together with its sidecar.
    EXPECT_TRUE(store.deletePresetFile(preset));
    EXPECT_FALSE(preset.exists());
    EXPECT_FALSE(sidecar.exists());
    // Deleting the same file again returns false.
    EXPECT_FALSE(store.deletePresetFile(preset));
    outside.deleteFile();
}

TEST_F(PresetStoreTest, PresetsReachedThroughALinkToElsewhereAreReadOnly)
{
    // A random suffix keeps this folder from colliding with leftovers of earlier runs.
    const auto elsewhere = root.getSiblingFile("zef-linked-" + juce::String(juce::Random().nextInt(1 << 30)));
    const auto foreign = writeText(elsewhere.getChildFile("Song.preset.json"), R"({"presetName":"Song"})");
    writeText(elsewhere.getChildFile("Song.preset.meta.json"), "{}");
    ASSERT_TRUE(PresetStore::presetsFolder().createDirectory());
    std::error_code error;
    // A link inside the presets folder points at a folder outside the library.
    std::filesystem::create_directory_symlink(elsewhere.getFullPathName().toStdString(),
                                              rootFile("User/Presets/Ext").getFullPathName().toStdString(),
                                              error);
    ASSERT_FALSE(error);
    const auto linked = rootFile("User/Presets/Ext/Song.preset.json");

    // The path runs through User/Presets, but the file lies elsewhere, so deleting it is refused.
    EXPECT_FALSE(store.deletePresetFile(linked));
    // Renaming makes a user copy at the top of the presets folder and leaves the linked file
    // untouched.
    const auto copy = store.renamePresetFile(linked, "Tune", "");
    EXPECT_EQ(copy, rootFile("User/Presets/Tune.preset.json")) << "a renamed user copy is saved instead";
    EXPECT_EQ(readText(foreign), R"({"presetName":"Song"})");
    // The linked preset's sidecar stays as well.
    EXPECT_TRUE(elsewhere.getChildFile("Song.preset.meta.json").existsAsFile());
    elsewhere.deleteRecursively();
}

} // namespace
