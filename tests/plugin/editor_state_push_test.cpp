// The 30 Hz state push: a script that calls onBackendState with the whole displayed state, checked
// by running it in Node; number formats; strings that cannot break out of the script.
#include "capture/trainer_folder.h"
#include "editor/page_json.h"
#include "editor/state_push.h"
#include "editor_test_fixture.h"
#include "library/library_folders.h"

#include <cmath>
#include <regex>

namespace
{
// The page's parameter order, written out from the page's list.
std::vector<juce::String> pushedParameterOrder()
{
    // The first fifteen ids in the page's order; with the blocks below the list reaches 15 + 10 +
    // 2 + 32 + 9 + 28 + 79 = 175 ids, the same count NumbersHaveTheirFixedDecimals finds in the
    // push.
    std::vector<juce::String> ids{"input_gain",  "output_gain",    "amp_master",   "amp_presence",
                                  "model_level", "gate_threshold", "gate_release", "gate_post",
                                  "tone_bass",   "tone_mid",       "tone_treble",  "tone_highcut",
                                  "zef_bypass",  "cab_bypass",     "model_quality"};
    // Ten graphic EQ bands, "eq_band_0" to "eq_band_9".
    for (int i = 0; i < 10; ++i)
        ids.push_back("eq_band_" + juce::String(i));
    ids.insert(ids.end(), {"eq_bypass", "peq_bypass"});
    // Band-major order: all four parts of band 0 ("peq_0_on", "peq_0_freq", "peq_0_gain",
    // "peq_0_q") come before band 1, giving 8 × 4 = 32 ids.
    for (int n = 0; n < 8; ++n)
        for (const auto* part : {"on", "freq", "gain", "q"})
            ids.push_back("peq_" + juce::String(n) + "_" + part);
    ids.insert(ids.end(), {"peq_hp_on", "peq_hp_freq", "peq_lp_on", "peq_lp_freq", "mb_bypass", "mb_solo",
                           "mb_xover_0", "mb_xover_1", "mb_xover_2"});
    // Four multiband compressor bands of seven parts each, 28 ids, written with no underscore
    // between prefix and number, as "mb0_on".
    for (int n = 0; n < 4; ++n)
        for (const auto* part : {"on", "thresh", "ratio", "attack", "release", "knee", "gain"})
            ids.push_back("mb" + juce::String(n) + "_" + part);
    // The remaining 79 ids in page order; the last, pedal_zef_bypass, is the one whose value must
    // close the params object just before meters.
    for (const auto* id :
         {"delay_time",       "delay_feedback",  "delay_mix",       "delay_bypass",    "delay_tone",
          "delay_mod",        "delay_mode",      "delay_sync",      "delay_division",  "reverb_size",
          "reverb_damping",   "reverb_mix",      "reverb_bypass",   "reverb_algo",     "reverb_predelay",
          "reverb_locut",     "reverb_hicut",    "mod_rate",        "mod_depth",       "mod_mix",
          "mod_bypass",       "comp_bypass",     "comp_sustain",    "comp_attack",     "comp_level",
          "pitch_bypass",     "pitch_semitones", "pitch_mix",       "phaser_bypass",   "phaser_rate",
          "phaser_depth",     "phaser_feedback", "flanger_bypass",  "flanger_rate",    "flanger_depth",
          "flanger_feedback", "trem_bypass",     "trem_rate",       "trem_depth",      "boost_bypass",
          "boost_amount",     "boost_range",     "dyn_gain",        "wah_bypass",      "wah_mode",
          "wah_sens",         "wah_q",           "wah_pedal",       "amp_mode",        "amp_vol",
          "amp_pan",          "amp2_vol",        "amp2_pan",        "model2_level",    "amp2_invert",
          "amp2_bypass",      "cab_mode",        "cab_vol",         "cab_pan",         "cab2_vol",
          "cab2_pan",         "cab2_invert",     "cab2_align",      "cab_mute",        "cab2_mute",
          "tone2_bass",       "tone2_mid",       "tone2_treble",    "tone2_highcut",   "amp2_presence",
          "amp2_master",      "pedal_zef_level", "pedal_zef_drive", "ts9_level",       "ts9_bypass",
          "ts9_variant",      "ts9_drive",       "ts9_tone",        "pedal_zef_bypass"})
        ids.push_back(id);
    // Returned by value; the tests compare it element by element against both the native order
    // table and the key order Node reports.
    return ids;
}

// Converts a var array to its strings in order; a var that is not an array yields an empty vector,
// so a missing key shows up as a failed comparison rather than a crash.
std::vector<juce::String> namesOf(const juce::var& array)
{
    std::vector<juce::String> names;
    if (const auto* items = array.getArray())
        for (const auto& item : *items)
            names.push_back(item.toString());
    return names;
}

// Evaluates the push in Node and returns what onBackendState received, with the key orders.
constexpr const char* nodeReader = R"JS(
const fs = require('fs');
const push = fs.readFileSync(process.argv[2], 'utf8');
let state = null, calls = 0;
globalThis.onBackendState = (s) => { state = s; calls += 1; };
(0, eval)(push);
process.stdout.write(JSON.stringify({
  calls, state,
  keys: Object.keys(state), params: Object.keys(state.params), capture: Object.keys(state.capture),
  meters: Object.keys(state.meters), ioSaved: Object.keys(state.ioSaved), packs: Object.keys(state.packs),
  pwned: typeof globalThis.pwned !== 'undefined'
}));
)JS";

