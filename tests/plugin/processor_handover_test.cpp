// How models and gain sweeps reach the audio thread and leave it: loads, clears, sweeps published
// and cleared, parked and deleted; and that processBlock allocates nothing while all of it happens.

#include "processor_test_support.h"

#include "engine/content_reader.h"

#include "support/alloc_counter.h"
#include "wav_test_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

using namespace processor_test;
using ModelSlot = ZefPluginProcessor::ModelSlot;
using SweepSlot = ZefPluginProcessor::SweepSlot;

namespace
{
// A pass-through capture that reports its deletion.
class TrackedModel final : public Model::IModelProcessor
{
public:
    explicit TrackedModel(std::shared_ptr<std::atomic<bool>> deletedFlag)
        : deleted(std::move(deletedFlag))
    {
    }
    ~TrackedModel() override { deleted->store(true); }

    void prepare(double, int) override {}
    void process(juce::AudioBuffer<float>&) noexcept override {}
    [[nodiscard]] int getLatencySamples() const noexcept override { return 0; }
    [[nodiscard]] bool isLoaded() const noexcept override { return true; }
    void setFullQuality(bool) override {}
    [[nodiscard]] float getOutputGain() const noexcept override { return 1.0f; }

private:
    std::shared_ptr<std::atomic<bool>> deleted;
};

// A two-capture sweep whose deletion can be observed.
struct TrackedSweep
{
    std::shared_ptr<std::atomic<bool>> deleted = std::make_shared<std::atomic<bool>>(false);
    AudioEngine::DynGainSet* pointer = nullptr;

    [[nodiscard]] std::unique_ptr<AudioEngine::DynGainSet> make()
    {
        auto sweep = std::make_unique<AudioEngine::DynGainSet>();
        sweep->models.push_back(std::make_unique<TrackedModel>(deleted));
        sweep->models.push_back(std::make_unique<TrackedModel>(std::make_shared<std::atomic<bool>>(false)));
        sweep->gains = {0.0f, 1.0f};
        sweep->lowCorr = {1.0f};
        sweep->highCorr = {1.0f};
        sweep->alignDelay = {0, 0};
        sweep->rings.resize(2);
        sweep->ringPos = {0, 0};
        pointer = sweep.get();
        return sweep;
    }
    [[nodiscard]] bool isDeleted() const { return deleted->load(); }
};

class HandOverTest : public ProcessorTest
{
protected:
    void SetUp() override { prepare(processor, 48000.0, block); }

    void processOneBlock()
    {
        buffer.clear();
        processor.processBlock(buffer, midi);
    }

    static constexpr int block = 256;
    ZefPluginProcessor processor;
    juce::AudioBuffer<float> buffer{2, block};
    juce::MidiBuffer midi;
};
} // namespace

TEST_F(HandOverTest, ModelLoadsArriveAndClearsEmptyTheSlot)
{
    const auto model = writeLinearModel("plain.zef", {0.5f});
    struct Slot
    {
        ModelSlot slot;
        std::unique_ptr<Model::IModelProcessor> AudioEngine::*field;
    };
    for (const auto& s :
         {Slot{ModelSlot::ampA, &AudioEngine::ampModel}, Slot{ModelSlot::ampB, &AudioEngine::ampBModel},
          Slot{ModelSlot::pedal, &AudioEngine::pedalModel}})
    {
        processor.requestModelLoad(s.slot, model.getFullPathName());
        ASSERT_TRUE(processUntil(processor, buffer, [&] { return (processor.engine.*s.field) != nullptr; }));
        processor.requestModelClear(s.slot);
        processOneBlock();
        EXPECT_EQ(processor.engine.*s.field, nullptr);
    }

    processor.requestModelLoad(ModelSlot::drive, model.getFullPathName());
    EXPECT_TRUE(processUntil(processor, buffer, [&] { return processor.engine.driveModel != nullptr; }));
}

