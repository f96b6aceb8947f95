// The parameter layout as hosts see it: every ID, its order, kind, range, step, skew, default,
// unit and version hint, checked against a table written out here by hand.
#include "processor/parameter_layout.h"
#include "processor/parameter_state.h"
#include "state_test_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// One row of the hand-written layout. The defaults describe a 0..1 float in version 1.
struct Expected
{
    std::string id;
    std::string name;
    char kind; // 'f' float, 'b' bool, 'c' choice, 'i' int
    // Step and skew are filled in for every kind, but the test compares them only on 'f' rows.
    double minimum = 0, maximum = 1, step = 0, skew = 1, defaultValue = 0;
    std::string unit;
    // Compared with the parameter's version hint.
    int version = 1;
    // Filled only on 'c' rows and compared item by item, in order.
    std::vector<std::string> choices;
};

// Builds a float row from arguments given in the same order as the fields of Expected.
Expected real(std::string id, std::string name, double lo, double hi, double step, double skew, double def,
              std::string unit, int version)
{
    return {std::move(id), std::move(name), 'f', lo, hi, step, skew, def, std::move(unit), version, {}};
}

// A bool spans 0..1 with step 1 and no unit, and its default is stored as 1.0 or 0.0.
Expected toggle(std::string id, std::string name, bool def, int version)
{
    return {std::move(id), std::move(name), 'b', 0, 1, 1, 1, def ? 1.0 : 0.0, "", version, {}};
}

// A choice of n items spans 0..n-1 in steps of 1, and its default is an item index. The two items
// of "Single" and "Dual" give 0..1.
Expected pick(std::string id, std::string name, std::vector<std::string> items, int def, int version)
{
    const double hi = static_cast<double>(items.size()) - 1.0;
    return {std::move(id), std::move(name), 'c', 0, hi, 1, 1, static_cast<double>(def), "",
            version,       std::move(items)};
}