// Adds a Node round trip on top of EditorFixture, which supplies editor, processor, scripts and
// the page-message helpers used below.
class StatePushTest : public EditorFixture
{
protected:
    // Returns a void var when Node is absent so each caller can skip; otherwise it returns
    // whatever stdout parsed to, after flagging a non-object with the raw output for diagnosis.
    juce::var evaluateInNode(const std::string& push)
    {
        bool nodeFound = false;
        // The push text is passed as the script's file argument; nodeFound reports whether Node
        // could be started at all.
        const auto output = runNode(nodeReader, juce::String(push), nodeFound);
        if (!nodeFound)
            return {};
        auto parsed = juce::JSON::parse(output);
        EXPECT_TRUE(parsed.isObject()) << "Node could not run the push: " << output;
        return parsed;
    }
};

// The native table StatePushOrder::pushedParameters must name the same 175 ids, in the same order,
// as the page list.
TEST(StatePushOrder, PushOrderIsThePagesOrder)
{
    const auto expected = pushedParameterOrder();
    // The sizes are asserted first so the loop never indexes past the end of either list.
    ASSERT_EQ(StatePushOrder::pushedParameters.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        // Each entry is an index into zef::parameterTable, and the id is rebuilt from its data and
        // size since it carries an explicit length.
        const auto id = zef::parameterTable[static_cast<std::size_t>(StatePushOrder::pushedParameters[i])].id;
        EXPECT_EQ(juce::String(id.data(), id.size()), expected[i]) << i;
    }
}

