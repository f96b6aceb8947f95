// The capture road end to end with the stand-in trainer and a simulated loopback: from the page's
// I/O test to the trained, filed, loaded and saved capture; rendering the rig into one or two
// profiles; the refusals in their order; and jobs that outlive the processor.
#include "capture_test_support.h"
#include "editor_test_fixture.h"
#include "processor_test_support.h"
#include "trainer_test_support.h"
#include "wav_test_files.h"

#include "engine/pedal_chain.h"
#include "library/content_fetch.h"
#include "library/launch_url.h"
#include "library/library_io.h"
#include "processor/factory_content.h"
#include "processor/render_job.h"

#include <httplib.h>

namespace
{
using namespace capture_test;
using Capture::CaptureEngine;
using trainer_test::dispatchUntil;
using trainer_test::StandInTrainer;

const juce::String dash = juce::String::fromUTF8("\xe2\x80\x94");

// SetUp prepares each test at fs48 with 480-sample blocks. `loop` returns the processor's output
// to its input 960 samples later, and `batch` numbers the posts that send makes.
class CaptureJobsTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        // Asserting here ends the test before any capture step when the trainer could not be
        // installed.
        ASSERT_TRUE(trainer.installed);
        processor->prepareToPlay(fs48, 480);
    }

    [[nodiscard]] CaptureEngine& capture() const { return processor->captureEngine; }

    // Audio through the processor with the loopback on its input.
    void playUntil(const std::function<bool()>& done)
    {
        // Each pass clears the buffer, lets the loopback write its delayed samples into it,
        // processes the block and hands the output back. The guard caps a run at 100000 blocks, 48
        // million samples or 1000 s at 48 kHz, so a condition that never comes true cannot hang
        // the test.
        juce::AudioBuffer<float> buffer(2, 480);
        juce::MidiBuffer midi;
        for (int guard = 0; guard < 100000 && !done(); ++guard)
        {
            buffer.clear();
            loop.feed(buffer);
            processor->processBlock(buffer, midi);
            loop.hear(buffer);
        }
    }

    void recordThroughThePage()
    {
        // The start asks for -6 and waits for its status reply, which comes only once the sweep is
        // armed; playback then runs until the recording leaves recordingInProgress.
        ASSERT_TRUE(repliesWithStatus([this] { emit("captureStart", object({{"level", -6.0}})); }));
        ASSERT_TRUE(static_cast<bool>(lastPayload("onCaptureStatus")["ok"]));
        playUntil([this] { return capture().recordingState() != CaptureEngine::recordingInProgress; });
        ASSERT_EQ(capture().recordingState(), CaptureEngine::recordingFinished);
    }

    // Sends an event and runs the message loop until the page has a status reply to it. The sweep is
    // read off the message thread: a capture start replies once it is armed.
    [[nodiscard]] bool repliesWithStatus(const std::function<void()>& sendEvent)
    {
        // Comparing call counts, not the last payload, keeps an older status reply from ending the
        // wait.
        const auto before = callsOf("onCaptureStatus").size();
        sendEvent();
        return dispatchUntil([&] { return callsOf("onCaptureStatus").size() > before; });
    }

    [[nodiscard]] juce::var lastPayload(const juce::String& callback) const
    {
        const auto calls = callsOf(callback);
        return calls.empty() ? juce::var() : payloadOf(calls.back());
    }

    // The last line the page's log was sent: the trainer's come in batches, other lines one by one.
    [[nodiscard]] juce::String lastLogLine() const
    {
        // An empty batch gives an empty string, and a reply with neither key gives the void var's
        // empty string.
        const auto reply = lastPayload("onCaptureLog");
        const auto* lines = reply["lines"].getArray();
        return lines != nullptr ? (lines->isEmpty() ? juce::String() : lines->getLast().toString())
                                : reply["line"].toString();
    }

    // Trains through the page and waits for onCaptureDone.
    // The recording or render the trainer was given last: in the captures folder, named after the
    // job with a part of its own.
    [[nodiscard]] juce::File trainedFrom(const juce::String& name) const
    {
        // The file is the argument after "--output". It must sit in the captures folder and be
        // named "<name>-…wav", so two jobs under one name get different files.
        const auto& arguments = processor->trainerClient.getArguments();
        const juce::File file(arguments[arguments.indexOf("--output") + 1]);
        EXPECT_EQ(file.getParentDirectory(), Capture::trainerFolder().getChildFile("captures"));
        EXPECT_TRUE(file.getFileName().startsWith(name + "-") && file.getFileName().endsWith(".wav"))
            << file.getFileName();
        return file;
    }

    juce::var trainThroughThePage(const juce::var& payload)
    {
        // The count is taken before the emit, so only this job's reply ends the wait. Waiting for
        // the trainer thread to exit means the next job does not meet one still running.
        const auto before = callsOf("onCaptureDone").size();
        emit("captureTrain", payload);
        EXPECT_TRUE(dispatchUntil([&] { return callsOf("onCaptureDone").size() > before; }));
        EXPECT_TRUE(processor->trainerClient.waitForThreadToExit(10000));
        return lastPayload("onCaptureDone");
    }

    // Sends one event as the page does, over the bridge's HTTP port, and runs the message loop until
    // its handler has run (a marker event sent behind it in the same batch has arrived).
    void send(const juce::String& id, const juce::var& payload = juce::var(new juce::DynamicObject()))
    {
        // A fresh listener is added on every call. The marker event sent after the real one in the
        // same batch flips `delivered`, so the wait ends only after the real handler has run. Host
        // and Origin name the bridge's own address, and the events path is the page address after
        // the host.
        auto* bridge = editor->getPageBridge();
        bool delivered = false;
        bridge->addEventListener("testDelivered", [&delivered](const juce::var&) { delivered = true; });
        const auto host = "127.0.0.1:" + std::to_string(bridge->getPort());
        const httplib::Headers headers{{"Host", host}, {"Origin", "http://" + host}};
        const auto path = bridge->getPageAddress().fromFirstOccurrenceOf(host, false, false) + "events";
        // The body reads {"page":"road","seq":n,"events":[[id,payload],["testDelivered",{}]]},
        // where seq grows by one with each post.
        const auto body = R"({"page":"road","seq":)" + std::to_string(++batch) + R"(,"events":[[")" +
                          id.toStdString() + "\"," + juce::JSON::toString(payload, true).toStdString() +
                          R"(],["testDelivered",{}]]})";
        httplib::Client client("127.0.0.1", bridge->getPort());
        const auto result = client.Post(path.toStdString(), headers, body, "application/json");
        ASSERT_TRUE(result) << id;
        ASSERT_EQ(result->status, 204) << id;
        ASSERT_TRUE(dispatchUntil([&delivered] { return delivered; })) << id;
    }

    StandInTrainer trainer;
    Loopback loop{960, 1.0f};
    int batch = 0;
};

