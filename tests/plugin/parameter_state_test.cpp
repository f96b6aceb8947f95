// The plug-in state: rig properties, the saved document and its round trip, migrations of
// documents written by older versions, refusal of foreign data, and the A/B compare slots.
#include "processor/parameter_state.h"
#include "state_test_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Attributes = std::vector<std::pair<std::string, std::string>>;

// A state document written by hand, as an older version of the plug-in would have saved it.
std::string handWrittenDocument(std::optional<std::string> version, const Attributes& parameters,
                                const Attributes& properties = {}, const std::string& rootTag = "ZEF_STATE")
{
    // The declaration matches the one writeState emits. Properties come before the version
    // attribute, and an empty version optional leaves the attribute out entirely. That is how the
    // migration cases model a document with no version at all.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + rootTag;
    for (const auto& [key, value] : properties)
        text += " " + key + "=\"" + value + "\"";
    if (version)
        text += " version=\"" + *version + "\"";
    text += ">\n";
    // Values go in verbatim as text, so callers can store strings such as "nan", "abc" or " +3.5 "
    // that a real save would not produce.
    for (const auto& [id, value] : parameters)
        text += "  <PARAM id=\"" + id + "\" value=\"" + value + "\"/>\n";
    text += "</" + rootTag + ">\n";
    return text;
}

// The real value a high-cut range of 2000 to 20000 Hz with skew 0.3 gives at a normalised position.
double highCutAt(double normalised)
{
    // This maps a normalised position to a real value: start plus span times the position raised
    // to 1/skew. At 0.5555556 it gives about 4537.1 Hz. The unmigrated cases expect that value
    // snapped to the 10 Hz step, 4540.
    return 2000.0 + 18000.0 * std::pow(normalised, 1.0 / 0.3);
}

// Ten significant digits keep the hand-written values fine enough for the tolerances probed below.
// A position offset of 0.0003 moves the high cut by only about 4.6 Hz, which shorter text could
// blur.
std::string printed(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.10g", value);
    return buffer;
}

class ParameterStateTest : public ::testing::Test
{
protected:
    // Serialises into an empty block and copies the bytes out unchanged, with nothing appended. An
    // empty block maps to an empty string instead of building a string from its data pointer.
    std::string written(ParameterState& target)
    {
        juce::MemoryBlock block;
        target.writeState(block);
        if (block.isEmpty())
            return {};
        return std::string(static_cast<const char*>(block.getData()), block.getSize());
    }

    bool read(ParameterState& target, const std::string& bytes)
    {
        // readState takes an int length; every document here, including the deep-nesting case of
        // about 150000 bytes, fits well within it.
        return target.readState(bytes.data(), static_cast<int>(bytes.size()));
    }

    // Converts the host-facing 0..1 value back through the parameter's range, so every comparison
    // in these tests is in real units.
    float valueOf(const char* id)
    {
        auto* parameter = state.apvts.getParameter(id);
        return parameter->convertFrom0to1(parameter->getValue());
    }

    // Callers pass real values, and the range normalises them. setValueNotifyingHost is the path a
    // host or editor takes, so the raw atomic value is also expected to follow.
    void set(const char* id, float realValue)
    {
        auto* parameter = state.apvts.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(realValue));
    }

    // Members are built in declaration order. The JUCE runtime comes first, then the processor,
    // then the ParameterState that is constructed from that processor.
    juce::ScopedJuceInitialiser_GUI juceInit;
    StateTestProcessor processor;
    ParameterState state{processor};
};
} // namespace

