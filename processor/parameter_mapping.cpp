/*
 * Reads the processor's parameters through pointers to their raw values and writes them into the
 * audio engine's blocks. The constructor binds one pointer per parameterTable row. snapshot and
 * withValues make copies whose pointers lead into a private array instead, so a changed set of
 * values can be applied without touching the live parameters. syncParametersToEngine pushes every
 * value to the engine, group by group. Where value() yields nothing, the engine field is left as
 * it was, and grouped settings such as mixes and EQ bands are sent only when all their values
 * exist. On the way, percentages become fractions, decibels become gains and switch values become
 * flags, and many values are clamped.
 */
#include "processor/parameter_mapping.h"

#include "engine/pedal_chain.h"
#include "processor/parameter_state.h"

#include <algorithm>
#include <cmath>

namespace
{
// A switch counts as on only when its value is strictly above 0.5.
[[nodiscard]] bool isOn(float value) noexcept
{
    return value > 0.5f;
}

// The `_bypass` parameters of pedals and effects engage at 0.5 and above; the blocks store an off flag.
[[nodiscard]] bool isOff(float value) noexcept
{
    return value < 0.5f;
}

// Maps 0–100 to 0–1 with no clamp, so out-of-range values pass through.
[[nodiscard]] float percent(float value) noexcept
{
    return value / 100.0f;
}

// Clamps before dividing: clampedPercent(120, 90) gives 0.9, and clampedPercent(-5, 100) gives 0.
[[nodiscard]] float clampedPercent(float value, float maximum) noexcept
{
    return std::clamp(value, 0.0f, maximum) / 100.0f;
}

// Built-in drive tone: the part above 723 Hz scaled from 0.12 (tone 0) through 1 (5) to 1.9 (10).
[[nodiscard]] float driveToneGain(float tone) noexcept
{
    // Exponential on each side of 5: tone 2.5 gives 0.12^0.5, about 0.35, and tone 7.5 gives
    // 1.9^0.5, about 1.38.
    const float t = std::clamp(tone, 0.0f, 10.0f);
    return t <= 5.0f ? std::pow(0.12f, (5.0f - t) / 5.0f) : std::pow(1.9f, (t - 5.0f) / 5.0f);
}

// Multiples of one beat for delay_division indices 0 to 6: index 4 is one beat, index 2 is half a
// beat.
constexpr std::array<float, 7> divisionFactors{0.25f, 1.0f / 3.0f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f};
} // namespace

ParameterMapping::ParameterMapping(juce::AudioProcessorValueTreeState& state)
{
    // Each pointer sits at its row's position in parameterTable, which is the position index(id)
    // returns.
    for (size_t i = 0; i < zef::parameterTable.size(); ++i)
    {
        const auto id = zef::parameterTable[i].id;
        values[i] = state.getRawParameterValue(juce::String(id.data(), id.size()));
    }
}

ParameterMapping ParameterMapping::snapshot() const
{
    // The copy owns a fresh array of atomics holding the values as read now, so later changes to
    // the live parameters do not reach it. A pointer that is null in this mapping stays null in
    // the copy.
    ParameterMapping copy;
    copy.ownValues = std::make_shared<std::array<std::atomic<float>, zef::parameterCount>>();
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] != nullptr)
        {
            (*copy.ownValues)[i].store(values[i]->load(std::memory_order_relaxed), std::memory_order_relaxed);
            copy.values[i] = &(*copy.ownValues)[i];
        }
    return copy;
}

ParameterMapping ParameterMapping::withValues(const Overrides& overrides) const
{
    // Overrides are written into the snapshot's private array. An unknown id, or a row without a
    // bound value, is skipped, and the live parameters are never written.
    auto copy = snapshot();
    for (const auto& [id, value] : overrides)
    {
        const int found = zef::parameterIndex(id);
        if (found >= 0 && copy.values[static_cast<size_t>(found)] != nullptr)
            copy.values[static_cast<size_t>(found)]->store(value, std::memory_order_relaxed);
    }
    return copy;
}

