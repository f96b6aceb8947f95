// Rig loading through the processor: amplifiers, pedal capture and cabinets load and clear with
// full-range detection, presets apply to the processor and are saved from it, a restored state
// or an A/B swap re-applies its rig, and the first-run factory preset plays.
#include "host_gesture_spy.h"
#include "library/library_folders.h"
#include "library_test_fixture.h"
#include "processor/factory_content.h"
#include "processor_test_support.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace
{
using namespace processor_test;

constexpr double rate = 48000.0;
constexpr int blockSize = 256;

// A one-tap linear model (output = gain x input) at 48 kHz, with an optional gear type.
juce::File writeModel(const juce::File& file, float gain, const juce::String& gearType = {})
{
    juce::String text = R"({"version": "0.7.0", "architecture": "Linear", )"
                        R"("config": {"receptive_field": 1, "bias": false}, "weights": [)";
    text << juce::String(gain, 6) << R"(], "sample_rate": 48000)";
    if (gearType.isNotEmpty())
        text << R"(, "metadata": {"name": "test", "gear_type" :  ")" << gearType << "\"}";
    text << "}";
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE(file.replaceWithText(text));
    return file;
}

juce::File writeImpulseResponse(const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::AudioBuffer<float> ir(1, 64);
    ir.clear();
    ir.setSample(0, 8, 0.9f);
    ir.setSample(0, 12, 0.3f);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), rate, 1, 24, {}, 0));
    EXPECT_NE(writer, nullptr);
    writer->writeFromAudioSampleBuffer(ir, 0, ir.getNumSamples());
    return file;
}

// The gain of a model playing in the engine (a linear model here), or 0 for an empty slot.
float slotGain(const std::unique_ptr<Model::IModelProcessor>& model)
{
    if (model == nullptr)
        return 0.0f;
    juce::AudioBuffer<float> probe(1, 8);
    for (int i = 0; i < 8; ++i)
        probe.setSample(0, i, 0.1f);
    model->process(probe);
    return probe.getSample(0, 7) / 0.1f;
}

class RigLoadingTest : public zef_test::LibraryFixture
{
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        processor = std::make_unique<ZefPluginProcessor>();
        prepare(*processor, rate, blockSize);
        buffer.setSize(2, blockSize);
    }

    void TearDown() override
    {
        processor.reset();
        LibraryFixture::TearDown();
    }

    // Runs blocks until the condition holds (the loaders hand their models to processBlock).
    bool settle(const std::function<bool()>& done) { return processUntil(*processor, buffer, done); }

    // Runs blocks and the message loop until every load has changed the rig or failed.
    bool settleLoads()
    {
        using Slot = ZefPluginProcessor::ModelSlot;
        return settle(
            [&]
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
                return !processor->awaitsLoad(Slot::ampA) && !processor->awaitsLoad(Slot::ampB) &&
                       !processor->awaitsLoad(Slot::pedal);
            });
    }

    [[nodiscard]] ParameterState& state() const { return processor->parameterState; }
    [[nodiscard]] float value(const char* id) const { return parameterValue(*processor, id); }
    [[nodiscard]] AudioEngine& engine() const { return processor->engine; }

    [[nodiscard]] juce::File external(const juce::String& name) const
    {
        return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("outside/" + name);
    }

    std::unique_ptr<ZefPluginProcessor> processor;
    juce::AudioBuffer<float> buffer;
    juce::ScopedJuceInitialiser_GUI messageThread;
};

// An engaged capture off the board would play nothing: it joins the board's end while a slot is free.
TEST_F(RigLoadingTest, AnEngagedCaptureJoinsTheBoardWhenItsPedalIsOffIt)
{
    const auto pedal = writeModel(rootFile("User/Amps/P.zef"), 2.0f, "pedal");
    struct Case
    {
        const char* chain;
        ZefPluginProcessor::PedalEngage engage;
        const char* after;
    };
    const Case cases[] = {
        {"ts9,chorus", ZefPluginProcessor::PedalEngage::yes, "ts9,chorus,zef"},
        {"zef,ts9", ZefPluginProcessor::PedalEngage::yes, "zef,ts9"},
        {"ts9,chorus", ZefPluginProcessor::PedalEngage::no, "ts9,chorus"},
        {"comp,ts9,pitch,phaser,flanger,trem,chorus,boost", ZefPluginProcessor::PedalEngage::yes,
         "comp,ts9,pitch,phaser,flanger,trem,chorus,boost"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.chain);
        processor->setPedalChainOrder(c.chain);
        processor->loadPedal(pedal.getFullPathName(), c.engage);
        EXPECT_EQ(state().getPedalChain(), c.after);
        EXPECT_EQ(engine().pedalOrder.load(), parsePedalChain(c.after));
    }
}

TEST_F(RigLoadingTest, EverySlotLoadsAndClears)
{
    const auto ampA = writeModel(rootFile("User/Amps/A.zef"), 0.5f, "amp");
    const auto ampB = writeModel(rootFile("User/Amps/B.zef"), 0.25f, "amp");
    const auto pedal = writeModel(rootFile("User/Amps/P.zef"), 2.0f, "pedal");
    const auto cab = writeImpulseResponse(rootFile("User/Cabs/C.wav"));
    const auto cabB = writeImpulseResponse(rootFile("User/Cabs/D.wav"));
    state().setPresetName("Kept");

    processor->loadAmp(ampA.getFullPathName());
    processor->loadAmpB(ampB.getFullPathName());
    processor->loadPedal(pedal.getFullPathName(), ZefPluginProcessor::PedalEngage::yes);
    processor->loadCab(cab.getFullPathName());
    processor->loadCabB(cabB.getFullPathName());
    ASSERT_TRUE(settle([&] { return engine().ampModel && engine().ampBModel && engine().pedalModel; }));
    EXPECT_FLOAT_EQ(slotGain(engine().ampModel), 0.5f);
    EXPECT_FLOAT_EQ(slotGain(engine().ampBModel), 0.25f);
    EXPECT_FLOAT_EQ(slotGain(engine().pedalModel), 2.0f);
    EXPECT_TRUE(engine().cabA.isLoaded());
    EXPECT_TRUE(engine().cabBEnabled.load());
    EXPECT_EQ(state().getModelPath(), ampA.getFullPathName());
    EXPECT_EQ(state().getModel2Path(), ampB.getFullPathName());
    EXPECT_EQ(state().getPedalModelPath(), pedal.getFullPathName());
    EXPECT_EQ(state().getCabPath(), cab.getFullPathName());
    EXPECT_EQ(state().getCab2Path(), cabB.getFullPathName());
    EXPECT_EQ(value("pedal_zef_bypass"), 1.0f);
    EXPECT_FALSE(processor->hasSweep(ZefPluginProcessor::SweepSlot::amp));

    // A second amplifier replaces the first.
    const auto ampC = writeModel(rootFile("User/Amps/C.zef"), 0.75f, "amp");
    processor->loadAmp(ampC.getFullPathName());
    ASSERT_TRUE(settle([&] { return std::abs(slotGain(engine().ampModel) - 0.75f) < 1e-6f; }));

    state().setPresetName("Kept");
    processor->clearAmp();
    processor->clearAmpB();
    processor->clearPedal();
    processor->clearCab();
    processor->clearCabB();
    ASSERT_TRUE(settle([&] { return !engine().ampModel && !engine().ampBModel && !engine().pedalModel; }));
    EXPECT_FALSE(engine().cabA.isLoaded());
    EXPECT_FALSE(engine().cabBEnabled.load());
    for (const auto& path : {state().getModelPath(), state().getModel2Path(), state().getPedalModelPath(),
                             state().getCabPath(), state().getCab2Path()})
        EXPECT_EQ(path, "");
    EXPECT_EQ(state().getPresetName(), "Kept") << "clears keep the preset";
}

