#pragma once

#include "engine/boost_block.h"
#include "engine/cab_ir_loader.h"
#include "engine/chorus_block.h"
#include "engine/compressor_block.h"
#include "engine/delay_block.h"
#include "engine/dsp_helpers.h"
#include "engine/flanger_block.h"
#include "engine/gate_block.h"
#include "engine/graphic_eq.h"
#include "engine/master_stage.h"
#include "engine/model_processor.h"
#include "engine/multiband_compressor.h"
#include "engine/output_measure.h"
#include "engine/parametric_eq.h"
#include "engine/pedal_chain.h"
#include "engine/pedal_slot_state.h"
#include "engine/phaser_block.h"
#include "engine/pitch_shifter_block.h"
#include "engine/presence_shelf.h"
#include "engine/reverb_block.h"
#include "engine/tone_stack.h"
#include "engine/tremolo_block.h"
#include "engine/tuner_block.h"
#include "engine/wah_block.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// The rig: every effect block, the four model slots and the three gain-sweep pointers. Turns one block
// of guitar audio into the rig's output. Channel 0 carries the mono signal through the amplifiers; the
// mixers, the delay and the reverb may make it stereo; further channels are copies of channel 0.
//
// Fields are public: the parameter sync, the processor's hand-overs and the rig renderer write them
// directly. Unless a field says otherwise it belongs to the audio thread.
class AudioEngine
{
public:
    struct DynGainSet; // a gain sweep, engine/dyn_gain_set.h

    static constexpr int alignRingSize = 512;
    static constexpr int analysisRingSize = 32768;

    AudioEngine();
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Thread that prepares audio (not the audio thread while it runs): allocates.
    void prepare(double newSampleRate, int newBlockSize, int numChannels);
    // Audio thread: clears every block's state; models, sweeps, meters and the analysis ring stay.
    void reset() noexcept;
    // Audio thread, no allocation: runs one block in place. Blocks longer than the prepared size are
    // played in chunks of at most that size.
    void process(juce::AudioBuffer<float>& buffer) noexcept;
    // Audio thread: a block that something else played in the rig's place (the host's bypass, a
    // capture job). The meters follow it as it leaves, `outputChannels` of it; the tuner, which
    // hears only the rig's own input, shows no note.
    void meterBlockPlayedElsewhere(float inputLevel, const juce::AudioBuffer<float>& buffer,
                                   int outputChannels) noexcept;

    // Audio thread (or the render thread): install a processor (null clears the slot) and return the
    // displaced one for the caller to dispose of.
    [[nodiscard]] std::unique_ptr<Model::IModelProcessor>
    swapAmpModel(std::unique_ptr<Model::IModelProcessor> model);
    [[nodiscard]] std::unique_ptr<Model::IModelProcessor>
    swapAmpBModel(std::unique_ptr<Model::IModelProcessor> model);
    [[nodiscard]] std::unique_ptr<Model::IModelProcessor>
    swapZefPedalModel(std::unique_ptr<Model::IModelProcessor> model);
    [[nodiscard]] std::unique_ptr<Model::IModelProcessor>
    swapDriveModel(std::unique_ptr<Model::IModelProcessor> model);

    // Audio thread: mixer ramp targets from volumes and pans in percent.
    void setAmpMix(float volumeA, float panA, float volumeB, float panB) noexcept;
    void setCabMix(float volumeA, float panA, float volumeB, float panB, bool invertB, bool muteA,
                   bool muteB) noexcept;
    // Audio thread: amplifier B level ramp target from ampBLevelDb and ampBInvert.
    void updateAmpBLevel() noexcept;
    // Quality switch of every installed model and sweep model. Only while no audio thread runs this
    // engine: it calls into models the audio thread may be swapping. The processor switches quality
    // through its loaders instead.
    void setModelQuality(bool full);

    // Audio thread (or the processor while a capture mode owns the audio).
    void pushAnalysisSamples(const float* samples, int count) noexcept;
    // Any thread: the newest `count` samples (at most the ring size), oldest first.
    void readAnalysisSamples(float* destination, int count) const noexcept;