// A guitarist's evening, every step sent over the page bridge as the page sends it: the interface
// test, a capture, comparing it, training it into a filed, loaded and saved model, and rendering the
// rig into a profile under Renders.
TEST_F(CaptureJobsTest, TheWholeRoadThroughThePageBridge)
{
    // The plug-in build reports standalone false.
    send("captureGetIo");
    EXPECT_FALSE(static_cast<bool>(lastPayload("onCaptureIo")["standalone"]));

    ASSERT_TRUE(repliesWithStatus([this] { send("captureTest"); }));
    ASSERT_TRUE(static_cast<bool>(lastPayload("onCaptureStatus")["ok"]));
    playUntil([this] { return capture().testPhase() != CaptureEngine::testRunning; });
    const auto push = editor->buildBackendState();
    // 960 samples / 48000 Hz × 1000 gives 20 ms, which the backend state must carry as
    // testLatMs:20.0 once the test reaches phase 2.
    const double latencyMs = 960 * 1000.0 / fs48; // the loop's delay
    EXPECT_NE(push.find(",testPhase:2,"), std::string::npos);
    EXPECT_NE(push.find(",testLatMs:" + juce::String(latencyMs, 1).toStdString() + ","), std::string::npos);

    ASSERT_TRUE(repliesWithStatus([this] { send("captureStart", object({{"level", -6.0}})); }));
    ASSERT_TRUE(static_cast<bool>(lastPayload("onCaptureStatus")["ok"]));
    playUntil([this] { return capture().recordingState() != CaptureEngine::recordingInProgress; });
    ASSERT_EQ(capture().recordingState(), CaptureEngine::recordingFinished);

    send("captureCompare", object({{"action", "play"}}));
    EXPECT_TRUE(capture().comparePlaying.load());
    send("captureCompare", object({{"action", "src"}, {"src", "model"}}));
    EXPECT_EQ(capture().compareSource.load(), CaptureEngine::compareModel);
    send("captureCompare", object({{"action", "seek"}, {"pos", 0.05}}));
    // 0.05 s × 48000 gives 2400 samples.
    EXPECT_EQ(capture().comparePos.load(), 2400);
    send("captureCompare", object({{"action", "stop"}}));
    EXPECT_FALSE(capture().comparePlaying.load());

    // The name is trimmed to "My Amp", the targetEsr of 0.0001 is raised to 0.000500 in the
    // trainer's arguments, and 3 epochs give 3 progress replies.
    send("captureTrain", object({{"name", "  My Amp "},
                                 {"gear", "studio"},
                                 {"tone", "crunch"},
                                 {"epochs", 3},
                                 {"targetEsr", 0.0001}}));
    ASSERT_TRUE(dispatchUntil([&] { return !callsOf("onCaptureDone").empty(); }));
    const auto done = lastPayload("onCaptureDone");
    EXPECT_EQ(juce::JSON::toString(done, true),
              R"({"ok": true, "error": "", "esr": 0.0123, "name": "My Amp", "presetSaved": true})");
    // The arguments carry latency 0 although the I/O test measured 20 ms; the measured delay shows
    // up instead as the alignShift checked below.
    EXPECT_TRUE(processor->trainerClient.getArguments().joinIntoString(" ").endsWith(
        "--epochs 3 --gear studio --tone crunch --latency 0 --esr 0.000500"));
    const auto progress = callsOf("onCaptureProgress");
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(juce::JSON::toString(payloadOf(progress[2]), true),
              R"({"epoch": 3, "total": 3, "esr": 0.1667})");
    EXPECT_FALSE(callsOf("onCaptureLog").empty());

    // Filed with its category, loaded as amplifier A and saved as a preset under its name.
    const auto model = StandInTrainer::exportFolder().getChildFile("My Amp.zef").getFullPathName();
    // Gear "studio" files the model as Amp+Cab.
    const auto* entry = processor->libraryIndex.findByPath(model);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->category, "Amp+Cab");
    EXPECT_EQ(processor->parameterState.getModelPath(), model);
    EXPECT_EQ(processor->parameterState.getPresetName(), "My Amp");
    // The model path is set at once, but the engine holds the model only after blocks have run, so
    // audio is played until it appears.
    playUntil([this] { return processor->engine.ampModel != nullptr; });
    EXPECT_NE(processor->engine.ampModel, nullptr);

    // The preset brings the capture back.
    const auto preset = processor->parameterState.getPresetPath();
    ASSERT_TRUE(juce::File(preset).existsAsFile());
    // Clearing the amp empties the model path, so the later check proves that the preset restored
    // it.
    processor->clearAmp();
    ASSERT_EQ(processor->parameterState.getModelPath(), "");
    send("loadPreset", object({{"path", preset}}));
    EXPECT_EQ(processor->parameterState.getModelPath(), model);

    // The training file: the recording shifted by the latency less the pre-roll, 48 kHz, 24 bits.
    const auto wav = trainer_test::readWav(trainedFrom("My Amp"));
    EXPECT_EQ(wav.rate, 48000.0);
    EXPECT_EQ(wav.bits, 24);
    // 20 ms × 48 gives 960 samples; taking away the 64-sample pre-roll leaves an alignShift of
    // 896.
    EXPECT_EQ(capture().alignShift(), static_cast<int>(std::lround(latencyMs * 48.0)) - 64);
    // 4800 samples make 0.1 s at 48 kHz. The tolerance 1/(1<<22) equals two 24-bit quantisation
    // steps of 2^-23.
    ASSERT_EQ(wav.samples.size(), 4800u);
    EXPECT_NEAR(wav.samples[100], capture().recordingBuffer()->getSample(0, 100), 1.0 / (1 << 22));

    // The rig with the new capture, rendered into a profile of its own.
    send("renderRig", object({{"name", "Evening Rig"}}));
    // A render may take up to 120 s. It sends 100 progress replies, files its profile under
    // Renders as Amp, and leaves the live model path unchanged.
    ASSERT_TRUE(dispatchUntil([&] { return !callsOf("onRenderDone").empty(); }, std::chrono::seconds(120)));
    EXPECT_EQ(juce::JSON::toString(lastPayload("onRenderDone"), true),
              R"({"ok": true, "message": "Evening Rig"})");
    EXPECT_EQ(callsOf("onRenderProgress").size(), 100u);
    const auto render = RenderJob::rendersFolder().getChildFile("Evening Rig.zef").getFullPathName();
    ASSERT_NE(processor->libraryIndex.findByPath(render), nullptr);
    EXPECT_EQ(processor->libraryIndex.findByPath(render)->category, "Amp");
    EXPECT_EQ(processor->parameterState.getModelPath(), model);
    const auto rendered = trainer_test::readWav(trainedFrom("Evening Rig"));
    EXPECT_EQ(rendered.samples.size(), 4800u);
}

TEST_F(CaptureJobsTest, TrainingTwiceFromOneRecordingShiftsItOnce)
{
    // The I/O test runs first so that the recording has a measured latency to shift by, which the
    // positive alignShift confirms.
    emit("captureTest");
    playUntil([this] { return capture().testPhase() != CaptureEngine::testRunning; });
    recordThroughThePage();
    ASSERT_TRUE(static_cast<bool>(trainThroughThePage(object({{"name", "First"}, {"epochs", 1}}))["ok"]));
    const int shift = capture().alignShift();
    EXPECT_GT(shift, 0);
    const auto firstFile = trainedFrom("First");
    const auto first = trainer_test::readWav(firstFile);

    ASSERT_TRUE(static_cast<bool>(trainThroughThePage(object({{"name", "Second"}, {"epochs", 1}}))["ok"]));
    // The second job keeps the same shift and the same samples: the recording is shifted once, not
    // again for each job.
    EXPECT_EQ(capture().alignShift(), shift);
    EXPECT_EQ(trainer_test::readWav(trainedFrom("Second")).samples, first.samples);

    // A job under a name another job used (here or in another instance) trains from a file of its own.
    ASSERT_TRUE(static_cast<bool>(trainThroughThePage(object({{"name", "First"}, {"epochs", 1}}))["ok"]));
    EXPECT_NE(trainedFrom("First"), firstFile);
    EXPECT_TRUE(firstFile.existsAsFile());
}

TEST_F(CaptureJobsTest, APedalCaptureIsFiledAsAPedalAndLoadedIntoThePedalSlot)
{
    recordThroughThePage();
    // Gear "pedal" files the model as Pedal, loads it into the pedal slot and leaves the amp slot
    // empty.
    const auto done = trainThroughThePage(object({{"name", "Fuzz"}, {"gear", "pedal"}, {"epochs", 1}}));
    ASSERT_TRUE(static_cast<bool>(done["ok"]));
    const auto model = StandInTrainer::exportFolder().getChildFile("Fuzz.zef").getFullPathName();
    EXPECT_EQ(processor->libraryIndex.findByPath(model)->category, "Pedal");
    EXPECT_EQ(processor->parameterState.getPedalModelPath(), model);
    EXPECT_EQ(processor->parameterState.getModelPath(), "");
}

// The preset saved with a capture has the capture's model type and cab_bypass, not those of the
// full-range amplifier that played before it.
TEST_F(CaptureJobsTest, ThePresetOfACaptureHasItsOwnModelTypeAndCabBypass)
{
    // A minimal Linear model tagged amp_cab is written into User/Amps and loaded; once the ampA
    // slot stops waiting, cab_bypass reads 1.
    const auto stack = Library::userFolder().getChildFile("Amps/Stack.zef");
    ASSERT_TRUE(stack.replaceWithText(R"({"version": "0.7.0", "architecture": "Linear", "config": )"
                                      R"({"receptive_field": 1, "bias": false}, "weights": [0.5], )"
                                      R"("sample_rate": 48000, "metadata": {"gear_type": "amp_cab"}})"));
    processor->loadAmp(stack.getFullPathName());
    ASSERT_TRUE(
        dispatchUntil([this] { return !processor->awaitsLoad(ZefPluginProcessor::ModelSlot::ampA); }));
    ASSERT_EQ(realValue("cab_bypass"), 1.0f);

    recordThroughThePage();
    const auto done = trainThroughThePage(object({{"name", "Head"}, {"gear", "amp"}, {"epochs", 1}}));
    ASSERT_TRUE(static_cast<bool>(done["presetSaved"]));
    const auto preset = juce::JSON::parse(juce::File(processor->parameterState.getPresetPath()));
    // The preset path is relative to the library, with backslashes turned to slashes. Gear "amp"
    // gives modelType AmpOnly and cab_bypass 0 rather than the previous amp's values.
    EXPECT_EQ(preset["model"]["path"].toString().replaceCharacter('\\', '/'), "User/Amps/Head.zef");
    EXPECT_EQ(preset["model"]["modelType"].toString(), "AmpOnly");
    EXPECT_EQ(static_cast<float>(preset["parameters"]["cab_bypass"]), 0.0f);
}

