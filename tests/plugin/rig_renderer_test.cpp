// The offline rig renderer: what it writes matches the engine playing the same sweep, block by
// block, with its fixed warm-up, padding, peak limit and file format; how it fails, stops and
// refuses a second render.
#include "capture/rig_renderer.h"
#include "engine/dyn_gain_set.h"
#include "engine/pedal_chain.h"
#include "engine/zef_model_processor.h"
#include "processor/sweep_builders.h"
#include "processor_test_support.h"
#include "trainer_test_support.h"

#include <gtest/gtest.h>

#include <random>

using Capture::RigRenderer;
using namespace trainer_test;

namespace
{
// Built from its UTF-8 bytes, this is the separator that the load-failure messages in
// FailuresNameTheirCause are expected to place between the slot's name and the file name.
const juce::String dash = juce::String(juce::CharPointer_UTF8("\xe2\x80\x94"));

// What a model in a slot was given, block by block.
struct BlockLog
{
    // One entry per call to process, in call order. Each entry holds channel 0 of that block, so
    // an entry's size is the number of samples in the block.
    std::vector<std::vector<float>> blocks;
};

// Passes the signal through unchanged and keeps a copy of every block it is given.
class RecordingModel final : public Model::IModelProcessor
{
public:
    // The log is shared with the test, so the test can still read it after the render's private
    // engine has destroyed this model.
    explicit RecordingModel(std::shared_ptr<BlockLog> logToUse)
        : log(std::move(logToUse))
    {
    }
    void prepare(double, int) override {}
    // Copies channel 0 and leaves the buffer untouched. The slot therefore passes the signal on as
    // it came, and the log holds exactly what the slot was handed, zero padding included.
    void process(juce::AudioBuffer<float>& buffer) noexcept override
    {
        const auto* samples = buffer.getReadPointer(0);
        log->blocks.emplace_back(samples, samples + buffer.getNumSamples());
    }
    [[nodiscard]] int getLatencySamples() const noexcept override { return 0; }
    [[nodiscard]] bool isLoaded() const noexcept override { return true; }
    void setFullQuality(bool) override {}
    [[nodiscard]] float getOutputGain() const noexcept override { return 1.0f; }

private:
    std::shared_ptr<BlockLog> log;
};

// Plays the drive slot alone, so the slot sees the input as it arrives.
void driveSlotOnly(AudioEngine& engine)
{
    // Both steps are needed. The chain string picks which stages play, and clearing off engages
    // the drive slot within that chain.
    engine.pedalOrder = parsePedalChain("ts9");
    engine.driveSlot.off = false;
}

// Each test gets its own folder, a three-weight amplifier capture, a 24000-sample sweep and one
// renderer. A test that renders more than once reuses the same renderer, one render after another.
class RigRendererTest : public ::testing::Test
{
protected:
    RigRendererTest()
    {
        // The counter rises with every fixture built in the process, so two tests in one run never
        // share a folder.
        static int counter = 0;
        folder = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                     .getChildFile("render-" + juce::String(++counter));
        (void)folder.createDirectory();
        amp = processor_test::writeLinearModel("render-amp.zef", {0.6f, 0.3f, -0.1f});
        sweep = folder.getChildFile("sweep.wav");
        // At 48 kHz, 24000 samples are 46 full blocks of 512 (23552 samples) and a last block of
        // 448. Every render of this sweep therefore goes through the padding of a short last
        // block.
        EXPECT_TRUE(writeMonoWav(sweep, sweepSignal(24000)));
    }

    // The fixed seed 3 makes the cabinet the same in every test. It is 2400 samples (50 ms at 48
    // kHz) of noise that decays by a factor of e every 300 samples, so the last sample is scaled
    // by about exp(-8), roughly 3e-4.
    juce::File impulseResponse()
    {
        const auto file = folder.getChildFile("cab.wav");
        std::vector<float> response(2400);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (std::size_t i = 0; i < response.size(); ++i)
            response[i] = noise(random) * std::exp(-static_cast<float>(i) / 300.0f);
        EXPECT_TRUE(writeMonoWav(file, response));
        return file;
    }

