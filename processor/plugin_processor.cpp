#include "processor/plugin_processor.h"

#include "library/library_folders.h"
#include "library/parameter_gesture.h"
#include "library/service_config.h"
#include "processor/factory_content.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr const char* modelQualityId = "model_quality";
constexpr const char* cabBypassId = "cab_bypass";
constexpr const char* driveVariantId = "ts9_variant";
constexpr const char* inputGainId = "input_gain";
constexpr const char* outputGainId = "output_gain";
constexpr const char* gateThresholdId = "gate_threshold";
constexpr float silenceDb = -100.0f;

// Where TONE3000 lives, from the service settings.
[[nodiscard]] Library::Tone3000Endpoints tone3000Endpoints()
{
    const auto config = Library::ServiceConfig::load();
    return {config.t3kApiUrl, config.t3kOAuthUrl, config.t3kAppKey};
}
} // namespace

ZefPluginProcessor::ZefPluginProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::mono(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    , parameterState(*this)
    , tone3000Client(tone3000Endpoints(), Library::SecretStore(Library::appDataFolder()))
{
    FactoryContent::cleanFactoryCache(Library::factoryFolder());
    FactoryContent::installFactoryCabs(Library::factoryFolder());
    FactoryContent::installFactoryContent(Library::factoryFolder(), Library::userFolder());
    libraryIndex.rebuild();

    parameterState.apvts.addParameterListener(modelQualityId, this);
    parameterState.apvts.addParameterListener(cabBypassId, this);
    parameterState.apvts.addParameterListener(driveVariantId, this);

    savedLevels.load();
    if (savedLevels.has())
        applySavedIoLevels();

    rig.selectDriveVariant(juce::roundToInt(parameterValue(driveVariantId, 0.0f)));
    setPedalChainOrder(parameterState.getPedalChain());
    startTimer(50);
}

ZefPluginProcessor::~ZefPluginProcessor()
{
    stopTimer();
    // A capture job's file work in flight finishes first, however long it takes; its result then
    // finds no processor.
    jobWorker.stop();
    masterReference.clear();
    parameterState.apvts.removeParameterListener(modelQualityId, this);
    parameterState.apvts.removeParameterListener(cabBypassId, this);
    parameterState.apvts.removeParameterListener(driveVariantId, this);
    // A render in progress is stopped before anything it was lent goes; the trainer client, destroyed
    // next, ends a running trainer.
    rigRenderer.reset();
    // The rig slots go next (their sweeps, then the loaders, each joining its thread), then the
    // library, the engine and the parameter state.
}

//==============================================================================
Capture::RigRenderer::Request ZefPluginProcessor::snapshotRigForRender() const
{
    Capture::RigRenderer::Request request;
    request.amp = rig.requestedModelPath(ModelSlot::ampA);
    request.ampB = rig.requestedModelPath(ModelSlot::ampB);
    request.pedal = rig.requestedModelPath(ModelSlot::pedal);
    request.variant = rig.requestedModelPath(ModelSlot::drive);
    request.cabA = parameterState.getCabPath();
    request.cabB = parameterState.getCab2Path();
    request.setup = [parameters = mapping.snapshot(),
                     order = engine.pedalOrder.load(std::memory_order_relaxed)](AudioEngine& target)
    {
        target.pedalOrder.store(order, std::memory_order_relaxed);
        parameters.syncParametersToEngine(target, nullptr);
    };
    return request;
}

//==============================================================================
void ZefPluginProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A host that announces no block size still sends blocks; every stage works in chunks of this.
    const int preparedBlock = std::max(1, maximumExpectedSamplesPerBlock);
    // Hosts set these before preparing; a direct call (the rig renderer, tests) gets them too, so the
    // learn functions and the spectrum always see the prepared rate.
    setRateAndBufferSizeDetails(sampleRate, preparedBlock);
    // The ramps start at the values the engine holds: those of the restored project, not the
    // defaults, or a first render would glide in from the defaults. There is no tempo outside a block.
    mapping.syncParametersToEngine(engine, nullptr);
    engine.prepare(sampleRate, preparedBlock, getTotalNumOutputChannels());
    captureEngine.sampleRate.store(sampleRate, std::memory_order_relaxed);
    captureEngine.noteDeviceRestart();
    // Models and sweeps built from now on, and any waiting to be installed, are configured for this
    // format, so installing them costs the audio thread nothing.
    rig.prepare(sampleRate, preparedBlock);
}