// Gives the whole layout in the order hosts see it. Position in this vector must equal both the
// parameter's index in the processor and the index that parameterIndex returns. The count is 46
// leading rows, 10 graphic bands, 3 EQ switches, 32 parametric band rows, 4 filter rows, 2
// multiband switches, 3 crossovers, 28 multiband band rows and 48 tail rows, which makes 176.
std::vector<Expected> expectedLayout()
{
    std::vector<Expected> rows{
        real("input_gain", "Input", -24, 24, 0.1, 1, 0, "dB", 1),
        real("output_gain", "Output", -24, 24, 0.1, 1, -3, "dB", 1),
        real("amp_master", "Master", 0, 10, 0.1, 1, 5, "", 1),
        real("amp_presence", "Presence", -12, 12, 0.1, 1, 0, "dB", 1),
        real("model_level", "Model Level", -12, 12, 0.1, 1, 0, "dB", 1),
        pick("amp_mode", "Amp Mode", {"Single", "Dual"}, 0, 3),
        real("amp_vol", "Amp A Volume", 0, 100, 0.5, 1, 71, "%", 3),
        real("amp_pan", "Amp A Pan", -100, 100, 1, 1, 0, "", 3),
        real("amp2_vol", "Amp B Volume", 0, 100, 0.5, 1, 71, "%", 3),
        real("amp2_pan", "Amp B Pan", -100, 100, 1, 1, 0, "", 3),
        pick("cab_mode", "Cab Mode", {"Single", "Dual"}, 0, 3),
        real("cab_vol", "IR A Volume", 0, 100, 0.5, 1, 71, "%", 3),
        real("cab_pan", "IR A Pan", -100, 100, 1, 1, 0, "", 3),
        real("cab2_vol", "IR B Volume", 0, 100, 0.5, 1, 71, "%", 3),
        real("cab2_pan", "IR B Pan", -100, 100, 1, 1, 0, "", 3),
        toggle("cab2_invert", "IR B Phase Invert", false, 3),
        real("cab2_align", "IR B Align", -2, 2, 0.01, 1, 0, "ms", 4),
        toggle("cab_mute", "IR A Mute", false, 3),
        toggle("cab2_mute", "IR B Mute", false, 3),
        real("model2_level", "Amp B Level", -12, 12, 0.1, 1, 0, "dB", 3),
        toggle("amp2_invert", "Amp B Phase Invert", false, 3),
        toggle("amp2_bypass", "Amp B Power Off", false, 3),
        real("tone2_bass", "Amp B Bass", -12, 12, 0.1, 1, 0, "dB", 3),
        real("tone2_mid", "Amp B Mid", -12, 12, 0.1, 1, 0, "dB", 3),
        real("tone2_treble", "Amp B Treble", -12, 12, 0.1, 1, 0, "dB", 3),
        real("tone2_highcut", "Amp B High Cut", 2000, 20000, 10, 0.3, 20000, "Hz", 3),
        real("amp2_presence", "Amp B Presence", -12, 12, 0.1, 1, 0, "dB", 3),
        real("amp2_master", "Amp B Master", 0, 10, 0.1, 1, 5, "", 3),
        real("gate_threshold", "Gate Threshold", -100, 0, 0.1, 1, -80, "dB", 1),
        real("gate_release", "Gate Release", 5, 2000, 1, 1, 100, "ms", 1),
        toggle("gate_post", "Gate Post Stage (4CM)", false, 1),
        real("tone_bass", "Bass", -12, 12, 0.1, 1, 0, "dB", 1),
        real("tone_mid", "Mid", -12, 12, 0.1, 1, 0, "dB", 1),
        real("tone_treble", "Treble", -12, 12, 0.1, 1, 0, "dB", 1),
        real("tone_highcut", "High Cut", 2000, 20000, 10, 0.3, 20000, "Hz", 1),
        toggle("zef_bypass", "ZEF Bypass", false, 1),
        toggle("cab_bypass", "Cab Bypass", false, 1),
        toggle("model_quality", "Model Quality (Full)", true, 1),
        toggle("pedal_zef_bypass", "ZEF Pedal Engage", false, 1),
        real("pedal_zef_level", "ZEF Pedal Level", -12, 12, 0.1, 1, 0, "dB", 1),
        real("pedal_zef_drive", "ZEF Pedal Drive", 0, 100, 0.5, 1, 50, "%", 1),
        toggle("ts9_bypass", "TS9 Engage", false, 1),
        real("ts9_level", "TS9 Level", -12, 12, 0.1, 1, 0, "dB", 1),
        pick("ts9_variant", "TS9 Variant",
             {"Drive 8 Tone 4 Level 5", "Drive 0 Tone 9 Level 9", "Drive 0 Tone 6 Level 6",
              "Drive 2 Tone 7 Level 10", "Drive 0 Tone 7 Level 7", "Drive 7 Tone 7 Level 7",
              "Drive 7 Tone 7 Level 9", "Drive 10 Tone 9 Level 7", "Drive 8 Tone 8 Level 8"},
             0, 1),
        real("ts9_drive", "Screamer Drive", 0, 100, 0.5, 1, 50, "%", 1),
        real("ts9_tone", "Screamer Tone", 0, 10, 0.1, 1, 5, "", 1),
    };

    // Display names of the ten graphic EQ bands, taken in order by the loop below.
    const char* bandLabels[] = {"31 Hz", "62 Hz", "125 Hz", "250 Hz", "500 Hz",
                                "1 kHz", "2 kHz", "4 kHz",  "8 kHz",  "16 kHz"};
    // Adds eq_band_0 to eq_band_9, each ±12 dB in 0.1 dB steps with a 0 dB default.
    for (int band = 0; band < 10; ++band)
        rows.push_back(real("eq_band_" + std::to_string(band), std::string("EQ ") + bandLabels[band], -12, 12,
                            0.1, 1, 0, "dB", 1));
    rows.push_back(toggle("eq_bypass", "EQ Bypass", false, 1));
    rows.push_back(pick("eq_type", "EQ Type (legacy)", {"Graphic", "Parametric"}, 0, 2));
    rows.push_back(toggle("peq_bypass", "Parametric EQ", false, 3));

    // Default frequencies of the eight parametric bands, indexed by band.
    const double peqFreqs[] = {80, 250, 800, 2500, 6000, 120, 1500, 4000};
    // Each band adds four rows, in the order on, freq, gain, q, which makes 32 rows. Only bands 0
    // to 4 default to on, because of the n <= 4 test.
    for (int n = 0; n < 8; ++n)
    {
        const auto id = "peq_" + std::to_string(n) + "_";
        const auto name = "PEQ " + std::to_string(n + 1) + " ";
        rows.push_back(toggle(id + "on", name + "On", n <= 4, 2));
        rows.push_back(real(id + "freq", name + "Freq", 20, 20000, 1, 0.25, peqFreqs[n], "Hz", 2));
        rows.push_back(real(id + "gain", name + "Gain", -12, 12, 0.1, 1, 0, "dB", 2));
        rows.push_back(real(id + "q", name + "Q", 0.3, 10, 0.01, 0.4, 1, "", 2));
    }
    rows.push_back(toggle("peq_hp_on", "PEQ HP On", false, 2));
    rows.push_back(real("peq_hp_freq", "PEQ HP Freq", 20, 2000, 1, 0.3, 80, "Hz", 2));
    rows.push_back(toggle("peq_lp_on", "PEQ LP On", false, 2));
    rows.push_back(real("peq_lp_freq", "PEQ LP Freq", 1000, 20000, 1, 0.3, 12000, "Hz", 2));

    rows.push_back(toggle("mb_bypass", "Multiband Comp", false, 3));
    // mb_solo is the only int parameter. It spans -1..3 with a default of -1 and is written out in
    // full because no helper builds an 'i' row.
    rows.push_back({"mb_solo", "MB Solo", 'i', -1, 3, 1, 1, -1, "", 3, {}});
    // Default crossover frequencies, indexed by crossover.
    const double crossovers[] = {200, 1000, 5000};
    for (int n = 0; n < 3; ++n)
        rows.push_back(real("mb_xover_" + std::to_string(n), "MB Xover " + std::to_string(n + 1), 40, 16000,
                            1, 0.25, crossovers[n], "Hz", 3));
    // Four bands of seven rows each, in the order on, thresh, ratio, attack, release, knee, gain,
    // which makes 28 rows.
    for (int n = 0; n < 4; ++n)
    {
        const auto id = "mb" + std::to_string(n) + "_";
        const auto name = "MB " + std::to_string(n + 1) + " ";
        rows.push_back(toggle(id + "on", name + "On", true, 3));
        rows.push_back(real(id + "thresh", name + "Threshold", -60, 0, 0.1, 1, 0, "dB", 3));
        rows.push_back(real(id + "ratio", name + "Ratio", 1, 20, 0.1, 0.5, 2, "", 3));
        rows.push_back(real(id + "attack", name + "Attack", 0.1, 200, 0.1, 0.4, 10, "ms", 3));
        rows.push_back(real(id + "release", name + "Release", 10, 1000, 1, 0.4, 120, "ms", 3));
        rows.push_back(real(id + "knee", name + "Knee", 0, 18, 0.1, 1, 3, "dB", 3));
        rows.push_back(real(id + "gain", name + "Gain", -12, 12, 0.1, 1, 0, "dB", 3));
    }

    // The effect rows follow the multiband rows, so they take positions 128 to 175.
    const std::vector<Expected> tail{
        real("delay_time", "Delay Time", 20, 2000, 1, 0.4, 400, "ms", 1),
        real("delay_feedback", "Delay Feedback", 0, 95, 0.5, 1, 30, "%", 1),
        real("delay_mix", "Delay Mix", 0, 100, 0.5, 1, 25, "%", 1),
        toggle("delay_bypass", "Delay Bypass", false, 1),
        real("delay_tone", "Delay Tone", 800, 8000, 10, 0.5, 3500, "Hz", 1),
        real("delay_mod", "Delay Mod", 0, 100, 0.5, 1, 30, "%", 1),
        pick("delay_mode", "Delay Mode", {"Digital", "Analog", "Tape", "Ping-Pong"}, 2, 1),
        toggle("delay_sync", "Delay Sync", false, 1),
        pick("delay_division", "Delay Division", {"1/16", "1/8T", "1/8", "1/8.", "1/4", "1/4.", "1/2"}, 4, 1),
        real("reverb_size", "Reverb Size", 0, 1, 0.01, 1, 0.5, "", 1),
        real("reverb_damping", "Reverb Damping", 0, 1, 0.01, 1, 0.5, "", 1),
        real("reverb_mix", "Reverb Mix", 0, 100, 0.5, 1, 15, "%", 1),
        toggle("reverb_bypass", "Reverb Bypass", false, 1),
        pick("reverb_algo", "Reverb Engine", {"Room", "Spring", "Plate"}, 0, 1),
        real("reverb_predelay", "Reverb Pre-Delay", 0, 200, 1, 1, 0, "ms", 1),
        real("reverb_locut", "Reverb Lo Cut", 20, 500, 1, 0.5, 20, "Hz", 1),
        real("reverb_hicut", "Reverb Hi Cut", 1500, 20000, 10, 0.4, 20000, "Hz", 1),
        real("mod_rate", "Mod Rate", 0.1, 10, 0.01, 0.5, 1.5, "Hz", 1),
        real("mod_depth", "Mod Depth", 0, 100, 0.5, 1, 50, "%", 1),
        real("mod_mix", "Mod Mix", 0, 100, 0.5, 1, 20, "%", 1),
        toggle("mod_bypass", "Mod Bypass", false, 1),
        toggle("comp_bypass", "Comp Engage", false, 1),
        real("comp_sustain", "Comp Sustain", 0, 100, 0.5, 1, 50, "%", 1),
        real("comp_attack", "Comp Attack", 0.5, 100, 0.5, 0.5, 20, "ms", 1),
        real("comp_level", "Comp Level", -12, 12, 0.1, 1, 0, "dB", 1),
        toggle("pitch_bypass", "Pitch Engage", false, 1),
        real("pitch_semitones", "Pitch Shift", -12, 12, 1, 1, 0, "st", 1),
        real("pitch_mix", "Pitch Mix", 0, 100, 0.5, 1, 100, "%", 1),
        toggle("phaser_bypass", "Phaser Engage", false, 1),
        real("phaser_rate", "Phaser Rate", 0.05, 5, 0.01, 0.5, 0.5, "Hz", 1),
        real("phaser_depth", "Phaser Depth", 0, 100, 0.5, 1, 70, "%", 1),
        real("phaser_feedback", "Phaser Feedback", 0, 90, 0.5, 1, 30, "%", 1),
        toggle("flanger_bypass", "Flanger Engage", false, 1),
        real("flanger_rate", "Flanger Rate", 0.05, 5, 0.01, 0.5, 0.25, "Hz", 1),
        real("flanger_depth", "Flanger Depth", 0, 100, 0.5, 1, 70, "%", 1),
        real("flanger_feedback", "Flanger Feedback", 0, 90, 0.5, 1, 50, "%", 1),
        toggle("trem_bypass", "Tremolo Engage", false, 1),
        real("trem_rate", "Tremolo Rate", 0.1, 15, 0.01, 0.5, 5, "Hz", 1),
        real("trem_depth", "Tremolo Depth", 0, 100, 0.5, 1, 60, "%", 1),
        real("dyn_gain", "Dynamic Gain", 0, 100, 0.5, 1, 50, "%", 1),
        toggle("boost_bypass", "Boost Engage", false, 1),
        real("boost_amount", "Boost Amount", 0, 20, 0.1, 1, 6, "dB", 1),
        real("boost_range", "Boost Range", 100, 4000, 1, 0.35, 1200, "Hz", 1),
        toggle("wah_bypass", "Wah Engage", false, 1),
        pick("wah_mode", "Wah Mode", {"Auto", "Pedal"}, 0, 1),
        real("wah_sens", "Wah Sensitivity", 0, 100, 0.5, 1, 50, "%", 1),
        real("wah_q", "Wah Resonance", 0, 100, 0.5, 1, 60, "%", 1),
        real("wah_pedal", "Wah Pedal", 0, 100, 0.5, 1, 0, "%", 1),
    };
    rows.insert(rows.end(), tail.begin(), tail.end());
    return rows;
}

