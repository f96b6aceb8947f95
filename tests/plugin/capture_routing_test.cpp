// The capture routing on a real AudioDeviceManager and AudioProcessorPlayer with a loopback
// interface of named channels: switching to the capture channels and back, live A/B with the
// player's two-input layout, the refusals, the stored channels and the page's routing state.
#include "capture_test_support.h"
#include "loopback_audio_device.h"
#include "processor/plugin_processor.h"
#include "support/scoped_file_size_limit.h"
#include "trainer_test_support.h"

#include "capture/capture_routing.h"
#include "editor/plugin_editor.h"

#include <gtest/gtest.h>
#include <juce_audio_utils/juce_audio_utils.h>

namespace
{
using namespace capture_test;
using Capture::CaptureEngine;
using Capture::CaptureRouting;

// Builds a channel mask from a list of indices. For example, {0, 1} sets bits 0 and 1, and an
// empty list gives an empty mask, which opens no channels of that direction.
juce::BigInteger channels(std::initializer_list<int> list)
{
    juce::BigInteger bits;
    for (const int channel : list)
        bits.setBit(channel);
    return bits;
}

// Runs the processor through a real AudioProcessorPlayer on the loopback device type. The main
// set-up every test starts from, and expects back after a restore, is input 0 with outputs 0 and
// 1.
class CaptureRoutingTest : public ::testing::Test
{
protected:
    // The loopback type must be registered and selected before openMain, because
    // setAudioDeviceSetup opens a device of the current type. The player only gets the processor
    // after the device is open.
    void SetUp() override
    {
        devices.addAudioDeviceType(std::make_unique<LoopbackDeviceType>(world));
        devices.setCurrentAudioDeviceType("Loopback", true);
        openMain({0}, {0, 1});
        player.setProcessor(processor.get());
        devices.addAudioCallback(&player);
    }

    // The routing goes first so that its destructor can give the main set-up back while the device
    // is still open. The callback is removed before the player drops the processor, so no block
    // reaches a detached player.
    void TearDown() override
    {
        routing.reset();
        devices.removeAudioCallback(&player);
        player.setProcessor(nullptr);
        devices.closeAudioDevice();
    }

    // Default channels are switched off so that the two masks are used exactly as given. The block
    // size defaults to 512, which sets the live A/B capacity of 4096 seen in later tests.
    void openMain(std::initializer_list<int> ins, std::initializer_list<int> outs, int blockSize = 512)
    {
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.inputDeviceName = "Interface";
        setup.outputDeviceName = "Interface";
        setup.sampleRate = 48000.0;
        setup.bufferSize = blockSize;
        setup.useDefaultInputChannels = false;
        setup.useDefaultOutputChannels = false;
        setup.inputChannels = channels(ins);
        setup.outputChannels = channels(outs);
        // An empty string from setAudioDeviceSetup means the device opened with this set-up.
        ASSERT_EQ(devices.setAudioDeviceSetup(setup, true), "");
    }

    // Needs an open device of the loopback type, because the cast result is dereferenced directly.
    [[nodiscard]] LoopbackDevice& device() const
    {
        return *dynamic_cast<LoopbackDevice*>(devices.getCurrentAudioDevice());
    }
    [[nodiscard]] juce::BigInteger activeInputs() const { return device().getActiveInputChannels(); }
    [[nodiscard]] juce::BigInteger activeOutputs() const { return device().getActiveOutputChannels(); }
    [[nodiscard]] CaptureEngine& engine() const { return processor->captureEngine; }

