// Every parameter, one at a time: moved off its default it reaches its own engine fields with the
// documented conversion, and no other engine field moves.
#include "engine/audio_engine.h"
#include "engine_test_models.h"
#include "processor/parameter_mapping.h"
#include "processor/parameter_state.h"
#include "processor/parameter_table.h"
#include "state_test_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
// The sample rate passed to engine.prepare and used to turn milliseconds into coefficients.
constexpr double rate = 48000.0;

// Converts decibels to a linear gain, with -100 dB or less as silence. For example, 7.2 dB gives
// 10^0.36 ≈ 2.29 and -50 dB gives about 0.00316.
double gainOf(double dB)
{
    return dB <= -100.0 ? 0.0 : std::pow(10.0, dB / 20.0);
}

// The one-pole coefficient for a time constant in milliseconds at this rate. At 70 ms that is 3360
// samples, so 1 - exp(-1/3360) ≈ 0.000298.
double timeCoeff(double ms)
{
    return 1.0 - std::exp(-1.0 / (ms * 0.001 * rate));
}

// Looks up the default that the parameter table lists for id. An unknown ID is reported as a test
// failure.
float defaultOf(std::string_view id)
{
    const int at = zef::parameterIndex(id);
    EXPECT_GE(at, 0) << id;
    return zef::parameterTable[static_cast<size_t>(at)].defaultValue;
}

// The equal-power mixer law with its loudness normalisation and 1.15 ceiling: {AL, AR, BL, BR}.
std::array<double, 4> mixLaw(double volumeA, double panA, double volumeB, double panB)
{
    // Volumes 0..100 become 0..1, and pans -100..100 become angles 0..π/2, so a centred pan gives
    // cos = sin ≈ 0.707.
    const double a = std::clamp(volumeA / 100.0, 0.0, 1.0);
    const double b = std::clamp(volumeB / 100.0, 0.0, 1.0);
    const double quarterPi = std::atan(1.0);
    const double thetaA = (std::clamp(panA / 100.0, -1.0, 1.0) + 1.0) * quarterPi;
    const double thetaB = (std::clamp(panB / 100.0, -1.0, 1.0) + 1.0) * quarterPi;
    const double al = std::cos(thetaA) * a, ar = std::sin(thetaA) * a;
    const double bl = std::cos(thetaB) * b, br = std::sin(thetaB) * b;
    const double left = al + bl, right = ar + br;
    // The energy term combines the summed output with the sum of the squared volumes. norm =
    // sqrt(2 / energy) is then capped so that the louder output side does not exceed 1.15.
    const double energy = std::sqrt((left * left + right * right) * (a * a + b * b));
    // When both volumes are zero, the energy falls below the threshold and every gain becomes 0
    // instead of dividing by zero.
    double norm = energy > 0.000001 ? std::sqrt(2.0 / energy) : 0.0;
    // With both volumes at 71 and centred, each gain is 0.502 and each side sums to 1.004. The
    // uncapped norm of 1.184 would give 1.189, so the cap reduces every gain to about 0.575. A
    // single channel alone at centre gets gain 1 whatever its volume.
    if (std::max(left, right) * norm > 1.15)
        norm *= 1.15 / (std::max(left, right) * norm);
    return {al * norm, ar * norm, bl * norm, br * norm};
}

using Expected = std::vector<std::pair<std::string, double>>;

// One parameter's test case. expect receives the value that was set and lists every probed field
// that must change, with its new value. Each listed field must differ from the baseline, and every
// field not listed must stay equal.
struct Row
{
    std::string id;
    float value;                                          // the non-default value set
    std::function<Expected(float)> expect;                // the fields that move, and their new values
    // Applied after all parameters are reset to defaults and before the baseline is taken, so a
    // parameter that acts only under another setting can be tested.
    std::vector<std::pair<const char*, float>> context{}; // set before the baseline is taken
};