// Default state of a fresh editor: the script must run, call the page once and lay out every key
// in a fixed order.
TEST_F(StatePushTest, RunsAsJavaScriptWithEveryKeyInOrder)
{
    const auto push = editor->buildBackendState();
    // rfind at position 0 is a starts-with test; the typeof guard lets the push run harmlessly
    // before the page has defined onBackendState.
    EXPECT_EQ(push.rfind("if (typeof onBackendState === 'function') { onBackendState({params:{", 0), 0u);
    EXPECT_TRUE(juce::String(push).endsWith("}); }"));

    const auto result = evaluateInNode(push);
    if (result.isVoid())
        GTEST_SKIP() << "Node is not installed";
    // Exactly one call shows the push neither repeats the call nor is cut off before it.
    EXPECT_EQ(static_cast<int>(result["calls"]), 1);
    // Object.keys keeps insertion order for these non-numeric keys, so this checks the order in
    // which the push writes them.
    EXPECT_EQ(namesOf(result["keys"]),
              (std::vector<juce::String>{
                  "params",         "meters",         "mbGr",           "tuner",         "sr",
                  "spectrum",       "modelName",      "cabName",        "model2Name",    "cab2Name",
                  "dualLatDelta",   "pedalModelName", "ts9Sweep",       "ioSaved",       "packs",
                  "capture",        "modelType",      "presetName",     "presetPath",    "presetLoads",
                  "presetReadOnly", "ampPath",        "cabPath",        "cab2Path",      "pedalModelPath",
                  "pedalChain",     "gateLearning",   "outputLearning", "dynGainActive", "pedalDynActive",
                  "ts9DynActive",   "abSlot",         "standalone"}));
    EXPECT_EQ(namesOf(result["params"]), pushedParameterOrder());
    EXPECT_EQ(namesOf(result["meters"]),
              (std::vector<juce::String>{"input", "output", "outL", "outR", "clip"}));
    EXPECT_EQ(namesOf(result["ioSaved"]), (std::vector<juce::String>{"has", "in", "out"}));
    EXPECT_EQ(namesOf(result["packs"]), (std::vector<juce::String>{"amp", "pedal"}));
    EXPECT_EQ(namesOf(result["capture"]),
              (std::vector<juce::String>{"installed", "recording",  "hasRec",  "training",  "progress",
                                         "peak",      "recPeak",    "sr48",    "testPhase", "testPeak",
                                         "testLatMs", "testNoise",  "testEsr", "testClip",  "testRateChanged",
                                         "liveAB",    "cmpPlaying", "cmpSrc",  "cmpPos",    "cmpLen"}));

    const auto& state = result["state"];
    // Four gain-reduction values, one per multiband band, and 64 spectrum bands even before any
    // audio has been processed.
    EXPECT_EQ(state["mbGr"].size(), 4);
    EXPECT_EQ(state["spectrum"].size(), 64);
    EXPECT_EQ(state["tuner"]["note"].toString(), "---");
    EXPECT_EQ(static_cast<double>(state["tuner"]["cents"]), 0.0);
    EXPECT_EQ(state["modelName"].toString(), "");
    EXPECT_EQ(state["ampPath"].toString(), "");
    EXPECT_EQ(static_cast<int>(state["dualLatDelta"]), 0);
    // With allOnOneLine set, JUCE prints the object as shown; an amp pack with no file gives has
    // false, index 0 and count 1.
    EXPECT_EQ(juce::JSON::toString(state["packs"]["amp"], true), R"({"has": false, "i": 0, "n": 1})");
    EXPECT_EQ(state["capture"]["cmpSrc"].toString(), "real");
    EXPECT_EQ(static_cast<int>(state["abSlot"]), 0);
    EXPECT_FALSE(static_cast<bool>(state["standalone"]));
    // The pedal chain is pushed as the parameter state holds it, not rebuilt.
    EXPECT_EQ(state["pedalChain"].toString(), processor->parameterState.getPedalChain());
}

TEST_F(StatePushTest, TheCaptureBlockShowsTheEngineAndRunsTheTestAnalysis)
{
    // At 48 kHz a 480-sample block is exactly 10 ms, which is what makes the latency below come
    // out as a whole number.
    processor->prepareToPlay(48000.0, 480);
    juce::MidiBuffer midi;
    // An empty string from startIoTest means the test started.
    ASSERT_EQ(processor->captureEngine.startIoTest(), "");
    EXPECT_NE(editor->buildBackendState().find("sr48:true,testPhase:1,"), std::string::npos);
    // A step of 0.5 exactly 10 ms after chirp 1 starts (at 0.4 s), held to the end.
    juce::AudioBuffer<float> buffer(2, 480);
    // Feeds blocks until the engine leaves phase 1. The step begins at sample 19200 + 480 = 19680:
    // 19200 samples is 0.4 s at 48 kHz, plus 480 samples (10 ms), so the measured latency is 10.0.
    for (int block = 0; processor->captureEngine.testPhase() == 1; ++block)
    {
        for (int i = 0; i < 480; ++i)
            buffer.setSample(0, i, block * 480 + i >= 19200 + 480 ? 0.5f : 0.0f);
        processor->processBlock(buffer, midi);
    }
    const auto push = editor->buildBackendState();
    // A clean step gives peak 0.5, latency 10.0, zero error and a noise reading of -120.0; each
    // field has a fixed number of decimals, so the whole tail can be matched as one string.
    EXPECT_NE(push.find("testPhase:2,testPeak:0.5000,testLatMs:10.0,testNoise:-120.0,testEsr:0.00000,"
                        "testClip:false,testRateChanged:false,liveAB:false,cmpPlaying:false,cmpSrc:\"real\","
                        "cmpPos:0.00,cmpLen:0.0}"),
              std::string::npos)
        << push;
    // The capture block opens with the engine flags, here all false with a progress of 0.
    EXPECT_NE(
        push.find("capture:{installed:false,recording:false,hasRec:false,training:false,progress:0.0000,"),
        std::string::npos);

    // The device restarted at another rate mid-test: the test has failed, and the page is told.
    ASSERT_EQ(processor->captureEngine.startIoTest(), "");
    processor->processBlock(buffer, midi);
    processor->prepareToPlay(44100.0, 480);
    processor->processBlock(buffer, midi);
    const auto failed = editor->buildBackendState();
    // The failed test reports phase 2 with -1 for latency and error, plus the rate-change flag,
    // each matched with its surrounding commas so partial keys cannot match.
    for (const auto* part :
         {",testPhase:2,", ",testLatMs:-1.0,", ",testEsr:-1.00000,", ",testRateChanged:true,"})
        EXPECT_NE(failed.find(part), std::string::npos) << part << " in " << failed;

    // With the device released the push no longer reports a 48 kHz rate.
    processor->releaseResources();
    EXPECT_NE(editor->buildBackendState().find("sr48:false"), std::string::npos);
}

