/*
 * Builds the list of factory content: captures described as CaptureDesign values and serialised to
 * model JSON, the cabinet impulse response as WAV bytes at three rates, and preset JSON. Knob
 * positions from 0 to 1 pass through taper to become drives and levels. britAmp, britishHead and
 * drivePedal turn those positions into designs, and captureResource names each design after its
 * file. factoryResources fills one vector in a fixed order: sweeps, single captures, cabinets,
 * then presets. Presets refer to captures by path, so their paths must match the file names the
 * capture functions produce.
 */
#include "factory_catalogue.h"

#include "cabinet_design.h"
#include "capture_design.h"
#include "preset_design.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace
{
enum class DriveType
{
    screamer,
    boost,
    transparent,
    tube
};

struct EmbeddedPedal
{
    const char* name;
    DriveType type;
    double darkness;
    double driveScale; // the pedal's gain at every knob position, relative to its type
};

// Each pedal's sweep is drivePedal of its type at nine gains, with drive1 multiplied by driveScale
// afterwards; darkness goes straight to the tone filter. embeddedPedalNames reads this same table,
// so adding a row adds both a sweep and a listed name.
const std::array<EmbeddedPedal, 12> embeddedPedals{{
    {"Verdant Nine", DriveType::screamer, 0.5, 1.0},
    {"Jade Overdrive", DriveType::screamer, 0.62, 1.6},
    {"Olive Mini", DriveType::screamer, 0.4, 0.7},
    {"Steel Boost", DriveType::boost, 0.08, 1.0},
    {"Clear Lift", DriveType::boost, 0.15, 0.6},
    {"Iron Push", DriveType::boost, 0.25, 1.8},
    {"Glass Drive", DriveType::transparent, 0.22, 1.0},
    {"Silver Horse", DriveType::transparent, 0.3, 1.4},
    {"Crystal Edge", DriveType::transparent, 0.15, 0.75},
    {"Teal Tube Driver", DriveType::tube, 0.45, 1.0},
    {"Valve Glow", DriveType::tube, 0.38, 0.7},
    {"Harbor Blues", DriveType::tube, 0.55, 1.5},
}};

// Gain settings of the members of a sweep of `count` captures, evenly spread over 0 to 100.
std::vector<int> sweepGains(int count)
{
    std::vector<int> gains;
    for (int i = 0; i < count; ++i)
        gains.push_back(static_cast<int>(std::lround(100.0 * i / (count - 1))));
    return gains;
}

std::string threeDigits(int value)
{
    char text[8];
    // Pads to three digits, so file names carry gains of equal width: 5 → "005", 47 → "047", 100 →
    // "100".
    std::snprintf(text, sizeof text, "%03d", value);
    return text;
}

// Knob position 0 to 1 to a drive that grows by the same ratio per step, as a log-taper pot.
double taper(double lowest, double highest, double position)
{
    // Position 0 gives lowest and 1 gives highest. For example, taper(1.2, 48, 0.5) = 1.2 · √40 ≈
    // 7.59, the geometric midpoint.
    return lowest * std::pow(highest / lowest, position);
}

// Position scales both drive stages and the output level on log tapers. drive1 spans 1.2 to 48 (a
// ratio of 40), while drive2 spans only 1 to 3. With a cabinet, three smoothing stages of
// dilations 1, 2 and 4 roll off the top; without one, there is a single stage.
CaptureDesign britAmp(double position, bool withCabinet)
{
    CaptureDesign d;
    d.tilt = 0.45;
    d.drive1 = taper(1.2, 48.0, position);
    d.bias1 = 0.08;
    d.darkness = 0.35;
    d.drive2 = taper(1.0, 3.0, position);
    d.bias2 = 0.05;
    d.smoothing = withCabinet ? std::vector<int>{1, 2, 4} : std::vector<int>{1};
    // The gain control also raises the level into the power stage, so even a saturated preamp
    // keeps getting louder along the sweep.
    d.outputLevel = taper(0.24, 0.36, position);
    d.gearType = withCabinet ? "amp_cab" : "amp";
    return d;
}

CaptureDesign britishHead(double position, bool withCabinet)
{
    // Starting from britAmp keeps its biases, smoothing, output taper and gear type; only tilt,
    // darkness and the two drive tapers are replaced.
    CaptureDesign d = britAmp(position, withCabinet);
    d.tilt = 0.5;
    d.darkness = 0.3;
    d.drive1 = taper(1.0, 50.0, position);
    d.drive2 = taper(1.0, 3.5, position);
    return d;
}

// level becomes part of outputLevel after the position taper, so at full knob the output is 1.5 ×
// level × the type's factor. Only the tube type changes drive2 and bias2 from their defaults. The
// boost type adds no smoothing stage.
CaptureDesign drivePedal(DriveType type, double position, double darkness, double level)
{
    CaptureDesign d;
    d.gearType = "pedal";
    d.darkness = darkness;
    level *= taper(1.0, 1.5, position); // more drive, more output, also once the clipping is hard
    switch (type)
    {
    case DriveType::screamer: // bass kept out of the clipping, symmetric, mellow top
        d.tilt = 0.7;
        d.drive1 = taper(2.0, 60.0, position);
        d.smoothing = {1, 2};
        d.outputLevel = 0.9 * level;
        break;
    case DriveType::boost: // nearly flat, clean until the top of the knob
        d.tilt = 0.15;
        d.drive1 = taper(1.0, 8.0, position);
        d.outputLevel = 0.9 * level;
        break;
    case DriveType::transparent:
        d.tilt = 0.35;
        d.drive1 = taper(1.2, 18.0, position);
        d.bias1 = 0.02;
        d.smoothing = {1};
        d.outputLevel = 0.8 * level;
        break;
    case DriveType::tube: // asymmetric, a softer second stage
        d.tilt = 0.3;
        d.drive1 = taper(1.5, 25.0, position);
        d.bias1 = 0.12;
        d.drive2 = 1.5;
        d.bias2 = 0.05;
        d.smoothing = {1};
        d.outputLevel = 0.6 * level;
        break;
    }
    return d;
}

FactoryResource captureResource(std::string fileName, CaptureDesign design, std::string sweep = {},
                                int gain = -1)
{
    // The model's name is the file name up to its last dot, so "X - G047.zefx" becomes "X - G047".
    // A name without a dot is kept whole, since rfind returns npos. Captures outside a sweep keep
    // an empty sweep and gain −1, so the ordering check passes them by.
    design.name = fileName.substr(0, fileName.rfind('.'));
    return {fileName, ResourceKind::capture, captureText(design), std::move(sweep), gain};
}

void addSweeps(std::vector<FactoryResource>& resources)
{
    // This sweep has 18 amp captures with a cabinet. From sweepGains(18), member i = 8 is G047
    // (800/17 ≈ 47.06) and i = 15 is G088 (≈ 88.24), the two files the presets below load.
    for (const int gain : sweepGains(18))
        resources.push_back(captureResource("Brit 800 - G" + threeDigits(gain) + ".zefx",
                                            britAmp(gain / 100.0, true), "Brit 800", gain));

    for (const auto& pedal : embeddedPedals)
        for (const int gain : sweepGains(9))
        {
            auto design = drivePedal(pedal.type, gain / 100.0, pedal.darkness, 1.0);
            // driveScale is applied after drivePedal, so it changes only the first stage's gain
            // and leaves the output taper as it is.
            design.drive1 *= pedal.driveScale;
            resources.push_back(
                captureResource(std::string("PDL_") + pedal.name + " - G" + threeDigits(gain) + ".zefx",
                                design, pedal.name, gain));
        }

    // The built-in drive sweep at its knob positions.
    for (const int knob : {0, 13, 24, 36, 48, 61, 73, 86, 100})
        resources.push_back(captureResource("GD9_G" + threeDigits(knob) + ".zefx",
                                            drivePedal(DriveType::screamer, knob / 100.0, 0.5, 1.0), "GD9",
                                            knob));
}

void addSingleCaptures(std::vector<FactoryResource>& resources)
{
    // The built-in drive's variants, each a capture at the settings its name gives.
    struct Variant
    {
        int drive, tone, level;
    };
    // Each variant gives drive, tone and level on a 0 to 10 scale. drive/10 is the knob position,
    // tone maps to darkness 0.9 − 0.08·tone (tone 0 → 0.9, tone 10 → 0.1), and level sets the
    // output in 1.2 dB steps around 5.
    for (const auto& v : std::array<Variant, 9>{{{8, 4, 5},
                                                 {0, 9, 9},
                                                 {0, 6, 6},
                                                 {2, 7, 10},
                                                 {0, 7, 7},
                                                 {7, 7, 7},
                                                 {7, 7, 9},
                                                 {10, 9, 7},
                                                 {8, 8, 8}}})
    {
        const auto name = "TS9 Drive " + std::to_string(v.drive) + " Tone " + std::to_string(v.tone) +
                          " Level " + std::to_string(v.level) + ".zefx";
        // For example, level 9 gives 10^(4 · 1.2 / 20) = 10^0.24 ≈ 1.74, level 5 gives exactly 1,
        // and level 10 gives about 2.0.
        const double level = std::pow(10.0, (v.level - 5) * 1.2 / 20.0);
        resources.push_back(captureResource(
            name, drivePedal(DriveType::screamer, v.drive / 10.0, 0.9 - 0.08 * v.tone, level)));
    }

    CaptureDesign highGain;
    highGain.tilt = 0.6;
    highGain.drive1 = 90.0;
    highGain.bias1 = 0.1;
    highGain.darkness = 0.45;
    highGain.drive2 = 4.0;
    highGain.bias2 = 0.05;
    highGain.smoothing = {1};
    highGain.outputLevel = 0.28;
    highGain.gearType = "amp";
    resources.push_back(captureResource("ZefRig High Gain.zefx", highGain));

    CaptureDesign clean;
    clean.tilt = 0.3;
    clean.drive1 = 1.3;
    clean.bias1 = 0.02;
    clean.darkness = 0.25;
    clean.smoothing = {1};
    clean.outputLevel = 0.4;
    clean.gearType = "amp";
    resources.push_back(captureResource("ZefRig Clean.zefx", clean));

    struct Setting
    {
        const char* name;
        double position;
    };
    // Each setting yields two captures: one with cabinet smoothing and a " DI" one without. The
    // crunch DI file is the one a preset below loads.
    for (const auto& setting :
         std::array<Setting, 4>{{{"Clean", 0.08}, {"Edge", 0.35}, {"Crunch", 0.6}, {"Lead", 0.85}}})
    {
        const std::string base = std::string("JCM800 British - ") + setting.name;
        resources.push_back(captureResource(base + ".zefx", britishHead(setting.position, true)));
        resources.push_back(captureResource(base + " DI.zefx", britishHead(setting.position, false)));
    }
}

void addCabinets(std::vector<FactoryResource>& resources)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        // The cabinet is rendered separately at each rate from its continuous-time description.
        // The file name carries the integer rate, for example 44100.
        const auto bytes = wavFile(cabinetImpulse(rate), rate);
        resources.push_back({"ZefRig_" + std::to_string(static_cast<int>(rate)) + ".wavx",
                             ResourceKind::impulseResponse,
                             std::string(bytes.begin(), bytes.end()),
                             {},
                             -1});
    }
}