// The model is trained, filed and loaded even when its preset cannot be written, and the page is told
// the preset is missing instead of being shown it was saved.
TEST_F(CaptureJobsTest, APresetThatCannotBeWrittenIsReportedAsMissing)
{
    recordThroughThePage();
    const auto presets = Library::userFolder().getChildFile("Presets");
    // A plain file replaces the Presets folder so that the preset write fails. The ScopeGuard
    // restores an empty folder when the test ends, even after a failed ASSERT.
    ASSERT_TRUE(presets.deleteRecursively());
    const juce::ScopeGuard folderBack{[&presets]
                                      {
                                          (void)presets.deleteFile();
                                          (void)presets.createDirectory();
                                      }};
    ASSERT_TRUE(presets.replaceWithText("a file where the folder should be"));

    const auto done = trainThroughThePage(object({{"name", "Unsaved"}, {"epochs", 1}}));
    EXPECT_TRUE(static_cast<bool>(done["ok"]));
    EXPECT_FALSE(static_cast<bool>(done["presetSaved"]));
    EXPECT_EQ(processor->parameterState.getModelPath(),
              StandInTrainer::exportFolder().getChildFile("Unsaved.zef").getFullPathName());
    // The model is still loaded, but no preset name is set.
    EXPECT_EQ(processor->parameterState.getPresetName(), "");
}

TEST(CaptureJobsCategory, GearNamesTheLibraryCategory)
{
    // pedal maps to Pedal; amp_cab, amp-cab, studio and full_rig map to Amp+Cab; any other value,
    // empty included, maps to Amp.
    const std::pair<const char*, const char*> cases[] = {
        {"pedal", "Pedal"},      {"amp_cab", "Amp+Cab"}, {"amp-cab", "Amp+Cab"}, {"studio", "Amp+Cab"},
        {"full_rig", "Amp+Cab"}, {"amp", "Amp"},         {"preamp", "Amp"},      {"", "Amp"}};
    for (const auto& [gear, category] : cases)
        EXPECT_EQ(ZefPluginProcessor::captureCategory(gear), category) << gear;
}

TEST_F(CaptureJobsTest, TrainingBoundsItsEpochsAndTarget)
{
    recordThroughThePage();
    // "hang" keeps each job running so that its arguments can be read before it is cancelled.
    trainer.setMode("hang");
    struct Case
    {
        juce::var epochs, targetEsr;
        const char* ending;
    };
    // No I/O test ran: the latency is unknown, so the trainer is not told one.
    const Case cases[] = {{0, 0.0001, "--epochs 100 --gear amp --esr 0.000500"},
                          {20000, 2.0, "--epochs 5000 --gear amp --esr 0.500000"},
                          {-4, -1.0, "--epochs 100 --gear amp"},
                          {1e300, juce::var(), "--epochs 5000 --gear amp"}};
    for (const auto& c : cases)
    {
        emit("captureTrain",
             object({{"name", "Bounds"}, {"gear", "amp"}, {"epochs", c.epochs}, {"targetEsr", c.targetEsr}}));
        // Arguments are read only once the thread runs, and each job must stop before the next
        // emit so the next one is not refused as busy.
        ASSERT_TRUE(dispatchUntil([&] { return processor->trainerClient.isThreadRunning(); }));
        EXPECT_TRUE(processor->trainerClient.getArguments().joinIntoString(" ").endsWith(c.ending))
            << processor->trainerClient.getArguments().joinIntoString(" ");
        emit("captureCancel");
        ASSERT_TRUE(dispatchUntil([&] { return !processor->trainerClient.isThreadRunning(); }));
    }
    // The four cancelled jobs give four onCaptureDone replies, the last reading "Cancelled".
    ASSERT_TRUE(dispatchUntil([&] { return callsOf("onCaptureDone").size() == 4; }));
    const auto cancelled = lastPayload("onCaptureDone");
    EXPECT_FALSE(static_cast<bool>(cancelled["ok"]));
    EXPECT_EQ(cancelled["error"].toString(), "Cancelled");
}

TEST_F(CaptureJobsTest, RefusalsComeInTheirOrder)
{
    // Calls go straight to the processor: a non-empty return is a refusal given before any work
    // starts.
    auto& jobs = *processor;
    // A refusal found while the recording is written reaches onDone.
    const auto train = [&jobs](const juce::String& name, const juce::String& gear)
    {
        // An immediate refusal is returned as it is; otherwise the helper waits for onDone and
        // returns its message, or an empty string if none came.
        std::optional<juce::String> reported;
        const auto error =
            jobs.trainCapture(name, gear, "", 1, 0.0, {}, {},
                              [&reported](const auto& result, bool) { reported = result.message; });
        if (error.isNotEmpty())
            return error;
        EXPECT_TRUE(dispatchUntil([&reported] { return reported.has_value(); }));
        return reported.value_or("");
    };
    const auto noTrainer = [](auto&& call)
    {
        // Points the trainer folder at a folder that does not exist for one call, then resets it
        // with an empty File.
        Capture::overrideTrainerFolderForTests(
            juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("no-trainer"));
        auto text = call();
        Capture::overrideTrainerFolderForTests({});
        return text;
    };
    // A missing trainer is reported in different words by startRigCapture and renderRigToProfile.
    EXPECT_EQ(noTrainer([&] { return jobs.startRigCapture(0.0f); }),
              "Local trainer not installed " + dash + " run Trainer/setup-trainer.ps1 first");
    EXPECT_EQ(noTrainer([&] { return jobs.renderRigToProfile("x", 1, {}, {}, {}); }),
              "The local trainer is not installed (see the CAPTURE page)");
    // From here on, the override names the trainer's own folder.
    Capture::overrideTrainerFolderForTests(trainer.folder);

    // With no recording and no model loaded, training and rendering each refuse with their own
    // reason; writing a model then moves the render on to the name check.
    EXPECT_EQ(jobs.trainCapture("x", "amp", "", 1, 0.0, {}, {}, {}), "No finished recording to train from");
    EXPECT_EQ(jobs.renderRigToProfile("x", 1, {}, {}, {}), "Load an amp profile first");
    jobs.parameterState.setModelPath(
        processor_test::writeLinearModel("refusal.zef", {1.0f}).getFullPathName());
    // A blank name and "._" both count as no name.
    EXPECT_EQ(jobs.renderRigToProfile(" ", 1, {}, {}, {}), "Give the profile a name first");
    // A name the library would hide is no name.
    EXPECT_EQ(jobs.renderRigToProfile("._", 1, {}, {}, {}), "Give the profile a name first");
    recordThroughThePage();
    // After recording, names of only whitespace, or "_.", are refused for training too.
    EXPECT_EQ(jobs.trainCapture(" \t", "amp", "", 1, 0.0, {}, {}, {}), "Give the capture a name first");
    EXPECT_EQ(jobs.trainCapture("_.", "amp", "", 1, 0.0, {}, {}, {}), "Give the capture a name first");
    const auto captures = Capture::trainerFolder().getChildFile("captures");
    // With a file in place of the captures folder, the failure is found while the recording is
    // written and reaches onDone, starting with the path prefix of the job's file.
    ASSERT_TRUE(captures.deleteRecursively() && captures.replaceWithText("a file, not a folder"));
    const auto blocked = train("Blocked", "amp");
    EXPECT_TRUE(blocked.startsWith("Could not write the recording to " +
                                   captures.getChildFile("Blocked-").getFullPathName()))
        << blocked;
    // With the blocker gone, a gear value holding a semicolon passes every earlier check and fails
    // only when the trainer is started.
    ASSERT_TRUE(captures.deleteFile());
    EXPECT_EQ(train("Bad gear", "amp; rm"), "Could not start the trainer");

    // One job at a time.
    trainer.setMode("hang");
    ASSERT_EQ(jobs.trainCapture("Busy", "amp", "", 1, 0.0, {}, {}, {}), "");
    EXPECT_EQ(jobs.startRigCapture(0.0f), "A training job is already running");
    EXPECT_EQ(jobs.trainCapture("Busy", "amp", "", 1, 0.0, {}, {}, {}), "A training job is already running");
    EXPECT_EQ(jobs.renderRigToProfile("x", 1, {}, {}, {}), "A training job is already running");
    jobs.cancelTraining();
    ASSERT_TRUE(dispatchUntil([&jobs] { return !jobs.isTrainingRunning(); }));
}