    // The smallest complete request: the fixture's sweep, its amplifier and an output file in the
    // test folder. Cabinets, pedals, the second amplifier and the setup are left unset for each
    // test to fill in.
    RigRenderer::Request request(const juce::String& outputName)
    {
        RigRenderer::Request r;
        r.input = sweep.getFullPathName();
        r.output = folder.getChildFile(outputName).getFullPathName();
        r.amp = amp.getFullPathName();
        return r;
    }

    // Renders on the renderer's thread and waits for its one report.
    std::pair<bool, juce::String> renderOnThread(RigRenderer::Request r)
    {
        // Shared ownership keeps the vector alive for the callback's copy and for this frame,
        // whichever of the two is left last.
        auto reports = std::make_shared<std::vector<std::pair<bool, juce::String>>>();
        EXPECT_TRUE(renderer.start(std::move(r), [reports](bool ok, const juce::String& message)
                                   { reports->emplace_back(ok, message); }));
        // The callback runs from the message loop, so this thread has to pump the loop until the
        // report is in. Waiting on the thread alone would never deliver the report.
        EXPECT_TRUE(dispatchUntil([&] { return !reports->empty(); }));
        EXPECT_TRUE(renderer.waitForThreadToExit(10000)); // it ends just after it posts the report
        // Another 20 ms of dispatch gives a second report time to arrive, so the size check below
        // catches a renderer that reports twice.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        EXPECT_EQ(reports->size(), 1u);
        // With no report at all, the test gets a failure with a message rather than reading from
        // an empty vector.
        return reports->empty() ? std::pair<bool, juce::String>{false, "no report"} : reports->front();
    }