TEST_F(RigLoadingTest, FullRangeDetectionAndTheAutomaticCabBypass)
{
    const auto fullRange = writeModel(rootFile("User/Amps/Stack.zef"), 0.5f, "Amp-Cab");
    const auto ampOnly = writeModel(rootFile("User/Amps/Head.zef"), 0.5f, "amp");
    EXPECT_EQ(ZefPluginProcessor::getGearType(fullRange.getFullPathName()), "amp_cab");

    // Once the model is in place.
    processor->loadAmp(fullRange.getFullPathName());
    ASSERT_TRUE(settleLoads());
    EXPECT_EQ(state().getModelType(), "FullRange");
    EXPECT_EQ(value("cab_bypass"), 1.0f);
    processor->loadAmp(ampOnly.getFullPathName());
    ASSERT_TRUE(settleLoads());
    EXPECT_EQ(state().getModelType(), "AmpOnly");
    EXPECT_EQ(value("cab_bypass"), 0.0f) << "the automatic bypass is undone";

    // The player's own switch stays, also when it comes before the model is in place.
    processor->loadAmp(fullRange.getFullPathName());
    ASSERT_TRUE(settleLoads());
    setParameter(*processor, "cab_bypass", 0.0f);
    processor->loadAmp(ampOnly.getFullPathName());
    ASSERT_TRUE(settleLoads());
    setParameter(*processor, "cab_bypass", 1.0f);
    processor->loadAmp(ampOnly.getFullPathName());
    ASSERT_TRUE(settleLoads());
    EXPECT_EQ(value("cab_bypass"), 1.0f);
    processor->loadAmp(fullRange.getFullPathName());
    setParameter(*processor, "cab_bypass", 0.0f);
    ASSERT_TRUE(settleLoads());
    EXPECT_EQ(value("cab_bypass"), 0.0f);

    // Without a gear type: the hint, then the library entry, then the name.
    struct Case
    {
        const char* file;
        const char* hint;
        const char* expected;
    };
    for (const auto& c : {Case{"Plexi_FR.zef", "", "FullRange"}, Case{"Plexi.zef", "", "AmpOnly"},
                          Case{"My Full Range Rig.zef", "", "FullRange"},
                          Case{"Plexi.zef", "Amp-Cab", "FullRange"}, Case{"Plexi_FR.zef", "amp", "AmpOnly"}})
    {
        const auto file = writeModel(external(c.file), 0.5f);
        processor->loadAmpWithTypeHint(file.getFullPathName(), c.hint);
        ASSERT_TRUE(settleLoads());
        EXPECT_EQ(state().getModelType(), c.expected) << c.file << " hint " << c.hint;
    }
    const auto indexed = writeModel(rootFile("User/Amps/Indexed.zef"), 0.5f);
    writeText("User/Amps/Indexed.meta.json",
              R"({"name": "Indexed", "type": "amp", "modelType": "FullRange"})");
    processor->libraryIndex.rebuild();
    processor->loadAmp(indexed.getFullPathName());
    ASSERT_TRUE(settleLoads());
    EXPECT_EQ(state().getModelType(), "FullRange");

    // Any amplifier load leaves the preset and the pack.
    state().setPresetName("P");
    state().setPresetPath("/p.preset.json");
    processor->setModelPackState(false, "/pack.t3kpack.json", 3, 5);
    processor->loadAmp(ampOnly.getFullPathName());
    EXPECT_EQ(state().getPresetName(), "");
    EXPECT_EQ(state().getPresetPath(), "");
    EXPECT_EQ(state().apvts.state.getProperty("model_pack_path").toString(), "");
    EXPECT_EQ(static_cast<int>(state().apvts.state.getProperty("model_pack_count")), 1);

    // Enciphered factory captures are read for their gear type too.
    EXPECT_EQ(ZefPluginProcessor::getGearType(
                  Library::factoryFolder().getChildFile("Amps/Brit 800 - G000.zefx").getFullPathName()),
              "amp_cab");
    EXPECT_EQ(ZefPluginProcessor::getGearType(
                  Library::factoryFolder().getChildFile("Amps/ZefRig Clean.zefx").getFullPathName()),
              "amp");
}