void ZefPluginProcessor::releaseResources()
{
    engine.reset();
    // No device runs now: a capture must not start against the rate of the last one, and the meters
    // and the tuner must not hold the last block's reading.
    captureEngine.sampleRate.store(0.0, std::memory_order_relaxed);
    captureEngine.noteDeviceRestart();
    engine.clearMeters();
}

void ZefPluginProcessor::reset()
{
    // A host that stops and starts a render without deactivating the plug-in would otherwise open
    // the next one with the echoes and tails of the last.
    engine.reset();
}

double ZefPluginProcessor::getTailLengthSeconds() const
{
    constexpr double longestTail = 30.0;
    // A synced delay's time follows a tempo only the audio thread sees; its longest is assumed.
    constexpr double longestSyncedMs = 2000.0;
    double tail = 0.0;
    if (parameterValue("delay_bypass", 0.0f) > 0.5f)
    {
        const double timeMs = parameterValue("delay_sync", 0.0f) > 0.5f
                                  ? longestSyncedMs
                                  : parameterValue("delay_time", 400.0f);
        tail += DelayBlock::ringSeconds(timeMs, parameterValue("delay_feedback", 30.0f) / 100.0,
                                        juce::roundToInt(parameterValue("delay_mode", 2.0f)));
    }
    // The delay comes first: its last echo still rings through the reverb.
    if (parameterValue("reverb_bypass", 0.0f) > 0.5f)
        tail += parameterValue("reverb_predelay", 0.0f) * 0.001 +
                ReverbBlock::ringSeconds(juce::roundToInt(parameterValue("reverb_algo", 0.0f)),
                                         parameterValue("reverb_size", 0.5f));
    return std::min(tail, longestTail);
}

bool ZefPluginProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto monoOrStereo = [](const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };
    return monoOrStereo(layouts.getMainInputChannelSet()) && monoOrStereo(layouts.getMainOutputChannelSet());
}

// The framework's bypass keeps only the input channels, which leaves a mono guitar on the left alone;
// the rig itself plays a mono input on both sides.
void ZefPluginProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numSamples = buffer.getNumSamples();
    const int inputChannels = std::min(getTotalNumInputChannels(), buffer.getNumChannels());
    const int outputChannels = std::min(getTotalNumOutputChannels(), buffer.getNumChannels());
    float inputLevel = 0.0f;
    for (int channel = 0; channel < inputChannels; ++channel)
        inputLevel = std::max(inputLevel, buffer.getMagnitude(channel, 0, numSamples));
    for (int channel = std::max(inputChannels, 1); channel < outputChannels; ++channel)
    {
        if (inputChannels == 1)
            buffer.copyFrom(channel, 0, buffer, 0, 0, numSamples);
        else
            buffer.clear(channel, 0, numSamples);
    }
    engine.meterBlockPlayedElsewhere(inputLevel, buffer, outputChannels);
}

void ZefPluginProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int outputChannels = std::min(getTotalNumOutputChannels(), buffer.getNumChannels());
    for (int channel = getTotalNumInputChannels(); channel < outputChannels; ++channel)
        buffer.clear(channel, 0, numSamples);

    mapping.syncParametersToEngine(engine, getPlayHead());
    // A render may start right after a project or preset was restored: it must not play its first
    // seconds, or all of it, without the rig it names. Only an offline render may wait here.
    if (isNonRealtime())
        rig.awaitRequestedLoads();
    rig.handOver();

    // The capture jobs come before the rig; a handler that takes the block owns it.
    captureEngine.updateInputMeter(buffer);
    if (playCaptureJobs(buffer))
    {
        // The capture meter holds the input as it arrived, before the job wrote its own signal.
        engine.meterBlockPlayedElsewhere(captureEngine.inputMeter.load(std::memory_order_relaxed), buffer,
                                         outputChannels);
        return;
    }
    engine.process(buffer);
}

