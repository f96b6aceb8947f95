#include "processor/plugin_processor.h"

#include "engine/pedal_chain.h"
#include "library/library_folders.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int spectrumSize = 4096;
constexpr int spectrumBands = 64;
constexpr float silenceDb = -100.0f;

constexpr const char* modelQualityId = "model_quality";
constexpr const char* cabBypassId = "cab_bypass";
constexpr const char* driveVariantId = "ts9_variant";
constexpr const char* inputGainId = "input_gain";
constexpr const char* outputGainId = "output_gain";
constexpr const char* gateThresholdId = "gate_threshold";

[[nodiscard]] size_t slotIndex(ZefPluginProcessor::ModelSlot slot) noexcept
{
    return static_cast<size_t>(slot);
}
} // namespace

ZefPluginProcessor::ZefPluginProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::mono(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    , parameterState(*this)
    , spectrumBuffer(static_cast<size_t>(2 * spectrumSize), 0.0f)
{
    cleanFactoryCache();
    installFactoryCabs();
    installFactoryContent();
    libraryIndex.rebuild();

    parameterState.apvts.addParameterListener(modelQualityId, this);
    parameterState.apvts.addParameterListener(cabBypassId, this);
    parameterState.apvts.addParameterListener(driveVariantId, this);

    loadIoSettings();
    if (hasSavedIoLevels)
        applySavedIoLevels();

    selectDriveVariant(juce::roundToInt(parameterValue(driveVariantId, 0.0f)));
    setPedalChainOrder(parameterState.getPedalChain());
    startTimer(50);
}

ZefPluginProcessor::~ZefPluginProcessor()
{
    stopTimer();
    masterReference.clear();
    parameterState.apvts.removeParameterListener(modelQualityId, this);
    parameterState.apvts.removeParameterListener(cabBypassId, this);
    parameterState.apvts.removeParameterListener(driveVariantId, this);

    // The engine only borrows the installed sweeps: empty its slots, then delete them here.
    const auto deleteSweeps = [](AtomicSlot<DynGainSet>& retired, AtomicSlot<DynGainSet>& pending,
                                 std::atomic<DynGainSet*>& installed)
    {
        retired.take().reset();
        pending.take().reset();
        delete installed.exchange(nullptr, std::memory_order_acq_rel);
    };
    deleteSweeps(retiredAmpSweep, pendingAmpSweep, engine.ampSweep);
    deleteSweeps(retiredPedalSweep, pendingPedalSweep, engine.pedalSweep);
    deleteSweeps(retiredDriveSweep, pendingDriveSweep, engine.driveSweep);
    // The loaders are destroyed next (drive variant, pedal, amplifier B, amplifier A), each joining
    // its thread, then the engine and the parameter state.
}

//==============================================================================
void ZefPluginProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A host that announces no block size still sends blocks; every stage works in chunks of this.
    const int blockSize = std::max(1, maximumExpectedSamplesPerBlock);
    // Hosts set these before preparing; a direct call (the rig renderer, tests) gets them too, so the
    // learn functions and the spectrum always see the prepared rate.
    setRateAndBufferSizeDetails(sampleRate, blockSize);
    // Models built from now on, and any waiting to be installed, are configured for this format, so
    // installing them costs the audio thread nothing.
    for (auto* loader : {&ampLoader, &ampBLoader, &pedalLoader, &driveVariantLoader})
        loader->setEngineFormat(sampleRate, blockSize);
    engine.prepare(sampleRate, blockSize, getTotalNumOutputChannels());
    preparePendingSweeps(sampleRate, blockSize);
    if (!preparedOnce.exchange(true))
        installDriveSweepOfState();
}

void ZefPluginProcessor::releaseResources()
{
    engine.reset();
}

bool ZefPluginProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto monoOrStereo = [](const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };
    return monoOrStereo(layouts.getMainInputChannelSet()) && monoOrStereo(layouts.getMainOutputChannelSet());
}

void ZefPluginProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int outputChannels = std::min(getTotalNumOutputChannels(), buffer.getNumChannels());
    for (int channel = getTotalNumInputChannels(); channel < outputChannels; ++channel)
        buffer.clear(channel, 0, numSamples);

    mapping.syncParametersToEngine(engine, getPlayHead());

    handOverModel(ampLoader, &AudioEngine::swapAmpModel);
    handOverModel(ampBLoader, &AudioEngine::swapAmpBModel);
    handOverSweep(pendingAmpSweep, retiredAmpSweep, &clearAmpSweepRequest, engine.ampSweep);
    handOverModel(pedalLoader, &AudioEngine::swapZefPedalModel);
    handOverSweep(pendingPedalSweep, retiredPedalSweep, &clearPedalSweepRequest, engine.pedalSweep);
    handOverSweep(pendingDriveSweep, retiredDriveSweep, nullptr, engine.driveSweep);
    handOverModel(driveVariantLoader, &AudioEngine::swapTs9Model);

    engine.process(buffer);
}