TEST_F(StatePushTest, NumbersHaveTheirFixedDecimals)
{
    processor->prepareToPlay(48000.0, 512);
    // Values go through the page's setParameter message, the same path the page itself uses.
    emit("setParameter", object({{"id", "input_gain"}, {"value", -3}}));
    emit("setParameter", object({{"id", "delay_mode"}, {"value", 2}}));
    emit("setParameter", object({{"id", "output_gain"}, {"value", 0.5}}));
    // The engine peaks are written directly, so the meters show exactly these values with no
    // processing in between.
    processor->engine.inputPeak = 0.123f;
    processor->engine.outputPeakL = 0.5f;
    processor->engine.clipLatch = true;
    const auto push = editor->buildBackendState();

    // Parameters use quoted keys and four decimals; meters use six; clip is written as 1; the
    // sample rate is a plain integer.
    for (const auto* expected :
         {R"("input_gain":-3.0000,)", R"("delay_mode":2.0000,)", R"("output_gain":0.5000,)",
          R"(meters:{input:0.123000,output:0.000000,outL:0.500000,outR:0.000000,clip:1},)", ",sr:48000,",
          R"("pedal_zef_bypass":0.0000},meters:)"})
        EXPECT_NE(push.find(expected), std::string::npos) << expected;
    // The push must not carry an eq_type id.
    EXPECT_EQ(push.find("eq_type"), std::string::npos);

    // Every parameter has exactly four decimals; every spectrum band one.
    const std::regex parameter(R"re("[a-z0-9_]+":(-?[0-9]+\.[0-9]+)[,}])re");
    int parameters = 0;
    for (auto it = std::sregex_iterator(push.begin(), push.end(), parameter); it != std::sregex_iterator();
         ++it)
    {
        const auto number = (*it)[1].str();
        // Digits after the point: for "-3.0000" that is 7 − 2 − 1 = 4.
        EXPECT_EQ(number.size() - number.find('.') - 1, 4u) << number;
        ++parameters;
    }
    // 175 matches is the full page list, so no parameter is dropped or written in another format.
    EXPECT_EQ(parameters, 175);
    // 63 numbers each followed by a comma, then a last one: exactly 64 bands, each with one
    // decimal.
    const std::regex spectrum(R"re(spectrum:\[((-?[0-9]+\.[0-9],){63}-?[0-9]+\.[0-9])\])re");
    EXPECT_TRUE(std::regex_search(push, spectrum));
}

TEST_F(StatePushTest, NonFiniteLevelsAreWrittenAsZero)
{
    // NaN and infinity would not be valid numbers in the script; both must come out as 0.000000.
    processor->engine.inputPeak = std::numeric_limits<float>::quiet_NaN();
    processor->engine.outputPeak = std::numeric_limits<float>::infinity();
    const auto push = editor->buildBackendState();
    EXPECT_NE(push.find("meters:{input:0.000000,output:0.000000,"), std::string::npos);
}

