/*
 * Turns one host block, in place, into the rig's output: it folds the input to mono and then runs
 * the pedal chain, the gate, one or two amplifiers, the cabinets and mixers, the equalisers and
 * multiband compressors, the delay, the reverb and the output gain, in that order. prepare must
 * run first; it sizes the one-channel work buffers and sets every ramp, and until it has, process
 * returns the buffer untouched. Host blocks longer than the prepared size are split into chunks.
 * Each chunk's peaks feed atomic meters that the audio thread only raises and takePeak drains.
 * Model swaps go through install, which hands back the displaced processor.
 */
#include "engine/audio_engine.h"

#include "engine/dyn_gain_set.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
// Scales the sum of a source's left and right gains in the mixers' one-channel branches.
constexpr float monoMixScale = 0.70710677f;
// Level under which a ramp that has stopped moving counts as silent in stillAudible.
constexpr float fadedOut = 0.0001f;

// One source's left and right gains for each of the two sources, in the order the mixers' four
// ramps take them.
struct MixGains
{
    float aLeft = 0.0f;
    float aRight = 0.0f;
    float bLeft = 0.0f;
    float bRight = 0.0f;
};

// Equal-power pan of two sources, normalised so that the pair keeps its loudness, with the louder side
// held at 1.15.
MixGains mixLaw(float a, float panA, float b, float panB) noexcept
{
    constexpr float quarterPi = juce::MathConstants<float>::pi / 4.0f;
    // Pan in percent, clamped to -100..100, maps to an angle from 0 (all left, cos 1) through pi/4
    // (centre, both 0.707) to pi/2 (all right).
    const float thetaA = (std::clamp(panA / 100.0f, -1.0f, 1.0f) + 1.0f) * quarterPi;
    const float thetaB = (std::clamp(panB / 100.0f, -1.0f, 1.0f) + 1.0f) * quarterPi;
    const float aLeft = std::cos(thetaA) * a;
    const float aRight = std::sin(thetaA) * a;
    const float bLeft = std::cos(thetaB) * b;
    const float bRight = std::sin(thetaB) * b;
    const float left = aLeft + bLeft;
    const float right = aRight + bRight;
    // Example, both sources at 1 and centred: left = right = 1.414, so energy = sqrt(4 * 2) =
    // 2.828 and norm = sqrt(2 / 2.828) = 0.841; the louder side is then 1.189, over 1.15, so norm
    // becomes 0.813 and every gain 0.575. With one source at 1 and the other at 0, energy is 1,
    // norm 1.414 and both gains of the playing source 1.0.
    const float energy = std::sqrt((left * left + right * right) * (a * a + b * b));
    // Two silent sources, or pans that leave almost no energy, give all-zero gains instead of
    // dividing by nearly nothing.
    float norm = energy > 0.000001f ? std::sqrt(2.0f / energy) : 0.0f;
    const float loudest = std::max(left, right) * norm;
    if (loudest > 1.15f)
        norm *= 1.15f / loudest;
    return {aLeft * norm, aRight * norm, bLeft * norm, bRight * norm};
}

// Sets the ramp's glide length for the rate and jumps straight to `value`, so the first block
// after prepare does not glide from an old state.
void prepareRamp(LinearRamp& ramp, double sampleRate, float value)
{
    ramp.reset(sampleRate, glideSeconds);
    ramp.setCurrentAndTargetValue(value);
}

[[nodiscard]] bool isPlayable(const std::unique_ptr<Model::IModelProcessor>& model) noexcept
{
    return model != nullptr && model->isLoaded();
}

// True while the ramp still moves or sits above fadedOut, so a fading path keeps running until it
// is silent.
[[nodiscard]] bool stillAudible(const LinearRamp& ramp) noexcept
{
    return ramp.isSmoothing() || ramp.getCurrentValue() > fadedOut;
}

[[nodiscard]] bool hasModels(const AudioEngine::DynGainSet* sweep) noexcept
{
    return sweep != nullptr && !sweep->models.empty();
}

// The captures, and the alignment delays, which are counted in samples of the rate.
void prepareSweep(AudioEngine::DynGainSet* sweep, double sampleRate, int blockSize)
{
    if (sweep != nullptr)
        sweep->prepare(sampleRate, blockSize);
}

// A view of the first `numSamples` samples of a one-channel work buffer; refers, never allocates.
[[nodiscard]] juce::AudioBuffer<float> firstSamples(juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // The buffer must hold at least `numSamples`; prepare sizes the work buffers to the prepared
    // block, and no chunk is longer than that.
    return juce::AudioBuffer<float>(buffer.getArrayOfWritePointers(), 1, numSamples);
}
} // namespace

// The pedal order starts as the parsed default chain.
AudioEngine::AudioEngine()
    : pedalOrder(parsePedalChain(PedalChain::defaultChain))
{
}

AudioEngine::~AudioEngine() = default;