// A file that fails to load leaves the rig as it was: the amplifier playing before goes on with
// its cabinet, its model type and the sweep it plays.
TEST_F(RigLoadingTest, AModelThatFailsToLoadLeavesTheRigAsItWas)
{
    const auto head = writeModel(rootFile("User/Amps/Head.zef"), 0.5f, "amp");
    processor->loadAmp(head.getFullPathName());
    processor->loadCab(writeImpulseResponse(rootFile("User/Cabs/C.wav")).getFullPathName());
    ASSERT_TRUE(settleLoads());
    ASSERT_TRUE(settle([&] { return engine().ampModel != nullptr; }));
    ASSERT_EQ(value("cab_bypass"), 0.0f);

    // Full range by its name, or by its gear type.
    const auto truncated =
        writeText("User/Amps/Stack_FR.zef", R"({"version": "0.7.0", "architecture": "Lin)");
    const auto unsupported =
        writeText("User/Amps/Future.zef", R"({"version":"9.9.9","metadata":{"gear_type":"amp_cab"}})");
    for (const auto& broken : {truncated, unsupported})
    {
        // Meanwhile the rig reads as the new amplifier's; its file refused, the old values come back.
        processor->loadAmp(broken.getFullPathName());
        EXPECT_EQ(value("cab_bypass"), 1.0f) << broken.getFileName();
        EXPECT_EQ(state().getModelType(), "FullRange") << broken.getFileName();
        ASSERT_TRUE(settleLoads()) << broken.getFileName();
        EXPECT_EQ(value("cab_bypass"), 0.0f) << broken.getFileName();
        EXPECT_EQ(state().getModelType(), "AmpOnly") << broken.getFileName();
        EXPECT_FLOAT_EQ(slotGain(engine().ampModel), 0.5f) << broken.getFileName();
    }

    // A cab_bypass the player sets meanwhile stays.
    processor->loadAmp(truncated.getFullPathName());
    setParameter(*processor, "cab_bypass", 0.0f);
    setParameter(*processor, "cab_bypass", 1.0f);
    ASSERT_TRUE(settleLoads());
    EXPECT_EQ(value("cab_bypass"), 1.0f);
    EXPECT_EQ(state().getModelType(), "AmpOnly");
    setParameter(*processor, "cab_bypass", 0.0f);

    // A refused file asked for right after a full-range one: the rig is that of whichever model plays,
    // the full-range one when it was in place before the refused file was asked for, else the one before.
    const auto stack = writeModel(rootFile("User/Amps/Stack.zef"), 0.75f, "amp_cab");
    processor->loadAmp(stack.getFullPathName());
    processor->loadAmp(
        writeText("User/Amps/Refused.zef", R"({"metadata": {"gear_type": "amp"}, "ver)").getFullPathName());
    ASSERT_TRUE(settleLoads());
    ASSERT_TRUE(settle([&] { return !processor->isModelWaiting(ZefPluginProcessor::ModelSlot::ampA); }));
    const bool stackPlays = slotGain(engine().ampModel) == 0.75f;
    EXPECT_EQ(state().getModelType(), juce::String(stackPlays ? "FullRange" : "AmpOnly"));
    EXPECT_EQ(value("cab_bypass"), stackPlays ? 1.0f : 0.0f);

    // A sweep playing, with its automatic cab_bypass: an amplifier-only file that fails ends neither.
    processor->loadAmp(Library::factoryFolder().getChildFile("Amps/Brit 800 - G076.zefx").getFullPathName());
    ASSERT_TRUE(settleLoads());
    ASSERT_TRUE(settle([&] { return engine().ampSweep.load() != nullptr; }));
    ASSERT_EQ(value("cab_bypass"), 1.0f);
    processor->loadAmp(
        writeText("User/Amps/Broken.zef", R"({"metadata": {"gear_type": "amp"}, "vers)").getFullPathName());
    ASSERT_TRUE(settleLoads());
    EXPECT_TRUE(processor->hasSweep(ZefPluginProcessor::SweepSlot::amp));
    EXPECT_EQ(value("cab_bypass"), 1.0f);
    EXPECT_EQ(state().getModelType(), "FullRange");

    // Likewise the pedal capture's sweep.
    const auto member = Library::factoryFolder().getChildFile("Amps/Brit 800 - G076.zefx");
    processor->loadPedal(member.getFullPathName(), ZefPluginProcessor::PedalEngage::no);
    ASSERT_TRUE(settleLoads());
    ASSERT_TRUE(settle([&] { return engine().pedalSweep.load() != nullptr; }));
    processor->loadPedal(rootFile("User/Amps/Broken.zef").getFullPathName(),
                         ZefPluginProcessor::PedalEngage::no);
    ASSERT_TRUE(settleLoads());
    EXPECT_TRUE(processor->hasSweep(ZefPluginProcessor::SweepSlot::pedal));

    // The same file, once it loads, changes the rig as any load does.
    writeModel(rootFile("User/Amps/Broken.zef"), 0.25f, "amp");
    processor->loadAmp(rootFile("User/Amps/Broken.zef").getFullPathName());
    ASSERT_TRUE(settleLoads());
    EXPECT_EQ(value("cab_bypass"), 0.0f);
    EXPECT_EQ(state().getModelType(), "AmpOnly");
    ASSERT_TRUE(settle([&] { return engine().ampSweep.load() == nullptr; }));
    EXPECT_FLOAT_EQ(slotGain(engine().ampModel), 0.25f);
}

// A project, a preset or an A/B slot stored while an amplifier loads brings back that amplifier with
// its own model type and cab_bypass, whichever way the type changes.
TEST_F(RigLoadingTest, ARigStoredWhileItsAmplifierLoadsKeepsTheNewModelTypeAndCabBypass)
{
    const auto head = writeModel(rootFile("User/Amps/Head.zef"), 0.5f, "amp");
    const auto stack = writeModel(rootFile("User/Amps/Stack.zef"), 0.75f, "amp_cab");
    processor->loadCab(writeImpulseResponse(rootFile("User/Cabs/C.wav")).getFullPathName());
    // The amplifier a change starts from, with the cab_bypass of its own load.
    const auto playFrom = [&](const juce::File& amp)
    {
        setParameter(*processor, "cab_bypass", 0.0f);
        processor->loadAmp(head.getFullPathName());
        if (amp != head)
            processor->loadAmp(amp.getFullPathName());
        ASSERT_TRUE(settleLoads());
    };
    // A user preset of each amplifier, for the update; and both A/B slots filled.
    juce::File headPreset;
    juce::File stackPreset;
    for (auto* preset : {&headPreset, &stackPreset})
    {
        const auto& amp = preset == &headPreset ? head : stack;
        playFrom(amp);
        ASSERT_TRUE(processor->savePreset(amp.getFileNameWithoutExtension()));
        *preset = juce::File(state().getPresetPath());
    }
    processor->swapAB();
    processor->swapAB();

    using Restore = std::function<void()>;
    struct Case
    {
        const char* stored;
        bool byPreset; // the amplifier comes with its preset, else on its own
        std::function<Restore()> store;
    };
    const Case cases[] = {
        {"a host's state", false,
         [&]
         {
             auto block = std::make_shared<juce::MemoryBlock>();
             processor->getStateInformation(*block);
             return Restore(
                 [this, block]
                 { processor->setStateInformation(block->getData(), static_cast<int>(block->getSize())); });
         }},
        {"a saved preset", false,
         [&]
         {
             EXPECT_TRUE(processor->savePreset("Meanwhile"));
             const juce::File preset(state().getPresetPath());
             return Restore([this, preset] { processor->loadPreset(preset); });
         }},
        {"an updated preset", true,
         [&]
         {
             EXPECT_TRUE(processor->updatePreset());
             const juce::File preset(state().getPresetPath());
             return Restore([this, preset] { processor->loadPreset(preset); });
         }},
        {"the A/B slot left", false,
         [&]
         {
             processor->swapAB();
             return Restore([this] { processor->swapAB(); });
         }},
    };
    for (const auto& c : cases)
        for (const auto& [from, to] : {std::pair{head, stack}, std::pair{stack, head}})
        {
            const bool fullRange = to == stack;
            const juce::String type = fullRange ? "FullRange" : "AmpOnly";
            playFrom(from);
            if (c.byPreset)
                processor->loadPreset(fullRange ? stackPreset : headPreset);
            else
                processor->loadAmp(to.getFullPathName());
            const auto restore = c.store();
            ASSERT_TRUE(settleLoads());
            restore();
            ASSERT_TRUE(settleLoads());
            EXPECT_EQ(state().getModelPath(), to.getFullPathName()) << c.stored;
            EXPECT_EQ(state().getModelType(), type) << c.stored << " to " << to.getFileName();
            EXPECT_EQ(value("cab_bypass"), fullRange ? 1.0f : 0.0f) << c.stored << " to " << to.getFileName();
        }
}

TEST_F(RigLoadingTest, TheFirstRunPresetLoadsAndPlays)
{
    const auto preset = Library::factoryFolder().getChildFile("Presets/Brit 800 Gainstaged Breakup.presetx");
    ASSERT_TRUE(preset.existsAsFile());
    processor->loadPreset(preset);
    EXPECT_EQ(state().getPresetName(), "Brit 800 Gainstaged Breakup");
    EXPECT_EQ(state().getPresetPath(), preset.getFullPathName());
    EXPECT_EQ(juce::File(state().getModelPath()),
              Library::factoryFolder().getChildFile("Amps/Brit 800 - G047.zefx"));
    EXPECT_EQ(value("cab_bypass"), 1.0f);
    ASSERT_TRUE(settleLoads());
    EXPECT_EQ(state().getModelType(), "FullRange");
    EXPECT_EQ(value("cab_bypass"), 1.0f);
    EXPECT_NEAR(value("dyn_gain"), 47.0f, 1e-4) << "the preset's gain, not the capture's";
    ASSERT_TRUE(settle([&] { return engine().ampModel != nullptr; }));

    // It plays: a guitar-level sine comes out clearly, finite, below clipping.
    double squares = 0.0;
    float peak = 0.0f;
    long long clock = 0;
    playSine(*processor, buffer, rate, 0.2f, 220.0, 200, clock,
             [&](const juce::AudioBuffer<float>& out)
             {
                 for (int i = 0; i < out.getNumSamples(); ++i)
                 {
                     const float y = out.getSample(0, i);
                     ASSERT_TRUE(std::isfinite(y));
                     squares += static_cast<double>(y) * y;
                     peak = std::max(peak, std::abs(y));
                 }
             });
    const double rms = std::sqrt(squares / (200.0 * blockSize));
    EXPECT_GT(rms, 0.01);
    EXPECT_LT(peak, 1.0f);
}

// The knobs that loads, presets and the A/B switch move reach the host as the player's changes,
// each inside a gesture, so that a host writing touch automation records them.
TEST_F(RigLoadingTest, LoadsPresetsAndSwapsMoveTheHostsParametersAsGestures)
{
    HostGestureSpy host;
    processor->addListener(&host);
    const auto fullRange = writeModel(rootFile("User/Amps/Stack.zef"), 0.5f, "amp_cab");
    processor->loadAmp(fullRange.getFullPathName()); // cab_bypass on
    ASSERT_TRUE(settleLoads());
    processor->loadAmp(writeModel(rootFile("User/Amps/Head.zef"), 0.5f, "amp").getFullPathName()); // off
    ASSERT_TRUE(settleLoads());
    processor->loadAmp(Library::factoryFolder().getChildFile("Amps/Brit 800 - G076.zefx").getFullPathName());
    processor->loadPedal(fullRange.getFullPathName(), ZefPluginProcessor::PedalEngage::yes);
    ASSERT_TRUE(settleLoads());
    const int loadChanges = host.changes;
    processor->loadPreset(
        Library::factoryFolder().getChildFile("Presets/Brit 800 Gainstaged Breakup.presetx"));
    processor->removeListener(&host);
    EXPECT_GE(loadChanges, 4) << "cab_bypass, dyn_gain, pedal_zef_bypass";
    EXPECT_GT(host.changes, loadChanges + 40) << "the preset sets its parameters";
    EXPECT_TRUE(host.allChangesWereGestures())
        << host.outsideGestures << " changes outside a gesture, " << host.unbalanced << " unbalanced";

    // Back from B to A moves only the knob that differs.
    processor->swapAB();
    setParameter(*processor, "delay_mix", 3.0f);
    HostGestureSpy swap;
    processor->addListener(&swap);
    processor->swapAB();
    processor->removeListener(&swap);
    EXPECT_NE(value("delay_mix"), 3.0f);
    EXPECT_EQ(swap.changes, 1);
    EXPECT_EQ(swap.gestures, 1);
    EXPECT_TRUE(swap.allChangesWereGestures());
}

TEST_F(RigLoadingTest, PresetsWithMissingFilesKeepOrEmptyTheirSlots)
{
    const auto ampA = writeModel(rootFile("User/Amps/A.zef"), 0.5f, "amp");
    const auto ampB = writeModel(rootFile("User/Amps/B.zef"), 0.25f, "amp");
    const auto cab = writeImpulseResponse(rootFile("User/Cabs/C.wav"));
    processor->loadAmp(ampA.getFullPathName());
    processor->loadAmpB(ampB.getFullPathName());
    processor->loadCab(cab.getFullPathName());
    processor->loadCabB(cab.getFullPathName());
    ASSERT_TRUE(settle([&] { return engine().ampModel && engine().ampBModel; }));

    const auto preset =
        writeText("User/Presets/Gone.preset.json",
                  R"({"presetName": "Gone", "category": "Full Rig",)"
                  R"("model": {"path": "User/Amps/Missing.zef", "modelType": "FullRange"},)"
                  R"("pedal": {"path": ""}, "model2": {"path": "User/Amps/Missing2.zef"},)"
                  R"("cab": {"path": "User/Cabs/Missing.wav"}, "cab2": {"path": "User/Cabs/M.wav"},)"
                  R"("pedalChain": "boost", "parameters": {"delay_time": 900}})");
    EXPECT_EQ(processor->loadPreset(preset),
              R"(amp "Missing.zef", amp B "Missing2.zef", cab "Missing.wav", cab B "M.wav" not found)");
    EXPECT_EQ(state().getPresetName(), "Gone");
    EXPECT_EQ(state().getModelPath(), ampA.getFullPathName()) << "a missing amplifier leaves amplifier A";
    EXPECT_EQ(state().getCabPath(), cab.getFullPathName());
    EXPECT_TRUE(engine().cabA.isLoaded());
    EXPECT_EQ(state().getModel2Path(), "");
    EXPECT_EQ(state().getCab2Path(), "");
    EXPECT_FALSE(engine().cabBEnabled.load());
    EXPECT_NEAR(value("delay_time"), 900.0f, 0.01f);
    EXPECT_EQ(state().getPedalChain(), "boost");
    EXPECT_EQ(value("cab_bypass"), 1.0f) << "a full-rig category";
    ASSERT_TRUE(settle([&] { return engine().ampModel && !engine().ampBModel; }));
    EXPECT_FLOAT_EQ(slotGain(engine().ampModel), 0.5f);

    // A preset that cannot be read changes nothing, and says so.
    const auto broken = writeText("User/Presets/Broken.preset.json", "{not json");
    EXPECT_FALSE(processor->loadPreset(broken).has_value());
    EXPECT_EQ(state().getPresetName(), "Gone");
    const auto failed = processor->importPreset(writeText("User/notes.txt", "hello"));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message, "could not import notes.txt");
    EXPECT_EQ(state().getPresetName(), "Gone");
}

// The slots of a preset's missing files play on as they were; saving the preset again must not write
// what they play into it, until the player puts something into the slot.
TEST_F(RigLoadingTest, APresetKeepsNamingItsMissingFilesUntilTheirSlotsAreChanged)
{
    const auto twin = writeModel(rootFile("User/Amps/Twin.zef"), 0.25f, "amp");
    const auto room = writeImpulseResponse(rootFile("User/Cabs/Room.wav"));
    const auto fuzz = writeModel(rootFile("User/Amps/Fuzz.zef"), 0.5f, "pedal");
    processor->loadAmp(twin.getFullPathName());
    processor->loadCab(room.getFullPathName());
    processor->loadPedal(fuzz.getFullPathName(), ZefPluginProcessor::PedalEngage::no);

    const auto friendPreset = writeText(
        "User/Presets/Friend.preset.json",
        R"({"presetName": "Friend", "model": {"path": "User/Amps/Plexi.zef", "modelType": "FullRange"},)"
        R"("pedal": {"path": "User/Amps/Boost.zef"}, "model2": {"path": "User/Amps/Plexi B.zef"},)"
        R"("cab": {"path": "User/Cabs/V30.wav"}, "cab2": {"path": "User/Cabs/V30 B.wav"},)"
        R"("parameters": {"delay_time": 400}})");
    const auto stored = [](const juce::File& preset, const char* slot)
    { return juce::JSON::parse(preset)[slot]["path"].toString().replaceCharacter('\\', '/'); };
    using Stored = std::initializer_list<std::pair<const char*, const char*>>;
    const auto expectStored = [&](const juce::File& preset, Stored slots)
    {
        for (const auto& [slot, path] : slots)
            EXPECT_EQ(stored(preset, slot), path) << preset.getFileName() << " " << slot;
    };

    processor->loadPreset(friendPreset);
    setParameter(*processor, "delay_time", 640.0f);
    ASSERT_TRUE(processor->updatePreset());
    expectStored(friendPreset, {{"model", "User/Amps/Plexi.zef"},
                                {"pedal", "User/Amps/Boost.zef"},
                                {"model2", "User/Amps/Plexi B.zef"},
                                {"cab", "User/Cabs/V30.wav"},
                                {"cab2", "User/Cabs/V30 B.wav"}});
    EXPECT_EQ(juce::JSON::parse(friendPreset)["model"]["modelType"].toString(), "FullRange");
    EXPECT_NEAR(static_cast<float>(juce::JSON::parse(friendPreset)["parameters"]["delay_time"]), 640.0f,
                0.01f);
    // The host's state names what plays.
    EXPECT_EQ(state().getModelPath(), twin.getFullPathName());
    EXPECT_EQ(state().getCabPath(), room.getFullPathName());
    EXPECT_EQ(state().getPedalModelPath(), fuzz.getFullPathName());

    // A preset saved under another name from here is the same rig: it names them too, also once
    // renamed.
    ASSERT_TRUE(processor->savePreset("Friend Copy"));
    expectStored(juce::File(state().getPresetPath()),
                 {{"model", "User/Amps/Plexi.zef"}, {"cab", "User/Cabs/V30.wav"}});
    ASSERT_TRUE(processor->renamePreset(juce::File(state().getPresetPath()), "Friend 2", {}));
    const juce::File copy(state().getPresetPath());

    // What the player loads into a slot, or a clear, counts from then on; the other slots keep theirs.
    processor->loadCab(room.getFullPathName());
    processor->clearPedal();
    ASSERT_TRUE(processor->updatePreset());
    expectStored(copy, {{"model", "User/Amps/Plexi.zef"},
                        {"cab", "User/Cabs/Room.wav"},
                        {"pedal", ""},
                        {"cab2", "User/Cabs/V30 B.wav"}});

    // The next preset, whose files are all there, is saved with what plays.
    const auto mine = writeText("User/Presets/Mine.preset.json",
                                R"({"presetName": "Mine", "model": {"path": "User/Amps/Twin.zef"},)"
                                R"("cab": {"path": "User/Cabs/Room.wav"}})");
    processor->loadPreset(friendPreset);
    EXPECT_EQ(processor->loadPreset(mine), "");
    ASSERT_TRUE(processor->updatePreset());
    expectStored(
        mine, {{"model", "User/Amps/Twin.zef"}, {"cab", "User/Cabs/Room.wav"}, {"model2", ""}, {"cab2", ""}});
}

TEST_F(RigLoadingTest, PresetsAreSavedUpdatedRenamedAndDeleted)
{
    const auto amp = writeModel(external("Outside Amp.zef"), 0.5f, "amp");
    const auto cab = writeImpulseResponse(external("Outside Cab.wav"));
    processor->loadAmp(amp.getFullPathName());
    processor->loadCab(cab.getFullPathName());
    setParameter(*processor, "delay_time", 640.0f);

    ASSERT_TRUE(processor->savePreset("Lead: Take 1"));
    const juce::File saved(state().getPresetPath());
    EXPECT_EQ(saved, rootFile("User/Presets/Lead_Take_1.preset.json"));
    EXPECT_EQ(state().getPresetName(), "Lead: Take 1");
    // Files from outside the library were copied in, and the preset names the copies.
    EXPECT_EQ(juce::File(state().getModelPath()), rootFile("User/Amps/Outside Amp.zef"));
    EXPECT_EQ(juce::File(state().getCabPath()), rootFile("User/Cabs/Outside Cab.wav"));
    const auto json = juce::JSON::parse(saved);
    EXPECT_EQ(json["model"]["path"].toString().replaceCharacter('\\', '/'), "User/Amps/Outside Amp.zef");
    EXPECT_NE(processor->libraryIndex.findByPath(saved.getFullPathName()), nullptr);

    setParameter(*processor, "delay_time", 700.0f);
    ASSERT_TRUE(processor->updatePreset());
    EXPECT_EQ(juce::File(state().getPresetPath()), saved);
    EXPECT_NEAR(static_cast<float>(juce::JSON::parse(saved)["parameters"]["delay_time"]), 700.0f, 0.01f);

    ASSERT_TRUE(processor->renamePreset(saved, "Solo", "Lead"));
    const juce::File renamed(state().getPresetPath());
    EXPECT_EQ(renamed, rootFile("User/Presets/Solo.preset.json"));
    EXPECT_EQ(state().getPresetName(), "Solo");
    EXPECT_FALSE(saved.exists());

    ASSERT_TRUE(processor->deletePreset(renamed));
    EXPECT_EQ(state().getPresetName(), "");
    EXPECT_EQ(state().getPresetPath(), "");
    EXPECT_EQ(processor->libraryIndex.findByPath(renamed.getFullPathName()), nullptr);

    // Updating a factory or pack preset saves a user copy and makes it current.
    writeText("Packs/p/manifest.json", "{}");
    const auto pack = writeText("Packs/p/Presets/Pack_Crunch.preset.json",
                                R"({"presetName": "Pack Crunch", "parameters": {"amp_master": 6}})");
    const auto packText = pack.loadFileAsString();
    struct ReadOnly
    {
        juce::File preset;
        const char* copyName;
        const char* copyFile;
    };
    const ReadOnly readOnly[] = {
        {Library::factoryFolder().getChildFile("Presets/Lead ZefRig.presetx"), "Lead ZefRig Copy",
         "User/Presets/Lead_ZefRig_Copy.preset.json"},
        {pack, "Pack Crunch Copy", "User/Presets/Pack_Crunch_Copy.preset.json"},
    };
    for (const auto& c : readOnly)
    {
        EXPECT_TRUE(ZefPluginProcessor::isReadOnlyPreset(c.preset)) << c.copyName;
        ASSERT_TRUE(processor->loadPreset(c.preset).has_value()) << c.copyName;
        setParameter(*processor, "amp_master", 9.0f);
        ASSERT_TRUE(processor->updatePreset());
        EXPECT_EQ(state().getPresetName(), c.copyName);
        EXPECT_EQ(juce::File(state().getPresetPath()), rootFile(c.copyFile));
        EXPECT_TRUE(c.preset.existsAsFile());
    }
    EXPECT_EQ(pack.loadFileAsString(), packText);
    EXPECT_FALSE(ZefPluginProcessor::isReadOnlyPreset(rootFile("User/Presets/Pack_Crunch_Copy.preset.json")));
}

// A preset plays the cab_bypass it stores, whatever the rig before it switched automatically; a
// plain amplifier load afterwards still undoes only an automatic bypass.
TEST_F(RigLoadingTest, APresetPlaysTheCabBypassItStores)
{
    const auto stack = writeModel(rootFile("User/Amps/Stack.zef"), 0.5f, "amp_cab");
    const auto head = writeModel(rootFile("User/Amps/Head.zef"), 0.5f, "amp");
    const auto preset = [&](const juce::String& name, const char* amp, const char* type, int cabBypass)
    {
        return writeText("User/Presets/" + name + ".preset.json",
                         R"({"presetName": ")" + name + R"(", "model": {"path": "User/Amps/)" + amp +
                             R"(", "modelType": ")" + type + R"("}, "parameters": {"cab_bypass": )" +
                             juce::String(cabBypass) + "}}");
    };
    struct Case
    {
        const char* name;
        const juce::File& before; // loaded on its own, with its automatic cab_bypass
        juce::File preset;
        float cabBypass;
        float afterAmpOnlyLoad;
    };
    const Case cases[] = {
        {"an amp-only preset with the cab off, after a full-range load", stack,
         preset("DI", "Head.zef", "AmpOnly", 1), 1.0f, 1.0f},
        {"a full-range preset with the cab on, after a full-range load", stack,
         preset("Stack With Cab", "Stack.zef", "FullRange", 0), 0.0f, 0.0f},
        {"a full-range preset with the cab off, after an amp-only load", head,
         preset("Stack", "Stack.zef", "FullRange", 1), 1.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        processor->loadAmp(c.before.getFullPathName());
        ASSERT_TRUE(settleLoads());
        ASSERT_TRUE(processor->loadPreset(c.preset).has_value()) << c.name;
        EXPECT_EQ(value("cab_bypass"), c.cabBypass) << c.name;
        ASSERT_TRUE(settleLoads());
        EXPECT_EQ(value("cab_bypass"), c.cabBypass) << c.name << ", once the model plays";
        processor->loadAmp(head.getFullPathName());
        ASSERT_TRUE(settleLoads());
        EXPECT_EQ(value("cab_bypass"), c.afterAmpOnlyLoad) << c.name << ", then an amp-only load";
    }
}