// Every engine field the mapping writes, read as a number.
std::map<std::string, std::function<double(const AudioEngine&)>> probes()
{
    std::map<std::string, std::function<double(const AudioEngine&)>> p;
    p["inputGain"] = [](const AudioEngine& e) { return e.inputGain; };
    p["outputGain"] = [](const AudioEngine& e) { return e.outputGain; };
    p["gate.threshold"] = [](const AudioEngine& e) { return e.gate.getThresholdDb(); };
    p["gate.postThreshold"] = [](const AudioEngine& e) { return e.gate.postThreshold; };
    p["gate.release"] = [](const AudioEngine& e) { return e.gate.releaseMs; };
    p["gate.post"] = [](const AudioEngine& e) { return e.gate.postMode; };
    // Blocks that exist once per amp or cab path get an A and a B probe, read through a pointer to
    // member.
    for (const auto& [name, member] :
         {std::pair{"toneA", &AudioEngine::toneStackA}, std::pair{"toneB", &AudioEngine::toneStackB}})
    {
        const std::string n = name;
        const auto stack = member; // clang before 16 lets no lambda capture a structured binding
        p[n + ".bass"] = [stack](const AudioEngine& e) { return (e.*stack).bassDb; };
        p[n + ".mid"] = [stack](const AudioEngine& e) { return (e.*stack).midDb; };
        p[n + ".treble"] = [stack](const AudioEngine& e) { return (e.*stack).trebleDb; };
        p[n + ".highCut"] = [stack](const AudioEngine& e) { return (e.*stack).highCutHz; };
    }
    p["presenceA"] = [](const AudioEngine& e) { return e.presenceA.gainDb; };
    p["presenceB"] = [](const AudioEngine& e) { return e.presenceB.gainDb; };
    p["masterA"] = [](const AudioEngine& e) { return e.masterA.master; };
    p["masterB"] = [](const AudioEngine& e) { return e.masterB.master; };
    p["ampLevel"] = [](const AudioEngine& e) { return e.ampLevelRamp.getTargetValue(); };
    p["ampBypassed"] = [](const AudioEngine& e) { return e.ampBypassed; };
    p["dualAmp"] = [](const AudioEngine& e) { return e.dualAmp; };
    p["ampMix.AL"] = [](const AudioEngine& e) { return e.ampMixALeft.getTargetValue(); };
    p["ampMix.AR"] = [](const AudioEngine& e) { return e.ampMixARight.getTargetValue(); };
    p["ampMix.BL"] = [](const AudioEngine& e) { return e.ampMixBLeft.getTargetValue(); };
    p["ampMix.BR"] = [](const AudioEngine& e) { return e.ampMixBRight.getTargetValue(); };
    p["ampBLevelDb"] = [](const AudioEngine& e) { return e.ampBLevelDb; };
    p["ampBInvert"] = [](const AudioEngine& e) { return e.ampBInvert; };
    p["ampBLevel"] = [](const AudioEngine& e) { return e.ampBLevelRamp.getTargetValue(); };
    p["ampBBypassed"] = [](const AudioEngine& e) { return e.ampBBypassed; };
    p["dualCab"] = [](const AudioEngine& e) { return e.dualCab; };
    p["cabMix.AL"] = [](const AudioEngine& e) { return e.cabMixALeft.getTargetValue(); };
    p["cabMix.AR"] = [](const AudioEngine& e) { return e.cabMixARight.getTargetValue(); };
    p["cabMix.BL"] = [](const AudioEngine& e) { return e.cabMixBLeft.getTargetValue(); };
    p["cabMix.BR"] = [](const AudioEngine& e) { return e.cabMixBRight.getTargetValue(); };
    p["cabAlignMs"] = [](const AudioEngine& e) { return e.cabAlignMs; };
    p["cabBypassed"] = [](const AudioEngine& e) { return e.cabBypassed; };
    p["cabA.bypassed"] = [](const AudioEngine& e) { return e.cabA.bypassed; };
    p["cabB.bypassed"] = [](const AudioEngine& e) { return e.cabB.bypassed; };

    for (const auto& [name, member] :
         {std::pair{"geqA", &AudioEngine::graphicEqA}, std::pair{"geqB", &AudioEngine::graphicEqB}})
    {
        const std::string n = name;
        const auto eq = member;
        p[n + ".off"] = [eq](const AudioEngine& e) { return (e.*eq).off; };
        // One probe per graphic EQ band, named geqA.band0 and so on.
        for (size_t band = 0; band < GraphicEq::numBands; ++band)
            p[n + ".band" + std::to_string(band)] = [eq, band](const AudioEngine& e)
            { return (e.*eq).bandGainsDb[band]; };
    }
    for (const auto& [name, member] :
         {std::pair{"peqA", &AudioEngine::parametricEqA}, std::pair{"peqB", &AudioEngine::parametricEqB}})
    {
        const std::string n = name;
        const auto eq = member;
        p[n + ".off"] = [eq](const AudioEngine& e) { return (e.*eq).off; };
        for (size_t band = 0; band < ParametricEq::numBands; ++band)
        {
            const auto b = n + "." + std::to_string(band);
            p[b + ".on"] = [eq, band](const AudioEngine& e) { return (e.*eq).bands[band].on; };
            p[b + ".freq"] = [eq, band](const AudioEngine& e) { return (e.*eq).bands[band].frequencyHz; };
            p[b + ".gain"] = [eq, band](const AudioEngine& e) { return (e.*eq).bands[band].gainDb; };
            p[b + ".q"] = [eq, band](const AudioEngine& e) { return (e.*eq).bands[band].q; };
        }
        p[n + ".hp.on"] = [eq](const AudioEngine& e) { return (e.*eq).highPass.on; };
        p[n + ".hp.freq"] = [eq](const AudioEngine& e) { return (e.*eq).highPass.frequencyHz; };
        p[n + ".lp.on"] = [eq](const AudioEngine& e) { return (e.*eq).lowPass.on; };
        p[n + ".lp.freq"] = [eq](const AudioEngine& e) { return (e.*eq).lowPass.frequencyHz; };
    }
    for (const auto& [name, member] :
         {std::pair{"mbA", &AudioEngine::multibandA}, std::pair{"mbB", &AudioEngine::multibandB}})
    {
        const std::string n = name;
        const auto mb = member;
        p[n + ".off"] = [mb](const AudioEngine& e) { return (e.*mb).off; };
        p[n + ".solo"] = [mb](const AudioEngine& e) { return (e.*mb).solo; };
        // Three crossovers and four bands, matching mb_xover_0..2 and mb0_ to mb3_ in the rows.
        for (size_t x = 0; x < 3; ++x)
            p[n + ".xover" + std::to_string(x)] = [mb, x](const AudioEngine& e)
            { return (e.*mb).crossovers[x]; };
        for (size_t band = 0; band < 4; ++band)
        {
            const auto b = n + "." + std::to_string(band);
            p[b + ".on"] = [mb, band](const AudioEngine& e) { return (e.*mb).bands[band].on; };
            p[b + ".thresh"] = [mb, band](const AudioEngine& e) { return (e.*mb).bands[band].thresholdDb; };
            p[b + ".ratio"] = [mb, band](const AudioEngine& e) { return (e.*mb).bands[band].ratio; };
            p[b + ".attack"] = [mb, band](const AudioEngine& e) { return (e.*mb).bands[band].attackCoeff; };
            p[b + ".release"] = [mb, band](const AudioEngine& e) { return (e.*mb).bands[band].releaseCoeff; };
            p[b + ".knee"] = [mb, band](const AudioEngine& e) { return (e.*mb).bands[band].kneeDb; };
            p[b + ".gain"] = [mb, band](const AudioEngine& e) { return (e.*mb).bands[band].makeupDb; };
        }
    }

    p["delay.time"] = [](const AudioEngine& e) { return e.delay.timeMs; };
    p["delay.feedback"] = [](const AudioEngine& e) { return e.delay.feedback; };
    p["delay.mix"] = [](const AudioEngine& e) { return e.delay.mix; };
    p["delay.mod"] = [](const AudioEngine& e) { return e.delay.modulation; };
    p["delay.off"] = [](const AudioEngine& e) { return e.delay.off; };
    p["delay.tone"] = [](const AudioEngine& e) { return e.delay.toneHz; };
    p["delay.mode"] = [](const AudioEngine& e) { return e.delay.mode; };
    p["reverb.size"] = [](const AudioEngine& e) { return e.reverb.sizeTarget; };
    p["reverb.damping"] = [](const AudioEngine& e) { return e.reverb.dampingTarget; };
    p["reverb.mix"] = [](const AudioEngine& e) { return e.reverb.mix; };
    p["reverb.mixRamp"] = [](const AudioEngine& e) { return e.reverb.mixRamp.getTargetValue(); };
    p["reverb.off"] = [](const AudioEngine& e) { return e.reverb.off; };
    p["reverb.algo"] = [](const AudioEngine& e) { return e.reverb.requestedAlgorithm; };
    p["reverb.predelay"] = [](const AudioEngine& e) { return e.reverb.preDelayMs; };
    p["reverb.locut"] = [](const AudioEngine& e) { return e.reverb.loCutHz; };
    p["reverb.hicut"] = [](const AudioEngine& e) { return e.reverb.hiCutHz; };

    for (const auto& [name, member] :
         {std::pair{"pedalSlot", &AudioEngine::pedalSlot}, std::pair{"driveSlot", &AudioEngine::driveSlot}})
    {
        const std::string n = name;
        const auto slot = member;
        p[n + ".off"] = [slot](const AudioEngine& e) { return (e.*slot).off; };
        p[n + ".level"] = [slot](const AudioEngine& e) { return (e.*slot).levelRamp.getTargetValue(); };
        p[n + ".tone"] = [slot](const AudioEngine& e) { return (e.*slot).toneRamp.getTargetValue(); };
    }
    p["ampSweepPosition"] = [](const AudioEngine& e) { return e.ampSweepPosition; };
    p["pedalSweepPosition"] = [](const AudioEngine& e) { return e.pedalSweepPosition; };
    p["driveSweepPosition"] = [](const AudioEngine& e) { return e.driveSweepPosition; };

    p["chorus.rate"] = [](const AudioEngine& e) { return e.chorus.rate; };
    p["chorus.depth"] = [](const AudioEngine& e) { return e.chorus.depth; };
    p["chorus.mix"] = [](const AudioEngine& e) { return e.chorus.mix; };
    p["chorus.off"] = [](const AudioEngine& e) { return e.chorus.off; };
    p["comp.sustain"] = [](const AudioEngine& e) { return e.compressor.sustain; };
    p["comp.threshold"] = [](const AudioEngine& e) { return e.compressor.thresholdDb; };
    p["comp.makeup"] = [](const AudioEngine& e) { return e.compressor.makeupDb; };
    p["comp.attack"] = [](const AudioEngine& e) { return e.compressor.attackMs; };
    p["comp.level"] = [](const AudioEngine& e) { return e.compressor.level; };
    p["comp.off"] = [](const AudioEngine& e) { return e.compressor.off; };
    p["pitch.semitones"] = [](const AudioEngine& e) { return e.pitchShifter.semitones; };
    p["pitch.mix"] = [](const AudioEngine& e) { return e.pitchShifter.mix; };
    p["pitch.mixRamp"] = [](const AudioEngine& e) { return e.pitchShifter.mixRamp.getTargetValue(); };
    p["pitch.off"] = [](const AudioEngine& e) { return e.pitchShifter.off; };
    p["phaser.rate"] = [](const AudioEngine& e) { return e.phaser.rate; };
    p["phaser.depth"] = [](const AudioEngine& e) { return e.phaser.depth; };
    p["phaser.feedback"] = [](const AudioEngine& e) { return e.phaser.feedback; };
    p["phaser.off"] = [](const AudioEngine& e) { return e.phaser.off; };
    p["flanger.rate"] = [](const AudioEngine& e) { return e.flanger.rate; };
    p["flanger.depth"] = [](const AudioEngine& e) { return e.flanger.depth; };
    p["flanger.feedback"] = [](const AudioEngine& e) { return e.flanger.feedback; };
    p["flanger.off"] = [](const AudioEngine& e) { return e.flanger.off; };
    p["trem.rate"] = [](const AudioEngine& e) { return e.tremolo.rate; };
    p["trem.depth"] = [](const AudioEngine& e) { return e.tremolo.depth; };
    p["trem.off"] = [](const AudioEngine& e) { return e.tremolo.off; };
    p["boost.amount"] = [](const AudioEngine& e) { return e.boost.boostDb; };
    p["boost.range"] = [](const AudioEngine& e) { return e.boost.rangeHz; };
    p["boost.off"] = [](const AudioEngine& e) { return e.boost.off; };
    p["wah.pedalMode"] = [](const AudioEngine& e) { return e.wah.pedalMode; };
    p["wah.sens"] = [](const AudioEngine& e) { return e.wah.sensitivity; };
    p["wah.q"] = [](const AudioEngine& e) { return e.wah.resonance; };
    p["wah.pedal"] = [](const AudioEngine& e) { return e.wah.pedalPosition; };
    p["wah.off"] = [](const AudioEngine& e) { return e.wah.off; };
    return p;
}