bool ZefPluginProcessor::playCaptureJobs(juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (captureEngine.processIoTestBlock(buffer) || captureEngine.processCaptureBlock(buffer))
        return true;
    auto* ampModel = engine.ampModel.get();
    if (captureEngine.processCompareBlock(buffer, ampModel))
    {
        engine.pushAnalysisSamples(buffer.getReadPointer(0), numSamples);
        return true;
    }
    if (captureEngine.processLiveAbBlock(buffer, ampModel))
    {
        if (buffer.getNumChannels() > 0)
        {
            const int monitor = std::clamp(captureEngine.liveMainOutput(), 0, buffer.getNumChannels() - 1);
            engine.pushAnalysisSamples(buffer.getReadPointer(monitor), numSamples);
        }
        return true;
    }
    return false;
}

//==============================================================================
void ZefPluginProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    parameterState.writeState(destData);
}

void ZefPluginProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (!parameterState.readState(data, sizeInBytes))
        return;
    // The restored state names what plays in every slot.
    missingPresetFiles = {};
    rig.applyRigOfState();
}

void ZefPluginProcessor::setPedalChainOrder(const juce::String& text)
{
    (void)ParameterMapping::setPedalChainOrder(text, parameterState, engine);
}

void ZefPluginProcessor::swapAB()
{
    if (parameterState.swapAB())
        rig.applyRigOfState();
}

//==============================================================================
void ZefPluginProcessor::parameterChanged(const juce::String& parameterID, float newValue)
{
    if (parameterID == cabBypassId)
    {
        rig.cabBypassChanged();
        return;
    }

    if (parameterID == driveVariantId)
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            rig.selectDriveVariant(juce::roundToInt(newValue));
        else
            driveVariantChangedElsewhere.store(true, std::memory_order_release);
        return;
    }

    if (parameterID == modelQualityId)
    {
        // Switching the quality of a model that plays would build its new form on the calling
        // thread beside the audio thread's swaps, so the models are built again through their
        // loaders, which take the new quality from their flags.
        if (!rig.setFullQuality(newValue > 0.5f))
            return;
        if (juce::MessageManager::existsAndIsCurrentThread())
            rig.rebuildForQuality();
        else
            pendingQualityReload.store(true, std::memory_order_release);
    }
}

void ZefPluginProcessor::timerCallback()
{
    // The value it holds now: a restore or a preset may have set it since the change that asked.
    if (driveVariantChangedElsewhere.exchange(false, std::memory_order_acq_rel))
        rig.selectDriveVariant(juce::roundToInt(parameterValue(driveVariantId, 0.0f)));
    if (pendingQualityReload.exchange(false, std::memory_order_acq_rel))
        rig.rebuildForQuality();
    rig.applyFinishedLoads();
}

//==============================================================================
void ZefPluginProcessor::setParameterValue(const char* id, float realValue)
{
    // Learned and saved levels are the player's changes.
    if (auto* parameter = parameterState.apvts.getParameter(id))
        Library::setAsGesture(*parameter, parameter->convertTo0to1(realValue));
}

float ZefPluginProcessor::parameterValue(const char* id, float fallback) const
{
    if (const auto* raw = parameterState.apvts.getRawParameterValue(id))
        return raw->load(std::memory_order_relaxed);
    return fallback;
}

bool ZefPluginProcessor::saveIoSettings()
{
    return savedLevels.save(parameterValue(inputGainId, 0.0f), parameterValue(outputGainId, 0.0f));
}

void ZefPluginProcessor::applySavedIoLevels()
{
    setParameterValue(inputGainId, savedLevels.input());
    setParameterValue(outputGainId, savedLevels.output());
}