TEST_F(StatePushTest, MetersKeepQuietLevelsDownToTheirFloor)
{
    // The meters show -60 to +6 dB: a level of -55 dBFS must reach the page as itself, not as
    // silence.
    for (const double db : {-59.0, -55.0, -47.0, -20.0})
    {
        // -59 dB is about 0.001122, which six decimals keep to within 0.01 dB; at four decimals it
        // would become 0.0011, or about -59.17 dB, outside the 0.1 dB tolerance.
        const auto level = static_cast<float>(std::pow(10.0, db / 20.0));
        processor->engine.inputPeak = level;
        processor->engine.outputPeakR = level;
        const auto push = editor->buildBackendState();
        std::smatch found;
        const std::regex meters(
            R"re(meters:\{input:([0-9.]+),output:[0-9.]+,outL:[0-9.]+,outR:([0-9.]+),)re");
        ASSERT_TRUE(std::regex_search(push, found, meters));
        // Group 1 is the input meter and group 2 is outR, the side fed by outputPeakR.
        for (const auto index : {1, 2})
            EXPECT_NEAR(20.0 * std::log10(std::stod(found[index].str())), db, 0.1) << db;
    }
}

// A device that stops, vanishes or fails to open plays nothing: the meters and the tuner must not
// hold the last block's reading.
TEST_F(StatePushTest, MetersAndTunerFallSilentWhenTheDeviceStops)
{
    // The tuner is turned on before any audio so that the processed blocks reach it.
    processor->prepareToPlay(48000.0, 512);
    processor->setTunerEnabled(true);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer(2, 512);
    for (int block = 0; block < 8; ++block)
    {
        // A 110 Hz sine at amplitude 0.25 on channel 0 only, over 8 × 512 = 4096 samples; 110 Hz
        // reads as A2.
        for (int i = 0; i < 512; ++i)
            buffer.setSample(0, i,
                             0.25f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi *
                                                                 110.0 * (block * 512 + i) / 48000.0)));
        buffer.clear(1, 0, 512);
        processor->processBlock(buffer, midi);
    }
    const auto playing = editor->buildBackendState();
    ASSERT_NE(playing.find(R"(tuner:{note:"A2",)"), std::string::npos);
    // The input meter must be nonzero while playing, so the zeros checked after stopping are a
    // real change.
    ASSERT_EQ(playing.find("meters:{input:0.000000,"), std::string::npos);
    // The output peaks are forced nonzero so that a stop which did not clear them would fail the
    // check below.
    processor->engine.outputPeak = processor->engine.outputPeakL = processor->engine.outputPeakR = 0.5f;

    // Releasing the device must zero every meter and reset the tuner to "---" with 0.00 cents.
    processor->releaseResources();
    const auto stopped = editor->buildBackendState();
    EXPECT_NE(stopped.find("meters:{input:0.000000,output:0.000000,outL:0.000000,outR:0.000000,"),
              std::string::npos);
    EXPECT_NE(stopped.find(R"(tuner:{note:"---",cents:0.00})"), std::string::npos);
}

TEST_F(StatePushTest, HostileNamesStayText)
{
    // Names hold no separators (they are file names); paths and the preset name may hold anything.
    const juce::String name = juce::CharPointer_UTF8(
        "Rock'n'Roll "
        "\"x\"\nz\r\t\xe2\x80\xa8\xe2\x80\xa9'});globalThis.pwned=1;({'\"});globalThis.pwned=1;({\"");
    // The preset name and chain also get a backslash, a closing script tag, an HTML comment opener
    // and template-literal characters.
    const juce::String hostile = name + " \\ </script><!-- ${x} `y`";
    // A Windows path whose backslashes and single quote must survive escaping unchanged.
    const juce::String path = "C:\\Users\\x\\A'B.preset.json";
    auto& state = processor->parameterState;
    state.setPresetName(hostile);
    state.setPresetPath(path);
    state.setModelPath("/lib/" + name + ".zef");
    state.setCabPath("C:\\cabs\\" + name + ".wav");
    state.setCab2Path("C:\\cabs\\B " + name + ".wav");
    state.setPedalModelPath("/lib/" + name + " pedal.zef");
    state.setPedalChain(hostile);
    const auto push = editor->buildBackendState();
    // No raw line break may reach the script text; these characters are written escaped.
    EXPECT_EQ(push.find('\n'), std::string::npos);
    // The raw multi-byte sequence used in the name must not appear unescaped in the script text
    // either.
    EXPECT_EQ(push.find("\xe2\x80\xa8"), std::string::npos);

    const auto result = evaluateInNode(push);
    if (result.isVoid())
        GTEST_SKIP() << "Node is not installed";
    // pwned stays undefined, so neither quote-closing payload in the name ran as code.
    EXPECT_FALSE(static_cast<bool>(result["pwned"]));
    const auto& pushed = result["state"];
    EXPECT_EQ(pushed["presetName"].toString(), hostile);
    EXPECT_EQ(pushed["presetPath"].toString(), path);
    EXPECT_EQ(pushed["ampPath"].toString(), "/lib/" + name + ".zef");
    EXPECT_EQ(pushed["cabPath"].toString(), "C:\\cabs\\" + name + ".wav");
    EXPECT_EQ(pushed["cab2Path"].toString(), "C:\\cabs\\B " + name + ".wav");
    EXPECT_EQ(pushed["pedalModelPath"].toString(), "/lib/" + name + " pedal.zef");
    // The display names are cut from the paths by dropping the directory and the extension, which
    // gives back the name exactly, since the name itself holds no slash or backslash.
    EXPECT_EQ(pushed["modelName"].toString(), name);
    EXPECT_EQ(pushed["cabName"].toString(), name);
    EXPECT_EQ(pushed["pedalChain"].toString(), state.getPedalChain());
}

