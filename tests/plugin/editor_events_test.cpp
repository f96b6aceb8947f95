// The editor's page events: one listener per event in the page's order, the rig and parameter
// events with their payload forms, the learn results, the missing panel and the editor's size.
#include "editor_test_fixture.h"

#include "editor/events/page_events.h"
#include "host_gesture_spy.h"
#include "library/library_folders.h"
#include "library/library_io.h"
#include "support/scoped_file_size_limit.h"

#include <httplib.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <map>

namespace
{
using EditorEventsTest = EditorFixture;

// The one order the editor must register page listeners in. Both the listeners from
// buildBrowserOptions and the static pageEventIds table are compared to it element by element, and
// the family test counts its size against the union of the four families, so a new event must be
// added here at its registered position.
const std::vector<juce::String> pageEventOrder{"setParameter",
                                               "loadModel",
                                               "loadModel2",
                                               "clearModel",
                                               "clearCab",
                                               "clearModel2",
                                               "clearCab2",
                                               "profileInfo",
                                               "loadPedalModel",
                                               "loadCab",
                                               "toggleMaximize",
                                               "setTunerEnabled",
                                               "getLibrary",
                                               "searchLibrary",
                                               "setProfileMeta",
                                               "setReviewTag",
                                               "loadAsset",
                                               "toggleFavorite",
                                               "savePreset",
                                               "updatePreset",
                                               "deletePreset",
                                               "removeProfile",
                                               "libRemoveItems",
                                               "exportPreset",
                                               "exportHardwareZef",
                                               "renderRig",
                                               "importPreset",
                                               "importPack",
                                               "renamePreset",
                                               "loadPreset",
                                               "swapAB",
                                               "gateLearn",
                                               "setPedalChain",
                                               "t3kStatus",
                                               "openUrl",
                                               "updateCheck",
                                               "updateSetEnabled",
                                               "t3kConnect",
                                               "t3kCancelConnect",
                                               "t3kDisconnect",
                                               "t3kSearch",
                                               "t3kDownload",
                                               "clearPedalModel",
                                               "clearClip",
                                               "outputLearn",
                                               "fetchPedalContent",
                                               "loadScreamerByGroup",
                                               "loadPedalByGroup",
                                               "libFolderOp",
                                               "libMoveItems",
                                               "libImportFiles",
                                               "saveIoSettings",
                                               "captureStart",
                                               "captureGetIo",
                                               "captureSetIo",
                                               "captureLiveAB",
                                               "presetInfo",
                                               "captureTest",
                                               "captureCompare",
                                               "captureExportOnline",
                                               "captureCancel",
                                               "captureTrain",
                                               "cyclePack",
                                               "paramDragStart",
                                               "paramDragEnd"};

// Payload forms a page could send besides a proper object.
std::vector<juce::var> nonObjectPayloads()
{
    // Five payloads a handler must ignore: void, a string, an int, a bool and a one-element array.
    // Tests loop over them to show that a payload which is not an object changes nothing and gets
    // no reply.
    return {juce::var(), juce::var("input_gain"), juce::var(5), juce::var(true),
            juce::var(juce::Array<juce::var>{1})};
}

// Registration and the static id table are checked against the same list, so neither can drift
// from the other or from the page's order.
TEST_F(EditorEventsTest, RegistersEveryPageEventInOrder)
{
    const auto options = editor->buildBrowserOptions();
    std::vector<juce::String> registered;
    // The structured binding walks options.listeners in stored order, which the comparison below
    // depends on.
    for (const auto& [id, listener] : options.listeners)
    {
        registered.push_back(id);
        // An empty std::function would register an id that never reacts; streaming the id names
        // the offending event when this fails.
        EXPECT_TRUE(static_cast<bool>(listener)) << id;
    }
    EXPECT_EQ(registered, pageEventOrder);
    std::vector<juce::String> table(ZefPluginEditor::pageEventIds().begin(),
                                    ZefPluginEditor::pageEventIds().end());
    EXPECT_EQ(table, pageEventOrder);
}

// Every id from the four families is counted. A map the size of pageEventOrder, with a count of 1
// for each listed id, means no family adds an unknown id, leaves one out, or shares one with
// another family.
TEST(PageEventFamilies, EveryEventBelongsToExactlyOneFamily)
{
    std::map<juce::String, int> owners;
    // `const auto family` holds each family's rows by value for the loop; only row.id is read.
    for (const auto family : {PageEvents::rigEvents(), PageEvents::libraryEvents(),
                              PageEvents::onlineEvents(), PageEvents::captureEvents()})
        for (const auto& row : family)
            ++owners[row.id];
    EXPECT_EQ(owners.size(), pageEventOrder.size());
    for (const auto& id : pageEventOrder)
        EXPECT_EQ(owners[id], 1) << id;
}

TEST_F(EditorEventsTest, EveryEventTakesAnyPayload)
{
    // Events without a handler are received and do nothing; none throws or answers. The online
    // services' events answer by design and have their own tests.
    std::vector<juce::String> online;
    // The online ids are gathered first because those handlers reply by design and would fill
    // scripts.
    for (const auto& row : PageEvents::onlineEvents())
        online.emplace_back(row.id);
    for (const auto& id : pageEventOrder)
    {
        if (std::find(online.begin(), online.end(), id) != online.end())
            continue;
        // These events reply or act on purpose, so the empty-scripts check below does not apply to
        // them; later tests here cover them.
        if (id == "toggleMaximize" || id == "swapAB" || id == "saveIoSettings" || id == "gateLearn" ||
            id == "outputLearn" || id == "profileInfo" || id == "loadScreamerByGroup")
            continue; // checked below
        if (id == "loadModel" || id == "loadModel2" || id == "loadPedalModel" || id == "loadCab")
            continue; // native file dialogs; their result is checked below
        if (std::any_of(PageEvents::libraryEvents().begin(), PageEvents::libraryEvents().end(),
                        [&](const PageEvents::Row& row) { return id == row.id; }))
            continue; // library_events_test.cpp
        if (id == "captureGetIo" || id == "captureTest" || id == "captureStart" || id == "captureTrain" ||
            id == "renderRig" || id == "captureExportOnline")
            continue; // they answer even a refusal (capture_events_test.cpp, capture_jobs_test.cpp)
        // Each remaining event gets every non-object form, then an empty object, then an object
        // with keys that several handlers read.
        for (const auto& payload : nonObjectPayloads())
            emit(id, payload);
        emit(id, object({}));
        // The path points at a file that does not exist, so handlers that read path, type, slot or
        // tab reach their file checks and must still fail without replying.
        emit(id, object({{"path", "/nowhere/x.zef"}, {"type", "amp"}, {"slot", "b"}, {"tab", "amps"}}));
    }
    // scripts collects each script the editor sends to the page through the bridge's observer, so
    // an empty list means no handler answered.
    EXPECT_TRUE(scripts.empty());
}

TEST_F(EditorEventsTest, SetParameterSetsThePlainValueAndTellsTheHost)
{
    // The spy is registered as a processor listener; the test reads its changes and gestures
    // counts, its open set and allChangesWereGestures.
    HostGestureSpy host;
    processor->addListener(&host);

    // The value is in the parameter's own units. It is stored normalised: -6 dB becomes (-6 + 24)
    // / 48 = 0.375, which the next check asserts.
    emit("setParameter", object({{"id", "input_gain"}, {"value", -6}}));
    // input_gain runs linearly from -24 to 24 dB.
    EXPECT_FLOAT_EQ(processor->parameterState.apvts.getParameter("input_gain")->getValue(),
                    (-6.0f + 24.0f) / 48.0f);
    EXPECT_FLOAT_EQ(realValue("input_gain"), -6.0f);
    // One accepted change reaches the host exactly once.
    EXPECT_EQ(host.changes, 1);

    // A choice parameter takes its index and a bool parameter takes 0 or 1, both through the same
    // plain-value path.
    emit("setParameter", object({{"id", "delay_mode"}, {"value", 2}}));
    EXPECT_FLOAT_EQ(realValue("delay_mode"), 2.0f);
    emit("setParameter", object({{"id", "eq_bypass"}, {"value", 1}}));
    EXPECT_FLOAT_EQ(realValue("eq_bypass"), 1.0f);
    emit("setParameter", object({{"id", "output_gain"}, {"value", "-3"}})); // the framework converts text
    EXPECT_FLOAT_EQ(realValue("output_gain"), -3.0f);
    // 100 dB is clamped to the top of the range, 24 dB, instead of being refused.
    emit("setParameter", object({{"id", "input_gain"}, {"value", 100}})); // limited to the range
    EXPECT_FLOAT_EQ(realValue("input_gain"), 24.0f);
    // With no value key the handler sets 0 dB. The check uses NEAR because the value goes through
    // normalised form (0.5) and back.
    emit("setParameter", object({{"id", "input_gain"}})); // absent value reads 0
    EXPECT_NEAR(realValue("input_gain"), 0.0f, 1e-5f);
    // The count is taken after the valid changes, so the invalid payloads below must add none.
    const int before = host.changes;

    // Nothing changes for an unknown id, a value that is no number, or a payload that is no object.
    juce::MemoryBlock stateBefore;
    // The whole serialised state is compared, so a stray change to any parameter or property would
    // show up, not only the one named.
    processor->getStateInformation(stateBefore);
    emit("setParameter", object({{"id", "no_such_parameter"}, {"value", 1}}));
    emit("setParameter", object({{"value", 1}}));
    // The text "nan" is refused as a value that is not a number, unlike "-3" above.
    emit("setParameter", object({{"id", "input_gain"}, {"value", "nan"}}));
    for (const auto& payload : nonObjectPayloads())
        emit("setParameter", payload);
    juce::MemoryBlock stateAfter;
    processor->getStateInformation(stateAfter);
    // MemoryBlock equality compares bytes, so the state must be identical, not just close.
    EXPECT_EQ(stateBefore, stateAfter);
    EXPECT_EQ(host.changes, before);
    processor->removeListener(&host);
    // Outside a drag each change is a gesture of its own, which hosts record as the player's touch.
    EXPECT_EQ(host.gestures, host.changes);
    EXPECT_TRUE(host.allChangesWereGestures());
}

TEST_F(EditorEventsTest, APointerDragIsOneHostGesturePerParameterItChanges)
{
    HostGestureSpy host;
    processor->addListener(&host);
    // Sends one setParameter with the id and value, as a pointer step would.
    const auto set = [this](const char* id, double value) {
        emit("setParameter", object({{"id", id}, {"value", value}}));
    };

    // An EQ node drag moves gain and frequency at every step; a Touch lane must stay silent until
    // the release, so both gestures stay open between the steps.
    emit("paramDragStart");
    // Five steps times two parameters make 10 changes. Each parameter opens its gesture at its
    // first change and keeps it open, so there are only 2 gestures.
    for (int step = 1; step <= 5; ++step)
    {
        set("peq_0_gain", step);
        set("peq_0_freq", 500 + 100 * step);
    }
    set("no_such_parameter", 1);
    EXPECT_EQ(host.changes, 10);
    EXPECT_EQ(host.gestures, 2);
    // Both gestures are still open because no paramDragEnd has come yet.
    EXPECT_EQ(host.open.size(), 2u);
    // The end closes every open gesture at once, after which every change counted so far lies
    // inside a gesture.
    emit("paramDragEnd");
    EXPECT_TRUE(host.allChangesWereGestures());
    // The last step set the gain to 5, so the drag kept the final value.
    EXPECT_FLOAT_EQ(realValue("peq_0_gain"), 5.0f);

    // After the drag a single change (wheel, typed value, button) is a closed gesture again, and a
    // second end changes nothing.
    set("input_gain", 3);
    // A second end with nothing open is ignored: gestures stays at 3 (2 from the drag, 1 from this
    // change).
    emit("paramDragEnd");
    EXPECT_EQ(host.gestures, 3);
    EXPECT_TRUE(host.allChangesWereGestures());

    // A drag whose end never came is ended by the next drag's start, and that one by the editor
    // closing.
    emit("paramDragStart");
    set("input_gain", 4);
    // The new start closes the gesture the unfinished drag opened for input_gain (gesture 4),
    // leaving nothing open.
    emit("paramDragStart");
    EXPECT_TRUE(host.open.empty());
    set("input_gain", 5);
    EXPECT_EQ(host.open.size(), 1u);
    // Destroying the editor ends the open gesture, bringing the total to 2 + 1 + 1 + 1 = 5, all
    // closed.
    editor.reset();
    EXPECT_EQ(host.gestures, 5);
    EXPECT_TRUE(host.allChangesWereGestures());
    processor->removeListener(&host);
}

TEST_F(EditorEventsTest, TunerClipAndPedalOrder)
{
    // The flag is read straight from the engine's atomic, so the event reaches the audio side at
    // once.
    emit("setTunerEnabled", object({{"enabled", true}}));
    EXPECT_TRUE(processor->engine.tuner.enabled.load());
    emit("setTunerEnabled", juce::var("off")); // not an object: nothing
    EXPECT_TRUE(processor->engine.tuner.enabled.load());
    emit("setTunerEnabled", object({})); // absent reads false
    EXPECT_FALSE(processor->engine.tuner.enabled.load());

    // The latch is set directly so the test can see clearClip reset it.
    processor->engine.clipLatch = true;
    emit("clearClip", juce::var()); // takes no keys, so any payload will do
    EXPECT_FALSE(processor->engine.clipLatch.load());

    const auto chainBefore = processor->parameterState.getPedalChain();
    // A plain string is not an object, so the chain is left as it was.
    emit("setPedalChain", juce::var("chorus,ts9"));
    EXPECT_EQ(processor->parameterState.getPedalChain(), chainBefore);
    emit("setPedalChain", object({{"chain", "chorus,zef,ts9"}}));
    EXPECT_EQ(processor->parameterState.getPedalChain(), "chorus,zef,ts9");
    // A non-empty chain gives the engine a pedalOrder other than 0; an empty chain gives 0, as
    // checked below.
    EXPECT_NE(processor->engine.pedalOrder.load(), 0u);
    // An absent chain reads as the empty text: the player has removed every pedal.
    emit("setPedalChain", object({{"order", "ts9"}}));
    EXPECT_EQ(processor->parameterState.getPedalChain(), "");
    EXPECT_EQ(processor->engine.pedalOrder.load(), 0u);
}

TEST_F(EditorEventsTest, T3KStatusReportsTheRealSignInState)
{
    // Nobody signed in; the built-in application key makes the service available.
    editor->sendT3KStatus();
    // The collected scripts that call onT3KStatus; this first send produces exactly one.
    auto calls = callsOf("onT3KStatus");
    ASSERT_EQ(calls.size(), 1u);
    // The call is guarded by typeof, so a page that has not defined the function yet does not
    // throw.
    EXPECT_EQ(calls[0], "if (typeof onT3KStatus === 'function') { "
                        R"(onT3KStatus({"authed":false,"connecting":false,"configured":true}); })");

    // Tokens kept from an earlier session count as signed in; disconnecting ends it.
    editor.reset();
    processor.reset();
    // The token file is written before the new processor is built, so the stored session is there
    // when it starts.
    ASSERT_TRUE(Library::SecretStore(Library::appDataFolder())
                    .write(Library::Tone3000Auth::tokenFileName,
                           R"({"access_token":"a","refresh_token":"r","expires_at":1})"));
    processor = std::make_unique<ZefPluginProcessor>();
    editor = std::make_unique<ZefPluginEditor>(*processor);
    // With the timer stopped, scripts come only from explicit calls, so the counts below are
    // exact.
    editor->stopTimer();
    // The new editor has a new bridge, so the observer must be attached again.
    editor->getPageBridge()->setScriptObserver([this](const juce::String& script)
                                               { scripts.push_back(script); });
    // Scripts from building the editor are dropped, so only the two status calls remain.
    scripts.clear();
    editor->sendT3KStatus();
    // Disconnecting ends the session, so the second status reports authed false.
    processor->tone3000Client.disconnect();
    editor->sendT3KStatus();
    calls = callsOf("onT3KStatus");
    ASSERT_EQ(calls.size(), 2u);
    // Only fragments are matched, because the rest of the payload, such as configured, does not
    // matter here.
    EXPECT_NE(calls[0].indexOf(R"("authed":true,"connecting":false)"), -1) << calls[0];
    EXPECT_NE(calls[1].indexOf(R"("authed":false,"connecting":false)"), -1) << calls[1];
}

TEST_F(EditorEventsTest, SwapABSwitchesTheEditedSlot)
{
    emit("swapAB", juce::var());
    // The first swap makes B active; the backend state text reports it as abSlot:1, and a second
    // swap returns to A.
    EXPECT_TRUE(processor->parameterState.isBActive());
    EXPECT_NE(editor->buildBackendState().find(",abSlot:1,"), std::string::npos);
    emit("swapAB", juce::var());
    EXPECT_FALSE(processor->parameterState.isBActive());
}

TEST_F(EditorEventsTest, SaveIoSettingsAnswersWithTheStoredLevels)
{
    // The file is shared by every processor in the process, so this test has to delete it
    // afterwards.
    const auto file = ZefPluginProcessor::ioSettingsFile();
    // Processors made later in this process would start at the levels it saves.
    const juce::ScopeGuard removeFile{[&file] { (void)file.deleteFile(); }};
    emit("setParameter", object({{"id", "input_gain"}, {"value", -6}}));
    emit("setParameter", object({{"id", "output_gain"}, {"value", 2.5}}));
    emit("saveIoSettings", juce::var());
    ASSERT_EQ(callsOf("onIoSaved").size(), 1u);
    // payloadOf parses the argument of the onIoSaved call into a var.
    const auto reply = payloadOf(callsOf("onIoSaved")[0]);
    EXPECT_TRUE(static_cast<bool>(reply["ok"]));
    EXPECT_NEAR(static_cast<double>(reply["in"]), -6.0, 1e-5);
    EXPECT_NEAR(static_cast<double>(reply["out"]), 2.5, 1e-5);
    // The pushed state carries the stored levels with two decimals.
    EXPECT_NE(editor->buildBackendState().find("ioSaved:{has:true,in:-6.00,out:2.50}"), std::string::npos);

    // A full disk: the write fails, the reply says so and names the file, and the levels saved
    // before are the ones still held and pushed.
    emit("setParameter", object({{"id", "input_gain"}, {"value", 3.5}}));
    {
        // A size limit of 0 makes the write fail. isActive is asserted because without the limit
        // the failure path would not run.
        const zef_test::ScopedFileSizeLimit fullDisk(0);
        ASSERT_TRUE(fullDisk.isActive());
        emit("saveIoSettings", juce::var());
    }
    ASSERT_EQ(callsOf("onIoSaved").size(), 2u);
    const auto failed = payloadOf(callsOf("onIoSaved")[1]);
    EXPECT_FALSE(static_cast<bool>(failed["ok"]));
    // The failed reply names the full path of the file it could not write.
    EXPECT_EQ(failed["file"].toString(), file.getFullPathName());
    // The reply carries the levels saved before (-6 and 2.5), not the unsaved 3.5.
    EXPECT_NEAR(static_cast<double>(failed["in"]), -6.0, 1e-5);
    EXPECT_NEAR(static_cast<double>(failed["out"]), 2.5, 1e-5);
    EXPECT_NE(editor->buildBackendState().find("ioSaved:{has:true,in:-6.00,out:2.50}"), std::string::npos);
    // The file on disk still holds the earlier -6.
    EXPECT_NEAR(static_cast<double>(juce::JSON::parse(file)["input_gain"]), -6.0, 1e-5);
}

TEST_F(EditorEventsTest, LoadScreamerByGroupAnswersWithTheDriveNowInTheSlot)
{
    // The processor is prepared at 48 kHz and 512 samples before any pedal is loaded.
    processor->prepareToPlay(48000.0, 512);
    struct Case
    {
        const char* wanted;
        bool ok;
        const char* inSlot;
    };
    // A factory pedal sweep, an unknown pedal (the slot keeps what it had), then the factory drive.
    for (const auto& c : {Case{"Jade Overdrive", true, "Jade Overdrive"},
                          Case{"No Such Pedal", false, "Jade Overdrive"}, Case{"", true, ""}})
    {
        // Cleared for each case so each case sees exactly one reply.
        scripts.clear();
        emit("loadScreamerByGroup", object({{"group", c.wanted}}));
        ASSERT_EQ(callsOf("onScreamerSwapped").size(), 1u) << c.wanted;
        const auto reply = payloadOf(callsOf("onScreamerSwapped")[0]);
        EXPECT_EQ(static_cast<bool>(reply["ok"]), c.ok) << c.wanted;
        EXPECT_EQ(reply["group"].toString(), c.inSlot) << c.wanted;
        // wanted repeats the request even when it failed, so the page can tell which request the
        // reply belongs to.
        EXPECT_EQ(reply["wanted"].toString(), c.wanted);
        EXPECT_EQ(processor->parameterState.getDriveSweepGroup(), c.inSlot);
    }
    scripts.clear();
    // A payload that is not an object gets no reply at all, unlike an unknown name.
    for (const auto& payload : nonObjectPayloads())
        emit("loadScreamerByGroup", payload);
    EXPECT_TRUE(callsOf("onScreamerSwapped").empty());
}

// Plays silence through the processor for `seconds`.
void playSilence(ZefPluginProcessor& processor, double seconds)
{
    // Stereo 512-sample blocks. The loop runs while done < seconds * 48000: 1.6 s is 76800
    // samples, or 150 blocks; 4.1 s is 196800 samples, so 385 blocks run (197120 samples).
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (int done = 0; done < static_cast<int>(seconds * 48000.0); done += 512)
    {
        // Cleared each block because processBlock writes its output back into the same buffer.
        buffer.clear();
        processor.processBlock(buffer, midi);
    }
}

TEST_F(EditorEventsTest, LearnResultsReachThePageOnceOnTheNextTick)
{
    // The learning runs on processed blocks, so the processor must be prepared before audio is
    // played.
    processor->prepareToPlay(48000.0, 512);
    emit("gateLearn", juce::var());
    EXPECT_NE(editor->buildBackendState().find(",gateLearning:true,"), std::string::npos);
    // Enough silence for the gate measurement to finish before the ticks.
    playSilence(*processor, 1.6);
    // Two ticks: the result arrives on the first, and the second must not send it again, which the
    // size check of 1 proves.
    editor->timerCallback();
    editor->timerCallback();
    const auto gate = callsOf("onGateLearn");
    ASSERT_EQ(gate.size(), 1u);
    // Silence measures the floor of -120 dB, below -95: the threshold is left alone.
    const auto gateResult = payloadOf(gate[0]);
    // The exact text pins the keys, their order and the values: a floor of -120 is below -95, so
    // applied is false and the threshold is reported as -120.
    EXPECT_EQ(juce::JSON::toString(gateResult, true),
              R"({"floorDb": -120, "thresholdDb": -120, "applied": false})");
    EXPECT_NE(editor->buildBackendState().find(",gateLearning:false,"), std::string::npos);

    emit("outputLearn", juce::var());
    EXPECT_NE(editor->buildBackendState().find(",outputLearning:true,"), std::string::npos);
    playSilence(*processor, 4.1);
    editor->timerCallback();
    editor->timerCallback();
    const auto output = callsOf("onOutputLearn");
    ASSERT_EQ(output.size(), 1u);
    // Silence measures no peak (-100 dB): output_gain stays where it is.
    const auto outputResult = payloadOf(output[0]);
    EXPECT_EQ(static_cast<double>(outputResult["peakDb"]), -100.0);
    // outputDb equals the current output_gain, which the learn did not change.
    EXPECT_NEAR(static_cast<double>(outputResult["outputDb"]), realValue("output_gain"), 1e-6);
    EXPECT_FALSE(static_cast<bool>(outputResult["applied"]));
    EXPECT_EQ(static_cast<int>(outputResult["targetDb"]), -3);
    // The text up to the first colon shows that peakDb is the first key.
    EXPECT_EQ(juce::JSON::toString(outputResult, true).upToFirstOccurrenceOf(":", false, false),
              "{\"peakDb\"");
    EXPECT_NE(editor->buildBackendState().find(",outputLearning:false,"), std::string::npos);
    EXPECT_EQ(callsOf("onBackendState").size(), 4u);
}

TEST_F(EditorEventsTest, GateLearningFollowsTheGateNotTheEditor)
{
    processor->prepareToPlay(48000.0, 512);
    emit("gateLearn", juce::var());
    // 0.5 s is not enough for the gate measurement, which is still running when the new editor is
    // built; 0.5 + 1.1 = 1.6 s matches the length used above.
    playSilence(*processor, 0.5);

    // The editor that started the measurement is closed; a new one still shows it running.
    editor.reset();
    editor = std::make_unique<ZefPluginEditor>(*processor);
    editor->stopTimer();
    EXPECT_NE(editor->buildBackendState().find(",gateLearning:true,"), std::string::npos);

    // It runs until the result is ready, whether or not anyone has taken that result yet.
    playSilence(*processor, 1.1);
    EXPECT_NE(editor->buildBackendState().find(",gateLearning:false,"), std::string::npos);
    // The result is done and still waiting in the processor, although no editor has taken it.
    EXPECT_TRUE(processor->pollGateLearn().done);

    // A new request shows at once, before the audio thread has begun it.
    processor->startGateLearn();
    EXPECT_NE(editor->buildBackendState().find(",gateLearning:true,"), std::string::npos);
}

TEST_F(EditorEventsTest, ToggleMaximizeInsideAHostDoesNothing)
{
    // A parent component stands in for a host window, so the editor is not a top-level window of
    // its own.
    juce::Component host;
    host.setBounds(0, 0, 1000, 800);
    host.addAndMakeVisible(*editor);
    const auto bounds = editor->getBounds();
    emit("toggleMaximize", juce::var());
    EXPECT_EQ(editor->getBounds(), bounds);
    EXPECT_EQ(host.getBounds(), juce::Rectangle<int>(0, 0, 1000, 800));
    // The editor is detached before the local parent goes out of scope, since the fixture still
    // owns the editor.
    host.removeChildComponent(editor.get());
}

TEST_F(EditorEventsTest, ToggleMaximizeFillsTheUserAreaAndRestores)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    // Skipped when there is no primary display, for example on a machine with no screen.
    if (display == nullptr)
        GTEST_SKIP() << "no display";
    // Not on the desktop: the logic needs only the bounds and the display list.
    juce::DocumentWindow window("Zefrig", juce::Colours::black, juce::DocumentWindow::allButtons, false);
    window.setResizable(true, false);
    // Wide limits keep the user-area bounds from being clamped by the resize limits.
    window.setResizeLimits(100, 100, 10000, 10000);
    // Not owned, so the window never deletes the fixture's editor; clearContentComponent detaches
    // it at the end.
    window.setContentNonOwned(editor.get(), false);
    // Starts 10 pixels inside the user area at 700 x 500, so maximizing and restoring are both
    // visible as changes.
    const juce::Rectangle<int> start(display->userArea.getX() + 10, display->userArea.getY() + 10, 700, 500);
    window.setBounds(start);
    emit("toggleMaximize", juce::var());
    // The first toggle fills the user area and the second restores the bounds from before.
    EXPECT_EQ(window.getBounds(), display->userArea);
    emit("toggleMaximize", juce::var());
    EXPECT_EQ(window.getBounds(), start);