// A clear made while the slot's load is still being built wins: the model it builds never plays.
TEST_F(HandOverTest, AClearRightAfterALoadLeavesTheSlotEmpty)
{
    const auto model = writeLinearModel("cleared.zef", {0.5f});
    const std::pair<ModelSlot, std::unique_ptr<Model::IModelProcessor> AudioEngine::*> slots[] = {
        {ModelSlot::ampA, &AudioEngine::ampModel},
        {ModelSlot::ampB, &AudioEngine::ampBModel},
        {ModelSlot::pedal, &AudioEngine::pedalModel}};
    for (const auto& [slot, field] : slots)
    {
        processor.requestModelLoad(slot, model.getFullPathName());
        processor.requestModelClear(slot);
    }
    // Long enough for the loaders to finish the tiny model and fall idle.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int blocksWithAModel = 0;
    while (std::chrono::steady_clock::now() < end)
    {
        processOneBlock();
        for (const auto& [slot, field] : slots)
            blocksWithAModel += (processor.engine.*field) != nullptr ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(blocksWithAModel, 0);
}

// While audio is stopped a clear and then a load are both waiting when audio starts again: the
// load, being newer, must play.
TEST_F(HandOverTest, ALoadAfterAClearInTheSameBlockPlays)
{
    const auto first = writeLinearModel("first.zef", {1.0f});
    const auto second = writeLinearModel("second.zef", {0.25f});
    processor.requestModelLoad(ModelSlot::ampA, first.getFullPathName());
    ASSERT_TRUE(processUntil(processor, buffer, [&] { return processor.engine.ampModel != nullptr; }));
    const auto* firstModel = processor.engine.ampModel.get();

    processor.requestModelClear(ModelSlot::ampA);
    processor.requestModelLoad(ModelSlot::ampA, second.getFullPathName());
    // The loader builds the model meanwhile; no block runs until it waits behind the clear.
    ASSERT_TRUE(waitFor([&] { return processor.isModelWaiting(ModelSlot::ampA); }));
    processOneBlock();
    EXPECT_NE(processor.engine.ampModel, nullptr);
    EXPECT_NE(processor.engine.ampModel.get(), firstModel);
}

// Serves every enciphered capture as one small model, each read taking long enough that a block
// started right after the request comes long before the model is built.
class SlowContentReader final : public ContentReader
{
public:
    [[nodiscard]] std::string readPlainText(const juce::File&) const override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return R"({"version": "0.7.0", "architecture": "Linear", "config": {"receptive_field": 1,)"
               R"( "bias": false}, "weights": [0.5], "sample_rate": 48000})";
    }
};

// A render that starts right after a project is restored, however slowly its captures load: its
// first block plays the restored amplifiers and cabinet, not the rig that played before.
TEST_F(HandOverTest, AnOfflineBlockRightAfterARestorePlaysTheRestoredRig)
{
    const auto folder = writeLinearModel("before.zef", {1.0f}).getParentDirectory();
    const auto cabinet = [&folder](const char* name, int length)
    {
        std::vector<float> response(static_cast<size_t>(length), 0.0f);
        for (size_t i = 0; i < response.size(); ++i)
            response[i] = static_cast<float>(std::pow(0.995, static_cast<double>(i)));
        const auto file = folder.getChildFile(name);
        wav_test_files::writeWav(file, {response}, 48000.0);
        return file;
    };
    const auto cabBefore = cabinet("before.wav", 100);
    const auto cabAfter = cabinet("after.wav", 3000);
    const auto slowCapture = folder.getChildFile("slow.zefx");
    ASSERT_TRUE(slowCapture.replaceWithText("served by the reader"));

    processor.setNonRealtime(true);
    processor.loadAmp(folder.getChildFile("before.zef").getFullPathName());
    processor.loadAmpB(folder.getChildFile("before.zef").getFullPathName());
    processor.loadCab(cabBefore.getFullPathName());
    processOneBlock();
    const auto* ampBefore = processor.engine.ampModel.get();
    const auto* ampBBefore = processor.engine.ampBModel.get();
    ASSERT_NE(ampBefore, nullptr);
    ASSERT_NE(ampBBefore, nullptr);
    const int irBefore = processor.engine.cabA.leftConvolver->getCurrentIRSize();

    auto& state = processor.parameterState;
    state.setModelPath(slowCapture.getFullPathName());
    state.setModel2Path(slowCapture.getFullPathName());
    state.setCabPath(cabAfter.getFullPathName());
    juce::MemoryBlock project;
    processor.getStateInformation(project);
    ContentReader::install(std::make_shared<SlowContentReader>());
    processor.setStateInformation(project.getData(), static_cast<int>(project.getSize()));
    processOneBlock();
    ContentReader::install(nullptr);

    EXPECT_NE(processor.engine.ampModel, nullptr);
    EXPECT_NE(processor.engine.ampModel.get(), ampBefore);
    EXPECT_NE(processor.engine.ampBModel, nullptr);
    EXPECT_NE(processor.engine.ampBModel.get(), ampBBefore);
    EXPECT_GT(processor.engine.cabA.leftConvolver->getCurrentIRSize(), irBefore);
}