// Tries the four JUCE parameter classes in turn. '?' matches no row's kind, so a parameter of any
// other class fails the kind check.
char kindOf(juce::AudioProcessorParameter* parameter)
{
    if (dynamic_cast<juce::AudioParameterFloat*>(parameter) != nullptr)
        return 'f';
    if (dynamic_cast<juce::AudioParameterBool*>(parameter) != nullptr)
        return 'b';
    if (dynamic_cast<juce::AudioParameterChoice*>(parameter) != nullptr)
        return 'c';
    if (dynamic_cast<juce::AudioParameterInt*>(parameter) != nullptr)
        return 'i';
    return '?';
}

// Members are built in declaration order: JUCE is initialised first, then the processor, then the
// state that is built on it.
class ParameterLayoutTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInit;
    StateTestProcessor processor;
    ParameterState state{processor};
};
} // namespace

TEST_F(ParameterLayoutTest, HostsSeeEveryParameterInTheWrittenOrderWithItsRangeDefaultAndVersion)
{
    const auto expected = expectedLayout();
    // The table size is asserted first, so a wrong table stops here rather than failing row by
    // row.
    ASSERT_EQ(expected.size(), 176u);

    const auto& parameters = processor.getParameters();
    // With both counts equal to 176, the loop below never indexes past the end of the expected
    // table.
    ASSERT_EQ(parameters.size(), 176);

    // The comparison goes position by position, so swapping two parameters fails at both places
    // even if each is defined correctly.
    for (int index = 0; index < parameters.size(); ++index)
    {
        const auto& want = expected[static_cast<size_t>(index)];
        SCOPED_TRACE("position " + std::to_string(index) + ", " + want.id);
        // The assertion ends the test at the first parameter that has no range interface.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(parameters[index]);
        ASSERT_NE(parameter, nullptr);

        EXPECT_EQ(parameter->getParameterID().toStdString(), want.id);
        EXPECT_EQ(parameter->getVersionHint(), want.version);
        // A maximum length of 200 keeps the full name, so the comparison is not cut short.
        EXPECT_EQ(parameter->getName(200).toStdString(), want.name);
        EXPECT_EQ(kindOf(parameter), want.kind);
        EXPECT_EQ(parameter->getLabel().toStdString(), want.unit);

        const auto& range = parameter->getNormalisableRange();
        // The tolerance grows with the largest magnitude of the range. It is 0.02 for a 20000 Hz
        // maximum and 1.2e-5 for ±12 dB.
        const double tolerance = 1e-6 * std::max(1.0, std::abs(want.maximum));
        EXPECT_NEAR(range.start, want.minimum, tolerance);
        EXPECT_NEAR(range.end, want.maximum, tolerance);
        // No parameter in the layout may use a symmetric skew.
        EXPECT_FALSE(range.symmetricSkew);
        if (want.kind == 'f')
        {
            // The step tolerance is relative to the step, so a 0.1 step allows an error of 1e-7.
            EXPECT_NEAR(range.interval, want.step, 1e-7 * std::max(1.0, want.step));
            EXPECT_NEAR(range.skew, want.skew, 1e-6);
        }

        // getDefaultValue and getValue are normalised, and convertFrom0to1 turns them back into
        // real units. Checking the current value too shows that a freshly built state sits at its
        // defaults.
        const double defaultValue = parameter->convertFrom0to1(parameter->getDefaultValue());
        EXPECT_NEAR(defaultValue, want.defaultValue, tolerance);
        EXPECT_NEAR(parameter->convertFrom0to1(parameter->getValue()), want.defaultValue, tolerance);

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter))
        {
            std::vector<std::string> items;
            for (const auto& item : choice->choices)
                items.push_back(item.toStdString());
            EXPECT_EQ(items, want.choices);
        }
    }
}