juce::String ParameterMapping::setPedalChainOrder(const juce::String& text, ParameterState& state,
                                                  AudioEngine& engine)
{
    // Parsing and printing again gives the canonical text. The engine receives the parse of that
    // canonical text, so the state and the engine hold the same order.
    const auto canonical = pedalChainText(parsePedalChain(text));
    state.setPedalChain(canonical);
    engine.pedalOrder.store(parsePedalChain(canonical), std::memory_order_relaxed);
    return canonical;
}

void ParameterMapping::syncParametersToEngine(AudioEngine& engine,
                                              juce::AudioPlayHead* playHead) const noexcept
{
    // Level parameters are in dB and are converted to linear gains.
    if (const auto v = value(index("input_gain")))
        engine.inputGain = decibelsToGainOrZero(*v);
    if (const auto v = value(index("output_gain")))
        engine.outputGain = decibelsToGainOrZero(*v);
    if (const auto v = value(index("gate_threshold")))
        engine.gate.setThresholdDb(*v);
    if (const auto v = value(index("gate_release")))
        engine.gate.setReleaseMs(*v);
    if (const auto v = value(index("gate_post")))
        engine.gate.setPostMode(isOn(*v));

    syncAmplifiers(engine);
    syncCabinets(engine);
    syncGraphicEq(engine);
    syncParametricEq(engine);
    syncMultiband(engine);
    syncDelay(engine, playHead);
    syncReverb(engine);
    syncCapturePedals(engine);
    syncModulation(engine);
    syncCompressorPitchBoostWah(engine);
}

void ParameterMapping::syncAmplifiers(AudioEngine& engine) const noexcept
{
    // Any tone-stack value that arrives sets needsRecalc, even when it equals the old value.
    auto syncToneStack = [this](ToneStack& stack, int bass, int mid, int treble, int highCut)
    {
        if (const auto v = value(bass))
        {
            stack.bassDb = *v;
            stack.needsRecalc = true;
        }
        if (const auto v = value(mid))
        {
            stack.midDb = *v;
            stack.needsRecalc = true;
        }
        if (const auto v = value(treble))
        {
            stack.trebleDb = *v;
            stack.needsRecalc = true;
        }
        if (const auto v = value(highCut))
        {
            stack.highCutHz = *v;
            stack.needsRecalc = true;
        }
    };
    auto syncPresence = [this](PresenceShelf& presence, int id)
    {
        if (const auto v = value(id))
        {
            presence.gainDb = *v;
            presence.needsRecalc = true;
        }
    };

    syncToneStack(engine.toneStackA, index("tone_bass"), index("tone_mid"), index("tone_treble"),
                  index("tone_highcut"));
    if (const auto v = value(index("amp_master")))
        engine.masterA.master = *v;
    syncPresence(engine.presenceA, index("amp_presence"));
    if (const auto v = value(index("model_level")))
        engine.ampLevelRamp.setTargetValue(decibelsToGainOrZero(*v));
    // zef_bypass is read with isOn, so on means amplifier A is bypassed. The pedal and effect
    // bypass switches are read with isOff instead.
    if (const auto v = value(index("zef_bypass")))
        engine.ampBypassed = isOn(*v);
    // amp_mode is truncated to an int: 1.9 gives 1.
    if (const auto v = value(index("amp_mode")))
        engine.dualAmp = static_cast<int>(*v);
    {
        const auto volumeA = value(index("amp_vol"));
        const auto panA = value(index("amp_pan"));
        const auto volumeB = value(index("amp2_vol"));
        const auto panB = value(index("amp2_pan"));
        // setAmpMix is called only when all four values exist; otherwise the old mix stays.
        if (volumeA && panA && volumeB && panB)
            engine.setAmpMix(*volumeA, *panA, *volumeB, *panB);
    }
    // Level and invert each call updateAmpBLevel after storing their value, so the last call sees
    // both.
    if (const auto v = value(index("model2_level")))
    {
        engine.ampBLevelDb = *v;
        engine.updateAmpBLevel();
    }
    if (const auto v = value(index("amp2_invert")))
    {
        engine.ampBInvert = isOn(*v);
        engine.updateAmpBLevel();
    }
    if (const auto v = value(index("amp2_bypass")))
        engine.ampBBypassed = isOn(*v);
    // Amplifier B mirrors A, with its own tone stack, presence and master.
    syncToneStack(engine.toneStackB, index("tone2_bass"), index("tone2_mid"), index("tone2_treble"),
                  index("tone2_highcut"));
    syncPresence(engine.presenceB, index("amp2_presence"));
    if (const auto v = value(index("amp2_master")))
        engine.masterB.master = *v;
}