    // A window the player had already sized to the user area keeps its size.
    ZefPluginEditor fresh(*processor);
    window.setContentNonOwned(&fresh, false);
    window.setBounds(display->userArea);
    // The event is sent to the bridge directly, with an empty var as the payload.
    fresh.getPageBridge()->dispatchEvent("toggleMaximize", {});
    EXPECT_EQ(window.getBounds(), display->userArea);
    fresh.getPageBridge()->dispatchEvent("toggleMaximize", {});
    EXPECT_EQ(window.getBounds(), display->userArea);
    window.clearContentComponent();
}

TEST(EditorSize, InitialSizeFollowsTheDisplay)
{
    // Worked cases: 1280 x 680 gives 1240 x 600; 2560 x 1400 is capped at 1920 x 1080; 700 x 500
    // still gets 800 x 600, larger than the display; no display gives 1920 x 1080.
    const juce::Rectangle<int> small(0, 0, 1280, 680);
    const juce::Rectangle<int> large(0, 0, 2560, 1400);
    const juce::Rectangle<int> tiny(0, 0, 700, 500);
    EXPECT_EQ(ZefPluginEditor::initialSizeFor(&small), juce::Rectangle<int>(1240, 600));
    EXPECT_EQ(ZefPluginEditor::initialSizeFor(&large), juce::Rectangle<int>(1920, 1080));
    EXPECT_EQ(ZefPluginEditor::initialSizeFor(&tiny), juce::Rectangle<int>(800, 600));
    EXPECT_EQ(ZefPluginEditor::initialSizeFor(nullptr), juce::Rectangle<int>(1920, 1080));
}