void addPresets(std::vector<FactoryResource>& resources)
{
    const std::string amps = "Factory/Amps/";
    const std::string zefRigCab = "Factory/Cabs/ZefRig.wavx";
    // presetText throws std::invalid_argument for an unknown parameter or an out-of-range value. A
    // bad preset therefore stops the whole generation, and main reports it and exits with 1.
    const auto add = [&resources](const std::string& fileName, const PresetDesign& design) {
        resources.push_back({fileName, ResourceKind::preset, presetText(design), {}, -1});
    };
    // fullRange selects "FullRange" rather than "AmpOnly" in the preset file. The amp+cab captures
    // below use fullRange true, an empty cab path and cab_bypass 1, while amp-only captures get
    // the factory cabinet.
    const auto rig =
        [](std::string name, std::string category, std::string model, bool fullRange, std::string cab)
    {
        PresetDesign design;
        design.name = std::move(name);
        design.category = std::move(category);
        design.modelPath = std::move(model);
        design.modelFullRange = fullRange;
        design.cabPath = std::move(cab);
        return design;
    };

    // The model paths join "Factory/Amps/" to a capture file name, so each name must match a
    // capture generated above exactly, including its extension.
    auto rhythm = rig("Rhythm ZefRig", "Rhythm", amps + "ZefRig High Gain.zefx", false, zefRigCab);
    rhythm.parameters = {{"amp_master", 6.0},  {"tone_bass", 2.0},    {"tone_mid", -1.5},
                         {"tone_treble", 1.5}, {"delay_bypass", 1.0}, {"mod_bypass", 1.0},
                         {"reverb_mix", 10.0}};
    add("FacZrRhythm.presetx", rhythm);

    auto lead = rig("Lead ZefRig", "Lead", amps + "ZefRig High Gain.zefx", false, zefRigCab);
    lead.parameters = {{"amp_master", 6.5},      {"tone_mid", 2.0},     {"tone_treble", 1.0},
                       {"ts9_bypass", 1.0},      {"ts9_drive", 20.0},   {"ts9_tone", 6.0},
                       {"ts9_level", 4.0},       {"delay_time", 380.0}, {"delay_mix", 18.0},
                       {"delay_feedback", 30.0}, {"mod_bypass", 1.0},   {"reverb_mix", 16.0}};
    add("FacZrLead.presetx", lead);

    auto clean = rig("Clean ZefRig", "Clean", amps + "ZefRig Clean.zefx", false, zefRigCab);
    clean.parameters = {{"amp_master", 5.0}, {"tone_bass", 1.0}, {"tone_treble", 2.0},
                        {"delay_mix", 12.0}, {"mod_mix", 35.0},  {"reverb_mix", 22.0}};
    add("FacZrClean.presetx", clean);

    // If the sweep count changed, this file name and G088 below would no longer exist among the
    // generated captures.
    auto breakup = rig("Brit 800 Gainstaged Breakup", "Amp+Cab", amps + "Brit 800 - G047.zefx", true, "");
    breakup.parameters = {{"dyn_gain", 47.0},   {"cab_bypass", 1.0},   {"tone_mid", 1.0},
                          {"tone_treble", 0.5}, {"delay_bypass", 1.0}, {"mod_bypass", 1.0},
                          {"reverb_mix", 12.0}};
    add("Brit 800 Gainstaged Breakup.presetx", breakup);

    auto cranked = rig("Brit 800 Cranked", "Amp+Cab", amps + "Brit 800 - G088.zefx", true, "");
    cranked.parameters = {{"dyn_gain", 88.0},    {"cab_bypass", 1.0}, {"ts9_bypass", 1.0},
                          {"ts9_drive", 10.0},   {"ts9_level", 5.0},  {"tone_bass", -1.0},
                          {"delay_bypass", 1.0}, {"mod_bypass", 1.0}, {"reverb_mix", 12.0}};
    add("Brit 800 Cranked.presetx", cranked);

    auto crunch =
        rig("JCM800 British Crunch", "Crunch", amps + "JCM800 British - Crunch DI.zefx", false, zefRigCab);
    crunch.parameters = {{"amp_master", 6.0},
                         {"tone_mid", 1.5},
                         {"delay_bypass", 1.0},
                         {"mod_bypass", 1.0},
                         {"reverb_mix", 14.0}};
    add("JCM800 British Crunch.presetx", crunch);
}
} // namespace

const std::vector<std::string>& embeddedPedalNames()
{
    // The list is built once, on the first call, as a function-local static that the language
    // initialises thread-safely. It is then shared by reference and follows the order of
    // embeddedPedals.
    static const std::vector<std::string> names = []
    {
        std::vector<std::string> list;
        for (const auto& pedal : embeddedPedals)
            list.emplace_back(pedal.name);
        return list;
    }();
    return names;
}

std::vector<FactoryResource> factoryResources()
{
    // A duplicated file name would fail main's manifest check, which compares both the set of
    // names and the count.
    std::vector<FactoryResource> resources;
    addSweeps(resources);
    addSingleCaptures(resources);
    addCabinets(resources);
    addPresets(resources);
    return resources;
}