// For each row, parameterIndex must return the row's position, and getRawValue at that index must
// return the same atomic pointer that the value tree hands out for the ID, already holding the
// default.
TEST_F(ParameterLayoutTest, TableIndicesResolveToTheAtomicValuesTheAudioThreadReads)
{
    const auto expected = expectedLayout();
    for (size_t index = 0; index < expected.size(); ++index)
    {
        const auto& want = expected[index];
        SCOPED_TRACE(want.id);
        const int tableIndex = zef::parameterIndex(want.id);
        EXPECT_EQ(tableIndex, static_cast<int>(index));
        auto* raw = state.getRawValue(tableIndex);
        ASSERT_NE(raw, nullptr);
        // Compares pointers, so the table lookup and the value tree must share one atomic, not
        // just equal values.
        EXPECT_EQ(raw, state.apvts.getRawParameterValue(want.id));
        EXPECT_NEAR(raw->load(), want.defaultValue, 1e-6 * std::max(1.0, std::abs(want.maximum)));
    }

    // An unknown ID gives -1, and getRawValue gives nullptr for -1 and for 176, one past the last
    // index.
    EXPECT_EQ(zef::parameterIndex("no_such_parameter"), -1);
    EXPECT_EQ(state.getRawValue(-1), nullptr);
    EXPECT_EQ(state.getRawValue(176), nullptr);

    // A change through the host-facing parameter reaches the atomic as a real value.
    auto* output = state.apvts.getParameter("output_gain");
    // The host path takes a normalised value. On the linear ±24 dB range, 12 dB is (12 + 24) / 48
    // = 0.75, and the atomic must then hold the real value 12.
    output->setValueNotifyingHost(output->convertTo0to1(12.0f));
    EXPECT_FLOAT_EQ(state.getRawValue(zef::parameterIndex("output_gain"))->load(), 12.0f);
}