TEST(EditorMissingPanel, ShowsWhenNoWebViewCanBeMade)
{
    // A plain TEST has no fixture, so the GUI system is started here.
    juce::ScopedJuceInitialiser_GUI gui;
    // pageViewMode is static and shared by every editor built afterwards, so it is set back to
    // webView at the end.
    ZefPluginEditor::pageViewMode = ZefPluginEditor::PageViewMode::unavailable;
    ZefPluginProcessor processor;
    {
        ZefPluginEditor editor(processor);
        // In this mode the editor takes a fixed 760 x 520 and the missing panel covers all of it.
        EXPECT_EQ(editor.getWidth(), 760);
        EXPECT_EQ(editor.getHeight(), 520);
        ASSERT_NE(editor.getMissingPanel(), nullptr);
        EXPECT_EQ(editor.getMissingPanel()->getBounds(), editor.getLocalBounds());
        EXPECT_EQ(editor.getPageBridge(), nullptr);
        EXPECT_EQ(editor.getBrowser(), nullptr);
        // No bridge, browser, timer or page file exists in this mode.
        EXPECT_FALSE(editor.isTimerRunning());
        EXPECT_EQ(editor.getPageFile(), juce::File());
        // Calling a page function or pushing state with no bridge must do nothing and must not
        // crash.
        editor.callPageFunction("onIoSaved", juce::var(1)); // nothing to call
        editor.sendBackendState();
    }
    ZefPluginEditor::pageViewMode = ZefPluginEditor::PageViewMode::webView;
}