    // setChannels also stores the choice in the settings file, as the stored-file test reads back.
    // A channel of -1 stands for the main routing.
    void makeRouting(int in, int out)
    {
        routing = std::make_unique<CaptureRouting>(&devices, engine());
        routing->setChannels(in, out);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    LoopbackWorld world;
    juce::AudioDeviceManager devices;
    juce::AudioProcessorPlayer player;
    std::unique_ptr<ZefPluginProcessor> processor = std::make_unique<ZefPluginProcessor>();
    std::unique_ptr<CaptureRouting> routing;
};

// The gains key is {input, output}, so {2, 0} returns output 0 on input 2 at half level. The
// guitar's constant 0.3 on input 0 must not reach the take.
TEST_F(CaptureRoutingTest, ARecordingUsesTheCaptureInputAndTheMainOutputsThenTheMainSetUpReturns)
{
    // The player's amplifier returns on "Mic" (input 2) at half level; the guitar stays on input 0.
    world.gains[{2, 0}] = 0.5f;
    world.sources[0] = [](long long) { return 0.3f; };
    // An output of -1 keeps the main outputs, so switching opens only input 2 together with
    // outputs 0 and 1.
    makeRouting(2, -1);
    ASSERT_EQ(routing->switchToCaptureRouting(), "");
    EXPECT_TRUE(routing->isActive());
    EXPECT_EQ(activeInputs(), channels({2}));
    EXPECT_EQ(activeOutputs(), channels({0, 1}));

    const auto sweep = sweepSamples(0.2);
    ASSERT_EQ(engine().startCapture(writeSweep("routed.wav", {sweep}), 0.0f), "");
    // While a recording runs, restoreWhenIdle leaves the capture routing in place.
    routing->restoreWhenIdle(); // still recording: stays switched
    EXPECT_TRUE(routing->isActive());
    // world.time is the loopback's sample clock, so start is where this test's output begins in
    // world.outputs.
    const long long start = world.time;
    device().pump(30);
    ASSERT_EQ(engine().recordingState(), CaptureEngine::recordingFinished);

    // The sweep went out of the main outputs; the recording is input 2: the sweep, delayed and halved.
    const auto* recording = engine().recordingBuffer();
    // Every 17th sample is checked, which covers the sweep without comparing each sample.
    for (int k = 0; k < static_cast<int>(sweep.size()); k += 17)
    {
        ASSERT_EQ(world.outputs[0][static_cast<size_t>(start + k)], sweep[static_cast<size_t>(k)]);
        ASSERT_EQ(world.outputs[1][static_cast<size_t>(start + k)], sweep[static_cast<size_t>(k)]);
        // The return carries nothing until world.delay samples have passed. From then on it is
        // half the sweep shifted by the delay, so k equal to world.delay expects 0.5 times
        // sweep[0].
        const float expected = k >= world.delay ? 0.5f * sweep[static_cast<size_t>(k - world.delay)] : 0.0f;
        ASSERT_FLOAT_EQ(recording->getSample(0, k), expected) << k;
    }

    // With the recording finished the engine is idle, so this call switches back. The processor is
    // then laid out for one input again.
    routing->restoreWhenIdle();
    EXPECT_FALSE(routing->isActive());
    EXPECT_EQ(activeInputs(), channels({0}));
    EXPECT_EQ(activeOutputs(), channels({0, 1}));
    EXPECT_EQ(processor->getTotalNumInputChannels(), 1);
}

// The onset is the planted delay plus the index of the chirp's first loud sample. This matches the
// processor test, where a 600-sample loopback gives 600 plus that index.
TEST_F(CaptureRoutingTest, TheIoTestThroughTheInterfaceMeasuresThePlantedDelay)
{
    world.gains[{3, 2}] = 1.0f; // "Send" (output 2) comes back on "Line" (input 3)
    world.delay = 1000;
    makeRouting(3, 2);
    ASSERT_EQ(routing->switchToCaptureRouting(), "");
    EXPECT_EQ(activeInputs(), channels({3}));
    EXPECT_EQ(activeOutputs(), channels({2}));
    ASSERT_EQ(engine().startIoTest(), "");
    device().pump(400);
    ASSERT_EQ(engine().testPhase(), CaptureEngine::testFinished);
    EXPECT_EQ(engine().testOnset(), 1000 + firstLoudChirpIndex(1.0f, fs48));
    engine().analyseIoTest();
    // The path is a pure delay at unit gain, so the analysis finds an ESR of essentially zero.
    EXPECT_NEAR(engine().testEsr(), 0.0, 1e-12);
    routing->restoreWhenIdle();
    EXPECT_EQ(activeInputs(), channels({0}));
}

// Live A/B opens the main input and the capture input together, {0, 1}, and the main output plus
// the capture output, {0, 3}. With 512-sample blocks the engine's scratch holds 4096 samples.
TEST_F(CaptureRoutingTest, LiveABSendsTheGuitarToTheAmplifierAndMonitorsItsReturn)
{
    const auto guitar = [](long long t) { return 0.2f * static_cast<float>(std::sin(0.05 * double(t))); };
    world.sources[0] = guitar;
    world.gains[{1, 3}] = 0.5f; // the real amplifier: "Phones" out 3 back on "Return" in 1
    makeRouting(1, 3);
    ASSERT_EQ(routing->startLiveAB(), "");
    EXPECT_EQ(activeInputs(), channels({0, 1}));
    EXPECT_EQ(activeOutputs(), channels({0, 3}));
    EXPECT_EQ(processor->getTotalNumInputChannels(), 2); // the player's two-input layout
    EXPECT_EQ(engine().liveCapacity(), 4096);

    const long long start = world.time;
    device().pump(8);
    // Output 3 carries the dry guitar to the amplifier. Output 0 monitors the return at unit gain
    // because no model plays. Output 1 stays silent.
    for (long long t = start; t < world.time; t += 7)
    {
        const auto i = static_cast<size_t>(t);
        ASSERT_FLOAT_EQ(world.outputs[3][i], guitar(t)) << t;
        ASSERT_FLOAT_EQ(world.outputs[0][i], world.inputAt(1, t)) << t; // no model: unit level
        ASSERT_EQ(world.outputs[1][i], 0.0f);
    }
    // Source "model" without a model: silence on the monitor, the amplifier still fed.
    engine().compareSource.store(CaptureEngine::compareModel);
    // The source switch takes effect from the next block, so only samples after this point are
    // checked.
    const long long second = world.time;
    device().pump(2);
    for (long long t = second; t < world.time; t += 7)
    {
        ASSERT_EQ(world.outputs[0][static_cast<size_t>(t)], 0.0f);
        ASSERT_FLOAT_EQ(world.outputs[3][static_cast<size_t>(t)], guitar(t));
    }

    routing->stopLiveAB();
    EXPECT_FALSE(engine().liveAB.load());
    EXPECT_FALSE(routing->isActive());
    EXPECT_EQ(activeInputs(), channels({0}));
    EXPECT_EQ(activeOutputs(), channels({0, 1}));
    EXPECT_EQ(processor->getTotalNumInputChannels(), 1);
}

// Here the active inputs are {1, 3}, so buffer channel 0 is the capture input 1 and buffer channel
// 1 is the main input 3. The routing must map those indices itself. With 4096-sample blocks the
// capacity doubles the block, to 8192.
TEST_F(CaptureRoutingTest, LiveABWorksOutTheBufferIndicesAndTheCapacity)
{
    // Main input 3 above capture input 1: the main input is buffer channel 1.
    openMain({3}, {0, 1}, 4096);
    world.sources[3] = [](long long) { return 0.25f; };
    world.sources[1] = [](long long) { return -0.125f; };
    makeRouting(1, 2);
    ASSERT_EQ(routing->startLiveAB(), "");
    EXPECT_EQ(engine().liveCapacity(), 8192);
    const long long start = world.time;
    device().pump(1);
    // The sources are constant, so any sample inside the pumped block shows the routing. Sample 5
    // is taken.
    EXPECT_EQ(world.outputs[2][static_cast<size_t>(start + 5)], 0.25f);   // dry guitar to the amplifier
    EXPECT_EQ(world.outputs[0][static_cast<size_t>(start + 5)], -0.125f); // its return on the monitor
    routing->stopLiveAB();
}

// The player changes the channels in the audio settings while live A/B runs. Until the editor's
// timer notices, nothing plays; then live A/B ends and the main set-up returns.
TEST_F(CaptureRoutingTest, LiveABStopsWhenThePlayerChangesItsChannels)
{
    struct Case
    {
        const char* what;
        std::initializer_list<int> ins, outs;
    };
    world.sources[0] = [](long long t) { return 0.2f * static_cast<float>(std::sin(0.05 * double(t))); };
    world.sources[1] = [](long long) { return 0.1f; }; // the amplifier's return
    // These static editor hooks reach every editor built afterwards. They are reset at the end so
    // that other tests get the default page and device source.
    ZefPluginEditor::pageViewMode = ZefPluginEditor::PageViewMode::bridgeOnly;
    ZefPluginEditor::deviceManagerSource = [this] { return &devices; };
    // A routing with no device manager only stores channels 1 and 3 to the settings file, which
    // each editor's own routing then loads.
    Capture::CaptureRouting(nullptr, engine()).setChannels(1, 3);
    for (const auto& c : {Case{"Main R ticked", {0, 1}, {0, 1, 3}}, Case{"Main L unticked", {0, 1}, {3}},
                          Case{"the guitar moved above the return", {1, 2}, {0, 3}}})
    {
        SCOPED_TRACE(c.what);
        ZefPluginEditor editor(*processor);
        // With the timer stopped, the test decides exactly when timerCallback runs.
        editor.stopTimer();
        ASSERT_EQ(editor.startLiveAB(), "");
        device().pump(1);

        auto setup = devices.getAudioDeviceSetup();
        setup.inputChannels = channels(c.ins);
        setup.outputChannels = channels(c.outs);
        ASSERT_EQ(devices.setAudioDeviceSetup(setup, true), "");
        const long long start = world.time;
        device().pump(2);
        // Every sample written since the change must be zero: the count of zeros equals the
        // samples elapsed, on each output.
        for (size_t out = 0; out < world.outputs.size(); ++out)
        {
            const auto& played = world.outputs[out];
            EXPECT_EQ(std::count(played.begin() + start, played.end(), 0.0f), world.time - start)
                << "output " << out;
        }

        // A single timer tick notices the changed channels, ends live A/B and restores the main
        // set-up. This holds in all three cases.
        editor.timerCallback();
        EXPECT_FALSE(engine().liveAB.load());
        EXPECT_FALSE(editor.getCaptureRouting().isActive());
        EXPECT_EQ(activeInputs(), channels({0}));
        EXPECT_EQ(activeOutputs(), channels({0, 1}));
    }
    ZefPluginEditor::deviceManagerSource = nullptr;
    ZefPluginEditor::pageViewMode = ZefPluginEditor::PageViewMode::webView;
}

// A rate or buffer size picked while live A/B runs keeps it going, with scratch for the new block.
TEST_F(CaptureRoutingTest, LiveABGoesOnAtTheBufferSizeAndRateThePlayerPicks)
{
    struct Case
    {
        int bufferSize;
        double rate;
        int capacity;
    };
    const auto guitar = [](long long t) { return 0.2f * static_cast<float>(std::sin(0.05 * double(t))); };
    world.sources[0] = guitar;
    world.sources[1] = [](long long) { return -0.125f; }; // the amplifier's return
    makeRouting(1, 3);
    ASSERT_EQ(routing->startLiveAB(), "");
    // The capacity works out as twice the block with a floor of 4096. So 6144 gives 12288, 8192
    // gives 16384, and 256 at 44.1 kHz stays at 4096.
    for (const auto& c : {Case{6144, 48000.0, 12288}, Case{8192, 48000.0, 16384}, Case{256, 44100.0, 4096}})
    {
        SCOPED_TRACE(c.bufferSize);
        auto setup = devices.getAudioDeviceSetup();
        setup.bufferSize = c.bufferSize;
        setup.sampleRate = c.rate;
        ASSERT_EQ(devices.setAudioDeviceSetup(setup, true), "");
        ASSERT_EQ(device().getCurrentBufferSizeSamples(), c.bufferSize);
        // The device manager has already restarted the device, so the routing is told by hand to
        // follow it. It keeps live A/B running with new scratch instead of ending it.
        routing->followDeviceRestart();
        EXPECT_TRUE(engine().liveAB.load());
        EXPECT_EQ(engine().liveCapacity(), c.capacity);
        EXPECT_EQ(activeInputs(), channels({0, 1}));
        EXPECT_EQ(activeOutputs(), channels({0, 3}));

        const long long start = world.time;
        device().pump(2);
        for (long long t = start; t < world.time; t += 7)
        {
            const auto i = static_cast<size_t>(t);
            ASSERT_FLOAT_EQ(world.outputs[3][i], guitar(t)) << t;
            ASSERT_EQ(world.outputs[0][i], -0.125f) << t;
        }
    }
    routing->stopLiveAB();
    EXPECT_EQ(activeOutputs(), channels({0, 1}));
}

// Each refusal is checked in the order the routing tests its conditions. With no device manager
// live A/B is refused outright, and switchToCaptureRouting returns empty but stays inactive.
TEST_F(CaptureRoutingTest, LiveABRefusalsInTheirOrder)
{
    CaptureRouting plugIn(nullptr, engine());
    plugIn.setChannels(1, 2);
    EXPECT_EQ(plugIn.startLiveAB(), "Live A/B only works in the standalone app");
    EXPECT_EQ(plugIn.switchToCaptureRouting(), "");
    EXPECT_FALSE(plugIn.isActive());

    // An input of -1 means main, which live A/B refuses. An input of 0 or an output of 0 coincides
    // with the main channels, and that is refused too.
    makeRouting(-1, 2);
    EXPECT_EQ(routing->startLiveAB(), "Set dedicated CAPTURE I/O channels first (not MAIN)");
    routing->setChannels(0, 2);
    EXPECT_EQ(routing->startLiveAB(), "Capture I/O must differ from the main I/O for live A/B");
    routing->setChannels(1, 0);
    EXPECT_EQ(routing->startLiveAB(), "Capture I/O must differ from the main I/O for live A/B");

    // With no main input open, live A/B has nothing to route. The main set-up is reopened straight
    // after.
    openMain({}, {0, 1});
    routing->setChannels(1, 2);
    EXPECT_EQ(routing->startLiveAB(), "The main routing has no active input/output");
    openMain({0}, {0, 1});

    // Once the capture routing is switched, live A/B refuses rather than take it over.
    ASSERT_EQ(routing->switchToCaptureRouting(), "");
    EXPECT_EQ(routing->startLiveAB(), "Capture routing is already in use");
    routing->restoreMainRouting();

    // The engine refuses while recording: the main set-up is back at once.
    ASSERT_EQ(engine().startCapture(writeSweep("busy.wav", {sweepSamples(0.1)}), 0.0f), "");
    EXPECT_EQ(routing->startLiveAB(),
              juce::String::fromUTF8("Capture in progress \xe2\x80\x94 stop it first"));
    EXPECT_FALSE(routing->isActive());
    EXPECT_EQ(activeInputs(), channels({0}));
    EXPECT_EQ(activeOutputs(), channels({0, 1}));
}

TEST_F(CaptureRoutingTest, ARefusedSwitchRestoresTheMainRouting)
{
    // The loopback refuses to open input 3 with this text, and the routing prefixes its own
    // message. The device stays open on the main channels.
    world.refusedInputs[3] = "Line input is in use by another program";
    makeRouting(3, -1);
    EXPECT_EQ(routing->switchToCaptureRouting(),
              "Could not open the capture channels: Line input is in use by another program");
    EXPECT_FALSE(routing->isActive());
    ASSERT_NE(devices.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(activeInputs(), channels({0}));
    EXPECT_EQ(activeOutputs(), channels({0, 1}));
}

// The standalone opens its device on the default channels for one input and two outputs; a capture
// set-up leaves other channel counts in the manager, and the player's channels must still come back.
TEST_F(CaptureRoutingTest, AMainSetUpOnDefaultChannelsComesBackWithItsOwnChannels)
{
    struct Case
    {
        const char* what;
        int in, out;
        bool live;
    };
    // Each case starts from default channels, reset on every pass. It must come back to input 0
    // and outputs 0 and 1 whether it ran a switch or live A/B.
    for (const auto& c :
         {Case{"an I/O test", 2, 3, false}, Case{"a recording", 2, -1, false}, Case{"live A/B", 1, 2, true}})
    {
        auto setup = devices.getAudioDeviceSetup();
        setup.useDefaultInputChannels = true;
        setup.useDefaultOutputChannels = true;
        ASSERT_EQ(devices.setAudioDeviceSetup(setup, true), "");
        ASSERT_EQ(activeInputs(), channels({0}));
        ASSERT_EQ(activeOutputs(), channels({0, 1}));

        makeRouting(c.in, c.out);
        if (c.live)
        {
            ASSERT_EQ(routing->startLiveAB(), "") << c.what;
            routing->stopLiveAB();
        }
        else
        {
            ASSERT_EQ(routing->switchToCaptureRouting(), "") << c.what;
            routing->restoreMainRouting();
        }
        EXPECT_EQ(activeInputs(), channels({0})) << c.what;
        EXPECT_EQ(activeOutputs(), channels({0, 1})) << c.what;
    }
}

TEST_F(CaptureRoutingTest, StoredChannelsTheDeviceLacksFallBackToMainAndThePageIsTold)
{
    // The loopback interface has four inputs, so input 9 does not exist there. The effective
    // capture input falls back to -1, the main input.
    makeRouting(9, 2);
    EXPECT_EQ(routing->effectiveCaptureIn(), -1);
    ASSERT_EQ(routing->switchToCaptureRouting(), "");
    // The fallback notice is handed out once, then cleared.
    EXPECT_TRUE(routing->takeFallbackNotice());
    EXPECT_FALSE(routing->takeFallbackNotice());
    EXPECT_EQ(activeInputs(), channels({0})); // the main input
    EXPECT_EQ(activeOutputs(), channels({2}));
    // ioState reports the effective channels, while getCaptureIn keeps the stored 9.
    const auto state = routing->ioState();
    EXPECT_EQ(static_cast<int>(state["in"]), -1);
    EXPECT_EQ(static_cast<int>(state["out"]), 2);
    EXPECT_EQ(routing->getCaptureIn(), 9); // the stored choice stays for a device that has it
    routing->restoreMainRouting();
}

TEST_F(CaptureRoutingTest, TheRoutingStateForThePageAndTheStoredFile)
{
    makeRouting(2, 3);
    // setChannels has already written the choice to the settings file as JSON.
    EXPECT_EQ(CaptureRouting::settingsFile().loadFileAsString(), R"({"in": 2, "out": 3})");
    // On a full disk the stored choice stays as it was.
    {
        // A file size limit of zero makes the write fail, so saveChannels reports false and the
        // earlier file stays as it was.
        const zef_test::ScopedFileSizeLimit fullDisk(0);
        ASSERT_TRUE(fullDisk.isActive());
        routing->setChannels(1, 0);
        EXPECT_FALSE(routing->saveChannels());
    }
    EXPECT_EQ(CaptureRouting::settingsFile().loadFileAsString(), R"({"in": 2, "out": 3})");
    // The channels are reset to the stored values so that the state below matches the file.
    routing->setChannels(2, 3);
    const auto state = routing->ioState();
    EXPECT_TRUE(static_cast<bool>(state["standalone"]));
    // The page gets the device's four input names by index, for example input 1 as "Return", and
    // output 3 as "Phones".
    EXPECT_EQ(state["ins"].size(), 4);
    EXPECT_EQ(state["ins"][1].toString(), "Return");
    EXPECT_EQ(state["outs"][3].toString(), "Phones");
    EXPECT_EQ(static_cast<int>(state["mainIn"]), 0);
    EXPECT_EQ(static_cast<int>(state["mainOut"]), 0);

    // Without a device manager, the state carries no device lists or main channels, only the
    // stored choice.
    CaptureRouting plugIn(nullptr, engine());
    plugIn.loadChannels();
    const auto plugInState = plugIn.ioState();
    EXPECT_FALSE(static_cast<bool>(plugInState["standalone"]));
    EXPECT_FALSE(plugInState.hasProperty("ins"));
    EXPECT_FALSE(plugInState.hasProperty("mainIn"));
    EXPECT_EQ(static_cast<int>(plugInState["in"]), 2);
    EXPECT_EQ(static_cast<int>(plugInState["out"]), 3);

    // A file with no "in" key loads the input as 0, while the "out" value is still read.
    CaptureRouting::settingsFile().replaceWithText(R"({"out": 1})");
    CaptureRouting partial(nullptr, engine());
    partial.loadChannels();
    EXPECT_EQ(partial.getCaptureIn(), 0);
    EXPECT_EQ(partial.getCaptureOut(), 1);
}

TEST_F(CaptureRoutingTest, DestroyingTheRoutingGivesTheMainSetUpBack)
{
    makeRouting(1, 2);
    ASSERT_EQ(routing->startLiveAB(), "");
    EXPECT_EQ(activeInputs(), channels({0, 1}));
    // The destructor alone stops live A/B and restores the main masks.
    routing.reset();
    EXPECT_FALSE(engine().liveAB.load());
    EXPECT_EQ(activeInputs(), channels({0}));
    EXPECT_EQ(activeOutputs(), channels({0, 1}));
}

// A page start reads the sweep off the message thread before it arms the recording. Meanwhile the
// editor's timer, a second RECORD click or an I/O test click must not take the capture channels
// away, and a cancel must stop the recording from starting at all.
TEST_F(CaptureRoutingTest, AStartBeingArmedKeepsTheCaptureChannelsAndCancelStopsIt)
{
    // The trainer is installed only when construction succeeded, which the next line checks.
    trainer_test::StandInTrainer trainer(9600);
    ASSERT_TRUE(trainer.installed);
    world.gains[{2, 0}] = 0.5f;                        // the amplifier returns on input 2
    world.sources[0] = [](long long) { return 0.3f; }; // the guitar on input 0
    ZefPluginEditor::pageViewMode = ZefPluginEditor::PageViewMode::bridgeOnly;
    ZefPluginEditor::deviceManagerSource = [this] { return &devices; };
    Capture::CaptureRouting(nullptr, engine()).setChannels(2, -1);
    {
        ZefPluginEditor editor(*processor);
        editor.stopTimer();
        // Dispatches a page event with a level of 0.0 through the editor's bridge, the way the
        // page would send it.
        const auto send = [&editor](const char* id)
        {
            auto* payload = new juce::DynamicObject();
            payload->setProperty("level", 0.0);
            editor.getPageBridge()->dispatchEvent(id, juce::var(payload));
        };

        // The first start switches to input 2 at once, before the sweep is read off the message
        // thread.
        send("captureStart");
        EXPECT_EQ(activeInputs(), channels({2}));
        // A tick while the start is still being armed must not restore the main set-up. A second
        // start and an I/O test click must not take the channels either.
        editor.timerCallback();
        send("captureStart");
        send("captureTest");
        EXPECT_EQ(activeInputs(), channels({2}));
        // Runs the message loop until the recording is armed.
        ASSERT_TRUE(trainer_test::dispatchUntil(
            [this] { return engine().recordingState() == CaptureEngine::recordingInProgress; }));
        send("captureStart");
        send("captureTest");
        // The same clicks and tick during the recording also leave input 2 open.
        editor.timerCallback();
        EXPECT_EQ(activeInputs(), channels({2}));
        device().pump(60);
        ASSERT_EQ(engine().recordingState(), CaptureEngine::recordingFinished);
        // The take is the amplifier's return, the sweep delayed and halved, not the guitar's 0.3.
        const auto* sweep = engine().sweepBuffer();
        const auto* recording = engine().recordingBuffer();
        ASSERT_TRUE(sweep != nullptr && recording != nullptr);
        // The check starts at world.delay, where the return first carries the sweep.
        for (int k = world.delay; k < sweep->getNumSamples(); k += 17)
            ASSERT_FLOAT_EQ(recording->getSample(0, k), 0.5f * sweep->getSample(0, k - world.delay)) << k;

        // After the recording has finished, the tick finds the engine idle and restores input 0.
        editor.timerCallback();
        EXPECT_EQ(activeInputs(), channels({0}));
        // A cancel right after a start must stop the recording from starting at all. The main
        // input returns and the engine ends up idle.
        send("captureStart");
        send("captureCancel");
        ASSERT_TRUE(trainer_test::dispatchUntil([this] { return activeInputs() == channels({0}); }));
        EXPECT_NE(engine().recordingState(), CaptureEngine::recordingInProgress);
        EXPECT_TRUE(engine().isIdle());
    }
    ZefPluginEditor::deviceManagerSource = nullptr;
    ZefPluginEditor::pageViewMode = ZefPluginEditor::PageViewMode::webView;
}

// The timer gives the main set-up back only once the engine is idle. The destructor gives it back
// even while an I/O test is running.
TEST_F(CaptureRoutingTest, TheEditorsTimerAndDestructorGiveTheMainSetUpBack)
{
    ZefPluginEditor::pageViewMode = ZefPluginEditor::PageViewMode::bridgeOnly;
    ZefPluginEditor::deviceManagerSource = [this] { return &devices; };
    Capture::CaptureRouting(nullptr, engine()).setChannels(3, -1);
    {
        ZefPluginEditor editor(*processor);
        editor.stopTimer();
        EXPECT_EQ(editor.getCaptureIn(), 3);
        ASSERT_EQ(editor.switchToCaptureRouting(), "");
        ASSERT_EQ(engine().startIoTest(), "");
        editor.timerCallback();
        EXPECT_EQ(activeInputs(), channels({3})); // the test runs: still switched
        // Pumping 400 blocks lets the I/O test finish, so the next tick finds the engine idle.
        device().pump(400);
        editor.timerCallback();
        EXPECT_EQ(activeInputs(), channels({0})); // idle: back to the main set-up

        ASSERT_EQ(editor.switchToCaptureRouting(), "");
        ASSERT_EQ(engine().startIoTest(), "");
        EXPECT_EQ(activeInputs(), channels({3}));
    }
    EXPECT_EQ(activeInputs(), channels({0}));
    ZefPluginEditor::deviceManagerSource = nullptr;
    ZefPluginEditor::pageViewMode = ZefPluginEditor::PageViewMode::webView;
}
} // namespace