TEST_F(HandOverTest, SweepPublishedTwiceBeforeABlockInstallsOnlyTheSecond)
{
    TrackedSweep first, second;
    processor.publishSweep(SweepSlot::amp, first.make());
    processor.publishSweep(SweepSlot::amp, second.make());
    EXPECT_TRUE(first.isDeleted()); // by the publisher
    EXPECT_TRUE(processor.hasSweep(SweepSlot::amp));
    processOneBlock();
    EXPECT_EQ(processor.engine.ampSweep.load(), second.pointer);
}

TEST_F(HandOverTest, AClearAndASweepBeforeTheSameBlockLeaveTheNewerAction)
{
    for (const auto slot : {SweepSlot::amp, SweepSlot::pedal})
    {
        auto& engineSlot = slot == SweepSlot::amp ? processor.engine.ampSweep : processor.engine.pedalSweep;
        TrackedSweep playing, next, last;
        processor.publishSweep(slot, playing.make());
        processOneBlock();
        ASSERT_EQ(engineSlot.load(), playing.pointer);

        // Clear, then publish: the new sweep plays.
        processor.requestSweepClear(slot);
        processor.publishSweep(slot, next.make());
        processOneBlock();
        EXPECT_EQ(engineSlot.load(), next.pointer);
        EXPECT_TRUE(processor.hasSweep(slot));

        // Publish, then clear: nothing plays.
        processor.publishSweep(slot, last.make());
        processor.requestSweepClear(slot);
        processOneBlock();
        EXPECT_EQ(engineSlot.load(), nullptr);
        EXPECT_FALSE(processor.hasSweep(slot));
    }
}

TEST_F(HandOverTest, DisplacedSweepsAreParkedOnceThenDeletedInPlace)
{
    TrackedSweep a, b, c, d;
    processor.publishSweep(SweepSlot::amp, a.make());
    processOneBlock();
    processor.publishSweep(SweepSlot::amp, b.make());
    processOneBlock(); // a is parked
    EXPECT_EQ(processor.engine.ampSweep.load(), b.pointer);
    EXPECT_FALSE(a.isDeleted());

    processor.publishSweep(SweepSlot::amp, c.make());
    processOneBlock(); // the parking slot is full: b is deleted by the audio thread
    EXPECT_EQ(processor.engine.ampSweep.load(), c.pointer);
    EXPECT_TRUE(b.isDeleted());
    EXPECT_FALSE(a.isDeleted());

    processor.retireSweep(SweepSlot::amp);
    EXPECT_TRUE(a.isDeleted());
    processor.publishSweep(SweepSlot::amp, d.make());
    processOneBlock(); // c is parked again
    EXPECT_FALSE(c.isDeleted());
}

TEST_F(HandOverTest, SweepsOfEverySlotAreDeletedWithTheProcessor)
{
    std::vector<TrackedSweep> sweeps(9);
    {
        ZefPluginProcessor local;
        prepare(local, 48000.0, block);
        juce::AudioBuffer<float> localBuffer(2, block);
        juce::MidiBuffer localMidi;
        for (int s = 0; s < 3; ++s)
        {
            const auto slot = static_cast<SweepSlot>(s);
            local.publishSweep(slot, sweeps[static_cast<size_t>(3 * s)].make());
            local.processBlock(localBuffer, localMidi);
            local.publishSweep(slot, sweeps[static_cast<size_t>(3 * s + 1)].make());
            local.processBlock(localBuffer, localMidi); // first parked, second installed
        }
        for (int s = 0; s < 3; ++s) // third pending
            local.publishSweep(static_cast<SweepSlot>(s), sweeps[static_cast<size_t>(3 * s + 2)].make());
        // The drive slot's retire slot already holds the built-in sweep that the first preparation
        // installed, so the first test sweep displaced there was deleted in place.
        for (size_t i = 0; i < sweeps.size(); ++i)
            EXPECT_EQ(sweeps[i].isDeleted(), i == 6) << i;
    }
    for (const auto& sweep : sweeps)
        EXPECT_TRUE(sweep.isDeleted());
}