TEST_F(StatePushTest, NamesAreFileNamesLessTheirLastExtension)
{
    auto& state = processor->parameterState;
    state.setModelPath("/home/p/.config/ZEFPlugin/User/Amps/Orchard 1968.zef");
    state.setCabPath("C:\\Users\\p\\Cabs\\4x12 Harbor.wav");
    // With no extension the whole file name is kept as the name.
    state.setModel2Path("/x/no_extension");
    // Only the last extension is dropped: "Drive.v2.zef" becomes "Drive.v2".
    state.setPedalModelPath("/x/Drive.v2.zef");
    state.setPresetName("Rock'n'Roll");
    const auto push = editor->buildBackendState();
    // cab2 was never set, so its name is empty; backslashes in cabPath are doubled in the script
    // text.
    for (const auto* expected :
         {R"(modelName:"Orchard 1968",)", R"(cabName:"4x12 Harbor",)", R"(model2Name:"no_extension",)",
          R"(cab2Name:"",)", R"(pedalModelName:"Drive.v2",)", R"(presetName:"Rock'n'Roll",)",
          R"(cabPath:"C:\\Users\\p\\Cabs\\4x12 Harbor.wav",)"})
        EXPECT_NE(push.find(expected), std::string::npos) << expected;
}

// The page clears the edited mark at every preset load, also of the preset already current, and
// offers no update of a preset that is never rewritten.
TEST_F(StatePushTest, ThePresetShowsItsLoadsAndWhetherItIsReadOnly)
{
    const auto root = Library::appDataFolder();
    const auto user = root.getChildFile("User/Presets/Mine.preset.json");
    const auto pack = root.getChildFile("Packs/p/Presets/Pack.preset.json");
    for (const auto& file : {user, pack})
    {
        // Both presets are written as real files, since the pack preset's read-only flag depends
        // on where its file lives.
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText(R"({"presetName": "Some"})"));
    }
    const auto pushed = [this] { return juce::String(editor->buildBackendState()); };
    // Before any load the counter is 0 and nothing is read-only.
    EXPECT_TRUE(pushed().contains(",presetLoads:0,presetReadOnly:false,"));

    struct Case
    {
        juce::File preset;
        const char* expected;
    };
    // The counts add up across cases, so their order matters: a repeat load still counts, a
    // missing file does not, and pack and factory presets are read-only.
    const Case cases[] = {
        {user, ",presetLoads:1,presetReadOnly:false,"},
        {user, ",presetLoads:2,presetReadOnly:false,"}, // the same preset again
        {root.getChildFile("User/Presets/Gone.preset.json"), ",presetLoads:2,presetReadOnly:false,"},
        {pack, ",presetLoads:3,presetReadOnly:true,"},
        {Library::factoryFolder().getChildFile("Presets/Lead ZefRig.presetx"),
         ",presetLoads:4,presetReadOnly:true,"},
    };
    for (const auto& c : cases)
    {
        // Cases are applied one after another to the same processor, each building on the count
        // left by the one before.
        processor->loadPreset(c.preset);
        EXPECT_TRUE(pushed().contains(c.expected)) << c.preset.getFileName() << ": " << c.expected;
    }
}

