#pragma once

// A full rig changed while it plays: two amplifiers, gain sweeps on amplifier A and the pedal
// capture, the drive sweep, two cabinets and every effect and pedal on. The message thread loads and
// clears models of every slot, sweeps of every slot and both impulse responses, switches the quality,
// loads presets and swaps A/B; a host thread automates every parameter. The allocation test and the
// benchmark that times each block share it.

#include "processor/plugin_processor.h"
#include "processor/sweep_builders.h"

#include <atomic>
#include <random>

namespace zef_test
{
struct FullRigFiles
{
    juce::File ampA, ampB;          // captures of both amplifiers
    juce::File sweepLow, sweepHigh; // the two captures of every gain sweep; the high one is also the pedal's
    juce::File cabA, cabB;          // impulse responses
};

inline void setRigParameter(ZefPluginProcessor& processor, const char* id, float realValue)
{
    if (auto* parameter = processor.parameterState.apvts.getParameter(id))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(realValue));
}

// Every effect and pedal on, both amplifiers and both cabinets playing.
inline void switchEverythingOn(ZefPluginProcessor& processor)
{
    for (const char* id :
         {"eq_bypass", "peq_bypass", "mb_bypass", "delay_bypass", "reverb_bypass", "mod_bypass",
          "comp_bypass", "pitch_bypass", "phaser_bypass", "flanger_bypass", "trem_bypass", "boost_bypass",
          "wah_bypass", "ts9_bypass", "pedal_zef_bypass", "gate_post"})
        setRigParameter(processor, id, 1.0f);
    for (const char* id : {"zef_bypass", "cab_bypass", "amp2_bypass"})
        setRigParameter(processor, id, 0.0f);
    setRigParameter(processor, "amp_mode", 1.0f);
    setRigParameter(processor, "cab_mode", 1.0f);
    setRigParameter(processor, "dyn_gain", 60.0f);
    processor.setPedalChainOrder("comp,wah,ts9,zef,pitch,phaser,flanger,trem,chorus,boost");
}

// A gain sweep of the two sweep captures, built for the processor's rate and block size.
inline std::unique_ptr<AudioEngine::DynGainSet> fullRigSweep(const FullRigFiles& files, double sampleRate,
                                                             int blockSize)
{
    return loadGainSweep({{0, files.sweepLow.getFullPathName()}, {100, files.sweepHigh.getFullPathName()}},
                         sampleRate, blockSize, true);
}

// Loads every slot and switches everything on. Message thread, after prepareToPlay.
inline void loadFullRig(ZefPluginProcessor& processor, const FullRigFiles& files, double sampleRate,
                        int blockSize)
{
    processor.loadAmp(files.ampA.getFullPathName());
    processor.loadAmpB(files.ampB.getFullPathName());
    processor.loadPedal(files.sweepLow.getFullPathName(), ZefPluginProcessor::PedalEngage::yes);
    processor.loadCab(files.cabA.getFullPathName());
    processor.loadCabB(files.cabB.getFullPathName());
    processor.publishSweep(ZefPluginProcessor::SweepSlot::amp, fullRigSweep(files, sampleRate, blockSize));
    processor.publishSweep(ZefPluginProcessor::SweepSlot::pedal, fullRigSweep(files, sampleRate, blockSize));
    processor.selectBuiltInDriveSweep(true);
    switchEverythingOn(processor);
}

// The message thread's change number `round`: ten kinds of change in turn, each kind alternating its
// choices every ten rounds.
inline void churnStep(ZefPluginProcessor& processor, const FullRigFiles& files, const juce::File& preset,
                      int round, double sampleRate, int blockSize)
{
    using SweepSlot = ZefPluginProcessor::SweepSlot;
    const bool firstHalf = round % 20 < 10;
    switch (round % 10)
    {
    case 0:
        processor.clearAmp();
        processor.requestSweepClear(SweepSlot::amp);
        processor.clearCab();
        break;
    case 1:
        processor.loadAmp(files.ampA.getFullPathName());
        break;
    case 2:
        processor.publishSweep(SweepSlot::amp, fullRigSweep(files, sampleRate, blockSize));
        break;
    case 3:
        processor.loadCab(firstHalf ? files.cabB.getFullPathName() : files.cabA.getFullPathName());
        processor.requestSweepClear(SweepSlot::drive);
        break;
    case 4:
        setRigParameter(processor, "model_quality", firstHalf ? 0.0f : 1.0f);
        break;
    case 5:
        processor.loadPreset(preset);
        break;
    case 6:
        processor.swapAB();
        processor.selectBuiltInDriveSweep(firstHalf);
        break;
    case 7:
        processor.clearPedal();
        processor.loadPedal(files.sweepHigh.getFullPathName(), ZefPluginProcessor::PedalEngage::yes);
        processor.publishSweep(SweepSlot::pedal, fullRigSweep(files, sampleRate, blockSize));
        break;
    case 8:
        setRigParameter(processor, "ts9_variant", static_cast<float>(round % 9));
        break;
    default:
        processor.clearAmpB();
        processor.requestSweepClear(SweepSlot::pedal);
        processor.clearCabB();
        processor.loadCabB(files.cabB.getFullPathName());
        processor.loadAmpB(files.ampB.getFullPathName());
        switchEverythingOn(processor);
        break;
    }
}

// A host moving every parameter to random values until `stop`, from a thread of its own. Quality and
// the drive variant start model builds; churnStep switches them at a pace a player could.
inline void automateEveryParameter(ZefPluginProcessor& processor, const std::atomic<bool>& stop,
                                   unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    auto& parameters = processor.getParameters();
    while (!stop)
        for (auto* parameter : parameters)
        {
            const auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
            if (ranged == nullptr || ranged->getParameterID() == "model_quality" ||
                ranged->getParameterID() == "ts9_variant")
                continue;
            parameter->setValueNotifyingHost(value(random));
            if (stop)
                break;
        }
}
} // namespace zef_test