// For each float parameter, a plain AudioParameterFloat with the same range gives the reference
// text at 21 normalised points. The parameter's text must match it, except that a reference
// reading as minus zero loses its leading minus.
TEST_F(ParameterLayoutTest, ValueTextIsTheFrameworksExceptThatNothingReadsAsMinusZero)
{
    // True for texts such as "-0" or "-0.00". "-0.5" is false because '5' is neither '0' nor '.'.
    const auto minusZero = [](const juce::String& text)
    { return text.startsWithChar('-') && text.substring(1).containsOnly("0."); };
    for (auto* base : processor.getParameters())
    {
        if (dynamic_cast<juce::AudioParameterFloat*>(base) == nullptr)
            continue;
        const auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(base);
        SCOPED_TRACE(parameter->getParameterID().toStdString());
        // The reference gets its default of 0.0f only to be constructed; only getText with
        // explicit values is used.
        const juce::AudioParameterFloat concrete("reference", "Reference", parameter->getNormalisableRange(),
                                                 0.0f);
        // Calls go through the AudioProcessorParameter base, where getText is public, and still
        // reach the float parameter's own formatting.
        const juce::AudioProcessorParameter& framework = concrete;
        // Points 0 to 20 give normalised values 0, 0.05, …, 1.0, both ends included.
        for (int point = 0; point <= 20; ++point)
        {
            const float normalised = static_cast<float>(point) / 20.0f;
            const auto expected = framework.getText(normalised, 0);
            const auto text = parameter->getText(normalised, 0);
            EXPECT_FALSE(minusZero(text)) << text;
            // Stripping the minus is the only difference allowed from the framework's text.
            EXPECT_EQ(text, minusZero(expected) ? expected.substring(1) : expected);
        }
    }
    // cab2_align defaults to 0 with a 0.01 step, so its text is expected with two decimals and no
    // sign.
    EXPECT_EQ(state.apvts.getParameter("cab2_align")->getCurrentValueAsText(), "0.00");
}