TEST_F(EditorEventsTest, WritesThePageFileAndRemovesItOnClose)
{
    const auto file = editor->getPageFile();
    ASSERT_TRUE(file.existsAsFile());
    EXPECT_EQ(file.getFileName(), "webui.html");
    // A real page of more than 1000 bytes, containing the onBackendState function that state
    // pushes call.
    EXPECT_GT(file.getSize(), 1000);
    EXPECT_TRUE(file.loadFileAsString().contains("onBackendState"));
    {
        ZefPluginEditor second(*processor);
        // A second editor on the same processor uses the same page file.
        EXPECT_EQ(second.getPageFile(), file);
    }
    EXPECT_FALSE(file.existsAsFile()); // closing either editor removes the shared file
    // The first editor's own close then finds the file already gone and does not write it again.
    editor.reset();
    EXPECT_FALSE(file.existsAsFile());
}

TEST(EditorCaptureIo, ReadsTheCaptureChannels)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // bridgeOnly mode runs the bridge without a web view, so editors can be built in a plain test.
    ZefPluginEditor::pageViewMode = ZefPluginEditor::PageViewMode::bridgeOnly;
    ZefPluginProcessor processor;
    const auto file = Library::appDataFolder().getChildFile("capture_io.json");
    struct Case
    {
        const char* text;
        int in, out;
    };
    // A missing out key reads 0, but any text that is not a JSON object, or no file at all, gives
    // -1 for both channels.
    const Case cases[] = {{R"({"in":2,"out":3})", 2, 3},
                          {R"({"in":1})", 1, 0},
                          {"[1,2]", -1, -1},
                          {"not json", -1, -1},
                          {nullptr, -1, -1}};
    for (const auto& c : cases)
    {
        // A null text stands for "no file", so the file is deleted for that case.
        if (c.text != nullptr)
            file.replaceWithText(c.text);
        else
            file.deleteFile();
        // A new editor for each case, so each one reads the file as it stands at that moment.
        ZefPluginEditor editor(processor);
        EXPECT_EQ(editor.getCaptureIn(), c.in) << (c.text ? c.text : "no file");
        EXPECT_EQ(editor.getCaptureOut(), c.out) << (c.text ? c.text : "no file");
    }
    ZefPluginEditor::pageViewMode = ZefPluginEditor::PageViewMode::webView;
}
} // namespace

