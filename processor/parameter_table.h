/*
 * Holds every automatable parameter in one compile-time table: each row gives an ID, display name,
 * kind, real-valued range, step, skew, default, unit, version hint and, for choices, its item
 * list. Four constructor helpers build the rows and fill in the fields that their kind fixes, so
 * the table itself lists only what differs per parameter. The choice rows point into the item
 * arrays declared beside the helpers. Callers turn an ID into a table position with
 * parameterIndex. A static_assert runs tableIsComplete during the build, so a blank or repeated ID
 * stops compilation rather than reaching a host.
 */
#pragma once

// The parameter table on its own, free of the framework, so that build tools (the factory
// content generator) can read the IDs, ranges and defaults.

#include <array>
#include <span>
#include <string_view>

namespace zef
{

// The kind decides which constructor helper filled the row, and so which of the row's fields carry
// meaning: only Float rows have a free step and skew, and only Choice rows have items.
enum class ParameterKind
{
    Float,  // juce::AudioParameterFloat
    Bool,   // juce::AudioParameterBool
    Choice, // juce::AudioParameterChoice
    Int     // juce::AudioParameterInt
};

// One automatable parameter. Values are real (not normalised): a choice's default is its item
// index, a switch's default is 0 or 1. Step and skew apply to floats only.
struct ParameterRow
{
    // The lookup key for parameterIndex; tableIsComplete requires it to be non-empty and different
    // from every other row's ID.
    std::string_view id;
    // The label shown for the parameter; tableIsComplete rejects an empty one.
    std::string_view name;
    ParameterKind kind = ParameterKind::Float;
    // minimum and maximum hold real values, not 0-to-1 ones; a Bool row is always 0 to 1 and a
    // Choice row runs from 0 to its item count minus one.
    float minimum = 0.0f;
    float maximum = 1.0f;
    // Only floatParam passes its own step; the Bool, Choice and Int helpers all fix it at 1, so
    // the 0 here survives only in a row built without a helper.
    float step = 0.0f;
    // A skew of 1 keeps the range linear. Only floatParam can set another value, as the frequency
    // rows do with 0.25 or 0.3 to give the low end more travel.
    float skew = 1.0f;
    // The default is in the same real units as the range: an item index for choices, 0 or 1 for
    // switches, for example -3 dB for output_gain.
    float defaultValue = 0.0f;
    // Empty for every row not built by floatParam, and for floats that have no unit, such as
    // amp_master.
    std::string_view unit;
    // The rows here use hints 1 through 4, and a parameter added later takes a higher hint than
    // those already released.
    int versionHint = 1;
    // A view into one of the constexpr item arrays below, which live for the whole program, so the
    // span never outlives its items; it is empty in every row that is not a choice.
    std::span<const std::string_view> choices;
};

namespace parameter_rows
{
// Copies every argument straight into the row and leaves choices empty; the ints written in the
// table, such as -24 and 24, become floats here.
[[nodiscard]] constexpr ParameterRow floatParam(std::string_view id, std::string_view name, float minimum,
                                                float maximum, float step, float skew, float defaultValue,
                                                std::string_view unit, int version)
{
    return {id, name, ParameterKind::Float, minimum, maximum, step, skew, defaultValue, unit, version, {}};
}

// A switch always has the range 0 to 1 with step and skew 1 and no unit; its default comes from
// on, so true gives 1.0.
[[nodiscard]] constexpr ParameterRow boolParam(std::string_view id, std::string_view name, bool on,
                                               int version)
{
    return {id, name, ParameterKind::Bool, 0.0f, 1.0f, 1.0f, 1.0f, on ? 1.0f : 0.0f, {}, version, {}};
}

// The maximum is derived from the list: singleDual has 2 items, so the range is 0 to 1, and
// delayDivisions has 7, so it is 0 to 6. defaultIndex is stored as given and is not checked
// against the item count.
[[nodiscard]] constexpr ParameterRow choiceParam(std::string_view id, std::string_view name,
                                                 std::span<const std::string_view> items, int defaultIndex,
                                                 int version)
{
    return {id,
            name,
            ParameterKind::Choice,
            0.0f,
            static_cast<float>(items.size() - 1),
            1.0f,
            1.0f,
            static_cast<float>(defaultIndex),
            {},
            version,
            items};
}

// Integer bounds and default are stored as floats with step 1; mb_solo, for example, gets -1 to 3
// with default -1.
[[nodiscard]] constexpr ParameterRow intParam(std::string_view id, std::string_view name, int minimum,
                                              int maximum, int defaultValue, int version)
{
    return {id,
            name,
            ParameterKind::Int,
            static_cast<float>(minimum),
            static_cast<float>(maximum),
            1.0f,
            1.0f,
            static_cast<float>(defaultValue),
            {},
            version,
            {}};
}

// Shared by amp_mode and cab_mode, whose default index 0 picks "Single".
inline constexpr std::array<std::string_view, 2> singleDual{"Single", "Dual"};
// Nine labels, so ts9_variant spans 0 to 8; the processor rounds that value to pick a drive
// variant.
inline constexpr std::array<std::string_view, 9> driveVariantNames{
    "Drive 8 Tone 4 Level 5",  "Drive 0 Tone 9 Level 9",  "Drive 0 Tone 6 Level 6",
    "Drive 2 Tone 7 Level 10", "Drive 0 Tone 7 Level 7",  "Drive 7 Tone 7 Level 7",
    "Drive 7 Tone 7 Level 9",  "Drive 10 Tone 9 Level 7", "Drive 8 Tone 8 Level 8"};
// Item list of the eq_type row, which is named as legacy in its display name.
inline constexpr std::array<std::string_view, 2> eqTypes{"Graphic", "Parametric"};
// delay_mode defaults to index 2, which is "Tape".
inline constexpr std::array<std::string_view, 4> delayModes{"Digital", "Analog", "Tape", "Ping-Pong"};
// delay_division defaults to index 4, which is "1/4".
inline constexpr std::array<std::string_view, 7> delayDivisions{"1/16", "1/8T", "1/8", "1/8.",
                                                                "1/4",  "1/4.", "1/2"};
// Item list of reverb_algo, which defaults to index 0, "Room".
inline constexpr std::array<std::string_view, 3> reverbAlgorithms{"Room", "Spring", "Plate"};
// Item list of wah_mode, which defaults to index 0, "Auto".
inline constexpr std::array<std::string_view, 2> wahModes{"Auto", "Pedal"};
} // namespace parameter_rows

// Must equal the number of rows. With one row too many the array initialiser fails to compile;
// with one too few, the last element is value-initialised with an empty ID and name, and
// tableIsComplete then fails the build.
inline constexpr int parameterCount = 176;

// The one table of parameters, in the order hosts see them. Changing an ID, a range or the order
// breaks saved projects and automation; add new parameters with a higher version hint.
// clang-format off
inline constexpr std::array<ParameterRow, parameterCount> parameterTable = [] {
    using namespace parameter_rows;
    // The lambda is invoked at once, so the using-directive for the helper names stays inside it.
    // The position of each row below is the order hosts see and the index parameterIndex returns.
    return std::array<ParameterRow, parameterCount>{{
        floatParam("input_gain", "Input", -24, 24, 0.1f, 1, 0, "dB", 1),
        floatParam("output_gain", "Output", -24, 24, 0.1f, 1, -3, "dB", 1),
        floatParam("amp_master", "Master", 0, 10, 0.1f, 1, 5, "", 1),
        floatParam("amp_presence", "Presence", -12, 12, 0.1f, 1, 0, "dB", 1),
        floatParam("model_level", "Model Level", -12, 12, 0.1f, 1, 0, "dB", 1),
        choiceParam("amp_mode", "Amp Mode", singleDual, 0, 3),
        floatParam("amp_vol", "Amp A Volume", 0, 100, 0.5f, 1, 71, "%", 3),
        floatParam("amp_pan", "Amp A Pan", -100, 100, 1, 1, 0, "", 3),
        floatParam("amp2_vol", "Amp B Volume", 0, 100, 0.5f, 1, 71, "%", 3),
        floatParam("amp2_pan", "Amp B Pan", -100, 100, 1, 1, 0, "", 3),
        choiceParam("cab_mode", "Cab Mode", singleDual, 0, 3),
        floatParam("cab_vol", "IR A Volume", 0, 100, 0.5f, 1, 71, "%", 3),
        floatParam("cab_pan", "IR A Pan", -100, 100, 1, 1, 0, "", 3),
        floatParam("cab2_vol", "IR B Volume", 0, 100, 0.5f, 1, 71, "%", 3),
        floatParam("cab2_pan", "IR B Pan", -100, 100, 1, 1, 0, "", 3),
        boolParam("cab2_invert", "IR B Phase Invert", false, 3),
        floatParam("cab2_align", "IR B Align", -2, 2, 0.01f, 1, 0, "ms", 4),
        boolParam("cab_mute", "IR A Mute", false, 3),
        boolParam("cab2_mute", "IR B Mute", false, 3),
        floatParam("model2_level", "Amp B Level", -12, 12, 0.1f, 1, 0, "dB", 3),
        boolParam("amp2_invert", "Amp B Phase Invert", false, 3),
        boolParam("amp2_bypass", "Amp B Power Off", false, 3),
        floatParam("tone2_bass", "Amp B Bass", -12, 12, 0.1f, 1, 0, "dB", 3),
        floatParam("tone2_mid", "Amp B Mid", -12, 12, 0.1f, 1, 0, "dB", 3),
        floatParam("tone2_treble", "Amp B Treble", -12, 12, 0.1f, 1, 0, "dB", 3),
        floatParam("tone2_highcut", "Amp B High Cut", 2000, 20000, 10, 0.3f, 20000, "Hz", 3),
        floatParam("amp2_presence", "Amp B Presence", -12, 12, 0.1f, 1, 0, "dB", 3),
        floatParam("amp2_master", "Amp B Master", 0, 10, 0.1f, 1, 5, "", 3),
        floatParam("gate_threshold", "Gate Threshold", -100, 0, 0.1f, 1, -80, "dB", 1),
        floatParam("gate_release", "Gate Release", 5, 2000, 1, 1, 100, "ms", 1),
        boolParam("gate_post", "Gate Post Stage (4CM)", false, 1),
        floatParam("tone_bass", "Bass", -12, 12, 0.1f, 1, 0, "dB", 1),
        floatParam("tone_mid", "Mid", -12, 12, 0.1f, 1, 0, "dB", 1),
        floatParam("tone_treble", "Treble", -12, 12, 0.1f, 1, 0, "dB", 1),
        floatParam("tone_highcut", "High Cut", 2000, 20000, 10, 0.3f, 20000, "Hz", 1),
        boolParam("zef_bypass", "ZEF Bypass", false, 1),
        boolParam("cab_bypass", "Cab Bypass", false, 1),
        boolParam("model_quality", "Model Quality (Full)", true, 1),
        boolParam("pedal_zef_bypass", "ZEF Pedal Engage", false, 1),
        floatParam("pedal_zef_level", "ZEF Pedal Level", -12, 12, 0.1f, 1, 0, "dB", 1),
        floatParam("pedal_zef_drive", "ZEF Pedal Drive", 0, 100, 0.5f, 1, 50, "%", 1),
        boolParam("ts9_bypass", "TS9 Engage", false, 1),
        floatParam("ts9_level", "TS9 Level", -12, 12, 0.1f, 1, 0, "dB", 1),
        choiceParam("ts9_variant", "TS9 Variant", driveVariantNames, 0, 1),
        floatParam("ts9_drive", "Screamer Drive", 0, 100, 0.5f, 1, 50, "%", 1),
        floatParam("ts9_tone", "Screamer Tone", 0, 10, 0.1f, 1, 5, "", 1),
        floatParam("eq_band_0", "EQ 31 Hz", -12, 12, 0.1f, 1, 0, "dB", 1),
        floatParam("eq_band_1", "EQ 62 Hz", -12, 12, 0.1f, 1, 0, "dB", 1),
        floatParam("eq_band_2", "EQ 125 Hz", -12, 12, 0.1f, 1, 0, "dB", 1),
        floatParam("eq_band_3", "EQ 250 Hz", -12, 12, 0.1f, 1, 0, "dB", 1),
        floatParam("eq_band_4", "EQ 500 Hz", -12, 12, 0.1f, 1, 0, "dB", 1),
        floatParam("eq_band_5", "EQ 1 kHz", -12, 12, 0.1f, 1, 0, "dB", 1),
        floatParam("eq_band_6", "EQ 2 kHz", -12, 12, 0.1f, 1, 0, "dB", 1),
        floatParam("eq_band_7", "EQ 4 kHz", -12, 12, 0.1f, 1, 0, "dB", 1),
        floatParam("eq_band_8", "EQ 8 kHz", -12, 12, 0.1f, 1, 0, "dB", 1),
        floatParam("eq_band_9", "EQ 16 kHz", -12, 12, 0.1f, 1, 0, "dB", 1),
        boolParam("eq_bypass", "EQ Bypass", false, 1),
        choiceParam("eq_type", "EQ Type (legacy)", eqTypes, 0, 2),
        boolParam("peq_bypass", "Parametric EQ", false, 3),
        boolParam("peq_0_on", "PEQ 1 On", true, 2),
        floatParam("peq_0_freq", "PEQ 1 Freq", 20, 20000, 1, 0.25f, 80, "Hz", 2),
        floatParam("peq_0_gain", "PEQ 1 Gain", -12, 12, 0.1f, 1, 0, "dB", 2),
        floatParam("peq_0_q", "PEQ 1 Q", 0.3f, 10, 0.01f, 0.4f, 1, "", 2),
        boolParam("peq_1_on", "PEQ 2 On", true, 2),
        floatParam("peq_1_freq", "PEQ 2 Freq", 20, 20000, 1, 0.25f, 250, "Hz", 2),
        floatParam("peq_1_gain", "PEQ 2 Gain", -12, 12, 0.1f, 1, 0, "dB", 2),
        floatParam("peq_1_q", "PEQ 2 Q", 0.3f, 10, 0.01f, 0.4f, 1, "", 2),
        boolParam("peq_2_on", "PEQ 3 On", true, 2),
        floatParam("peq_2_freq", "PEQ 3 Freq", 20, 20000, 1, 0.25f, 800, "Hz", 2),
        floatParam("peq_2_gain", "PEQ 3 Gain", -12, 12, 0.1f, 1, 0, "dB", 2),
        floatParam("peq_2_q", "PEQ 3 Q", 0.3f, 10, 0.01f, 0.4f, 1, "", 2),
        boolParam("peq_3_on", "PEQ 4 On", true, 2),
        floatParam("peq_3_freq", "PEQ 4 Freq", 20, 20000, 1, 0.25f, 2500, "Hz", 2),
        floatParam("peq_3_gain", "PEQ 4 Gain", -12, 12, 0.1f, 1, 0, "dB", 2),
        floatParam("peq_3_q", "PEQ 4 Q", 0.3f, 10, 0.01f, 0.4f, 1, "", 2),
        boolParam("peq_4_on", "PEQ 5 On", true, 2),
        floatParam("peq_4_freq", "PEQ 5 Freq", 20, 20000, 1, 0.25f, 6000, "Hz", 2),
        floatParam("peq_4_gain", "PEQ 5 Gain", -12, 12, 0.1f, 1, 0, "dB", 2),
        floatParam("peq_4_q", "PEQ 5 Q", 0.3f, 10, 0.01f, 0.4f, 1, "", 2),
        boolParam("peq_5_on", "PEQ 6 On", false, 2),
        floatParam("peq_5_freq", "PEQ 6 Freq", 20, 20000, 1, 0.25f, 120, "Hz", 2),
        floatParam("peq_5_gain", "PEQ 6 Gain", -12, 12, 0.1f, 1, 0, "dB", 2),
        floatParam("peq_5_q", "PEQ 6 Q", 0.3f, 10, 0.01f, 0.4f, 1, "", 2),
        boolParam("peq_6_on", "PEQ 7 On", false, 2),
        floatParam("peq_6_freq", "PEQ 7 Freq", 20, 20000, 1, 0.25f, 1500, "Hz", 2),
        floatParam("peq_6_gain", "PEQ 7 Gain", -12, 12, 0.1f, 1, 0, "dB", 2),
        floatParam("peq_6_q", "PEQ 7 Q", 0.3f, 10, 0.01f, 0.4f, 1, "", 2),
        boolParam("peq_7_on", "PEQ 8 On", false, 2),
        floatParam("peq_7_freq", "PEQ 8 Freq", 20, 20000, 1, 0.25f, 4000, "Hz", 2),
        floatParam("peq_7_gain", "PEQ 8 Gain", -12, 12, 0.1f, 1, 0, "dB", 2),
        floatParam("peq_7_q", "PEQ 8 Q", 0.3f, 10, 0.01f, 0.4f, 1, "", 2),
        boolParam("peq_hp_on", "PEQ HP On", false, 2),
        floatParam("peq_hp_freq", "PEQ HP Freq", 20, 2000, 1, 0.3f, 80, "Hz", 2),
        boolParam("peq_lp_on", "PEQ LP On", false, 2),
        floatParam("peq_lp_freq", "PEQ LP Freq", 1000, 20000, 1, 0.3f, 12000, "Hz", 2),
        boolParam("mb_bypass", "Multiband Comp", false, 3),
        intParam("mb_solo", "MB Solo", -1, 3, -1, 3),
        floatParam("mb_xover_0", "MB Xover 1", 40, 16000, 1, 0.25f, 200, "Hz", 3),
        floatParam("mb_xover_1", "MB Xover 2", 40, 16000, 1, 0.25f, 1000, "Hz", 3),
        floatParam("mb_xover_2", "MB Xover 3", 40, 16000, 1, 0.25f, 5000, "Hz", 3),
        boolParam("mb0_on", "MB 1 On", true, 3),
        floatParam("mb0_thresh", "MB 1 Threshold", -60, 0, 0.1f, 1, 0, "dB", 3),
        floatParam("mb0_ratio", "MB 1 Ratio", 1, 20, 0.1f, 0.5f, 2, "", 3),
        floatParam("mb0_attack", "MB 1 Attack", 0.1f, 200, 0.1f, 0.4f, 10, "ms", 3),
        floatParam("mb0_release", "MB 1 Release", 10, 1000, 1, 0.4f, 120, "ms", 3),
        floatParam("mb0_knee", "MB 1 Knee", 0, 18, 0.1f, 1, 3, "dB", 3),
        floatParam("mb0_gain", "MB 1 Gain", -12, 12, 0.1f, 1, 0, "dB", 3),
        boolParam("mb1_on", "MB 2 On", true, 3),
        floatParam("mb1_thresh", "MB 2 Threshold", -60, 0, 0.1f, 1, 0, "dB", 3),
        floatParam("mb1_ratio", "MB 2 Ratio", 1, 20, 0.1f, 0.5f, 2, "", 3),
        floatParam("mb1_attack", "MB 2 Attack", 0.1f, 200, 0.1f, 0.4f, 10, "ms", 3),
        floatParam("mb1_release", "MB 2 Release", 10, 1000, 1, 0.4f, 120, "ms", 3),
        floatParam("mb1_knee", "MB 2 Knee", 0, 18, 0.1f, 1, 3, "dB", 3),
        floatParam("mb1_gain", "MB 2 Gain", -12, 12, 0.1f, 1, 0, "dB", 3),
        boolParam("mb2_on", "MB 3 On", true, 3),
        floatParam("mb2_thresh", "MB 3 Threshold", -60, 0, 0.1f, 1, 0, "dB", 3),
        floatParam("mb2_ratio", "MB 3 Ratio", 1, 20, 0.1f, 0.5f, 2, "", 3),
        floatParam("mb2_attack", "MB 3 Attack", 0.1f, 200, 0.1f, 0.4f, 10, "ms", 3),
        floatParam("mb2_release", "MB 3 Release", 10, 1000, 1, 0.4f, 120, "ms", 3),
        floatParam("mb2_knee", "MB 3 Knee", 0, 18, 0.1f, 1, 3, "dB", 3),
        floatParam("mb2_gain", "MB 3 Gain", -12, 12, 0.1f, 1, 0, "dB", 3),
        boolParam("mb3_on", "MB 4 On", true, 3),
        floatParam("mb3_thresh", "MB 4 Threshold", -60, 0, 0.1f, 1, 0, "dB", 3),
        floatParam("mb3_ratio", "MB 4 Ratio", 1, 20, 0.1f, 0.5f, 2, "", 3),
        floatParam("mb3_attack", "MB 4 Attack", 0.1f, 200, 0.1f, 0.4f, 10, "ms", 3),
        floatParam("mb3_release", "MB 4 Release", 10, 1000, 1, 0.4f, 120, "ms", 3),
        floatParam("mb3_knee", "MB 4 Knee", 0, 18, 0.1f, 1, 3, "dB", 3),
        floatParam("mb3_gain", "MB 4 Gain", -12, 12, 0.1f, 1, 0, "dB", 3),
        floatParam("delay_time", "Delay Time", 20, 2000, 1, 0.4f, 400, "ms", 1),
        floatParam("delay_feedback", "Delay Feedback", 0, 95, 0.5f, 1, 30, "%", 1),
        floatParam("delay_mix", "Delay Mix", 0, 100, 0.5f, 1, 25, "%", 1),
        boolParam("delay_bypass", "Delay Bypass", false, 1),
        floatParam("delay_tone", "Delay Tone", 800, 8000, 10, 0.5f, 3500, "Hz", 1),
        floatParam("delay_mod", "Delay Mod", 0, 100, 0.5f, 1, 30, "%", 1),
        choiceParam("delay_mode", "Delay Mode", delayModes, 2, 1),
        boolParam("delay_sync", "Delay Sync", false, 1),
        choiceParam("delay_division", "Delay Division", delayDivisions, 4, 1),
        floatParam("reverb_size", "Reverb Size", 0, 1, 0.01f, 1, 0.5f, "", 1),
        floatParam("reverb_damping", "Reverb Damping", 0, 1, 0.01f, 1, 0.5f, "", 1),
        floatParam("reverb_mix", "Reverb Mix", 0, 100, 0.5f, 1, 15, "%", 1),
        boolParam("reverb_bypass", "Reverb Bypass", false, 1),
        choiceParam("reverb_algo", "Reverb Engine", reverbAlgorithms, 0, 1),
        floatParam("reverb_predelay", "Reverb Pre-Delay", 0, 200, 1, 1, 0, "ms", 1),
        floatParam("reverb_locut", "Reverb Lo Cut", 20, 500, 1, 0.5f, 20, "Hz", 1),
        floatParam("reverb_hicut", "Reverb Hi Cut", 1500, 20000, 10, 0.4f, 20000, "Hz", 1),
        floatParam("mod_rate", "Mod Rate", 0.1f, 10, 0.01f, 0.5f, 1.5f, "Hz", 1),
        floatParam("mod_depth", "Mod Depth", 0, 100, 0.5f, 1, 50, "%", 1),
        floatParam("mod_mix", "Mod Mix", 0, 100, 0.5f, 1, 20, "%", 1),
        boolParam("mod_bypass", "Mod Bypass", false, 1),
        boolParam("comp_bypass", "Comp Engage", false, 1),
        floatParam("comp_sustain", "Comp Sustain", 0, 100, 0.5f, 1, 50, "%", 1),
        floatParam("comp_attack", "Comp Attack", 0.5f, 100, 0.5f, 0.5f, 20, "ms", 1),
        floatParam("comp_level", "Comp Level", -12, 12, 0.1f, 1, 0, "dB", 1),
        boolParam("pitch_bypass", "Pitch Engage", false, 1),
        floatParam("pitch_semitones", "Pitch Shift", -12, 12, 1, 1, 0, "st", 1),
        floatParam("pitch_mix", "Pitch Mix", 0, 100, 0.5f, 1, 100, "%", 1),
        boolParam("phaser_bypass", "Phaser Engage", false, 1),
        floatParam("phaser_rate", "Phaser Rate", 0.05f, 5, 0.01f, 0.5f, 0.5f, "Hz", 1),
        floatParam("phaser_depth", "Phaser Depth", 0, 100, 0.5f, 1, 70, "%", 1),
        floatParam("phaser_feedback", "Phaser Feedback", 0, 90, 0.5f, 1, 30, "%", 1),
        boolParam("flanger_bypass", "Flanger Engage", false, 1),
        floatParam("flanger_rate", "Flanger Rate", 0.05f, 5, 0.01f, 0.5f, 0.25f, "Hz", 1),
        floatParam("flanger_depth", "Flanger Depth", 0, 100, 0.5f, 1, 70, "%", 1),
        floatParam("flanger_feedback", "Flanger Feedback", 0, 90, 0.5f, 1, 50, "%", 1),
        boolParam("trem_bypass", "Tremolo Engage", false, 1),
        floatParam("trem_rate", "Tremolo Rate", 0.1f, 15, 0.01f, 0.5f, 5, "Hz", 1),
        floatParam("trem_depth", "Tremolo Depth", 0, 100, 0.5f, 1, 60, "%", 1),
        floatParam("dyn_gain", "Dynamic Gain", 0, 100, 0.5f, 1, 50, "%", 1),
        boolParam("boost_bypass", "Boost Engage", false, 1),
        floatParam("boost_amount", "Boost Amount", 0, 20, 0.1f, 1, 6, "dB", 1),
        floatParam("boost_range", "Boost Range", 100, 4000, 1, 0.35f, 1200, "Hz", 1),
        boolParam("wah_bypass", "Wah Engage", false, 1),
        choiceParam("wah_mode", "Wah Mode", wahModes, 0, 1),
        floatParam("wah_sens", "Wah Sensitivity", 0, 100, 0.5f, 1, 50, "%", 1),
        floatParam("wah_q", "Wah Resonance", 0, 100, 0.5f, 1, 60, "%", 1),
        floatParam("wah_pedal", "Wah Pedal", 0, 100, 0.5f, 1, 0, "%", 1),
    }};
}();
// clang-format on

// Position of a parameter in the table, or -1 for an unknown ID. Usable at compile time, so code
// that reads parameters can resolve its indices once instead of searching by string per block.
[[nodiscard]] constexpr int parameterIndex(std::string_view id) noexcept
{
    // A linear scan of up to 176 string comparisons, cheap at compile time but worth resolving
    // once rather than per block. The first match wins; duplicates cannot occur, because the
    // static_assert below rejects them.
    for (int index = 0; index < parameterCount; ++index)
        if (parameterTable[static_cast<size_t>(index)].id == id)
            return index;
    // An unknown ID, including an empty one, gives -1, so callers must check the result before
    // using it as an index.
    return -1;
}

namespace parameter_rows
{
// Checks every pair of rows once, about 176 × 175 / 2 = 15,400 ID comparisons, which is cheap
// because it runs only during compilation.
[[nodiscard]] constexpr bool tableIsComplete() noexcept
{
    for (size_t index = 0; index < parameterTable.size(); ++index)
    {
        // A row left empty by a short initialiser has both fields empty and fails here.
        if (parameterTable[index].id.empty() || parameterTable[index].name.empty())
            return false;
        // Comparing only with earlier rows covers each pair exactly once; two rows sharing an ID
        // fail at the later of the two.
        for (size_t other = 0; other < index; ++other)
            if (parameterTable[other].id == parameterTable[index].id)
                return false;
    }
    return true;
}
} // namespace parameter_rows

// Evaluated by the compiler, so a duplicate ID or a blank row stops the build instead of reaching
// a host.
static_assert(parameter_rows::tableIsComplete(), "every row needs its own ID and a name");

} // namespace zef