// Only the first preparation installs the drive sweep of the state; a later one (a new device rate
// or block size) keeps the sweep that plays, whatever chose it since.
TEST_F(HandOverTest, ALaterPreparationKeepsTheDriveSweepThatPlays)
{
    processOneBlock(); // installs the built-in sweep of the first preparation
    ASSERT_NE(processor.engine.driveSweep.load(), nullptr);
    TrackedSweep chosen;
    processor.publishSweep(SweepSlot::drive, chosen.make());
    processOneBlock();
    ASSERT_EQ(processor.engine.driveSweep.load(), chosen.pointer);

    prepare(processor, 48000.0, block);
    processOneBlock();
    processOneBlock();
    EXPECT_EQ(processor.engine.driveSweep.load(), chosen.pointer);
    EXPECT_FALSE(chosen.isDeleted());
}

// Each drive sweep displaced from the drive slot waits for the message thread, which deletes it when
// the drive slot changes again.
TEST_F(HandOverTest, DisplacedDriveSweepsAreDeletedOnTheMessageThread)
{
    processOneBlock(); // installs the built-in sweep of the first preparation
    TrackedSweep tracked;
    processor.publishSweep(SweepSlot::drive, tracked.make());
    processOneBlock(); // the built-in sweep is parked
    ASSERT_EQ(processor.engine.driveSweep.load(), tracked.pointer);

    processor.selectBuiltInDriveSweep(true); // deletes the parked built-in sweep
    processOneBlock();                       // the tracked sweep is parked, not deleted
    EXPECT_NE(processor.engine.driveSweep.load(), tracked.pointer);
    EXPECT_FALSE(tracked.isDeleted());

    processor.selectBuiltInDriveSweep(true);
    EXPECT_TRUE(tracked.isDeleted());
    processOneBlock();
}

// Clearing the pedal first deletes the sweep parked from an earlier change, so the cleared sweep finds
// the retire slot free and is not deleted on the audio thread.
TEST_F(HandOverTest, ClearingThePedalDeletesNoSweepOnTheAudioThread)
{
    TrackedSweep first, second;
    processor.publishSweep(SweepSlot::pedal, first.make());
    processOneBlock();
    processor.publishSweep(SweepSlot::pedal, second.make());
    processOneBlock(); // the first sweep is parked
    ASSERT_EQ(processor.engine.pedalSweep.load(), second.pointer);

    processor.clearPedal();
    EXPECT_TRUE(first.isDeleted());
    processOneBlock();
    EXPECT_EQ(processor.engine.pedalSweep.load(), nullptr);
    EXPECT_FALSE(second.isDeleted()) << "parked for the message thread, not deleted in the block";
}

// Models asked for before the first preparation (the constructor's drive capture among them) are
// configured for the device's format before the audio thread installs them.
TEST_F(ProcessorTest, ModelsAskedForBeforeTheFirstPreparationInstallWithoutAllocating)
{
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocations cannot be counted under a sanitizer";

    const auto amp = writeLinearModel("early.zef", {0.6f, 0.2f});
    ZefPluginProcessor local;
    local.requestModelLoad(ModelSlot::ampA, amp.getFullPathName());
    local.requestModelLoad(ModelSlot::pedal, amp.getFullPathName());
    // Built at the loaders' default format before the device's format is known.
    ASSERT_TRUE(waitFor(
        [&] { return local.isModelWaiting(ModelSlot::ampA) && local.isModelWaiting(ModelSlot::pedal); }));
    prepare(local, 48000.0, 256);

    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    std::size_t allocations = 0;
    int blocks = 0;
    const auto end = std::chrono::steady_clock::now() + backgroundWorkLimit;
    const auto& engine = local.engine;
    while (std::chrono::steady_clock::now() < end &&
           !(engine.ampModel && engine.pedalModel && engine.driveModel))
    {
        buffer.clear();
        const zef_test::AllocationCounter counter;
        local.processBlock(buffer, midi);
        allocations += counter.count();
        ++blocks;
    }
    ASSERT_TRUE(engine.ampModel && engine.pedalModel && engine.driveModel);
    EXPECT_EQ(allocations, 0u) << "over " << blocks << " blocks";
}