void ParameterMapping::syncCabinets(AudioEngine& engine) const noexcept
{
    if (const auto v = value(index("cab_mode")))
        engine.dualCab = static_cast<int>(*v);
    {
        const auto volumeA = value(index("cab_vol"));
        const auto panA = value(index("cab_pan"));
        const auto volumeB = value(index("cab2_vol"));
        const auto panB = value(index("cab2_pan"));
        const auto invertB = value(index("cab2_invert"));
        const auto muteA = value(index("cab_mute"));
        const auto muteB = value(index("cab2_mute"));
        // The cabinet mix needs all seven values; invert and both mutes are read as switches.
        if (volumeA && panA && volumeB && panB && invertB && muteA && muteB)
            engine.setCabMix(*volumeA, *panA, *volumeB, *panB, isOn(*invertB), isOn(*muteA), isOn(*muteB));
    }
    // The alignment between the cabinets is limited to ±2 ms.
    if (const auto v = value(index("cab2_align")))
        engine.cabAlignMs = std::clamp(*v, -2.0f, 2.0f);
    // The flag is stored on the engine and also passed to both cabinets.
    if (const auto v = value(index("cab_bypass")))
    {
        engine.cabBypassed = isOn(*v);
        engine.cabA.setBypass(engine.cabBypassed);
        engine.cabB.setBypass(engine.cabBypassed);
    }
}

void ParameterMapping::syncGraphicEq(AudioEngine& engine) const noexcept
{
    // The ten indices are resolved at compile time, since index() works in constant expressions.
    static constexpr std::array<int, GraphicEq::numBands> graphicBands{
        index("eq_band_0"), index("eq_band_1"), index("eq_band_2"), index("eq_band_3"), index("eq_band_4"),
        index("eq_band_5"), index("eq_band_6"), index("eq_band_7"), index("eq_band_8"), index("eq_band_9")};
    for (int band = 0; band < GraphicEq::numBands; ++band)
    {
        if (const auto v = value(graphicBands[static_cast<size_t>(band)]))
        {
            // Each band gain goes to both graphic EQ instances alike.
            engine.graphicEqA.setBandGain(band, *v);
            engine.graphicEqB.setBandGain(band, *v);
        }
    }
    if (const auto v = value(index("eq_bypass")))
        engine.graphicEqA.off = engine.graphicEqB.off = isOff(*v);
}

