/*
 * Fixes at compile time which parameters the state push sends and in what order, as positions in
 * the parameter table. StatePush turns these positions into parameter pointers when it is
 * constructed. Between build calls it keeps the caches that spare the file system: the preset's
 * read-only flag and the pack files' existence. It also keeps the countdown that spaces the
 * trainer check.
 */
#pragma once

#include "processor/parameter_table.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ZefPluginProcessor;

namespace StatePushOrder
{
// Table positions of IDs; an ID the parameter table lacks stops the build.
template <std::size_t N>
consteval std::array<int, N> parameterIndices(const std::array<std::string_view, N>& ids)
{
    std::array<int, N> indices{};
    for (std::size_t i = 0; i < N; ++i)
    {
        indices[i] = zef::parameterIndex(ids[i]);
        // Throwing during constant evaluation is not a constant expression, so a misspelt ID makes
        // the consteval call fail to compile. It never becomes a runtime exception.
        if (indices[i] < 0)
            throw "the push order names a parameter the table lacks";
    }
    return indices;
}

// The pushed parameters, in the order the page reads them (eq_type is not pushed).
// clang-format off
inline constexpr std::array<int, 175> pushedParameters = parameterIndices<175>({
    "input_gain",      "output_gain",      "amp_master",      "amp_presence",    "model_level",
    "gate_threshold",  "gate_release",     "gate_post",       "tone_bass",       "tone_mid",
    "tone_treble",     "tone_highcut",     "zef_bypass",      "cab_bypass",      "model_quality",
    "eq_band_0",       "eq_band_1",        "eq_band_2",       "eq_band_3",       "eq_band_4",
    "eq_band_5",       "eq_band_6",        "eq_band_7",       "eq_band_8",       "eq_band_9",
    "eq_bypass",       "peq_bypass",       "peq_0_on",        "peq_0_freq",      "peq_0_gain",
    "peq_0_q",         "peq_1_on",         "peq_1_freq",      "peq_1_gain",      "peq_1_q",
    "peq_2_on",        "peq_2_freq",       "peq_2_gain",      "peq_2_q",         "peq_3_on",
    "peq_3_freq",      "peq_3_gain",       "peq_3_q",         "peq_4_on",        "peq_4_freq",
    "peq_4_gain",      "peq_4_q",          "peq_5_on",        "peq_5_freq",      "peq_5_gain",
    "peq_5_q",         "peq_6_on",         "peq_6_freq",      "peq_6_gain",      "peq_6_q",
    "peq_7_on",        "peq_7_freq",       "peq_7_gain",      "peq_7_q",         "peq_hp_on",
    "peq_hp_freq",     "peq_lp_on",        "peq_lp_freq",     "mb_bypass",       "mb_solo",
    "mb_xover_0",      "mb_xover_1",       "mb_xover_2",      "mb0_on",          "mb0_thresh",
    "mb0_ratio",       "mb0_attack",       "mb0_release",     "mb0_knee",        "mb0_gain",
    "mb1_on",          "mb1_thresh",       "mb1_ratio",       "mb1_attack",      "mb1_release",
    "mb1_knee",        "mb1_gain",         "mb2_on",          "mb2_thresh",      "mb2_ratio",
    "mb2_attack",      "mb2_release",      "mb2_knee",        "mb2_gain",        "mb3_on",
    "mb3_thresh",      "mb3_ratio",        "mb3_attack",      "mb3_release",     "mb3_knee",
    "mb3_gain",        "delay_time",       "delay_feedback",  "delay_mix",       "delay_bypass",
    "delay_tone",      "delay_mod",        "delay_mode",      "delay_sync",      "delay_division",
    "reverb_size",     "reverb_damping",   "reverb_mix",      "reverb_bypass",   "reverb_algo",
    "reverb_predelay", "reverb_locut",     "reverb_hicut",    "mod_rate",        "mod_depth",
    "mod_mix",         "mod_bypass",       "comp_bypass",     "comp_sustain",    "comp_attack",
    "comp_level",      "pitch_bypass",     "pitch_semitones", "pitch_mix",       "phaser_bypass",
    "phaser_rate",     "phaser_depth",     "phaser_feedback", "flanger_bypass",  "flanger_rate",
    "flanger_depth",   "flanger_feedback", "trem_bypass",     "trem_rate",       "trem_depth",
    "boost_bypass",    "boost_amount",     "boost_range",     "dyn_gain",        "wah_bypass",
    "wah_mode",        "wah_sens",         "wah_q",           "wah_pedal",       "amp_mode",
    "amp_vol",         "amp_pan",          "amp2_vol",        "amp2_pan",        "model2_level",
    "amp2_invert",     "amp2_bypass",      "cab_mode",        "cab_vol",         "cab_pan",
    "cab2_vol",        "cab2_pan",         "cab2_invert",     "cab2_align",      "cab_mute",
    "cab2_mute",       "tone2_bass",       "tone2_mid",       "tone2_treble",    "tone2_highcut",
    "amp2_presence",   "amp2_master",      "pedal_zef_level", "pedal_zef_drive", "ts9_level",
    "ts9_bypass",      "ts9_variant",      "ts9_drive",       "ts9_tone",        "pedal_zef_bypass"});
// clang-format on
} // namespace StatePushOrder

// The 30 Hz state push: the whole displayed state as one script that calls the page's
// onBackendState. Reads the parameters, the rig properties and the processor's editor snapshot.
// Message thread.
class StatePush
{
public:
    // Keeps a reference to the processor, which must outlive this object; parameters the value
    // tree lacks are dropped here.
    explicit StatePush(ZefPluginProcessor& processor);

    // Each call advances the trainer countdown, so how often it is called sets how often the
    // trainer and pack checks run.
    [[nodiscard]] std::string build();

private:
    // The last pack path seen and whether it was an existing absolute file; the amp and pedal
    // packs each have one.
    struct PackFileSeen
    {
        juce::String path;
        bool exists = false;
    };
    void appendPackState(std::string& out, PackFileSeen& seen, const char* pathKey, const char* indexKey,
                         const char* countKey);
    // Called only when the countdown runs out; build sends the stored result in between.
    [[nodiscard]] bool refreshTrainerInstalled();
    // Cached by path in the two fields below.
    [[nodiscard]] bool presetIsReadOnly(const juce::String& path);

    ZefPluginProcessor& processor;
    // The pushed parameters in push order, looked up once.
    std::vector<std::pair<juce::String, juce::RangedAudioParameter*>> pushedParameters;
    // Refilled by the processor on each build and reused between builds.
    std::vector<float> spectrum;
    // Stays false until the first build runs the check.
    bool trainerInstalled = false;
    juce::String readOnlyCheckedPath;
    bool readOnlyPreset = false;
    // Starting at 0 makes the first build check both the trainer and the pack files.
    int trainerCheckCountdown = 0;
    PackFileSeen ampPackFile, pedalPackFile;
};