//==============================================================================
EditorSnapshot ZefPluginProcessor::readEditorSnapshot()
{
    EditorSnapshot snapshot;
    snapshot.inputPeak = AudioEngine::takePeak(engine.inputPeak);
    snapshot.outputPeak = AudioEngine::takePeak(engine.outputPeak);
    snapshot.outputPeakLeft = AudioEngine::takePeak(engine.outputPeakL);
    snapshot.outputPeakRight = AudioEngine::takePeak(engine.outputPeakR);
    snapshot.clipped = engine.clipLatch.load(std::memory_order_relaxed);
    for (std::size_t band = 0; band < snapshot.bandReductionsDb.size(); ++band)
        snapshot.bandReductionsDb[band] =
            std::max(engine.multibandA.bandReductionsDb[band].load(std::memory_order_relaxed),
                     engine.multibandB.bandReductionsDb[band].load(std::memory_order_relaxed));
    snapshot.tunerNote = engine.tuner.noteName();
    snapshot.tunerCents = engine.tuner.centsOffset();
    snapshot.ampLatencyGap = engine.ampLatencyDelta.load(std::memory_order_relaxed);
    snapshot.gateLearning = engine.gate.isLearning();
    snapshot.outputLearning = engine.outputMeasure.isRunning();
    snapshot.ampSweepPlays = hasSweep(SweepSlot::amp);
    snapshot.pedalSweepPlays = hasSweep(SweepSlot::pedal);
    snapshot.driveSweepPlays = hasSweep(SweepSlot::drive);
    return snapshot;
}

void ZefPluginProcessor::setTunerEnabled(bool on) noexcept
{
    engine.tuner.enabled.store(on, std::memory_order_relaxed);
}

void ZefPluginProcessor::clearClipIndicator() noexcept
{
    engine.clipLatch.store(false, std::memory_order_relaxed);
}

//==============================================================================
void ZefPluginProcessor::startGateLearn()
{
    engine.gate.startLearn();
}

LearnResult ZefPluginProcessor::pollGateLearn()
{
    LearnResult result;
    float levelDb = 0.0f;
    if (!engine.gate.takeLearnResult(levelDb))
        return result;

    result.done = true;
    result.measuredDb = levelDb;
    if (levelDb <= -95.0f)
    {
        result.valueDb = levelDb;
        return result;
    }
    result.valueDb = std::clamp(levelDb + 4.0f, -100.0f, 0.0f);
    if (parameterState.apvts.getParameter(gateThresholdId) != nullptr)
    {
        setParameterValue(gateThresholdId, result.valueDb);
        result.applied = true;
    }
    return result;
}

void ZefPluginProcessor::startOutputLearn()
{
    engine.clipLatch.store(false, std::memory_order_relaxed);
    engine.outputMeasure.request(static_cast<int>(4.0 * getSampleRate()));
}

LearnResult ZefPluginProcessor::pollOutputLearn()
{
    LearnResult result;
    float peak = 0.0f;
    if (!engine.outputMeasure.take(peak))
        return result;

    result.done = true;
    result.measuredDb = peak > 0.0f ? std::max(silenceDb, 20.0f * std::log10(peak)) : silenceDb;

    const float currentGain = parameterValue(outputGainId, 0.0f);
    result.valueDb = currentGain;
    if (result.measuredDb <= -60.0f)
        return result;

    result.valueDb = std::clamp(-3.0f - result.measuredDb + currentGain, -24.0f, 24.0f);
    if (parameterState.apvts.getParameter(outputGainId) != nullptr)
    {
        setParameterValue(outputGainId, result.valueDb);
        result.applied = true;
    }
    return result;
}

juce::String ZefPluginProcessor::removeLibraryFile(const juce::File& file, bool force)
{
    auto error =
        FactoryContent::removeLibraryFile(file, force, Library::appDataFolder(), Library::userFolder());
    if (error.isEmpty())
        libraryIndex.rebuild();
    return error;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZefPluginProcessor();
}