// Shorthands for the expectations.
Expected one(const char* field, double value)
{
    return {{field, value}};
}

// The same value on two fields, used where one parameter drives both the A and B copy of a block.
Expected both(const std::string& a, const std::string& b, double value)
{
    return {{a, value}, {b, value}};
}

// For a parameter that must leave every probed field untouched.
Expected nothing(float)
{
    return {};
}

// A engaging switch: the block's off flag drops.
std::function<Expected(float)> engages(const char* offField)
{
    return [offField](float) { return one(offField, 0.0); };
}

// The four amp mixer targets that mixLaw predicts for these volumes and pans.
Expected ampMix(double volumeA, double panA, double volumeB, double panB)
{
    const auto g = mixLaw(volumeA, panA, volumeB, panB);
    return {{"ampMix.AL", g[0]}, {"ampMix.AR", g[1]}, {"ampMix.BL", g[2]}, {"ampMix.BR", g[3]}};
}

// The four cab mixer targets. Only the B gains change sign when invertB is set.
Expected cabMix(double volumeA, double panA, double volumeB, double panB, bool invertB)
{
    const auto g = mixLaw(volumeA, panA, volumeB, panB);
    const double polarity = invertB ? -1.0 : 1.0;
    return {{"cabMix.AL", g[0]},
            {"cabMix.AR", g[1]},
            {"cabMix.BL", g[2] * polarity},
            {"cabMix.BR", g[3] * polarity}};
}