TEST_F(CaptureJobsTest, TheProcessorGoingWhileTheRecordingIsWrittenLeavesNothingBehind)
{
    recordThroughThePage();
    bool done = false;
    ASSERT_EQ(processor->trainCapture("Orphan", "amp", "", 1, 0.0, {}, {},
                                      [&done](const auto&, bool) { done = true; }),
              "");
    editor.reset();
    processor.reset(); // waits for the writing; its report arrives with no processor to go on with
    // The message loop runs for 200 ms so that a late report would be delivered. The onDone
    // callback must not fire, and no model may appear.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    EXPECT_FALSE(done);
    EXPECT_FALSE(StandInTrainer::exportFolder().getChildFile("Orphan.zef").exists());
}

TEST_F(CaptureJobsTest, TheProcessorGoingWhileTrainingRunsLeavesNothingBehind)
{
    recordThroughThePage();
    trainer.setMode("hang");
    bool done = false;
    ASSERT_EQ(processor->trainCapture("Orphan", "amp", "", 1, 0.0, {}, {},
                                      [&done](const auto&, bool) { done = true; }),
              "");
    // Waiting until the trainer runs makes the teardown go through the cancel path instead of the
    // write path.
    ASSERT_TRUE(dispatchUntil([&] { return processor->trainerClient.isThreadRunning(); }));
    editor.reset();
    processor.reset(); // cancels the trainer; its report arrives with no processor to file anything
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    EXPECT_FALSE(done);
    // No preset is filed for the abandoned job.
    EXPECT_FALSE(Library::userFolder().getChildFile("Presets").getChildFile("Orphan.preset.json").exists());
}

TEST_F(CaptureJobsTest, AModelTheTrainerAnnouncesIsCheckedBeforeItIsFiledOrLoaded)
{
    recordThroughThePage();
    // A file that is no model, a model outside the library, and a link to a model.
    for (const auto* mode : {"garbage", "outside", "link"})
    {
        // Each kind of refused export is reported as a failure with exit code 0 and a log line
        // "Exported model refused: …". No name is returned, nothing is loaded, and no preset is
        // written.
        trainer.setMode(mode);
        const auto done = trainThroughThePage(object({{"name", "Suspect"}, {"epochs", 1}}));
        EXPECT_FALSE(static_cast<bool>(done["ok"])) << mode;
        EXPECT_EQ(done["error"].toString(), "Training failed (exit code 0) " + dash + " see log") << mode;
        EXPECT_EQ(done["name"].toString(), "") << mode;
        EXPECT_TRUE(lastLogLine().startsWith("Exported model refused: ")) << mode;
        EXPECT_EQ(processor->parameterState.getModelPath(), "") << mode;
        EXPECT_EQ(processor->parameterState.getPresetName(), "") << mode;
    }
    EXPECT_FALSE(Library::userFolder().getChildFile("Presets").getChildFile("Suspect.preset.json").exists());
}

// However long the message thread is kept from a trainer's flood of output, the page gets its latest
// lines in a batch or two, the count of the rest, and the result right behind them.
TEST_F(CaptureJobsTest, AFloodOfTrainerOutputReachesThePageInBatches)
{
    recordThroughThePage();
    trainer.setMode("flood");
    // "flood" holds the trainer until letGo, so the output piles up while the message thread is
    // busy; the log count is taken first so that only this job's replies are counted.
    const auto logsBefore = callsOf("onCaptureLog").size();
    emit("captureTrain", object({{"name", "Flood"}, {"epochs", 1}}));
    ASSERT_TRUE(dispatchUntil([&] { return processor->trainerClient.isThreadRunning(); }));
    trainer.letGo();
    ASSERT_TRUE(processor->trainerClient.waitForThreadToExit(60000));
    ASSERT_TRUE(dispatchUntil([&] { return !callsOf("onCaptureDone").empty(); }));
    EXPECT_TRUE(static_cast<bool>(lastPayload("onCaptureDone")["ok"]));

    const auto logs = callsOf("onCaptureLog");
    ASSERT_GT(logs.size(), logsBefore);
    EXPECT_LE(logs.size() - logsBefore, 2u);
    const auto lastBatch = payloadOf(logs.back())["lines"];
    ASSERT_TRUE(lastBatch.isArray());
    EXPECT_TRUE(lastBatch[0].toString().endsWith(" lines skipped")) << lastBatch[0].toString();
    EXPECT_TRUE(lastBatch[lastBatch.size() - 3].toString().startsWith("flood line 199999 "));
    // The trainer exports under the job's own name; the capture then takes its name.
    EXPECT_TRUE(lastLogLine().startsWith(
        "Done. Exported: " + StandInTrainer::exportFolder().getChildFile("_Flood-").getFullPathName()))
        << lastLogLine();
    // The export under the job's hidden "_Flood-" name ends up renamed to Flood.zef.
    EXPECT_TRUE(StandInTrainer::exportFolder().getChildFile("Flood.zef").existsAsFile());
}

// What a failed, refused or cancelled training wrote into Amps (under the job's own hidden name) is
// set aside in "_removed", so the library lists nothing broken and nothing is lost; the capture of
// that name from before the job stays as it was, and only a finished model replaces it.
TEST_F(CaptureJobsTest, AnUnfinishedModelIsSetAsideAndAnOlderFileStays)
{
    recordThroughThePage();
    // Job files are looked for in the trainer's export folder, and set-aside files under
    // _removed/Amps in the app data folder.
    const auto amps = StandInTrainer::exportFolder();
    const auto removed = Library::appDataFolder().getChildFile("_removed/Amps");
    // The files a job for `name` wrote under its own name in `folder`.
    const auto jobFiles = [](const juce::File& folder, const juce::String& name)
    { return folder.findChildFiles(juce::File::findFiles, false, "_" + name + "-*"); };
    struct Case
    {
        const char* mode;
        const char* name;
        juce::String error;
    };
    // "garbage" exits 0 but its model is refused, "broken" exits 5, and "brokenhang" is cancelled
    // after writing. The last two jobs use "Mine", the name of the player's own file.
    const Case cases[] = {{"garbage", "Refused", "Training failed (exit code 0) " + dash + " see log"},
                          {"broken", "Crashed", "Training failed (exit code 5) " + dash + " see log"},
                          {"brokenhang", "Stopped", "Cancelled"},
                          {"broken", "Mine", "Training failed (exit code 5) " + dash + " see log"},
                          {"brokenhang", "Mine", "Cancelled"}};
    // The player's own capture under the name of the last two jobs.
    const auto own = amps.getChildFile("Mine.zef");
    ASSERT_TRUE(own.replaceWithText("the player's"));
    for (const auto& c : cases)
    {
        trainer.setMode(c.mode);
        const auto before = callsOf("onCaptureDone").size();
        const auto removedBefore = jobFiles(removed, c.name).size();
        emit("captureTrain", object({{"name", c.name}, {"epochs", 1}}));
        // A "brokenhang" job is cancelled only once its hidden file exists in Amps, so there is
        // something to set aside.
        if (juce::String(c.mode) == "brokenhang")
        {
            ASSERT_TRUE(dispatchUntil([&] { return !jobFiles(amps, c.name).isEmpty(); }));
            emit("captureCancel");
        }
        ASSERT_TRUE(dispatchUntil([&] { return callsOf("onCaptureDone").size() > before; })) << c.mode;
        EXPECT_EQ(lastPayload("onCaptureDone")["error"].toString(), c.error) << c.mode;
        // After each job, no hidden file is left in Amps and exactly one more sits in _removed,
        // never under the bare "<name>.zef".
        EXPECT_TRUE(jobFiles(amps, c.name).isEmpty()) << c.mode;
        EXPECT_EQ(jobFiles(removed, c.name).size(), removedBefore + 1) << c.mode;
        EXPECT_FALSE(removed.getChildFile(c.name + juce::String(".zef")).exists()) << c.mode;
        // Each job's thread must exit before the next mode is set.
        ASSERT_TRUE(processor->trainerClient.waitForThreadToExit(10000));
    }
    for (const auto* name : {"Refused", "Crashed", "Stopped"})
        EXPECT_FALSE(amps.getChildFile(name + juce::String(".zef")).exists()) << name;
    EXPECT_EQ(own.loadFileAsString(), "the player's");
    // After a rebuild, the player's file is still listed under the name Mine.
    processor->libraryIndex.rebuild();
    const auto* mine = processor->libraryIndex.findByPath(own.getFullPathName());
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->name, "Mine");

    // With the normal mode, a finished job replaces Mine.zef, loads it and leaves no hidden file
    // behind.
    trainer.setMode("");
    const auto done = trainThroughThePage(object({{"name", "Mine"}, {"epochs", 1}}));
    ASSERT_TRUE(static_cast<bool>(done["ok"]));
    EXPECT_EQ(done["name"].toString(), "Mine");
    EXPECT_NE(own.loadFileAsString(), "the player's");
    EXPECT_EQ(processor->parameterState.getModelPath(), own.getFullPathName());
    EXPECT_TRUE(jobFiles(amps, "Mine").isEmpty());
}