// The library keeps favourites, review tags, tags and the last use per file; a renamed preset takes
// them to its new file, where they last through a rebuild and, in its sidecar, the loss of
// "library.json".
TEST_F(RigLoadingTest, ARenamedPresetKeepsItsFavouriteReviewTagsAndLastUse)
{
    ASSERT_TRUE(processor->savePreset("Lead"));
    const auto saved = juce::File(state().getPresetPath()).getFullPathName();
    auto& index = processor->libraryIndex;
    index.markUsed(saved);
    index.findByPath(saved)->tags = juce::StringArray("live");
    ASSERT_TRUE(index.saveIndex()); // tags are kept in "library.json"; no setter writes them
    index.setFavorite(saved, true);
    index.setReviewTag(saved, "keeper");
    const auto lastUsed = index.findByPath(saved)->lastUsed;
    ASSERT_GT(lastUsed, 0);

    ASSERT_TRUE(processor->renamePreset(juce::File(saved), "Solo", "Rock"));
    const auto renamed = rootFile("User/Presets/Solo.preset.json").getFullPathName();
    const auto expectKept = [&](const char* when)
    {
        SCOPED_TRACE(when);
        const auto* entry = index.findByPath(renamed);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->name, "Solo");
        EXPECT_EQ(entry->category, "Rock");
        EXPECT_TRUE(entry->favorite);
        EXPECT_EQ(entry->review, "keeper");
        EXPECT_EQ(entry->tags, juce::StringArray("live"));
        EXPECT_EQ(entry->lastUsed, lastUsed);
    };
    expectKept("renamed");
    index.rebuild();
    expectKept("rebuilt");
    ASSERT_TRUE(Library::LibraryIndex::indexFile().deleteFile());
    index.rebuild();
    expectKept("from the sidecar");
    EXPECT_EQ(index.findByPath(saved), nullptr);
}