void ZefPluginProcessor::handOverModel(Model::ModelLoader& loader, EngineSwap swap) noexcept
{
    if (auto ready = loader.takeReady())
    {
        auto displaced = (engine.*swap)(std::move(ready));
        loader.retire(displaced);
    }
    if (loader.takeClearRequest())
    {
        auto displaced = (engine.*swap)(nullptr);
        loader.retire(displaced);
    }
}

void ZefPluginProcessor::handOverSweep(AtomicSlot<DynGainSet>& pending, AtomicSlot<DynGainSet>& retired,
                                       std::atomic<bool>* clearRequest,
                                       std::atomic<DynGainSet*>& engineSlot) noexcept
{
    // A displaced sweep waits in the retired slot for the message thread; when that slot is still
    // occupied it is deleted here.
    const auto park = [&retired](DynGainSet* displaced) noexcept
    {
        std::unique_ptr<DynGainSet> old(displaced);
        if (old != nullptr && !retired.tryPark(old))
            old.reset();
    };

    if (auto sweep = pending.take())
        park(engineSlot.exchange(sweep.release(), std::memory_order_acq_rel));
    if (clearRequest != nullptr && clearRequest->exchange(false, std::memory_order_acq_rel))
        park(engineSlot.exchange(nullptr, std::memory_order_acq_rel));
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
    reapplyRigFromState();
}

void ZefPluginProcessor::setPedalChainOrder(const juce::String& text)
{
    (void)ParameterMapping::setPedalChainOrder(text, parameterState, engine);
}

void ZefPluginProcessor::swapAB()
{
    if (parameterState.swapAB())
        reapplyRigFromState();
}

//==============================================================================
void ZefPluginProcessor::parameterChanged(const juce::String& parameterID, float newValue)
{
    if (parameterID == cabBypassId)
    {
        // The player took over the switch.
        if (!suppressCabBypassListener.load(std::memory_order_relaxed))
            autoCabBypass.store(false, std::memory_order_relaxed);
        return;
    }

    if (parameterID == driveVariantId)
    {
        const int index = juce::roundToInt(newValue);
        if (juce::MessageManager::existsAndIsCurrentThread())
            selectDriveVariant(index);
        else
            pendingDriveVariant.store(std::max(index, 0), std::memory_order_release);
        return;
    }

    if (parameterID == modelQualityId)
    {
        // Switching the quality of a model that plays would build its new form on the calling
        // thread beside the audio thread's swaps, so the models are built again through their
        // loaders, which take the new quality from their flags.
        const bool full = newValue > 0.5f;
        bool changed = false;
        for (auto* loader : {&ampLoader, &ampBLoader, &pedalLoader, &driveVariantLoader})
            changed = (loader->setFullQuality(full) != full) || changed;
        if (!changed)
            return;
        if (juce::MessageManager::existsAndIsCurrentThread())
            reloadModelsForQuality();
        else
            pendingQualityReload.store(true, std::memory_order_release);
    }
}

void ZefPluginProcessor::timerCallback()
{
    if (const int index = pendingDriveVariant.exchange(-1, std::memory_order_acq_rel); index >= 0)
        selectDriveVariant(index);
    if (pendingQualityReload.exchange(false, std::memory_order_acq_rel))
        reloadModelsForQuality();
}

void ZefPluginProcessor::reloadModelsForQuality()
{
    for (const auto slot : {ModelSlot::ampA, ModelSlot::ampB, ModelSlot::pedal, ModelSlot::driveVariant})
        if (const auto& path = requestedModelPaths[slotIndex(slot)]; path.isNotEmpty())
            loaderFor(slot).requestLoad(path);
    rebuildSweepsForQuality(ampLoader.isFullQuality());
}

//==============================================================================
Model::ModelLoader& ZefPluginProcessor::loaderFor(ModelSlot slot) noexcept
{
    switch (slot)
    {
    case ModelSlot::ampA:
        return ampLoader;
    case ModelSlot::ampB:
        return ampBLoader;
    case ModelSlot::pedal:
        return pedalLoader;
    case ModelSlot::driveVariant:
        break;
    }
    return driveVariantLoader;
}

void ZefPluginProcessor::requestModelLoad(ModelSlot slot, const juce::String& path)
{
    requestedModelPaths[slotIndex(slot)] = path;
    loaderFor(slot).requestLoad(path);
}