void ParameterMapping::syncParametricEq(AudioEngine& engine) const noexcept
{
    if (const auto v = value(index("peq_bypass")))
        engine.parametricEqA.off = engine.parametricEqB.off = isOff(*v);

    struct PeqBand
    {
        int on, frequency, gain, q;
    };
    // Eight bands of four indices each, resolved at compile time like graphicBands.
    static constexpr std::array<PeqBand, ParametricEq::numBands> peqBands{{
        {index("peq_0_on"), index("peq_0_freq"), index("peq_0_gain"), index("peq_0_q")},
        {index("peq_1_on"), index("peq_1_freq"), index("peq_1_gain"), index("peq_1_q")},
        {index("peq_2_on"), index("peq_2_freq"), index("peq_2_gain"), index("peq_2_q")},
        {index("peq_3_on"), index("peq_3_freq"), index("peq_3_gain"), index("peq_3_q")},
        {index("peq_4_on"), index("peq_4_freq"), index("peq_4_gain"), index("peq_4_q")},
        {index("peq_5_on"), index("peq_5_freq"), index("peq_5_gain"), index("peq_5_q")},
        {index("peq_6_on"), index("peq_6_freq"), index("peq_6_gain"), index("peq_6_q")},
        {index("peq_7_on"), index("peq_7_freq"), index("peq_7_gain"), index("peq_7_q")},
    }};
    for (int band = 0; band < ParametricEq::numBands; ++band)
    {
        const auto& ids = peqBands[static_cast<size_t>(band)];
        const auto on = value(ids.on);
        const auto frequency = value(ids.frequency);
        const auto gain = value(ids.gain);
        const auto q = value(ids.q);
        // A band is sent only when all four of its values exist, and both instances get the same
        // settings.
        if (on && frequency && gain && q)
        {
            engine.parametricEqA.setBand(band, isOn(*on), *frequency, *gain, *q);
            engine.parametricEqB.setBand(band, isOn(*on), *frequency, *gain, *q);
        }
    }
    {
        // The high-pass and low-pass filters sit apart from the eight bands; each needs its own
        // switch and frequency.
        const auto on = value(index("peq_hp_on"));
        const auto frequency = value(index("peq_hp_freq"));
        if (on && frequency)
        {
            engine.parametricEqA.setHighPass(isOn(*on), *frequency);
            engine.parametricEqB.setHighPass(isOn(*on), *frequency);
        }
    }
    {
        const auto on = value(index("peq_lp_on"));
        const auto frequency = value(index("peq_lp_freq"));
        if (on && frequency)
        {
            engine.parametricEqA.setLowPass(isOn(*on), *frequency);
            engine.parametricEqB.setLowPass(isOn(*on), *frequency);
        }
    }
}

void ParameterMapping::syncMultiband(AudioEngine& engine) const noexcept
{
    if (const auto v = value(index("mb_bypass")))
        engine.multibandA.off = engine.multibandB.off = isOff(*v);
    // mb_solo is truncated to an int and goes to both compressors.
    if (const auto v = value(index("mb_solo")))
        engine.multibandA.solo = engine.multibandB.solo = static_cast<int>(*v);
    {
        const auto x0 = value(index("mb_xover_0"));
        const auto x1 = value(index("mb_xover_1"));
        const auto x2 = value(index("mb_xover_2"));
        // The crossovers are set only when all three values exist.
        if (x0 && x1 && x2)
        {
            engine.multibandA.setCrossovers(*x0, *x1, *x2);
            engine.multibandB.setCrossovers(*x0, *x1, *x2);
        }
    }

    struct MultibandIds
    {
        int on, threshold, ratio, attack, release, knee, gain;
    };
    static constexpr std::array<MultibandIds, 4> multibandBands{{
        {index("mb0_on"), index("mb0_thresh"), index("mb0_ratio"), index("mb0_attack"), index("mb0_release"),
         index("mb0_knee"), index("mb0_gain")},
        {index("mb1_on"), index("mb1_thresh"), index("mb1_ratio"), index("mb1_attack"), index("mb1_release"),
         index("mb1_knee"), index("mb1_gain")},
        {index("mb2_on"), index("mb2_thresh"), index("mb2_ratio"), index("mb2_attack"), index("mb2_release"),
         index("mb2_knee"), index("mb2_gain")},
        {index("mb3_on"), index("mb3_thresh"), index("mb3_ratio"), index("mb3_attack"), index("mb3_release"),
         index("mb3_knee"), index("mb3_gain")},
    }};
    // Four bands of seven values each. A band missing any value keeps its previous settings in
    // both instances.
    for (int band = 0; band < 4; ++band)
    {
        const auto& ids = multibandBands[static_cast<size_t>(band)];
        const auto on = value(ids.on);
        const auto threshold = value(ids.threshold);
        const auto ratio = value(ids.ratio);
        const auto attack = value(ids.attack);
        const auto release = value(ids.release);
        const auto knee = value(ids.knee);
        const auto gain = value(ids.gain);
        if (on && threshold && ratio && attack && release && knee && gain)
        {
            for (auto* multiband : {&engine.multibandA, &engine.multibandB})
                multiband->setBand(band, isOn(*on), *threshold, *ratio, *attack, *release, *knee, *gain);
        }
    }
}