// A shared preset may name any absolute path as its files. Saving or updating it copies only
// files their slot plays into the library, and a bundle carries nothing else either.
TEST_F(RigLoadingTest, APresetNamingOtherFilesCopiesNoneOfThemIntoTheLibraryOrABundle)
{
    const auto secret = writeText(external("id_secret"), "-----BEGIN PRIVATE KEY-----");
    const auto notes = writeText(external("notes.wav"), "private notes");
    const auto amp = writeModel(external("Shared Amp.zef"), 0.5f, "amp");
    const auto inLibrary = writeText("User/Amps/list.zef", "a text file the player keeps here");
    const auto slot = [](const juce::File& file) { return juce::JSON::toString(file.getFullPathName()); };
    const auto preset = writeText(
        "User/Presets/Shared.preset.json",
        R"({"presetName": "Shared", "category": "Amp", "model": {"path": )" + slot(amp) +
            R"(}, "model2": {"path": )" + slot(secret) + R"(}, "pedal": {"path": )" + slot(inLibrary) +
            R"(}, "cab": {"path": )" + slot(notes) + R"(}, "cab2": {"path": )" + slot(secret) +
            R"(}, "pedalChain": "zef", "parameters": {"amp_mode": 1, "cab_mode": 1}})");
    processor->loadPreset(preset);

    const auto before = [this](const char* folder)
    { return rootFile(folder).findChildFiles(juce::File::findFiles, false).size(); };
    const auto ampsBefore = before("User/Amps");
    ASSERT_TRUE(processor->savePreset("Shared Copy"));
    ASSERT_TRUE(processor->updatePreset());
    // The model is copied in; nothing else arrives.
    EXPECT_TRUE(rootFile("User/Amps/Shared Amp.zef").existsAsFile());
    EXPECT_EQ(before("User/Amps"), ampsBefore + 1);
    EXPECT_EQ(before("User/Cabs"), 0);
    EXPECT_FALSE(rootFile("User/Amps/id_secret").exists());

    const auto bundle = rootFile("Shared.zefpreset");
    ASSERT_TRUE(processor->presetStore.exportBundle(juce::File(state().getPresetPath()), bundle));
    juce::ZipFile zip(bundle);
    juce::StringArray entries;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        entries.add(zip.getEntry(i)->filename);
    EXPECT_EQ(entries.joinIntoString(","), "preset.json,assets/Shared Amp.zef");
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const std::unique_ptr<juce::InputStream> entry(zip.createStreamForEntry(i));
        ASSERT_NE(entry, nullptr);
        EXPECT_FALSE(entry->readEntireStreamAsString().contains("PRIVATE KEY"));
    }
}