    // Gain sweeps and capture pedal slots; engine/dyn_gain_set.cpp. Audio thread.
    void processDynGainSet(DynGainSet& set, float position, LinearRamp& positionRamp, float& lowPassA,
                           float& lowPassB, juce::AudioBuffer<float>& scratch,
                           juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void processZefPedalSlot(juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void processDriveSlot(juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    // Meters: the loudest since the editor last took them (`takePeak`), so that a reading made far
    // less often than blocks arrive misses no pick attack in between.
    std::atomic<float> inputPeak{0.0f};
    std::atomic<float> outputPeak{0.0f};
    std::atomic<float> outputPeakL{0.0f};
    std::atomic<float> outputPeakR{0.0f};
    std::atomic<bool> clipLatch{false}; // cleared by others only
    // No device runs: the meters and the tuner fall silent rather than hold the last block's reading.
    void clearMeters() noexcept;
    // Message thread: the meter's value, which then starts again from silence.
    [[nodiscard]] static float takePeak(std::atomic<float>& held) noexcept;
    // How far apart the two amplifiers' latencies are, in samples, when both are loaded; else 0.
    std::atomic<int> ampLatencyDelta{0};
    // Output level measurement, started and collected by the processor's output learn.
    OutputMeasure outputMeasure;

    double sampleRate = 44100.0;
    int blockSize = 512;
    float inputGain = 1.0f;
    float outputGain = 1.0f;
    bool ampBypassed = false;
    LinearRamp ampLevelRamp{1.0f};
    // Eight one-byte pedal codes, first slot in the lowest byte, 0 ends. Written by the message thread.
    std::atomic<std::uint64_t> pedalOrder;

    // Gain sweeps are lent by the processor and never deleted here.
    std::atomic<DynGainSet*> ampSweep{nullptr};
    float ampSweepPosition = 0.5f;
    SweepPlaybackState ampSweepState;
    std::atomic<DynGainSet*> pedalSweep{nullptr};
    float pedalSweepPosition = 0.5f;
    SweepPlaybackState pedalSweepState;

    CompressorBlock compressor;
    PitchShifterBlock pitchShifter;
    PhaserBlock phaser;
    FlangerBlock flanger;
    TremoloBlock tremolo;
    BoostBlock boost;
    WahBlock wah;
    GateBlock gate;
    ToneStack toneStackA;
    PresenceShelf presenceA;
    MasterStage masterA;
    CabIrLoader cabA;
    GraphicEq graphicEqA;
    ParametricEq parametricEqA;
    MultibandCompressor multibandA;
    MultibandCompressor multibandB;
    DelayBlock delay;
    ReverbBlock reverb;
    ChorusBlock chorus;
    TunerBlock tuner;

    std::unique_ptr<Model::IModelProcessor> ampModel;
    std::unique_ptr<Model::IModelProcessor> ampBModel;
    int dualAmp = 0;
    float ampBLevelDb = 0.0f;
    bool ampBInvert = false;
    bool ampBBypassed = false;
    LinearRamp dualAmpRamp;
    LinearRamp ampBLevelRamp{1.0f};
    LinearRamp ampAEnableRamp{1.0f};
    LinearRamp ampBEnableRamp{1.0f};
    LinearRamp ampMixALeft, ampMixARight, ampMixBLeft, ampMixBRight;
    juce::AudioBuffer<float> ampBBuffer; // amplifier B's signal; also scratch for the analysis mix

    ToneStack toneStackB;
    PresenceShelf presenceB;
    MasterStage masterB;
    GraphicEq graphicEqB;
    ParametricEq parametricEqB;
    bool equalisersStereo = false; // the equalisers ran on both channels in the last block
    CabIrLoader cabB;

    int dualCab = 0;
    std::atomic<bool> cabBEnabled{false}; // set by rig loading on the message thread
    bool cabBypassed = false;
    LinearRamp dualCabRamp;
    LinearRamp cabMixALeft, cabMixARight, cabMixBLeft, cabMixBRight;
    juce::AudioBuffer<float> cabCopyBuffer;
    float cabAlignMs = 0.0f; // -2..2
    std::array<float, alignRingSize> alignRingA{};
    std::array<float, alignRingSize> alignRingB{};
    int alignIndex = 0;
    bool alignRingsCleared = false;

    std::unique_ptr<Model::IModelProcessor> pedalModel;
    PedalSlotState pedalSlot;
    std::unique_ptr<Model::IModelProcessor> driveModel;
    PedalSlotState driveSlot;
    std::atomic<DynGainSet*> driveSweep{nullptr};
    float driveSweepPosition = 0.5f;
    SweepPlaybackState driveSweepState;

    // The last samples after the multiband compressors, for the editor's spectrum.
    std::array<std::atomic<float>, analysisRingSize> analysisRing{};
    std::atomic<int> analysisWritePos{0};

    // Band-split coefficient (450 Hz) shared by the three sweeps.
    float sweepSplitCoeff = 0.0f;

private:
    struct OutputLevels
    {
        float input = 0.0f;
        float left = 0.0f;
        float right = 0.0f;
    };

    // What the amplifier stage tells the cabinet stage.
    struct AmpStage
    {
        bool dualActive = false; // the dual-amp mixer is on or still fading
        bool ampBRuns = false;   // amplifier B's buffer holds its output
    };

    // One chunk of at most the prepared block, through the stages in signal order.
    [[nodiscard]] OutputLevels processChunk(juce::AudioBuffer<float>& buffer) noexcept;
    [[nodiscard]] float runInputStage(juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    [[nodiscard]] AmpStage runAmplifiers(juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    [[nodiscard]] bool runCabinetsAndMixers(juce::AudioBuffer<float>& buffer, const AmpStage& amps,
                                            int numSamples) noexcept;
    void runEqualisers(juce::AudioBuffer<float>& buffer, bool signalStereo, int numSamples) noexcept;
    void runOutputStage(juce::AudioBuffer<float>& buffer, bool outputStereo, OutputLevels& levels,
                        int numSamples) noexcept;
    void runPedalChain(juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void runAmpMixer(juce::AudioBuffer<float>& buffer, const float* ampB, int numSamples) noexcept;
    [[nodiscard]] bool runCabinetStage(juce::AudioBuffer<float>& buffer, bool dualActive, bool signalStereo,
                                       int numSamples) noexcept;
    void skipAmpMixer(int numSamples) noexcept;
    void skipCabMixer(int numSamples) noexcept;
    void publishLevels(const OutputLevels& levels, int numSamples) noexcept;
    void holdPeaks(const OutputLevels& levels) noexcept;

    // inputGain and outputGain glide to each new value over 20 ms, so a level change does not click.
    LinearRamp inputGainRamp{1.0f};
    LinearRamp outputGainRamp{1.0f};

    // Whether each amplifier plays through its own cabinet (else the amplifier mixer feeds the cabinet
    // stage), and the fade between the two paths: on the old path's output, then on the new one's input
    // (`cabPathRising`).
    bool cabinetsSeparate = false;
    LinearRamp cabPathFade{1.0f};
    bool cabPathRising = false;

    int preparedBlockSize = 0; // 0 until prepared: process passes audio unchanged
};