TEST_F(ParameterStateTest, FreshStateReportsTheRigDefaultsAndKeepsWhatIsSet)
{
    EXPECT_EQ(state.getModelType(), "AmpOnly");
    EXPECT_EQ(state.getPedalChain(), "ts9,zef,chorus");
    for (const auto& path :
         {state.getModelPath(), state.getModel2Path(), state.getPedalModelPath(), state.getCabPath(),
          state.getCab2Path(), state.getDriveSweepGroup(), state.getPresetName(), state.getPresetPath()})
        EXPECT_TRUE(path.isEmpty());
    EXPECT_FALSE(state.isBActive());
    EXPECT_FALSE(state.getSlotA().isValid());
    EXPECT_FALSE(state.getSlotB().isValid());

    // Each setter is checked twice below. First as a property on the value tree under its key,
    // then through its getter, so a setter that only kept the value in a member would fail the
    // first loop.
    state.setModelPath("/rig/amp a.nam");
    state.setModel2Path("/rig/amp b.nam");
    state.setPedalModelPath("/rig/pedal.nam");
    state.setCabPath("/rig/cab a.wav");
    state.setCab2Path("/rig/cab b.wav");
    state.setModelType("FullRange");
    state.setDriveSweepGroup("Crunch");
    state.setPresetName("Lead");
    state.setPresetPath("/rig/Lead.preset.json");
    state.setPedalChain("chorus,ts9,zef");

    const std::pair<const char*, juce::String> expected[] = {{"model_path", "/rig/amp a.nam"},
                                                             {"model2_path", "/rig/amp b.nam"},
                                                             {"pedal_model_path", "/rig/pedal.nam"},
                                                             {"cab_path", "/rig/cab a.wav"},
                                                             {"cab2_path", "/rig/cab b.wav"},
                                                             {"model_type", "FullRange"},
                                                             {"ts9_sweep_group", "Crunch"},
                                                             {"preset_name", "Lead"},
                                                             {"preset_path", "/rig/Lead.preset.json"},
                                                             {"pedal_chain", "chorus,ts9,zef"}};
    // The drive sweep group is stored under ts9_sweep_group, so for that entry the key and the
    // accessor name differ.
    for (const auto& [key, value] : expected)
        EXPECT_EQ(state.apvts.state.getProperty(key).toString(), value) << key;

    EXPECT_EQ(state.getModelPath(), "/rig/amp a.nam");
    EXPECT_EQ(state.getModel2Path(), "/rig/amp b.nam");
    EXPECT_EQ(state.getPedalModelPath(), "/rig/pedal.nam");
    EXPECT_EQ(state.getCabPath(), "/rig/cab a.wav");
    EXPECT_EQ(state.getCab2Path(), "/rig/cab b.wav");
    EXPECT_EQ(state.getModelType(), "FullRange");
    EXPECT_EQ(state.getDriveSweepGroup(), "Crunch");
    EXPECT_EQ(state.getPresetName(), "Lead");
    EXPECT_EQ(state.getPresetPath(), "/rig/Lead.preset.json");
    EXPECT_EQ(state.getPedalChain(), "chorus,ts9,zef");
}

TEST_F(ParameterStateTest, WrittenStateIsAnXmlDocumentWithVersionThreeAndEveryParameter)
{
    state.setModelPath("/rig/amp.nam");
    set("input_gain", 6.5f);
    const auto text = written(state);

    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    ASSERT_GE(text.size(), declaration.size());
    EXPECT_EQ(text.substr(0, declaration.size()), declaration);
    // The document must end with its closing markup and contain no NUL byte anywhere. Both checks
    // hold because written() copies exactly the bytes writeState put into the block.
    EXPECT_NE(text.back(), '\0');
    EXPECT_EQ(text.find('\0'), std::string::npos);

    // Parsed with an explicit length, so every byte writeState produced is part of what the parser
    // sees.
    const auto xml = juce::parseXML(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("ZEF_STATE"));
    // Saves carry version 3; OlderDocumentsAreMigrated reads this same attribute to decide which
    // migrations apply.
    EXPECT_EQ(xml->getStringAttribute("version"), "3");
    EXPECT_EQ(xml->getStringAttribute("model_path"), "/rig/amp.nam");
    // The expected element count is fixed at 176, so changing how many parameters the state holds
    // needs this number changed too.
    EXPECT_EQ(xml->getNumChildElements(), 176);
    bool sawInputGain = false;
    for (const auto* child : xml->getChildIterator())
    {
        EXPECT_TRUE(child->hasTagName("PARAM"));
        if (child->getStringAttribute("id") == "input_gain")
        {
            sawInputGain = true;
            EXPECT_NEAR(child->getDoubleAttribute("value"), 6.5, 1e-5); // real, not normalised
        }
    }
    EXPECT_TRUE(sawInputGain);

    // Wrapped onto several lines, and the version only goes into the saved copy.
    EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 10);
    EXPECT_FALSE(state.apvts.state.hasProperty("version"));

    // Appends to what the block already holds.
    juce::MemoryBlock block("host", 4);
    state.writeState(block);
    // The four bytes already in the block stay in front, and the document follows them byte for
    // byte.
    EXPECT_EQ(block.getSize(), 4 + text.size());
    EXPECT_EQ(std::string(static_cast<const char*>(block.getData()), 4), "host");
}