// Two instances (or two programs sharing the library) training under one name: the one that fails
// or is cancelled leaves the other's finished capture where it was filed.
TEST_F(CaptureJobsTest, ACancelledJobLeavesAnotherJobsCaptureOfTheSameName)
{
    // The second processor records with its own loopback; it starts the capture on the engine
    // directly and stops after at most 1000 blocks.
    recordThroughThePage();
    ZefPluginProcessor other;
    other.prepareToPlay(fs48, 480);
    ASSERT_EQ(other.captureEngine.startCapture(Capture::captureInputFile(), -6.0f), "");
    Loopback otherLoop{960, 1.0f};
    juce::AudioBuffer<float> buffer(2, 480);
    juce::MidiBuffer midi;
    for (int guard = 0;
         guard < 1000 && other.captureEngine.recordingState() != CaptureEngine::recordingFinished; ++guard)
    {
        buffer.clear();
        otherLoop.feed(buffer);
        other.processBlock(buffer, midi);
        otherLoop.hear(buffer);
    }

    trainer.setMode("hang");
    bool hanging = false;
    std::optional<Capture::TrainerClient::Result> otherResult;
    // The other instance's job hangs. Its line callback sets `hanging` when "Training started"
    // arrives, so this instance trains only while the other is running.
    ASSERT_EQ(other.trainCapture(
                  "Twin", "amp", "", 1, 0.0,
                  [&hanging](const juce::StringArray& lines)
                  { hanging = hanging || lines.contains("Training started"); },
                  {}, [&otherResult](const auto& result, bool) { otherResult = result; }),
              "");
    ASSERT_TRUE(dispatchUntil([&hanging] { return hanging; }));

    trainer.setMode("");
    // This instance's job finishes and files Twin.zef under the shared name.
    const auto done = trainThroughThePage(object({{"name", "Twin"}, {"epochs", 1}}));
    ASSERT_TRUE(static_cast<bool>(done["ok"]));
    const auto twin = StandInTrainer::exportFolder().getChildFile("Twin.zef");
    ASSERT_TRUE(twin.existsAsFile());

    // Cancelling the other job afterwards reports "Cancelled" and leaves Twin.zef filed, loaded
    // and indexed.
    other.cancelTraining();
    ASSERT_TRUE(dispatchUntil([&otherResult] { return otherResult.has_value(); }));
    EXPECT_EQ(otherResult->message, "Cancelled");
    EXPECT_TRUE(twin.existsAsFile());
    EXPECT_EQ(processor->parameterState.getModelPath(), twin.getFullPathName());
    processor->libraryIndex.rebuild();
    EXPECT_NE(processor->libraryIndex.findByPath(twin.getFullPathName()), nullptr);
}

// A start cancelled while its sweep is still being read does not take the place of the start that
// followed the cancel: the new one arms at its own level, and the cancelled one says so.
TEST_F(CaptureJobsTest, ACancelledArmingGivesWayToTheNextStart)
{
    std::optional<juce::String> first, second;
    // The first start, at -20, is cancelled while its sweep is still being read. The second start,
    // at 0, then arms, and the first callback reports "Cancelled".
    ASSERT_EQ(processor->startRigCapture(-20.0f, [&first](const juce::String& error) { first = error; }), "");
    (void)capture().cancel();
    ASSERT_EQ(processor->startRigCapture(0.0f, [&second](const juce::String& error) { second = error; }), "");
    ASSERT_TRUE(dispatchUntil([&] { return first.has_value() && second.has_value(); }));
    EXPECT_EQ(*first, "Cancelled");
    EXPECT_EQ(*second, "");
    ASSERT_EQ(capture().recordingState(), CaptureEngine::recordingInProgress);

    // One silent block through the capture must match the sweep buffer's magnitude, the level the
    // second start asked for.
    juce::AudioBuffer<float> buffer(2, 480);
    buffer.clear();
    ASSERT_TRUE(capture().processCaptureBlock(buffer));
    EXPECT_NEAR(buffer.getMagnitude(0, 0, 480), capture().sweepBuffer()->getMagnitude(0, 0, 480), 1e-6f);
}

// The recording exported under the sweep's own name (in any letter case, as Windows reads names)
// would overwrite the sweep or be overwritten by it: the name is refused before a folder is asked
// for, and the export never writes the recording over the trainer's sweep.
TEST_F(CaptureJobsTest, TheExportRefusesTheSweepsName)
{
    // The hook counts file dialogs; none may open for the sweep's name in any case or spacing.
    int dialogs = 0;
    ZefPluginEditor::fileDialogHook = [&dialogs](const ZefPluginEditor::FileDialog&,
                                                 ZefPluginEditor::FileDialogResult) { ++dialogs; };
    recordThroughThePage();
    for (const auto* name : {"input_v3_0_0", "Input_V3_0_0", "  INPUT_V3_0_0 "})
    {
        send("captureExportOnline", object({{"name", name}}));
        EXPECT_EQ(lastPayload("onCaptureLog")["line"].toString(),
                  "ERROR: \"" + juce::String(name).trim() + "\" is the name of the trainer's sweep file " +
                      dash + " choose another name.")
            << name;
    }
    EXPECT_EQ(dialogs, 0);
    ZefPluginEditor::fileDialogHook = nullptr;

    // Exporting onto the sweep file itself is accepted as a call, but its callback reports false
    // and the sweep's bytes stay the same.
    const auto sweep = Capture::captureInputFile();
    juce::MemoryBlock before;
    ASSERT_TRUE(sweep.loadFileAsData(before));
    std::optional<bool> written;
    ASSERT_TRUE(processor->exportRecording(sweep, sweep, [&written](bool ok) { written = ok; }));
    ASSERT_TRUE(dispatchUntil([&written] { return written.has_value(); }));
    EXPECT_FALSE(*written);
    juce::MemoryBlock after;
    ASSERT_TRUE(sweep.loadFileAsData(after));
    EXPECT_EQ(after, before);
}