TEST_F(RigLoadingTest, AFailedWriteOrCopyStoresNoMissingPath)
{
    const auto amp = writeModel(external("Far.zef"), 0.5f, "amp");
    processor->loadAmp(amp.getFullPathName());
    state().setPresetName("Before");
    state().setPresetPath("/before.preset.json");

    // Neither the capture's folder nor the presets folder can be made.
    ASSERT_TRUE(rootFile("User/Amps").deleteRecursively());
    writeText("User/Amps", "a file where the folder should be");
    ASSERT_TRUE(rootFile("User/Presets").deleteRecursively());
    writeText("User/Presets", "a file where the folder should be");

    EXPECT_FALSE(processor->savePreset("New"));
    EXPECT_EQ(state().getModelPath(), amp.getFullPathName()) << "the original, which exists";
    EXPECT_EQ(state().getPresetName(), "Before");
    EXPECT_EQ(state().getPresetPath(), "/before.preset.json");
}

TEST_F(RigLoadingTest, ARestoredStateReappliesItsRigWithItsOwnCabBypass)
{
    const auto full = writeModel(rootFile("User/Amps/Full.zef"), 0.5f, "amp_cab");
    const auto ampB = writeModel(rootFile("User/Amps/B.zef"), 0.25f, "amp");
    const auto pedal = writeModel(rootFile("User/Amps/P.zef"), 2.0f, "pedal");
    const auto cab = writeImpulseResponse(rootFile("User/Cabs/C.wav"));
    processor->loadAmp(full.getFullPathName());
    processor->loadAmpB(ampB.getFullPathName());
    processor->loadPedal(pedal.getFullPathName(), ZefPluginProcessor::PedalEngage::yes);
    processor->loadCab(cab.getFullPathName());
    processor->loadCabB(cab.getFullPathName());
    ASSERT_TRUE(settleLoads());
    processor->setModelPackState(true, "/pack.t3kpack.json", 2, 4);
    state().setPresetName("Mine");
    setParameter(*processor, "cab_bypass", 0.0f); // the player wants the cabinet after all
    processor->setPedalChainOrder("zef,boost");
    juce::MemoryBlock saved;
    processor->getStateInformation(saved);

    auto restored = std::make_unique<ZefPluginProcessor>();
    prepare(*restored, rate, blockSize);
    restored->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    auto& engineB = restored->engine;
    ASSERT_TRUE(processUntil(*restored, buffer,
                             [&] { return engineB.ampModel && engineB.ampBModel && engineB.pedalModel; }));
    EXPECT_FLOAT_EQ(slotGain(engineB.ampModel), 0.5f);
    EXPECT_FLOAT_EQ(slotGain(engineB.ampBModel), 0.25f);
    EXPECT_FLOAT_EQ(slotGain(engineB.pedalModel), 2.0f);
    EXPECT_TRUE(engineB.cabA.isLoaded());
    EXPECT_TRUE(engineB.cabBEnabled.load());
    EXPECT_EQ(parameterValue(*restored, "cab_bypass"), 0.0f) << "the saved value stands";
    EXPECT_EQ(restored->parameterState.getPresetName(), "Mine");
    EXPECT_EQ(restored->parameterState.apvts.state.getProperty("pedal_model_pack_path").toString(),
              "/pack.t3kpack.json");
    EXPECT_EQ(static_cast<int>(restored->parameterState.apvts.state.getProperty("pedal_model_pack_index")),
              2);
    EXPECT_EQ(restored->parameterState.getPedalChain(), "zef,boost");
    juce::MemoryBlock savedAgain;
    restored->getStateInformation(savedAgain);
    EXPECT_EQ(saved, savedAgain) << "a restored state reads back unchanged";

    // A state without amplifier B and cabinet B empties them; one that names a plain factory file
    // gone from disk finds its enciphered form.
    ParameterState& restoredState = restored->parameterState;
    restoredState.setModel2Path({});
    restoredState.setCab2Path({});
    restoredState.setModelPath(
        Library::factoryFolder().getChildFile("Amps/ZefRig Clean.zef").getFullPathName());
    restoredState.setModelType("AmpOnly");
    juce::MemoryBlock edited;
    restored->getStateInformation(edited);
    restored->setStateInformation(edited.getData(), static_cast<int>(edited.getSize()));
    EXPECT_EQ(juce::File(restoredState.getModelPath()),
              Library::factoryFolder().getChildFile("Amps/ZefRig Clean.zefx"));
    EXPECT_FALSE(engineB.cabBEnabled.load());
    ASSERT_TRUE(processUntil(
        *restored, buffer,
        [&] { return engineB.ampModel && !engineB.ampBModel && slotGain(engineB.ampModel) != 0.5f; }));
}

// A project whose files were moved or deleted, restored into an instance playing another rig:
// every slot whose file is gone is emptied, and the state still names the file.
TEST_F(RigLoadingTest, ARestoredStateWithMissingFilesEmptiesThoseSlots)
{
    const auto goneAmp = writeModel(rootFile("User/Amps/Gone.zef"), 0.5f, "amp");
    const auto goneCab = writeImpulseResponse(rootFile("User/Cabs/Gone.wav"));
    processor->loadAmp(goneAmp.getFullPathName());
    processor->loadAmpB(goneAmp.getFullPathName());
    processor->loadPedal(goneAmp.getFullPathName(), ZefPluginProcessor::PedalEngage::yes);
    processor->loadCab(goneCab.getFullPathName());
    processor->loadCabB(goneCab.getFullPathName());
    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    ASSERT_TRUE(goneAmp.deleteFile());
    ASSERT_TRUE(goneCab.deleteFile());

    const auto other = writeModel(rootFile("User/Amps/Other.zef"), 0.25f, "amp");
    const auto otherCab = writeImpulseResponse(rootFile("User/Cabs/Other.wav"));
    processor->loadAmp(other.getFullPathName());
    processor->loadAmpB(other.getFullPathName());
    processor->loadPedal(other.getFullPathName(), ZefPluginProcessor::PedalEngage::yes);
    processor->loadCab(otherCab.getFullPathName());
    processor->loadCabB(otherCab.getFullPathName());
    ASSERT_TRUE(settle([&] { return engine().ampModel && engine().ampBModel && engine().pedalModel; }));

    processor->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    ASSERT_TRUE(settle([&] { return !engine().ampModel && !engine().ampBModel && !engine().pedalModel; }));
    EXPECT_FALSE(engine().cabA.isLoaded());
    EXPECT_FALSE(engine().cabBEnabled.load());
    EXPECT_EQ(state().getModelPath(), goneAmp.getFullPathName());
    EXPECT_EQ(state().getCabPath(), goneCab.getFullPathName());
    juce::MemoryBlock savedAgain;
    processor->getStateInformation(savedAgain);
    EXPECT_EQ(saved, savedAgain) << "the project keeps naming its files";
}