void ZefPluginProcessor::requestModelClear(ModelSlot slot)
{
    jassert(slot != ModelSlot::driveVariant);
    if (slot == ModelSlot::driveVariant)
        return;
    requestedModelPaths[slotIndex(slot)] = {};
    loaderFor(slot).requestClear();
}

void ZefPluginProcessor::publishSweep(SweepSlot slot, std::unique_ptr<DynGainSet> sweep)
{
    jassert(sweep != nullptr);
    if (sweep == nullptr)
        return;

    const auto publish = [&sweep](AtomicSlot<DynGainSet>& pending, std::atomic<bool>* clearRequest,
                                  std::atomic<bool>& hasSweepFlag)
    {
        // Withdraw the clear first: the audio thread then either installs this sweep after carrying
        // out the clear, or installs it without the clear.
        if (clearRequest != nullptr)
            clearRequest->store(false, std::memory_order_release);
        pending.exchange(std::move(sweep)).reset();
        hasSweepFlag.store(true, std::memory_order_relaxed);
    };

    // The rig operations record the source after publishing; any other sweep has none.
    switch (slot)
    {
    case SweepSlot::amp:
        publish(pendingAmpSweep, &clearAmpSweepRequest, ampHasSweep);
        ampSweepSource.reset();
        break;
    case SweepSlot::pedal:
        publish(pendingPedalSweep, &clearPedalSweepRequest, pedalHasSweep);
        pedalSweepSource.reset();
        break;
    case SweepSlot::drive:
        publish(pendingDriveSweep, nullptr, driveHasSweep);
        driveSweepSource.reset();
        break;
    }
}

void ZefPluginProcessor::requestSweepClear(SweepSlot slot)
{
    switch (slot)
    {
    case SweepSlot::amp:
        ampSweepSource.reset();
        ampHasSweep.store(false, std::memory_order_relaxed);
        clearAmpSweepRequest.store(true, std::memory_order_release);
        break;
    case SweepSlot::pedal:
        pedalSweepSource.reset();
        pedalHasSweep.store(false, std::memory_order_relaxed);
        clearPedalSweepRequest.store(true, std::memory_order_release);
        break;
    case SweepSlot::drive:
        jassertfalse; // the drive slot always plays a sweep or its single capture
        break;
    }
}

void ZefPluginProcessor::retireAmpSweep()
{
    retiredAmpSweep.take().reset();
}

void ZefPluginProcessor::retirePedalSweep()
{
    retiredPedalSweep.take().reset();
}

void ZefPluginProcessor::retireDriveSweep()
{
    retiredDriveSweep.take().reset();
}

bool ZefPluginProcessor::hasSweep(SweepSlot slot) const noexcept
{
    switch (slot)
    {
    case SweepSlot::amp:
        return ampHasSweep.load(std::memory_order_relaxed);
    case SweepSlot::pedal:
        return pedalHasSweep.load(std::memory_order_relaxed);
    case SweepSlot::drive:
        break;
    }
    return driveHasSweep.load(std::memory_order_relaxed);
}

//==============================================================================
void ZefPluginProcessor::setParameterValue(const char* id, float realValue)
{
    if (auto* parameter = parameterState.apvts.getParameter(id))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(realValue));
}

float ZefPluginProcessor::parameterValue(const char* id, float fallback) const
{
    if (const auto* raw = parameterState.apvts.getRawParameterValue(id))
        return raw->load(std::memory_order_relaxed);
    return fallback;
}

juce::File ZefPluginProcessor::ioSettingsFile()
{
    return Library::appDataFolder().getChildFile("io_settings.json");
}

void ZefPluginProcessor::loadIoSettings()
{
    const auto file = ioSettingsFile();
    if (!file.existsAsFile())
        return;
    const auto parsed = juce::JSON::parse(file);
    if (parsed.isVoid())
        return;
    hasSavedIoLevels = true;
    savedInputGain = static_cast<float>(parsed.getProperty(inputGainId, 0.0));
    savedOutputGain = static_cast<float>(parsed.getProperty(outputGainId, 0.0));
}

void ZefPluginProcessor::saveIoSettings()
{
    savedInputGain = parameterValue(inputGainId, 0.0f);
    savedOutputGain = parameterValue(outputGainId, 0.0f);
    hasSavedIoLevels = true;

    auto* object = new juce::DynamicObject();
    const juce::var levels(object);
    object->setProperty(inputGainId, savedInputGain);
    object->setProperty(outputGainId, savedOutputGain);
    (void)ioSettingsFile().replaceWithText(juce::JSON::toString(levels, true, 15));
}