void ParameterMapping::syncDelay(AudioEngine& engine, juce::AudioPlayHead* playHead) const noexcept
{
    auto& delay = engine.delay;
    // 400 ms when delay_time has no value; tempo sync below may replace it.
    float timeMs = value(index("delay_time")).value_or(400.0f);
    const auto sync = value(index("delay_sync"));
    // Sync needs the switch on, a play head, a reported position and a tempo above 20 bpm.
    // Otherwise the free time stands.
    if (sync && isOn(*sync) && playHead != nullptr)
    {
        const auto position = playHead->getPosition();
        const auto bpm = position.hasValue() ? position->getBpm() : juce::Optional<double>{};
        if (bpm.hasValue() && *bpm > 20.0)
        {
            // The division defaults to index 4 (one beat) and is clamped to the table's indices.
            const auto division =
                std::clamp(static_cast<int>(value(index("delay_division")).value_or(4.0f)), 0, 6);
            // One beat lasts 60000 / bpm ms. At 120 bpm and index 2 (0.5) that gives 250 ms. At 30
            // bpm and index 6 (2.0) it would be 4000 ms, which is clamped to 2000.
            timeMs = std::clamp(static_cast<float>(60000.0 / *bpm) *
                                    divisionFactors[static_cast<size_t>(division)],
                                20.0f, 2000.0f);
        }
    }
    // Written on every call, so the delay always holds either the free time or the synced time.
    delay.timeMs = timeMs;
    if (const auto v = value(index("delay_feedback")))
        delay.feedback = percent(*v);
    if (const auto v = value(index("delay_mix")))
        delay.mix = percent(*v);
    if (const auto v = value(index("delay_mod")))
        delay.modulation = percent(*v);
    if (const auto v = value(index("delay_bypass")))
        delay.off = isOff(*v);
    // Tone changes of half a hertz or less are ignored, so filtersDirty is set only when the value
    // really changes.
    if (const auto v = value(index("delay_tone")); v && std::abs(*v - delay.toneHz) > 0.5f)
    {
        delay.toneHz = *v;
        delay.filtersDirty = true;
    }
    if (const auto v = value(index("delay_mode")))
    {
        // The mode is truncated and clamped to 0..3, and only a different mode marks the filters
        // dirty.
        const int mode = std::clamp(static_cast<int>(*v), 0, 3);
        if (mode != delay.mode)
        {
            delay.mode = mode;
            delay.filtersDirty = true;
        }
    }
}

void ParameterMapping::syncReverb(AudioEngine& engine) const noexcept
{
    auto& reverb = engine.reverb;
    // Size and damping are stored as targets, clamped to 0..1.
    if (const auto v = value(index("reverb_size")))
        reverb.sizeTarget = std::clamp(*v, 0.0f, 1.0f);
    if (const auto v = value(index("reverb_damping")))
        reverb.dampingTarget = std::clamp(*v, 0.0f, 1.0f);
    if (const auto v = value(index("reverb_mix")))
    {
        // The mix is stored and also becomes its ramp's target.
        reverb.mix = std::clamp(percent(*v), 0.0f, 1.0f);
        reverb.mixRamp.setTargetValue(reverb.mix);
    }
    if (const auto v = value(index("reverb_bypass")))
        reverb.off = isOff(*v);
    // The value is rounded, then clamped to 0..2: 1.5 gives 2.
    if (const auto v = value(index("reverb_algo")))
        reverb.requestedAlgorithm = std::clamp(static_cast<int>(std::lround(*v)), 0, 2);
    if (const auto v = value(index("reverb_predelay")))
        reverb.preDelayMs = std::clamp(*v, 0.0f, 200.0f);
    // As with the delay tone, the cut frequencies set filtersDirty only after a change of more
    // than 0.5 Hz.
    if (const auto v = value(index("reverb_locut")); v && std::abs(*v - reverb.loCutHz) > 0.5f)
    {
        reverb.loCutHz = *v;
        reverb.filtersDirty = true;
    }
    if (const auto v = value(index("reverb_hicut")); v && std::abs(*v - reverb.hiCutHz) > 0.5f)
    {
        reverb.hiCutHz = *v;
        reverb.filtersDirty = true;
    }
}