TEST_F(CaptureJobsTest, TheExportForOnlineTrainingWritesBothFilesAndOpensTheTrainingPage)
{
    // The hook stores each dialog and its continuation, and the launch hook records addresses
    // instead of opening them.
    std::vector<ZefPluginEditor::FileDialog> dialogs;
    ZefPluginEditor::FileDialogResult answer;
    ZefPluginEditor::fileDialogHook =
        [&](const ZefPluginEditor::FileDialog& dialog, ZefPluginEditor::FileDialogResult result)
    {
        dialogs.push_back(dialog);
        answer = std::move(result);
    };
    std::vector<juce::String> opened;
    Library::setLaunchUrlHook([&opened](const juce::String& address) { opened.push_back(address); });

    // Before any recording there is a single error line and no dialog.
    send("captureExportOnline", object({{"name", "x"}}));
    EXPECT_EQ(lastPayload("onCaptureLog")["line"].toString(), "ERROR: no finished recording to export.");
    EXPECT_TRUE(dialogs.empty());

    recordThroughThePage();
    const auto folder = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("export");
    ASSERT_TRUE(folder.createDirectory());
    // The older input file in the export folder must end up identical to the trainer's sweep.
    ASSERT_TRUE(folder.getChildFile("input_v3_0_0.wav").replaceWithText("an older sweep"));
    struct Case
    {
        juce::var payload;
        const char* file;
    };
    // A file of the name already there (the second capture.wav) is kept: the export takes the next name.
    const Case cases[] = {{object({{"name", "  my/amp?  "}}), "myamp.wav"},
                          {object({{"name", "   "}}), "capture.wav"},
                          {juce::var("not an object"), "capture(2).wav"}};
    for (const auto& c : cases)
    {
        send("captureExportOnline", c.payload);
        ASSERT_TRUE(static_cast<bool>(answer)) << c.file;
        const auto& dialog = dialogs.back();
        // The dialog picks a folder rather than saving a file, has no patterns, and starts at the
        // Desktop.
        EXPECT_EQ(dialog.title, juce::String::fromUTF8(
                                    "Export capture for online training \xe2\x80\x94 choose a folder..."));
        EXPECT_TRUE(dialog.folders);
        EXPECT_FALSE(dialog.save);
        EXPECT_EQ(dialog.patterns, "");
        EXPECT_EQ(dialog.proposed, juce::File::getSpecialLocation(juce::File::userDesktopDirectory));

        const auto before = callsOf("onCaptureLog").size();
        // std::exchange calls the stored continuation once and leaves `answer` null; exactly four
        // log lines follow.
        std::exchange(answer, nullptr)(folder); // the files are written on the job worker
        ASSERT_TRUE(dispatchUntil([&] { return callsOf("onCaptureLog").size() >= before + 4; })) << c.file;
        const auto logs = callsOf("onCaptureLog");
        ASSERT_EQ(logs.size(), before + 4) << c.file;
        const auto line = [&](size_t i) { return payloadOf(logs[before + i])["line"].toString(); };
        EXPECT_EQ(line(0), "Exported for online training:");
        EXPECT_EQ(line(1), "  input:  " + folder.getChildFile("input_v3_0_0.wav").getFullPathName());
        EXPECT_EQ(line(2), "  output: " + folder.getChildFile(c.file).getFullPathName());
        EXPECT_EQ(line(3), juce::String::fromUTF8(
                               "Upload both at tone3000.com \xe2\x80\x94 opening it now\xe2\x80\xa6"));
        EXPECT_TRUE(
            folder.getChildFile("input_v3_0_0.wav").hasIdenticalContentTo(Capture::captureInputFile()));
        const auto written = trainer_test::readWav(folder.getChildFile(c.file));
        EXPECT_EQ(written.samples.size(), 4800u);
        EXPECT_EQ(written.bits, 24);
    }
    // One address is opened for each successful export, three in all.
    EXPECT_EQ(opened, std::vector<juce::String>(3, "https://www.tone3000.com/train"));

    // A cancelled dialog ends the export without a word; a folder that cannot take the files
    // gets one error line and no page.
    const auto logsBefore = callsOf("onCaptureLog").size();
    // An empty File, as from a cancelled dialog, ends the export with no log line; a file in place
    // of a folder gives one error and opens nothing, so `opened` stays at 3.
    send("captureExportOnline", object({{"name", "late"}}));
    std::exchange(answer, nullptr)(juce::File());
    EXPECT_EQ(callsOf("onCaptureLog").size(), logsBefore);
    const auto blocked = folder.getChildFile("not-a-folder");
    ASSERT_TRUE(blocked.replaceWithText("x"));
    send("captureExportOnline", object({{"name", "late"}}));
    std::exchange(answer, nullptr)(blocked);
    ASSERT_TRUE(dispatchUntil([&] { return callsOf("onCaptureLog").size() > logsBefore; }));
    EXPECT_EQ(lastPayload("onCaptureLog")["line"].toString(),
              "ERROR: could not write the export files to " + blocked.getFullPathName());
    EXPECT_EQ(opened.size(), 3u);

    ZefPluginEditor::fileDialogHook = nullptr;
    Library::setLaunchUrlHook(nullptr);
}

// ---------------------------------------------------------------- rendering the rig

class RenderPlanTest : public CaptureJobsTest
{
protected:
    // Both amplifiers and both cabinets are set, so each test only switches modes and bypasses.
    void SetUp() override
    {
        CaptureJobsTest::SetUp();
        auto& state = processor->parameterState;
        state.setModelPath(ampA.getFullPathName());
        state.setModel2Path(ampB.getFullPathName());
        state.setCabPath(cabA.getFullPathName());
        state.setCab2Path(cabB.getFullPathName());
    }

    void set(const char* id, float value) const { processor_test::setParameter(*processor, id, value); }

    // Plans a rig named "Rig" and expects no refusal.
    std::vector<RenderItem> plan()
    {
        juce::String error;
        auto items = processor->planRigRender("Rig", error);
        EXPECT_EQ(error, "");
        return items;
    }

    // Writes a 256-sample file with a single 1.0 at `delay`; cab B's 100-sample delay keeps it
    // distinct from cab A.
    static juce::File impulse(const juce::String& name, int delay)
    {
        std::vector<float> samples(256, 0.0f);
        samples[static_cast<size_t>(delay)] = 1.0f;
        return writeSweep(name, {samples});
    }

    juce::File ampA = processor_test::writeLinearModel("amp-a.zef", {0.5f});
    juce::File ampB = processor_test::writeLinearModel("amp-b.zef", {0.25f});
    juce::File cabA = impulse("cab-a.wav", 0);
    juce::File cabB = impulse("cab-b.wav", 100);
};

TEST_F(RenderPlanTest, TheItemsFollowTheAmplifiersAndCabinets)
{
    struct Case
    {
        float ampMode, ampBBypass, cabMode, cabBypass;
        bool withCabB;
        std::vector<std::tuple<juce::String, juce::String, juce::String, juce::String, juce::String>> items;
    };
    const auto a = ampA.getFullPathName(), b = ampB.getFullPathName();
    const auto ca = cabA.getFullPathName(), cb = cabB.getFullPathName();
    // amp_mode 1 with amp B on gives items "Rig L" and "Rig R" for amps A and B. Under cab_mode 1,
    // R gets cab B when one is set, otherwise cab A. A single item carries both cabs when cab_mode
    // is 1 and cab B exists, and cab_bypass 1 drops all cabs and types the item "amp".
    const Case cases[] = {
        {1, 0, 1, 0, true, {{"Rig L", a, ca, "", "amp_cab"}, {"Rig R", b, cb, "", "amp_cab"}}},
        {1, 0, 0, 0, true, {{"Rig L", a, ca, "", "amp_cab"}, {"Rig R", b, ca, "", "amp_cab"}}},
        {1, 0, 1, 0, false, {{"Rig L", a, ca, "", "amp_cab"}, {"Rig R", b, ca, "", "amp_cab"}}},
        {1, 1, 1, 0, true, {{"Rig", a, ca, cb, "amp_cab"}}},
        {0, 0, 1, 0, true, {{"Rig", a, ca, cb, "amp_cab"}}},
        {0, 0, 0, 0, true, {{"Rig", a, ca, "", "amp_cab"}}},
        {0, 0, 1, 1, true, {{"Rig", a, "", "", "amp"}}},
        {1, 0, 1, 1, true, {{"Rig L", a, "", "", "amp"}, {"Rig R", b, "", "", "amp"}}},
    };
    for (const auto& c : cases)
    {
        set("amp_mode", c.ampMode);
        set("amp2_bypass", c.ampBBypass);
        set("cab_mode", c.cabMode);
        set("cab_bypass", c.cabBypass);
        // withCabB false clears the second cabinet's path.
        processor->parameterState.setCab2Path(c.withCabB ? cb : juce::String());
        const auto items = plan();
        ASSERT_EQ(items.size(), c.items.size());
        for (size_t i = 0; i < items.size(); ++i)
        {
            const auto& [name, amp, itemCabA, itemCabB, type] = c.items[i];
            EXPECT_EQ(items[i].name, name);
            EXPECT_EQ(items[i].request.amp, amp);
            // No request ever carries a second amplifier.
            EXPECT_EQ(items[i].request.ampB, "");
            EXPECT_EQ(items[i].request.cabA, itemCabA);
            EXPECT_EQ(items[i].request.cabB, itemCabB);
            EXPECT_EQ(items[i].type, type);
            const juce::File output(items[i].request.output);
            EXPECT_EQ(output.getParentDirectory(), Capture::trainerFolder().getChildFile("captures"));
            EXPECT_TRUE(output.getFileName().startsWith(juce::String(name) + "-")) << output.getFileName();
            // Another render under the same name (in another instance) writes a file of its own.
            EXPECT_NE(plan()[i].request.output, items[i].request.output);
        }
    }
}