// Paths the steady-state check below does not take: a 48 kHz capture resampled for a 44.1 kHz
// device, host blocks longer and shorter than prepared, a cabinet response arriving while playing,
// and a host that prepares with no block size.
TEST_F(ProcessorTest, ResamplingOddBlocksAndCabinetLoadsAllocateNothing)
{
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocations cannot be counted under a sanitizer";

    const auto amp = writeLinearModel("resampled.zef", {0.6f, 0.2f});
    const auto cab = amp.getSiblingFile("cab.wav");
    std::vector<float> response(512, 0.0f);
    response[0] = 1.0f;
    response[40] = 0.3f;
    wav_test_files::writeWav(cab, {response}, 48000.0);

    for (const int preparedBlock : {256, 0})
    {
        ZefPluginProcessor local;
        prepare(local, 44100.0, preparedBlock);
        local.requestModelLoad(ModelSlot::ampA, amp.getFullPathName());

        juce::MidiBuffer midi;
        std::size_t allocations = 0;
        float peak = 0.0f;
        long long clock = 0;
        const auto play = [&](int samples)
        {
            juce::AudioBuffer<float> buffer(2, samples);
            buffer.clear();
            for (int i = 0; i < samples; ++i)
                buffer.setSample(0, i, 0.3f * static_cast<float>(std::sin(0.05 * double(clock + i))));
            clock += samples;
            const zef_test::AllocationCounter counter;
            local.processBlock(buffer, midi);
            allocations += counter.count();
            peak = std::max(peak, buffer.getMagnitude(0, 0, samples));
        };

        const auto end = std::chrono::steady_clock::now() + backgroundWorkLimit;
        while (local.engine.ampModel == nullptr && std::chrono::steady_clock::now() < end)
            play(256);
        ASSERT_NE(local.engine.ampModel, nullptr) << "prepared block " << preparedBlock;
        for (const int samples : {1024, 17, 4096, 300, 1})
            play(samples);
        local.loadCab(cab.getFullPathName());
        for (int b = 0; b < 50; ++b)
            play(b % 2 == 0 ? 256 : 1000);
        peak = 0.0f;
        for (int b = 0; b < 20; ++b)
            play(256);

        EXPECT_TRUE(local.engine.cabA.isLoaded()) << "prepared block " << preparedBlock;
        EXPECT_EQ(allocations, 0u) << "prepared block " << preparedBlock;
        EXPECT_GT(peak, 0.01f) << "prepared block " << preparedBlock;
    }
}

// Model quality travels as new loads: the loaders build the models again at the new quality and the
// audio thread swaps them in.
TEST_F(HandOverTest, QualityChangeRebuildsTheModelsInUse)
{
    const auto model = writeLinearModel("quality.zef", {1.0f});
    processor.requestModelLoad(ModelSlot::ampA, model.getFullPathName());
    processor.requestModelLoad(ModelSlot::pedal, model.getFullPathName());
    ASSERT_TRUE(processUntil(
        processor, buffer,
        [&] { return processor.engine.ampModel != nullptr && processor.engine.pedalModel != nullptr; }));
    const auto* ampBefore = processor.engine.ampModel.get();
    const auto* pedalBefore = processor.engine.pedalModel.get();

    setParameter(processor, "model_quality", 0.0f);
    ASSERT_TRUE(processUntil(processor, buffer,
                             [&]
                             {
                                 return processor.engine.ampModel.get() != ampBefore &&
                                        processor.engine.pedalModel.get() != pedalBefore;
                             }));
    EXPECT_EQ(processor.engine.ampBModel, nullptr); // nothing was loaded there
}

// A host automating the quality or the drive variant calls the listener on its audio thread: the
// change allocates nothing there and the processor's timer carries it out on the message thread.
TEST_F(HandOverTest, AutomationOnTheAudioThreadIsCarriedOutByTheTimer)
{
    const auto model = writeLinearModel("automated.zef", {1.0f});
    processor.requestModelLoad(ModelSlot::ampA, model.getFullPathName());
    ASSERT_TRUE(processUntil(
        processor, buffer,
        [&] { return processor.engine.ampModel != nullptr && processor.engine.driveModel != nullptr; }));
    const auto* ampBefore = processor.engine.ampModel.get();
    const auto* driveBefore = processor.engine.driveModel.get();

    std::size_t allocations = 0;
    std::thread audio(
        [&]
        {
            const zef_test::AllocationCounter counter;
            setParameter(processor, "model_quality", 0.0f);
            setParameter(processor, "ts9_variant", 5.0f);
            allocations = counter.count();
        });
    audio.join();
    if (zef_test::AllocationCounter::active())
    {
        EXPECT_EQ(allocations, 0u);
    }

    const auto end = std::chrono::steady_clock::now() + backgroundWorkLimit;
    while (std::chrono::steady_clock::now() < end &&
           (processor.engine.ampModel.get() == ampBefore || processor.engine.driveModel.get() == driveBefore))
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        processOneBlock();
    }
    EXPECT_NE(processor.engine.ampModel.get(), ampBefore);
    EXPECT_NE(processor.engine.driveModel.get(), driveBefore);
}