void ParameterMapping::syncCapturePedals(AudioEngine& engine) const noexcept
{
    // The pedal slot and the drive slot each have a bypass and a level in dB; the level becomes a
    // gain target for that slot's ramp.
    if (const auto v = value(index("pedal_zef_bypass")))
        engine.pedalSlot.off = isOff(*v);
    if (const auto v = value(index("pedal_zef_level")))
        engine.pedalSlot.levelRamp.setTargetValue(decibelsToGainOrZero(*v));
    if (const auto v = value(index("ts9_bypass")))
        engine.driveSlot.off = isOff(*v);
    if (const auto v = value(index("ts9_level")))
        engine.driveSlot.levelRamp.setTargetValue(decibelsToGainOrZero(*v));
    // Drive, amp gain and pedal drive are percentages mapped to sweep positions from 0 to 1: 61
    // gives 0.61.
    if (const auto v = value(index("ts9_drive")))
        engine.driveSweepPosition = std::clamp(percent(*v), 0.0f, 1.0f);
    // The tone knob goes through driveToneGain and becomes the tone ramp's target.
    if (const auto v = value(index("ts9_tone")))
        engine.driveSlot.toneRamp.setTargetValue(driveToneGain(*v));
    if (const auto v = value(index("dyn_gain")))
        engine.ampSweepPosition = std::clamp(percent(*v), 0.0f, 1.0f);
    if (const auto v = value(index("pedal_zef_drive")))
        engine.pedalSweepPosition = std::clamp(percent(*v), 0.0f, 1.0f);
}

void ParameterMapping::syncModulation(AudioEngine& engine) const noexcept
{
    auto& chorus = engine.chorus;
    // applyParameters runs once after rate, depth and mix are stored, not after each one.
    bool chorusChanged = false;
    if (const auto v = value(index("mod_rate")))
    {
        chorus.rate = *v;
        chorusChanged = true;
    }
    if (const auto v = value(index("mod_depth")))
    {
        chorus.depth = percent(*v);
        chorusChanged = true;
    }
    if (const auto v = value(index("mod_mix")))
    {
        chorus.mix = percent(*v);
        chorusChanged = true;
    }
    if (chorusChanged)
        chorus.applyParameters();
    if (const auto v = value(index("mod_bypass")))
        chorus.off = isOff(*v);

    // Phaser rate is limited to 0.02..10, and feedback to 90 percent (0.9).
    if (const auto v = value(index("phaser_rate")))
        engine.phaser.rate = std::clamp(*v, 0.02f, 10.0f);
    if (const auto v = value(index("phaser_depth")))
        engine.phaser.depth = clampedPercent(*v, 100.0f);
    if (const auto v = value(index("phaser_feedback")))
        engine.phaser.feedback = clampedPercent(*v, 90.0f);
    if (const auto v = value(index("phaser_bypass")))
        engine.phaser.off = isOff(*v);

    // Flanger rate is limited to 0.02..5, and feedback to at most 0.9.
    if (const auto v = value(index("flanger_rate")))
        engine.flanger.rate = std::clamp(*v, 0.02f, 5.0f);
    if (const auto v = value(index("flanger_depth")))
        engine.flanger.depth = clampedPercent(*v, 100.0f);
    if (const auto v = value(index("flanger_feedback")))
        engine.flanger.feedback = clampedPercent(*v, 90.0f);
    if (const auto v = value(index("flanger_bypass")))
        engine.flanger.off = isOff(*v);

    // Tremolo rate is limited to 0.1..15.
    if (const auto v = value(index("trem_rate")))
        engine.tremolo.rate = std::clamp(*v, 0.1f, 15.0f);
    if (const auto v = value(index("trem_depth")))
        engine.tremolo.depth = clampedPercent(*v, 100.0f);
    if (const auto v = value(index("trem_bypass")))
        engine.tremolo.off = isOff(*v);
}