void AudioEngine::prepare(double newSampleRate, int newBlockSize, int numChannels)
{
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    const double fs = sampleRate;
    // A reported block size of 0 or less still sizes every block and buffer to at least one
    // sample.
    const int block = std::max(1, blockSize);

    compressor.prepare(fs, block);
    pitchShifter.prepare(fs, block);
    phaser.prepare(fs, block);
    flanger.prepare(fs, block);
    tremolo.prepare(fs, block);
    boost.prepare(fs, block);
    wah.prepare(fs, block);
    gate.prepare(fs, block, numChannels);
    toneStackA.prepare(fs, block);
    presenceA.prepare(fs, block);
    masterA.prepare(fs, block);
    toneStackB.prepare(fs, block);
    presenceB.prepare(fs, block);
    masterB.prepare(fs, block);
    cabA.prepare(fs, block);
    cabB.prepare(fs, block);
    graphicEqA.prepare(fs, block);
    parametricEqA.prepare(fs, block);
    graphicEqB.prepare(fs, block);
    parametricEqB.prepare(fs, block);
    multibandA.prepare(fs, block);
    multibandB.prepare(fs, block);
    delay.prepare(fs, block);
    reverb.prepare(fs, block);
    chorus.prepare(fs, block);
    tuner.prepare(fs);

    // Amplifier A, the pedal capture slot and the built-in drive slot, each with its sweep.
    sweepSplitCoeff = onePoleFrequencyCoeff(450.0, fs);
    if (ampModel != nullptr)
        ampModel->prepare(fs, block);
    prepareSweep(ampSweep.load(std::memory_order_acquire), fs, block);
    ampSweepState.prepare(fs, block, ampSweepPosition);
    if (pedalModel != nullptr)
        pedalModel->prepare(fs, block);
    prepareSweep(pedalSweep.load(std::memory_order_acquire), fs, block);
    pedalSweepState.prepare(fs, block, pedalSweepPosition);
    pedalSlot.prepare(fs, block);
    if (driveModel != nullptr)
        driveModel->prepare(fs, block);
    prepareSweep(driveSweep.load(std::memory_order_acquire), fs, block);
    driveSweepState.prepare(fs, block, driveSweepPosition);
    driveSlot.prepare(fs, block);

    // Keeps the level already set across a re-prepare; a target of zero or below starts at unity.
    const float levelA = ampLevelRamp.getTargetValue();
    prepareRamp(ampLevelRamp, fs, levelA > 0.0f ? levelA : 1.0f);
    prepareRamp(inputGainRamp, fs, inputGain);
    prepareRamp(outputGainRamp, fs, outputGain);

    if (ampBModel != nullptr)
        ampBModel->prepare(fs, block);
    // The dual-amp ramp and the B enable ramp start settled at their current settings. The A
    // enable ramp starts at 1, and runAmplifiers sets its target every block.
    prepareRamp(dualAmpRamp, fs, dualAmp != 0 ? 1.0f : 0.0f);
    prepareRamp(ampAEnableRamp, fs, 1.0f);
    prepareRamp(ampBEnableRamp, fs, ampBBypassed ? 0.0f : 1.0f);
    // Mixer ramps keep their targets; a target of zero (including one set on purpose) restarts at
    // 0.5 until setAmpMix sets it again.
    for (auto* ramp : {&ampMixALeft, &ampMixARight, &ampMixBLeft, &ampMixBRight})
    {
        const float target = ramp->getTargetValue();
        prepareRamp(*ramp, fs, target > 0.0f ? target : 0.5f);
    }
    const float levelB = ampBLevelRamp.getTargetValue();
    // Tests for equality with zero rather than for a positive value, so that an inverted, negative
    // level survives.
    prepareRamp(ampBLevelRamp, fs, levelB == 0.0f ? 1.0f : levelB);

    // These one-channel buffers hold one prepared block; allocating here keeps process free of
    // allocation.
    ampBBuffer.setSize(1, block);
    gate.keyBuffer.setSize(1, block);
    cabCopyBuffer.setSize(1, block);

    prepareRamp(dualCabRamp, fs, dualCab != 0 ? 1.0f : 0.0f);
    // The cabinet path is taken as it stands, with its fade settled at 1, so the first blocks play
    // without a path change.
    cabinetsSeparate = dualCab != 0 && !cabBypassed && dualAmp != 0;
    cabPathFade.reset(fs, glideSeconds / 2.0); // out and in again within the glide
    cabPathFade.setCurrentAndTargetValue(1.0f);
    cabPathRising = false;
    // Tests for equality with zero, so the negative B targets that setCabMix sets for inverted
    // polarity survive.
    for (auto* ramp : {&cabMixALeft, &cabMixARight, &cabMixBLeft, &cabMixBRight})
    {
        const float target = ramp->getTargetValue();
        prepareRamp(*ramp, fs, target == 0.0f ? 0.5f : target);
    }

    // Every block starts from silence, B chain included.
    reset();
    // Set last: a nonzero value is what lets process run the rig.
    preparedBlockSize = block;
}