// ---------------------------------------------------------------- loading from the page

namespace
{
// A one-weight Linear capture (with a gear type when given), written by the test.
juce::File writeCapture(const juce::File& file, const juce::String& gearType = {})
{
    (void)file.getParentDirectory().createDirectory();
    // gear_type is pasted into the JSON without escaping, so callers pass plain text.
    juce::String metadata = gearType.isEmpty() ? "{}" : "{\"gear_type\":\"" + gearType + "\"}";
    (void)file.replaceWithText(R"({"version":"0.7.0","architecture":"Linear","config":{"receptive_field":1,)"
                               R"("bias":false},"weights":[1.0],"sample_rate":48000,"metadata":)" +
                               metadata + "}");
    // The returned file is the one passed in, so calls can be chained with getFullPathName.
    return file;
}

// A short impulse as a 48 kHz WAV file.
juce::File writeImpulse(const juce::File& file)
{
    (void)file.getParentDirectory().createDirectory();
    // 64 mono samples: 1.0 at index 0, zero elsewhere.
    juce::AudioBuffer<float> impulse(1, 64);
    impulse.clear();
    impulse.setSample(0, 0, 1.0f);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), 48000.0, 1, 24, {}, 0));
    writer->writeFromAudioSampleBuffer(impulse, 0, impulse.getNumSamples());
    // The writer is destroyed on return, which finishes the WAV file before any test reads it.
    return file;
}