std::vector<Row> rows()
{
    // All four mixer volumes share this default in the layout, so it serves as the untouched
    // volume of every channel a row does not move.
    const auto vol = defaultOf("amp_vol");
    std::vector<Row> r{
        {"input_gain", 7.2f, [](float v) { return one("inputGain", gainOf(v)); }},
        {"output_gain", 11.4f, [](float v) { return one("outputGain", gainOf(v)); }},
        {"gate_threshold", -50.0f,
         [](float v) {
             // The threshold stays in decibels, while the post-stage threshold is stored as a
             // linear gain: -50 dB gives about 0.00316.
             return Expected{{"gate.threshold", v}, {"gate.postThreshold", gainOf(v)}};
         }},
        {"gate_release", 698.0f, [](float v) { return one("gate.release", v); }},
        {"gate_post", 1.0f, [](float) { return one("gate.post", 1.0); }},
        {"tone_bass", 7.2f, [](float v) { return one("toneA.bass", v); }},
        {"tone_mid", -4.5f, [](float v) { return one("toneA.mid", v); }},
        {"tone_treble", 3.3f, [](float v) { return one("toneA.treble", v); }},
        {"tone_highcut", 14600.0f, [](float v) { return one("toneA.highCut", v); }},
        {"amp_master", 8.0f, [](float v) { return one("masterA", v); }},
        {"amp_presence", 7.2f, [](float v) { return one("presenceA", v); }},
        {"model_level", 7.2f, [](float v) { return one("ampLevel", gainOf(v)); }},
        {"zef_bypass", 1.0f,
         [vol](float)
         {
             // Bypassing amp A is expected to recompute the mixer as if A's volume were 0. A's
             // gains drop to 0, and B, alone at centre, rises to gain 1.
             auto e = ampMix(0.0, 0.0, vol, 0.0);
             e.emplace_back("ampBypassed", 1.0);
             return e;
         }},
        {"amp_mode", 1.0f, [](float) { return one("dualAmp", 1.0); }},
        {"amp_vol", 41.0f, [vol](float v) { return ampMix(v, 0.0, vol, 0.0); }},
        {"amp_pan", 60.0f, [vol](float v) { return ampMix(vol, v, vol, 0.0); }},
        {"amp2_vol", 41.0f, [vol](float v) { return ampMix(vol, 0.0, v, 0.0); }},
        {"amp2_pan", -60.0f, [vol](float v) { return ampMix(vol, 0.0, vol, v); }},
        {"model2_level", 7.2f,
         [](float v) {
             return Expected{{"ampBLevelDb", v}, {"ampBLevel", gainOf(v)}};
         }},
        {"amp2_invert", 1.0f,
         [](float) {
             // Inverting B is expected to show as a B level target of -1, which is 0 dB with its
             // sign flipped, while the mixer gains stay put.
             return Expected{{"ampBInvert", 1.0}, {"ampBLevel", -1.0}};
         }},
        {"amp2_bypass", 1.0f,
         [vol](float)
         {
             auto e = ampMix(vol, 0.0, 0.0, 0.0);
             e.emplace_back("ampBBypassed", 1.0);
             return e;
         }},
        {"cab_mode", 1.0f, [](float) { return one("dualCab", 1.0); }},
        {"cab_vol", 41.0f, [vol](float v) { return cabMix(v, 0.0, vol, 0.0, false); }},
        {"cab_pan", 60.0f, [vol](float v) { return cabMix(vol, v, vol, 0.0, false); }},
        {"cab2_vol", 41.0f, [vol](float v) { return cabMix(vol, 0.0, v, 0.0, false); }},
        {"cab2_pan", -60.0f, [vol](float v) { return cabMix(vol, 0.0, vol, v, false); }},
        {"cab2_invert", 1.0f,
         [vol](float)
         {
             // B's gains are negated. A's two entries are removed because they do not change, and
             // the test fails any listed field that stays at its baseline.
             auto e = cabMix(vol, 0.0, vol, 0.0, true);
             e.erase(e.begin(), e.begin() + 2); // A keeps its polarity
             return e;
         }},
        {"cab_mute", 1.0f, [vol](float) { return cabMix(0.0, 0.0, vol, 0.0, false); }},
        {"cab2_mute", 1.0f, [vol](float) { return cabMix(vol, 0.0, 0.0, 0.0, false); }},
        {"cab2_align", 1.2f, [](float v) { return one("cabAlignMs", v); }},
        {"tone2_bass", 7.2f, [](float v) { return one("toneB.bass", v); }},
        {"tone2_mid", -4.5f, [](float v) { return one("toneB.mid", v); }},
        {"tone2_treble", 3.3f, [](float v) { return one("toneB.treble", v); }},
        {"tone2_highcut", 14600.0f, [](float v) { return one("toneB.highCut", v); }},
        {"amp2_presence", 7.2f, [](float v) { return one("presenceB", v); }},
        {"amp2_master", 8.0f, [](float v) { return one("masterB", v); }},
        {"cab_bypass", 1.0f,
         [](float) {
             // Cab bypass sets the overall bypass flag and both cab slots' bypass flags.
             return Expected{{"cabBypassed", 1.0}, {"cabA.bypassed", 1.0}, {"cabB.bypassed", 1.0}};
         }},
        {"model_quality", 0.0f, nothing}, // the loaders' quality, not an engine field
        {"ts9_variant", 1.0f, nothing},   // chooses the drive sweep, loaded off the audio thread
        {"eq_type", 1.0f, nothing},       // kept for old presets only
        {"eq_bypass", 1.0f, [](float) { return both("geqA.off", "geqB.off", 0.0); }},
        {"peq_bypass", 1.0f, [](float) { return both("peqA.off", "peqB.off", 0.0); }},
        {"peq_hp_on", 1.0f, [](float) { return both("peqA.hp.on", "peqB.hp.on", 1.0); }},
        {"peq_hp_freq", 674.0f, [](float v) { return both("peqA.hp.freq", "peqB.hp.freq", v); }},
        {"peq_lp_on", 1.0f, [](float) { return both("peqA.lp.on", "peqB.lp.on", 1.0); }},
        {"peq_lp_freq", 17700.0f, [](float v) { return both("peqA.lp.freq", "peqB.lp.freq", v); }},
        {"mb_bypass", 1.0f, [](float) { return both("mbA.off", "mbB.off", 0.0); }},
        {"mb_solo", 2.0f, [](float v) { return both("mbA.solo", "mbB.solo", v); }},
        {"mb_xover_0", 150.0f, [](float v) { return both("mbA.xover0", "mbB.xover0", v); }},
        {"mb_xover_1", 1500.0f, [](float v) { return both("mbA.xover1", "mbB.xover1", v); }},
        {"mb_xover_2", 7000.0f, [](float v) { return both("mbA.xover2", "mbB.xover2", v); }},
        {"delay_time", 994.0f, [](float v) { return one("delay.time", v); }},
        {"delay_feedback", 58.5f, [](float v) { return one("delay.feedback", v / 100.0); }},
        {"delay_mix", 55.0f, [](float v) { return one("delay.mix", v / 100.0); }},
        {"delay_bypass", 1.0f, engages("delay.off")},
        {"delay_tone", 5660.0f, [](float v) { return one("delay.tone", v); }},
        {"delay_mod", 60.0f, [](float v) { return one("delay.mod", v / 100.0); }},
        {"delay_mode", 3.0f, [](float v) { return one("delay.mode", v); }},
        // The play head reports 120 bpm: a quarter lasts 500 ms.
        {"delay_sync", 1.0f, [](float) { return one("delay.time", 500.0); }},
        {"delay_division", 5.0f, [](float) { return one("delay.time", 750.0); }, {{"delay_sync", 1.0f}}},
        {"reverb_size", 0.8f, [](float v) { return one("reverb.size", v); }},
        {"reverb_damping", 0.2f, [](float v) { return one("reverb.damping", v); }},
        {"reverb_mix", 45.0f, [](float v) { return both("reverb.mix", "reverb.mixRamp", v / 100.0); }},
        {"reverb_bypass", 1.0f, engages("reverb.off")},
        {"reverb_algo", 1.0f, [](float v) { return one("reverb.algo", v); }},
        {"reverb_predelay", 60.0f, [](float v) { return one("reverb.predelay", v); }},
        {"reverb_locut", 164.0f, [](float v) { return one("reverb.locut", v); }},
        {"reverb_hicut", 14450.0f, [](float v) { return one("reverb.hicut", v); }},
        {"mod_rate", 4.47f, [](float v) { return one("chorus.rate", v); }},
        {"mod_depth", 80.0f, [](float v) { return one("chorus.depth", v / 100.0); }},
        {"mod_mix", 50.0f, [](float v) { return one("chorus.mix", v / 100.0); }},
        {"mod_bypass", 1.0f, engages("chorus.off")},
        {"comp_bypass", 1.0f, engages("comp.off")},
        {"comp_sustain", 80.0f,
         [](float v)
         {
             // At sustain 80 the threshold is -12 - 32 = -44 dB, and the makeup is 0.6 × 44 = 26.4
             // dB.
             const double threshold = -12.0 - 0.4 * v;
             return Expected{
                 {"comp.sustain", v}, {"comp.threshold", threshold}, {"comp.makeup", -threshold * 0.6}};
         }},
        {"comp_attack", 49.5f, [](float v) { return one("comp.attack", v); }},
        {"comp_level", 7.2f, [](float v) { return one("comp.level", gainOf(v)); }},
        {"pitch_bypass", 1.0f, engages("pitch.off")},
        {"pitch_semitones", 7.0f, [](float v) { return one("pitch.semitones", v); }},
        {"pitch_mix", 70.0f, [](float v) { return both("pitch.mix", "pitch.mixRamp", v / 100.0); }},
        {"phaser_bypass", 1.0f, engages("phaser.off")},
        {"phaser_rate", 1.99f, [](float v) { return one("phaser.rate", v); }},
        {"phaser_depth", 40.0f, [](float v) { return one("phaser.depth", v / 100.0); }},
        {"phaser_feedback", 57.0f, [](float v) { return one("phaser.feedback", v / 100.0); }},
        {"flanger_bypass", 1.0f, engages("flanger.off")},
        {"flanger_rate", 1.73f, [](float v) { return one("flanger.rate", v); }},
        {"flanger_depth", 35.0f, [](float v) { return one("flanger.depth", v / 100.0); }},
        {"flanger_feedback", 77.0f, [](float v) { return one("flanger.feedback", v / 100.0); }},
        {"trem_bypass", 1.0f, engages("trem.off")},
        {"trem_rate", 9.47f, [](float v) { return one("trem.rate", v); }},
        {"trem_depth", 90.0f, [](float v) { return one("trem.depth", v / 100.0); }},
        {"dyn_gain", 80.0f, [](float v) { return one("ampSweepPosition", v / 100.0); }},
        {"boost_bypass", 1.0f, engages("boost.off")},
        {"boost_amount", 12.0f, [](float v) { return one("boost.amount", v); }},
        {"boost_range", 2370.0f, [](float v) { return one("boost.range", v); }},
        {"wah_bypass", 1.0f, engages("wah.off")},
        {"wah_mode", 1.0f, [](float) { return one("wah.pedalMode", 1.0); }},
        {"wah_sens", 80.0f, [](float v) { return one("wah.sens", v / 100.0); }},
        {"wah_q", 90.0f, [](float v) { return one("wah.q", v / 100.0); }},
        {"wah_pedal", 30.0f, [](float v) { return one("wah.pedal", v / 100.0); }},
        {"pedal_zef_bypass", 1.0f, engages("pedalSlot.off")},
        {"pedal_zef_level", 7.2f, [](float v) { return one("pedalSlot.level", gainOf(v)); }},
        {"pedal_zef_drive", 20.0f, [](float v) { return one("pedalSweepPosition", v / 100.0); }},
        {"ts9_bypass", 1.0f, engages("driveSlot.off")},
        {"ts9_level", -7.2f, [](float v) { return one("driveSlot.level", gainOf(v)); }},
        {"ts9_drive", 65.0f, [](float v) { return one("driveSweepPosition", v / 100.0); }},
        // The part above 723 Hz: 1 at tone 5, 1.9 at tone 10, geometric between.
        {"ts9_tone", 8.0f, [](float v) { return one("driveSlot.tone", std::pow(1.9, (v - 5.0) / 5.0)); }},
    };
    // Appends a generated row with no context.
    const auto add = [&r](const std::string& id, float value, std::function<Expected(float)> expect) {
        r.push_back({id, value, std::move(expect)});
    };
    for (int band = 0; band < GraphicEq::numBands; ++band)
    {
        const auto b = std::to_string(band);
        // Band values run from 3.0 to 7.5 dB, all away from the 0 dB default.
        add("eq_band_" + b, 3.0f + 0.5f * static_cast<float>(band),
            [b](float v) { return both("geqA.band" + b, "geqB.band" + b, v); });
    }
    for (int band = 0; band < ParametricEq::numBands; ++band)
    {
        const auto n = std::to_string(band);
        const auto pre = "peq_" + n + "_";
        const auto field = [n](const char* what) {
            return std::pair{"peqA." + n + "." + what, "peqB." + n + "." + what};
        };
        // The on row flips whatever default the band has: bands 0 to 4 are set to 0 and bands 5 to
        // 7 to 1.
        const float wasOn = defaultOf(pre + "on");
        add(pre + "on", 1.0f - wasOn,
            [field](float v)
            {
                const auto [a, b] = field("on");
                return both(a, b, v);
            });
        // Frequencies run from 300 Hz in 700 Hz steps. None equals its band's default, which the
        // assertion in the test also checks.
        add(pre + "freq", 300.0f + 700.0f * static_cast<float>(band),
            [field](float v)
            {
                const auto [a, b] = field("freq");
                return both(a, b, v);
            });
        add(pre + "gain", 2.5f + static_cast<float>(band),
            [field](float v)
            {
                const auto [a, b] = field("gain");
                return both(a, b, v);
            });
        add(pre + "q", 2.5f + 0.25f * static_cast<float>(band),
            [field](float v)
            {
                const auto [a, b] = field("q");
                return both(a, b, v);
            });
    }
    for (int band = 0; band < 4; ++band)
    {
        const auto n = std::to_string(band);
        const auto pre = "mb" + n + "_";
        const auto field = [n](const char* what) {
            return std::pair{"mbA." + n + "." + what, "mbB." + n + "." + what};
        };
        // Builds an expectation that passes the set value unchanged to both copies of the named
        // band field.
        const auto plain = [field](const char* what)
        {
            return [field, what](float v)
            {
                const auto [a, b] = field(what);
                return both(a, b, v);
            };
        };
        // Band switches default to on, so 0 moves them.
        add(pre + "on", 0.0f, plain("on"));
        add(pre + "thresh", -18.0f - static_cast<float>(band), plain("thresh"));
        add(pre + "ratio", 7.5f + static_cast<float>(band), plain("ratio"));
        // Attack and release are expected as coefficients, not milliseconds. For example, 70 ms
        // gives about 0.000298.
        add(pre + "attack", 70.0f + static_cast<float>(band),
            [field](float v)
            {
                const auto [a, b] = field("attack");
                return both(a, b, timeCoeff(v));
            });
        add(pre + "release", 417.0f + static_cast<float>(band),
            [field](float v)
            {
                const auto [a, b] = field("release");
                return both(a, b, timeCoeff(v));
            });
        add(pre + "knee", 8.5f + static_cast<float>(band), plain("knee"));
        add(pre + "gain", 7.0f - static_cast<float>(band), plain("gain"));
    }
    return r;
}