// Clears the DSP blocks' histories; the ramps keep their current and target values.
void AudioEngine::reset() noexcept
{
    compressor.reset();
    pitchShifter.reset();
    phaser.reset();
    flanger.reset();
    tremolo.reset();
    boost.reset();
    wah.reset();
    gate.reset();
    toneStackA.reset();
    toneStackB.reset();
    presenceA.reset();
    presenceB.reset();
    cabA.reset();
    cabB.reset();
    // The alignment rings are zeroed lazily, on the next block that runs the cabinet mixer.
    alignRingsCleared = false;
    graphicEqA.reset();
    graphicEqB.reset();
    parametricEqA.reset();
    parametricEqB.reset();
    multibandA.reset();
    multibandB.reset();
    delay.reset();
    reverb.reset();
    chorus.reset();
}

void AudioEngine::process(juce::AudioBuffer<float>& buffer) noexcept
{
    const int total = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    // Empty buffers, and any call before prepare, leave the audio untouched.
    if (total <= 0 || channels <= 0 || preparedBlockSize <= 0)
        return;

    // The models are swapped on this thread, so their latencies are read here and published.
    ampLatencyDelta.store(isPlayable(ampModel) && isPlayable(ampBModel)
                              ? std::abs(ampModel->getLatencySamples() - ampBModel->getLatencySamples())
                              : 0,
                          std::memory_order_relaxed);

    if (total <= preparedBlockSize)
    {
        publishLevels(processChunk(buffer), total);
        return;
    }

    // Work buffers are sized for the prepared block; a longer host block is played in pieces.
    OutputLevels levels;
    // Example with a prepared size of 512: a block of 1100 plays as chunks of 512, 512 and 76. The
    // meters get the loudest chunk, and the output measure counts all 1100 samples once.
    for (int start = 0; start < total; start += preparedBlockSize)
    {
        const int n = std::min(preparedBlockSize, total - start);
        // A view of the chunk's samples in the host buffer at offset `start`; the samples are not
        // copied.
        juce::AudioBuffer<float> chunk(buffer.getArrayOfWritePointers(), channels, start, n);
        const auto chunkLevels = processChunk(chunk);
        levels.input = std::max(levels.input, chunkLevels.input);
        levels.left = std::max(levels.left, chunkLevels.left);
        levels.right = std::max(levels.right, chunkLevels.right);
    }
    publishLevels(levels, total);
}

AudioEngine::OutputLevels AudioEngine::processChunk(juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    OutputLevels levels;

    levels.input = runInputStage(buffer, n);
    tuner.process(buffer);
    runPedalChain(buffer, n);

    // The signal is mono from here to the amplifiers, so channels above 0 are silenced and rebuilt
    // later by the mixers or by runOutputStage.
    for (int ch = 1; ch < channels; ++ch)
        buffer.clear(ch, 0, n);

    gate.process(buffer);
    // In post mode the gate's key is channel 0 as it leaves the first gate pass, before the
    // amplifiers; processPost then gates the finished signal with it.
    const bool postGate = gate.postMode;
    if (postGate)
        gate.keyBuffer.copyFrom(0, 0, buffer, 0, 0, n);

    const AmpStage amps = runAmplifiers(buffer, n);
    const bool signalStereo = runCabinetsAndMixers(buffer, amps, n);
    runEqualisers(buffer, signalStereo, n);

    if (postGate)
        gate.processPost(buffer, gate.keyBuffer.getReadPointer(0), n, signalStereo && channels > 1 ? 2 : 1);

    delay.process(buffer, signalStereo);
    // The reverb plays stereo if its input already is or if the delay made it so.
    reverb.process(buffer, signalStereo || delay.stereoOutput);
    const bool outputStereo = channels > 1 && (reverb.stereoOutput || delay.stereoOutput || signalStereo);
    runOutputStage(buffer, outputStereo, levels, n);
    return levels;
}

float AudioEngine::runInputStage(juce::AudioBuffer<float>& buffer, int n) noexcept
{
    const int channels = buffer.getNumChannels();
    float* const mono = buffer.getWritePointer(0);
    // The rig is mono up to the amplifiers: fold every input channel into channel 0.
    if (channels > 1)
    {
        for (int ch = 1; ch < channels; ++ch)
            juce::FloatVectorOperations::add(mono, buffer.getReadPointer(ch), n);
        // Example with two input channels: both are summed into channel 0 and halved, an average.
        juce::FloatVectorOperations::multiply(mono, 1.0f / static_cast<float>(channels), n);
    }
    inputGainRamp.setTargetValue(inputGain);
    inputGainRamp.applyGain(mono, n);
    // The input meter reads the level after the input gain.
    return buffer.getMagnitude(0, 0, n);
}