    // Members are destroyed in reverse order, so the renderer goes before the message manager it
    // reports through.
    juce::ScopedJuceInitialiser_GUI gui;
    juce::File folder;
    juce::File amp;
    juce::File sweep;
    // One renderer serves the whole test. renderOnThread waits for its thread to end, so the next
    // start finds the renderer idle.
    RigRenderer renderer;
};

TEST_F(RigRendererTest, TheRenderIsTheEnginePlayingTheSweep)
{
    const auto cab = impulseResponse();
    // The same setup reaches the renderer's private engine through the request and the live engine
    // below, so both play with the same gains.
    const auto setup = [](AudioEngine& engine)
    {
        engine.outputGain = 0.7f;
        engine.inputGain = 1.2f;
    };
    auto r = request("render.wav");
    r.cabA = cab.getFullPathName();
    r.setup = setup;
    const auto [ok, message] = renderOnThread(r);
    ASSERT_TRUE(ok) << message;
    // A successful render reports an empty message.
    EXPECT_EQ(message, "");

    // The engine as the rig plays it: prepared with its cabinet, the amplifier swapped in, 187
    // blocks of silence, then the sweep in blocks of 512 with the last one padded.
    AudioEngine live;
    live.cabA.load(cab);
    // The reference engine uses the format the render is expected to play in: 48 kHz, blocks of
    // 512 and one channel. The cabinet is loaded before preparing, as in the rig.
    live.prepare(48000.0, 512, 1);
    auto model = std::make_unique<Model::ZefModelProcessor>();
    ASSERT_EQ(model->loadModelFile(amp.getFullPathName()), "");
    (void)live.swapAmpModel(std::move(model));
    setup(live);
    juce::AudioBuffer<float> block(1, 512);
    // 187 blocks of 512 are 95744 samples, just under two seconds at 48 kHz. This matches the
    // renderer's warm-up, so both engines start the sweep from the same state.
    for (int i = 0; i < 187; ++i)
    {
        block.clear();
        live.process(block);
    }
    const auto input = readWav(sweep).samples;
    std::vector<float> expected(input.size());
    for (std::size_t offset = 0; offset < input.size(); offset += 512)
    {
        // For the 24000-sample sweep, the last block takes 448 samples. The cleared remainder of
        // that block is the padding, and only the first count outputs are kept.
        const auto count = std::min<std::size_t>(512, input.size() - offset);
        block.clear();
        block.copyFrom(0, 0, input.data() + offset, static_cast<int>(count));
        live.process(block);
        std::copy(block.getReadPointer(0), block.getReadPointer(0) + count,
                  expected.begin() + static_cast<long>(offset));
    }
    float peak = 0.0f;
    for (const float x : expected)
        peak = std::max(peak, std::abs(x));
    // Requires a clearly audible result, so that a silent render cannot pass by matching a silent
    // reference.
    ASSERT_GT(peak, 0.01f);
    // 0.891 is -1 dB (10^(-1/20) is about 0.8913). A louder result is scaled as a whole so that
    // its peak lands on 0.891; for example, a peak of 1.2 gives a scale of 0.891 / 1.2, about
    // 0.7425. A quieter result keeps a scale of 1.
    const float scale = peak > 0.891f ? 0.891f / peak : 1.0f;

    const auto written = readWav(folder.getChildFile("render.wav"));
    EXPECT_EQ(written.rate, 48000.0);
    EXPECT_EQ(written.bits, 24);
    EXPECT_EQ(written.channels, 1);
    // The written file is as long as the input: neither the warm-up nor the padding reaches it.
    ASSERT_EQ(written.samples.size(), input.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(written.samples[i], expected[i] * scale, 2.5e-7f) << "sample " << i;
}

// The live processor's rig, snapshotted for a render, renders to what the processor's audio
// callback plays for the same input after the same warm-up. The input goes in at twice its level
// on channel 0 of a mono-in, stereo-out block, whose cleared second channel halves it again.
TEST_F(RigRendererTest, ARenderOfTheLiveRigIsWhatTheProcessorPlays)
{
    using namespace processor_test;
    const auto cab = impulseResponse();
    ZefPluginProcessor processor;
    processor.loadAmp(amp.getFullPathName());
    processor.loadCab(cab.getFullPathName());
    // The comparison below holds only if the snapshot carries every one of these settings into the
    // render.
    for (const auto& [id, value] : {std::pair{"input_gain", 4.0f},
                                    {"output_gain", -3.0f},
                                    {"tone_bass", 7.0f},
                                    {"tone_treble", 3.5f},
                                    {"amp_presence", 6.0f},
                                    {"eq_band_3", 4.5f},
                                    {"gate_threshold", -100.0f}})
        setParameter(processor, id, value);
    prepare(processor, 48000.0, 512);
    ASSERT_EQ(processor.getTotalNumInputChannels(), 1);
    ASSERT_EQ(processor.getTotalNumOutputChannels(), 2);
    juce::AudioBuffer<float> block(2, 512);
    // Blocks are played until the engine holds the amplifier, so the snapshot taken next names it.
    ASSERT_TRUE(processUntil(processor, block, [&] { return processor.engine.ampModel != nullptr; }));

    auto r = processor.snapshotRigForRender();
    EXPECT_EQ(r.amp, amp.getFullPathName());
    EXPECT_EQ(r.cabA, cab.getFullPathName());
    // No second amplifier was loaded, so the snapshot leaves that path empty.
    EXPECT_EQ(r.ampB, "");
    r.input = sweep.getFullPathName();
    r.output = folder.getChildFile("live-rig.wav").getFullPathName();
    // Settings changed after the snapshot do not reach the render.
    setParameter(processor, "output_gain", -12.0f);
    const auto [ok, message] = renderOnThread(r);
    ASSERT_TRUE(ok) << message;
    setParameter(processor, "output_gain", -3.0f);

    juce::MidiBuffer midi;
    // The same 187 blocks of silence the renderer plays first, so both begin the sweep from the
    // same state.
    for (int i = 0; i < 187; ++i)
    {
        block.clear();
        processor.processBlock(block, midi);
    }
    const auto input = readWav(sweep).samples;
    std::vector<float> expected(input.size());
    for (std::size_t offset = 0; offset < input.size(); offset += 512)
    {
        const auto count = std::min<std::size_t>(512, input.size() - offset);
        block.clear();
        for (std::size_t i = 0; i < count; ++i)
            block.setSample(0, static_cast<int>(i), 2.0f * input[offset + i]);
        processor.processBlock(block, midi);
        // Only channel 0 is compared, the channel the render writes from.
        std::copy(block.getReadPointer(0), block.getReadPointer(0) + count,
                  expected.begin() + static_cast<long>(offset));
    }
    float peak = 0.0f;
    for (const float x : expected)
        peak = std::max(peak, std::abs(x));
    ASSERT_GT(peak, 0.01f);
    const float scale = peak > 0.891f ? 0.891f / peak : 1.0f;

    const auto written = readWav(folder.getChildFile("live-rig.wav")).samples;
    ASSERT_EQ(written.size(), input.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(written[i], expected[i] * scale, 2.5e-7f) << "sample " << i;
}

TEST_F(RigRendererTest, ASweepOfOneHundredThousandSamplesTakesOneHundredNinetySixBlocks)
{
    // 100000 samples are 195 full blocks of 512 (99840 samples) plus a last block of 160.
    const auto signal = sweepSignal(100000);
    ASSERT_TRUE(writeMonoWav(sweep, signal));
    // The expected samples are the file's, read back as the renderer will read them, not the
    // generated signal.
    const auto stored = readWav(sweep).samples;
    auto log = std::make_shared<BlockLog>();
    auto r = request("long.wav");
    // The recording model takes the drive capture's place inside the renderer's own engine. The
    // log outlives that engine through the captured shared pointer.
    r.setup = [log](AudioEngine& engine)
    {
        driveSlotOnly(engine);
        (void)engine.swapDriveModel(std::make_unique<RecordingModel>(log));
    };
    const auto [ok, message] = renderOnThread(r);
    ASSERT_TRUE(ok) << message;

    // 187 warm-up blocks plus 196 sweep blocks, with no extra blocks after the sweep.
    ASSERT_EQ(log->blocks.size(), 187u + 196u);
    // Every warm-up block must be exact silence.
    for (std::size_t b = 0; b < 187; ++b)
        ASSERT_TRUE(
            std::all_of(log->blocks[b].begin(), log->blocks[b].end(), [](float x) { return x == 0.0f; }));
    // Every block is full length, including the last one, which the renderer pads rather than
    // shortens.
    for (const auto& blockSeen : log->blocks)
        ASSERT_EQ(blockSeen.size(), 512u);
    const auto& last = log->blocks.back();
    // The last block carries the final 160 input samples from 99840 on; the 352 samples after them
    // must be zeros.
    for (std::size_t i = 0; i < 160; ++i)
        EXPECT_EQ(last[i], stored[99840 + i]) << i;
    EXPECT_TRUE(std::all_of(last.begin() + 160, last.end(), [](float x) { return x == 0.0f; }));

    // The written file is trimmed back to the input's length.
    EXPECT_EQ(readWav(folder.getChildFile("long.wav")).samples.size(), 100000u);
}

// Peaks above 0.891 are scaled down to it, the whole render alike; lower ones are left alone.
TEST_F(RigRendererTest, ThePeakIsLimitedToMinusOneDecibel)
{
    // Renders with only the output gain set and returns the samples that were written.
    const auto renderWithGain = [&](const juce::String& name, float gain)
    {
        auto r = request(name);
        r.setup = [gain](AudioEngine& engine) { engine.outputGain = gain; };
        EXPECT_TRUE(renderOnThread(r).first);
        return readWav(folder.getChildFile(name)).samples;
    };
    // At an output gain of 0.1 the peak must stay under 0.5, far below the limit. The quiet render
    // is therefore written unscaled and serves as the reference shape.
    const auto quiet = renderWithGain("quiet.wav", 0.1f);
    float quietPeak = 0.0f;
    for (const float x : quiet)
        quietPeak = std::max(quietPeak, std::abs(x));
    ASSERT_GT(quietPeak, 0.01f);
    ASSERT_LT(quietPeak, 0.5f);

    // The gain is chosen so that the unlimited peak would equal the target. For example, with
    // quietPeak 0.2 and target 1.5 the gain is 0.1 x 1.5 / 0.2 = 0.75. A target of 1.5 is scaled
    // down to 0.891; 0.5 is below the limit and is written as it is.
    for (const float target : {1.5f, 0.5f})
    {
        const auto loud = renderWithGain("loud.wav", 0.1f * target / quietPeak);
        const float writtenPeak = std::min(target, 0.891f);
        ASSERT_EQ(loud.size(), quiet.size());
        float peak = 0.0f;
        for (std::size_t i = 0; i < loud.size(); ++i)
        {
            // Both files hold 24-bit samples (one step is 1.2e-7); the quiet one's error grows with
            // the scale.
            ASSERT_NEAR(loud[i], quiet[i] * writtenPeak / quietPeak,
                        2.5e-7f * (1.0f + writtenPeak / quietPeak))
                << target << " sample " << i;
            peak = std::max(peak, std::abs(loud[i]));
        }
        // The loudest written sample lands on the expected peak, 0.891 or 0.5.
        EXPECT_NEAR(peak, writtenPeak, 2.5e-7f * (1.0f + writtenPeak / quietPeak)) << target;
    }
}

TEST_F(RigRendererTest, AMissingImpulseResponseRendersWithoutTheCabinet)
{
    // The reference: the same request with no cabinet named at all.
    const auto plain = renderOnThread(request("plain.wav"));
    auto r = request("missing-cab.wav");
    r.cabA = folder.getChildFile("no such cab.wav").getFullPathName();
    r.cabB = folder.getChildFile("no such cab B.wav").getFullPathName();
    const auto withMissing = renderOnThread(r);
    ASSERT_TRUE(plain.first);
    ASSERT_TRUE(withMissing.first) << withMissing.second;
    // The outputs are equal sample for sample. Cabinet paths that cannot be read, in A and in B,
    // leave the render as if none were named, and the render still succeeds.
    EXPECT_EQ(readWav(folder.getChildFile("missing-cab.wav")).samples,
              readWav(folder.getChildFile("plain.wav")).samples);
}

// A stop before any block is played reports "cancelled" and leaves the output as it was.
TEST_F(RigRendererTest, StoppingDuringTheWarmUpWritesNothing)
{
    const auto output = folder.getChildFile("stopped.wav");
    // The second pass starts with a file already at the output path, holding text, so that any
    // write over it would show.
    for (const bool existedBefore : {false, true})
    {
        if (existedBefore)
        {
            ASSERT_TRUE(output.replaceWithText("an earlier render"));
        }
        auto r = request("stopped.wav");
        // The setup runs on the renderer's thread before the first block is played, so the stop
        // request is already set when the warm-up begins.
        r.setup = [this](AudioEngine&) { renderer.signalThreadShouldExit(); };
        const auto [ok, message] = renderOnThread(r);
        EXPECT_FALSE(ok);
        EXPECT_EQ(message, "cancelled");
        EXPECT_EQ(output.existsAsFile(), existedBefore);
        if (existedBefore)
        {
            EXPECT_EQ(output.loadFileAsString(), "an earlier render");
        }
        // One file is sweep.wav. The second, in the pass that created it, is stopped.wav itself,
        // so a cancelled render leaves no other file behind in the folder.
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), existedBefore ? 2 : 1); // sweep.wav
    }
}

TEST_F(RigRendererTest, FailuresNameTheirCause)
{
    const auto broken = folder.getChildFile("broken.zef");
    ASSERT_TRUE(broken.replaceWithText("{not a model"));
    const auto sweep44 = folder.getChildFile("sweep44.wav");
    ASSERT_TRUE(writeMonoWav(sweep44, sweepSignal(4410, 44100.0), 44100.0));
    // A plain file used as a folder name, so an output path beneath it cannot be created.
    const auto blocker = folder.getChildFile("a file");
    ASSERT_TRUE(blocker.replaceWithText("x"));

    struct Case
    {
        std::function<void(RigRenderer::Request&)> change;
        juce::String messageStart;
    };
    // Each case changes one field of an otherwise valid request. The model-load prefixes end in ":
    // ", after which the loader's own reason follows.
    const Case cases[] = {
        {[&](auto& r) { r.amp = folder.getChildFile("none.zef").getFullPathName(); },
         "Amp model failed to load " + dash + " none.zef: "},
        {[&](auto& r) { r.ampB = broken.getFullPathName(); },
         "Amp B model failed to load " + dash + " broken.zef: "},
        {[&](auto& r) { r.pedal = broken.getFullPathName(); },
         "Pedal capture failed to load " + dash + " broken.zef: "},
        {[&](auto& r) { r.variant = broken.getFullPathName(); },
         "TS9 capture failed to load " + dash + " broken.zef: "},
        {[&](auto& r) { r.input = folder.getChildFile("no sweep.wav").getFullPathName(); },
         "Could not read the trainer sweep at " + folder.getChildFile("no sweep.wav").getFullPathName()},
        {[&](auto& r) { r.input = sweep44.getFullPathName(); }, "Trainer sweep is not 48 kHz"},
        {[&](auto& r) { r.output = blocker.getChildFile("out.wav").getFullPathName(); },
         "Could not write " + blocker.getChildFile("out.wav").getFullPathName()},
    };
    for (const auto& c : cases)
    {
        auto r = request("failed.wav");
        c.change(r);
        const auto [ok, message] = renderOnThread(r);
        EXPECT_FALSE(ok) << c.messageStart;
        EXPECT_TRUE(message.startsWith(c.messageStart)) << message << " / " << c.messageStart;
        // For prefixes ending in ": ", the message must run past the prefix, so the cause from the
        // loader is included; for the other cases any non-empty message passes.
        EXPECT_GT(message.length(), c.messageStart.endsWith(": ") ? c.messageStart.length() : 0);
        // No failing case creates the output file.
        EXPECT_FALSE(folder.getChildFile("failed.wav").exists());
    }
}

TEST_F(RigRendererTest, ASecondStartWhileRenderingIsRefused)
{
    juce::WaitableEvent release;
    auto first = request("first.wav");
    // The setup blocks the first render on its thread for up to 60 s, until the test releases it.
    first.setup = [&release](AudioEngine&) { release.wait(60000); };
    auto reports = std::make_shared<int>(0);
    ASSERT_TRUE(renderer.start(first, [reports](bool, const juce::String&) { ++*reports; }));

    auto secondReports = std::make_shared<int>(0);
    // Refused while the first render is still busy. The callback given here must never run.
    EXPECT_FALSE(renderer.start(request("second.wav"),
                                [secondReports](bool, const juce::String&) { ++*secondReports; }));
    release.signal();
    ASSERT_TRUE(dispatchUntil([&] { return *reports == 1; }));
    // A further 20 ms of dispatch would show a late report from the refused start.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(*secondReports, 0);
    EXPECT_TRUE(folder.getChildFile("first.wav").existsAsFile());
    EXPECT_FALSE(folder.getChildFile("second.wav").exists());
}

// Sweeps lent through the set-up play in the render and are still whole after the private engine
// is gone.
TEST_F(RigRendererTest, ALentSweepOutlivesThePrivateEngine)
{
    const auto low = processor_test::writeLinearModel("sweep-low.zef", {0.2f});
    const auto high = processor_test::writeLinearModel("sweep-high.zef", {0.9f, 0.05f});
    // Built for 48 kHz and blocks of 512, the renderer's format. The sweep belongs to this test;
    // the engine only borrows it.
    std::shared_ptr<AudioEngine::DynGainSet> lent =
        loadGainSweep({{0, low.getFullPathName()}, {100, high.getFullPathName()}}, 48000.0, 512, true);
    ASSERT_NE(lent, nullptr);

    auto r = request("with-sweep.wav");
    r.setup = [lent](AudioEngine& engine)
    {
        driveSlotOnly(engine);
        // Position 1 plays the last capture alone, the one with weights 0.9 and 0.05.
        engine.driveSweepPosition = 1.0f;
        // The engine receives a bare pointer. The shared pointers held by the test and by the
        // setup's copy keep the sweep alive.
        engine.driveSweep.store(lent.get());
    };
    ASSERT_TRUE(renderOnThread(r).first);
    ASSERT_TRUE(renderOnThread(request("without-sweep.wav")).first);
    // The two renders must differ, so the lent sweep was really played.
    EXPECT_NE(readWav(folder.getChildFile("with-sweep.wav")).samples,
              readWav(folder.getChildFile("without-sweep.wav")).samples);

    ASSERT_EQ(lent->models.size(), 2u);
    // An impulse through the upper capture shows that the capture still runs after the private
    // engine is gone.
    juce::AudioBuffer<float> probe(1, 512);
    probe.clear();
    probe.setSample(0, 0, 1.0f);
    lent->models[1]->process(probe);
    EXPECT_NEAR(probe.getSample(0, 1), 0.05f, 1e-6f); // 0.9 x 0 + 0.05 x 1
}
} // namespace