// A project saved on another machine or account names files under that settings root: the same
// files under this root play, whichever separator the paths were written with. A missing file that
// is not under this root either empties its slot and stays named as before.
TEST_F(RigLoadingTest, ARestoredStateFromAnotherSettingsRootPlaysTheSameFilesUnderThisOne)
{
    writeModel(rootFile("User/Amps/Mine.zef"), 0.5f, "amp");
    writeModel(rootFile("User/Amps/Mine Pedal.zef"), 2.0f, "pedal");
    writeImpulseResponse(rootFile("User/Cabs/Mine.wav"));
    const auto rootFileName = [&](const char* relative) { return rootFile(relative).getFullPathName(); };

    // Saves a state naming the given files and restores it into a fresh instance.
    const auto restore = [&](const std::array<juce::String, 5>& paths)
    {
        state().setModelPath(paths[0]);
        state().setModel2Path(paths[1]);
        state().setPedalModelPath(paths[2]);
        state().setCabPath(paths[3]);
        state().setCab2Path(paths[4]);
        state().setModelType("AmpOnly");
        juce::MemoryBlock saved;
        processor->getStateInformation(saved);
        auto restored = std::make_unique<ZefPluginProcessor>();
        prepare(*restored, rate, blockSize);
        restored->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        return restored;
    };

    for (const auto& [there, separator] :
         {std::pair{"/home/alice/.config/ZEFPlugin/", "/"},
          std::pair{"C:\\Users\\alice\\AppData\\Roaming\\ZEFPlugin\\", "\\"}})
    {
        const auto elsewhere = [&](const juce::String& relative)
        { return juce::String(there) + relative.replace("/", separator); };
        // The factory amplifier is named by its plain file; this root holds it enciphered.
        const auto restored =
            restore({elsewhere("User/Amps/Mine.zef"), elsewhere("Factory/Amps/ZefRig Clean.zef"),
                     elsewhere("User/Amps/Mine Pedal.zef"), elsewhere("User/Cabs/Mine.wav"),
                     elsewhere("User/Cabs/Mine.wav")});
        auto& rig = restored->engine;
        ASSERT_TRUE(
            processUntil(*restored, buffer, [&] { return rig.ampModel && rig.ampBModel && rig.pedalModel; }))
            << there;
        EXPECT_FLOAT_EQ(slotGain(rig.ampModel), 0.5f) << there;
        EXPECT_FLOAT_EQ(slotGain(rig.pedalModel), 2.0f) << there;
        EXPECT_TRUE(rig.cabA.isLoaded()) << there;
        EXPECT_TRUE(rig.cabBEnabled.load()) << there;
        const auto& paths = restored->parameterState;
        EXPECT_EQ(paths.getModelPath(), rootFileName("User/Amps/Mine.zef")) << there;
        EXPECT_EQ(paths.getModel2Path(), rootFileName("Factory/Amps/ZefRig Clean.zefx")) << there;
        EXPECT_EQ(paths.getPedalModelPath(), rootFileName("User/Amps/Mine Pedal.zef")) << there;
        EXPECT_EQ(paths.getCabPath(), rootFileName("User/Cabs/Mine.wav")) << there;
        EXPECT_EQ(paths.getCab2Path(), rootFileName("User/Cabs/Mine.wav")) << there;
    }

    // Gone from this root too, outside any settings root, or leaving the root: not found.
    const std::array<juce::String, 5> missing{
        "/home/alice/.config/ZEFPlugin/User/Amps/Gone.zef", "/home/alice/Amps/Mine.zef",
        "/home/alice/.config/ZEFPlugin/User/../User/Amps/Mine Pedal.zef",
        "C:\\Users\\alice\\AppData\\Roaming\\ZEFPlugin\\User\\Cabs\\Gone.wav", "/home/alice/Cabs/Mine.wav"};
    const auto restored = restore(missing);
    using Slot = ZefPluginProcessor::ModelSlot;
    for (const auto slot : {Slot::ampA, Slot::ampB, Slot::pedal})
        EXPECT_FALSE(restored->awaitsLoad(slot));
    EXPECT_FALSE(restored->engine.cabA.isLoaded());
    EXPECT_FALSE(restored->engine.cabBEnabled.load());
    const auto& paths = restored->parameterState;
    EXPECT_EQ(
        (std::array<juce::String, 5>{paths.getModelPath(), paths.getModel2Path(), paths.getPedalModelPath(),
                                     paths.getCabPath(), paths.getCab2Path()}),
        missing);
}

// The pack file of a TONE3000 tone moves with the library as its models do; one that is gone
// stays named as it was.
TEST_F(RigLoadingTest, ARestoredStateFindsItsPackFilesUnderThisSettingsRoot)
{
    writeModel(rootFile("User/Amps/Stack - B [2].zef"), 0.5f);
    writeText("User/Amps/Stack [7].t3kpack.json", "{}");
    const juce::String there = "C:\\Users\\alice\\AppData\\Roaming\\ZEFPlugin\\User\\Amps\\";
    state().setModelPath(there + "Stack - B [2].zef");
    processor->setModelPackState(false, there + "Stack [7].t3kpack.json", 1, 3);
    processor->setModelPackState(true, there + "Gone [8].t3kpack.json", 2, 4);
    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    auto restored = std::make_unique<ZefPluginProcessor>();
    prepare(*restored, rate, blockSize);
    restored->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));

    const auto& tree = restored->parameterState.apvts.state;
    EXPECT_EQ(restored->parameterState.getModelPath(),
              rootFile("User/Amps/Stack - B [2].zef").getFullPathName());
    EXPECT_EQ(tree.getProperty(StateKeys::modelPackPath).toString(),
              rootFile("User/Amps/Stack [7].t3kpack.json").getFullPathName());
    EXPECT_EQ(static_cast<int>(tree.getProperty(StateKeys::modelPackIndex)), 1);
    EXPECT_EQ(static_cast<int>(tree.getProperty(StateKeys::modelPackCount)), 3);
    EXPECT_EQ(tree.getProperty(StateKeys::pedalModelPackPath).toString(), there + "Gone [8].t3kpack.json");
}

TEST_F(RigLoadingTest, SwappingABPlaysTheRigOfTheSlotThatBecomesActive)
{
    const auto first = writeModel(rootFile("User/Amps/First.zef"), 0.5f, "amp");
    const auto second = writeModel(rootFile("User/Amps/Second.zef"), 0.25f, "amp");
    processor->loadAmp(first.getFullPathName());
    processor->swapAB(); // B starts as a copy of A
    processor->loadAmp(second.getFullPathName());
    processor->loadAmpB(second.getFullPathName());
    ASSERT_TRUE(
        settle([&] { return std::abs(slotGain(engine().ampModel) - 0.25f) < 1e-6f && engine().ampBModel; }));

    processor->swapAB(); // back to A: its amplifier, and no amplifier B
    EXPECT_EQ(state().getModelPath(), first.getFullPathName());
    ASSERT_TRUE(
        settle([&] { return std::abs(slotGain(engine().ampModel) - 0.5f) < 1e-6f && !engine().ampBModel; }));

    processor->swapAB();
    ASSERT_TRUE(
        settle([&] { return std::abs(slotGain(engine().ampModel) - 0.25f) < 1e-6f && engine().ampBModel; }));
}

TEST_F(RigLoadingTest, DriveVariantsAreWrittenWhenMissingOrChangedAndLoaded)
{
    const auto& last = driveVariantFactoryCaptures[8];
    const auto file = Library::factoryFolder().getChildFile(last.fileName);
    file.deleteFile();
    processor->selectDriveVariant(12);
    juce::MemoryBlock stored;
    ASSERT_TRUE(file.loadFileAsData(stored));
    EXPECT_TRUE(stored.matches(last.data, static_cast<size_t>(last.size)));
    ASSERT_TRUE(settle([&] { return engine().driveModel != nullptr; }));

    // Same size, other content: rewritten too.
    static_cast<char*>(stored.getData())[20] ^= 0x01;
    ASSERT_TRUE(file.replaceWithData(stored.getData(), stored.getSize()));
    processor->selectDriveVariant(8);
    stored.reset(); // loading appends
    ASSERT_TRUE(file.loadFileAsData(stored));
    EXPECT_TRUE(stored.matches(last.data, static_cast<size_t>(last.size)));

    // The parameter picks the variant.
    const auto& second = driveVariantFactoryCaptures[1];
    Library::factoryFolder().getChildFile(second.fileName).deleteFile();
    setParameter(*processor, "ts9_variant", 1.0f);
    EXPECT_TRUE(Library::factoryFolder().getChildFile(second.fileName).existsAsFile());
}