AudioEngine::AmpStage AudioEngine::runAmplifiers(juce::AudioBuffer<float>& buffer, int n) noexcept
{
    float* const mono = buffer.getWritePointer(0);
    auto* const sweepA = ampSweep.load(std::memory_order_acquire);
    // A sweep with models takes priority over the single amplifier model; either one makes
    // amplifier A playable.
    const bool ampAPlays = !ampBypassed && (hasModels(sweepA) || isPlayable(ampModel));
    ampAEnableRamp.setTargetValue(ampAPlays ? 1.0f : 0.0f);
    ampBEnableRamp.setTargetValue(ampBBypassed ? 0.0f : 1.0f);
    dualAmpRamp.setTargetValue(dualAmp != 0 ? 1.0f : 0.0f);

    AmpStage stage;
    // Stays true while dualAmpRamp fades out after dual mode is switched off, so the mixer keeps
    // running until B is silent.
    stage.dualActive = dualAmp != 0 || stillAudible(dualAmpRamp);

    // Amplifier B plays a copy of the mono signal in its own buffer.
    auto ampB = firstSamples(ampBBuffer, n);
    // Amplifier B's copy must be taken here, before amplifier A overwrites channel 0 in place.
    stage.ampBRuns =
        isPlayable(ampBModel) && stage.dualActive && (!ampBBypassed || stillAudible(ampBEnableRamp));
    if (stage.ampBRuns)
        ampB.copyFrom(0, 0, buffer, 0, 0, n);

    if (ampAPlays)
    {
        if (hasModels(sweepA))
        {
            auto scratch = firstSamples(ampSweepState.scratch, n);
            processDynGainSet(*sweepA, ampSweepPosition, ampSweepState.positionRamp, ampSweepState.lowPassA,
                              ampSweepState.lowPassB, scratch, buffer, n);
        }
        else
        {
            ampModel->process(buffer);
        }
        ampLevelRamp.applyGain(mono, n);
    }
    else
    {
        // Advancing the ramp keeps its timing, so that it does not resume from a stale point
        // later. Channel 0 goes on unchanged to tone stack A.
        ampLevelRamp.skip(n);
    }

    if (stage.ampBRuns)
    {
        ampBModel->process(ampB);
        ampBLevelRamp.applyGain(ampB.getWritePointer(0), n);
        toneStackB.process(ampB);
        presenceB.process(ampB);
        masterB.process(ampB);
    }
    else
    {
        ampBLevelRamp.skip(n);
    }

    // Amplifier A's tone stack, presence and master run on channel 0 even when amplifier A is
    // bypassed.
    toneStackA.process(buffer);
    presenceA.process(buffer);
    masterA.process(buffer);
    return stage;
}

bool AudioEngine::runCabinetsAndMixers(juce::AudioBuffer<float>& buffer, const AmpStage& amps, int n) noexcept
{
    const int channels = buffer.getNumChannels();
    auto ampB = firstSamples(ampBBuffer, n);
    const float* const ampBSamples = amps.ampBRuns ? ampB.getReadPointer(0) : nullptr;
    // The two paths feed the cabinets different signals, so neither can carry on from the other's
    // convolver history. A change of path fades the playing one's output away, clears the cabinets at
    // the bottom of the fade and then raises the other one's input, so that its cabinets start on a
    // gentle onset rather than on a step.
    const bool separate = dualCab != 0 && !cabBypassed && amps.dualActive;
    // A target of 0 starts the fade-out whenever the requested path differs from the one playing.
    cabPathFade.setTargetValue(separate == cabinetsSeparate ? 1.0f : 0.0f);
    const bool fading = cabPathFade.isSmoothing() || cabPathFade.getCurrentValue() < 1.0f;
    // Rising phase: the new path's input is raised sample by sample from 0, on both amplifiers'
    // signals, before the cabinets hear it.
    if (fading && cabPathRising)
    {
        float* const mono = buffer.getWritePointer(0);
        float* const ampBSamplesToFade = amps.ampBRuns ? ampB.getWritePointer(0) : nullptr;
        for (int i = 0; i < n; ++i)
        {
            const float gain = cabPathFade.getNextValue();
            mono[i] *= gain;
            if (ampBSamplesToFade != nullptr)
                ampBSamplesToFade[i] *= gain;
        }
    }

    bool signalStereo = false;
    // Uses the path still playing, not the requested one, until the fade reaches its bottom.
    if (cabinetsSeparate)
    {
        // Each amplifier through its own cabinet, then the amplifier mixer.
        cabA.process(buffer, false);
        if (amps.ampBRuns && cabBEnabled.load(std::memory_order_relaxed))
            cabB.process(ampB, false);
        runAmpMixer(buffer, ampBSamples, n);
        signalStereo = channels > 1;
        // The cabinet mixer is out of play here: it starts from nothing when the other path takes over.
        dualCabRamp.setTargetValue(0.0f);
        skipCabMixer(n);
        alignRingsCleared = false;
    }
    else
    {
        if (amps.dualActive)
        {
            runAmpMixer(buffer, ampBSamples, n);
            signalStereo = channels > 1;
        }
        else
        {
            skipAmpMixer(n);
        }
        signalStereo = runCabinetStage(buffer, amps.dualActive, signalStereo, n);
    }

    // Falling phase: the playing path's output is faded on the channels it actually filled.
    if (fading && !cabPathRising)
    {
        juce::AudioBuffer<float> played(buffer.getArrayOfWritePointers(), signalStereo ? 2 : 1, n);
        cabPathFade.applyGain(played, n);
    }
    // While the fade moves, the switch waits for a later block.
    if (cabPathFade.isSmoothing())
        return signalStereo;
    // Trace: after a change the fade settles at 0; this block switches the path, clears both
    // convolvers and starts the rise; once the rise settles at 1 with nothing pending,
    // cabPathRising is cleared. If the request flips back during the fade-out, the fade simply
    // rises again on the output, and the path never switches.
    if (separate != cabinetsSeparate)
    {
        cabinetsSeparate = separate;
        cabA.reset();
        cabB.reset();
        cabPathFade.setTargetValue(1.0f);
        cabPathRising = true;
    }
    else
    {
        cabPathRising = false;
    }
    return signalStereo;
}