TEST_F(StatePushTest, PackPositionsComeFromTheRigProperties)
{
    // Only a pack whose file is there can be stepped through.
    const auto packFile = Library::appDataFolder().getChildFile("User/Amps/P [1].t3kpack.json");
    // The pedal pack points at a file that exists; the amp pack points at a sibling that was never
    // created.
    ASSERT_TRUE(packFile.getParentDirectory().createDirectory());
    ASSERT_TRUE(packFile.replaceWithText("{}"));
    auto& tree = processor->parameterState.apvts.state;
    tree.setProperty(StateKeys::modelPackPath,
                     packFile.getSiblingFile("Gone [2].t3kpack.json").getFullPathName(), nullptr);
    // With no file, the amp pack shows has false and index 0, but the count of 4 is still pushed.
    tree.setProperty(StateKeys::modelPackCount, 4, nullptr);
    tree.setProperty(StateKeys::pedalModelPackPath, packFile.getFullPathName(), nullptr);
    tree.setProperty(StateKeys::pedalModelPackIndex, 3, nullptr);
    tree.setProperty(StateKeys::pedalModelPackCount, 7, nullptr);
    const auto push = editor->buildBackendState();
    // The pedal pack, whose file exists, shows its stored index 3 of 7.
    EXPECT_NE(push.find("packs:{amp:{has:false,i:0,n:4},pedal:{has:true,i:3,n:7}},"), std::string::npos);
}

TEST_F(StatePushTest, TimerTickSendsOnePush)
{
    // One timer tick must run exactly one script, and that script must be the onBackendState call.
    editor->timerCallback();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(callsOf("onBackendState").size(), 1u);
}

TEST_F(StatePushTest, PageCallsCanBeMadeBeforeThePageDefinesThem)
{
    // Arguments are written as JSON, so the embedded quote arrives escaped inside the typeof
    // guard.
    editor->callPageFunction("onNothingHere", object({{"a", "x\"y"}}));
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], R"(if (typeof onNothingHere === 'function') { onNothingHere({"a":"x\"y"}); })");
    bool nodeFound = false;
    // Node runs the script with no function defined; the guard has to keep it from throwing, or
    // "ran" would never be printed.
    const auto output =
        runNode("const fs = require('fs'); (0, eval)(fs.readFileSync(process.argv[2], 'utf8'));"
                "process.stdout.write('ran');",
                scripts[0], nodeFound);
    if (!nodeFound)
        GTEST_SKIP() << "Node is not installed";
    EXPECT_EQ(output, "ran");
}
} // namespace

namespace
{
// The trainer's real place for this test process (HOME is a temporary folder of its own).
juce::File realTrainerFolder()
{
    // Under this test process's home folder, which is where Capture::trainerFolder is asserted to
    // point below.
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory)
        .getChildFile(".local/share/ZEFPlugin/Trainer");
}
} // namespace

// The first push checks the trainer folder at once; later pushes check it again every 60 ticks.
TEST_F(StatePushTest, TheTrainerCheckReadsTheTrainerFolderOnTheFirstTickThenEverySixty)
{
    const auto folder = realTrainerFolder();
    ASSERT_EQ(Capture::trainerFolder(), folder);
    // Creates the three files the check requires, each with dummy contents.
    ASSERT_TRUE(folder.getChildFile("venv/bin").createDirectory());
    for (const auto* name : {"venv/bin/python", "train_zef.py", "input_v3_0_0.wav"})
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText("x"));

    // Each call is one push, so a count of calls stands in for a count of timer ticks.
    const auto installed = [this]
    { return editor->buildBackendState().find("capture:{installed:true,") != std::string::npos; };
    // Tick 1 checks the folder right away and finds everything present.
    EXPECT_TRUE(installed());
    ASSERT_TRUE(folder.getChildFile("input_v3_0_0.wav").deleteFile());
    // Ticks 2 to 60 reuse the cached answer, so the deleted file goes unnoticed.
    for (int tick = 2; tick <= 60; ++tick)
        ASSERT_TRUE(installed()) << tick; // the cached answer
    // Tick 61 reads the folder again and finds the file missing.
    EXPECT_FALSE(installed());            // tick 61 looks again
    // Tick 62 still reports not installed, along with the other capture flags all false.
    EXPECT_NE(editor->buildBackendState().find(
                  "capture:{installed:false,recording:false,hasRec:false,training:false,"),
              std::string::npos);
    (void)folder.getParentDirectory().deleteRecursively();
}