TEST_F(RenderPlanTest, EachItemPlaysTheSnapshotWithTheRenderSettings)
{
    set("amp_mode", 1);
    set("amp2_bypass", 0);
    set("delay_bypass", 1);
    set("reverb_bypass", 1);
    set("amp_master", 7.0f);
    set("amp2_master", 2.0f);
    // The chain order is set before planning; the plan snapshots it.
    processor->setPedalChainOrder("comp,ts9,zef,chorus,boost");
    const auto items = plan();
    ASSERT_EQ(items.size(), 2u);
    set("amp_master", 9.0f); // turned after the start: the render keeps the snapshot

    for (size_t i = 0; i < items.size(); ++i)
    {
        AudioEngine engine;
        engine.prepare(fs48, 512, 1);
        items[i].request.setup(engine);
        // Setup keeps only ts9, zef and boost from the five-pedal chain. It turns delay and reverb
        // off and plays one amp, with B bypassed.
        EXPECT_EQ(engine.pedalOrder.load(), parsePedalChain("ts9,zef,boost"));
        EXPECT_TRUE(engine.delay.off);
        EXPECT_TRUE(engine.reverb.off);
        EXPECT_EQ(engine.dualAmp, 0);
        EXPECT_TRUE(engine.ampBBypassed);
        EXPECT_FALSE(engine.ampBypassed);
        EXPECT_EQ(engine.masterA.master, i == 0 ? 7.0f : 2.0f); // the R item plays amplifier B's settings
    }
}

TEST_F(RenderPlanTest, TwoProfilesAreRenderedTrainedAndFiledUnderRenders)
{
    set("amp_mode", 1);
    set("amp2_bypass", 0);
    set("cab_mode", 1);
    // The player's own "Rig L.zef" in Amps must survive, since renders are filed under Renders.
    const auto amps = StandInTrainer::exportFolder();
    // The player's own profile named like the render stays as it is.
    const auto own = amps.getChildFile("Rig L.zef");
    ASSERT_TRUE(own.replaceWithText("the player's"));

    std::optional<Capture::TrainerClient::Result> result;
    int progress = 0;
    // Two epochs per item; the progress callback counts its calls.
    ASSERT_EQ(processor->renderRigToProfile(
                  "Rig", 2, {}, [&](int, int, double) { ++progress; }, [&](const auto& r) { result = r; }),
              "");
    // While the render runs, training without a recording still reports the missing recording:
    // that check comes before the busy check (compare OneJobAtATime).
    EXPECT_EQ(processor->trainCapture("x", "amp", "", 1, 0.0, {}, {}, {}),
              "No finished recording to train from");
    ASSERT_TRUE(dispatchUntil([&] { return result.has_value(); }, std::chrono::seconds(120)));

    const auto renders = RenderJob::rendersFolder();
    EXPECT_TRUE(result->ok) << result->message;
    EXPECT_EQ(result->message, "Rig L + Rig R");
    // The message joins both names with " + ", and modelPath names the last profile filed, Rig R.
    EXPECT_EQ(result->modelPath, renders.getChildFile("Rig R.zef").getFullPathName());
    // Four progress calls come from two items of 2 epochs each.
    EXPECT_EQ(progress, 4);
    EXPECT_TRUE(renders.getChildFile("Rig L.zef").existsAsFile());
    EXPECT_FALSE(amps.getChildFile("Rig R.zef").exists());
    EXPECT_EQ(own.loadFileAsString(), "the player's");
    // No hidden "_Rig" file is left in Amps.
    EXPECT_TRUE(amps.findChildFiles(juce::File::findFiles, false, "_Rig*").isEmpty());
    for (const auto* name : {"Rig L.zef", "Rig R.zef"})
        EXPECT_EQ(processor->libraryIndex.findByPath(renders.getChildFile(name).getFullPathName())->category,
                  "Amp+Cab");
    // The rig that plays live is untouched.
    EXPECT_EQ(processor->parameterState.getModelPath(), ampA.getFullPathName());
}

// A trained profile moves under its name with the sidecar the trainer wrote beside it.
TEST_F(RenderPlanTest, AFiledProfileTakesItsSidecarAlong)
{
    // The plan gives a hidden trainer name "_Side-…" and a file path; fileTrainedModel moves the
    // file and its sidecar to Side.zef and Side.meta.json.
    const auto planned = ZefPluginProcessor::planTrainedModelFile("Side", RenderJob::rendersFolder());
    EXPECT_TRUE(planned.trainerName.startsWith("_Side-"));
    ASSERT_TRUE(planned.file.replaceWithText("model"));
    ASSERT_TRUE(Library::sidecarFileFor(planned.file).replaceWithText("{}"));
    ASSERT_TRUE(ZefPluginProcessor::fileTrainedModel(planned.file, planned));
    EXPECT_EQ(RenderJob::rendersFolder().getChildFile("Side.zef").loadFileAsString(), "model");
    EXPECT_TRUE(RenderJob::rendersFolder().getChildFile("Side.meta.json").existsAsFile());
    EXPECT_FALSE(planned.file.exists());
    EXPECT_FALSE(Library::sidecarFileFor(planned.file).exists());
}

TEST_F(RenderPlanTest, ASecondItemThatFailsLeavesTheFirstProfile)
{
    set("amp_mode", 1);
    set("amp2_bypass", 0);
    std::optional<Capture::TrainerClient::Result> result;
    bool switched = false;
    ASSERT_EQ(processor->renderRigToProfile(
                  "Split", 2, {},
                  [&](int, int, double)
                  {
                      // The first progress call switches the mode to "exit3", and the exchange
                      // makes sure this happens once; the first profile is filed and the second
                      // fails with exit code 3.
                      if (!std::exchange(switched, true))
                          trainer.setMode("exit3");
                  },
                  [&](const auto& r) { result = r; }),
              "");
    ASSERT_TRUE(dispatchUntil([&] { return result.has_value(); }, std::chrono::seconds(120)));
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->message, "Training failed (exit code 3) " + dash + " see log");
    EXPECT_TRUE(RenderJob::rendersFolder().getChildFile("Split L.zef").existsAsFile());
    EXPECT_FALSE(RenderJob::rendersFolder().getChildFile("Split R.zef").exists());
}

TEST_F(RenderPlanTest, AProfileWhoseTrainingFailedIsSetAside)
{
    // "broken" leaves nothing named Half in Amps or Renders, and exactly one "_Half-" file in
    // _removed/Amps.
    trainer.setMode("broken");
    std::optional<Capture::TrainerClient::Result> result;
    ASSERT_EQ(processor->renderRigToProfile("Half", 1, {}, {}, [&](const auto& r) { result = r; }), "");
    ASSERT_TRUE(dispatchUntil([&] { return result.has_value(); }, std::chrono::seconds(120)));
    EXPECT_EQ(result->message, "Training failed (exit code 5) " + dash + " see log");
    EXPECT_TRUE(
        StandInTrainer::exportFolder().findChildFiles(juce::File::findFiles, false, "*Half*").isEmpty());
    EXPECT_EQ(Library::appDataFolder()
                  .getChildFile("_removed/Amps")
                  .findChildFiles(juce::File::findFiles, false, "_Half-*.zef")
                  .size(),
              1);
    EXPECT_FALSE(RenderJob::rendersFolder().getChildFile("Half.zef").exists());
}

TEST_F(RenderPlanTest, OneJobAtATime)
{
    recordThroughThePage();
    trainer.setMode("hang");
    std::optional<Capture::TrainerClient::Result> result;
    // The render runs on its own thread. Until the message loop hears of it, training is refused
    // as a running render and a second render as already running.
    ASSERT_EQ(processor->renderRigToProfile("Busy", 1, {}, {}, [&](const auto& r) { result = r; }), "");
    // The render runs on its own thread; its training starts only once the message loop hears of it.
    EXPECT_EQ(processor->trainCapture("x", "amp", "", 1, 0.0, {}, {}, {}),
              "A rig render is running " + dash + " wait until it has finished");
    EXPECT_EQ(processor->renderRigToProfile("x", 1, {}, {}, {}), "A rig render is already running");

    // Once its trainer thread runs, training, render and capture start all refuse as a running
    // training job.
    ASSERT_TRUE(dispatchUntil([&] { return processor->trainerClient.isThreadRunning(); }));
    EXPECT_EQ(processor->trainCapture("x", "amp", "", 1, 0.0, {}, {}, {}),
              "A training job is already running");
    EXPECT_EQ(processor->renderRigToProfile("x", 1, {}, {}, {}), "A training job is already running");
    EXPECT_EQ(processor->startRigCapture(0.0f), "A training job is already running");

    // Cancelling reports "Cancelled" and clears the render flag, after which a new job is accepted
    // and waited for.
    emit("captureCancel");
    ASSERT_TRUE(dispatchUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->message, "Cancelled");
    EXPECT_FALSE(processor->isRenderJobRunning());
    trainer.setMode("");
    EXPECT_EQ(processor->trainCapture("Free", "amp", "", 1, 0.0, {}, {}, {}), "");
    ASSERT_TRUE(dispatchUntil([&] { return !processor->isTrainingRunning(); }));
}