TEST_F(ParameterStateTest, RoundTripRestoresValuesAndGivesIdenticalBytes)
{
    set("input_gain", -7.3f);
    set("tone_highcut", 6540.0f);
    set("delay_mode", 3.0f);
    set("mb_solo", 2.0f);
    set("cab_bypass", 1.0f);
    set("model_quality", 0.0f);
    set("peq_3_q", 2.37f);
    state.setModelPath("/rig/Plexi_FR.nam");
    // Ampersand, quotes and angle brackets must be escaped on write and restored on read for this
    // path to survive the round trip.
    state.setCab2Path("/rig/room & \"hall\" <2>.wav");
    state.setPedalChain("zef,chorus,ts9");
    // Set directly on the tree rather than through a setter; the round trip must still carry it
    // and its integer value.
    state.apvts.state.setProperty(StateKeys::modelPackIndex, 4, nullptr);
    const auto first = written(state);

    StateTestProcessor otherProcessor;
    ParameterState restored{otherProcessor};
    ASSERT_TRUE(read(restored, first));
    const auto second = written(restored);
    // Byte equality shows that reading loses nothing and that writing the same state gives the
    // same bytes.
    EXPECT_EQ(second, first);

    // output_gain is never set in this test, so its expected -3 is the untouched starting value
    // passing through write and read.
    const std::pair<const char*, float> values[] = {
        {"input_gain", -7.3f}, {"tone_highcut", 6540.0f}, {"delay_mode", 3.0f}, {"mb_solo", 2.0f},
        {"cab_bypass", 1.0f},  {"model_quality", 0.0f},   {"peq_3_q", 2.37f},   {"output_gain", -3.0f}};
    for (const auto& [id, value] : values)
    {
        auto* parameter = restored.apvts.getParameter(id);
        EXPECT_NEAR(parameter->convertFrom0to1(parameter->getValue()), value, 1e-4) << id;
        // Both the parameter object and its raw atomic value must hold the restored value. A read
        // that updated only one would fail one of these two checks.
        EXPECT_NEAR(restored.apvts.getRawParameterValue(id)->load(), value, 1e-4) << id;
    }
    EXPECT_EQ(restored.getModelPath(), "/rig/Plexi_FR.nam");
    EXPECT_EQ(restored.getCab2Path(), "/rig/room & \"hall\" <2>.wav");
    EXPECT_EQ(restored.getPedalChain(), "zef,chorus,ts9");
    EXPECT_EQ(static_cast<int>(restored.apvts.state.getProperty(StateKeys::modelPackIndex)), 4);

    // Reading its own document back changes nothing either.
    ASSERT_TRUE(read(state, first));
    EXPECT_EQ(written(state), first);
}

TEST_F(ParameterStateTest, SavedCabBypassStandsWhicheverWayItWasSaved)
{
    // Each pass first sets the live switch to the opposite of what the document stores, so the
    // read has to change it. The FullRange model type stored beside it must not override the
    // stored bypass.
    for (const float saved : {0.0f, 1.0f})
    {
        set("cab_bypass", 1.0f - saved);
        ASSERT_TRUE(read(state, handWrittenDocument("3", {{"cab_bypass", printed(saved)}},
                                                    {{"model_type", "FullRange"}})));
        EXPECT_EQ(valueOf("cab_bypass"), saved);
    }
}