juce::File outsideFolder()
{
    // A folder under the home directory that these tests treat as a place outside the library.
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("picked");
}
} // namespace

TEST_F(EditorEventsTest, LoadAssetLoadsIntoTheSlotOfTypeAndSlot)
{
    const auto amp = writeCapture(outsideFolder().getChildFile("Amp.zef")).getFullPathName();
    const auto cab = writeImpulse(outsideFolder().getChildFile("Cab.wav")).getFullPathName();
    auto& state = processor->parameterState;
    struct Case
    {
        const char* type;
        const char* slot;
        const char* changes; // the rig path that takes the file, or nothing
    };
    // Types are case-sensitive ("Amp" and "ir" load nothing). An empty slot or "a" means A, and so
    // does "B", because slots are case-sensitive too. A cab sent to "pedal" goes to cab A.
    const Case cases[] = {
        {"Amp", "", nullptr},
        {"amp", "", "model_path"},
        {"amp", "a", "model_path"},
        {"amp", "b", "model2_path"},
        {"amp", "pedal", "pedal_model_path"},
        {"amp", "B", "model_path"},
        {"cab", "", "cab_path"},
        {"cab", "pedal", "cab_path"},
        {"cab", "b", "cab2_path"},
        {"ir", "b", nullptr},
        {"", "", nullptr},
    };
    // All five rig paths are cleared before each case, so only the expected one may change.
    const char* rigPaths[] = {"model_path", "model2_path", "pedal_model_path", "cab_path", "cab2_path"};
    for (const auto& c : cases)
    {
        for (const auto* key : rigPaths)
            state.apvts.state.setProperty(key, "", nullptr);
        // Cab cases get the impulse file; every other case gets the capture.
        const auto file = juce::String(c.type) == "cab" ? cab : amp;
        emit("loadAsset", object({{"path", file}, {"type", c.type}, {"slot", c.slot}}));
        for (const auto* key : rigPaths)
        {
            const auto value = state.apvts.state.getProperty(key).toString();
            if (c.changes != nullptr && juce::String(key) == c.changes)
                EXPECT_EQ(value, file) << c.type << "/" << c.slot << " " << key;
            else
                EXPECT_EQ(value, "") << c.type << "/" << c.slot << " " << key;
        }
    }
    emit("loadAsset", juce::var("amp")); // not an object
    EXPECT_EQ(state.getModelPath(), "");
}