//==============================================================================
// A full rig plays many blocks while models arrive, sweeps come and go and parameters move: the
// audio callback allocates nothing.
TEST_F(HandOverTest, ProcessBlockAllocatesNothing)
{
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocations cannot be counted under a sanitizer";

    const auto amp = writeLinearModel("amp.zef", {0.6f, 0.2f, 0.1f});
    const auto ampB = writeLinearModel("ampB.zef", {0.8f});
    const auto pedal = writeLinearModel("pedal.zef", {1.2f, -0.1f});
    for (const char* id :
         {"pedal_zef_bypass", "ts9_bypass", "comp_bypass", "pitch_bypass", "phaser_bypass", "flanger_bypass",
          "trem_bypass", "boost_bypass", "wah_bypass", "peq_bypass", "mb_bypass"})
        setParameter(processor, id, 1.0f);
    setParameter(processor, "amp_mode", 1.0f);
    setParameter(processor, "cab_mode", 1.0f);
    processor.setPedalChainOrder("comp,ts9,zef,pitch,phaser,flanger,trem,chorus");
    processor.requestModelLoad(ModelSlot::ampA, amp.getFullPathName());
    processor.requestModelLoad(ModelSlot::ampB, ampB.getFullPathName());
    processor.requestModelLoad(ModelSlot::pedal, pedal.getFullPathName());
    processor.requestModelLoad(ModelSlot::drive, pedal.getFullPathName());
    ASSERT_TRUE(processUntil(processor, buffer,
                             [&]
                             {
                                 const auto& e = processor.engine;
                                 return e.ampModel && e.ampBModel && e.pedalModel && e.driveModel;
                             }));

    long long clock = 0;
    std::size_t allocations = 0;
    const auto countedBlocks = [&](int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            for (int i = 0; i < block; ++i)
                buffer.setSample(
                    0, i,
                    0.3f * static_cast<float>(std::sin(2.0 * pi * 220.0 * double(clock + i) / 48000.0)));
            clock += block;
            zef_test::AllocationCounter counter;
            processor.processBlock(buffer, midi);
            allocations += counter.count();
        }
    };
    // Plays counted blocks until `done` holds; false when it never does.
    const auto countedUntil = [&](const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + backgroundWorkLimit;
        while (!done())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            countedBlocks(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    countedBlocks(200); // warm-up
    allocations = 0;

    // A model hand-over.
    const auto* ampBefore = processor.engine.ampModel.get();
    processor.requestModelLoad(ModelSlot::ampA, ampB.getFullPathName());
    ASSERT_TRUE(countedUntil([&] { return processor.engine.ampModel.get() != ampBefore; }));

    // Sweeps arriving, displaced, parked, deleted in place and cleared.
    std::vector<TrackedSweep> sweeps(8);
    for (size_t s = 0; s < sweeps.size(); ++s)
    {
        processor.publishSweep(s % 2 == 0 ? SweepSlot::amp : SweepSlot::drive, sweeps[s].make());
        countedBlocks(3);
    }
    processor.requestSweepClear(SweepSlot::amp);
    countedBlocks(3);

    // Parameters moving between blocks.
    const std::pair<const char*, float> moves[] = {
        {"input_gain", 6.0f}, {"delay_time", 120.0f},    {"reverb_algo", 1.0f},   {"reverb_algo", 2.0f},
        {"amp_mode", 0.0f},   {"tone_bass", 5.0f},       {"peq_2_freq", 3000.0f}, {"mb_xover_1", 2000.0f},
        {"wah_mode", 1.0f},   {"pitch_semitones", 7.0f}, {"delay_mode", 3.0f},    {"cab2_align", 1.0f},
        {"gate_post", 1.0f},  {"delay_sync", 1.0f},      {"eq_bypass", 1.0f},     {"output_gain", -12.0f}};
    for (const auto& [id, value] : moves)
    {
        setParameter(processor, id, value);
        countedBlocks(4);
    }

    // A quality change: every model in use is built again and swapped in.
    const auto* pedalBefore = processor.engine.pedalModel.get();
    setParameter(processor, "model_quality", 0.0f);
    ASSERT_TRUE(countedUntil([&] { return processor.engine.pedalModel.get() != pedalBefore; }));
    countedBlocks(50);

    EXPECT_EQ(allocations, 0u);
}