void AudioEngine::runEqualisers(juce::AudioBuffer<float>& buffer, bool signalStereo, int n) noexcept
{
    const float* const mono = buffer.getReadPointer(0);
    // Until now channel 1 carried channel 0's signal: its instances pick up where channel 0's are,
    // rather than from rest or from the last time the signal was stereo.
    if (signalStereo && !equalisersStereo)
    {
        graphicEqB.copyStateFrom(graphicEqA);
        parametricEqB.copyStateFrom(parametricEqA);
        multibandB.copyStateFrom(multibandA);
    }
    equalisersStereo = signalStereo;
    graphicEqA.process(buffer, 0);
    parametricEqA.process(buffer, 0);

    const float* analysisSource = mono;
    if (signalStereo)
    {
        graphicEqB.process(buffer, 1);
        parametricEqB.process(buffer, 1);
        multibandA.process(buffer, 0);
        multibandB.process(buffer, 1);
        // Amplifier B's buffer is free again: the analyser gets the mid signal from it.
        float* const mix = ampBBuffer.getWritePointer(0);
        // Mid signal, (left + right) / 2, for the spectrum. Amplifier B's samples are no longer
        // needed after the mixers.
        juce::FloatVectorOperations::add(mix, mono, buffer.getReadPointer(1), n);
        juce::FloatVectorOperations::multiply(mix, 0.5f, n);
        analysisSource = mix;
    }
    else
    {
        multibandA.process(buffer, 0);
        // With a mono signal, B's band reduction meters read zero rather than hold old values.
        for (auto& reduction : multibandB.bandReductionsDb)
            reduction.store(0.0f, std::memory_order_relaxed);
    }
    pushAnalysisSamples(analysisSource, n);
}

void AudioEngine::runOutputStage(juce::AudioBuffer<float>& buffer, bool outputStereo, OutputLevels& levels,
                                 int n) noexcept
{
    const int channels = buffer.getNumChannels();
    // The played channels only (the rest are copies made below), each sample's gain shared by both.
    juce::AudioBuffer<float> played(buffer.getArrayOfWritePointers(), outputStereo ? 2 : 1, n);
    outputGainRamp.setTargetValue(outputGain);
    outputGainRamp.applyGain(played, n);
    // The output meters read the level after the output gain; a mono output reports the same level
    // for both sides.
    levels.left = buffer.getMagnitude(0, 0, n);
    if (outputStereo)
    {
        levels.right = buffer.getMagnitude(1, 0, n);
    }
    else
    {
        levels.right = levels.left;
    }

    // Example with four output channels and a stereo signal: channels 2 and 3 both become copies
    // of channel 0.
    for (int ch = outputStereo ? 2 : 1; ch < channels; ++ch)
        buffer.copyFrom(ch, 0, buffer, 0, 0, n);
}

void AudioEngine::runPedalChain(juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // Read once per chunk, so the chain cannot change partway through it.
    const auto order = pedalOrder.load(std::memory_order_relaxed);
    for (int slot = 0; slot < PedalChain::maxPedals; ++slot)
    {
        // Slot k reads bits 8k..8k+7; the first byte that holds the end code stops the chain, and
        // no later bytes are read.
        const auto code = static_cast<std::uint8_t>((order >> (8 * slot)) & 0xffu);
        if (code == PedalChain::end)
            return;
        switch (code)
        {
        case PedalChain::compressor:
            compressor.process(buffer);
            break;
        case PedalChain::drive:
            processDriveSlot(buffer, numSamples);
            break;
        case PedalChain::pedalCapture:
            processZefPedalSlot(buffer, numSamples);
            break;
        case PedalChain::pitch:
            pitchShifter.process(buffer);
            break;
        case PedalChain::phaser:
            phaser.process(buffer);
            break;
        case PedalChain::flanger:
            flanger.process(buffer);
            break;
        case PedalChain::tremolo:
            tremolo.process(buffer);
            break;
        case PedalChain::chorus:
            chorus.process(buffer);
            break;
        case PedalChain::boost:
            boost.process(buffer);
            break;
        case PedalChain::wah:
            wah.process(buffer);
            break;
        // An unknown code is skipped and later slots still play.
        default:
            break;
        }
    }
}