void ZefPluginProcessor::applySavedIoLevels()
{
    setParameterValue(inputGainId, savedInputGain);
    setParameterValue(outputGainId, savedOutputGain);
}

//==============================================================================
EditorSnapshot ZefPluginProcessor::readEditorSnapshot() const
{
    EditorSnapshot snapshot;
    snapshot.inputPeak = engine.inputPeak.load(std::memory_order_relaxed);
    snapshot.outputPeak = engine.outputPeak.load(std::memory_order_relaxed);
    snapshot.outputPeakLeft = engine.outputPeakL.load(std::memory_order_relaxed);
    snapshot.outputPeakRight = engine.outputPeakR.load(std::memory_order_relaxed);
    snapshot.clipped = engine.clipLatch.load(std::memory_order_relaxed);
    for (std::size_t band = 0; band < snapshot.bandReductionsDb.size(); ++band)
        snapshot.bandReductionsDb[band] =
            std::max(engine.multibandA.bandReductionsDb[band].load(std::memory_order_relaxed),
                     engine.multibandB.bandReductionsDb[band].load(std::memory_order_relaxed));
    snapshot.tunerNote = engine.tuner.noteName();
    snapshot.tunerCents = engine.tuner.centsOffset();
    snapshot.ampLatencyGap = engine.ampLatencyDelta.load(std::memory_order_relaxed);
    snapshot.gateLearning = engine.gate.isLearning();
    snapshot.outputLearning = engine.outputMeasureSamples.load(std::memory_order_relaxed) > 0;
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
    engine.outputMeasurePeak.store(0.0f, std::memory_order_relaxed);
    engine.outputMeasureDone.store(false, std::memory_order_relaxed);
    // The length goes last: the audio thread measures while it is positive.
    engine.outputMeasureSamples.store(static_cast<int>(4.0 * getSampleRate()), std::memory_order_release);
}

LearnResult ZefPluginProcessor::pollOutputLearn()
{
    LearnResult result;
    if (!engine.outputMeasureDone.exchange(false, std::memory_order_acq_rel))
        return result;

    result.done = true;
    const float peak = engine.outputMeasurePeak.load(std::memory_order_relaxed);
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

void ZefPluginProcessor::getSpectrum(std::vector<float>& bands)
{
    std::fill(spectrumBuffer.begin(), spectrumBuffer.end(), 0.0f);
    engine.readAnalysisSamples(spectrumBuffer.data(), spectrumSize);

    double sum = 0.0;
    for (int i = 0; i < spectrumSize; ++i)
        sum += spectrumBuffer[static_cast<size_t>(i)];
    const auto mean = static_cast<float>(sum / spectrumSize);
    for (int i = 0; i < spectrumSize; ++i)
    {
        const double window =
            0.5 * (1.0 - std::cos(2.0 * juce::MathConstants<double>::pi * i / (spectrumSize - 1)));
        auto& sample = spectrumBuffer[static_cast<size_t>(i)];
        sample = static_cast<float>((sample - mean) * window);
    }

    spectrumFft.performFrequencyOnlyForwardTransform(spectrumBuffer.data());

    const double fs = getSampleRate() > 0.0 ? getSampleRate() : 48000.0;
    bands.resize(static_cast<size_t>(spectrumBands));
    const auto bin = [this](int k) { return spectrumBuffer[static_cast<size_t>(k)]; };
    for (int j = 0; j < spectrumBands; ++j)
    {
        const double lower = 20.0 * std::pow(1000.0, j / 64.0);
        const double upper = 20.0 * std::pow(1000.0, (j + 1) / 64.0);
        const double centre = 20.0 * std::pow(1000.0, (j + 0.5) / 64.0);
        const int lo = static_cast<int>(std::floor(lower * spectrumSize / fs));
        const int hi = static_cast<int>(std::ceil(upper * spectrumSize / fs));
        const double x = centre * spectrumSize / fs;

        float magnitude = 0.0f;
        if (hi - lo < 2)
        {
            const int k = std::clamp(static_cast<int>(std::floor(x)), 1, 2046);
            const auto w = static_cast<float>(std::clamp(x - k, 0.0, 1.0));
            magnitude = (1.0f - w) * bin(k) + w * bin(k + 1);
        }
        else
        {
            const int first = std::clamp(lo, 1, 2047);
            const int last = std::clamp(hi, 1, 2047);
            for (int k = first; k <= last; ++k)
                magnitude = std::max(magnitude, bin(k));
        }

        const float level = magnitude * 4.0f / spectrumSize;
        bands[static_cast<size_t>(j)] =
            level > 0.0f ? std::clamp(20.0f * std::log10(level), silenceDb, 12.0f) : silenceDb;
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZefPluginProcessor();
}