TEST_F(ParameterStateTest, OlderDocumentsAreMigrated)
{
    // Text of the old default high cut, about 4537.1 Hz, at position 0.5555556.
    const auto oldHighCut = printed(highCutAt(0.5555556));
    // The old default lies between two 10 Hz steps, far enough from both that a test after
    // snapping would miss it.
    ASSERT_GT(std::abs(std::pow((std::round(highCutAt(0.5555556) / 10.0) * 10.0 - 2000.0) / 18000.0, 0.3) -
                       0.5555556),
              1e-4);

    // Each case gives the version attribute (none when the optional is empty), the PARAM values
    // stored, and the real high cut and three EQ switches expected after reading.
    struct Case
    {
        const char* what;
        std::optional<std::string> version;
        Attributes stored;
        float highCut, eqBypass, peqBypass, eqType;
    };
    // Summary of the table. At version 1 or below, a high cut at the old default becomes 20000 Hz.
    // At version 2 or below, eq_type 1 copies eq_bypass into peq_bypass and sets eq_bypass to 0,
    // while eq_type 0 keeps both. A missing version counts as 0. Version 3 or above is read as
    // stored.
    const Case cases[] = {
        {"v1 high cut at the old default opens fully",
         "1",
         {{"tone_highcut", oldHighCut}},
         20000.0f,
         0,
         0,
         0},
        {"v1 high cut elsewhere stays", "1", {{"tone_highcut", "4600"}}, 4600.0f, 0, 0, 0},
        {"v1 high cut just outside the tolerance stays",
         "1",
         {{"tone_highcut", printed(highCutAt(0.5555556 + 0.0003))}},
         static_cast<float>(std::round(highCutAt(0.5555556 + 0.0003) / 10.0) * 10.0),
         0,
         0,
         0},
        {"v2 high cut at the old default is not migrated",
         "2",
         {{"tone_highcut", oldHighCut}},
         4540.0f,
         0,
         0,
         0},
        {"no version gets both migrations",
         std::nullopt,
         {{"tone_highcut", oldHighCut}, {"eq_type", "1"}, {"eq_bypass", "1"}, {"peq_bypass", "0"}},
         20000.0f,
         0,
         1,
         1},
        {"v0 gets both migrations",
         "0",
         {{"tone_highcut", oldHighCut}, {"eq_type", "1"}, {"eq_bypass", "1"}, {"peq_bypass", "0"}},
         20000.0f,
         0,
         1,
         1},
        {"v2 parametric moves the EQ switch to the parametric EQ",
         "2",
         {{"eq_type", "1"}, {"eq_bypass", "1"}, {"peq_bypass", "0"}},
         20000.0f,
         0,
         1,
         1},
        {"v2 parametric with the EQ switch off turns the parametric EQ off",
         "2",
         {{"eq_type", "1"}, {"eq_bypass", "0"}, {"peq_bypass", "1"}},
         20000.0f,
         0,
         0,
         1},
        {"v2 graphic keeps both switches",
         "2",
         {{"eq_type", "0"}, {"eq_bypass", "1"}, {"peq_bypass", "0"}},
         20000.0f,
         1,
         0,
         0},
        {"v3 is left as stored",
         "3",
         {{"tone_highcut", oldHighCut}, {"eq_type", "1"}, {"eq_bypass", "1"}, {"peq_bypass", "0"}},
         4540.0f,
         1,
         0,
         1},
        {"a later version is left as stored",
         "7",
         {{"eq_type", "1"}, {"eq_bypass", "1"}, {"peq_bypass", "0"}},
         20000.0f,
         1,
         0,
         1},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        StateTestProcessor freshProcessor;
        ParameterState fresh{freshProcessor};
        // A fresh state per case, so a value read in an earlier case cannot stand in for a default
        // a later case relies on.
        ASSERT_TRUE(read(fresh, handWrittenDocument(c.version, c.stored)));
        const auto real = [&fresh](const char* id)
        {
            auto* parameter = fresh.apvts.getParameter(id);
            return parameter->convertFrom0to1(parameter->getValue());
        };
        // The 0.01 tolerance only absorbs float conversion; any snapping is already in the
        // expectation. The stored 4541.85 Hz at position 0.5558556, for example, is expected back
        // as 4540.
        EXPECT_NEAR(real("tone_highcut"), c.highCut, 0.01f);
        EXPECT_NEAR(fresh.apvts.getRawParameterValue("tone_highcut")->load(), c.highCut, 0.01f);
        EXPECT_EQ(real("eq_bypass"), c.eqBypass);
        EXPECT_EQ(real("peq_bypass"), c.peqBypass);
        EXPECT_EQ(real("eq_type"), c.eqType);

        // The live state keeps the version it was read with; the next save writes 3.
        EXPECT_EQ(static_cast<int>(fresh.apvts.state.getProperty("version", 0)),
                  c.version ? std::stoi(*c.version) : 0);
        // The rewritten document is parsed again to read the version a save would carry,
        // separately from the version kept on the live tree.
        const auto resaved = juce::parseXML(juce::String(written(fresh)));
        ASSERT_NE(resaved, nullptr);
        EXPECT_EQ(resaved->getIntAttribute("version"), 3);
    }
}