void AudioEngine::runAmpMixer(juce::AudioBuffer<float>& buffer, const float* ampB, int numSamples) noexcept
{
    float* const left = buffer.getWritePointer(0);
    float* const right = buffer.getNumChannels() > 1 ? buffer.getWritePointer(1) : nullptr;
    for (int i = 0; i < numSamples; ++i)
    {
        // Every ramp advances on every sample, including those with no effect, so all of them
        // reach their targets together.
        const float dual = dualAmpRamp.getNextValue();
        const float enableA = ampAEnableRamp.getNextValue();
        const float enableB = ampBEnableRamp.getNextValue();
        const float gainALeft = ampMixALeft.getNextValue();
        const float gainARight = ampMixARight.getNextValue();
        const float gainBLeft = ampMixBLeft.getNextValue();
        const float gainBRight = ampMixBRight.getNextValue();
        const float x = left[i];
        // Without amplifier B's output, its contribution is zero; enableB fades B in or out.
        const float s = ampB != nullptr ? enableB * ampB[i] : 0.0f;
        // Example: dual 0.5, x 1, no B, enableA 1 and gain 0.575 give a left sample of 0.575 * 0.5
        // + 0.5 = 0.7875. With dual at 0, both channels carry x unchanged.
        const float dry = (1.0f - dual) * x;
        if (right != nullptr)
        {
            left[i] = (s * gainBLeft + x * enableA * gainALeft) * dual + dry;
            right[i] = (s * gainBRight + x * enableA * gainARight) * dual + dry;
        }
        else
        {
            left[i] = ((gainALeft + gainARight) * x * enableA + (gainBLeft + gainBRight) * s) * monoMixScale *
                          dual +
                      dry;
        }
    }
}

bool AudioEngine::runCabinetStage(juce::AudioBuffer<float>& buffer, bool dualActive, bool signalStereo,
                                  int numSamples) noexcept
{
    // Bypassed cabinets fade to the dry signal inside the cabinet mixer while it fades out, so that
    // the mixer's level does not jump to the single cabinet's.
    const float dualCabTarget = dualCab != 0 && !dualActive && !cabBypassed ? 1.0f : 0.0f;
    dualCabRamp.setTargetValue(dualCabTarget);
    // Single-cabinet path: cabinet A runs on every played channel, cabinet B idles, the mixer's
    // ramps advance, and the rings are marked for clearing before their next use.
    if (!(dualCabTarget == 1.0f || stillAudible(dualCabRamp)))
    {
        cabA.process(buffer, signalStereo);
        cabB.idle();
        skipCabMixer(numSamples);
        alignRingsCleared = false;
        return signalStereo;
    }

    const bool withCabB = cabBEnabled.load(std::memory_order_relaxed);
    // Copied before cabinet A overwrites channel 0, so both cabinets convolve the same input. Both
    // cabinets run on channel 0 only, and the mixer below writes channel 1.
    auto copy = firstSamples(cabCopyBuffer, numSamples);
    copy.copyFrom(0, 0, buffer, 0, 0, numSamples);
    cabA.process(buffer, false);
    if (withCabB)
        cabB.process(copy, false);

    // Zeroed once when the mixer starts playing, so no samples from an earlier run leak through
    // the alignment delay.
    if (!alignRingsCleared)
    {
        alignRingA.fill(0.0f);
        alignRingB.fill(0.0f);
        alignIndex = 0;
        alignRingsCleared = true;
    }
    // Example: 1 ms at 48 kHz gives 48 samples. The value is capped at ring size minus 1, 511.
    const int delaySamples =
        std::min(alignRingSize - 1, static_cast<int>(std::lround(std::abs(cabAlignMs) * 0.001 * sampleRate)));
    // A negative alignment delays cabinet A, a positive one cabinet B; zero delays neither.
    const bool delayA = cabAlignMs < 0.0f;
    const bool delayB = cabAlignMs > 0.0f;

    float* const left = buffer.getWritePointer(0);
    float* const right = buffer.getNumChannels() > 1 ? buffer.getWritePointer(1) : nullptr;
    const float* const cabBSamples = copy.getReadPointer(0);
    for (int i = 0; i < numSamples; ++i)
    {
        const float a = left[i];
        const float c = withCabB ? cabBSamples[i] : 0.0f;
        const int writeIndex = alignIndex;
        alignRingA[static_cast<size_t>(writeIndex)] = a;
        alignRingB[static_cast<size_t>(writeIndex)] = c;
        alignIndex = (alignIndex + 1) % alignRingSize;
        const auto readIndex =
            static_cast<size_t>((writeIndex - delaySamples + alignRingSize) % alignRingSize);
        const float alignedA = delayA ? alignRingA[readIndex] : a;
        const float alignedC = delayB ? alignRingB[readIndex] : c;

        const float mixAmount = dualCabRamp.getNextValue();
        const float gainALeft = cabMixALeft.getNextValue();
        const float gainARight = cabMixARight.getNextValue();
        const float gainBLeft = cabMixBLeft.getNextValue();
        const float gainBRight = cabMixBRight.getNextValue();
        const float dry = (1.0f - mixAmount) * alignedA;
        if (right != nullptr)
        {
            left[i] = (gainBLeft * alignedC + gainALeft * alignedA) * mixAmount + dry;
            right[i] = (gainBRight * alignedC + gainARight * alignedA) * mixAmount + dry;
        }
        else
        {
            left[i] = ((gainALeft + gainARight) * alignedA + (gainBLeft + gainBRight) * alignedC) *
                          monoMixScale * mixAmount +
                      dry;
        }
    }
    // The mixer writes channel 1 whenever the buffer has one, so the signal is stereo from here.
    return right != nullptr;
}