TEST_F(EditorEventsTest, LoadAssetOfAPresetLoadsThePreset)
{
    emit("setParameter", object({{"id", "delay_mix"}, {"value", 42}}));
    // Saving stores the delay_mix of 42 and sets the preset path read below.
    ASSERT_TRUE(processor->savePreset("Crunch"));
    auto& state = processor->parameterState;
    const auto presetPath = state.getPresetPath();
    ASSERT_TRUE(juce::File(presetPath).existsAsFile());

    emit("setParameter", object({{"id", "delay_mix"}, {"value", 7}}));
    // Name and path are cleared, so the load itself must set them again.
    state.setPresetName({});
    state.setPresetPath({});
    // Any slot will do for a preset.
    emit("loadAsset", object({{"path", presetPath}, {"type", "preset"}, {"slot", "b"}}));
    EXPECT_NEAR(realValue("delay_mix"), 42.0f, 1e-3f);
    EXPECT_EQ(state.getPresetName(), "Crunch");
    EXPECT_EQ(state.getPresetPath(), presetPath);
    EXPECT_TRUE(callsOf("onPresetIO").empty()) << "a preset whose files are all there loads quietly";

    // The files that were not found are told in one answer.
    const auto friendPreset = Library::userFolder().getChildFile("Presets/Friend.preset.json");
    ASSERT_TRUE(
        friendPreset.replaceWithText(R"({"presetName":"Friend","model":{"path":"User/Amps/Plexi.zef"},)"
                                     R"("cab":{"path":"User/Cabs/Room.wav"}})"));
    emit("loadAsset", object({{"path", friendPreset.getFullPathName()}, {"type", "preset"}}));
    EXPECT_EQ(state.getPresetName(), "Friend");
    const auto answers = callsOf("onPresetIO");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(juce::JSON::toString(payloadOf(answers[0]), true),
              R"({"ok": true, "mode": "load", "path": ")" + friendPreset.getFullPathName() +
                  R"(", "message": "amp \"Plexi.zef\", cab \"Room.wav\" not found"})");

    // A preset that could not be read changes nothing and is told, with its path.
    const auto broken = Library::userFolder().getChildFile("Presets/Broken.preset.json");
    ASSERT_TRUE(broken.replaceWithText("{not json"));
    // An absolute path that is missing, a relative path that is not resolved even though Friend
    // exists, and a file that cannot be parsed. Each replies ok false with its own message.
    const struct
    {
        juce::String path;
        const char* message;
    } failures[] = {
        {Library::userFolder().getChildFile("Presets/Gone.preset.json").getFullPathName(),
         "preset file not found"},
        {"Presets/Friend.preset.json", "preset file not found"},
        {broken.getFullPathName(), "the preset file could not be read"},
    };
    for (const auto& failure : failures)
    {
        // delay_mix is set to 7 before each case, and after the failed load it must still be 7
        // while the name stays Friend.
        emit("setParameter", object({{"id", "delay_mix"}, {"value", 7}}));
        emit("loadAsset", object({{"path", failure.path}, {"type", "preset"}}));
        const auto reply = payloadOf(callsOf("onPresetIO").back());
        EXPECT_EQ(juce::JSON::toString(reply, true), R"({"ok": false, "mode": "load", "path": ")" +
                                                         failure.path + R"(", "message": ")" +
                                                         failure.message + R"("})");
        EXPECT_NEAR(realValue("delay_mix"), 7.0f, 1e-3f) << failure.path;
        EXPECT_EQ(state.getPresetName(), "Friend") << failure.path;
    }

    // "Preset" is not "preset".
    emit("setParameter", object({{"id", "delay_mix"}, {"value", 7}}));
    // The type check is case-sensitive, so "Preset" loads nothing and delay_mix stays 7.
    emit("loadAsset", object({{"path", presetPath}, {"type", "Preset"}}));
    EXPECT_NEAR(realValue("delay_mix"), 7.0f, 1e-3f);
}

TEST_F(EditorEventsTest, LoadingThePedalCaptureSwitchesThePedalOn)
{
    const auto capture = writeCapture(outsideFolder().getChildFile("Pedal.zef"));
    // Sets the pedal's bypass parameter to 0 and checks it, so each load below has to set it
    // again.
    const auto switchOff = [this]
    {
        emit("setParameter", object({{"id", "pedal_zef_bypass"}, {"value", 0}}));
        ASSERT_EQ(realValue("pedal_zef_bypass"), 0.0f);
    };

    switchOff();
    emit("loadAsset", object({{"path", capture.getFullPathName()}, {"type", "amp"}, {"slot", "pedal"}}));
    // Loading into the pedal slot sets pedal_zef_bypass to 1, whether through the page or through
    // the file picker.
    EXPECT_EQ(realValue("pedal_zef_bypass"), 1.0f) << "from the library";

    switchOff();
    editor->loadPickedFile(capture, ZefPluginEditor::LoadTarget::pedal);
    EXPECT_EQ(realValue("pedal_zef_bypass"), 1.0f) << "picked outside the library";

    switchOff();
    // The path left by the previous load is inside the library, so this covers a pick from within
    // it.
    editor->loadPickedFile(juce::File(processor->parameterState.getPedalModelPath()),
                           ZefPluginEditor::LoadTarget::pedal);
    EXPECT_EQ(realValue("pedal_zef_bypass"), 1.0f) << "picked inside the library";

    // Loading an amplifier leaves the pedal switch alone.
    switchOff();
    // With no slot the capture goes to amp A, and the pedal parameter stays 0.
    emit("loadAsset", object({{"path", capture.getFullPathName()}, {"type", "amp"}}));
    EXPECT_EQ(realValue("pedal_zef_bypass"), 0.0f);
}

TEST_F(EditorEventsTest, ClearEventsEmptyTheirSlots)
{
    const auto amp = writeCapture(outsideFolder().getChildFile("Amp.zef")).getFullPathName();
    const auto cab = writeImpulse(outsideFolder().getChildFile("Cab.wav")).getFullPathName();
    emit("loadAsset", object({{"path", amp}, {"type", "amp"}}));
    emit("loadAsset", object({{"path", amp}, {"type", "amp"}, {"slot", "b"}}));
    emit("loadAsset", object({{"path", amp}, {"type", "amp"}, {"slot", "pedal"}}));
    emit("loadAsset", object({{"path", cab}, {"type", "cab"}}));
    emit("loadAsset", object({{"path", cab}, {"type", "cab"}, {"slot", "b"}}));
    auto& state = processor->parameterState;
    // Each clear event is paired with a getter for the path it must empty.
    const std::pair<const char*, std::function<juce::String()>> clears[] = {
        {"clearModel", [&] { return state.getModelPath(); }},
        {"clearModel2", [&] { return state.getModel2Path(); }},
        {"clearPedalModel", [&] { return state.getPedalModelPath(); }},
        {"clearCab", [&] { return state.getCabPath(); }},
        {"clearCab2", [&] { return state.getCab2Path(); }},
    };
    for (const auto& [event, path] : clears)
    {
        EXPECT_NE(path(), "") << event;
        // The payload is a plain string, because clear events take no keys.
        emit(event, juce::var("any payload"));
        EXPECT_EQ(path(), "") << event;
    }
}