TEST_F(ParameterStateTest, ForeignOrBrokenDataChangesNothing)
{
    set("input_gain", 4.0f);
    set("eq_bypass", 1.0f);
    state.setModelPath("/rig/keep.nam");
    // The first swap returns false and leaves B active with A stored. The loop then checks that
    // every rejected read keeps that compare state as well as the parameters.
    ASSERT_FALSE(state.swapAB()); // A stored, B active
    // The snapshot is the full document, which carries both compare slots. Any partial change by a
    // rejected read would show up as differing bytes.
    const auto before = written(state);

    const std::string valid =
        handWrittenDocument("3", {{"input_gain", "-9"}}, {{"model_path", "/other.nam"}});
    // The cases fail at different stages: empty or non-XML input, truncation, a wrong root tag
    // (compared case-sensitively), wrong encoding, invalid UTF-8, bytes in front of the XML,
    // unbalanced tags and extreme nesting.
    const std::string cases[] = {
        "",
        "not xml at all",
        valid.substr(0, valid.size() / 2),                                    // cut short
        handWrittenDocument("3", {{"input_gain", "-9"}}, {}, "OTHER_PLUGIN"), // another plug-in's state
        handWrittenDocument("3", {{"input_gain", "-9"}}, {}, "zef_state"),    // tag differs in case
        std::string("\xff\xfe<\0Z\0E\0F\0", 10),                              // UTF-16 bytes
        "<?xml version=\"1.0\"?>\n<ZEF_STATE model_path=\"\xc3\x28\"/>",      // invalid UTF-8
        std::string("VC2!\x10\0\0\0", 8) + "<ZEF_STATE/>",                    // framework binary wrapper
        "<ZEF_STATE><PARAM id=\"input_gain\" value=\"-9\"></ZEF_STATE>",      // unbalanced
        // Nested far deeper than the framework's recursive parser can follow.
        "<ZEF_STATE>" +
            []
            {
                std::string deep;
                // 50000 unclosed opening tags, built in a lambda so the long string sits in the
                // array like the other cases.
                for (int i = 0; i < 50000; ++i)
                    deep += "<a>";
                return deep;
            }(),
    };

    for (size_t index = 0; index < std::size(cases); ++index)
    {
        SCOPED_TRACE("case " + std::to_string(index));
        const auto& bytes = cases[index];
        EXPECT_FALSE(read(state, bytes));
        EXPECT_EQ(written(state), before);
        EXPECT_TRUE(state.isBActive());
        EXPECT_TRUE(state.getSlotA().isValid());
    }
    // A null pointer, a zero length and a negative length are each refused, and the state is left
    // exactly as before.
    EXPECT_FALSE(state.readState(nullptr, 100));
    EXPECT_FALSE(state.readState(valid.data(), 0));
    EXPECT_FALSE(state.readState(valid.data(), -5));
    EXPECT_EQ(written(state), before);
    EXPECT_EQ(state.getModelPath(), "/rig/keep.nam");
    EXPECT_FLOAT_EQ(valueOf("input_gain"), 4.0f);
}

