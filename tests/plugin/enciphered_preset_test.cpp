// Enciphered factory presets (".presetx") are read through the content reader wherever the
// library reads a preset.
#include "engine/content_reader.h"
#include "library/library_index.h"
#include "library/preset_store.h"
#include "library_test_fixture.h"
#include "preset_test_processor.h"

#include <juce_events/juce_events.h>

namespace
{
// Stands in for the real reader: the "enciphered" payload is the JSON text reversed.
class ReversingReader final : public ContentReader
{
public:
    [[nodiscard]] std::string readPlainText(const juce::File& file) const override
    {
        auto text = file.loadFileAsString().toStdString();
        return {text.rbegin(), text.rend()};
    }
};

class EncipheredPresetTest : public zef_test::LibraryFixture
{
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        ContentReader::install(std::make_shared<ReversingReader>());
    }
    void TearDown() override
    {
        ContentReader::install(nullptr);
        LibraryFixture::TearDown();
    }

    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F(EncipheredPresetTest, ScanLoadAndExportReadThePlainText)
{
    const juce::String json = R"({"presetName":"Factory Lead","category":"Amp+Cab","pedalChain":"zef",)"
                              R"("parameters":{"delay_time":700}})";
    const auto plain = json.toStdString();
    const auto file =
        writeText("Factory/Presets/Lead.presetx", juce::String(std::string(plain.rbegin(), plain.rend())));

    Library::LibraryIndex index;
    index.rebuild();
    const auto* entry = index.findByPath(file.getFullPathName());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "Factory Lead");
    EXPECT_EQ(entry->category, "Amp+Cab");
    EXPECT_EQ(entry->source, 0);

    zef_test::PresetTestProcessor processor;
    Library::PresetStore store;
    const auto loaded = store.loadPresetFile(file, processor.apvts);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.presetName, "Factory Lead");
    EXPECT_NEAR(processor.realValue("delay_time"), 700.0f, 1e-3);

    // A bundle carries readable JSON, never the enciphered bytes.
    const auto bundle = root.getSiblingFile("Lead.zefpreset");
    ASSERT_TRUE(store.exportBundle(file, bundle));
    ASSERT_TRUE(rootFile("User").deleteRecursively());
    const auto imported = store.importBundle(bundle);
    EXPECT_EQ(imported, rootFile("User/Presets/Factory_Lead.preset.json"));
    EXPECT_EQ(readJson(imported)["pedalChain"].toString(), "zef");
    bundle.deleteFile();

    // Without a reader an enciphered preset reads as unreadable and changes nothing.
    ContentReader::install(nullptr);
    EXPECT_FALSE(store.loadPresetFile(file, processor.apvts).ok);
}

} // namespace