TEST_F(RenderPlanTest, TheRigIsRefusedWhenItsSweepsCannotBeRebuilt)
{
    // Either the plan is refused with no items, or there is no error.
    const auto refusal = [this]
    {
        juce::String error;
        const auto items = processor->planRigRender("Rig", error);
        EXPECT_TRUE(items.empty() || error.isEmpty());
        return error;
    };
    // Amplifier A plays a gain sweep the library cannot rebuild, and the drive a group it lacks.
    auto sweep = std::make_unique<AudioEngine::DynGainSet>();
    processor->publishSweep(ZefPluginProcessor::SweepSlot::amp, std::move(sweep));
    processor->setPedalChainOrder("ts9");
    set("ts9_bypass", 1);
    processor->parameterState.setDriveSweepGroup("Gone");
    EXPECT_EQ(refusal(), "Could not rebuild the Gone drive sweep for rendering " + dash +
                             " reload the pedal and try again");
    set("ts9_bypass", 0);
    EXPECT_EQ(refusal(),
              "Could not rebuild the GAIN sweep for rendering " + dash + " reload the profile and try again");
    EXPECT_EQ(processor->renderRigToProfile("Rig", 1, {}, {}, {}),
              "Could not rebuild the GAIN sweep for rendering " + dash + " reload the profile and try again");
}

TEST_F(RenderPlanTest, TheBuiltInDriveWithoutItsSweepRendersItsSingleCapture)
{
    // A directory blocks the first built-in sweep capture, and variant 3's file is deleted. The
    // plan then rewrites the variant at its listed size and gives the engine no drive sweep.
    processor->setPedalChainOrder("ts9");
    set("ts9_bypass", 1);
    set("ts9_variant", 3);
    processor->parameterState.setDriveSweepGroup({});
    // A folder where the sweep's first capture belongs: the built-in sweep cannot be written.
    const auto blocker = Library::factoryFolder().getChildFile(driveSweepFactoryCaptures[0].fileName);
    (void)blocker.deleteFile();
    ASSERT_TRUE(blocker.createDirectory() && blocker.getChildFile("keep").replaceWithText("stays"));
    const auto variant = Library::factoryFolder().getChildFile(driveVariantFactoryCaptures[3].fileName);
    (void)variant.deleteFile();

    const auto items = plan();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].request.variant, variant.getFullPathName());
    EXPECT_EQ(variant.getSize(), driveVariantFactoryCaptures[3].size);
    AudioEngine engine;
    engine.prepare(fs48, 512, 1);
    items[0].request.setup(engine);
    EXPECT_EQ(engine.driveSweep.load(), nullptr);
    // The blocking directory is removed so that later tests can write the capture.
    EXPECT_TRUE(blocker.deleteRecursively());
}

TEST_F(RenderPlanTest, TheSweepsAreBuiltOnTheRenderThreadAndLentToEveryItem)
{
    set("amp_mode", 1);
    set("amp2_bypass", 0);
    // With no group, items carry no variant file. prepare runs on each item, and both engines
    // receive the same sweep pointer, holding one model per factory sweep capture.
    processor->setPedalChainOrder("ts9");
    set("ts9_bypass", 1);
    processor->parameterState.setDriveSweepGroup({});
    const auto items = plan();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].request.variant, "");
    std::vector<const AudioEngine::DynGainSet*> lent;
    for (const auto& item : items)
    {
        ASSERT_EQ(item.request.prepare(), "");
        AudioEngine engine;
        engine.prepare(fs48, 512, 1);
        item.request.setup(engine);
        lent.push_back(engine.driveSweep.load());
    }
    ASSERT_NE(lent[0], nullptr);
    EXPECT_EQ(lent[0], lent[1]); // built once, by the first item
    EXPECT_EQ(lent[0]->models.size(), std::size(driveSweepFactoryCaptures));

    // A group whose captures are there but do not load fails the render, not the start.
    const auto folder = Library::ContentFetch::pedalFolder("Broken");
    ASSERT_TRUE(folder.createDirectory());
    for (const char* name : {"Broken - G010.zefx", "Broken - G090.zefx"})
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText("{ not a model"));
    processor->parameterState.setDriveSweepGroup("Broken");
    const auto broken = plan();
    ASSERT_FALSE(broken.empty());
    EXPECT_EQ(broken[0].request.prepare(), "Could not rebuild the Broken drive sweep for rendering " + dash +
                                               " reload the pedal and try again");
    EXPECT_TRUE(folder.deleteRecursively());
}

// The half-written profile of a render abandoned with its processor keeps its hidden name: the
// library lists nothing broken afterwards.
TEST_F(RenderPlanTest, TheProcessorGoingWhileARenderTrainsLeavesNothingBehind)
{
    // A "brokenhang" render is abandoned once its hidden file appears in Amps. No callback fires,
    // nothing named Orphan is filed, and a freshly built index lists no Orphan entry.
    trainer.setMode("brokenhang");
    bool done = false;
    ASSERT_EQ(processor->renderRigToProfile("Orphan", 1, {}, {}, [&done](const auto&) { done = true; }), "");
    const auto amps = StandInTrainer::exportFolder();
    ASSERT_TRUE(dispatchUntil(
        [&] { return !amps.findChildFiles(juce::File::findFiles, false, "*Orphan*").isEmpty(); }));
    editor.reset();
    processor.reset(); // cancels the trainer; its report arrives with no processor to go on with
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    EXPECT_FALSE(done);
    EXPECT_FALSE(RenderJob::rendersFolder().getChildFile("Orphan.zef").exists());
    EXPECT_FALSE(amps.getChildFile("Orphan.zef").exists());
    Library::LibraryIndex index;
    index.rebuild();
    for (const auto& entry : index.entries)
        EXPECT_FALSE(entry.filePath.contains("Orphan")) << entry.filePath;
}

TEST_F(RenderPlanTest, AProfileTheTrainerAnnouncesIsCheckedBeforeItIsMoved)
{
    // Not a model; or a model under a name the job did not give, which stays where the trainer put it.
    for (const auto* mode : {"garbage", "other"})
    {
        // "garbage" gives no model and "other" a model under a name the job did not give. Both
        // fail with an empty modelPath and nothing filed or indexed in Renders, while Other.zef
        // stays in the export folder.
        trainer.setMode(mode);
        std::optional<Capture::TrainerClient::Result> result;
        ASSERT_EQ(processor->renderRigToProfile("Junk", 1, {}, {}, [&](const auto& r) { result = r; }), "");
        ASSERT_TRUE(dispatchUntil([&] { return result.has_value(); }, std::chrono::seconds(120)));
        EXPECT_FALSE(result->ok) << mode;
        EXPECT_EQ(result->modelPath, "") << mode;
        EXPECT_FALSE(RenderJob::rendersFolder().getChildFile("Junk.zef").exists()) << mode;
        EXPECT_EQ(processor->libraryIndex.findByPath(
                      RenderJob::rendersFolder().getChildFile("Junk.zef").getFullPathName()),
                  nullptr);
    }
    EXPECT_TRUE(StandInTrainer::exportFolder().getChildFile("Other.zef").existsAsFile());
}

TEST_F(RenderPlanTest, TheRenderEventRepliesAtOnceOnARefusalAndNamesTheLastProfile)
{
    // A refused render replies at once with ok false and sends no progress.
    emit("renderRig", object({{"name", "  "}}));
    EXPECT_EQ(juce::JSON::toString(lastPayload("onRenderDone"), true),
              R"({"ok": false, "message": "Give the profile a name first"})");
    EXPECT_TRUE(callsOf("onRenderProgress").empty());

    // A single profile named "Solo" replies with its name after 100 progress replies.
    emit("renderRig", object({{"name", "Solo"}}));
    ASSERT_TRUE(
        dispatchUntil([&] { return callsOf("onRenderDone").size() == 2; }, std::chrono::seconds(120)));
    EXPECT_EQ(juce::JSON::toString(lastPayload("onRenderDone"), true), R"({"ok": true, "message": "Solo"})");
    EXPECT_EQ(callsOf("onRenderProgress").size(), 100u);
}
} // namespace