void AudioEngine::skipAmpMixer(int numSamples) noexcept
{
    // Advancing every ramp while the mixer is out of play leaves each at its target when the mixer
    // resumes.
    for (auto* ramp : {&dualAmpRamp, &ampAEnableRamp, &ampBEnableRamp, &ampMixALeft, &ampMixARight,
                       &ampMixBLeft, &ampMixBRight})
        ramp->skip(numSamples);
}

void AudioEngine::skipCabMixer(int numSamples) noexcept
{
    for (auto* ramp : {&dualCabRamp, &cabMixALeft, &cabMixARight, &cabMixBLeft, &cabMixBRight})
        ramp->skip(numSamples);
}

namespace
{
// Only the editor's reading lowers the value, so the loop ends within a try or two.
void raisePeak(std::atomic<float>& held, float peak) noexcept
{
    float current = held.load(std::memory_order_relaxed);
    // A failed compare_exchange_weak reloads `current`; the loop ends once the held value is at
    // least `peak`.
    while (peak > current && !held.compare_exchange_weak(current, peak, std::memory_order_relaxed))
    {
    }
}
} // namespace

float AudioEngine::takePeak(std::atomic<float>& held) noexcept
{
    // Reads and zeroes in one step, so a peak raised between a separate read and reset cannot be
    // lost.
    return held.exchange(0.0f, std::memory_order_relaxed);
}

void AudioEngine::clearMeters() noexcept
{
    for (auto* meter : {&inputPeak, &outputPeak, &outputPeakL, &outputPeakR})
        meter->store(0.0f, std::memory_order_relaxed);
    tuner.detectedHz.store(0.0f, std::memory_order_relaxed);
}

void AudioEngine::holdPeaks(const OutputLevels& levels) noexcept
{
    raisePeak(inputPeak, levels.input);
    raisePeak(outputPeakL, levels.left);
    raisePeak(outputPeakR, levels.right);
    const float peak = std::max(levels.left, levels.right);
    raisePeak(outputPeak, peak);
    // Latches at full scale or above; this code only sets it.
    if (peak >= 1.0f)
        clipLatch.store(true, std::memory_order_relaxed);
}

void AudioEngine::publishLevels(const OutputLevels& levels, int numSamples) noexcept
{
    holdPeaks(levels);
    // The louder side's peak, counted over the whole block's length.
    outputMeasure.add(std::max(levels.left, levels.right), numSamples);
}

void AudioEngine::meterBlockPlayedElsewhere(float inputLevel, const juce::AudioBuffer<float>& buffer,
                                            int outputChannels) noexcept
{
    const int n = buffer.getNumSamples();
    // A count of 0 reads as silence; with one channel, right mirrors left.
    outputChannels = std::min(outputChannels, buffer.getNumChannels());
    OutputLevels levels;
    levels.input = inputLevel;
    levels.left = outputChannels > 0 ? buffer.getMagnitude(0, 0, n) : 0.0f;
    levels.right = outputChannels > 1 ? buffer.getMagnitude(1, 0, n) : levels.left;
    holdPeaks(levels);
    tuner.detectedHz.store(0.0f, std::memory_order_relaxed);
}

namespace
{
// The displaced processor is returned to the caller; the new one is prepared at the engine's rate
// and block size before its first block.
std::unique_ptr<Model::IModelProcessor> install(std::unique_ptr<Model::IModelProcessor>& slot,
                                                std::unique_ptr<Model::IModelProcessor> model,
                                                double sampleRate, int blockSize)
{
    slot.swap(model);
    if (slot != nullptr && sampleRate > 0.0)
        slot->prepare(sampleRate, blockSize);
    return model;
}
} // namespace