TEST_F(ParameterStateTest, StoredValuesThatAreNotNumbersFallBackToTheDefault)
{
    set("input_gain", 5.0f);
    set("delay_time", 900.0f);
    // Non-finite stored values fall back to the parameter's default: input_gain to 0, delay_time
    // to 400 and output_gain to -3. The finite mod_rate is taken as stored.
    ASSERT_TRUE(read(state, handWrittenDocument("3", {{"input_gain", "nan"},
                                                      {"delay_time", "-inf"},
                                                      {"output_gain", "inf"},
                                                      {"mod_rate", "2.5"}})));
    EXPECT_NEAR(valueOf("input_gain"), 0.0f, 1e-5f);
    EXPECT_NEAR(state.apvts.getRawParameterValue("input_gain")->load(), 0.0f, 1e-5f);
    EXPECT_NEAR(valueOf("delay_time"), 400.0f, 1e-3f);
    EXPECT_NEAR(valueOf("output_gain"), -3.0f, 1e-5f);
    EXPECT_NEAR(valueOf("mod_rate"), 2.5f, 1e-5f);

    // An exponent beyond any range (the framework's own reader would overflow on it) and text
    // that holds no number; a number with spaces and a plus sign still reads.
    set("input_gain", 5.0f);
    set("delay_time", 900.0f);
    ASSERT_TRUE(read(state, handWrittenDocument("3", {{"input_gain", "1e2222222222222222222"},
                                                      {"delay_time", "abc"},
                                                      {"mod_rate", " +3.5 "}})));
    EXPECT_NEAR(valueOf("input_gain"), 0.0f, 1e-5f);
    EXPECT_NEAR(valueOf("delay_time"), 400.0f, 1e-3f);
    EXPECT_NEAR(valueOf("mod_rate"), 3.5f, 1e-5f);

    // The framework finds a parameter's entry by its ID whatever the element's name.
    set("input_gain", 5.0f);
    set("delay_time", 900.0f);
    // Elements named PARAMETER, X and Y are matched by their id. The delay time's exponent lies
    // far beyond the double range, yet it still reads back as the default 400.
    ASSERT_TRUE(read(state, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZEF_STATE version=\"3\">\n"
                            "  <PARAMETER id=\"input_gain\" value=\"nan\"/>\n"
                            "  <X id=\"delay_time\" value=\"1e-8139343261719\"/>\n"
                            "  <Y id=\"mod_rate\" value=\"1.5\"/>\n</ZEF_STATE>\n"));
    EXPECT_NEAR(valueOf("input_gain"), 0.0f, 1e-5f);
    EXPECT_NEAR(valueOf("delay_time"), 400.0f, 1e-3f);
    EXPECT_NEAR(valueOf("mod_rate"), 1.5f, 1e-5f);
}