// Reports only a tempo of 120 bpm, so synced delay times can be predicted: a quarter lasts 500 ms.
class TempoPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(120.0);
        return info;
    }
};

// state is built on processor, and mapping on state's value tree, so the declaration order must
// stay. The probe map is built once per test.
struct MappingTable : ::testing::Test
{
    StateTestProcessor processor;
    ParameterState state{processor};
    ParameterMapping mapping{state.apvts};
    AudioEngine engine;
    TempoPlayHead playHead;
    std::map<std::string, std::function<double(const AudioEngine&)>> fields = probes();

    void SetUp() override
    {
        // 48 kHz, blocks of 256 samples, two channels.
        engine.prepare(rate, 256, 2);
        // Both amplifiers and both cabinets play, so that every mixer gain can move.
        (void)engine.swapAmpModel(std::make_unique<FakeGainModel>(1.0f));
        (void)engine.swapAmpBModel(std::make_unique<FakeGainModel>(1.0f));
        engine.cabBEnabled = true;
    }

    // Writes the real-unit value straight into the parameter's atomic, without normalising it or
    // notifying the host.
    void set(const juce::String& id, float value) { state.apvts.getRawParameterValue(id)->store(value); }

    // Twice: a bypass is read after the mixer it silences within one pass.
    void sync()
    {
        mapping.syncParametersToEngine(engine, &playHead);
        mapping.syncParametersToEngine(engine, &playHead);
    }