std::unique_ptr<Model::IModelProcessor>
AudioEngine::swapAmpModel(std::unique_ptr<Model::IModelProcessor> model)
{
    return install(ampModel, std::move(model), sampleRate, blockSize);
}

std::unique_ptr<Model::IModelProcessor>
AudioEngine::swapAmpBModel(std::unique_ptr<Model::IModelProcessor> model)
{
    return install(ampBModel, std::move(model), sampleRate, blockSize);
}

std::unique_ptr<Model::IModelProcessor>
AudioEngine::swapZefPedalModel(std::unique_ptr<Model::IModelProcessor> model)
{
    return install(pedalModel, std::move(model), sampleRate, blockSize);
}

std::unique_ptr<Model::IModelProcessor>
AudioEngine::swapDriveModel(std::unique_ptr<Model::IModelProcessor> model)
{
    return install(driveModel, std::move(model), sampleRate, blockSize);
}

void AudioEngine::setAmpMix(float volumeA, float panA, float volumeB, float panB) noexcept
{
    // Amplifier A also plays from a gain sweep with no single model loaded.
    const bool ampAPlayable = isPlayable(ampModel) || hasModels(ampSweep.load(std::memory_order_acquire));
    // Volumes in percent clamp to 0..1 and drop to 0 when bypassed or unplayable, so mixLaw
    // renormalises the mix to the source that remains: a lone, centred A reaches gain 1.0 on both
    // sides.
    const float a = !ampBypassed && ampAPlayable ? std::clamp(volumeA / 100.0f, 0.0f, 1.0f) : 0.0f;
    const float b = !ampBBypassed && isPlayable(ampBModel) ? std::clamp(volumeB / 100.0f, 0.0f, 1.0f) : 0.0f;
    const auto gains = mixLaw(a, panA, b, panB);
    ampMixALeft.setTargetValue(gains.aLeft);
    ampMixARight.setTargetValue(gains.aRight);
    ampMixBLeft.setTargetValue(gains.bLeft);
    ampMixBRight.setTargetValue(gains.bRight);
}

void AudioEngine::setCabMix(float volumeA, float panA, float volumeB, float panB, bool invertB, bool muteA,
                            bool muteB) noexcept
{
    const float a = muteA ? 0.0f : std::clamp(volumeA / 100.0f, 0.0f, 1.0f);
    const bool withCabB = !muteB && cabBEnabled.load(std::memory_order_relaxed);
    const float b = withCabB ? std::clamp(volumeB / 100.0f, 0.0f, 1.0f) : 0.0f;
    const auto gains = mixLaw(a, panA, b, panB);
    // Polarity is applied after the normalisation, so inverting B changes only its sign, never the
    // mix's levels.
    const float polarityB = invertB ? -1.0f : 1.0f;
    cabMixALeft.setTargetValue(gains.aLeft);
    cabMixARight.setTargetValue(gains.aRight);
    cabMixBLeft.setTargetValue(gains.bLeft * polarityB);
    cabMixBRight.setTargetValue(gains.bRight * polarityB);
}

void AudioEngine::updateAmpBLevel() noexcept
{
    // An inverted B gets a negative target, which prepare keeps.
    ampBLevelRamp.setTargetValue((ampBInvert ? -1.0f : 1.0f) * decibelsToGainOrZero(ampBLevelDb));
}

void AudioEngine::setModelQuality(bool full)
{
    for (auto* slot : {&ampModel, &ampBModel, &pedalModel, &driveModel})
        if (*slot != nullptr)
            (*slot)->setFullQuality(full);
    for (auto* sweepSlot : {&ampSweep, &pedalSweep, &driveSweep})
        if (auto* sweep = sweepSlot->load(std::memory_order_acquire))
            for (auto& model : sweep->models)
                if (model != nullptr)
                    model->setFullQuality(full);
}

void AudioEngine::pushAnalysisSamples(const float* samples, int count) noexcept
{
    int position = analysisWritePos.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
    {
        analysisRing[static_cast<size_t>(position)].store(samples[i], std::memory_order_relaxed);
        // The write position wraps at the ring size; old samples are overwritten.
        position = (position + 1) % analysisRingSize;
    }
    // Published with release only after all the stores, so a reader that acquires this position
    // sees the samples up to it.
    analysisWritePos.store(position, std::memory_order_release);
}

void AudioEngine::readAnalysisSamples(float* destination, int count) const noexcept
{
    count = std::clamp(count, 0, analysisRingSize);
    const int end = analysisWritePos.load(std::memory_order_acquire);
    // Example: end 10 and count 100 start reading at 32678 and read through 32767 and then 0..9;
    // the double modulo keeps a negative start in range.
    int position = ((end - count) % analysisRingSize + analysisRingSize) % analysisRingSize;
    for (int i = 0; i < count; ++i)
    {
        destination[i] = analysisRing[static_cast<size_t>(position)].load(std::memory_order_relaxed);
        position = (position + 1) % analysisRingSize;
    }
}