void ParameterMapping::syncCompressorPitchBoostWah(AudioEngine& engine) const noexcept
{
    auto& compressor = engine.compressor;
    if (const auto v = value(index("comp_sustain")))
    {
        compressor.sustain = std::clamp(*v, 0.0f, 100.0f);
        // Sustain sets threshold and makeup together. Sustain 50 gives a -32 dB threshold and 32 ×
        // 0.6 = 19.2 dB of makeup; sustain 0 gives -12 dB and 7.2 dB.
        compressor.thresholdDb = -12.0f - 0.4f * compressor.sustain;
        compressor.makeupDb = -compressor.thresholdDb * 0.8f * 0.75f;
    }
    if (const auto v = value(index("comp_attack")))
    {
        // Attack is limited to 0.5..100 ms, and the time constants are recomputed only when an
        // attack value exists.
        compressor.attackMs = std::clamp(*v, 0.5f, 100.0f);
        compressor.sampleRate = engine.sampleRate; // coefficients follow the engine's rate
        compressor.updateTimeConstants();
    }
    if (const auto v = value(index("comp_level")))
        compressor.level = decibelsToGainOrZero(*v);
    if (const auto v = value(index("comp_bypass")))
        compressor.off = isOff(*v);

    auto& pitch = engine.pitchShifter;
    // Rounded to the nearest semitone and clamped to ±12: 3.6 gives 4, and -15 gives -12.
    if (const auto v = value(index("pitch_semitones")))
        pitch.semitones = static_cast<float>(std::clamp(std::lround(*v), -12L, 12L));
    // As with the reverb mix, the pitch mix is clamped to 0..1 and set as its ramp's target.
    if (const auto v = value(index("pitch_mix")))
    {
        pitch.mix = std::clamp(percent(*v), 0.0f, 1.0f);
        pitch.mixRamp.setTargetValue(pitch.mix);
    }
    if (const auto v = value(index("pitch_bypass")))
        pitch.off = isOff(*v);

    // The boost amount is limited to 0..20 dB, and its range frequency to 100..4000 Hz.
    if (const auto v = value(index("boost_amount")))
        engine.boost.boostDb = std::clamp(*v, 0.0f, 20.0f);
    if (const auto v = value(index("boost_range")))
        engine.boost.rangeHz = std::clamp(*v, 100.0f, 4000.0f);
    if (const auto v = value(index("boost_bypass")))
        engine.boost.off = isOff(*v);

    auto& wah = engine.wah;
    // The mode is rounded: 0.4 leaves pedal mode off, and 0.6 turns it on.
    if (const auto v = value(index("wah_mode")))
        wah.pedalMode = std::lround(*v) > 0;
    // Sensitivity, resonance and pedal position are percentages clamped to 0..1.
    if (const auto v = value(index("wah_sens")))
        wah.sensitivity = clampedPercent(*v, 100.0f);
    if (const auto v = value(index("wah_q")))
        wah.resonance = clampedPercent(*v, 100.0f);
    if (const auto v = value(index("wah_pedal")))
        wah.pedalPosition = clampedPercent(*v, 100.0f);
    if (const auto v = value(index("wah_bypass")))
        wah.off = isOff(*v);
}