TEST_F(EditorEventsTest, ProfileInfoRepliesWithTheGearType)
{
    const auto fullRange =
        writeCapture(outsideFolder().getChildFile("Full.zef"), "Amp-Cab").getFullPathName();
    const auto plain = writeCapture(outsideFolder().getChildFile("Plain.zef")).getFullPathName();
    // The quotes and the apostrophe check that the reply script escapes the path, so it comes back
    // unchanged.
    const juce::String nowhere = "/no/such/file's \"name\".zef";
    emit("profileInfo", object({{"path", fullRange}}));
    emit("profileInfo", object({{"path", plain}}));
    emit("profileInfo", object({{"path", nowhere}}));
    // With no path key there is still a reply, with an empty path and an empty gear.
    emit("profileInfo", object({}));
    emit("profileInfo", juce::var(fullRange)); // not an object: no reply
    const auto replies = callsOf("onProfileInfo");
    // Four replies: the non-object payload got none.
    ASSERT_EQ(replies.size(), 4u);
    const std::pair<juce::String, juce::String> expected[] = {
        {fullRange, "amp_cab"}, {plain, ""}, {nowhere, ""}, {"", ""}};
    for (std::size_t i = 0; i < replies.size(); ++i)
    {
        const auto reply = payloadOf(replies[i]);
        EXPECT_EQ(reply["path"].toString(), expected[i].first);
        EXPECT_EQ(reply["gear"].toString(), expected[i].second);
    }
}

TEST_F(EditorEventsTest, PickedPedalOutsideTheLibraryIsCopiedIn)
{
    const auto picked = writeCapture(outsideFolder().getChildFile("My Drive.zef"));
    editor->loadPickedFile(picked, ZefPluginEditor::LoadTarget::pedal);
    const auto loaded = processor->parameterState.getPedalModelPath();
    ASSERT_NE(loaded, "");
    // The file is copied: the loaded path differs from the picked one, lies under the app data
    // folder, and is indexed as Pedal.
    EXPECT_NE(loaded, picked.getFullPathName());
    EXPECT_TRUE(juce::File(loaded).isAChildOf(Library::appDataFolder()));
    EXPECT_TRUE(juce::File(loaded).existsAsFile());
    const auto* entry = processor->libraryIndex.findByPath(loaded);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->category, "Pedal");

    // A file in the library is loaded where it is, its metadata left alone.
    processor->libraryIndex.setEntryMeta(loaded, {}, "Drive", {});
    editor->loadPickedFile(juce::File(loaded), ZefPluginEditor::LoadTarget::pedal);
    EXPECT_EQ(processor->parameterState.getPedalModelPath(), loaded);
    EXPECT_EQ(processor->libraryIndex.findByPath(loaded)->category, "Drive");

    // Cancelled dialogs and folders load nothing.
    const auto modelBefore = processor->parameterState.getModelPath();
    // An empty File, as from a cancelled dialog, and a folder both leave amp A as it was.
    editor->loadPickedFile(juce::File(), ZefPluginEditor::LoadTarget::ampA);
    editor->loadPickedFile(outsideFolder(), ZefPluginEditor::LoadTarget::ampA);
    EXPECT_EQ(processor->parameterState.getModelPath(), modelBefore);
}

TEST_F(EditorEventsTest, PickedImpulseResponseGoesToTheCabinets)
{
    const auto picked = writeImpulse(outsideFolder().getChildFile("Room.wav"));
    editor->loadPickedFile(picked, ZefPluginEditor::LoadTarget::cab);
    const auto loaded = processor->parameterState.getCabPath();
    ASSERT_NE(loaded, "");
    // The picked WAV is copied into User/Cabs in the app data folder and loaded from there.
    EXPECT_TRUE(
        juce::File(loaded).isAChildOf(Library::appDataFolder().getChildFile("User").getChildFile("Cabs")));
}

// The browser keeps the page's own settings per origin, and the origin includes the bridge's port:
// an editor opened again serves the page where it served it last time, so the settings are still there.
TEST_F(EditorEventsTest, TheReopenedEditorServesThePageAtTheSameOrigin)
{
    const int first = editor->getPageBridge()->getPort();
    // The origin is the address up to its last colon, followed by the first port and "/".
    const auto origin = editor->getPageBridge()->getPageAddress().upToLastOccurrenceOf(":", true, false) +
                        juce::String(first) + "/";
    editor.reset();
    editor = std::make_unique<ZefPluginEditor>(*processor);
    ASSERT_NE(editor->getPageBridge(), nullptr);
    editor->stopTimer();
    const auto* bridge = editor->getPageBridge();
    // The new bridge ends up on another port only if that port was taken meanwhile; the probe
    // tries to bind it to confirm.
    if (bridge->getPort() != first)
    {
        // Only when someone else took the port meanwhile.
        httplib::Server probe;
        // SO_REUSEADDR keeps a socket left over from the closed editor from making the port look
        // taken.
        probe.set_socket_options(
            [](auto socket)
            {
                int yes = 1;
                setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
            });
        // bind_to_port returns false when the port cannot be bound, which shows someone else holds
        // it.
        EXPECT_FALSE(probe.bind_to_port("127.0.0.1", first))
            << "the free port of the last start was not reused";
    }
    else
        EXPECT_TRUE(bridge->getPageAddress().startsWith(origin));
}

// A second instance's editor, open while the first holds the remembered port, serves its page
// elsewhere but leaves the remembered port alone: the first instance's page settings live there.
TEST_F(EditorEventsTest, ASecondEditorOpenAtOnceKeepsTheRememberedPort)
{
    // Reads the port stored in page_port.json in the app data folder.
    const auto rememberedPort = []
    {
        return Library::jsonInt(
            Library::readJsonFile(Library::appDataFolder().getChildFile("page_port.json"))["port"]);
    };
    editor.reset();
    // The file is deleted so the next editor writes its own port.
    ASSERT_TRUE(Library::appDataFolder().getChildFile("page_port.json").deleteFile());
    editor = std::make_unique<ZefPluginEditor>(*processor);
    editor->stopTimer();
    ASSERT_NE(editor->getPageBridge(), nullptr);
    const int first = editor->getPageBridge()->getPort();
    // The first editor stores the port it serves on.
    ASSERT_EQ(rememberedPort(), first);
    ZefPluginProcessor otherProcessor;
    ZefPluginEditor other(otherProcessor);
    other.stopTimer();
    ASSERT_NE(other.getPageBridge(), nullptr);
    // The second editor serves its page on another port and leaves the stored port unchanged.
    EXPECT_NE(other.getPageBridge()->getPort(), first);
    EXPECT_EQ(rememberedPort(), first);
}