    // Reads every probe into a map keyed by probe name, so the before and after states can be
    // compared field by field.
    [[nodiscard]] std::map<std::string, double> snapshot() const
    {
        std::map<std::string, double> values;
        for (const auto& [name, read] : fields)
            values[name] = read(engine);
        return values;
    }
};
} // namespace

// Coverage is checked first: each row ID appears once, each table parameter has a row, and the
// counts match. Then each row in turn resets all parameters to defaults, applies its context,
// syncs and takes a baseline. It then sets its value, syncs again and compares.
TEST_F(MappingTable, EveryParameterReachesItsOwnFieldsAndNoOthers)
{
    const auto table = rows();
    std::set<std::string> covered;
    for (const auto& row : table)
        EXPECT_TRUE(covered.insert(row.id).second) << "two rows for " << row.id;
    for (const auto& parameter : zef::parameterTable)
        EXPECT_TRUE(covered.count(std::string(parameter.id)) == 1) << "no row for " << parameter.id;
    EXPECT_EQ(covered.size(), zef::parameterTable.size());

    for (const auto& row : table)
    {
        SCOPED_TRACE(row.id);
        ASSERT_NE(state.apvts.getRawParameterValue(juce::String(row.id)), nullptr);
        // Resetting every parameter before each row keeps earlier rows from leaking into the
        // baseline.
        for (const auto& parameter : zef::parameterTable)
            set(juce::String(parameter.id.data(), parameter.id.size()), parameter.defaultValue);
        for (const auto& [id, value] : row.context)
            set(id, value);
        sync();
        const auto before = snapshot();

        // A value equal to the default would make the check that fields moved meaningless, so such
        // a row stops here.
        ASSERT_NE(row.value, defaultOf(row.id)) << "the row must move the parameter";
        set(row.id, row.value);
        sync();
        const auto after = snapshot();

        std::set<std::string> expectedFields;
        for (const auto& [field, value] : row.expect(row.value))
        {
            // An expected field with no probe stops the row, so a misspelt name cannot reach
            // after.at and throw.
            ASSERT_EQ(fields.count(field), 1u) << "unknown field " << field;
            expectedFields.insert(field);
            // The tolerance is 1e-5 relative to the expected value, and never below 1e-5 absolute.
            EXPECT_NEAR(after.at(field), value, 1e-5 * std::max(1.0, std::abs(value))) << field;
            // Each listed field must actually change, so an expectation that matches the baseline
            // fails.
            EXPECT_NE(after.at(field), before.at(field)) << field << " did not move";
        }
        // Every field not listed must compare exactly equal to its baseline value.
        for (const auto& [field, value] : after)
        {
            if (expectedFields.count(field) == 0)
            {
                EXPECT_EQ(value, before.at(field)) << field << " moved";
            }
        }
    }
}