// Automation on the audio thread is taken up by the timer; a restore that sets the variant on the
// message thread in between must not be undone by the change the timer still holds.
TEST_F(RigLoadingTest, ADriveVariantChangedOffTheMessageThreadGivesWayToALaterRestore)
{
    const auto variantFile = [](int index)
    {
        return Library::factoryFolder().getChildFile(
            driveVariantFactoryCaptures[static_cast<size_t>(index)].fileName);
    };
    std::thread([&] { setParameter(*processor, "ts9_variant", 1.0f); }).join();
    setParameter(*processor, "ts9_variant", 5.0f);
    variantFile(1).deleteFile();
    variantFile(5).deleteFile();
    // The timer's pass writes the variant it loads.
    ASSERT_TRUE(settle(
        [&]
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
            return variantFile(5).existsAsFile() || variantFile(1).existsAsFile();
        }));
    EXPECT_TRUE(variantFile(5).existsAsFile());
    EXPECT_FALSE(variantFile(1).existsAsFile());
}

TEST_F(RigLoadingTest, RemovingALibraryFileRespectsPresetsAndRescans)
{
    const auto capture = writeModel(rootFile("User/Amps/Used.zef"), 0.5f, "amp");
    processor->loadAmp(capture.getFullPathName());
    ASSERT_TRUE(processor->savePreset("Uses It"));
    EXPECT_EQ(processor->removeLibraryFile(capture, false), "in use by preset \"Uses It\"");
    EXPECT_NE(processor->libraryIndex.findByPath(capture.getFullPathName()), nullptr);
    EXPECT_EQ(processor->removeLibraryFile(capture, true), "");
    EXPECT_EQ(processor->libraryIndex.findByPath(capture.getFullPathName()), nullptr);
    EXPECT_TRUE(rootFile("_removed/Amps/Used.zef").existsAsFile());
    EXPECT_EQ(
        processor->removeLibraryFile(Library::factoryFolder().getChildFile("Amps/ZefRig Clean.zefx"), true),
        "factory content cannot be removed");
}

TEST_F(RigLoadingTest, AGainGroupCapturePlaysItsSweep)
{
    const auto member = Library::factoryFolder().getChildFile("Amps/Brit 800 - G076.zefx");
    processor->loadAmp(member.getFullPathName());
    EXPECT_TRUE(processor->hasSweep(ZefPluginProcessor::SweepSlot::amp));
    EXPECT_NEAR(value("dyn_gain"), 76.0f, 1e-4) << "the capture's place in its group";
    ASSERT_TRUE(settleLoads());
    EXPECT_EQ(state().getModelType(), "FullRange");
    ASSERT_TRUE(settle([&] { return engine().ampSweep.load() != nullptr; }));
    EXPECT_EQ(engine().ampSweep.load()->models.size(), 18u);

    // Restored from a project, the project's gain stands.
    setParameter(*processor, "dyn_gain", 30.0f);
    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    ZefPluginProcessor restored;
    restored.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    EXPECT_TRUE(restored.hasSweep(ZefPluginProcessor::SweepSlot::amp));
    EXPECT_NEAR(parameterValue(restored, "dyn_gain"), 30.0f, 1e-4);

    // A capture outside any group clears the sweep.
    processor->loadAmp(writeModel(rootFile("User/Amps/Single.zef"), 0.5f, "amp").getFullPathName());
    ASSERT_TRUE(settleLoads());
    EXPECT_FALSE(processor->hasSweep(ZefPluginProcessor::SweepSlot::amp));
    ASSERT_TRUE(settle([&] { return engine().ampSweep.load() == nullptr; }));
}

TEST_F(RigLoadingTest, TheDriveSlotPlaysTheChosenSweep)
{
    // The first preparation installed the built-in drive sweep.
    EXPECT_TRUE(processor->hasSweep(ZefPluginProcessor::SweepSlot::drive));
    ASSERT_TRUE(settle([&] { return engine().driveSweep.load() != nullptr; }));
    EXPECT_EQ(engine().driveSweep.load()->models.size(), 9u);

    EXPECT_FALSE(processor->selectDriveSweepGroup("No Such Pedal", ZefPluginProcessor::RememberGroup::yes));
    EXPECT_EQ(state().getDriveSweepGroup(), "");
    EXPECT_FALSE(processor->selectDriveSweepGroup("../Amps", ZefPluginProcessor::RememberGroup::yes));

    const auto* builtIn = engine().driveSweep.load();
    ASSERT_TRUE(processor->selectDriveSweepGroup("Jade Overdrive", ZefPluginProcessor::RememberGroup::yes));
    EXPECT_EQ(state().getDriveSweepGroup(), "Jade Overdrive");
    ASSERT_TRUE(settle([&] { return engine().driveSweep.load() != builtIn; }));

    ASSERT_TRUE(processor->selectDriveSweepGroup("", ZefPluginProcessor::RememberGroup::yes));
    EXPECT_EQ(state().getDriveSweepGroup(), "");
}

TEST_F(RigLoadingTest, ASweepLoadedBeforeTheFirstPreparationPlaysAtTheDeviceRate)
{
    ZefPluginProcessor early;
    early.parameterState.setDriveSweepGroup("No Such Pedal");
    early.loadAmp(Library::factoryFolder().getChildFile("Amps/Brit 800 - G047.zefx").getFullPathName());
    prepare(early, rate, blockSize);
    EXPECT_EQ(early.parameterState.getDriveSweepGroup(), "") << "a stored group without a sweep is cleared";
    ASSERT_TRUE(processUntil(early, buffer, [&] { return early.engine.ampSweep.load() != nullptr; }));
    // Configured for 48 kHz, the rate of the captures: no conversion, so no latency.
    for (const auto& model : early.engine.ampSweep.load()->models)
        EXPECT_EQ(model->getLatencySamples(), 0);
}

// ---- Start-up --------------------------------------------------------------------------------

class StartUpTest : public zef_test::LibraryFixture
{
protected:
    juce::ScopedJuceInitialiser_GUI messageThread;
};

TEST_F(StartUpTest, AFreshRootGetsTheFactoryLayoutAndASecondStartWritesNothing)
{
    {
        ZefPluginProcessor first;
    }
    const auto factory = Library::factoryFolder();
    for (const auto* path :
         {"Cabs/ZefRig.wavx", "Cabs/_rates/44100/ZefRig.wavx", "Cabs/_rates/96000/ZefRig.wavx",
          "Cabs/ZefRig.meta.json", "Amps/ZefRig High Gain.zefx", "Amps/Brit 800 - G100.zefx",
          "Amps/Brit 800 - G100.meta.json", "Amps/JCM800 British - Lead DI.zefx",
          "Presets/Brit 800 Gainstaged Breakup.presetx", "Presets/Rhythm ZefRig.presetx"})
    {
        EXPECT_TRUE(factory.getChildFile(path).existsAsFile()) << path;
    }
    // The library knows the factory content, with the sweep's metadata.
    Library::LibraryIndex index;
    ASSERT_TRUE(index.loadIndex());
    const auto* member =
        index.findByPath(factory.getChildFile("Amps/Brit 800 - G047.zefx").getFullPathName());
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->gainGroup, "Brit 800");
    EXPECT_EQ(member->gainPct, 47);
    EXPECT_EQ(member->modelType, 1);

    const auto past = juce::Time::getCurrentTime() - juce::RelativeTime::days(1);
    std::map<juce::String, juce::int64> before;
    for (const auto& file : factory.findChildFiles(juce::File::findFiles, true))
    {
        file.setLastModificationTime(past);
        before[file.getFullPathName()] = file.getLastModificationTime().toMilliseconds();
    }
    {
        ZefPluginProcessor second;
    }
    std::map<juce::String, juce::int64> after;
    for (const auto& file : factory.findChildFiles(juce::File::findFiles, true))
        after[file.getFullPathName()] = file.getLastModificationTime().toMilliseconds();
    EXPECT_EQ(after, before);
}
} // namespace