TEST_F(ParameterStateTest, SwapStoresTheEditedSlotAndRestoresTheOther)
{
    set("amp_master", 3.0f);
    state.setModelPath("/rig/a.nam");
    state.setPedalChain("ts9,zef,chorus");

    // First swap: A is stored, nothing restored, B starts as a copy of A.
    EXPECT_FALSE(state.swapAB());
    EXPECT_TRUE(state.isBActive());
    ASSERT_TRUE(state.getSlotA().isValid());
    EXPECT_FALSE(state.getSlotB().isValid());
    EXPECT_FLOAT_EQ(valueOf("amp_master"), 3.0f);

    // Edit B, then go back to A.
    set("amp_master", 8.0f);
    state.setModelPath("/rig/b.nam");
    state.setPedalChain("chorus,zef,ts9");
    // This swap returns true because a stored slot exists to restore. B's edits go into slot B,
    // and A's value comes back in both the parameter and its raw atomic.
    EXPECT_TRUE(state.swapAB());
    EXPECT_FALSE(state.isBActive());
    EXPECT_FLOAT_EQ(valueOf("amp_master"), 3.0f);
    EXPECT_FLOAT_EQ(state.apvts.getRawParameterValue("amp_master")->load(), 3.0f);
    EXPECT_EQ(state.getModelPath(), "/rig/a.nam");
    EXPECT_EQ(state.getPedalChain(), "ts9,zef,chorus");

    // The edits wait in B, untouched by further edits of A.
    ASSERT_TRUE(state.getSlotB().isValid());
    EXPECT_EQ(state.getSlotB().getProperty("model_path").toString(), "/rig/b.nam");
    set("amp_master", 1.0f);
    state.setModelPath("/rig/a2.nam");
    // Slot A is a snapshot taken at the swap. Edits made while A is active do not reach it until a
    // later swap stores them.
    EXPECT_EQ(state.getSlotA().getProperty("model_path").toString(), "/rig/a.nam");

    EXPECT_TRUE(state.swapAB());
    EXPECT_TRUE(state.isBActive());
    EXPECT_FLOAT_EQ(valueOf("amp_master"), 8.0f);
    EXPECT_EQ(state.getModelPath(), "/rig/b.nam");
    EXPECT_EQ(state.getPedalChain(), "chorus,zef,ts9");
    // Swapping to B stored A's live edits, so slot A now holds a2 rather than the earlier a.nam.
    EXPECT_EQ(state.getSlotA().getProperty("model_path").toString(), "/rig/a2.nam");

    // The saved state is B's, with A's beside it; a state read from it compares the same way.
    StateTestProcessor otherProcessor;
    ParameterState other{otherProcessor};
    const auto master = [&other] { return other.apvts.getRawParameterValue("amp_master")->load(); };
    // other has never swapped. It learns that B is active, and gets A's stored values, only from
    // the document.
    ASSERT_TRUE(read(other, written(state)));
    EXPECT_TRUE(other.isBActive());
    EXPECT_FLOAT_EQ(master(), 8.0f);
    EXPECT_EQ(other.getModelPath(), "/rig/b.nam");
    // Swapping in other restores A's 1.0 and a2 path, which reached it through the saved document.
    EXPECT_TRUE(other.swapAB());
    EXPECT_FALSE(other.isBActive());
    EXPECT_FLOAT_EQ(master(), 1.0f);
    EXPECT_EQ(other.getModelPath(), "/rig/a2.nam");
    EXPECT_TRUE(other.swapAB());
    EXPECT_FLOAT_EQ(master(), 8.0f);
    EXPECT_EQ(other.getModelPath(), "/rig/b.nam");
}

TEST_F(ParameterStateTest, ReadingAStateClearsTheSlots)
{
    // Written before any swap or edit, so the document holds amp_master at its starting value, the
    // 5.0 checked at the end.
    const auto document = written(state);
    ASSERT_FALSE(state.swapAB());
    set("amp_master", 9.0f);
    ASSERT_TRUE(state.swapAB());
    ASSERT_TRUE(state.getSlotA().isValid() && state.getSlotB().isValid());

    // A successful read drops both slots and returns to A, so slots taken before the load cannot
    // be swapped back over the loaded state.
    ASSERT_TRUE(read(state, document));
    EXPECT_FALSE(state.isBActive());
    EXPECT_FALSE(state.getSlotA().isValid());
    EXPECT_FALSE(state.getSlotB().isValid());

    // Compare starts afresh: the next swap restores nothing.
    EXPECT_FALSE(state.swapAB());
    EXPECT_FLOAT_EQ(valueOf("amp_master"), 5.0f);
}
